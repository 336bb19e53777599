// Animation entries of an export: one animation with every node's samplers and channels in walk order, one buffer
// view per channel holding its input and then its output, one buffer per animated node in ".gltf" output.
#include "gltf.h"
#include "inprocess.h"
#include "support.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <numbers>

namespace
{

using nlohmann::json;
using vlm::CINTERPOLATION;
using vlm::Time;

class AnimationExportTest : public vlmtest::InProcessHost
{
protected:
  // The fixture's document owns the object; the name set here is what error messages quote.
  host::HostObject& Object(int32_t type, const char* name)
  {
    host::HostObject* op = doc.InsertObject(std::make_unique<host::HostObject>(type));
    op->SetName(name);
    return *op;
  }

  // Two linear keys, 1 at 0 s and 2 at 1 s, on one component.
  static void Keys(host::HostObject& op, int32_t parameter, int32_t component)
  {
    host::HostCurve& curve = op.AddTrack(host::ComponentId(parameter, component))->EditCurve();
    curve.AddKey(Time(0.0), 1.0, CINTERPOLATION::LINEAR);
    curve.AddKey(Time(1.0), 2.0, CINTERPOLATION::LINEAR);
  }

  // Exports to the test output folder and returns the written JSON.
  json Export(const std::string& file, GLTFOptions options)
  {
    const std::string path = vlmtest::OutputPath("animation_export/" + file);
    // An earlier file is removed so that a failed write cannot pass on stale output. The extension
    // alone chooses binary output.
    std::filesystem::remove(path);
    options._binary = path.ends_with(".glb");
    auto exporter = GLTFExporter::Create(&doc, vlm::Filename(vlm::String(path)), options);
    EXPECT_NE(exporter, nullptr);
    vlm::Result<void> result = exporter->Export();
    EXPECT_TRUE(result.IsOk()) << (result ? "" : result.GetError().ToString());
    // Export builds the glTF model and the chosen writer saves it. The file is then read back
    // twice: tinygltf checks that it loads, and the raw JSON is returned for the checks.
    result = options._binary ? exporter->WriteGLB() : exporter->WriteGLTF();
    EXPECT_TRUE(result.IsOk()) << (result ? "" : result.GetError().ToString());
    tinygltf::Model model;
    EXPECT_TRUE(vlmtest::LoadGltf(path, model));
    return vlmtest::ReadGltfJson(path);
  }

