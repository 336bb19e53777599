// The sample meshes exported through the loaded plug-in and read back with tinygltf, corner by corner.
#include "scene.h"
#include "scenefile.h"
#include "support.h"

#include <cmath>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

namespace
{

struct MeshCase
{
  // Scene name, read from scenes/<scene>.json.
  const char* scene;
  // Name of the object in the scene, and of its node in the file.
  const char* object;
  bool binary;
  bool flip;
  // The export unit, and the factor from the scene's unit (cm) to it.
  const char* unit;
  double scale;
  // The alpha mode expected on the material of the object's primitive.
  const char* alphaMode;

  // Names each case in the test output.
  friend std::ostream& operator<<(std::ostream& out, const MeshCase& c)
  {
    return out << c.scene << (c.binary ? ".glb" : ".gltf") << (c.flip ? "" : " unflipped") << " in " << c.unit;
  }
};

// The host's view of an object after the export's triangulation: triangles, per-corner normals and UVs.
struct HostTriangles
{
  // Indexed by each triangle's a, b and c.
  std::vector<vlm::Vector> points;
  std::vector<vlm::Polygon> triangles;
  std::vector<vlm::Vector32> normals; // four per triangle; empty without a Phong tag
  std::vector<vlm::PolygonUVW> uvws;  // one per triangle; empty without a UVW tag
};

HostTriangles Triangulated(const host::HostObject& op)
{
  // Triangulates a copy, so the document still holds its original polygons when the plug-in
  // exports it.
  std::unique_ptr<host::HostObject> copy = op.CloneTree();
  vlm::CommandArguments command;
  command.op = copy.get();
  // EXPECT and not ASSERT, because this function returns a value and an ASSERT needs a void
  // function.
  EXPECT_TRUE(host::RunModelingCommand(vlm::ModelingCommand::Triangulate, command));
  HostTriangles result{copy->FindTag<host::PointTag>(vlm::TagType::Points)->Data(),
                       copy->FindTag<host::PolygonTag>(vlm::TagType::Polygons)->Data(),
                       copy->GetPhongNormals(),
                       {}};
  // UVs are read only when the copy has a UVW tag.
  if (const auto* uvw = copy->FindTag<host::UVWTag>(vlm::TagType::UVW))
    result.uvws = uvw->Data();
  return result;
}

// Visits every object and keeps the last one whose name matches. Returns null when no object
// matches.
host::HostObject* FindObject(const host::HostDocument& doc, const std::string& name)
{
  host::HostObject* found = nullptr;
  doc.ForEachObject(
      [&](host::HostObject& op)
      {
        if (op.GetName().Std() == name)
          found = &op;
      });
  return found;
}

// Takes the first node with this name that has a mesh, and only that mesh's first primitive.
const tinygltf::Primitive* FindPrimitive(const tinygltf::Model& model, const std::string& nodeName)
{
  for (const tinygltf::Node& node : model.nodes)
    if (node.name == nodeName && node.mesh >= 0)
      return &model.meshes.at(size_t(node.mesh)).primitives.at(0);
  return nullptr;
}

class MeshExportTest : public ::testing::TestWithParam<MeshCase>
{
};

TEST_P(MeshExportTest, TrianglesReproduceTheHostCornerByCorner)
{
  const MeshCase& param = GetParam();
  auto loaded = host::LoadSceneDocument(std::string(VLM_SOURCE_DIR) + "/scenes/" + param.scene + ".json");
  ASSERT_TRUE(loaded.IsOk()) << loaded.GetError().GetMessage();
  std::unique_ptr<host::HostDocument> doc = std::move(loaded.GetValue());
  const host::HostObject* op = FindObject(*doc, param.object);
  ASSERT_NE(op, nullptr);
  // The host's triangles are taken before the export and serve as the reference.
  const HostTriangles host = Triangulated(*op);

  vlmtest::LoadedHost loadedHost;
  ASSERT_TRUE(loadedHost.IsLoaded());
  // The name depends on scene, flip and file kind; across the six cases these give six distinct
  // files.
  const std::string path = vlmtest::OutputPath(std::string("mesh/") + param.scene + (param.flip ? "" : "-unflipped") +
                                               (param.binary ? ".glb" : ".gltf"));
  std::filesystem::remove(path);
  ASSERT_EQ(loadedHost.Export(doc.get(), path,
                              {{"GLTFEXPORTER_BINARY", param.binary ? "true" : "false"},
                               {"GLTFEXPORTER_FLIPZ", param.flip ? "true" : "false"},
                               {"GLTFEXPORTER_SCALE", param.unit}}),
            0);
  tinygltf::Model model;
  ASSERT_TRUE(vlmtest::LoadGltf(path, model));
  const tinygltf::Primitive* primitive = FindPrimitive(model, param.object);
  ASSERT_NE(primitive, nullptr);
  EXPECT_EQ(primitive->mode, TINYGLTF_MODE_TRIANGLES);
  EXPECT_EQ(model.materials.at(size_t(primitive->material)).alphaMode, param.alphaMode);

  const std::vector<uint32_t> indices = vlmtest::AccessorIndices(model, primitive->indices);
  const std::vector<float> positions = vlmtest::AccessorFloats(model, primitive->attributes.at("POSITION"));
  // The file must carry NORMAL exactly when the host has Phong normals, and TEXCOORD_0 exactly
  // when it has a UVW tag.
  const bool hasNormals = !host.normals.empty();
  const bool hasUVs = !host.uvws.empty();
  EXPECT_EQ(primitive->attributes.count("NORMAL"), hasNormals ? 1u : 0u);
  EXPECT_EQ(primitive->attributes.count("TEXCOORD_0"), hasUVs ? 1u : 0u);
  const std::vector<float> normals =
      hasNormals ? vlmtest::AccessorFloats(model, primitive->attributes.at("NORMAL")) : std::vector<float>{};
  const std::vector<float> uvs =
      hasUVs ? vlmtest::AccessorFloats(model, primitive->attributes.at("TEXCOORD_0")) : std::vector<float>{};
  // One index per corner, three per host triangle.
  ASSERT_EQ(indices.size(), 3 * host.triangles.size());

  const float zSign = param.flip ? -1.0f : 1.0f;
  const size_t cornerCount = indices.size();
  for (size_t k = 0; k < host.triangles.size(); ++k)
  {
    for (int c = 0; c < 3; ++c)
    {
      // The flip reverses the whole index list: triangles in reverse order, each one's corners reversed.
      const size_t corner = 3 * k + size_t(c);
      // With a flip, the corner at the reversed position is read. For example, with 12 indices,
      // corner 0 of triangle 0 reads index 11.
      const size_t vertex = indices.at(param.flip ? cornerCount - 1 - corner : corner);
      SCOPED_TRACE("triangle " + std::to_string(k) + " corner " + std::to_string(c));
      // vertex indexes the three floats of one position, so its last float must lie within the
      // array.
      ASSERT_LT(3 * vertex + 2, positions.size());
      const vlm::Polygon& triangle = host.triangles[k];
      const vlm::Vector& p = host.points[size_t(c == 0 ? triangle.a : c == 1 ? triangle.b : triangle.c)];
      // Compared exactly, so the plug-in must convert the same product, point times scale, to
      // float.
      EXPECT_EQ(positions[3 * vertex], float(p.x * param.scale));
      EXPECT_EQ(positions[3 * vertex + 1], float(p.y * param.scale));
      // Z is scaled first, then its sign is flipped when flipping.
      EXPECT_EQ(positions[3 * vertex + 2], float(p.z * param.scale) * zSign);
      if (hasNormals)
      {
        // Written with unit length.
        const vlm::Vector32& n = host.normals[4 * k + size_t(c)];
        // The expected normal is the host normal divided by its length, e.g. (0, 0, 2) becomes (0,
        // 0, 1).
        const double length = std::hypot(n.x, n.y, n.z);
        ASSERT_GT(length, 0.0);
        EXPECT_NEAR(normals.at(3 * vertex), n.x / length, 1e-6);
        EXPECT_NEAR(normals.at(3 * vertex + 1), n.y / length, 1e-6);
        EXPECT_NEAR(normals.at(3 * vertex + 2), n.z / length * zSign, 1e-6);
      }
      if (hasUVs)
      {
        const vlm::PolygonUVW& uvw = host.uvws[k];
        const vlm::Vector& uv = c == 0 ? uvw.a : c == 1 ? uvw.b : uvw.c;
        // UVs must be written as the host holds them, with no change to u or v.
        EXPECT_EQ(uvs.at(2 * vertex), float(uv.x));
        EXPECT_EQ(uvs.at(2 * vertex + 1), float(uv.y));
      }
    }
  }
}

// Each scene appears in both file kinds. The factors from centimetres are 1 for cm, 0.01 for m and
// 10 for mm. Only the quad's Sheet expects BLEND.
INSTANTIATE_TEST_SUITE_P(Scenes, MeshExportTest,
                         ::testing::Values(MeshCase{"cube", "Cube", false, true, "1 cm", 1.0, "OPAQUE"},
                                           MeshCase{"cube", "Cube", true, false, "1 m", 0.01, "OPAQUE"},
                                           MeshCase{"sphere", "Sphere", false, true, "1 m", 0.01, "OPAQUE"},
                                           MeshCase{"sphere", "Sphere", true, true, "1 cm", 1.0, "OPAQUE"},
                                           MeshCase{"quad", "Sheet", false, true, "1 mm", 10.0, "BLEND"},
                                           MeshCase{"quad", "Sheet", true, false, "1 cm", 1.0, "BLEND"}));

} // namespace
