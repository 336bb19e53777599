// Keyframes, tangents and interpolation: the steps every animation kind shares.
#include "gltfanimation.h"
#include "utilities.h"

#include <cmath>
#include <span>

namespace norvax
{

namespace
{

// The slope of the segment from key a to key b, per second.
double SegmentSlope(const vlm::Key& a, const vlm::Key& b)
{
  // Time is taken in seconds through Get(); keys at the same time give slope 0 rather than a
  // division by zero. For example, keys at 1 s (value 2) and 3 s (value 6) give (6 - 2) / (3 - 1)
  // = 2.
  const double dt = b.GetTime().Get() - a.GetTime().Get();
  return dt == 0.0 ? 0.0 : (b.GetValue() - a.GetValue()) / dt;
}

// The tangent the host's evaluation uses where the segment from key `from` (of that interpolation) to key `to` meets
// either key: a spline segment the stored tangent, a linear one its own slope, a step none.
double SegmentTangent(const vlm::Key& from, vlm::CINTERPOLATION interpolation, const vlm::Key& to, double storedTangent)
{
  // A step segment has no slope to report, so it falls through to 0, the same as an unknown
  // interpolation.
  switch (interpolation)
  {
  case vlm::CINTERPOLATION::SPLINE: return storedTangent;
  case vlm::CINTERPOLATION::LINEAR: return SegmentSlope(from, to);
  case vlm::CINTERPOLATION::STEP: break;
  }
  return 0.0;
}

// Curve j's entries of tangents, one per key in key order; each side of a key takes the tangent of the segment that
// lies there, as the host evaluates it. Returns whether a spline segment starts at any key.
vlm::Result<bool> CollectCurveTangents(const vlm::Curve& curve, size_t j, std::span<KeyframeTangents> tangents)
{
  // A curve counts as cubic only through a spline segment that actually leaves a key; the last
  // key's own interpolation leads nowhere and is ignored.
  bool cubic = false;
  const vlm::Key* previous = nullptr;
  // This starting value is never read, because previous stays null until the first key has been
  // handled.
  vlm::CINTERPOLATION previousInterpolation = vlm::CINTERPOLATION::SPLINE;
  const vlm::Key* key = curve.GetKey(0);
  for (size_t i = 0; i < tangents.size(); ++i)
  {
    double valueIn = 0.0, valueOut = 0.0, timeIn = 0.0, timeOut = 0.0;
    // A missing key or a failed tangent read at index i is an error, so the span must not be
    // longer than the curve's key count.
    if (!key || !curve.GetTangents(static_cast<int32_t>(i), valueIn, valueOut, timeIn, timeOut))
      return VLM_ILLEGAL_STATE("key");
    const vlm::Key* next = curve.GetKey(static_cast<int32_t>(i + 1));
    const vlm::CINTERPOLATION interpolation = key->GetInterpolation();
    // The first key has no incoming segment, so its in-tangent keeps the zero that CollectTangents
    // filled in.
    if (previous)
      tangents[i].first[j] = SegmentTangent(*previous, previousInterpolation, *key, valueIn);
    if (next)
    {
      // The last key has no outgoing segment, so its out-tangent likewise stays zero.
      tangents[i].second[j] = SegmentTangent(*key, interpolation, *next, valueOut);
      cubic = cubic || interpolation == vlm::CINTERPOLATION::SPLINE;
    }
    previous = key;
    previousInterpolation = interpolation;
    key = next;
  }
  return cubic;
}

} // namespace

// The keyframes of three aligned curves: one value per curve at each key index.
vlm::Result<void> CollectVectorKeyframes(const CurveList& curves, std::vector<Keyframe>& keyframes)
{
  if (curves.size() != Dim::COUNT)
    return VLM_ILLEGAL_ARGUMENT("curves.GetCount() == Dim::COUNT");
  for (const vlm::Curve* curve : curves)
    if (!curve)
      return VLM_ILLEGAL_ARGUMENT("curves[dim]");
  const vlm::Curve& x = *curves[Dim::X];
  const vlm::Curve& y = *curves[Dim::Y];
  const vlm::Curve& z = *curves[Dim::Z];
  if (!(x.GetKeyCount() == y.GetKeyCount() && y.GetKeyCount() == z.GetKeyCount()))
    return VLM_ILLEGAL_ARGUMENT("curves[Dim::X]->GetKeyCount() == curves[Dim::Y]->GetKeyCount() && "
                                "curves[Dim::Y]->GetKeyCount() == curves[Dim::Z]->GetKeyCount()");
  vlm::ReserveOnHugePages(keyframes, keyframes.size() + static_cast<size_t>(x.GetKeyCount()));
  for (int32_t i = 0; i < x.GetKeyCount(); ++i)
  {
    const vlm::Key* key[Dim::COUNT] = {x.GetKey(i), y.GetKey(i), z.GetKey(i)};
    if (!(key[Dim::X] && key[Dim::Y] && key[Dim::Z]))
      return VLM_ILLEGAL_STATE("key[Dim::X] && key[Dim::Y] && key[Dim::Z]");
    // The curves must already be aligned on common key times (as AlignCurveKeys leaves them),
    // since one keyframe time stands for all three components.
    if (!(key[Dim::X]->GetTime() == key[Dim::Y]->GetTime() && key[Dim::Y]->GetTime() == key[Dim::Z]->GetTime()))
      return VLM_ILLEGAL_STATE("key[Dim::X]->GetTime() == key[Dim::Y]->GetTime() && "
                               "key[Dim::Y]->GetTime() == key[Dim::Z]->GetTime()");
    keyframes.emplace_back(key[Dim::X]->GetTime().Get(),
                           Components{key[Dim::X]->GetValue(), key[Dim::Y]->GetValue(), key[Dim::Z]->GetValue()});
  }
  return {};
}

vlm::Result<bool> CollectTangents(const CurveList& curves, std::vector<KeyframeTangents>& tangents)
{
  for (const vlm::Curve* curve : curves)
    if (!curve)
      return VLM_ILLEGAL_ARGUMENT("curves[i]");
  for (size_t i = 0; i + 1 < curves.size(); ++i)
    if (curves[i]->GetKeyCount() != curves[i + 1]->GetKeyCount())
      return VLM_ILLEGAL_ARGUMENT("curves[i]->GetKeyCount() == curves[i + 1]->GetKeyCount()");
  bool cubic = false;
  // With no curves nothing is appended and the result is false.
  if (curves.empty())
    return cubic;
  const auto count = static_cast<size_t>(curves[0]->GetKeyCount());
  // New entries go after any existing ones. The subspan lets CollectCurveTangents index from 0 for
  // this batch only.
  const size_t start = tangents.size();
  const Components zeros(curves.size());
  vlm::ReserveOnHugePages(tangents, start + count);
  // Each new entry gets an in and an out vector of zeros, one slot per curve, which curve j then
  // fills at slot j.
  tangents.resize(start + count, {zeros, zeros});
  for (size_t j = 0; j < curves.size(); ++j)
  {
    bool curveCubic = false;
    VLM_TRY_ASSIGN(curveCubic, CollectCurveTangents(*curves[j], j, std::span(tangents).subspan(start)));
    cubic = cubic || curveCubic;
  }
  return cubic;
}

std::pair<int32_t, int32_t> SelectKeyframeRange(const std::vector<Keyframe>& keyframes, const TimeRange& range)
{
  const double s = range.start.Get();
  const double e = range.end.Get();
  const int32_t count = static_cast<int32_t>(keyframes.size());
  int32_t first = 0;
  // first becomes the first keyframe at or after the start, and last the last one at or before the
  // end. If none lies inside, first ends above last; for example, three keyframes all before the
  // start give first 3 and last 2.
  while (first < count && keyframes[static_cast<size_t>(first)].first < s)
    ++first;
  int32_t last = count - 1;
  while (last >= 0 && keyframes[static_cast<size_t>(last)].first > e)
    --last;
  return {first, last};
}

vlm::Result<void> WriteInputTimes(GLTFAnimation& animation, GLTFBuffer& data, const std::vector<Keyframe>& keyframes,
                                  int32_t first, int32_t last)
{
  // Written times are rebased to the first selected keyframe, so first must index an existing
  // keyframe. Keyframes at 1.5, 2.0 and 3.0 s with first 0 are written as 0, 0.5 and 1.5.
  const double start = keyframes[static_cast<size_t>(first)].first;
  for (int32_t i = first; i <= last; ++i)
  {
    const double time = keyframes[static_cast<size_t>(i)].first - start;
    VLM_TRY(data.AppendFloat(animation._bufferView, animation._input, static_cast<float>(time)));
  }
  // The output data begins where the input times end in the same buffer view, so times must be
  // written before any output.
  animation._output._byteOffset = animation._bufferView._byteLength;
  return {};
}

vlm::Result<void> CheckOutputFloats(const GLTFAnimation& animation, const vlm::SceneObject* op,
                                    const std::vector<Keyframe>& keyframes, int32_t first, int32_t last,
                                    const OutputRows& rows)
{
  std::vector<double> row;
  for (int32_t i = first; i <= last; ++i)
  {
    VLM_TRY(rows(static_cast<size_t>(i), row));
    // The test runs on the value as it will be written, a float, so it rejects anything that is
    // not finite once narrowed, not only in double.
    for (double value : row)
      if (!std::isfinite(static_cast<float>(value)))
        return VLM_ERROR(ILLEGALARGUMENT, "Object \"" + (op ? op->GetName().Std() : std::string()) + "\": its \"" +
                                              animation._path.Std() + "\" key at " +
                                              NumberText(keyframes[static_cast<size_t>(i)].first) +
                                              " s has a value or tangent of " + NumberText(value) +
                                              ", not a finite Float32");
  }
  return {};
}

} // namespace norvax
