// For unit tests of animation channels: keys described as data, and the floats an animation wrote.
#pragma once

#include "gltfdata.h"
#include "scene_animation.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vlmtest
{

struct KeySpec
{
  double t, value;
  vlm::CINTERPOLATION interpolation = vlm::CINTERPOLATION::LINEAR;
  // Given tangents (in, out); automatic when both are NaN.
  double in = std::nan(""), out = std::nan("");
};

inline void AddKeys(host::HostCurve& curve, const std::vector<KeySpec>& keys)
{
  for (const KeySpec& k : keys)
  {
    host::HostKey* key = curve.AddKey(vlm::Time::FromSeconds(k.t), k.value, k.interpolation);
    if (!std::isnan(k.in))
      key->SetTangents(k.in, k.out);
  }
}

// What an animation wrote: its input times, its output floats and its interpolation.
struct Written
{
  bool inUse = false;
  std::string interpolation;
  std::vector<float> input, output;
};

inline std::vector<float> Floats(const GLTFBuffer& data, int64_t offset, int64_t count)
{
  std::vector<float> values(static_cast<size_t>(count));
  std::memcpy(values.data(), data._data.data() + offset, static_cast<size_t>(count) * sizeof(float));
  return values;
}

} // namespace vlmtest
