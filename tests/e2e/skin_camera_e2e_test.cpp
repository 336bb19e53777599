// The skinned arm and the camera scenes exported through the loaded plug-in and read back with tinygltf.
#include "scenefile.h"
#include "support.h"

#include <array>
#include <cmath>
#include <filesystem>
#include <ostream>

namespace
{

// This is a linear scan that returns the index of the first node with the name. When there is none
// it records a non-fatal failure and returns -1, which callers check before indexing.
int FindNode(const tinygltf::Model& model, const std::string& name)
{
  for (size_t i = 0; i < model.nodes.size(); ++i)
    if (model.nodes[i].name == name)
      return static_cast<int>(i);
  ADD_FAILURE() << "no node " << name;
  return -1;
}

// On a load error the message is recorded as a non-fatal failure and null is returned; otherwise
// the document is moved out of the result.
std::unique_ptr<host::HostDocument> LoadScene(const std::string& name)
{
  auto doc = host::LoadSceneDocument(std::string(VLM_SOURCE_DIR) + "/scenes/" + name);
  if (!doc)
  {
    ADD_FAILURE() << doc.GetError().GetMessage();
    return nullptr;
  }
  return std::move(doc.GetValue());
}

// One output file under skin_camera/: its extension picks binary or text, and flipZ picks the z
// flip.
struct Output
{
  std::string file;
  bool flipZ;
};

void PrintTo(const Output& output, std::ostream* os)
{
  *os << output.file;
}

// Exports the scene and reads the written file back.
::testing::AssertionResult ExportAndLoad(const std::string& scene, const Output& output, tinygltf::Model& model)
{
  // Each step that fails returns a failure carrying its reason, so ASSERT_TRUE in the caller
  // reports why the export or the load did not happen.
  vlmtest::LoadedHost loaded;
  if (!loaded.IsLoaded())
    return ::testing::AssertionFailure() << "plug-in not loaded";
  std::unique_ptr<host::HostDocument> doc = LoadScene(scene);
  if (!doc)
    return ::testing::AssertionFailure() << "scene not loaded";
  const std::string path = vlmtest::OutputPath("skin_camera/" + output.file);
  std::filesystem::remove(path); // left by an earlier run; the saver would ask before overwriting it
  const bool binary = path.ends_with(".glb");
  const int32_t result = loaded.Export(
      doc.get(), path,
      {{"GLTFEXPORTER_BINARY", binary ? "true" : "false"}, {"GLTFEXPORTER_FLIPZ", output.flipZ ? "true" : "false"}});
  // The message carries the exporter's result and its last diagnostic line, if any line was
  // recorded.
  if (result != 0)
    return ::testing::AssertionFailure() << "export failed with " << result << ": "
                                         << (loaded.diagnostics.empty() ? "" : loaded.diagnostics.back());
  return vlmtest::LoadGltf(path, model);
}

class SkinnedArm : public ::testing::TestWithParam<Output>
{
};

// With the joints in the order Shoulder, Elbow, Wrist, each joint's global matrix times its
// inverse bind matrix must give the Arm node's global matrix, to 1e-5 per element.
TEST_P(SkinnedArm, EachJointTimesItsInverseBindMatrixGivesTheMeshNode)
{
  tinygltf::Model model;
  ASSERT_TRUE(ExportAndLoad("skinned_arm.json", GetParam(), model));
  ASSERT_EQ(model.skins.size(), 1u);
  const tinygltf::Skin& skin = model.skins[0];
  EXPECT_EQ(skin.joints,
            (std::vector<int>{FindNode(model, "Shoulder"), FindNode(model, "Elbow"), FindNode(model, "Wrist")}));
  const int arm = FindNode(model, "Arm");
  ASSERT_GE(arm, 0);
  EXPECT_EQ(model.nodes[static_cast<size_t>(arm)].skin, 0);
  EXPECT_GE(model.nodes[static_cast<size_t>(arm)].mesh, 0);

  const std::vector<vlmtest::Mat4> globals = vlmtest::NodeGlobalMatrices(model);
  const std::vector<float> matrices = vlmtest::AccessorFloats(model, skin.inverseBindMatrices);
  // The accessor holds 16 floats per joint, so joint j's matrix is the slice 16j to 16j + 16;
  // joint 2, for example, reads floats 32 to 47.
  ASSERT_EQ(matrices.size(), 16 * skin.joints.size());
  for (size_t j = 0; j < skin.joints.size(); ++j)
  {
    vlmtest::Mat4 inverseBind;
    std::copy(matrices.begin() + static_cast<std::ptrdiff_t>(16 * j),
              matrices.begin() + static_cast<std::ptrdiff_t>(16 * (j + 1)), inverseBind.begin());
    const vlmtest::Mat4 product = vlmtest::MultiplyMat4(globals[static_cast<size_t>(skin.joints[j])], inverseBind);
    for (size_t k = 0; k < 16; ++k)
      EXPECT_NEAR(product[k], globals[static_cast<size_t>(arm)][k], 1e-5) << "joint " << j << " element " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, SkinnedArm,
                         ::testing::Values(Output{"skinned_arm.gltf", true}, Output{"skinned_arm.glb", true},
                                           Output{"skinned_arm_unflipped.gltf", false}),
                         [](const auto& info) {
                           // Names are "Text", "Binary" and "UnflippedText"; only the unflipped
                           // case gets a prefix.
                           return std::string(info.param.flipZ ? "" : "Unflipped") +
                                  (info.param.file.ends_with(".glb") ? "Binary" : "Text");
                         });

class Cameras : public ::testing::TestWithParam<Output>
{
};

TEST_P(Cameras, ReadBackWithTheWrittenValues)
{
  tinygltf::Model model;
  ASSERT_TRUE(ExportAndLoad("cameras.json", GetParam(), model));
  // Camera 0 must belong to Main and camera 1 to Top.
  ASSERT_EQ(model.cameras.size(), 2u);
  const int main = FindNode(model, "Main");
  const int top = FindNode(model, "Top");
  ASSERT_GE(main, 0);
  ASSERT_GE(top, 0);
  EXPECT_EQ(model.nodes[static_cast<size_t>(main)].camera, 0);
  EXPECT_EQ(model.nodes[static_cast<size_t>(top)].camera, 1);

  const tinygltf::Camera& perspective = model.cameras[0];
  EXPECT_EQ(perspective.type, "perspective");
  // With yfov 0.8 the vertical half-angle is 0.4, so the ratio of the tangents of the half-angles,
  // tan(0.6) / tan(0.4), about 1.62, is the width over the height.
  EXPECT_FLOAT_EQ(static_cast<float>(perspective.perspective.aspectRatio),
                  static_cast<float>(std::tan(0.6) / std::tan(0.4)));
  EXPECT_FLOAT_EQ(static_cast<float>(perspective.perspective.yfov), 0.8f);
  EXPECT_FLOAT_EQ(static_cast<float>(perspective.perspective.znear), 5.0f);
  EXPECT_FLOAT_EQ(static_cast<float>(perspective.perspective.zfar), 5000.0f);

  // 1920 x 1080 at zoom 2: 512 / 2 across, and 1080/1920 of that up.
  const tinygltf::Camera& orthographic = model.cameras[1];
  EXPECT_EQ(orthographic.type, "orthographic");
  EXPECT_FLOAT_EQ(static_cast<float>(orthographic.orthographic.xmag), 256.0f);
  EXPECT_FLOAT_EQ(static_cast<float>(orthographic.orthographic.ymag), 144.0f);
  // The near plane must be exactly zero, so it is compared without a tolerance.
  EXPECT_EQ(orthographic.orthographic.znear, 0.0);
  EXPECT_FLOAT_EQ(static_cast<float>(orthographic.orthographic.zfar), 1e10f);
}

// Both outputs are flipped and differ only in their container, so the names are "Text" and
// "Binary".
INSTANTIATE_TEST_SUITE_P(Outputs, Cameras, ::testing::Values(Output{"cameras.gltf", true}, Output{"cameras.glb", true}),
                         [](const auto& info)
                         { return std::string(info.param.file.ends_with(".glb") ? "Binary" : "Text"); });

} // namespace
