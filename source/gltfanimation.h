// Animation of glTF nodes: translation, rotation, scale and morph weights read from the host's curves or baked.
#pragma once

#include "gltfdata.h"
#include "gltfoptions.h"
#include "vlm/host.h"

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <list>
#include <memory>
#include <utility>
#include <vector>

namespace norvax
{

// The time range an animation is extracted over.
struct TimeRange
{
  vlm::Time start;
  vlm::Time end;
};

// The numbers of one key index, one per component or curve, in order. Up to four (a vector property, a quaternion) are
// held in place, so that an animation of many keys makes no allocation per key; more (a morph tag's targets) go on
// the heap.
class Components
{
public:
  Components() = default;
  explicit Components(size_t count, double value = 0.0);
  Components(std::initializer_list<double> values) : Components(values.begin(), values.end()) {}
  template <std::input_iterator Iterator> Components(Iterator first, Iterator last)
  {
    for (; first != last; ++first)
      push_back(*first);
  }

  size_t size() const { return _size; }
  double* data() { return _size > IN_PLACE ? _heap.data() : _inPlace.data(); }
  const double* data() const { return _size > IN_PLACE ? _heap.data() : _inPlace.data(); }
  double& operator[](size_t index) { return data()[index]; }
  double operator[](size_t index) const { return data()[index]; }
  double* begin() { return data(); }
  double* end() { return data() + _size; }
  const double* begin() const { return data(); }
  const double* end() const { return data() + _size; }
  void push_back(double value);

private:
  static constexpr size_t IN_PLACE = 4;
  std::array<double, IN_PLACE> _inPlace{};
  // All the numbers once there are more than fit in place.
  std::vector<double> _heap;
  size_t _size = 0;
};

// A key's time in seconds and its value per component.
using Keyframe = std::pair<double, Components>;
// The in-tangents and out-tangents of one key index, one per curve.
using KeyframeTangents = std::pair<Components, Components>;
// The curves of one animated property, in component order; an entry is null while its component has no track.
using CurveList = std::vector<vlm::Curve*>;

// Components of a vector property.
namespace Dim
{
enum : int32_t
{
  X = 0,
  Y = 1,
  Z = 2,
  COUNT = 3,
};
} // namespace Dim

// The host's component id of a dimension: 1000 + dim.
int32_t GetComponentId(int32_t dim);

// Tracks made for an object but never inserted into it. The list frees them through the host.
class TemporaryTracks
{
public:
  TemporaryTracks() = default;
  ~TemporaryTracks();
  TemporaryTracks(const TemporaryTracks&) = delete;
  TemporaryTracks& operator=(const TemporaryTracks&) = delete;

  // Takes ownership of track, also when the list can't grow (it is freed then, and bad_alloc thrown).
  void Append(vlm::Track* track);
  int32_t GetCount() const { return static_cast<int32_t>(_tracks.size()); }
  bool IsPopulated() const { return !_tracks.empty(); }
  vlm::Track* operator[](int32_t index) const { return _tracks[static_cast<size_t>(index)]; }

private:
  std::vector<vlm::Track*> _tracks;
};

// One animated property of one node.
class GLTFAnimation
{
public:
  GLTFAnimation(vlm::String path, vlm::String outputType);
  virtual ~GLTFAnimation() = default;
  GLTFAnimation(const GLTFAnimation&) = delete;
  GLTFAnimation& operator=(const GLTFAnimation&) = delete;

  // Reads the property of op over range and appends its sampler data to data. Each kind overrides it.
  virtual vlm::Result<void> Extract(GLTFBuffer& data, vlm::SceneObject* op, bool flip, const GLTFOptions& settings,
                                    const TimeRange& range);

  // Both accessors written: the animation gets its entries.
  bool IsInUse() const { return _input._isUsed && _output._isUsed; }

  // curves (empty) gets the three component curves of the property, null for a component without a track; true when
  // none of them has a key.
  vlm::Result<bool> GetComponentCurves(vlm::SceneObject* op, CurveList& curves) const;
  // From the earliest first key to the latest last key of the curves; the document's range for an empty list.
  TimeRange GetCurveTimeRange(const CurveList& curves) const;
  // Every missing or keyless component gets a curve that holds op's own value of it over the curves' time range;
  // missing ones on temporary tracks.
  vlm::Result<void> AddTempTracks(vlm::SceneObject* op, bool allStep, CurveList& curves,
                                  TemporaryTracks& tempTracks) const;
  void SetInterpolation(bool cubic, bool allStep, bool bake);
  // The host parameter of the path: 903 position, 904 rotation, 905 scale.
  int32_t GetParameterId() const;
  // The property taken from a local matrix: HPB angles, axis lengths or the offset.
  vlm::Vector MatrixToVector(const vlm::Matrix& m) const;

