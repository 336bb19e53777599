// The baked sample scene exported through the loaded plug-in with two sub-steps per frame, read back with tinygltf and
// sampled with glTF's rules: at every frame translations and scales are the host's evaluated values and rotations its
// orientations; between frames a baked property follows the host's own curve through the frame values, which for
// smooth motion stays close to the motion itself.
#include "scene.h"
#include "scenefile.h"
#include "support.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>

namespace
{

constexpr int32_t SUBSTEPS = 2;

// What a Float32 holds of v, with a margin of one more rounding.
double FloatTolerance(double v)
{
  return std::abs(v) * 2.5e-7 + 1e-9;
}

vlm::Vector Component(const vlm::Vector& v, const vlmtest::ExportForm& output, bool translation)
{
  if (!translation)
    return v;
  return {v.x * output.unitScale, v.y * output.unitScale, (output.flipZ ? -v.z : v.z) * output.unitScale};
}

// The host's evaluated position or scale of op at time, as the node carries it.
vlm::Vector Evaluated(host::HostDocument& doc, const host::HostObject& op, const vlm::Time& time, bool translation,
                      const vlmtest::ExportForm& output)
{
  doc.SetTime(time);
  return Component(translation ? op.GetPosition() : op.GetScale(), output, translation);
}

double Get(const vlm::Vector& v, size_t c)
{
  return c == 0 ? v.x : c == 1 ? v.y : v.z;
}

// The columns of the rotation matrix of a glTF quaternion (x, y, z, w).
std::array<vlm::Vector, 3> QuaternionAxes(const vlmtest::Sampler& s, size_t k)
{
  const double x = s.Value(k, 0), y = s.Value(k, 1), z = s.Value(k, 2), w = s.Value(k, 3);
  return {vlm::Vector{1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)},
          vlm::Vector{2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)},
          vlm::Vector{2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)}};
}

// The host's evaluated orientation of op at time as three axes, mirrored (S·M·S) when flipped.
std::array<vlm::Vector, 3> EvaluatedAxes(host::HostDocument& doc, const host::HostObject& op, const vlm::Time& time,
                                         bool flipZ)
{
  doc.SetTime(time);
  const vlm::Matrix m = host::HPBToMatrix(op.GetRotation());
  std::array<vlm::Vector, 3> axes{m.xAxis, m.yAxis, m.zAxis};
  if (flipZ)
  {
    for (vlm::Vector& axis : axes)
      axis.z = -axis.z;
    axes[2] = {-axes[2].x, -axes[2].y, -axes[2].z};
  }
  return axes;
}

bool HasTrack(const host::HostObject& op, int32_t parameter)
{
  for (int32_t component = vlm::VectorComponent::X; component <= vlm::VectorComponent::Z; ++component)
    if (op.FindTrack(host::ComponentId(parameter, component)))
      return true;
  return false;
}

// Every key of the parameter's tracks is a spline key: the motion is smooth between frames.
bool IsSmooth(const host::HostObject& op, int32_t parameter)
{
  for (int32_t component = vlm::VectorComponent::X; component <= vlm::VectorComponent::Z; ++component)
    if (const vlm::Track* track = op.FindTrack(host::ComponentId(parameter, component)))
      for (int32_t i = 0; i < track->GetCurve()->GetKeyCount(); ++i)
        if (track->GetCurve()->GetKey(i)->GetInterpolation() != vlm::CINTERPOLATION::SPLINE)
          return false;
  return true;
}

class BakeE2E : public ::testing::TestWithParam<vlmtest::ExportForm>
{
protected:
  void SetUp() override
  {
    auto loaded = host::LoadSceneDocument(std::string(VLM_SOURCE_DIR) + "/scenes/baked.json");
    ASSERT_TRUE(loaded.IsOk()) << loaded.GetError().GetMessage();
    doc = std::move(loaded.GetValue());
    fps = doc->GetFrameRate();
    firstFrame = doc->GetMinTime().GetFrame(fps);
    lastFrame = doc->GetMaxTime().GetFrame(fps);
    doc->ForEachObject([&](host::HostObject& op) { objects[op.GetName().Std()] = &op; });
  }

  // Sample k's time: a baked frame, or a time between keys one sub-step apart, at a whole millisecond.
  vlm::Time SampleTime(size_t k, bool frameKey) const
  {
    const int32_t frame = firstFrame + int32_t(k / (SUBSTEPS + 1));
    if (frameKey)
      return vlm::Time::FromPair(frame, fps);
    const double t = double(frame) / fps + double(k % (SUBSTEPS + 1)) / (fps * (SUBSTEPS + 1));
    return vlm::Time(std::round(t * 1000.0), 1000.0);
  }

  bool IsFrame(size_t k) const { return k % (SUBSTEPS + 1) == 0; }

  void ExportAndCheck(const vlmtest::ExportForm& output, bool jointAnimation);

  std::unique_ptr<host::HostDocument> doc;
  std::map<std::string, host::HostObject*> objects;
  int32_t fps = 0, firstFrame = 0, lastFrame = 0;
};

