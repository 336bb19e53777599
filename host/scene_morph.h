// Pose morphs and point-level animation of the scene model.
#pragma once

#include "scene.h"

#include <memory>
#include <string>
#include <vector>

namespace host
{

// Point positions that copies of a morph share: a morph tag is copied whole with every object copy an export makes,
// and its shapes can be many times the object's size. Never changed once made; a new shape replaces the pointer.
using SharedPoints = std::shared_ptr<const std::vector<vlm::Vector>>;

// The points of the tag's object in one morph, as the morph's mode reads them.
class HostMorphNode final : public vlm::PoseMorphNode
{
public:
  int32_t GetPointCount() const override { return _points ? static_cast<int32_t>(_points->size()) : 0; }
  vlm::Vector GetPoint(int32_t index) const override;

private:
  friend class HostMorph;
  SharedPoints _points;
};

// One morph: a strength, and the shape as absolute point positions, given directly or taken from a target object.
class HostMorph final : public vlm::PoseMorph
{
public:
  HostMorph(std::string name, double strength) : _name(std::move(name)), _strength(strength) {}

  // Only the points take part in a mode change; the mode is kept per morph and starts relative, as stored morphs are.
  // Setting the mode a morph already reads in costs nothing.
  void SetMode(vlm::Document* doc, vlm::Tag* tag, int32_t flags, int32_t mode) override;
  vlm::SceneObject* GetTarget(vlm::Document* doc) override;
  vlm::PoseMorphNode* GetFirst() override { return _absolute ? &_node : nullptr; }
  double GetStrength() const override { return _strength; }
  void SetStrength(double strength) { _strength = strength; }

  const std::string& Name() const { return _name; }
  void SetTarget(const HostObject& target);
  // The absolute positions, or null while the morph holds no points. Copies of the morph share them.
  const std::vector<vlm::Vector>* Points() const { return _absolute.get(); }

private:
  friend class PoseMorphTag;
  void SetPoints(SharedPoints absolute);
  // Makes the node read the points in the morph's mode; relative points are offsets from base (absent: from zero).
  void UpdateNode(const std::vector<vlm::Vector>* base);

  std::string _name;
  double _strength;
  uint64_t _target = 0; // the target object's identity; 0 for none
  SharedPoints _absolute;
  int32_t _mode = vlm::CAMORPH_MODE_REL;
  HostMorphNode _node;
  bool _nodeCurrent = true; // the node reads the points in the mode, from the current base
};

// The pose-morph tag: morph 0 is the base, the others are shapes mixed in by their strengths times the overall
// strength (vlm::PoseMorphParameter::Strength) when the tag morphs points (vlm::PoseMorphParameter::MorphPoints).
class PoseMorphTag final : public HostTag
{
public:
  // Morphs points at overall strength 1, without morphs.
  PoseMorphTag();
  std::unique_ptr<HostTag> Clone() const override { return std::make_unique<PoseMorphTag>(*this); }

  // Appends a morph; the first one is the base. References to morphs stay valid until the next AddMorph.
  HostMorph& AddMorph(std::string name, double strength);
  int32_t GetMorphCount() const { return static_cast<int32_t>(_morphs.size()); }
  // Null outside. The morph's strength is brought to the document's time first.
  HostMorph* GetMorph(int32_t index);
  const HostMorph* GetMorph(int32_t index) const;
  // Morph strengths by MorphStrengthId, the rest as any tag.
  bool GetParameterFloat(const vlm::ParameterId& id, double& value) const override;
  // Gives morph index the shape of absolute positions.
  void SetMorphPoints(int32_t index, std::vector<vlm::Vector> absolute);
  // Morphs whose target object is in doc take that object's points. Nothing happens when nothing in the scene changed
  // since the last preparation in doc (see SceneEditCount), so repeated lookups of many morphs stay cheap.
  void PrepareMorphs(const HostDocument* doc);
  // points becomes the base mixed with every morph of matching size at the current strengths. Nothing changes when
  // the tag leaves points alone or its base does not match points.
  void Deform(std::vector<vlm::Vector>& points) const;
  // The base's absolute points, or null.
  const std::vector<vlm::Vector>* BasePoints() const;

protected:
  bool StoreParameterFloat(const vlm::ParameterId& id, double value) override;

private:
  // The morph of a strength id, or null.
  HostMorph* StrengthMorph(const vlm::ParameterId& id);
  void UpdateNodes();

  std::vector<HostMorph> _morphs;
  const HostDocument* _preparedIn = nullptr;
  uint64_t _preparedAt = 0; // SceneEditCount() after the last preparation
};

// The description id of morph index's strength on a pose-morph tag.
vlm::ParameterId MorphStrengthId(int32_t index);
// The description id of the pose-morph tag's overall strength.
vlm::ParameterId OverallStrengthId();
// The description id of the point-animation track.
vlm::ParameterId PointAnimationTrackId();
// Sets op's points from its point-animation track at time: a key's points at or outside the keys, between two keys
// the left key's points (step) or a linear blend (otherwise). Keys without points, or with another point count than
// op's, are passed over.
void ApplyPointAnimation(HostObject& op, const vlm::Time& time);
// Applies and removes the pose-morph tags of op and its children, resolving morph targets in doc: the current
// state of a morphed object is its morphed points.
void BakeMorphs(HostObject& op, const HostDocument* doc);

vlm::PointAnimationLibrary* PointAnimationLibrary();

} // namespace host
