// Baking and resampling: a property sampled from the evaluated document frame by frame, and curves resampled at the
// sub-step of the bake.
#include "gltf.h"
#include "gltfanimation.h"
#include "vlm/plugin.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace norvax
{

namespace
{

// A key interval must be a whole number of sub-steps within this tolerance.
constexpr double EPSILON = 0.0001;
// More sample times than this in one resampling would exhaust memory long before they were written.
constexpr size_t MAX_SAMPLE_TIMES = size_t{1} << 24;

// The angle moved by whole turns to lie within half a turn of previous.
double NearestTurn(double angle, double previous)
{
  constexpr double turn = 2.0 * std::numbers::pi;
  return angle + turn * std::round((previous - angle) / turn);
}

// Of the two HPB triples that describe the rotation of hpb, the one nearest previous, each angle moved by whole turns
// next to its previous value, so that a small turn between two samples stays small.
vlm::Vector NearestEquivalentAngles(const vlm::Vector& hpb, const vlm::Vector& previous)
{
  const vlm::Vector other{hpb.x + std::numbers::pi, std::numbers::pi - hpb.y, hpb.z + std::numbers::pi};
  double bestDistance = 0.0;
  vlm::Vector best{};
  bool first = true;
  for (const vlm::Vector& candidate : {hpb, other})
  {
    const vlm::Vector moved{NearestTurn(candidate.x, previous.x), NearestTurn(candidate.y, previous.y),
                            NearestTurn(candidate.z, previous.z)};
    const double distance =
        std::abs(moved.x - previous.x) + std::abs(moved.y - previous.y) + std::abs(moved.z - previous.z);
    if (first || distance < bestDistance)
    {
      best = moved;
      bestDistance = distance;
      first = false;
    }
  }
  return best;
}

// The interval from t0 to t1 seconds in whole sub-steps: rounded half away from zero, saturated to Int32. The key times
// and the division carry rounding errors of a few ulps of the times, which must not turn an interval of 1.5 sub-steps
// into 1.4999999999999996 and round it down.
int32_t RoundedSteps(double stepsFloat, double t0, double t1, double step)
{
  constexpr double ULPS = 8.0;
  const double slack =
      ULPS * std::numeric_limits<double>::epsilon() * ((std::fabs(t0) + std::fabs(t1)) / step + std::fabs(stepsFloat));
  const double rounded = std::round(stepsFloat + std::copysign(slack, stepsFloat));
  if (!(rounded > -2147483648.0))
    return std::isnan(rounded) ? 0 : INT32_MIN;
  if (rounded >= 2147483647.0)
    return INT32_MAX;
  return static_cast<int32_t>(rounded);
}

// The interval between two keys lies within range (the range ends have keys, so no interval straddles them).
bool WithinRange(const vlm::Key& from, const vlm::Key& to, const TimeRange& range)
{
  return !(from.GetTime() < range.start) && !(range.end < to.GetTime());
}

// The sample times between the keys of curve within range, one sub-step apart. Keys outside the range are not
// written, so the intervals there get no samples and need not be whole sub-steps.
vlm::Result<std::vector<double>> SampleTimes(const vlm::Curve& curve, double step, const TimeRange& range)
{
  std::vector<double> times;
  for (int32_t i = 0; i < curve.GetKeyCount() - 1; ++i)
  {
    const vlm::Key* from = curve.GetKey(i);
    const vlm::Key* to = curve.GetKey(i + 1);
    if (!from || !to)
      return VLM_ILLEGAL_STATE("key");
    if (!WithinRange(*from, *to, range))
      continue;
    const double t0 = from->GetTime().Get();
    const double t1 = to->GetTime().Get();
    const double stepsFloat = (t1 - t0) / step;
    const int32_t steps = RoundedSteps(stepsFloat, t0, t1, step);
    if (!((stepsFloat - steps) < EPSILON))
      return VLM_ILLEGAL_STATE("(stepsFloat - steps) < EPSILON");
    if (steps > 1 && times.size() + static_cast<size_t>(steps - 1) > MAX_SAMPLE_TIMES)
      return VLM_ERROR(ILLEGALSTATE, "Resampling would add more than " + std::to_string(MAX_SAMPLE_TIMES) +
                                         " keys between " + std::to_string(t0) + " s and " + std::to_string(t1) +
                                         " s.");
    for (int32_t k = 1; k < steps; ++k)
      times.push_back(t0 + k * step);
  }
  return times;
}

// One baked sample: a key at t on each curve.
vlm::Result<void> AddSampleKeys(CurveList& curves, const vlm::Time& t, const vlm::Vector& v)
{
  const double values[Dim::COUNT] = {v.x, v.y, v.z};
  for (int32_t c = Dim::X; c < Dim::COUNT; ++c)
  {
    vlm::Key* key = curves[static_cast<size_t>(c)]->AddKey(t);
    if (!key)
      return VLM_ERROR(OUTOFMEMORY, "");
    key->SetValue(values[c]);
    key->SetInterpolation(vlm::CINTERPOLATION::SPLINE);
  }
  return {};
}

} // namespace

vlm::Vector GLTFTRSAnimation::SampleLocalMatrix(const vlm::SceneObject& op) const
{
  // As for the node itself: a negative scale keeps its sign, and its mirror stays out of the rotation.
  const vlm::Vector scale = op.GetScale();
  const vlm::Vector v = MatrixToVector(WithoutScaleSigns(op.GetLocalMatrix(), scale));
  if (_path != "scale")
    return v;
  return {std::copysign(v.x, scale.x), std::copysign(v.y, scale.y), std::copysign(v.z, scale.z)};
}

vlm::Result<bool> GLTFTRSAnimation::BakeCurves(vlm::SceneObject* op, CurveList& curves, TemporaryTracks& tempTracks,
                                               const GLTFOptions& options, const TimeRange& range)
{
  if (!op)
    return VLM_ILLEGAL_ARGUMENT("op");
  if (!_doc)
    return VLM_ILLEGAL_STATE("_doc");
  const int32_t savedFrame = _doc->GetTime().GetFrame(_doc->GetFrameRate());
  const int32_t startFrame = range.start.GetFrame(_doc->GetFrameRate());
  const int32_t endFrame = range.end.GetFrame(_doc->GetFrameRate());
  VLM_TRY(AddTempTracks(op, false, curves, tempTracks));
  const bool rotation = _path == "rotation";
  // While every sample equals the first, only the first is keyed: a property that never changes writes nothing, and
  // memory must not grow with the frames it passes. The first change keys the frames held until then.
  bool constant = true;
  vlm::Vector previous{};
  for (int32_t f = startFrame; f <= endFrame; ++f)
  {
    VLM_TRY(SetDocumentFrame(_doc, f));
    const int32_t fps = _doc->GetFrameRate();
    vlm::Vector v = SampleLocalMatrix(*op);
    // Angles continue from the previous sample, so that the rotation kind sees the real turn between two frames.
    if (rotation && f > startFrame)
      v = NearestEquivalentAngles(v, previous);
    if (constant && f > startFrame && !(v.x - previous.x == 0.0 && v.y - previous.y == 0.0 && v.z - previous.z == 0.0))
    {
      constant = false;
      for (int32_t held = startFrame + 1; held < f; ++held)
        VLM_TRY(AddSampleKeys(curves, vlm::Time::FromPair(held, fps), previous));
    }
    if (!constant || f == startFrame)
      VLM_TRY(AddSampleKeys(curves, vlm::Time::FromPair(f, fps), v));
    previous = v;
    if (f == endFrame)
      break; // endFrame may be the largest Int32
  }
  VLM_TRY(SetDocumentFrame(_doc, savedFrame));
  if (!constant)
    VLM_TRY(AlignCurveKeys(curves, false, options, range));
  return constant;
}

vlm::Result<void> ResampleCurves(CurveList& curves, bool allStep, const GLTFOptions& options, const TimeRange& range)
{
  vlm::Document* doc = vlm::Host()->scene->GetActiveDocument();
  if (!doc)
    return VLM_ILLEGAL_STATE("doc");
  // The product in 32-bit arithmetic, as the host's frame rate and the sub-step count are Int32.
  const auto perSecond = static_cast<int32_t>(static_cast<int64_t>(doc->GetFrameRate()) *
                                              (static_cast<int64_t>(options._bakeSubsteps) + 1));
  const double step = 1.0 / static_cast<double>(perSecond);
  if (curves.empty() || !curves[0])
    return VLM_ILLEGAL_ARGUMENT("curves[i]");
  std::vector<double> times;
  VLM_TRY_ASSIGN(times, SampleTimes(*curves[0], step, range));
  std::vector<std::pair<vlm::Time, double>> samples;
  samples.reserve(times.size());
  for (vlm::Curve* curve : curves)
  {
    if (!curve)
      return VLM_ILLEGAL_ARGUMENT("curves[i]");
    // Every value is read before the first key changes the curve.
    samples.clear();
    for (double s : times)
    {
      const vlm::Time at = vlm::Time::FromSeconds(s);
      samples.emplace_back(at, curve->GetValue(at));
    }
    for (const auto& [at, value] : samples)
    {
      vlm::Key* key = curve->AddKey(at);
      if (!key)
        return VLM_ERROR(OUTOFMEMORY, "");
      key->SetValue(value);
      key->SetInterpolation(allStep ? vlm::CINTERPOLATION::STEP : vlm::CINTERPOLATION::SPLINE);
    }
  }
  return {};
}

} // namespace norvax
