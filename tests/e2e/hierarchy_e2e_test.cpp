// The sample hierarchy read back: every node's composed transform puts its object where the host puts it.
#include "scenefile.h"
#include "support.h"

#include <array>
#include <cmath>

namespace
{

using vlmtest::Mat4;

// The host's global matrix as glTF sees it: mirrored in Z when flipping, offsets in the export unit.
Mat4 Expected(const vlm::Matrix& mg, bool flip, double unitScale)
{
  const double f = flip ? -1.0 : 1.0;
  const vlm::Vector axes[3] = {mg.xAxis, mg.yAxis, mg.zAxis};
  Mat4 m{};
  // Mat4 is column-major, with column col at m[col*4..col*4+3]. Flipping negates the Z column and
  // the Z row, so the Z-Z element keeps its sign. For example, xAxis (0,0,1) becomes (0,0,-1),
  // while zAxis (0,0,1) stays (0,0,1).
  for (int col = 0; col < 3; ++col)
  {
    const double colSign = col == 2 ? f : 1.0;
    m[col * 4 + 0] = axes[col].x * colSign;
    m[col * 4 + 1] = axes[col].y * colSign;
    m[col * 4 + 2] = axes[col].z * colSign * f;
  }
  // Only the offset is multiplied by the unit factor; the axes are left as they are. For example,
  // with "1 m" at 0.01 an offset of 250 cm becomes 2.5.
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
  // Factor from centimetres to the export unit, e.g. 0.01 for "1 m" and 10 for "mm".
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
  // Flip and unit vary per case. The file kind follows the binary setting and not the suffix, so a
  // .glb name also needs that setting.
  host::SettingTexts settings = {{"GLTFEXPORTER_FLIPZ", c.flip ? "true" : "false"}, {"GLTFEXPORTER_SCALE", c.unit}};
  if (path.ends_with(".glb"))
    settings.push_back({"GLTFEXPORTER_BINARY", "true"});
  ASSERT_EQ(host.Export(doc.GetValue().get(), path, settings), 0);

  tinygltf::Model model;
  ASSERT_TRUE(vlmtest::LoadGltf(path, model));
  ASSERT_EQ(model.scenes.size(), 1u);
  // Global matrices keyed by node name. If two nodes share a name, the later one in the list
  // overwrites the earlier.
  std::map<std::string, Mat4> globals;
  const std::vector<Mat4> matrices = vlmtest::NodeGlobalMatrices(model);
  for (size_t i = 0; i < matrices.size(); ++i)
    globals[model.nodes[i].name] = matrices[i];
  EXPECT_GE(globals.size(), 3u);

  size_t compared = 0;
  doc.GetValue()->ForEachObject(
      [&](host::HostObject& op)
      {
        auto found = globals.find(op.GetName().Std());
        // Objects are matched to nodes by name. An object with no node of its name is skipped and
        // not counted.
        if (found == globals.end())
          return;
        ++compared;
        const Mat4 expected = Expected(op.GetGlobalMatrix(), c.flip, c.unitScale);
        // The tolerance grows with the element's size so that large offsets still compare. For
        // example, an expected offset of 1000 allows a difference of 0.1.
        for (int i = 0; i < 16; ++i)
          EXPECT_NEAR(found->second[i], expected[i], 1e-4 * std::max(1.0, std::abs(expected[i])))
              << op.GetName().Std() << " element " << i;
      });
  // Each node name must have been matched by an object during the walk.
  EXPECT_EQ(compared, globals.size()) << "every node must come from an object of the scene";
}

INSTANTIATE_TEST_SUITE_P(Files, HierarchyE2E,
                         ::testing::Values(Case{"flip_m.gltf", true, "1 m", 0.01},
                                           Case{"plain_cm.glb", false, "cm", 1.0},
                                           Case{"flip_mm.glb", true, "mm", 10.0}));

} // namespace