  host::HostDocument doc;
};

TEST_F(AnimationExportTest, OneAnimationWithEveryNodesChannelsInWalkOrder)
{
  doc.SetMinTime(Time(0.0));
  doc.SetMaxTime(Time(1.0));
  host::HostObject& first = Object(vlm::ObjectType::Null, "First");
  Keys(first, vlm::ObjectParameter::Position, vlm::VectorComponent::X);
  Keys(first, vlm::ObjectParameter::Scale, vlm::VectorComponent::Y);
  host::HostObject& joint = Object(vlm::ObjectType::Joint, "Joint");
  Keys(joint, vlm::ObjectParameter::Position, vlm::VectorComponent::Y);
  host::HostObject& second = Object(vlm::ObjectType::Null, "Second");
  Keys(second, vlm::ObjectParameter::Rotation, vlm::VectorComponent::X);
  for (const char* file : {"walk_order.gltf", "walk_order.glb"})
  {
    const json gltf = Export(file, GLTFOptions{});
    const bool binary = std::string(file).ends_with(".glb");
    // Nodes whose only content is their animation stay; the joint keeps its node but not its animation.
    ASSERT_EQ(gltf["nodes"].size(), 3u);
    ASSERT_EQ(gltf["animations"].size(), 1u);
    const json& animation = gltf["animations"][0];
    const json& channels = animation["channels"];
    ASSERT_EQ(channels.size(), 3u);
    const std::pair<int, const char*> targets[] = {{0, "translation"}, {0, "scale"}, {2, "rotation"}};
    for (size_t i = 0; i < 3; ++i)
    {
      EXPECT_EQ(channels[i]["sampler"], i) << file;
      EXPECT_EQ(channels[i]["target"]["node"], targets[i].first) << file;
      EXPECT_EQ(channels[i]["target"]["path"], targets[i].second) << file;
      const json& sampler = animation["samplers"][i];
      EXPECT_EQ(sampler["interpolation"], "LINEAR") << file;
      const json& input = gltf["accessors"][sampler["input"].get<size_t>()];
      const json& output = gltf["accessors"][sampler["output"].get<size_t>()];
      EXPECT_EQ(input["bufferView"], output["bufferView"]) << file;
      EXPECT_EQ(input["byteOffset"], 0) << file;
      // Input times are 4-byte floats, so the output starts right after the input's count times 4
      // bytes in the same view.
      EXPECT_EQ(output["byteOffset"], 4 * input["count"].get<int>()) << file;
      // Rotation is written as a VEC4 quaternion; translation and scale are VEC3.
      EXPECT_EQ(output["type"], i == 2 ? "VEC4" : "VEC3") << file;
      const json& view = gltf["bufferViews"][input["bufferView"].get<size_t>()];
      EXPECT_FALSE(view.contains("target")) << file;
      EXPECT_FALSE(view.contains("byteStride")) << file;
      // ".glb": every view in buffer 0; ".gltf": one buffer per animated node.
      EXPECT_EQ(view["buffer"], binary ? 0 : (i < 2 ? 0 : 1)) << file;
    }
    EXPECT_EQ(gltf["buffers"].size(), binary ? 1u : 2u) << file;
  }
}

TEST_F(AnimationExportTest, JointAnimationOnlyWhenAskedFor)
{
  host::HostObject& joint = Object(vlm::ObjectType::Joint, "Joint");
  Keys(joint, vlm::ObjectParameter::Position, vlm::VectorComponent::Y);
  GLTFOptions options;
  // Joint animation is exported when asked for even with general animation off; with both off, the
  // file has no "animations" key.
  options._exportJointAnimation = true;
  options._exportAnimation = false;
  const json gltf = Export("joint.gltf", options);
  ASSERT_EQ(gltf["animations"].size(), 1u);
  EXPECT_EQ(gltf["animations"][0]["channels"][0]["target"]["path"], "translation");
  options._exportJointAnimation = false;
  EXPECT_FALSE(Export("joint_off.gltf", options).contains("animations"));
}

// Keyframes inserted to split rotations count over the whole export: with four left, the first object's full turn
// takes three and the second's fails, naming it.
TEST_F(AnimationExportTest, InsertedRotationKeyframesAreCappedOverTheExport)
{
  doc.SetMinTime(Time(0.0));
  doc.SetMaxTime(Time(1.0));
  for (const char* name : {"First", "Second"})
  {
    host::HostCurve& heading = Object(vlm::ObjectType::Null, name)
                                   .AddTrack(host::ComponentId(vlm::ObjectParameter::Rotation, vlm::VectorComponent::X))
                                   ->EditCurve();
    heading.AddKey(Time(0.0), 0.0, CINTERPOLATION::LINEAR);
    heading.AddKey(Time(1.0), 2.0 * std::numbers::pi, CINTERPOLATION::LINEAR);
  }
  auto exporter =
      GLTFExporter::Create(&doc, vlm::Filename(vlm::String(vlmtest::OutputPath("animation_export/capped.gltf"))), {});
  ASSERT_NE(exporter, nullptr);
  // The counter starts at 1048572, four below 1 << 20. The first turn brings it to 1048575. The
  // second object's failure leaves it there, so a failing object adds nothing to the count.
  exporter->_insertedRotationKeyframes = (int64_t{1} << 20) - 4;
  const vlm::Result<void> result = exporter->Export();
  ASSERT_FALSE(result.IsOk());
  EXPECT_NE(result.GetError().GetMessage().find("\"Second\""), std::string::npos) << result.GetError().GetMessage();
  EXPECT_EQ(exporter->_insertedRotationKeyframes, (int64_t{1} << 20) - 1);
}

} // namespace
