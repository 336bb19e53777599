// For unit tests of animation channels: keys described as data, and the floats an animation wrote.
#pragma once

#include "gltfanimation.h"
#include "gltfdata.h"
#include "scene.h"
#include "scene_animation.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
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

// Runs animation's Extract over the range start to end seconds of doc and reads back what it wrote.
inline Written ExtractWritten(norvax::GLTFAnimation& animation, host::HostDocument& doc, host::HostObject& op,
                              bool flip, const GLTFOptions& options, double start, double end)
{
  GLTFBuffer data;
  const norvax::TimeRange range{vlm::Time::FromSeconds(start), vlm::Time::FromSeconds(end)};
  animation._doc = &doc;
  vlm::Result<void> result = animation.Extract(data, &op, flip, options, range);
  EXPECT_TRUE(result.IsOk()) << (result ? "" : result.GetError().ToString());
  Written written{animation.IsInUse(), animation._interpolation.Std(), {}, {}};
  if (!written.inUse)
    return written;
  const int64_t begin = animation._bufferView._byteOffset;
  EXPECT_EQ(animation._output._byteOffset, 4 * animation._input._count);
  EXPECT_EQ(animation._bufferView._byteLength, data._byteLength - begin);
  written.input = Floats(data, begin, animation._input._count);
  const std::string type = animation._output._type.Std();
  const int64_t components = type == "VEC4" ? 4 : type == "VEC3" ? 3 : 1;
  written.output = Floats(data, begin + animation._output._byteOffset, animation._output._count * components);
  return written;
}

} // namespace vlmtest
