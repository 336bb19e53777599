// Curve gathering and key merging: the component curves of a property, completed and aligned on common key times.
#include "gltf.h"
#include "gltfanimation.h"
#include "vlm/plugin.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <set>
#include <span>

namespace norvax
{

namespace
{

vlm::ParameterId ComponentParameterId(int32_t parameter, int32_t dim)
{
  return vlm::ParameterId({parameter, vlm::DataType::Vector}, {GetComponentId(dim), vlm::DataType::Real});
}

// A curve's value over range: two keys whose value the caller sets.
vlm::Result<void> AddConstantKeys(vlm::Curve& curve, const TimeRange& range, double value,
                                  vlm::CINTERPOLATION interpolation)
{
  for (const vlm::Time& time : {range.start, range.end})
  {
    vlm::Key* key = curve.AddKey(time);
    if (!key)
      return VLM_ERROR(OUTOFMEMORY, "");
    key->SetValue(value);
    key->SetInterpolation(interpolation);
  }
  return {};
}

vlm::Result<void> CheckCurves(const CurveList& curves)
{
  for (const vlm::Curve* curve : curves)
    if (!curve)
      return VLM_ILLEGAL_ARGUMENT("curves[i]");
  return {};
}

// The times are whole fractions with positive denominators whose cross products are exact, so the time order is
// the order of their values: a strict weak order that a sorted container can hold.
bool OrderedExactly(const std::vector<vlm::Time>& times)
{
  constexpr double EXACT = 9007199254740992.0; // 2^53
  double largestNumerator = 0.0, largestDenominator = 0.0;
  for (const vlm::Time& time : times)
  {
    const double numerator = time.GetNumerator(), denominator = time.GetDenominator();
    if (!(std::fabs(numerator) < EXACT && denominator > 0.0 && denominator < EXACT) ||
        numerator != std::trunc(numerator) || denominator != std::trunc(denominator))
      return false;
    largestNumerator = std::max(largestNumerator, std::fabs(numerator));
    largestDenominator = std::max(largestDenominator, denominator);
  }
  return largestNumerator * largestDenominator < EXACT;
}

// The curve that a selection sort puts at position n: each pass k takes the earliest of the times from position k on
// (a later position only when strictly earlier) and swaps it into place in times and order, which starts as the curve
// indices. Passes after the n-th leave position n as it is.
int32_t SelectionSortedCurve(std::span<vlm::Time> times, std::span<int32_t> order, int32_t n)
{
  for (size_t k = 0; k <= static_cast<size_t>(n) && k < times.size(); ++k)
  {
    size_t earliest = k;
    for (size_t i = k + 1; i < times.size(); ++i)
      if (times[i] < times[earliest])
        earliest = i;
    std::swap(times[k], times[earliest]);
    std::swap(order[k], order[earliest]);
  }
  return order[static_cast<size_t>(n)];
}

// The curve that a selection sort of times (earliest first, the first of equal times in the current arrangement
// chosen, swapped into place) puts at position n, in O(count log count) rather than count^2: only the first n + 1
// passes are replayed, each taking the least (time, position) and moving the swapped-out entry to its new position.
int32_t NthSelectedCurve(const std::vector<vlm::Time>& times, int32_t n)
{
  struct Entry
  {
    size_t position;
    int32_t curve;
  };
  const auto earlier = [&times](const Entry& a, const Entry& b)
  {
    const vlm::Time& ta = times[static_cast<size_t>(a.curve)];
    const vlm::Time& tb = times[static_cast<size_t>(b.curve)];
    return ta < tb || (!(tb < ta) && a.position < b.position);
  };
  std::set<Entry, decltype(earlier)> pending(earlier);
  std::vector<int32_t> curveAt(times.size());
  std::iota(curveAt.begin(), curveAt.end(), 0);
  for (size_t k = 0; k < times.size(); ++k)
    pending.insert({k, static_cast<int32_t>(k)});
  for (size_t k = 0; k < times.size(); ++k)
  {
    const Entry chosen = *pending.begin();
    if (k == static_cast<size_t>(n))
      return chosen.curve;
    pending.erase(pending.begin());
    if (chosen.position == k)
      continue;
    const int32_t displaced = curveAt[k];
    pending.erase({k, displaced});
    pending.insert({chosen.position, displaced});
    curveAt[chosen.position] = displaced;
  }
  return -1;
}

} // namespace

vlm::Result<bool> GLTFAnimation::GetComponentCurves(vlm::SceneObject* op, CurveList& curves) const
{
  if (!op)
    return VLM_ILLEGAL_ARGUMENT("op");
  if (!curves.empty())
    return VLM_ILLEGAL_ARGUMENT("curves.GetCount() == 0");
  bool nothingKeyed = true;
  for (int32_t dim = Dim::X; dim < Dim::COUNT; ++dim)
  {
    vlm::Track* track = FindComponentTrack(op, GetParameterId(), GetComponentId(dim));
    vlm::Curve* curve = track ? track->GetCurve() : nullptr;
    curves.push_back(curve);
    if (curve && curve->GetKeyCount() > 0)
      nothingKeyed = false;
  }
  return nothingKeyed;
}

vlm::Result<bool> IsAllStep(const CurveList& curves)
{
  for (const vlm::Curve* curve : curves)
  {
    if (!curve)
      continue;
    for (int32_t i = 0; i < curve->GetKeyCount(); ++i)
    {
      const vlm::Key* key = curve->GetKey(i);
      if (key && key->GetInterpolation() != vlm::CINTERPOLATION::STEP)
        return false;
    }
  }
  return true;
}

TimeRange GLTFAnimation::GetCurveTimeRange(const CurveList& curves) const
{
  if (curves.empty())
    return _doc ? TimeRange{_doc->GetMinTime(), _doc->GetMaxTime()} : TimeRange{};
  TimeRange range;
  for (const vlm::Curve* curve : curves)
  {
    if (curve && curve->GetKeyCount() != 0)
      range = {curve->GetStartTime(), curve->GetEndTime()};
  }
  for (const vlm::Curve* curve : curves)
  {
    if (!curve)
      continue;
    if (const vlm::Time first = curve->GetStartTime(); !(range.start < first))
      range.start = first;
    if (const vlm::Time last = curve->GetEndTime(); !(last < range.end))
      range.end = last;
  }
  return range;
}

vlm::Result<void> GLTFAnimation::AddTempTracks(vlm::SceneObject* op, bool allStep, CurveList& curves,
                                               TemporaryTracks& tempTracks) const
{
  if (!op)
    return VLM_ILLEGAL_ARGUMENT("op");
  if (tempTracks.IsPopulated())
    return VLM_ILLEGAL_ARGUMENT("tempTracks.IsPopulated() == false");
  if (curves.empty())
    curves.resize(Dim::COUNT, nullptr);
  const TimeRange range = GetCurveTimeRange(curves);
  // Flat keys that never decide the interpolation: a linear constant, or steps among steps.
  const vlm::CINTERPOLATION interpolation = allStep ? vlm::CINTERPOLATION::STEP : vlm::CINTERPOLATION::LINEAR;
  const double neutral = _path == "scale" ? 1.0 : 0.0;
  for (int32_t dim = Dim::X; dim < Dim::COUNT && static_cast<size_t>(dim) < curves.size(); ++dim)
  {
    vlm::Curve*& curve = curves[static_cast<size_t>(dim)];
    if (curve && curve->GetKeyCount() > 0)
      continue;
    const vlm::ParameterId id = ComponentParameterId(GetParameterId(), dim);
    if (!curve)
    {
      vlm::Track* track = vlm::Host()->scene->AllocTrack(op, id);
      if (!track)
        return VLM_ERROR(OUTOFMEMORY, "");
      tempTracks.Append(track);
      curve = track->GetCurve();
      if (!curve)
        return VLM_ILLEGAL_STATE("track->GetCurve()");
    }
    // An untouched component stays where the object has it.
    double value = neutral;
    if (!op->GetParameterFloat(id, value))
      value = neutral;
    VLM_TRY(AddConstantKeys(*curve, range, value, interpolation));
  }
  return {};
}

vlm::Result<void> CheckCurveReading(const vlm::SceneObject* op, const CurveList& curves,
                                    const TemporaryTracks& tempTracks)
{
  if (!op)
    return VLM_ILLEGAL_ARGUMENT("op");
  if (!curves.empty())
    return VLM_ILLEGAL_ARGUMENT("curves.GetCount() == 0");
  if (tempTracks.GetCount() != 0)
    return VLM_ILLEGAL_ARGUMENT("tempTracks.GetCount() == 0");
  return {};
}

vlm::Result<bool> GLTFTRSAnimation::ReadCurves(vlm::SceneObject* op, const GLTFOptions& options, CurveList& curves,
                                               TemporaryTracks& tempTracks, bool& nothingKeyed, const TimeRange& range)
{
  VLM_TRY(CheckCurveReading(op, curves, tempTracks));
  VLM_TRY_ASSIGN(nothingKeyed, GetComponentCurves(op, curves));
  if (nothingKeyed)
    return false;
  bool allStep = false;
  VLM_TRY_ASSIGN(allStep, IsAllStep(curves));
  VLM_TRY(AddTempTracks(op, allStep, curves, tempTracks));
  VLM_TRY(AlignCurveKeys(curves, allStep, options, range));
  return allStep;
}

vlm::Result<void> AlignCurveKeys(CurveList& curves, bool allStep, const GLTFOptions& options, const TimeRange& range)
{
  VLM_TRY(CheckCurves(curves));
  std::vector<int32_t> keyCounts, key_idxs;
  std::vector<vlm::Time> times;
  for (const vlm::Curve* curve : curves)
  {
    const vlm::Key* first = curve->GetKey(0);
    if (!first)
      return VLM_ILLEGAL_ARGUMENT("curves[i]->GetKeyCount() > 0");
    keyCounts.push_back(curve->GetKeyCount());
    key_idxs.push_back(0);
    times.push_back(first->GetTime());
  }
  int32_t b = 0;
  VLM_TRY(MergeKeyTimes(curves, keyCounts, key_idxs, times, b));
  VLM_TRY(AddRangeEndKeys(curves, range));
  for (size_t i = 0; i + 1 < curves.size(); ++i)
    if (curves[i]->GetKeyCount() != curves[i + 1]->GetKeyCount())
      return VLM_ILLEGAL_STATE("curves[i]->GetKeyCount() == curves[i + 1]->GetKeyCount()");
  if (options._bakeAnimation)
    VLM_TRY(ResampleCurves(curves, allStep, options, range));
  return {};
}

vlm::Result<void> MergeKeyTimes(CurveList& curves, std::vector<int32_t>& keyCounts, std::vector<int32_t>& key_idxs,
                                std::vector<vlm::Time>& times, int32_t& b)
{
  const int32_t n = static_cast<int32_t>(curves.size());
  // One step per distinct key time, earliest first, so keys are added in time order.
  for (;;)
  {
    if (!(curves.size() == keyCounts.size() && keyCounts.size() == key_idxs.size() && key_idxs.size() == times.size()))
      return VLM_ILLEGAL_ARGUMENT("curves.GetCount() == keyCounts.GetCount() && keyCounts.GetCount() == "
                                  "key_idxs.GetCount() && key_idxs.GetCount() == times.GetCount()");
    VLM_TRY(CheckCurves(curves));
    if (b >= n)
      return {};
    const int32_t c = GetNthEarliestCurve(times, b);
    const vlm::Time now = times[static_cast<size_t>(c)];
    for (int32_t j = 0; j < n; ++j)
    {
      if (j == c || times[static_cast<size_t>(j)] == now)
        continue;
      if (!curves[static_cast<size_t>(j)]->AddKeyKeepingShape(now))
        return VLM_ERROR(OUTOFMEMORY, "");
    }
    for (size_t j = 0; j < curves.size(); ++j)
    {
      keyCounts[j] = curves[j]->GetKeyCount();
      if (++key_idxs[j] == keyCounts[j])
      {
        --key_idxs[j];
        ++b;
      }
      const vlm::Key* key = curves[j]->GetKey(key_idxs[j]);
      if (!key)
        return VLM_ILLEGAL_STATE("key");
      times[j] = key->GetTime();
    }
  }
}

int32_t GetNthEarliestCurve(const std::vector<vlm::Time>& times, int32_t n)
{
  // Few curves, as a vector property has, are sorted on the stack: the merge asks once per key time.
  constexpr size_t FEW = 8;
  if (times.size() <= FEW)
  {
    std::array<vlm::Time, FEW> sorted;
    std::array<int32_t, FEW> order;
    std::copy(times.begin(), times.end(), sorted.begin());
    std::iota(order.begin(), order.end(), 0);
    return SelectionSortedCurve(std::span(sorted.data(), times.size()), std::span(order.data(), times.size()), n);
  }
  if (OrderedExactly(times))
    return NthSelectedCurve(times, n);
  std::vector<vlm::Time> sorted = times;
  std::vector<int32_t> order(times.size());
  std::iota(order.begin(), order.end(), 0);
  return SelectionSortedCurve(sorted, order, n);
}

vlm::Result<void> AddRangeEndKeys(CurveList& curves, const TimeRange& range)
{
  VLM_TRY(CheckCurves(curves));
  for (vlm::Curve* curve : curves)
    for (const vlm::Time& time : {range.start, range.end})
      if (!curve->AddKeyKeepingShape(time))
        return VLM_ERROR(OUTOFMEMORY, "");
  return {};
}

} // namespace norvax
