// Host libraries that plug-ins look up by id (SceneInterface::FindLibrary).
#pragma once

#include "vlm/scene.h"

#include <cstdint>

namespace vlm
{

// Pose-morph tag (type 1024237) parameters.
namespace PoseMorphParameter
{
// Bool: the tag morphs the points of its object.
constexpr int32_t MorphPoints = 1017;
// Float64: the overall strength, a factor on every morph's strength.
constexpr int32_t Strength = 1031;
// Float64: the strength of each morph, by the two-level id {MorphStrength, real}, {morph index, real}.
constexpr int32_t MorphStrength = 1100;
} // namespace PoseMorphParameter

// What a morph's mode change acts on, and the modes.
enum : int32_t
{
  CAMORPH_MODE_FLAGS_POINTS = 1,
  CAMORPH_MODE_FLAGS_ALL = 1007,
  // Expand the morph's data to full point lists.
  CAMORPH_MODE_FLAGS_EXPAND = 4096,
  // Points read as absolute positions.
  CAMORPH_MODE_ABS = 0,
  // Points read as offsets from the base morph.
  CAMORPH_MODE_REL = 1,
};

// The data of one object in a morph: its points.
class PoseMorphNode
{
public:
  virtual ~PoseMorphNode() = default;
  virtual int32_t GetPointCount() const = 0;
  // Point index as the morph's mode reads it; (0, 0, 0) outside the node's points.
  virtual Vector GetPoint(int32_t index) const = 0;
};

// One morph of a pose-morph tag. Morph 0 is the base, the shape the others are offsets from.
class PoseMorph
{
public:
  virtual ~PoseMorph() = default;
  // Sets the way the morph's data reads: flags CAMORPH_MODE_FLAGS_*, mode CAMORPH_MODE_ABS or CAMORPH_MODE_REL.
  virtual void SetMode(Document* doc, Tag* tag, int32_t flags, int32_t mode) = 0;
  // The object whose shape the morph takes, resolved in doc; null when it has none there.
  virtual SceneObject* GetTarget(Document* doc) = 0;
  // The node of the tag's own object; null when the morph holds no points.
  virtual PoseMorphNode* GetFirst() = 0;
  virtual double GetStrength() const = 0;
};

// Joints, weights and pose morphs.
class WeightsLibrary
{
public:
  static constexpr int32_t ID = 1019742;
  virtual ~WeightsLibrary() = default;
  virtual int32_t GetJointCount(const Tag* tag) = 0;
  // Joint index of a weight tag resolved in doc; null when it names no object there.
  virtual SceneObject* GetJoint(const Tag* tag, int32_t index, const Document* doc) = 0;
  virtual double GetWeight(const Tag* tag, int32_t joint, int32_t point) = 0;

  // Pose-morph tags: the morph count (the base included) and a morph; null outside.
  virtual int32_t GetMorphCount(const Tag* tag) = 0;
  virtual PoseMorph* GetMorph(Tag* tag, int32_t index) = 0;
  // The description id of a morph's strength on the tag, by which its track is found.
  virtual ParameterId GetMorphStrengthId(const Tag* tag, int32_t index) = 0;
  // Finishes editing the tag's morphs (all of them when all is set): morphs take their target objects' points in doc.
  virtual void PrepareMorphs(Tag* tag, Document* doc, bool all) = 0;
};

// Custom data type 100004811: the points of one point-animation key.
class PointAnimationData : public CustomData
{
public:
  static constexpr int32_t TYPE_ID = 100004811;
  int32_t GetTypeId() const override { return TYPE_ID; }
};

// Point-level animation.
class PointAnimationLibrary
{
public:
  static constexpr int32_t ID = 100004811;
  virtual ~PointAnimationLibrary() = default;
  // The variable point tag (type 5600) that holds the data's points; null when it holds none.
  virtual const Tag* GetPointTag(const PointAnimationData* data) = 0;
};

} // namespace vlm