// With joint animation on as well, the scene (which has no joint) exports alike: objects that are not joints still read
// their scales from their keys.
TEST_P(BakeE2E, BakedChannelsFollowTheEvaluatedScene)
{
  for (const bool jointAnimation : {false, true})
    ExportAndCheck(GetParam(), jointAnimation);
}

void BakeE2E::ExportAndCheck(const vlmtest::ExportForm& output, bool jointAnimation)
{
  vlmtest::LoadedHost loaded;
  ASSERT_TRUE(loaded.IsLoaded());
  const std::string path = vlmtest::OutputPath("bake/" + std::string(jointAnimation ? "joints_" : "") + output.file);
  std::filesystem::remove(path);
  ASSERT_EQ(loaded.Export(doc.get(), path,
                          {{"GLTFEXPORTER_BINARY", path.ends_with(".glb") ? "true" : "false"},
                           {"GLTFEXPORTER_FLIPZ", output.flipZ ? "true" : "false"},
                           {"GLTFEXPORTER_SCALE", output.unit},
                           {"GLTFEXPORTER_JOINTANIMATION", jointAnimation ? "true" : "false"},
                           {"GLTFEXPORTER_BAKE", "true"},
                           {"GLTFEXPORTER_SUBSTEPS", std::to_string(SUBSTEPS)}}),
            0);
  tinygltf::Model model;
  ASSERT_TRUE(vlmtest::LoadGltf(path, model));
  ASSERT_EQ(model.animations.size(), 1u);
  const tinygltf::Animation& animation = model.animations[0];
  const size_t samples = size_t(lastFrame - firstFrame) * (SUBSTEPS + 1) + 1;

  std::set<std::string> animated;
  for (const tinygltf::AnimationChannel& channel : animation.channels)
  {
    const std::string name = model.nodes[size_t(channel.target_node)].name;
    ASSERT_TRUE(objects.count(name)) << name;
    const host::HostObject& op = *objects[name];
    const tinygltf::AnimationSampler& sampler = animation.samplers[size_t(channel.sampler)];
    const bool rotation = channel.target_path == "rotation";
    const vlmtest::Sampler s = vlmtest::ReadSampler(model, sampler, rotation ? 4u : 3u);
    animated.insert(name + " " + channel.target_path);
    EXPECT_EQ(sampler.interpolation, "LINEAR") << name;
    // Translations and rotations are baked, non-joint scales read from their keys, which lie on some frames only.
    const bool baked = channel.target_path != "scale";
    // One keyframe per frame and sub-step: a heading passing a full turn gets no keyframes in between.
    ASSERT_EQ(s.input.size(), samples) << name << " " << channel.target_path;
    std::vector<vlm::Time> times;
    for (size_t k = 0; k < samples; ++k)
    {
      times.push_back(SampleTime(k, baked && IsFrame(k)));
      if (!baked && static_cast<float>(SampleTime(k, IsFrame(k)).Get()) == s.input[k])
        times.back() = SampleTime(k, IsFrame(k));
      ASSERT_EQ(s.input[k], static_cast<float>(times.back().Get())) << name << " sample " << k;
    }

    if (rotation)
    {
      for (size_t k = 0; k < samples; k += SUBSTEPS + 1)
      {
        const auto axes = QuaternionAxes(s, k);
        const auto expected = EvaluatedAxes(*doc, op, times[k], output.flipZ);
        for (size_t a = 0; a < 3; ++a)
          for (size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(Get(axes[a], c), Get(expected[a], c), 1e-5)
                << name << " frame " << k / (SUBSTEPS + 1) << " axis " << a;
      }
      // Neighbouring keyframes a small turn apart, so that glTF's interpolation turns the short way.
      for (size_t k = 1; k < samples; ++k)
      {
        double dot = 0.0;
        for (size_t c = 0; c < 4; ++c)
          dot += s.Value(k - 1, c) * s.Value(k, c);
        EXPECT_LT(2.0 * std::acos(std::min(1.0, std::abs(dot))), 0.2) << name << " sample " << k;
      }
      continue;
    }
    const bool translation = channel.target_path == "translation";
    ASSERT_TRUE(translation || channel.target_path == "scale") << channel.target_path;
    if (!baked)
    {
      // Resampled from the host's own curves: the evaluated scene at every sample.
      for (size_t k = 0; k < samples; ++k)
      {
        const vlm::Vector v = Evaluated(*doc, op, times[k], translation, output);
        for (size_t c = 0; c < 3; ++c)
          ASSERT_NEAR(s.Value(k, c), Get(v, c), FloatTolerance(Get(v, c))) << name << " sample " << k << " " << c;
      }
      continue;
    }
    std::array<host::HostCurve, 3> throughFrames;
    double largestFrameStep[3] = {0.0, 0.0, 0.0};
    vlm::Vector previous{};
    for (size_t k = 0; k < samples; k += SUBSTEPS + 1)
    {
      const vlm::Vector v = Evaluated(*doc, op, times[k], translation, output);
      for (size_t c = 0; c < 3; ++c)
      {
        ASSERT_NEAR(s.Value(k, c), Get(v, c), FloatTolerance(Get(v, c))) << name << " sample " << k << " " << c;
        throughFrames[c].AddKey(times[k], Get(v, c));
        if (k > 0)
          largestFrameStep[c] = std::max(largestFrameStep[c], std::abs(Get(v, c) - Get(previous, c)));
      }
      previous = v;
    }
    // Between frames: the host's curve through the frame values, which for smooth motion stays within 1% of the
    // largest change from one frame to the next.
    const bool smooth = IsSmooth(op, vlm::ObjectParameter::Position);
    for (size_t k = 0; k < samples; ++k)
    {
      if (IsFrame(k))
        continue;
      const vlm::Vector motion = Evaluated(*doc, op, times[k], translation, output);
      for (size_t c = 0; c < 3; ++c)
      {
        const double expected = throughFrames[c].GetValue(times[k]);
        ASSERT_NEAR(s.Value(k, c), expected, FloatTolerance(expected)) << name << " sample " << k << " " << c;
        if (smooth)
        {
          EXPECT_LE(std::abs(expected - Get(motion, c)), 0.01 * largestFrameStep[c] + 1e-12)
              << name << " sample " << k << " component " << c;
        }
      }
    }
  }
  // Each keyed property has its channel; the still object and the constant properties have none.
  std::set<std::string> keyed;
  for (const auto& [name, op] : objects)
    for (const auto& [parameter, path] : {std::pair{vlm::ObjectParameter::Position, "translation"},
                                          {vlm::ObjectParameter::Rotation, "rotation"},
                                          {vlm::ObjectParameter::Scale, "scale"}})
      if (HasTrack(*op, parameter))
        keyed.insert(name + " " + path);
  EXPECT_EQ(animated, keyed);
}

INSTANTIATE_TEST_SUITE_P(Outputs, BakeE2E,
                         ::testing::Values(vlmtest::ExportForm{"baked.gltf", false, "cm", 1.0},
                                           vlmtest::ExportForm{"baked_flipped.glb", true, "1 m", 0.01}));

} // namespace

