// Host libraries that plug-ins look up by id (SceneInterface::FindLibrary).
#pragma once

#include "vlm/scene.h"

#include <cstdint>

namespace vlm
{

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
};

} // namespace vlm
