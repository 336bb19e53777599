// Host cameras as glTF perspective and orthographic cameras.
#pragma once

#include "gltfoptions.h"
#include "vlm/result.h"
#include "vlm/scene.h"
#include "vlm/string.h"

#include <memory>

namespace norvax
{

// A camera's projection and clipping planes; the concrete kinds add their view parameters.
class GLTFCamera
{
public:
  virtual ~GLTFCamera() = default;
  GLTFCamera(const GLTFCamera&) = delete;
  GLTFCamera& operator=(const GLTFCamera&) = delete;

  // Fills the clipping planes from the camera object.
  virtual vlm::Result<void> Extract(const vlm::SceneObject* op, const GLTFOptions& settings, vlm::Document* doc);

  vlm::String _type;
  double _zfar = 0.0;
  double _znear = 0.0;

protected:
  explicit GLTFCamera(vlm::String type) : _type(std::move(type)) {}
};

class GLTFPerspectiveCamera final : public GLTFCamera
{
public:
  GLTFPerspectiveCamera() : GLTFCamera("perspective") {}
  vlm::Result<void> Extract(const vlm::SceneObject* op, const GLTFOptions& settings, vlm::Document* doc) override;

  double _aspectRatio = 0.0;
  double _yfov = 0.0;
};

class GLTFOrthographicCamera final : public GLTFCamera
{
public:
  GLTFOrthographicCamera() : GLTFCamera("orthographic") {}
  vlm::Result<void> Extract(const vlm::SceneObject* op, const GLTFOptions& settings, vlm::Document* doc) override;

  double _xmag = 0.0;
  double _ymag = 0.0;
};

// camera becomes the kind that the object's projection asks for, filled from the object.
vlm::Result<void> CreateCamera(std::unique_ptr<GLTFCamera>& camera, const vlm::SceneObject* op,
                               const GLTFOptions& settings, vlm::Document* doc);

} // namespace norvax
