// The skinned arm and the camera scenes exported through the loaded plug-in and read back with tinygltf.
#include "scenefile.h"
#include "support.h"

#include <array>
#include <cmath>
#include <filesystem>
#include <ostream>

namespace
{

// A 4x4 matrix in glTF's column-major order.
using Mat4 = std::array<double, 16>;

Mat4 Multiply(const Mat4& a, const Mat4& b)
{
  Mat4 product{};
  for (size_t column = 0; column < 4; ++column)
    for (size_t row = 0; row < 4; ++row)
      for (size_t k = 0; k < 4; ++k)
        product[column * 4 + row] += a[k * 4 + row] * b[column * 4 + k];
  return product;
}

// The node's translation, rotation and scale as one matrix: T * R * S.
Mat4 LocalMatrix(const tinygltf::Node& node)
{
  Mat4 m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  if (node.matrix.size() == 16)
  {
    std::copy(node.matrix.begin(), node.matrix.end(), m.begin());
    return m;
  }
  if (node.rotation.size() == 4)
  {
    const double x = node.rotation[0], y = node.rotation[1], z = node.rotation[2], w = node.rotation[3];
    m = {1 - 2 * (y * y + z * z),
         2 * (x * y + z * w),
         2 * (x * z - y * w),
         0,
         2 * (x * y - z * w),
         1 - 2 * (x * x + z * z),
         2 * (y * z + x * w),
         0,
         2 * (x * z + y * w),
         2 * (y * z - x * w),
         1 - 2 * (x * x + y * y),
         0,
         0,
         0,
         0,
         1};
  }
  if (node.scale.size() == 3)
    for (size_t column = 0; column < 3; ++column)
      for (size_t row = 0; row < 3; ++row)
        m[column * 4 + row] *= node.scale[column];
  if (node.translation.size() == 3)
    for (size_t row = 0; row < 3; ++row)
      m[12 + row] = node.translation[row];
  return m;
}

std::vector<Mat4> GlobalMatrices(const tinygltf::Model& model)
{
  std::vector<Mat4> globals(model.nodes.size());
  const auto visit = [&](const auto& self, int node, const Mat4& parent) -> void
  {
    const size_t n = static_cast<size_t>(node);
    globals[n] = Multiply(parent, LocalMatrix(model.nodes[n]));
    for (int child : model.nodes[n].children)
      self(self, child, globals[n]);
  };
  for (const tinygltf::Scene& scene : model.scenes)
    for (int root : scene.nodes)
      visit(visit, root, Mat4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  return globals;
}

int FindNode(const tinygltf::Model& model, const std::string& name)
{
  for (size_t i = 0; i < model.nodes.size(); ++i)
    if (model.nodes[i].name == name)
      return static_cast<int>(i);
  ADD_FAILURE() << "no node " << name;
  return -1;
}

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
  if (result != 0)
    return ::testing::AssertionFailure() << "export failed with " << result << ": "
                                         << (loaded.diagnostics.empty() ? "" : loaded.diagnostics.back());
  return vlmtest::LoadGltf(path, model);
}

class SkinnedArm : public ::testing::TestWithParam<Output>
{
};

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

  const std::vector<Mat4> globals = GlobalMatrices(model);
  const std::vector<float> matrices = vlmtest::AccessorFloats(model, skin.inverseBindMatrices);
  ASSERT_EQ(matrices.size(), 16 * skin.joints.size());
  for (size_t j = 0; j < skin.joints.size(); ++j)
  {
    Mat4 inverseBind;
    std::copy(matrices.begin() + static_cast<std::ptrdiff_t>(16 * j),
              matrices.begin() + static_cast<std::ptrdiff_t>(16 * (j + 1)), inverseBind.begin());
    const Mat4 product = Multiply(globals[static_cast<size_t>(skin.joints[j])], inverseBind);
    for (size_t k = 0; k < 16; ++k)
      EXPECT_NEAR(product[k], globals[static_cast<size_t>(arm)][k], 1e-5) << "joint " << j << " element " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, SkinnedArm,
                         ::testing::Values(Output{"skinned_arm.gltf", true}, Output{"skinned_arm.glb", true},
                                           Output{"skinned_arm_unflipped.gltf", false}),
                         [](const auto& info) {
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
  ASSERT_EQ(model.cameras.size(), 2u);
  const int main = FindNode(model, "Main");
  const int top = FindNode(model, "Top");
  ASSERT_GE(main, 0);
  ASSERT_GE(top, 0);
  EXPECT_EQ(model.nodes[static_cast<size_t>(main)].camera, 0);
  EXPECT_EQ(model.nodes[static_cast<size_t>(top)].camera, 1);

  const tinygltf::Camera& perspective = model.cameras[0];
  EXPECT_EQ(perspective.type, "perspective");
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
  EXPECT_EQ(orthographic.orthographic.znear, 0.0);
  EXPECT_FLOAT_EQ(static_cast<float>(orthographic.orthographic.zfar), 1e10f);
}

INSTANTIATE_TEST_SUITE_P(Outputs, Cameras, ::testing::Values(Output{"cameras.gltf", true}, Output{"cameras.glb", true}),
                         [](const auto& info)
                         { return std::string(info.param.file.ends_with(".glb") ? "Binary" : "Text"); });

} // namespace
