// Host libraries that plug-ins look up by id (SceneInterface::FindLibrary).
#pragma once

#include "vlm/scene.h"

#include <cstdint>

namespace vlm
{

// Pose-morph tag (type 1024237) parameters.
enum : int32_t
{
  // Bool: the tag morphs the points of its object.
  ID_CA_POSE_POINTS = 1017,
  // Float64: the overall strength, a factor on every morph's strength.
  ID_CA_POSE_STRENGTH = 1031,
};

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
class CAMorphNode
{
public:
  virtual ~CAMorphNode() = default;
  virtual int32_t GetPointCount() const = 0;
  // Point index as the morph's mode reads it; (0, 0, 0) outside the node's points.
  virtual Vector GetPoint(int32_t index) const = 0;
};

// One morph of a pose-morph tag. Morph 0 is the base, the shape the others are offsets from.
class CAMorph
{
public:
  virtual ~CAMorph() = default;
  // Sets the way the morph's data reads: flags CAMORPH_MODE_FLAGS_*, mode CAMORPH_MODE_ABS or CAMORPH_MODE_REL.
  virtual void SetMode(BaseDocument* doc, BaseTag* tag, int32_t flags, int32_t mode) = 0;
  // The object whose shape the morph takes, resolved in doc; null when it has none there.
  virtual BaseObject* GetTarget(BaseDocument* doc) = 0;
  // The node of the tag's own object; null when the morph holds no points.
  virtual CAMorphNode* GetFirst() = 0;
  virtual double GetStrength() const = 0;
};

// Joints, weights and pose morphs.
class WeightsLibrary
{
public:
  static constexpr int32_t ID = 1019742;
  virtual ~WeightsLibrary() = default;
  virtual int32_t GetJointCount(const BaseTag* tag) = 0;
  // Joint index of a weight tag resolved in doc; null when it names no object there.
  virtual BaseObject* GetJoint(const BaseTag* tag, int32_t index, const BaseDocument* doc) = 0;
  virtual double GetWeight(const BaseTag* tag, int32_t joint, int32_t point) = 0;

  // Pose-morph tags: the morph count (the base included) and a morph; null outside.
  virtual int32_t GetMorphCount(const BaseTag* tag) = 0;
  virtual CAMorph* GetMorph(BaseTag* tag, int32_t index) = 0;
  // Finishes editing the tag's morphs (all of them when all is set): morphs take their target objects' points in doc.
  virtual void ExitEdit(BaseTag* tag, BaseDocument* doc, bool all) = 0;
};

// Custom data type 100004811: the points of one point-animation key.
class PLAData : public CustomDataType
{
public:
  static constexpr int32_t CUSTOMDATATYPE = 100004811;
  int32_t GetCustomDataTypeID() const override { return CUSTOMDATATYPE; }
};

// The track of point-level animation, whose keys carry the points (CK_PLA_DATA).
constexpr int32_t CTpla = 100004812;

// Point-level animation.
class PointAnimationLibrary
{
public:
  static constexpr int32_t ID = 100004811;
  virtual ~PointAnimationLibrary() = default;
  // The variable point tag (type 5600) that holds the data's points; null when it holds none.
  virtual const BaseTag* GetPointTag(const PLAData* data) = 0;
};

} // namespace vlm
