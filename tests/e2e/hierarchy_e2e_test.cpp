// The sample hierarchy read back: every node's composed transform puts its object where the host puts it.
#include "scenefile.h"
#include "support.h"

#include <array>
#include <cmath>

namespace
{

using Matrix4 = std::array<double, 16>; // column-major, as glTF

Matrix4 Multiply4(const Matrix4& a, const Matrix4& b)
{
  Matrix4 r{};
  for (int col = 0; col < 4; ++col)
    for (int row = 0; row < 4; ++row)
      for (int k = 0; k < 4; ++k)
        r[col * 4 + row] += a[k * 4 + row] * b[col * 4 + k];
  return r;
}

Matrix4 NodeLocal(const tinygltf::Node& node)
{
  const std::vector<double>& t = node.translation.empty() ? std::vector<double>{0, 0, 0} : node.translation;
  const std::vector<double>& q = node.rotation.empty() ? std::vector<double>{0, 0, 0, 1} : node.rotation;
  const std::vector<double>& s = node.scale.empty() ? std::vector<double>{1, 1, 1} : node.scale;
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
                       2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                       2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
  Matrix4 m{};
  for (int col = 0; col < 3; ++col)
    for (int row = 0; row < 3; ++row)
      m[col * 4 + row] = r[col * 3 + row] * s[col];
  m[12] = t[0];
  m[13] = t[1];
  m[14] = t[2];
  m[15] = 1;
  return m;
}

void CollectGlobals(const tinygltf::Model& model, int index, const Matrix4& parent, std::map<std::string, Matrix4>& out)
{
  const tinygltf::Node& node = model.nodes[index];
  const Matrix4 global = Multiply4(parent, NodeLocal(node));
  out[node.name] = global;
  for (int child : node.children)
    CollectGlobals(model, child, global, out);
}

// The host's global matrix as glTF sees it: mirrored in Z when flipping, offsets in the export unit.
Matrix4 Expected(const vlm::Matrix& mg, bool flip, double unitScale)
{
  const double f = flip ? -1.0 : 1.0;
  const vlm::Vector axes[3] = {mg.xAxis, mg.yAxis, mg.zAxis};
  Matrix4 m{};
  for (int col = 0; col < 3; ++col)
  {
    const double colSign = col == 2 ? f : 1.0;
    m[col * 4 + 0] = axes[col].x * colSign;
    m[col * 4 + 1] = axes[col].y * colSign;
    m[col * 4 + 2] = axes[col].z * colSign * f;
  }
  m[12] = mg.offset.x * unitScale;
  m[13] = mg.offset.y * unitScale;
  m[14] = mg.offset.z * unitScale * f;
  m[15] = 1;
  return m;
}

struct Case
{
  const char* file;
  bool flip;
  const char* unit; // export unit; the document is in centimetres
  double unitScale;
};

class HierarchyE2E : public ::testing::TestWithParam<Case>
{
};

TEST_P(HierarchyE2E, NodeTransformsMatchHostGlobalMatrices)
{
  const Case c = GetParam();
  vlmtest::LoadedHost host;
  ASSERT_TRUE(host.IsLoaded());
  host.answer = vlm::GEMB_R_V_YES; // replace the file of an earlier run
  auto doc = host::LoadSceneDocument(std::string(VLM_SOURCE_DIR) + "/scenes/hierarchy.json");
  ASSERT_TRUE(doc.IsOk()) << doc.GetError().GetMessage();
  const std::string path = vlmtest::OutputPath(std::string("hierarchy/") + c.file);
  host::Settings settings = {{"GLTFEXPORTER_FLIPZ", c.flip ? "true" : "false"}, {"GLTFEXPORTER_SCALE", c.unit}};
  if (path.ends_with(".glb"))
    settings.push_back({"GLTFEXPORTER_BINARY", "true"});
  ASSERT_EQ(host.Export(doc.GetValue().get(), path, settings), 0);

  tinygltf::Model model;
  ASSERT_TRUE(vlmtest::LoadGltf(path, model));
  ASSERT_EQ(model.scenes.size(), 1u);
  std::map<std::string, Matrix4> globals;
  Matrix4 identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (int root : model.scenes[0].nodes)
    CollectGlobals(model, root, identity, globals);
  EXPECT_GE(globals.size(), 3u);

  size_t compared = 0;
  doc.GetValue()->ForEachObject(
      [&](host::HostObject& op)
      {
        auto found = globals.find(op.GetName().Std());
        if (found == globals.end())
          return;
        ++compared;
        const Matrix4 expected = Expected(op.GetMg(), c.flip, c.unitScale);
        for (int i = 0; i < 16; ++i)
          EXPECT_NEAR(found->second[i], expected[i], 1e-4 * std::max(1.0, std::abs(expected[i])))
              << op.GetName().Std() << " element " << i;
      });
  EXPECT_EQ(compared, globals.size()) << "every node must come from an object of the scene";
}

INSTANTIATE_TEST_SUITE_P(Files, HierarchyE2E,
                         ::testing::Values(Case{"flip_m.gltf", true, "1 m", 0.01},
                                           Case{"plain_cm.glb", false, "cm", 1.0},
                                           Case{"flip_mm.glb", true, "mm", 10.0}));

} // namespace