  vlm::String _interpolation;
  vlm::String _path;
  GLTFBufferView _bufferView;
  GLTFAccessor _input;
  GLTFAccessor _output;
  vlm::Document* _doc = nullptr;

protected:
  // The common writing frame: marks the accessors in use, starts the buffer view at the end of data and makes room
  // there for the times and outputs of keyframes keyframes of outputFloats Float32 each.
  void BeginData(GLTFBuffer& data, size_t keyframes, size_t outputFloats);
};

// Translation, rotation or scale: three component curves.
class GLTFTRSAnimation : public GLTFAnimation
{
public:
  explicit GLTFTRSAnimation(vlm::String path);

  // The curve path: the three component curves, completed and aligned; returns whether every key steps.
  vlm::Result<bool> ReadCurves(vlm::SceneObject* op, const GLTFOptions& options, CurveList& curves,
                               TemporaryTracks& tempTracks, bool& nothingKeyed, const TimeRange& range);
  // The bake path: samples op's local matrix at every frame of range onto three temporary curves; returns whether
  // the property stays constant.
  vlm::Result<bool> BakeCurves(vlm::SceneObject* op, CurveList& curves, TemporaryTracks& tempTracks,
                               const GLTFOptions& options, const TimeRange& range);

  // One baked sample of the property: op's local matrix taken apart as its node carries it.
  vlm::Vector SampleLocalMatrix(const vlm::SceneObject& op) const;

protected:
  // Curves of the curve or bake path as the settings choose; skip is set when no channel is to be written.
  vlm::Result<bool> GatherCurves(vlm::SceneObject* op, const GLTFOptions& settings, bool bake, CurveList& curves,
                                 TemporaryTracks& tempTracks, bool& skip, const TimeRange& range);
};

class GLTFTranslationAnimation : public GLTFTRSAnimation
{
public:
  GLTFTranslationAnimation();
  vlm::Result<void> Extract(GLTFBuffer& data, vlm::SceneObject* op, bool flip, const GLTFOptions& settings,
                            const TimeRange& range) override;
  // Keyframes and tangents of op's position curves: mirrored in Z when flip is set, turned back by the half turn of
  // a parent camera when it is not.
  vlm::Result<bool> CollectKeyframes(const CurveList& curves, const vlm::SceneObject* op, bool flip,
                                     std::vector<Keyframe>& keyframes, std::vector<KeyframeTangents>& tangents) const;
  vlm::Result<void> WriteData(GLTFBuffer& data, const std::vector<Keyframe>& keyframes,
                              const std::vector<KeyframeTangents>& tangents, double scale, int32_t first, int32_t last);
};

class GLTFScaleAnimation : public GLTFTRSAnimation
{
public:
  GLTFScaleAnimation();
  vlm::Result<void> Extract(GLTFBuffer& data, vlm::SceneObject* op, bool flip, const GLTFOptions& settings,
                            const TimeRange& range) override;
  vlm::Result<bool> CollectKeyframes(const CurveList& curves, std::vector<Keyframe>& keyframes,
                                     std::vector<KeyframeTangents>& tangents) const;
  vlm::Result<void> WriteData(GLTFBuffer& data, const std::vector<Keyframe>& keyframes,
                              const std::vector<KeyframeTangents>& tangents, int32_t first, int32_t last);
};

class GLTFRotationAnimation : public GLTFTRSAnimation
{
public:
  using SplitList = std::list<Keyframe>;

  GLTFRotationAnimation();
  vlm::Result<void> Extract(GLTFBuffer& data, vlm::SceneObject* op, bool flip, const GLTFOptions& settings,
                            const TimeRange& range) override;
  // Quaternion keyframes (x, y, z, w) of op's rotation curves; unless flip is set a camera turns half about its own
  // Y and a camera's child turns back. Unless split is off, keys are inserted within range where an angle turns by
  // half a turn or more.
  vlm::Result<void> CollectKeyframes(const CurveList& curves, const vlm::SceneObject* op, bool flip, bool split,
                                     const TimeRange& range, std::vector<Keyframe>& keyframes) const;
  vlm::Result<void> SplitKeyPair(const Keyframe& previous, const Keyframe& current, SplitList& list) const;
  vlm::Result<void> SplitInterval(SplitList::iterator i0, SplitList::iterator i1, SplitList& list,
                                  int64_t& budget) const;
  vlm::Result<void> WriteData(GLTFBuffer& data, const std::vector<Keyframe>& keyframes, int32_t first, int32_t last);

