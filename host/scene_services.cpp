// The scene services that the application hands to plug-ins.
#include "scene.h"
#include "scene_morph.h"
#include "units.h"

#include <cmath>
#include <new>
#include <utility>

namespace host
{

namespace
{

class HostWeightsLibrary final : public vlm::WeightsLibrary
{
public:
  int32_t GetJointCount(const vlm::Tag* tag) override
  {
    const auto* weights = dynamic_cast<const WeightTag*>(tag);
    return weights ? weights->GetJointCount() : 0;
  }
  vlm::SceneObject* GetJoint(const vlm::Tag* tag, int32_t index, const vlm::Document* doc) override
  {
    const auto* weights = dynamic_cast<const WeightTag*>(tag);
    return weights ? weights->GetJoint(index, dynamic_cast<const HostDocument*>(doc)) : nullptr;
  }
  double GetWeight(const vlm::Tag* tag, int32_t joint, int32_t point) override
  {
    const auto* weights = dynamic_cast<const WeightTag*>(tag);
    return weights ? weights->GetWeight(joint, point) : 0.0;
  }
  int32_t GetMorphCount(const vlm::Tag* tag) override
  {
    const auto* morphs = dynamic_cast<const PoseMorphTag*>(tag);
    return morphs ? morphs->GetMorphCount() : 0;
  }
  vlm::PoseMorph* GetMorph(vlm::Tag* tag, int32_t index) override
  {
    auto* morphs = dynamic_cast<PoseMorphTag*>(tag);
    return morphs ? morphs->GetMorph(index) : nullptr;
  }
  vlm::ParameterId GetMorphStrengthId(const vlm::Tag* /*tag*/, int32_t index) override
  {
    return MorphStrengthId(index);
  }
  void PrepareMorphs(vlm::Tag* tag, vlm::Document* doc, bool /*all*/) override
  {
    // No morph is ever being edited here, so every morph with a target takes its points either way.
    if (auto* morphs = dynamic_cast<PoseMorphTag*>(tag))
      morphs->PrepareMorphs(dynamic_cast<const HostDocument*>(doc));
  }
};

// Metres per unit of a unit-scale value; 0 when it is no length (no unit, or a scale that is not positive and finite).
// Long double: no product or ratio of two of them overflows before the result is rounded.
long double Metres(const vlm::UnitScaleData& data)
{
  const LengthUnit* unit = FindUnit(data.unit);
  return unit && data.scale > 0.0 && std::isfinite(data.scale) ? static_cast<long double>(data.scale) * unit->metres
                                                               : 0.0L;
}

// The object's current state: the copy keeps the identity of every object, so its tags resolve joints in the source
// document. Pose morphs are applied to the copy's points and leave no tag behind.
bool CurrentStateToObject(vlm::CommandArguments& data)
{
  const auto* op = dynamic_cast<const HostObject*>(data.op);
  if (!op)
    return false;
  std::unique_ptr<HostObject> copy = op->CloneTree();
  BakeMorphs(*copy, dynamic_cast<const HostDocument*>(data.doc));
  data.result.push_back(copy.release());
  return true;
}

bool Triangulate(vlm::CommandArguments& data)
{
  auto* op = dynamic_cast<HostObject*>(data.op);
  auto* points = op ? op->FindTag<PointTag>(vlm::TagType::Points) : nullptr;
  auto* polygons = op ? op->FindTag<PolygonTag>(vlm::TagType::Polygons) : nullptr;
  if (!points || !polygons)
    return false;
  auto* uvws = op->FindTag<UVWTag>(vlm::TagType::UVW);
  Triangles triangles =
      TriangulatePolygons(std::as_const(*polygons).Data(), uvws ? &std::as_const(*uvws).Data() : nullptr);
  polygons->SetData(std::move(triangles.polygons));
  if (uvws)
    uvws->SetData(std::move(triangles.uvws));
  return true;
}

} // namespace

void FreeDocument(vlm::Document* doc)
{
  delete doc;
}

void FreeObject(vlm::SceneObject* op)
{
  if (auto* object = dynamic_cast<HostObject*>(op))
    object->Remove().reset();
  else
    delete op;
}

vlm::Tag* AllocTag(int32_t type)
{
  return MakeTag(type).release();
}

void FreeTag(vlm::Tag* tag)
{
  if (auto* hostTag = dynamic_cast<HostTag*>(tag))
    hostTag->Remove().reset();
  else
    delete tag;
}

vlm::Track* AllocTrack(vlm::Node* op, const vlm::ParameterId& id)
{
  return op ? new (std::nothrow) HostTrack(id) : nullptr;
}

bool RunModelingCommand(int32_t command, vlm::CommandArguments& data)
{
  switch (command)
  {
  case vlm::ModelingCommand::CurrentStateToObject: return CurrentStateToObject(data);
  case vlm::ModelingCommand::Triangulate: return Triangulate(data);
  default: return false;
  }
}

double UnitScaleFactor(const vlm::UnitScaleData& from, const vlm::UnitScaleData& to)
{
  const long double numerator = Metres(from);
  const long double denominator = Metres(to);
  // A ratio beyond the range of double becomes infinity or 0, never a made-up factor.
  return numerator > 0.0L && denominator > 0.0L ? static_cast<double>(numerator / denominator) : 1.0;
}

void* FindLibrary(int32_t id)
{
  static HostWeightsLibrary weights;
  switch (id)
  {
  case vlm::WeightsLibrary::ID: return &weights;
  case vlm::PointAnimationLibrary::ID: return PointAnimationLibrary();
  default: return nullptr;
  }
}

} // namespace host
