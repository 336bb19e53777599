// The animated sample scene exported through the loaded plug-in, read back with tinygltf and sampled with glTF's
// interpolation rules: translations and scales follow the host's curves at every sampled time, rotations match the
// host's orientation at every key.
#include "scene.h"
#include "scenefile.h"
#include "support.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>

namespace
{

// The host's value of one component of a transform parameter at t: its curve, or the object's own value.
double HostValue(const host::HostObject& op, int32_t parameter, int32_t component, double t)
{
  const vlm::Track* track = op.FindTrack(host::ComponentId(parameter, component));
  if (track && track->GetCurve()->GetKeyCount() > 0)
    return track->GetCurve()->GetValue(vlm::Time(t, 1.0));
  double value = 0.0;
  EXPECT_TRUE(op.GetParameterFloat(host::ComponentId(parameter, component), value));
  return value;
}

vlm::Vector HostVector(const host::HostObject& op, int32_t parameter, double t)
{
  return {HostValue(op, parameter, vlm::VectorComponent::X, t), HostValue(op, parameter, vlm::VectorComponent::Y, t),
          HostValue(op, parameter, vlm::VectorComponent::Z, t)};
}

bool IsCamera(const host::HostObject* op)
{
  return op && op->GetType() == vlm::ObjectType::Camera;
}

// The host's translation as the node carries it: a camera's child turned back by the camera's half turn (flip off),
// mirrored in Z (flip on), in the export unit.
vlm::Vector ExpectedTranslation(const host::HostObject& op, double t, const vlmtest::ExportForm& output)
{
  vlm::Vector v = HostVector(op, vlm::ObjectParameter::Position, t);
  if (!output.flipZ && IsCamera(op.Parent()))
    v = {-v.x, v.y, -v.z};
  if (output.flipZ)
    v.z = -v.z;
  return {v.x * output.unitScale, v.y * output.unitScale, v.z * output.unitScale};
}

// The columns of the rotation matrix of a glTF quaternion (x, y, z, w).
std::array<vlm::Vector, 3> QuaternionAxes(double x, double y, double z, double w)
{
  return {vlm::Vector{1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)},
          vlm::Vector{2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)},
          vlm::Vector{2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)}};
}

// The host's orientation as the node carries it, as three axes.
std::array<vlm::Vector, 3> ExpectedAxes(const host::HostObject& op, double t, const vlmtest::ExportForm& output)
{
  const vlm::Matrix m = host::HPBToMatrix(HostVector(op, vlm::ObjectParameter::Rotation, t));
  std::array<vlm::Vector, 3> axes{m.xAxis, m.yAxis, m.zAxis};
  if (output.flipZ)
  {
    // S·M·S
    for (vlm::Vector& axis : axes)
      axis.z = -axis.z;
    axes[2] = {-axes[2].x, -axes[2].y, -axes[2].z};
    return axes;
  }
  if (IsCamera(&op)) // M·H: the camera's own x and z axes reversed
  {
    axes[0] = {-axes[0].x, -axes[0].y, -axes[0].z};
    axes[2] = {-axes[2].x, -axes[2].y, -axes[2].z};
  }
  if (IsCamera(op.Parent())) // H⁻¹·M: every axis turned back about Y
    for (vlm::Vector& axis : axes)
      axis = {-axis.x, axis.y, -axis.z};
  return axes;
}

std::vector<double> KeyTimes(const host::HostObject& op, int32_t parameter)
{
  std::vector<double> times;
  for (int32_t component = vlm::VectorComponent::X; component <= vlm::VectorComponent::Z; ++component)
    if (const vlm::Track* track = op.FindTrack(host::ComponentId(parameter, component)))
      for (int32_t i = 0; i < track->GetCurve()->GetKeyCount(); ++i)
        times.push_back(track->GetCurve()->GetKey(i)->GetTime().Get());
  return times;
}

class AnimationE2E : public ::testing::TestWithParam<vlmtest::ExportForm>
{
};