  // The keyframes that splitting has inserted so far in the whole export, which caps them; null caps this animation
  // alone.
  int64_t* _insertedKeyframes = nullptr;
};

// Morph-target weights.
class GLTFMorphAnimation : public GLTFAnimation
{
public:
  GLTFMorphAnimation();
  vlm::Result<void> Extract(GLTFBuffer& data, vlm::SceneObject* op, bool flip, const GLTFOptions& settings,
                            const TimeRange& range) override;
  // The morph tag's curves: overall strength first, then each morph's strength, completed and aligned; returns
  // whether every key steps.
  vlm::Result<bool> ReadMorphCurves(vlm::SceneObject* op, const GLTFOptions& settings, CurveList& curves,
                                    TemporaryTracks& tempTracks, bool& nothingKeyed, const TimeRange& range);
  vlm::Result<bool> GetMorphCurves(vlm::SceneObject* op, CurveList& curves) const;
  vlm::Result<void> AddMorphTempTracks(vlm::SceneObject* op, bool allStep, CurveList& curves,
                                       TemporaryTracks& tempTracks) const;
  vlm::Result<bool> CollectKeyframes(const CurveList& curves, std::vector<Keyframe>& keyframes,
                                     std::vector<KeyframeTangents>& tangents) const;
  vlm::Result<void> WriteData(GLTFBuffer& data, const std::vector<Keyframe>& keyframes,
                              const std::vector<KeyframeTangents>& tangents, int32_t first, int32_t last);

private:
  vlm::Result<void> ExtractMorphTagWeights(GLTFBuffer& data, vlm::SceneObject* op, const GLTFOptions& settings,
                                           const TimeRange& range);
  vlm::Result<void> ExtractPointAnimationWeights(GLTFBuffer& data, const vlm::Curve& curve, const TimeRange& range);
};

// The animations of one host object, with the object's own buffer for ".gltf" output.
class GLTFAnimationSet
{
public:
  // Makes the four animations; a failure is kept in _error.
  GLTFAnimationSet();
  GLTFAnimationSet(const GLTFAnimationSet&) = delete;
  GLTFAnimationSet& operator=(const GLTFAnimationSet&) = delete;

  vlm::Result<void> Extract(GLTFBuffer& data, vlm::SceneObject* op, vlm::Document* doc, bool flip,
                            const GLTFOptions& settings);
  // The four animations in the animation order; entries may be null.
  std::array<GLTFAnimation*, 4> GetAnimations() const;
  bool HasAnimationInUse() const;

  vlm::Result<void> _error;
  GLTFBuffer _buffer;
  std::unique_ptr<GLTFTranslationAnimation> _translationAnimation;
  std::unique_ptr<GLTFRotationAnimation> _rotationAnimation;
  std::unique_ptr<GLTFScaleAnimation> _scaleAnimation;
  std::unique_ptr<GLTFMorphAnimation> _morphAnimation;
};

// Curve gathering and alignment.
// The arguments of reading an object's curves: an object, and empty lists to fill.
vlm::Result<void> CheckCurveReading(const vlm::SceneObject* op, const CurveList& curves,
                                    const TemporaryTracks& tempTracks);
vlm::Result<bool> IsAllStep(const CurveList& curves);
// Gives every curve a key at every key time of the others and at both range ends, keeping each curve's shape; then,
// when baking, resamples them at the sub-step.
vlm::Result<void> AlignCurveKeys(CurveList& curves, bool allStep, const GLTFOptions& options, const TimeRange& range);
vlm::Result<void> MergeKeyTimes(CurveList& curves, std::vector<int32_t>& keyCounts, std::vector<int32_t>& key_idxs,
                                std::vector<vlm::Time>& times, int32_t& b);
// The index of the curve whose current time is the n-th earliest (0 the earliest), as a selection sort orders them.
int32_t GetNthEarliestCurve(const std::vector<vlm::Time>& times, int32_t n);
vlm::Result<void> AddRangeEndKeys(CurveList& curves, const TimeRange& range);
// The resampling step of AlignCurveKeys, for baking: keys between neighbouring keys at every sub-step.
vlm::Result<void> ResampleCurves(CurveList& curves, bool allStep, const GLTFOptions& options, const TimeRange& range);

// Keyframe steps shared by the kinds.
// The keyframes of three aligned curves: one value per curve at each key index.
vlm::Result<void> CollectVectorKeyframes(const CurveList& curves, std::vector<Keyframe>& keyframes);
vlm::Result<bool> CollectTangents(const CurveList& curves, std::vector<KeyframeTangents>& tangents);
// The first keyframe not before the range start and the last not after its end.
std::pair<int32_t, int32_t> SelectKeyframeRange(const std::vector<Keyframe>& keyframes, const TimeRange& range);
vlm::Result<void> WriteInputTimes(GLTFAnimation& animation, GLTFBuffer& data, const std::vector<Keyframe>& keyframes,
                                  int32_t first, int32_t last);
// Sets row to the numbers that keyframe k writes to the output, in their order, before the conversion to Float32.
using OutputRows = std::function<vlm::Result<void>(size_t k, std::vector<double>& row)>;
// Every number that keyframes first to last write must be a finite Float32, or the export fails naming the object, the
// channel and the key, before anything is written: the accessor bounds would hold a number JSON can't.
vlm::Result<void> CheckOutputFloats(const GLTFAnimation& animation, const vlm::SceneObject* op,
                                    const std::vector<Keyframe>& keyframes, int32_t first, int32_t last,
                                    const OutputRows& rows);

} // namespace norvax
