// Morph-weight animation: the strengths of a morph tag, or the keys of a point-animation track, as glTF weights.
#include "gltfanimation.h"
#include "gltfmesh.h"
#include "gltfmorph.h"
#include "vlm/plugin.h"

#include <algorithm>
#include <iterator>

namespace norvax
{

namespace
{

constexpr int32_t OVERALL_STRENGTH = vlm::PoseMorphParameter::Strength;

// A key of the point-animation track that holds points, with the index of its target among the track's keys.
struct PointKey
{
  const vlm::Key* key;
  int32_t target;
};

// One keyframe of point-animation weights: target a at 1 - f and target b at f (a == b with f = 0 at a key), and
// whether the way to the next keyframe steps.
struct WeightRow
{
  double time;
  int32_t a;
  int32_t b;
  double f;
  bool step;
};

bool HoldsPoints(const vlm::Key& key)
{
  vlm::ParameterValue value;
  key.GetParameter(vlm::ParameterId({vlm::KeyParameter::PointData, vlm::PointAnimationData::TYPE_ID}), value);
  return value.GetCustomData(vlm::PointAnimationData::TYPE_ID) != nullptr;
}

bool IsStep(const vlm::Key& key)
{
  return key.GetInterpolation() == vlm::CINTERPOLATION::STEP;
}

// The keys with points, in key order; targetCount becomes the number of targets, one per key.
std::vector<PointKey> GetPointKeys(const vlm::Curve& curve, int32_t& targetCount)
{
  std::vector<PointKey> keys;
  targetCount = 0;
  for (int32_t k = 0; k < curve.GetKeyCount(); ++k)
  {
    const vlm::Key* key = curve.GetKey(k);
    if (!key)
      continue;
    if (HoldsPoints(*key))
      keys.push_back({key, targetCount});
    ++targetCount;
  }
  return keys;
}

// The shape at the range start when it falls after before's key: held (step, or no later key) or blended towards
// after's key, as the host evaluates it.
WeightRow RangeStartRow(const PointKey& before, const PointKey* after, const vlm::Time& start)
{
  if (!after || IsStep(*before.key))
    return {0.0, before.target, before.target, 0.0, IsStep(*before.key)};
  const double t0 = before.key->GetTime().Get();
  const double f = (start.Get() - t0) / (after->key->GetTime().Get() - t0);
  return {0.0, before.target, after->target, f, false};
}

// The keyframes of the weights over range. Times count from the range start like every other channel's; a key before
// it would need a negative time, which glTF has not, so it gives only the shape at the start.
std::vector<WeightRow> GetWeightRows(const std::vector<PointKey>& keys, const TimeRange& range)
{
  const auto inRange =
      std::find_if(keys.begin(), keys.end(), [&](const PointKey& k) { return !(k.key->GetTime() < range.start); });
  std::vector<WeightRow> rows;
  if (inRange != keys.begin() && (inRange == keys.end() || range.start < inRange->key->GetTime()))
    rows.push_back(RangeStartRow(*std::prev(inRange), inRange == keys.end() ? nullptr : &*inRange, range.start));
  for (auto k = inRange; k != keys.end(); ++k)
    rows.push_back({k->key->GetTime().Get() - range.start.Get(), k->target, k->target, 0.0, IsStep(*k->key)});
  return rows;
}

// row becomes the numbers keyframe k writes: target l's weight is the overall strength s (value 0) times the morph's
// strength m (value l), and for "CUBICSPLINE" its tangent before and after is that of the product, s m' + s' m, which
// is s m' while the overall strength holds still.
vlm::Result<void> MorphOutputRow(const std::vector<Keyframe>& keyframes, const std::vector<KeyframeTangents>& tangents,
                                 size_t k, bool cubic, std::vector<double>& row)
{
  const Components& v = keyframes[k].second;
  if (cubic && !(k < tangents.size() && tangents[k].first.size() == v.size() && tangents[k].second.size() == v.size()))
    return VLM_ILLEGAL_STATE("tangents[i].first.GetCount() == keyframes[i].second.GetCount()");
  row.clear();
  const auto appendTangents = [&v, &row](const Components& d)
  {
    for (size_t l = 1; l < v.size(); ++l)
      row.push_back(v[0] * d[l] + d[0] * v[l]);
  };
  if (cubic)
    appendTangents(tangents[k].first);
  for (size_t l = 1; l < v.size(); ++l)
    row.push_back(v[0] * v[l]);
  if (cubic)
    appendTangents(tangents[k].second);
  return {};
}

OutputRows MorphOutputRows(const GLTFAnimation& animation, const std::vector<Keyframe>& keyframes,
                           const std::vector<KeyframeTangents>& tangents)
{
  const bool cubic = animation._interpolation == "CUBICSPLINE";
  return [&keyframes, &tangents, cubic](size_t k, std::vector<double>& row)
  { return MorphOutputRow(keyframes, tangents, k, cubic, row); };
}

} // namespace

vlm::Result<void> GLTFMorphAnimation::ExtractPointAnimationWeights(GLTFBuffer& data, const vlm::Curve& curve,
                                                                   const TimeRange& range)
{
  int32_t targetCount = 0;
  // A key without points is passed over by the host's evaluation, so its target keeps weight 0 throughout.
  const std::vector<WeightRow> rows = GetWeightRows(GetPointKeys(curve, targetCount), range);
  if (rows.empty())
    return {};
  // The last keyframe's own interpolation leads nowhere; a single one keeps its key's.
  const auto segmentsEnd = rows.size() > 1 ? rows.end() - 1 : rows.end();
  const bool allStep = std::all_of(rows.begin(), segmentsEnd, [](const WeightRow& row) { return row.step; });
  _interpolation = allStep ? "STEP" : "LINEAR";
  BeginData(data, rows.size(), static_cast<size_t>(targetCount));
  for (const WeightRow& row : rows)
    VLM_TRY(data.AppendFloat(_bufferView, _input, static_cast<float>(row.time)));
  _output._byteOffset = _bufferView._byteLength;
  for (const WeightRow& row : rows)
    for (int32_t l = 0; l < targetCount; ++l)
    {
      const double weight = (l == row.a ? 1.0 - row.f : 0.0) + (l == row.b ? row.f : 0.0);
      VLM_TRY(data.AppendFloat(_bufferView, _output, static_cast<float>(weight)));
    }
  return {};
}

vlm::Result<void> GLTFMorphAnimation::Extract(GLTFBuffer& data, vlm::SceneObject* op, bool /*flip*/,
                                              const GLTFOptions& settings, const TimeRange& range)
{
  if (!op)
    return VLM_ILLEGAL_ARGUMENT("op");
  // Weights animate the targets of a mesh; an object that gives no mesh has none, and a channel would be invalid.
  if (op->GetType() != vlm::ObjectType::Polygon || !HasTriangles(op))
    return {};
  // A tag that morphs no points gives the mesh no targets, so there are no weights to animate either.
  if (settings._morphTagTargets && HasMorphTargets(op) && MorphsPoints(op))
    return ExtractMorphTagWeights(data, op, settings, range);
  if (settings._pointAnimationTargets && HasPointAnimationTrack(op))
  {
    const vlm::Track* track = GetPointAnimationTrack(op);
    const vlm::Curve* curve = track ? track->GetCurve() : nullptr;
    if (!curve || curve->GetKeyCount() == 0)
      return {};
    return ExtractPointAnimationWeights(data, *curve, range);
  }
  return {};
}

vlm::Result<void> GLTFMorphAnimation::ExtractMorphTagWeights(GLTFBuffer& data, vlm::SceneObject* op,
                                                             const GLTFOptions& settings, const TimeRange& range)
{
  CurveList curves;
  TemporaryTracks tempTracks;
  bool nothingKeyed = false;
  bool allStep = false;
  VLM_TRY_ASSIGN(allStep, ReadMorphCurves(op, settings, curves, tempTracks, nothingKeyed, range));
  vlm::Tag* pTag = GetMorphTag(op);
  vlm::WeightsLibrary* library = vlm::GetWeightsLibrary();
  if (pTag && library && static_cast<int32_t>(curves.size()) != library->GetMorphCount(pTag))
    return VLM_ILLEGAL_STATE("curves.GetCount() == pTag->GetMorphCount()");
  if (nothingKeyed)
    return {};
  std::vector<Keyframe> keyframes;
  std::vector<KeyframeTangents> tangents;
  bool cubic = false;
  VLM_TRY_ASSIGN(cubic, CollectKeyframes(curves, keyframes, tangents));
  SetInterpolation(cubic, allStep, settings._bakeAnimation);
  const auto [first, last] = SelectKeyframeRange(keyframes, range);
  if (first >= last)
    return {};
  const OutputRows rows = MorphOutputRows(*this, keyframes, tangents);
  VLM_TRY(CheckOutputFloats(*this, op, keyframes, first, last, rows));
  std::vector<double> row;
  VLM_TRY(rows(static_cast<size_t>(first), row));
  BeginData(data, static_cast<size_t>(last - first + 1), row.size());
  return WriteData(data, keyframes, tangents, first, last);
}

vlm::Result<bool> GLTFMorphAnimation::ReadMorphCurves(vlm::SceneObject* op, const GLTFOptions& settings,
                                                      CurveList& curves, TemporaryTracks& tempTracks,
                                                      bool& nothingKeyed, const TimeRange& range)
{
  VLM_TRY(CheckCurveReading(op, curves, tempTracks));
  VLM_TRY_ASSIGN(nothingKeyed, GetMorphCurves(op, curves));
  bool allStep = false;
  VLM_TRY_ASSIGN(allStep, IsAllStep(curves));
  VLM_TRY(AddMorphTempTracks(op, allStep, curves, tempTracks));
  VLM_TRY(AlignCurveKeys(curves, allStep, settings, range));
  return allStep;
}

vlm::Result<bool> GLTFMorphAnimation::GetMorphCurves(vlm::SceneObject* op, CurveList& curves) const
{
  if (!op)
    return VLM_ILLEGAL_ARGUMENT("op");
  if (!curves.empty())
    return VLM_ILLEGAL_ARGUMENT("curves.GetCount() == 0");
  vlm::Tag* pTag = GetMorphTag(op);
  vlm::WeightsLibrary* library = vlm::GetWeightsLibrary();
  if (!pTag || !library)
    return VLM_ILLEGAL_STATE("pTag");
  const vlm::Track* overall = pTag->FindTrack(vlm::ParameterId({OVERALL_STRENGTH, vlm::DataType::Real}));
  curves.push_back(overall ? overall->GetCurve() : nullptr);
  // An overall-strength track counts as keyed even without keys; a morph's track only with a key.
  bool nothingKeyed = curves.back() == nullptr;
  for (int32_t i = 1; i < library->GetMorphCount(pTag); ++i)
  {
    const vlm::Track* track = pTag->FindTrack(library->GetMorphStrengthId(pTag, i));
    vlm::Curve* curve = track ? track->GetCurve() : nullptr;
    curves.push_back(curve);
    if (curve && curve->GetKeyCount() > 0)
      nothingKeyed = false;
  }
  return nothingKeyed;
}

vlm::Result<void> GLTFMorphAnimation::AddMorphTempTracks(vlm::SceneObject* op, bool allStep, CurveList& curves,
                                                         TemporaryTracks& tempTracks) const
{
  if (!op)
    return VLM_ILLEGAL_ARGUMENT("op");
  if (tempTracks.GetCount() != 0)
    return VLM_ILLEGAL_ARGUMENT("tempTracks.GetCount() == 0");
  const TimeRange range = GetCurveTimeRange(curves);
  vlm::Tag* pTag = GetMorphTag(op);
  vlm::WeightsLibrary* library = vlm::GetWeightsLibrary();
  if (!pTag || !library)
    return VLM_ILLEGAL_STATE("pTag");
  // Held constant; linear (or step among steps), so that a temporary curve never decides the interpolation.
  const vlm::CINTERPOLATION interpolation = allStep ? vlm::CINTERPOLATION::STEP : vlm::CINTERPOLATION::LINEAR;
  for (size_t i = 0; i < curves.size(); ++i)
  {
    // A track without keys (the overall strength's counts as keyed) holds the strength like a missing one.
    if (curves[i] && curves[i]->GetKeyCount() > 0)
      continue;
    vlm::ParameterId id;
    double v = 1.0;
    if (i == 0)
    {
      id = vlm::ParameterId({OVERALL_STRENGTH, vlm::DataType::Real});
      v = pTag->GetSettings()->GetFloat(OVERALL_STRENGTH, 1.0);
    }
    else
    {
      const vlm::PoseMorph* morph = library->GetMorph(pTag, static_cast<int32_t>(i));
      if (!morph)
        return VLM_ILLEGAL_STATE("pTag->GetMorph(i)");
      v = morph->GetStrength();
      id = library->GetMorphStrengthId(pTag, static_cast<int32_t>(i));
    }
    if (!curves[i])
    {
      vlm::Track* track = vlm::Host()->scene->AllocTrack(pTag, id);
      if (!track)
        return VLM_ERROR(OUTOFMEMORY, "");
      tempTracks.Append(track);
      curves[i] = track->GetCurve();
      if (!curves[i])
        return VLM_ILLEGAL_STATE("track->GetCurve()");
    }
    for (const vlm::Time& time : {range.start, range.end})
    {
      vlm::Key* key = curves[i]->AddKey(time);
      if (!key)
        return VLM_ERROR(OUTOFMEMORY, "");
      key->SetValue(v);
      key->SetInterpolation(interpolation);
    }
  }
  return {};
}

vlm::Result<bool> GLTFMorphAnimation::CollectKeyframes(const CurveList& curves, std::vector<Keyframe>& keyframes,
                                                       std::vector<KeyframeTangents>& tangents) const
{
  // Checks the curves and their key counts first.
  bool cubic = false;
  VLM_TRY_ASSIGN(cubic, CollectTangents(curves, tangents));
  if (curves.empty() || curves[0]->GetKeyCount() == 0)
    return cubic;
  std::vector<const vlm::Key*> keys(curves.size());
  for (int32_t i = 0; i < curves[0]->GetKeyCount(); ++i)
  {
    Components values(curves.size());
    for (size_t j = 0; j < curves.size(); ++j)
    {
      keys[j] = curves[j]->GetKey(i);
      if (!keys[j])
        return VLM_ILLEGAL_ARGUMENT("keys[i]");
      if (j > 0 && !(keys[j]->GetTime() == keys[j - 1]->GetTime()))
        return VLM_ILLEGAL_ARGUMENT("keys[i]->GetTime() == keys[i - 1]->GetTime()");
      values[j] = keys[j]->GetValue();
    }
    keyframes.emplace_back(keys[0]->GetTime().Get(), std::move(values));
  }
  return cubic;
}

vlm::Result<void> GLTFMorphAnimation::WriteData(GLTFBuffer& data, const std::vector<Keyframe>& keyframes,
                                                const std::vector<KeyframeTangents>& tangents, int32_t first,
                                                int32_t last)
{
  VLM_TRY(WriteInputTimes(*this, data, keyframes, first, last));
  const OutputRows rows = MorphOutputRows(*this, keyframes, tangents);
  std::vector<double> row;
  for (int32_t i = first; i <= last; ++i)
  {
    VLM_TRY(rows(static_cast<size_t>(i), row));
    for (double value : row)
      VLM_TRY(data.AppendFloat(_bufferView, _output, static_cast<float>(value)));
  }
  return {};
}

} // namespace norvax