TEST_P(AnimationE2E, ChannelsMoveLikeTheHost)
{
  const vlmtest::ExportForm output = GetParam();
  vlmtest::LoadedHost loaded;
  ASSERT_TRUE(loaded.IsLoaded());
  auto doc = host::LoadSceneDocument(std::string(VLM_SOURCE_DIR) + "/scenes/animated.json");
  ASSERT_TRUE(doc.IsOk()) << doc.GetError().GetMessage();
  const std::string path = vlmtest::OutputPath("animation/" + output.file);
  std::filesystem::remove(path);
  ASSERT_EQ(loaded.Export(doc.GetValue().get(), path,
                          {{"GLTFEXPORTER_BINARY", path.ends_with(".glb") ? "true" : "false"},
                           {"GLTFEXPORTER_FLIPZ", output.flipZ ? "true" : "false"},
                           {"GLTFEXPORTER_SCALE", output.unit}}),
            0);
  tinygltf::Model model;
  ASSERT_TRUE(vlmtest::LoadGltf(path, model));
  ASSERT_EQ(model.animations.size(), 1u);
  const tinygltf::Animation& animation = model.animations[0];

  std::map<std::string, const host::HostObject*> objects;
  doc.GetValue()->ForEachObject([&](host::HostObject& op) { objects[op.GetName().Std()] = &op; });
  std::set<std::string> animated; // "node path"
  for (const tinygltf::AnimationChannel& channel : animation.channels)
  {
    const std::string name = model.nodes[static_cast<size_t>(channel.target_node)].name;
    ASSERT_TRUE(objects.count(name)) << name;
    const host::HostObject& op = *objects[name];
    const tinygltf::AnimationSampler& sampler = animation.samplers[static_cast<size_t>(channel.sampler)];
    const vlmtest::Sampler s = vlmtest::ReadSampler(model, sampler, channel.target_path == "rotation" ? 4u : 3u);
    animated.insert(name + " " + channel.target_path);
    ASSERT_GE(s.input.size(), 2u);
    EXPECT_EQ(s.input.front(), 0.0f);
    EXPECT_FLOAT_EQ(s.input.back(), 2.0f) << name; // frames 0 to 60 at 30 frames per second
    if (channel.target_path == "rotation")
    {
      EXPECT_EQ(s.interpolation, "LINEAR") << name;
      for (double t : KeyTimes(op, vlm::ObjectParameter::Rotation))
      {
        size_t k = 0;
        while (k < s.input.size() && std::abs(s.input[k] - t) > 1e-6)
          ++k;
        ASSERT_LT(k, s.input.size()) << name << ": no keyframe at the key time " << t;
        const auto axes = QuaternionAxes(s.Value(k, 0), s.Value(k, 1), s.Value(k, 2), s.Value(k, 3));
        const auto expected = ExpectedAxes(op, t, output);
        for (size_t a = 0; a < 3; ++a)
        {
          EXPECT_NEAR(axes[a].x, expected[a].x, 1e-5) << name << " t " << t << " axis " << a;
          EXPECT_NEAR(axes[a].y, expected[a].y, 1e-5) << name << " t " << t << " axis " << a;
          EXPECT_NEAR(axes[a].z, expected[a].z, 1e-5) << name << " t " << t << " axis " << a;
        }
      }
      continue;
    }
    const bool translation = channel.target_path == "translation";
    ASSERT_TRUE(translation || channel.target_path == "scale") << channel.target_path;
    for (double t = 0.0; t <= 2.0; t += 0.0071)
    {
      const vlm::Vector v =
          translation ? ExpectedTranslation(op, t, output) : HostVector(op, vlm::ObjectParameter::Scale, t);
      const double expected[3] = {v.x, v.y, v.z};
      for (size_t c = 0; c < 3; ++c)
        ASSERT_NEAR(s.At(t, c), expected[c], 2e-6 * std::max(1.0, std::abs(expected[c])))
            << name << " " << channel.target_path << " (" << s.interpolation << ") component " << c << " at " << t;
    }
  }
  // Every keyed property has its channel; the null whose only content is its animation stays as a node.
  const std::set<std::string> keyed{"Ball translation", "Ball rotation",      "Ball scale",   "Camera translation",
                                    "Camera rotation",  "Marker translation", "Arm rotation", "Hand translation"};
  EXPECT_EQ(animated, keyed);
}

INSTANTIATE_TEST_SUITE_P(Outputs, AnimationE2E,
                         ::testing::Values(vlmtest::ExportForm{"animated.gltf", false, "cm", 1.0},
                                           vlmtest::ExportForm{"animated.glb", false, "1 m", 0.01},
                                           vlmtest::ExportForm{"animated_flipped.gltf", true, "1 m", 0.01},
                                           vlmtest::ExportForm{"animated_flipped.glb", true, "cm", 1.0}));

} // namespace
