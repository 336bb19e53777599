// The scene services that the application hands to plug-ins.
#include "scene.h"
#include "scene_morph.h"

#include <cmath>
#include <utility>

namespace host
{

namespace
{

class HostWeightsLibrary final : public vlm::WeightsLibrary
{
public:
  int32_t GetJointCount(const vlm::BaseTag* tag) override
  {
    const auto* weights = dynamic_cast<const WeightTag*>(tag);
    return weights ? weights->GetJointCount() : 0;
  }
  vlm::BaseObject* GetJoint(const vlm::BaseTag* tag, int32_t index, const vlm::BaseDocument* doc) override
  {
    const auto* weights = dynamic_cast<const WeightTag*>(tag);
    return weights ? weights->GetJoint(index, dynamic_cast<const HostDocument*>(doc)) : nullptr;
  }
  double GetWeight(const vlm::BaseTag* tag, int32_t joint, int32_t point) override
  {
    const auto* weights = dynamic_cast<const WeightTag*>(tag);
    return weights ? weights->GetWeight(joint, point) : 0.0;
  }
  int32_t GetMorphCount(const vlm::BaseTag* tag) override
  {
    const auto* morphs = dynamic_cast<const PoseMorphTag*>(tag);
    return morphs ? morphs->GetMorphCount() : 0;
  }
  vlm::CAMorph* GetMorph(vlm::BaseTag* tag, int32_t index) override
  {
    auto* morphs = dynamic_cast<PoseMorphTag*>(tag);
    return morphs ? morphs->GetMorph(index) : nullptr;
  }
  void ExitEdit(vlm::BaseTag* tag, vlm::BaseDocument* doc, bool /*all*/) override
  {
    // No morph is ever being edited here, so every morph with a target takes its points either way.
    if (auto* morphs = dynamic_cast<PoseMorphTag*>(tag))
      morphs->ExitEdit(dynamic_cast<const HostDocument*>(doc));
  }
};

// Metres per unit; 0 for a value that names no unit.
double Metres(vlm::DOCUMENT_UNIT unit)
{
  switch (unit)
  {
  case vlm::DOCUMENT_UNIT::KM: return 1000.0;
  case vlm::DOCUMENT_UNIT::M: return 1.0;
  case vlm::DOCUMENT_UNIT::CM: return 0.01;
  case vlm::DOCUMENT_UNIT::MM: return 0.001;
  case vlm::DOCUMENT_UNIT::MICROMETER: return 1e-6;
  case vlm::DOCUMENT_UNIT::NM: return 1e-9;
  case vlm::DOCUMENT_UNIT::MILE: return 1609.344;
  case vlm::DOCUMENT_UNIT::YARD: return 0.9144;
  case vlm::DOCUMENT_UNIT::FOOT: return 0.3048;
  case vlm::DOCUMENT_UNIT::INCH: return 0.0254;
  }
  return 0.0;
}

// The object's current state: the copy keeps the identity of every object, so its tags resolve joints in the source
// document. Pose morphs are applied to the copy's points and leave no tag behind.
bool CurrentStateToObject(vlm::ModelingCommandData& data)
{
  const auto* op = dynamic_cast<const HostObject*>(data.op);
  if (!op)
    return false;
  std::unique_ptr<HostObject> copy = op->CloneTree();
  BakeMorphs(*copy, dynamic_cast<const HostDocument*>(data.doc));
  data.result.push_back(copy.release());
  return true;
}

bool Triangulate(vlm::ModelingCommandData& data)
{
  auto* op = dynamic_cast<HostObject*>(data.op);
  auto* points = op ? op->FindTag<PointTag>(vlm::Tpoint) : nullptr;
  auto* polygons = op ? op->FindTag<PolygonTag>(vlm::Tpolygon) : nullptr;
  if (!points || !polygons)
    return false;
  auto* uvws = op->FindTag<UVWTag>(vlm::Tuvw);
  Triangles triangles =
      TriangulatePolygons(std::as_const(*polygons).Data(), uvws ? &std::as_const(*uvws).Data() : nullptr);
  polygons->SetData(std::move(triangles.polygons));
  if (uvws)
    uvws->SetData(std::move(triangles.uvws));
  return true;
}

} // namespace

void FreeDocument(vlm::BaseDocument* doc)
{
  delete doc;
}

void FreeObject(vlm::BaseObject* op)
{
  if (auto* object = dynamic_cast<HostObject*>(op))
    object->Remove().reset();
  else
    delete op;
}

vlm::BaseTag* AllocTag(int32_t type)
{
  return MakeTag(type).release();
}

void FreeTag(vlm::BaseTag* tag)
{
  if (auto* hostTag = dynamic_cast<HostTag*>(tag))
    hostTag->Remove().reset();
  else
    delete tag;
}

bool SendModelingCommand(int32_t command, vlm::ModelingCommandData& data)
{
  switch (command)
  {
  case vlm::MCOMMAND_CURRENTSTATETOOBJECT: return CurrentStateToObject(data);
  case vlm::MCOMMAND_TRIANGULATE: return Triangulate(data);
  default: return false;
  }
}

double UnitScaleFactor(const vlm::UnitScaleData& from, const vlm::UnitScaleData& to)
{
  const double numerator = from.scale * Metres(from.unit);
  const double denominator = to.scale * Metres(to.unit);
  const double factor = numerator / denominator;
  return numerator != 0.0 && std::isfinite(factor) ? factor : 1.0;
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
