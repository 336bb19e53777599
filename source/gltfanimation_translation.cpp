// Translation and scale animation: three component curves written as one VEC3 per keyframe.
#include "gltf.h"
#include "gltfanimation.h"

namespace norvax
{

namespace
{

// row becomes the numbers keyframe k writes, before their conversion to Float32: its value, and for "CUBICSPLINE" its
// in-tangent before and its out-tangent after, each times factor.
vlm::Result<void> VectorOutputRow(const std::vector<Keyframe>& keyframes, const std::vector<KeyframeTangents>& tangents,
                                  size_t k, double factor, bool cubic, std::vector<double>& row)
{
  // The caller reuses row for every keyframe, so it is cleared first. A linear or step key leaves
  // Dim::COUNT numbers in it. A "CUBICSPLINE" key leaves three times as many, in the order
  // in-tangent, value, out-tangent.
  row.clear();
  // Every component is multiplied by factor. Translation passes the export scale and scale passes
  // 1.0. For example, factor 0.01 turns a value of 250 into 2.5.
  const auto append = [&row, factor](const Components& v)
  {
    for (double x : v)
      row.push_back(x * factor);
  };
  if (cubic)
  {
    // Checking k against tangents.size() turns a short tangent list into an illegal-state error
    // instead of a read past its end.
    if (k >= tangents.size() || tangents[k].first.size() != Dim::COUNT)
      return VLM_ILLEGAL_STATE("tangents[i].first.GetCount() == Dim::COUNT");
    append(tangents[k].first);
  }
  // k is not bounds-checked against keyframes, so callers must pass an index below
  // keyframes.size(). WriteVectorData keeps i within first..last.
  if (keyframes[k].second.size() != Dim::COUNT)
    return VLM_ILLEGAL_STATE("keyframes[i].second.GetCount() == Dim::COUNT");
  append(keyframes[k].second);
  if (cubic)
  {
    if (tangents[k].second.size() != Dim::COUNT)
      return VLM_ILLEGAL_STATE("tangents[i].second.GetCount() == Dim::COUNT");
    append(tangents[k].second);
  }
  return {};
}

// The closure holds references to keyframes and tangents, so both must outlive it and stay
// unresized while it is used. cubic is fixed here from _interpolation, so SetInterpolation has to
// run before this call.
OutputRows VectorOutputRows(const GLTFAnimation& animation, const std::vector<Keyframe>& keyframes,
                            const std::vector<KeyframeTangents>& tangents, double factor)
{
  const bool cubic = animation._interpolation == "CUBICSPLINE";
  return [&keyframes, &tangents, factor, cubic](size_t k, std::vector<double>& row)
  { return VectorOutputRow(keyframes, tangents, k, factor, cubic, row); };
}

// The Float32 numbers that each keyframe writes: a value, or with "CUBICSPLINE" two tangents beside it.
size_t VectorOutputFloats(const GLTFAnimation& animation)
{
  // This must match the row length VectorOutputRow produces, because it is passed to BeginData as
  // the floats written per keyframe.
  return animation._interpolation == "CUBICSPLINE" ? 3 * Dim::COUNT : Dim::COUNT;
}

vlm::Result<void> WriteVectorData(GLTFAnimation& animation, GLTFBuffer& data, const std::vector<Keyframe>& keyframes,
                                  const std::vector<KeyframeTangents>& tangents, double factor, int32_t first,
                                  int32_t last)
{
  // The input times are written before any output values. An error in a later row leaves the
  // elements already appended in place.
  VLM_TRY(WriteInputTimes(animation, data, keyframes, first, last));
  const OutputRows rows = VectorOutputRows(animation, keyframes, tangents, factor);
  std::vector<double> row;
  for (int32_t i = first; i <= last; ++i)
  {
    VLM_TRY(rows(static_cast<size_t>(i), row));
    // Each complete group of three numbers becomes one VEC3 element, so a cubic key appends its
    // in-tangent, value and out-tangent as three consecutive elements.
    for (size_t j = 0; j + 2 < row.size(); j += 3)
      VLM_TRY(data.AppendVec3(animation._bufferView, animation._output, static_cast<float>(row[j]),
                              static_cast<float>(row[j + 1]), static_cast<float>(row[j + 2])));
  }
  return {};
}

} // namespace

vlm::Result<void> GLTFTranslationAnimation::Extract(GLTFBuffer& data, vlm::SceneObject* op, bool flip,
                                                    const GLTFOptions& settings, const TimeRange& range)
{
  // Translation refuses a null object up front, before any curves are gathered.
  if (!op)
    return VLM_ILLEGAL_ARGUMENT("op");
  CurveList curves;
  TemporaryTracks tempTracks;
  bool skip = false;
  bool allStep = false;
  VLM_TRY_ASSIGN(allStep, GatherCurves(op, settings, settings._bakeAnimation, curves, tempTracks, skip, range));
  if (skip)
    return {};
  std::vector<Keyframe> keyframes;
  std::vector<KeyframeTangents> tangents;
  bool cubic = false;
  VLM_TRY_ASSIGN(cubic, CollectKeyframes(curves, op, flip, keyframes, tangents));
  // The interpolation is set only after CollectKeyframes, because whether it is cubic comes from
  // CollectTangents. VectorOutputRows below reads it.
  SetInterpolation(cubic, allStep, settings._bakeAnimation);
  // A range holding fewer than two keys gives first >= last, and then no animation is written.
  const auto [first, last] = SelectKeyframeRange(keyframes, range);
  if (first >= last)
    return {};
  // The rows are checked before BeginData and before any byte is written, using the same scale
  // factor that WriteData applies.
  VLM_TRY(CheckOutputFloats(*this, op, keyframes, first, last,
                            VectorOutputRows(*this, keyframes, tangents, settings._scale)));
  BeginData(data, static_cast<size_t>(last - first + 1), VectorOutputFloats(*this));
  return WriteData(data, keyframes, tangents, settings._scale, first, last);
}

vlm::Result<bool> GLTFTranslationAnimation::CollectKeyframes(const CurveList& curves, const vlm::SceneObject* op,
                                                             bool flip, std::vector<Keyframe>& keyframes,
                                                             std::vector<KeyframeTangents>& tangents) const
{
  // Both start offsets confine the turn and mirror below to the entries this call appends.
  // Anything already in the vectors is left unchanged.
  const size_t start = keyframes.size();
  const size_t tangentStart = tangents.size();
  VLM_TRY(CollectVectorKeyframes(curves, keyframes));
  bool cubic = false;
  VLM_TRY_ASSIGN(cubic, CollectTangents(curves, tangents));
  // A camera's child turns back with the camera's half turn; values and tangents turn alike.
  if (!flip && op && op->GetParent() && op->GetParent()->GetType() == vlm::ObjectType::Camera)
  {
    // Each vector is treated as an offset: it goes through a translation matrix and the camera
    // half turns, and is read back from the matrix offset.
    const auto turnBack = [op](Components& v)
    {
      const vlm::Vector turned = WithCameraHalfTurns(op, TranslationMatrix({v[0], v[1], v[2]}), false).offset;
      v = {turned.x, turned.y, turned.z};
    };
    for (size_t i = start; i < keyframes.size(); ++i)
      turnBack(keyframes[i].second);
    for (size_t i = tangentStart; i < tangents.size(); ++i)
    {
      turnBack(tangents[i].first);
      turnBack(tangents[i].second);
    }
  }
  // The Z mirror turns the whole curve over: values and both tangents.
  if (flip)
  {
    // The mirror negates Z of values and of both tangents, so (1, 2, 3) becomes (1, 2, -3). The
    // camera turn above runs only when flip is false, so the two adjustments never both apply.
    for (size_t i = start; i < keyframes.size(); ++i)
      keyframes[i].second[Dim::Z] = -keyframes[i].second[Dim::Z];
    for (size_t i = tangentStart; i < tangents.size(); ++i)
    {
      tangents[i].first[Dim::Z] = -tangents[i].first[Dim::Z];
      tangents[i].second[Dim::Z] = -tangents[i].second[Dim::Z];
    }
  }
  return cubic;
}

vlm::Result<void> GLTFTranslationAnimation::WriteData(GLTFBuffer& data, const std::vector<Keyframe>& keyframes,
                                                      const std::vector<KeyframeTangents>& tangents, double scale,
                                                      int32_t first, int32_t last)
{
  return WriteVectorData(*this, data, keyframes, tangents, scale, first, last);
}

// Scale is never mirrored, so flip is ignored.
vlm::Result<void> GLTFScaleAnimation::Extract(GLTFBuffer& data, vlm::SceneObject* op, bool /*flip*/,
                                              const GLTFOptions& settings, const TimeRange& range)
{
  CurveList curves;
  TemporaryTracks tempTracks;
  bool skip = false;
  bool allStep = false;
  // Only joints bake their scale; other objects read their scale curves even when baking.
  const bool bake =
      settings._exportJointAnimation && settings._bakeAnimation && op && op->GetType() == vlm::ObjectType::Joint;
  VLM_TRY_ASSIGN(allStep, GatherCurves(op, settings, bake, curves, tempTracks, skip, range));
  if (skip)
    return {};
  std::vector<Keyframe> keyframes;
  std::vector<KeyframeTangents> tangents;
  bool cubic = false;
  VLM_TRY_ASSIGN(cubic, CollectKeyframes(curves, keyframes, tangents));
  // SetInterpolation is given settings._bakeAnimation, not the joint-only bake flag computed
  // above.
  SetInterpolation(cubic, allStep, settings._bakeAnimation);
  const auto [first, last] = SelectKeyframeRange(keyframes, range);
  if (first >= last)
    return {};
  // Factor 1.0 here matches what WriteData writes, so the checked rows are the written rows.
  VLM_TRY(CheckOutputFloats(*this, op, keyframes, first, last, VectorOutputRows(*this, keyframes, tangents, 1.0)));
  BeginData(data, static_cast<size_t>(last - first + 1), VectorOutputFloats(*this));
  return WriteData(data, keyframes, tangents, first, last);
}

// Scale values and tangents are taken as gathered, with no camera turn and no mirror.
vlm::Result<bool> GLTFScaleAnimation::CollectKeyframes(const CurveList& curves, std::vector<Keyframe>& keyframes,
                                                       std::vector<KeyframeTangents>& tangents) const
{
  VLM_TRY(CollectVectorKeyframes(curves, keyframes));
  return CollectTangents(curves, tangents);
}

vlm::Result<void> GLTFScaleAnimation::WriteData(GLTFBuffer& data, const std::vector<Keyframe>& keyframes,
                                                const std::vector<KeyframeTangents>& tangents, int32_t first,
                                                int32_t last)
{
  return WriteVectorData(*this, data, keyframes, tangents, 1.0, first, last);
}

} // namespace norvax