namespace
{

// Small documents that once took gigabytes: baked and resampled far beyond the keys written, or split into millions of
// keyframes. Each finishes or fails at once, in a process whose data may not pass 100 MiB (not under the address
// sanitizer, whose shadow memory counts as data).
TEST(BakeCosts, SmallHostileDocumentsStayWithinTheirOutput)
{
  std::string spinKeys;
  for (int32_t i = 0; i < 1300; ++i)
    spinKeys += std::string(i ? ", " : "") + "{\"frame\": " + std::to_string(i) +
                ", \"value\": " + (i % 2 ? "100000" : "0") + ", \"interpolation\": \"linear\"}";
  const struct
  {
    const char* name;
    std::string document;
    bool bake, ok;
  } cases[] = {
      {"far_keys",
       R"({"document": {"fps": 30, "minFrame": 0, "maxFrame": 90}, "objects": [{"type": "null", "name": "Far",
           "tracks": [{"parameter": "scale", "component": "x", "keys": [{"frame": -8000000, "value": 1},
           {"frame": 8000000, "value": 2}]}, {"parameter": "position", "component": "x", "keys": [{"frame": 0,
           "value": 1}, {"frame": 90, "value": 2}]}]}]})",
       true, true},
      {"still", R"({"document": {"fps": 30, "minFrame": -10000000, "maxFrame": 10000000}, "objects": [{"type": "null",
           "name": "Still", "children": [{"type": "joint", "name": "Tip"}]}]})",
       true, true},
      {"spin",
       R"({"document": {"fps": 30, "minFrame": 0, "maxFrame": 1300}, "objects": [{"type": "null", "name": "Spin",
           "tracks": [{"parameter": "rotation", "component": "x", "keys": [)" +
           spinKeys + "]}]}]}",
       false, false},
  };
  for (const auto& c : cases)
  {
    const std::string scene = vlmtest::OutputPath(std::string("bake_costs/") + c.name + ".json");
    const std::string out = vlmtest::OutputPath(std::string("bake_costs/") + c.name + ".glb");
    std::filesystem::create_directories(std::filesystem::path(scene).parent_path());
    std::ofstream(scene) << c.document;
    std::filesystem::remove(out);
    std::vector<std::string> args;
#ifndef __SANITIZE_ADDRESS__
    args = {"--data=" + std::to_string(100 << 20)};
#endif
    for (const std::string& arg :
         {std::string(VLM_PLUGIN_DIR) + "/velmora", std::string("export"), scene, out, std::string("--binary"),
          std::string("--set"), std::string("GLTFEXPORTER_BAKE=") + (c.bake ? "true" : "false")})
      args.push_back(arg);
    const vlmtest::ProcessResult run = vlmtest::RunProcess("/usr/bin/prlimit", args);
    EXPECT_EQ(run.exitCode == 0, c.ok) << c.name << ": " << run.err;
    if (!c.ok)
    {
      EXPECT_NE(run.err.find("\"Spin\""), std::string::npos) << run.err;
    }
    EXPECT_EQ(run.err.find("out of memory"), std::string::npos) << c.name << ": " << run.err;
  }
}

} // namespace
