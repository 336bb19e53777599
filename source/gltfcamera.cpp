// Host cameras as glTF perspective and orthographic cameras.
#include "gltfcamera.h"

#include "gltf.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace
{

// This far plane is written when far clipping is off. 1e10 is finite as a Float32, so it passes
// CheckClippingPlanes.
constexpr double FAR_UNLIMITED = 1e10;
// This is the near plane a perspective camera gets when near clipping is off or not positive. It
// is not multiplied by the export scale.
constexpr double NEAR_PERSPECTIVE_MIN = 0.01;

// The result of GetParameterFloat is not checked; value starts at 0.0, so 0.0 is returned whenever
// the call leaves it unset.
double ReadParameter(const vlm::SceneObject& op, int32_t id)
{
  double value = 0.0;
  op.GetParameterFloat(vlm::ParameterId({id, vlm::DataType::Real}), value);
  return value;
}

vlm::Error CameraError(const vlm::SceneObject& op, const std::string& problem)
{
  return VLM_ERROR(ILLEGALARGUMENT, "Camera \"" + op.GetName().Std() + "\": " + problem);
}

// %g keeps messages short: 0.0001 prints as 0.0001 and 1e10 as 1e+10.
std::string Number(double value)
{
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The Float32 cast is the value glTF stores. A double such as 1e-50 rounds to 0.0f and 1e40
// overflows to infinity, and both are refused.
bool IsPositiveFloat32(double value)
{
  const auto written = static_cast<float>(value);
  return std::isfinite(written) && written > 0.0f;
}

// glTF needs 0 <= znear < zfar, finite, with znear > 0 for a perspective camera; checked on the Float32 values that are
// written, so that rounding cannot make the two planes meet.
vlm::Result<void> CheckClippingPlanes(const vlm::SceneObject& op, double znear, double zfar, bool perspective)
{
  const auto nearPlane = static_cast<float>(znear);
  const auto farPlane = static_cast<float>(zfar);
  // A near plane of 0 passes for an orthographic camera but fails for a perspective one.
  const bool nearValid = perspective ? nearPlane > 0.0f : nearPlane >= 0.0f;
  if (nearValid && std::isfinite(farPlane) && farPlane > nearPlane)
    return {};
  return CameraError(op, "near clipping at " + Number(znear) + " and far clipping at " + Number(zfar) +
                             (perspective ? " need 0 < near < far" : " need 0 <= near < far"));
}

} // namespace

namespace norvax
{

// Both planes are multiplied by the export scale: a far plane of 1000 with scale 0.01 becomes 10.
// doc is not used here.
vlm::Result<void> GLTFCamera::Extract(const vlm::SceneObject* op, const GLTFOptions& settings, vlm::Document* /*doc*/)
{
  if (!op)
    return VLM_ILLEGAL_ARGUMENT("op");
  const vlm::Settings& data = *op->GetSettings();
  _zfar = data.GetBool(vlm::CameraParameter::FarEnabled) ? data.GetFloat(vlm::CameraParameter::Far) * settings._scale
                                                         : FAR_UNLIMITED;
  _znear = data.GetBool(vlm::CameraParameter::NearEnabled) ? data.GetFloat(vlm::CameraParameter::Near) * settings._scale
                                                           : 0.0;
  return {};
}

vlm::Result<void> GLTFPerspectiveCamera::Extract(const vlm::SceneObject* op, const GLTFOptions& settings,
                                                 vlm::Document* doc)
{
  if (!op)
    return VLM_ILLEGAL_ARGUMENT("op");
  VLM_TRY(GLTFCamera::Extract(op, settings, doc));
  const double horizontal = ReadParameter(*op, vlm::CameraParameter::Fov);
  const double vertical = ReadParameter(*op, vlm::CameraParameter::VerticalFov);
  _yfov = vertical;
  // The aspect ratio is the ratio of the half-angle tangents. A horizontal π/2 and a vertical π/3
  // give tan(π/4) / tan(π/6) ≈ 1 / 0.577 ≈ 1.732.
  _aspectRatio = std::tan(horizontal * 0.5) / std::tan(vertical * 0.5);
  // The replacement happens before the check, so a perspective camera without near clipping is
  // judged with 0.01.
  if (_znear <= 0.0)
    _znear = NEAR_PERSPECTIVE_MIN;
  VLM_TRY(CheckClippingPlanes(*op, _znear, _zfar, true));
  // glTF holds only positive, finite angles and aspect ratios, in the Float32 values that are written.
  if (!(IsPositiveFloat32(_yfov) && IsPositiveFloat32(_aspectRatio)))
    return CameraError(*op, "fields of view " + Number(horizontal) + " and " + Number(vertical) +
                                " radians give no positive, finite field of view and aspect ratio");
  return {};
}

vlm::Result<void> GLTFOrthographicCamera::Extract(const vlm::SceneObject* op, const GLTFOptions& settings,
                                                  vlm::Document* doc)
{
  if (!op)
    return VLM_ILLEGAL_ARGUMENT("op");
  VLM_TRY(GLTFCamera::Extract(op, settings, doc));
  VLM_TRY(CheckClippingPlanes(*op, _znear, _zfar, false));
  // Orthographic magnification needs the render size, so a null doc or missing render settings is
  // an illegal state.
  const vlm::Node* rd = doc ? doc->GetRenderSettings() : nullptr;
  if (!rd)
    return VLM_ILLEGAL_STATE("rd");
  const int32_t width = rd->GetSettings()->GetInt32(vlm::RenderParameter::Width);
  const int32_t height = rd->GetSettings()->GetInt32(vlm::RenderParameter::Height);
  const double zoom = op->GetSettings()->GetFloat(vlm::CameraParameter::Zoom);
  // e is 512 / width, computed in float, so width * e is about 512 and height * e is 512 * height
  // / width. For example, 1280 x 720 with zoom 1 and scale 1 gives xmag 512 and ymag 288.
  const double e = static_cast<double>(512.0f / static_cast<float>(width));
  _xmag = ((width * e) * (1.0 / zoom)) * settings._scale;
  _ymag = ((height * e) * (1.0 / zoom)) * settings._scale;
  // A zero width or zoom divides by zero, an extreme zoom leaves Float32's range; glTF holds only finite, positive
  // magnifications.
  if (!(IsPositiveFloat32(_xmag) && IsPositiveFloat32(_ymag)))
    return CameraError(*op, "render size " + std::to_string(width) + " x " + std::to_string(height) + " and zoom " +
                                Number(zoom) + " give no finite, positive orthographic magnification");
  return {};
}

vlm::Result<void> CreateCamera(std::unique_ptr<GLTFCamera>& camera, const vlm::SceneObject* op,
                               const GLTFOptions& settings, vlm::Document* doc)
{
  if (!op)
    return VLM_ILLEGAL_ARGUMENT("op");
  // Any nonzero projection gives an orthographic camera.
  if (op->GetProjection() != 0)
    camera = std::make_unique<GLTFOrthographicCamera>();
  else
    camera = std::make_unique<GLTFPerspectiveCamera>();
  // camera is replaced before Extract runs, so on an error it still holds the partly filled
  // object.
  return camera->Extract(op, settings, doc);
}

} // namespace norvax

vlm::Result<int32_t> GLTFExporter::AddCamera(const norvax::GLTFCamera& camera)
{
  vlm::DictionaryRef entry = vlm::NewDictionary();
  entry->SetData(GLTFKeys::type, camera._type);
  vlm::DictionaryRef projection = vlm::NewDictionary();
  // These are the Float32 values that CheckClippingPlanes judged, so near < far holds in the
  // written numbers.
  projection->SetData(GLTFKeys::znear, static_cast<float>(camera._znear));
  projection->SetData(GLTFKeys::zfar, static_cast<float>(camera._zfar));
  // Only the concrete kinds set the type, so it tells which one this is.
  if (camera._type == "perspective")
  {
    const auto& perspective = static_cast<const norvax::GLTFPerspectiveCamera&>(camera);
    projection->SetData(GLTFKeys::aspectRatio, static_cast<float>(perspective._aspectRatio));
    projection->SetData(GLTFKeys::yfov, static_cast<float>(perspective._yfov));
    entry->SetData(GLTFKeys::perspective, std::move(projection));
  }
  else
  {
    const auto& orthographic = static_cast<const norvax::GLTFOrthographicCamera&>(camera);
    projection->SetData(GLTFKeys::xmag, static_cast<float>(orthographic._xmag));
    projection->SetData(GLTFKeys::ymag, static_cast<float>(orthographic._ymag));
    entry->SetData(GLTFKeys::orthographic, std::move(projection));
  }
  _cameras.emplace_back(std::move(entry));
  // The return value is the new entry's index in _cameras: the first camera added gets 0.
  return static_cast<int32_t>(_cameras.size() - 1);
}
