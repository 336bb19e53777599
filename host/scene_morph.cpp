// Pose morphs and point-level animation of the scene model.
#include "scene_morph.h"

#include <algorithm>

namespace host
{

namespace
{

// Componentwise a − b; relative morph nodes and Deform both take their offsets from shape minus
// base with it.
vlm::Vector Minus(const vlm::Vector& a, const vlm::Vector& b)
{
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}

// a + (b - a) * f
vlm::Vector Blend(const vlm::Vector& a, const vlm::Vector& b, double f)
{
  // f = 0 gives a and f = 1 gives b; for example a.x = 2, b.x = 6, f = 0.25 gives 2 + 4 × 0.25 =
  // 3.
  return {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f};
}

// The points of one point-animation key, as the key's custom data.
class HostPLAData final : public vlm::PointAnimationData
{
public:
  explicit HostPLAData(const std::vector<vlm::Vector>& points) : _tag(points) {}
  const PointTag& GetPointTag() const { return _tag; }

private:
  PointTag _tag;
};

class HostPointAnimationLibrary final : public vlm::PointAnimationLibrary
{
public:
  // A null data, or custom data of any other class, fails the dynamic_cast and yields null rather
  // than a tag.
  const vlm::Tag* GetPointTag(const vlm::PointAnimationData* data) override
  {
    const auto* points = dynamic_cast<const HostPLAData*>(data);
    return points ? &points->GetPointTag() : nullptr;
  }
};

// The points of a key when it has pointCount of them.
const std::vector<vlm::Vector>* KeyPoints(const vlm::Key* key, size_t pointCount)
{
  // A key whose point count differs from pointCount counts as having no points, so
  // ApplyPointAnimation passes over it.
  const std::vector<vlm::Vector>* points = static_cast<const HostKey*>(key)->Points();
  return points && points->size() == pointCount ? points : nullptr;
}

} // namespace

// --- morphs

vlm::Vector HostMorphNode::GetPoint(int32_t index) const
{
  // Any index outside the node's points, including every index while it holds none, reads as the
  // zero vector.
  return index >= 0 && index < GetPointCount() ? (*_points)[static_cast<size_t>(index)] : vlm::Vector{};
}

void HostMorph::SetMode(vlm::Document* /*doc*/, vlm::Tag* tag, int32_t flags, int32_t mode)
{
  // Mode changes that leave the points out, and modes other than absolute or relative, are
  // ignored.
  if (!(flags & vlm::CAMORPH_MODE_FLAGS_POINTS) || (mode != vlm::CAMORPH_MODE_ABS && mode != vlm::CAMORPH_MODE_REL))
    return;
  // A node made stale by SetPoints is rebuilt even when the mode stays the same.
  if (mode == _mode && _nodeCurrent)
    return;
  _mode = mode;
  // When tag is not a pose-morph tag the base is null, and UpdateNode then lets the node read the
  // absolute points.
  const auto* morphs = dynamic_cast<const PoseMorphTag*>(tag);
  UpdateNode(morphs ? morphs->BasePoints() : nullptr);
}

vlm::SceneObject* HostMorph::GetTarget(vlm::Document* doc)
{
  const auto* document = dynamic_cast<const HostDocument*>(doc);
  return document && _target != 0 ? document->FindObject(_target) : nullptr;
}

void HostMorph::SetTarget(const HostObject& target)
{
  // Counts as a scene edit, so the next PrepareMorphs does not skip on an old edit count.
  NoteSceneEdit();
  _target = target.GetUid();
}

void HostMorph::SetPoints(SharedPoints absolute)
{
  NoteSceneEdit();
  _absolute = std::move(absolute);
  // The node still reads the previous shape until UpdateNode runs; SetMorphPoints and
  // PrepareMorphs follow with it.
  _nodeCurrent = false;
}

void HostMorph::UpdateNode(const std::vector<vlm::Vector>* base)
{
  _nodeCurrent = true;
  if (_mode != vlm::CAMORPH_MODE_REL || !base || !_absolute)
  {
    // In absolute mode, without a base or without points, the node shares the morph's own pointer.
    _node._points = _absolute;
    return;
  }
  // Only the first min(base, shape) points become offsets; with 3 base points and 5 shape points,
  // points 3 and 4 stay absolute. The base morph itself reads as all zeros.
  std::vector<vlm::Vector> offsets = *_absolute;
  const size_t shared = std::min(base->size(), offsets.size());
  for (size_t k = 0; k < shared; ++k)
    offsets[k] = Minus(offsets[k], (*base)[k]);
  // A fresh vector, so a copy of this morph whose node holds the previous offsets keeps them.
  _node._points = std::make_shared<const std::vector<vlm::Vector>>(std::move(offsets));
}

PoseMorphTag::PoseMorphTag() : HostTag(vlm::TagType::PoseMorph)
{
  GetSettings()->SetBool(vlm::PoseMorphParameter::MorphPoints, true);
  GetSettings()->SetFloat(vlm::PoseMorphParameter::Strength, 1.0);
}

HostMorph& PoseMorphTag::AddMorph(std::string name, double strength)
{
  NoteSceneEdit();
  return _morphs.emplace_back(std::move(name), strength);
}

HostMorph* PoseMorphTag::GetMorph(int32_t index)
{
  // Strengths are brought to the document's time before any morph is handed out; the const
  // overload goes through here too.
  UpdateAnimation();
  return index >= 0 && index < GetMorphCount() ? &_morphs[static_cast<size_t>(index)] : nullptr;
}

const HostMorph* PoseMorphTag::GetMorph(int32_t index) const
{
  return const_cast<PoseMorphTag*>(this)->GetMorph(index);
}

HostMorph* PoseMorphTag::StrengthMorph(const vlm::ParameterId& id)
{
  // Only a two-level id equal to MorphStrengthId(i) with i inside the morphs matches:
  // MorphStrengthId(2) gives morph 2 with three morphs and null with two.
  if (id.levels.size() != 2 || !(id == MorphStrengthId(id.levels[1].id)) || id.levels[1].id < 0 ||
      id.levels[1].id >= GetMorphCount())
    return nullptr;
  return &_morphs[static_cast<size_t>(id.levels[1].id)];
}

bool PoseMorphTag::GetParameterFloat(const vlm::ParameterId& id, double& value) const
{
  UpdateAnimation();
  if (const HostMorph* morph = const_cast<PoseMorphTag*>(this)->StrengthMorph(id))
  {
    value = morph->GetStrength();
    return true;
  }
  return HostTag::GetParameterFloat(id, value);
}

bool PoseMorphTag::StoreParameterFloat(const vlm::ParameterId& id, double value)
{
  if (HostMorph* morph = StrengthMorph(id))
  {
    // The node is left alone, since strength plays no part in what it reads.
    morph->SetStrength(value);
    return true;
  }
  return HostTag::StoreParameterFloat(id, value);
}

void PoseMorphTag::SetMorphPoints(int32_t index, std::vector<vlm::Vector> absolute)
{
  HostMorph* morph = GetMorph(index);
  if (!morph)
    return;
  morph->SetPoints(std::make_shared<const std::vector<vlm::Vector>>(std::move(absolute)));
  // A new base moves every relative morph.
  if (index == 0)
    UpdateNodes();
  else
    morph->UpdateNode(BasePoints());
}

void PoseMorphTag::PrepareMorphs(const HostDocument* doc)
{
  // SetPoints below notes scene edits itself, so _preparedAt is read only after them; otherwise
  // every call would see a changed count and prepare again.
  if (!doc || (doc == _preparedIn && SceneEditCount() == _preparedAt))
    return;
  for (HostMorph& morph : _morphs)
  {
    // A morph without a target, with a target not in doc, or whose target has no point tag keeps
    // the points it has.
    const HostObject* target = morph._target != 0 ? doc->FindObject(morph._target) : nullptr;
    const auto* points = target ? target->FindTag<PointTag>(vlm::TagType::Points) : nullptr;
    if (points)
      morph.SetPoints(std::make_shared<const std::vector<vlm::Vector>>(points->Data()));
  }
  // A new base moves every relative morph; otherwise only the morphs that took new points change.
  if (!_morphs.empty() && !_morphs.front()._nodeCurrent)
    UpdateNodes();
  else
    for (HostMorph& morph : _morphs)
      if (!morph._nodeCurrent)
        morph.UpdateNode(BasePoints());
  _preparedIn = doc;
  _preparedAt = SceneEditCount();
}

void PoseMorphTag::Deform(std::vector<vlm::Vector>& points) const
{
  const std::vector<vlm::Vector>* base = BasePoints();
  // points stays as it is when the tag does not morph points, has no base, or the base has another
  // point count.
  if (!GetSettings()->GetBool(vlm::PoseMorphParameter::MorphPoints) || !base || base->size() != points.size())
    return;
  const double overall = GetSettings()->GetFloat(vlm::PoseMorphParameter::Strength, 1.0);
  points = *base;
  // Morph 0 is the base already copied into points, so the mix starts at 1.
  for (size_t i = 1; i < _morphs.size(); ++i)
  {
    const std::vector<vlm::Vector>* shape = _morphs[i].Points();
    if (!shape || shape->size() != points.size())
      continue;
    // Offsets come from the absolute shapes whatever each morph's mode: base x = 1, shape x = 3,
    // overall 0.5 and strength 1 add 2 × 0.5 = 1, giving x = 2.
    const double strength = overall * _morphs[i].GetStrength();
    for (size_t k = 0; k < points.size(); ++k)
    {
      const vlm::Vector offset = Minus((*shape)[k], (*base)[k]);
      points[k] = {points[k].x + offset.x * strength, points[k].y + offset.y * strength,
                   points[k].z + offset.z * strength};
    }
  }
}

const std::vector<vlm::Vector>* PoseMorphTag::BasePoints() const
{
  return _morphs.empty() ? nullptr : _morphs.front().Points();
}

void PoseMorphTag::UpdateNodes()
{
  for (HostMorph& morph : _morphs)
    morph.UpdateNode(BasePoints());
}

void BakeMorphs(HostObject& op, const HostDocument* doc)
{
  // The tag is looked up again after each removal, so every pose-morph tag of op is applied in
  // turn and the loop ends once none is left.
  while (auto* tag = op.FindTag<PoseMorphTag>(vlm::TagType::PoseMorph))
  {
    tag->PrepareMorphs(doc);
    // An object without a point tag only loses its morph tags.
    if (auto* points = op.FindTag<PointTag>(vlm::TagType::Points))
      tag->Deform(points->Data());
    tag->Remove().reset();
  }
  for (HostObject* child = op.FirstChild(); child; child = child->NextObject())
    BakeMorphs(*child, doc);
}

// --- point-level animation

bool HostKey::GetParameter(const vlm::ParameterId& id, vlm::ParameterValue& value) const
{
  // Only the point-data parameter of a key that holds points has a value here; every other id
  // reports false.
  if (id.levels.empty() || id.levels[0].id != vlm::KeyParameter::PointData || !Points())
    return false;
  value.SetCustomData(std::make_unique<HostPLAData>(*Points()));
  return true;
}

vlm::ParameterId MorphStrengthId(int32_t index)
{
  // Two levels, the strength parameter and then the morph index, which StrengthMorph matches.
  return vlm::ParameterId({vlm::PoseMorphParameter::MorphStrength, vlm::DataType::Real}, {index, vlm::DataType::Real});
}

vlm::ParameterId OverallStrengthId()
{
  return vlm::ParameterId({vlm::PoseMorphParameter::Strength, vlm::DataType::Real});
}

vlm::ParameterId PointAnimationTrackId()
{
  return vlm::ParameterId({vlm::TrackType::PointAnimation, 0});
}

void ApplyPointAnimation(HostObject& op, const vlm::Time& time)
{
  const vlm::Track* track = op.FindTrack(PointAnimationTrackId());
  auto* points = op.FindTag<PointTag>(vlm::TagType::Points);
  if (!track || !points)
    return;
  const vlm::Curve& curve = *track->GetCurve();
  const size_t pointCount = points->Data().size();
  const double t = time.Get();
  const vlm::Key* left = nullptr;
  const vlm::Key* right = nullptr;
  // The scan stops at the first usable key after t: with keys at 0, 10 and 20, t = 15 gives left
  // 10 and right 20; t = 25 gives only left 20.
  for (int32_t i = 0; i < curve.GetKeyCount() && !right; ++i)
  {
    const vlm::Key* key = curve.GetKey(i);
    if (!KeyPoints(key, pointCount))
      continue;
    if (key->GetTime().Get() <= t)
      left = key;
    else
      right = key;
  }
  if (!left && !right)
    return;
  // With one side only, or a step key on the left, that key's points are taken whole.
  if (!left || !right || left->GetInterpolation() == vlm::CINTERPOLATION::STEP)
  {
    points->Data() = *KeyPoints(left ? left : right, pointCount);
    return;
  }
  const double t0 = left->GetTime().Get();
  // f is the fraction of the way from the left key to the right one: t = 15 between keys 10 and 20
  // gives 0.5.
  const double f = (t - t0) / (right->GetTime().Get() - t0);
  const std::vector<vlm::Vector>& from = *KeyPoints(left, pointCount);
  const std::vector<vlm::Vector>& to = *KeyPoints(right, pointCount);
  for (size_t k = 0; k < pointCount; ++k)
    points->Data()[k] = Blend(from[k], to[k], f);
}

vlm::PointAnimationLibrary* PointAnimationLibrary()
{
  // One library for every call, made on the first one.
  static HostPointAnimationLibrary library;
  return &library;
}

} // namespace host
