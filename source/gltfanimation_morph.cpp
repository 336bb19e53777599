// Morph-weight animation: the strengths of a morph tag, or the keys of a point-animation track, as glTF weights.
#include "gltfanimation.h"
#include "gltfmorph.h"
#include "vlm/plugin.h"

namespace norvax
{

namespace
{

constexpr int32_t OVERALL_STRENGTH = vlm::PoseMorphParameter::Strength;

// Weights the keys of a point-animation track: at key k target k is 1.0 and the others 0.0. Times count from the
// range start like every other channel's; keys before it are dropped (their targets keep weight 0 there).
} // namespace

vlm::Result<void> GLTFMorphAnimation::ExtractPointAnimationWeights(GLTFBuffer& data, const vlm::Curve& curve,
                                                                   const TimeRange& range)
{
  const int32_t n = curve.GetKeyCount();
  const double origin = range.start.Get();
  int32_t first = 0;
  while (first < n && curve.GetKey(first) && curve.GetKey(first)->GetTime().Get() < origin)
    ++first;
  if (first >= n)
    return {};
  bool allStep = true;
  for (int32_t k = 0; k < n; ++k)
  {
    const vlm::Key* key = curve.GetKey(k);
    if (!key)
      return VLM_ILLEGAL_STATE("key");
    allStep = allStep && key->GetInterpolation() == vlm::CINTERPOLATION::STEP;
  }
  _interpolation = allStep ? "STEP" : "LINEAR";
  BeginData(data);
  for (int32_t k = first; k < n; ++k)
    VLM_TRY(data.AppendFloat(_bufferView, _input, static_cast<float>(curve.GetKey(k)->GetTime().Get() - origin)));
  _output._byteOffset = _bufferView._byteLength;
  for (int32_t k = first; k < n; ++k)
    for (int32_t l = 0; l < n; ++l)
      VLM_TRY(data.AppendFloat(_bufferView, _output, l == k ? 1.0f : 0.0f));
  return {};
}

vlm::Result<void> GLTFMorphAnimation::Extract(GLTFBuffer& data, vlm::SceneObject* op, bool /*flip*/,
                                              const GLTFOptions& settings, const TimeRange& range)
{
  if (!op)
    return VLM_ILLEGAL_ARGUMENT("op");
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
  BeginData(data);
  return WriteData(data, keyframes, tangents, first, last);
}

vlm::Result<bool> GLTFMorphAnimation::ReadMorphCurves(vlm::SceneObject* op, const GLTFOptions& settings,
                                                      CurveList& curves, TemporaryTracks& tempTracks,
                                                      bool& nothingKeyed, const TimeRange& range)
{
  if (!op)
    return VLM_ILLEGAL_ARGUMENT("op");
  if (!curves.empty())
    return VLM_ILLEGAL_ARGUMENT("curves.GetCount() == 0");
  if (tempTracks.GetCount() != 0)
    return VLM_ILLEGAL_ARGUMENT("tempTracks.GetCount() == 0");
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
    if (curves[i])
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
    vlm::Track* track = vlm::Host()->scene->AllocTrack(pTag, id);
    if (!track)
      return VLM_ERROR(OUTOFMEMORY, "");
    tempTracks.Append(track);
    curves[i] = track->GetCurve();
    if (!curves[i])
      return VLM_ILLEGAL_STATE("track->GetCurve()");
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
  for (const vlm::Curve* curve : curves)
    if (!curve)
      return VLM_ILLEGAL_ARGUMENT("curves[i]");
  for (size_t i = 0; i + 1 < curves.size(); ++i)
    if (curves[i]->GetKeyCount() != curves[i + 1]->GetKeyCount())
      return VLM_ILLEGAL_ARGUMENT("curves[i]->GetKeyCount() == curves[i + 1]->GetKeyCount()");
  bool cubic = false;
  VLM_TRY_ASSIGN(cubic, CollectTangents(curves, tangents));
  if (curves.empty() || curves[0]->GetKeyCount() == 0)
    return cubic;
  std::vector<const vlm::Key*> keys(curves.size());
  for (int32_t i = 0; i < curves[0]->GetKeyCount(); ++i)
  {
    std::vector<double> values(curves.size());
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
  const bool cubic = _interpolation == "CUBICSPLINE";
  // Each target's weight is the overall strength s (value 0) times the morph's strength m; its tangent is that of
  // the product, s m' + s' m, which is s m' while the overall strength holds still.
  auto append = [&](const std::vector<double>& values) -> vlm::Result<void>
  {
    for (size_t l = 1; l < values.size(); ++l)
      VLM_TRY(data.AppendFloat(_bufferView, _output, static_cast<float>(values[l])));
    return {};
  };
  auto product = [](const std::vector<double>& value, const std::vector<double>& tangent)
  {
    std::vector<double> out(value.size(), 0.0);
    for (size_t l = 1; l < value.size() && l < tangent.size(); ++l)
      out[l] = value[0] * tangent[l] + tangent[0] * value[l];
    return out;
  };
  for (int32_t i = first; i <= last; ++i)
  {
    const size_t k = static_cast<size_t>(i);
    const std::vector<double>& v = keyframes[k].second;
    std::vector<double> weights(v.size(), 0.0);
    for (size_t l = 1; l < v.size(); ++l)
      weights[l] = v[0] * v[l];
    if (cubic)
      VLM_TRY(append(product(v, tangents.at(k).first)));
    VLM_TRY(append(weights));
    if (cubic)
      VLM_TRY(append(product(v, tangents.at(k).second)));
  }
  return {};
}

} // namespace norvax
