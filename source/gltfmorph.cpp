// Morph targets: the shapes of a morph tag, or the keys of a point-animation track, as position deltas of a mesh.
#include "gltfmorph.h"

#include "gltf.h"
#include "gltfmesh.h"
#include "vlm/plugin.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace
{

// The element count of op's points tag, or 0 when op has none; op must not be null.
int32_t PointCount(const vlm::SceneObject* op)
{
  const vlm::Tag* points = op->GetTag(vlm::TagType::Points);
  return points ? points->GetElementCount() : 0;
}

// The raw point data of op's points tag read as vectors, or null without one; PointCount gives its
// length.
const vlm::Vector* Points(const vlm::SceneObject* op)
{
  const vlm::Tag* points = op->GetTag(vlm::TagType::Points);
  return points ? static_cast<const vlm::Vector*>(points->GetElements()) : nullptr;
}

// Morph index of op's morph tag, set to read absolute positions in doc. Every call prepares the tag again, as the
// morph's data depends on the document it is read in.
vlm::PoseMorph* LookUpMorph(vlm::SceneObject* op, int32_t index, vlm::Document* doc)
{
  vlm::Tag* tag = GetMorphTag(op);
  vlm::WeightsLibrary* library = tag ? vlm::GetWeightsLibrary() : nullptr;
  // Without the library, or when the tag does not morph points, its morphs hold no point data, so
  // there is nothing to prepare or read.
  if (!library || !MorphsPoints(op))
    return nullptr;
  // The tag is prepared before the morph is fetched, so the morph read afterwards reflects doc.
  library->PrepareMorphs(tag, doc, true);
  vlm::PoseMorph* morph = library->GetMorph(tag, index);
  // Only a morph that exists is switched to absolute positions; GetMorphPositions relies on this
  // mode when it reads points.
  if (morph)
    morph->SetMode(doc, tag, vlm::CAMORPH_MODE_FLAGS_EXPAND | vlm::CAMORPH_MODE_FLAGS_ALL, vlm::CAMORPH_MODE_ABS);
  return morph;
}

// Room for count targets of vertexCount deltas each, so that neither the lists nor the data are grown (and copied)
// again and again while the targets are extracted.
void ReserveTargets(GLTFMesh& mesh, GLTFBuffer& data, int32_t count, size_t vertexCount)
{
  // ExtractMorphTagTargets passes the morph count minus 1, which is -1 for a tag without morphs;
  // reserving then does nothing.
  if (count <= 0)
    return;
  const auto targets = static_cast<size_t>(count);
  mesh._targets.reserve(mesh._targets.size() + targets);
  mesh._weights.reserve(mesh._weights.size() + targets);
  // Each vertex delta takes 12 bytes, and each target may add up to 3 padding bytes. For example,
  // 2 targets of 1000 vertices reserve 2 × (12000 + 3) = 24006 bytes.
  constexpr size_t DELTA_SIZE = 12, LARGEST_PADDING = 3;
  data.Reserve(targets * (vertexCount * DELTA_SIZE + LARGEST_PADDING));
}

// Extracts a target into a primitive of its own and appends what the mesh keeps of it.
template <typename ExtractTarget> vlm::Result<void> AppendTarget(GLTFMesh& mesh, ExtractTarget extract)
{
  // The target is extracted into a temporary primitive. Only its view and position accessor are
  // kept; everything else is dropped when the function returns.
  GLTFPrimitive target;
  // On failure nothing is appended and the error is passed on.
  VLM_TRY(extract(target));
  mesh._targets.push_back({target._vertexView, std::move(target._positionAccessor)});
  return {};
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Lookups

vlm::Tag* GetMorphTag(const vlm::SceneObject* op)
{
  return op ? op->GetTag(vlm::TagType::PoseMorph) : nullptr;
}

bool HasMorphTargets(const vlm::SceneObject* op)
{
  vlm::Tag* tag = GetMorphTag(op);
  vlm::WeightsLibrary* library = tag ? vlm::GetWeightsLibrary() : nullptr;
  // Asking for morph 1 rather than for the count: a tag whose only morph is the base returns null
  // here.
  return library && library->GetMorph(tag, 1) != nullptr;
}

bool MorphsPoints(const vlm::SceneObject* op)
{
  const vlm::Tag* tag = GetMorphTag(op);
  // A tag without this setting counts as not morphing points.
  return tag && tag->GetSettings()->GetBool(vlm::PoseMorphParameter::MorphPoints, false);
}

vlm::Track* GetPointAnimationTrack(const vlm::SceneObject* op)
{
  // The track is looked up by its point-animation id with sub-index 0.
  return op ? op->FindTrack(vlm::ParameterId({vlm::TrackType::PointAnimation, 0})) : nullptr;
}

bool HasPointAnimationTrack(const vlm::SceneObject* op)
{
  return GetPointAnimationTrack(op) != nullptr;
}

vlm::SceneObject* GetMorphTargetObject(vlm::SceneObject* op, vlm::Document* doc, int32_t index)
{
  vlm::PoseMorph* morph = LookUpMorph(op, index, doc);
  return morph ? morph->GetTarget(doc) : nullptr;
}

vlm::PoseMorphNode* GetMorphNode(vlm::SceneObject* op, vlm::Document* doc, int32_t index)
{
  vlm::PoseMorph* morph = LookUpMorph(op, index, doc);
  return morph ? morph->GetFirst() : nullptr;
}

vlm::Result<int32_t> GetMorphPointCount(vlm::SceneObject* op, vlm::Document* doc, int32_t index)
{
  if (!op)
    return VLM_ILLEGAL_ARGUMENT("op");
  // A morph with a target object takes its point count from that object; otherwise the count comes
  // from the morph's first node. Each lookup prepares the tag again through LookUpMorph.
  if (const vlm::SceneObject* target = GetMorphTargetObject(op, doc, index))
    return PointCount(target);
  if (const vlm::PoseMorphNode* morphNode = GetMorphNode(op, doc, index))
    return morphNode->GetPointCount();
  // A morph with neither a target object nor a node has no shape to read.
  return VLM_ILLEGAL_STATE("morphNode");
}

vlm::Result<void> GetMorphPositions(vlm::SceneObject* op, vlm::Document* doc, int32_t index,
                                    vlm::BaseArray<vlm::Vector>& positions, int32_t pointCount)
{
  if (!op)
    return VLM_ILLEGAL_ARGUMENT("op");
  // The array must already hold pointCount entries, because both branches below write exactly that
  // many without growing it.
  if (static_cast<int64_t>(positions.size()) != pointCount)
    return VLM_ILLEGAL_ARGUMENT("positions.GetCount() == pointCount");
  if (const vlm::SceneObject* target = GetMorphTargetObject(op, doc, index))
  {
    const vlm::Vector* points = Points(target);
    // The target must match point for point. A count of 0 is accepted even without point data, and
    // then nothing is copied.
    if (PointCount(target) != pointCount || (pointCount > 0 && !points))
      return VLM_ILLEGAL_STATE("ToPoly(target)->GetPointCount() == pointCount");
    std::copy(points, points + pointCount, positions.begin());
    return {};
  }
  const vlm::PoseMorphNode* morphNode = GetMorphNode(op, doc, index);
  if (!morphNode)
    return VLM_ILLEGAL_STATE("morphNode");
  if (morphNode->GetPointCount() != pointCount)
    return VLM_ILLEGAL_STATE("morphNode->GetPointCount() == pointCount");
  // Without a target object, each point is read from the morph's first node, in op's point order.
  for (int32_t k = 0; k < pointCount; ++k)
    positions[static_cast<size_t>(k)] = morphNode->GetPoint(k);
  return {};
}

vlm::Result<void> ReadMorphShape(vlm::SceneObject* op, vlm::Document* doc, int32_t index,
                                 vlm::BaseArray<vlm::Vector>& positions)
{
  if (!op)
    return VLM_ILLEGAL_ARGUMENT("op");
  int32_t pointCount = 0;
  // Deltas are later taken vertex by vertex against op's own positions, so the morph must have
  // exactly op's point count.
  VLM_TRY_ASSIGN(pointCount, GetMorphPointCount(op, doc, index));
  if (pointCount != PointCount(op))
    return VLM_ILLEGAL_STATE("pointCount == ToPoly(op)->GetPointCount()");
  // The array is sized before GetMorphPositions, whose size check would otherwise reject it.
  vlm::AssignOnHugePages(positions, static_cast<size_t>(pointCount));
  return GetMorphPositions(op, doc, index, positions, pointCount);
}

// ---------------------------------------------------------------------------------------------------------------
// Target extraction

vlm::Result<void> GLTFMesh::ExtractMorphTagTargets(GLTFBuffer& data, vlm::SceneObject* op, vlm::Document* doc,
                                                   vlm::BaseArray<vlm::Vector>& init_positions,
                                                   const GLTFOptions& options)
{
  if (!op)
    return VLM_ILLEGAL_ARGUMENT("op");
  vlm::Tag* tag = GetMorphTag(op);
  if (!tag)
    return VLM_ILLEGAL_STATE("morphTag");
  vlm::WeightsLibrary* library = vlm::GetWeightsLibrary();
  // Without the library the count is 0, so no targets and no weights are written.
  const int32_t count = library ? library->GetMorphCount(tag) : 0;
  const double strength = tag->GetSettings()->GetFloat(vlm::PoseMorphParameter::Strength, 1.0);
  // Morph 0 is the base shape, so a tag with 4 morphs gives 3 targets, taken from morphs 1 to 3.
  ReserveTargets(*this, data, count - 1, init_positions.size());
  for (int32_t i = 1; i < count; ++i)
  {
    VLM_TRY(AppendTarget(*this, [&](GLTFPrimitive& target)
                         { return target.ExtractMorphTarget(data, op, doc, i, init_positions, options); }));
    const vlm::PoseMorph* morph = library->GetMorph(tag, i);
    // The default weight is the morph's strength scaled by the tag's. For example, 0.5 and 0.8
    // give 0.4. A product of 1e39 is finite as a double but becomes infinity as a float, so it is
    // rejected. The message numbers targets from 0, hence i - 1.
    const double weight = (morph ? morph->GetStrength() : 0.0) * strength;
    // Readers hold weights as 32-bit floats: one beyond them would turn into infinity there.
    if (!std::isfinite(static_cast<float>(weight)))
      return VLM_ERROR(ILLEGALARGUMENT, "Object \"" + op->GetName().Std() + "\": its morph target " +
                                            std::to_string(i - 1) + " has a weight of " + NumberText(weight) +
                                            ", not a finite Float32");
    // One weight is added per appended target, in the same order, so weight i belongs to target i.
    _weights.emplace_back(weight);
  }
  return {};
}

vlm::Result<void> GLTFMesh::ExtractPointAnimationTargets(GLTFBuffer& data, vlm::SceneObject* op, vlm::Document* doc,
                                                         vlm::BaseArray<vlm::Vector>& init_positions,
                                                         const GLTFOptions& options)
{
  if (!op)
    return VLM_ILLEGAL_ARGUMENT("op");
  const vlm::Track* track = GetPointAnimationTrack(op);
  const vlm::Curve* curve = track ? track->GetCurve() : nullptr;
  // No track, no curve, or no keys all give a count of 0 and no targets.
  const int32_t count = curve ? curve->GetKeyCount() : 0;
  ReserveTargets(*this, data, count, init_positions.size());
  for (int32_t k = 0; k < count; ++k)
  {
    const vlm::Key* key = curve->GetKey(k);
    // A null key yields neither a target nor a weight, so the targets can be fewer than the keys.
    if (!key)
      continue;
    VLM_TRY(AppendTarget(*this, [&](GLTFPrimitive& target)
                         { return target.ExtractPointAnimationTarget(data, op, doc, key, init_positions, options); }));
    // Point-animation targets start at weight 0, so the default shape is the base itself.
    _weights.emplace_back(0.0);
  }
  return {};
}

vlm::Result<void> GLTFPrimitive::ExtractMorphTarget(GLTFBuffer& data, vlm::SceneObject* op, vlm::Document* doc,
                                                    int32_t index, vlm::BaseArray<vlm::Vector>& init_positions,
                                                    const GLTFOptions& options)
{
  // The positions live until Extract returns, which is as long as the pointer passed to it is
  // read.
  vlm::BaseArray<vlm::Vector> positions;
  VLM_TRY(ReadMorphShape(op, doc, index, positions));
  // With isTarget set, Extract writes only the deltas of these positions against init_positions.
  return Extract(data, op, doc, positions.data(), init_positions, options, true);
}

vlm::Result<void> GLTFPrimitive::ExtractPointAnimationTarget(GLTFBuffer& data, vlm::SceneObject* op, vlm::Document* doc,
                                                             const vlm::Key* key,
                                                             vlm::BaseArray<vlm::Vector>& init_positions,
                                                             const GLTFOptions& options)
{
  if (!op)
    return VLM_ILLEGAL_ARGUMENT("op");
  if (!key)
    return VLM_ILLEGAL_STATE("key");
  vlm::ParameterValue value;
  // The key's point data is fetched through its parameter, as custom data of the point-animation
  // type.
  key->GetParameter(vlm::ParameterId({vlm::KeyParameter::PointData, vlm::PointAnimationData::TYPE_ID}), value);
  const auto* pointData =
      static_cast<const vlm::PointAnimationData*>(value.GetCustomData(vlm::PointAnimationData::TYPE_ID));
  // A key without points holds the object's own shape, so its target is written with zero deltas and stays in step
  // with the weights and the weight animation.
  if (!pointData)
    return Extract(data, op, doc, Points(op), init_positions, options, true);
  vlm::PointAnimationLibrary* library = vlm::GetPointAnimationLibrary();
  // The positions are held in a tag that the point-animation library supplies for this data.
  const vlm::Tag* holder = library ? library->GetPointTag(pointData) : nullptr;
  const auto* positions = holder ? static_cast<const vlm::Vector*>(holder->GetElements()) : nullptr;
  if (!positions)
    return VLM_ILLEGAL_STATE("positions");
  // The positions are read as one per point of the object, so a shorter array must not be read past its end.
  if (holder->GetElementCount() != PointCount(op))
    return VLM_ILLEGAL_STATE("holder->GetElementCount() == ToPoly(op)->GetPointCount()");
  return Extract(data, op, doc, positions, init_positions, options, true);
}

// ---------------------------------------------------------------------------------------------------------------
// Target entries

vlm::Result<void> GLTFExporter::AddMorphTargets(const GLTFMesh& mesh, int32_t bufferIndex, vlm::ValueArray& targets)
{
  // Targets are added in the order of mesh._targets, which is the order of the mesh's weights.
  for (const GLTFMorphTarget& target : mesh._targets)
  {
    int32_t view = 0, accessor = 0;
    // The view is added first, because the accessor refers to the view's index.
    VLM_TRY_ASSIGN(view, AddBufferView(target._vertexView, bufferIndex, false));
    VLM_TRY_ASSIGN(accessor, AddAccessor(target._positionAccessor, view));
    vlm::DictionaryRef entry = vlm::NewDictionary();
    // Each target entry holds only a POSITION accessor, matching the deltas that a target
    // primitive writes.
    entry->SetData(GLTFKeys::POSITION, accessor);
    targets.emplace_back(std::move(entry));
  }
  return {};
}
