// The animation classes and the animation set of one object.
#include "gltfanimation.h"

#include "utilities.h"
#include "vlm/plugin.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace norvax
{

namespace
{

// Rotation is written as a quaternion (VEC4) per key, and every other path is written as a
// three-component vector.
const char* OutputTypeOfPath(const vlm::String& path)
{
  return path == "rotation" ? "VEC4" : "VEC3";
}

// Gives the length of one matrix axis, which is the scale along it. For example, an axis of (0,
// -3, 4) gives 5, so the sign of a negative scale is lost here.
double AxisLength(const vlm::Vector& axis)
{
  return std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
}

} // namespace

int32_t GetComponentId(int32_t dim)
{
  return vlm::VectorComponent::X + dim;
}

// ---------------------------------------------------------------------------------------------------------------
// Keyframe numbers

Components::Components(size_t count, double value) : _size(count)
{
  // A count above IN_PLACE (4) fills the heap directly. Smaller counts fill the in-place array,
  // which data() keeps using while _size is at most 4.
  if (count > IN_PLACE)
    _heap.assign(count, value);
  else
    std::fill_n(_inPlace.begin(), count, value);
}

void Components::push_back(double value)
{
  // The fifth value, pushed when _size is 4, first copies the four in-place values to the heap.
  // This is needed because data() switches to _heap once _size reaches 5, and must find all five
  // values there.
  if (_size < IN_PLACE)
    _inPlace[_size] = value;
  else
  {
    if (_size == IN_PLACE)
      _heap.assign(_inPlace.begin(), _inPlace.end());
    _heap.push_back(value);
  }
  // _size grows only after the store, so if heap growth throws, the count stays unchanged.
  ++_size;
}

// ---------------------------------------------------------------------------------------------------------------
// Temporary tracks

TemporaryTracks::~TemporaryTracks()
{
  // Null entries are skipped, and every other track is handed back to the host's scene.
  for (vlm::Track* track : _tracks)
    if (track)
      vlm::Host()->scene->FreeTrack(track);
}

void TemporaryTracks::Append(vlm::Track* track)
{
  try
  {
    _tracks.push_back(track);
  }
  catch (...)
  {
    // The track is freed before rethrowing, so ownership passes to the list even when it cannot
    // grow.
    vlm::Host()->scene->FreeTrack(track);
    throw;
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Animation classes

GLTFAnimation::GLTFAnimation(vlm::String path, vlm::String outputType)
    : _interpolation("LINEAR"), _path(std::move(path)), _bufferView(34962), _input("SCALAR", FLOAT, false),
      _output(std::move(outputType), FLOAT, false)
{
}

vlm::Result<void> GLTFAnimation::Extract(GLTFBuffer& /*data*/, vlm::SceneObject* /*op*/, bool /*flip*/,
                                         const GLTFOptions& /*settings*/, const TimeRange& /*range*/)
{
  // Each concrete kind overrides this, so only the base class reports not-implemented.
  return VLM_ERROR(FUNCTIONNOTIMPLEMENTED, "");
}

int32_t GLTFAnimation::GetParameterId() const
{
  // Any path other than rotation or scale, such as translation or weights, maps to Position.
  if (_path == "rotation")
    return vlm::ObjectParameter::Rotation;
  if (_path == "scale")
    return vlm::ObjectParameter::Scale;
  return vlm::ObjectParameter::Position;
}

vlm::Vector GLTFAnimation::MatrixToVector(const vlm::Matrix& m) const
{
  if (_path == "rotation")
    return MatrixToHPB(m, ROTATIONORDER_HPB);
  if (_path == "scale")
    return {AxisLength(m.xAxis), AxisLength(m.yAxis), AxisLength(m.zAxis)};
  return m.offset;
}

void GLTFAnimation::SetInterpolation(bool cubic, bool allStep, bool bake)
{
  // Later flags override earlier ones: bake beats allStep, and allStep beats cubic. For example,
  // cubic and allStep both set give STEP, while bake always gives LINEAR.
  _interpolation = "LINEAR";
  if (cubic)
    _interpolation = "CUBICSPLINE";
  if (allStep)
    _interpolation = "STEP";
  if (bake)
    _interpolation = "LINEAR";
}

void GLTFAnimation::BeginData(GLTFBuffer& data, size_t keyframes, size_t outputFloats)
{
  // Once both accessors are marked, IsInUse is true even if no data is written afterwards.
  _input._isUsed = true;
  _output._isUsed = true;
  _bufferView._byteOffset = data._byteLength;
  // Each keyframe needs one time plus outputFloats values. For example, 10 rotation keys reserve
  // 10 × (1 + 4) × 4 = 200 bytes.
  data.Reserve(keyframes * (1 + outputFloats) * sizeof(float));
}

GLTFTRSAnimation::GLTFTRSAnimation(vlm::String path) : GLTFAnimation(path, OutputTypeOfPath(path)) {}

vlm::Result<bool> GLTFTRSAnimation::GatherCurves(vlm::SceneObject* op, const GLTFOptions& settings, bool bake,
                                                 CurveList& curves, TemporaryTracks& tempTracks, bool& skip,
                                                 const TimeRange& range)
{
  if (bake)
  {
    // On the bake path, skip receives whether the property stayed constant. False is returned
    // because baked keys are never all steps.
    VLM_TRY_ASSIGN(skip, BakeCurves(op, curves, tempTracks, settings, range));
    return false;
  }
  return ReadCurves(op, settings, curves, tempTracks, skip, range);
}

GLTFTranslationAnimation::GLTFTranslationAnimation() : GLTFTRSAnimation("translation") {}
GLTFRotationAnimation::GLTFRotationAnimation() : GLTFTRSAnimation("rotation") {}
GLTFScaleAnimation::GLTFScaleAnimation() : GLTFTRSAnimation("scale") {}
GLTFMorphAnimation::GLTFMorphAnimation() : GLTFAnimation("weights", "SCALAR") {}

// ---------------------------------------------------------------------------------------------------------------
// Animation set

GLTFAnimationSet::GLTFAnimationSet()
{
  // Each animation is allocated only if the previous one succeeded. A null _morphAnimation
  // therefore signals any allocation failure, and it is recorded in _error.
  _translationAnimation.reset(new (std::nothrow) GLTFTranslationAnimation());
  if (_translationAnimation)
    _rotationAnimation.reset(new (std::nothrow) GLTFRotationAnimation());
  if (_rotationAnimation)
    _scaleAnimation.reset(new (std::nothrow) GLTFScaleAnimation());
  if (_scaleAnimation)
    _morphAnimation.reset(new (std::nothrow) GLTFMorphAnimation());
  if (!_morphAnimation)
    _error = VLM_ERROR(OUTOFMEMORY, "");
}

std::array<GLTFAnimation*, 4> GLTFAnimationSet::GetAnimations() const
{
  // Extract relies on this order, taking indices 0 to 2 as the transform kinds and 3 as the morph
  // weights.
  return {_translationAnimation.get(), _rotationAnimation.get(), _scaleAnimation.get(), _morphAnimation.get()};
}

bool GLTFAnimationSet::HasAnimationInUse() const
{
  for (const GLTFAnimation* animation : GetAnimations())
    if (animation && animation->IsInUse())
      return true;
  return false;
}

vlm::Result<void> GLTFAnimationSet::Extract(GLTFBuffer& data, vlm::SceneObject* op, vlm::Document* doc, bool flip,
                                            const GLTFOptions& settings)
{
  // A construction failure is reported before the arguments are checked.
  VLM_TRY(_error);
  if (!op)
    return VLM_ILLEGAL_ARGUMENT("op");
  if (!doc)
    return VLM_ILLEGAL_ARGUMENT("doc");
  const TimeRange range{doc->GetMinTime(), doc->GetMaxTime()};
  const bool isJoint = op->GetType() == vlm::ObjectType::Joint;
  // Joints follow the joint-animation option, while all other objects follow the general animation
  // option.
  const bool transforms = (settings._exportAnimation && !isJoint) || (settings._exportJointAnimation && isJoint);
  const bool morphs = settings._morphTagTargets || settings._pointAnimationTargets;
  const std::array<GLTFAnimation*, 4> animations = GetAnimations();
  for (size_t i = 0; i < animations.size(); ++i)
  {
    GLTFAnimation* animation = animations[i];
    const bool taken = i < 3 ? transforms : morphs;
    if (!taken || !animation)
      continue;
    // The document is set before Extract because baking reads its frame rate and moves its time.
    animation->_doc = doc;
    // The first failure stops the loop, so later animations are not extracted.
    VLM_TRY(animation->Extract(data, op, flip, settings, range));
  }
  return {};
}

} // namespace norvax
