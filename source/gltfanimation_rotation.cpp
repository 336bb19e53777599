// Rotation animation: three Euler-angle curves written as one quaternion per keyframe.
#include "gltf.h"
#include "gltfanimation.h"
#include "utilities.h"

#include <cmath>

namespace norvax
{

namespace
{

constexpr double PI = 3.141592653589793;
// Neighbouring keys whose angles differ by this much or more get keys in between.
constexpr double SPLIT_ANGLE = PI - 0.0001;
// The most keyframes one interval may gain by splitting, and all intervals of one export together.
constexpr int64_t MAX_SPLIT_KEYFRAMES = 65536;
constexpr int64_t MAX_EXPORT_SPLIT_KEYFRAMES = int64_t{1} << 20;

// Keyframes that splitting an interval adds when its angles differ by at most d: 2^k - 1 for the smallest k with
// d / 2^k below the split angle; -1 when that passes MAX_SPLIT_KEYFRAMES.
int64_t SplitKeyframeCount(double d)
{
  int64_t parts = 1;
  while (d / static_cast<double>(parts) >= SPLIT_ANGLE)
  {
    parts *= 2;
    if (parts - 1 > MAX_SPLIT_KEYFRAMES)
      return -1;
  }
  return parts - 1;
}

double LargestDifference(const Keyframe& a, const Keyframe& b)
{
  double d = 0.0;
  for (size_t c = 0; c < 3; ++c)
    d = std::max(d, std::fabs(b.second[c] - a.second[c]));
  return d;
}

// Keyframes outside the range are not written, so the turns between them are not split.
bool WithinRange(const Keyframe& from, const Keyframe& to, const TimeRange& range)
{
  return from.first >= range.start.Get() && to.first <= range.end.Get();
}

// Angles the rotation can be exported from: finite, and (when split) no jump within the range that would need more
// than MAX_SPLIT_KEYFRAMES keyframes, nor more than the export has left of MAX_EXPORT_SPLIT_KEYFRAMES; inserted counts
// the export's keyframes inserted so far and takes this rotation's, all counted before any is inserted.
vlm::Result<void> CheckRotationKeys(const std::vector<Keyframe>& keys, bool split, const TimeRange& range,
                                    const vlm::SceneObject* op, int64_t& inserted)
{
  const std::string name = "Rotation of \"" + (op ? op->GetName().Std() : std::string()) + "\": ";
  int64_t count = 0;
  for (size_t i = 0; i < keys.size(); ++i)
  {
    for (double angle : keys[i].second)
      if (!std::isfinite(angle))
        return VLM_ERROR(ILLEGALARGUMENT, name + "a key angle is not a finite number.");
    if (!split || i == 0 || !WithinRange(keys[i - 1], keys[i], range))
      continue;
    const double turn = LargestDifference(keys[i - 1], keys[i]);
    const int64_t added = SplitKeyframeCount(turn);
    if (added < 0)
      return VLM_ERROR(ILLEGALARGUMENT, name + "a turn of " + std::to_string(turn) +
                                            " radians between two keys needs more than " +
                                            std::to_string(MAX_SPLIT_KEYFRAMES) + " keyframes.");
    count += added;
    if (inserted + count > MAX_EXPORT_SPLIT_KEYFRAMES)
      return VLM_ERROR(ILLEGALARGUMENT, name + "splitting its turns between keys would pass " +
                                            std::to_string(MAX_EXPORT_SPLIT_KEYFRAMES) +
                                            " inserted keyframes in one export.");
  }
  inserted += count;
  return {};
}

// The glTF rotation of one key's angles, with the half turns of a camera and of a camera's child.
vlm::Result<Keyframe> ConvertKey(const Keyframe& angles, const vlm::SceneObject* op, bool flip)
{
  const vlm::Matrix m = WithCameraHalfTurns(
      op, HPBToMatrix({angles.second[0], angles.second[1], angles.second[2]}, ROTATIONORDER_HPB), flip);
  Quaternion q;
  VLM_TRY_ASSIGN(q, HPBToQuaternion(MatrixToHPB(m, ROTATIONORDER_HPB), flip));
  const std::array<double, 4> rotation = GLTFRotation(q);
  return Keyframe{angles.first, Components(rotation.begin(), rotation.end())};
}

} // namespace

vlm::Result<void> GLTFRotationAnimation::Extract(GLTFBuffer& data, vlm::SceneObject* op, bool flip,
                                                 const GLTFOptions& settings, const TimeRange& range)
{
  CurveList curves;
  TemporaryTracks tempTracks;
  bool skip = false;
  bool allStep = false;
  VLM_TRY_ASSIGN(allStep, GatherCurves(op, settings, settings._bakeAnimation, curves, tempTracks, skip, range));
  if (skip)
    return {};
  SetInterpolation(false, allStep, settings._bakeAnimation);
  // Steps hold each key's angle until the next key: no turn may show in between.
  const bool split = _interpolation != "STEP";
  std::vector<Keyframe> keyframes;
  VLM_TRY(CollectKeyframes(curves, op, flip, split, range, keyframes));
  const auto [first, last] = SelectKeyframeRange(keyframes, range);
  if (first >= last)
    return {};
  BeginData(data, static_cast<size_t>(last - first + 1), 4);
  return WriteData(data, keyframes, first, last);
}

vlm::Result<void> GLTFRotationAnimation::CollectKeyframes(const CurveList& curves, const vlm::SceneObject* op,
                                                          bool flip, bool split, const TimeRange& range,
                                                          std::vector<Keyframe>& keyframes) const
{
  std::vector<Keyframe> keys;
  VLM_TRY(CollectVectorKeyframes(curves, keys));
  int64_t insertedHere = 0;
  VLM_TRY(CheckRotationKeys(keys, split, range, op, _insertedKeyframes ? *_insertedKeyframes : insertedHere));
  SplitList list;
  for (size_t i = 0; i < keys.size(); ++i)
  {
    if (i == 0 || !split || !WithinRange(keys[i - 1], keys[i], range))
      list.push_back(keys[i]);
    else
    {
      VLM_TRY(SplitKeyPair(keys[i - 1], keys[i], list));
      // The previous key was converted in the step before.
      list.pop_front();
    }
    for (const Keyframe& element : list)
    {
      Keyframe converted;
      VLM_TRY_ASSIGN(converted, ConvertKey(element, op, flip));
      keyframes.push_back(std::move(converted));
    }
    list.clear();
  }
  return {};
}

vlm::Result<void> GLTFRotationAnimation::SplitKeyPair(const Keyframe& previous, const Keyframe& current,
                                                      SplitList& list) const
{
  list.push_back(previous);
  list.push_back(current);
  int64_t budget = MAX_SPLIT_KEYFRAMES;
  return SplitInterval(list.begin(), std::prev(list.end()), list, budget);
}

vlm::Result<void> GLTFRotationAnimation::SplitInterval(SplitList::iterator i0, SplitList::iterator i1, SplitList& list,
                                                       int64_t& budget) const
{
  if (i0->second.size() != 3)
    return VLM_ILLEGAL_ARGUMENT("i0->second.GetCount() == 3");
  if (i1->second.size() != 3)
    return VLM_ILLEGAL_ARGUMENT("i1->second.GetCount() == 3");
  bool below = true;
  for (size_t c = 0; c < 3; ++c)
  {
    const double d = std::fabs(i1->second[c] - i0->second[c]);
    if (std::isinf(d))
      return VLM_ERROR(ILLEGALARGUMENT, "A rotation key is not a finite angle.");
    if (d >= SPLIT_ANGLE)
      below = false;
  }
  if (below)
    return {};
  // Each inserted mean must bring the differences down; without a budget a huge or infinite jump never ends.
  if (--budget < 0)
    return VLM_ERROR(ILLEGALARGUMENT, "A rotation turns too far between two keys to be split.");
  Keyframe mean{(i0->first + i1->first) * 0.5, Components(3)};
  for (size_t c = 0; c < 3; ++c)
    mean.second[c] = (i0->second[c] + i1->second[c]) * 0.5;
  const SplitList::iterator m = list.insert(i1, std::move(mean));
  VLM_TRY(SplitInterval(i0, m, list, budget));
  return SplitInterval(m, i1, list, budget);
}

vlm::Result<void> GLTFRotationAnimation::WriteData(GLTFBuffer& data, const std::vector<Keyframe>& keyframes,
                                                   int32_t first, int32_t last)
{
  VLM_TRY(WriteInputTimes(*this, data, keyframes, first, last));
  for (int32_t i = first; i <= last; ++i)
  {
    const Components& q = keyframes[static_cast<size_t>(i)].second;
    if (q.size() != 4)
      return VLM_ILLEGAL_STATE("keyframes[i].second.GetCount() == 4");
    VLM_TRY(data.AppendVec4(_bufferView, _output, static_cast<float>(q[0]), static_cast<float>(q[1]),
                            static_cast<float>(q[2]), static_cast<float>(q[3])));
  }
  return {};
}

} // namespace norvax
