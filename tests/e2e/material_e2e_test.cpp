// Host standard materials exported through the loaded plug-in and read back with tinygltf: factors, alpha modes,
// names, and which meshes share a material.
#include "material.h"
#include "scene.h"
#include "scenefile.h"
#include "support.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using host::HostDocument;
using host::HostMaterial;
using host::HostObject;

// What an object's material is in the file, from the host's values.
struct Expected
{
  const char* object;
  // Empty for the default material that an object without any tag receives.
  const char* material;
  // RGBA as stored in the file. The colour is multiplied by brightness, e.g. Plain gives 0.5 ×
  // (0.8, 0.4, 0.2) = (0.4, 0.2, 0.1). Alpha is 1 minus the transparency brightness, e.g. 0.6 for
  // Glass.
  std::vector<double> baseColor;
  // Stays 1 unless a reflectance layer sets it, as Metal's layer does with 0.9.
  double metallic;
  double roughness;
  // Luminance colour times its brightness, e.g. Lamp: 0.8 × (1, 0.5, 0.25) = (0.8, 0.4, 0.2). It
  // is zero without a luminance channel.
  std::vector<double> emissive;
  // In this table only materials with transparency enabled expect BLEND; all others expect OPAQUE.
  const char* alphaMode;
};

// The scene of scenes/materials.json, which BuildScene also makes in memory.
// Plain: colour (0.8, 0.4, 0.2) at brightness 0.5. Glass: colour (0.2, 0.6, 1) and transparency (1, 1, 1) at 0.4.
// Lamp: luminance (1, 0.5, 0.25) at 0.8, colour off. Metal: grey 0.5 with a reflectance layer of roughness 0.3 and
// metallic 0.9. An object with two tags takes the later one; a child without a tag takes its parent's; an object
// without any tag gets a default material of its own.
const Expected EXPECTED[] = {
    {"PlainCube", "Plain", {0.4, 0.2, 0.1, 1}, 1, 1, {0, 0, 0}, "OPAQUE"},
    {"GlassPane", "Glass", {0.2, 0.6, 1, 0.6}, 1, 1, {0, 0, 0}, "BLEND"},
    {"LampA", "Lamp", {1, 1, 1, 1}, 1, 1, {0.8, 0.4, 0.2}, "OPAQUE"},
    {"LampB", "Lamp", {1, 1, 1, 1}, 1, 1, {0.8, 0.4, 0.2}, "OPAQUE"},
    {"MetalParent", "Metal", {0.5, 0.5, 0.5, 1}, 0.9, 0.3, {0, 0, 0}, "OPAQUE"},
    {"MetalChild", "Metal", {0.5, 0.5, 0.5, 1}, 0.9, 0.3, {0, 0, 0}, "OPAQUE"},
    {"TwoTags", "Glass", {0.2, 0.6, 1, 0.6}, 1, 1, {0, 0, 0}, "BLEND"},
    {"Untagged", "", {1, 1, 1, 1}, 1, 1, {0, 0, 0}, "OPAQUE"},
};

// Inserts a new material into the document, which takes ownership, names it, then lets setUp
// enable channels and set values. The returned reference stays valid while the document keeps the
// material.
HostMaterial& AddMaterial(HostDocument& doc, const char* name, const std::function<void(HostMaterial&)>& setUp)
{
  HostMaterial* material = doc.InsertMaterial(std::make_unique<HostMaterial>());
  material->SetName(name);
  setUp(*material);
  return *material;
}

// Each object is the same unit quad in the XY plane, shifted along X by x, so the objects do not
// overlap. parent is optional and nests the new object under it.
HostObject& AddObject(HostDocument& doc, const char* name, double x, HostObject* parent = nullptr)
{
  HostObject* op = doc.InsertObject(std::make_unique<HostObject>(vlm::ObjectType::Polygon), parent);
  op->SetName(name);
  op->SetRelPos({x, 0, 0});
  op->SetPoints({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  op->SetPolygons({{0, 1, 2, 3}});
  return *op;
}

// Adds a new texture tag each call. Linking one object twice leaves it with two tags.
void Link(HostObject& op, HostMaterial& material)
{
  op.AddTag(std::make_unique<host::TextureTag>())->SetMaterial(&material);
}

// A channel's values count only once the channel is enabled.
void Enable(HostMaterial& material, int32_t channel)
{
  material.EditChannel(channel)->SetEnabled(true);
}

std::unique_ptr<HostDocument> BuildScene()
{
  auto doc = std::make_unique<HostDocument>();
  HostMaterial& plain = AddMaterial(*doc, "Plain",
                                    [](HostMaterial& m)
                                    {
                                      Enable(m, vlm::ChannelId::Color);
                                      m.GetSettings()->SetVector(vlm::MaterialParameter::Color, {0.8, 0.4, 0.2});
                                      m.GetSettings()->SetFloat(vlm::MaterialParameter::ColorBrightness, 0.5);
                                    });
  HostMaterial& glass = AddMaterial(*doc, "Glass",
                                    [](HostMaterial& m)
                                    {
                                      Enable(m, vlm::ChannelId::Color);
                                      Enable(m, vlm::ChannelId::Transparency);
                                      m.GetSettings()->SetVector(vlm::MaterialParameter::Color, {0.2, 0.6, 1.0});
                                      m.GetSettings()->SetVector(vlm::MaterialParameter::TransparencyColor, {1, 1, 1});
                                      m.GetSettings()->SetFloat(vlm::MaterialParameter::TransparencyBrightness, 0.4);
                                    });
  HostMaterial& lamp =
      AddMaterial(*doc, "Lamp",
                  [](HostMaterial& m)
                  {
                    Enable(m, vlm::ChannelId::Luminance);
                    m.GetSettings()->SetVector(vlm::MaterialParameter::LuminanceColor, {1.0, 0.5, 0.25});
                    m.GetSettings()->SetFloat(vlm::MaterialParameter::LuminanceBrightness, 0.8);
                  });
  HostMaterial& metal = AddMaterial(*doc, "Metal",
                                    [](HostMaterial& m)
                                    {
                                      Enable(m, vlm::ChannelId::Color);
                                      Enable(m, vlm::ChannelId::Reflection);
                                      m.GetSettings()->SetVector(vlm::MaterialParameter::Color, {0.5, 0.5, 0.5});
                                      // The new layer becomes the primary one. Its parameters are
                                      // then addressed as offsets from the base returned by
                                      // LayerBase.
                                      m.SetPrimaryLayerIndices(m.AddLayer(1), -1);
                                      const int32_t base = vlm::LayerBase(1);
                                      m.GetSettings()->SetFloat(base + vlm::LayerParameter::Roughness, 0.3);
                                      m.GetSettings()->SetFloat(base + vlm::LayerParameter::Metallic, 0.9);
                                    });
  // Objects are placed 2 apart along X.
  Link(AddObject(*doc, "PlainCube", 0), plain);
  Link(AddObject(*doc, "GlassPane", 2), glass);
  Link(AddObject(*doc, "LampA", 4), lamp);
  Link(AddObject(*doc, "LampB", 6), lamp);
  HostObject& parent = AddObject(*doc, "MetalParent", 8);
  Link(parent, metal);
  // MetalChild has no tag, so it takes its parent's Metal material.
  AddObject(*doc, "MetalChild", 1, &parent);
  HostObject& twoTags = AddObject(*doc, "TwoTags", 10);
  // Plain is linked first and Glass second. The expectations require the later tag, Glass, to win.
  Link(twoTags, plain);
  Link(twoTags, glass);
  // Has no tag and no parent, so it gets a default material of its own.
  AddObject(*doc, "Untagged", 12);
  return doc;
}

struct ExportCase
{
  // Whether the scene comes from scenes/materials.json or from BuildScene. Both sources must
  // produce the same file contents.
  bool fromFile;
  bool binary;
  bool doubleSided;

  // Names each case in the test output.
  friend std::ostream& operator<<(std::ostream& out, const ExportCase& c)
  {
    return out << (c.fromFile ? "scenes/materials.json" : "in memory") << (c.binary ? " .glb" : " .gltf")
               << (c.doubleSided ? " double-sided" : "");
  }
};

class MaterialExportTest : public ::testing::TestWithParam<ExportCase>
{
};

TEST_P(MaterialExportTest, FactorsAlphaModesAndNamesAsTheHostGivesThem)
{
  const ExportCase& param = GetParam();
  std::unique_ptr<HostDocument> doc;
  if (param.fromFile)
  {
    auto loaded = host::LoadSceneDocument(std::string(VLM_SOURCE_DIR) + "/scenes/materials.json");
    ASSERT_TRUE(loaded.IsOk()) << loaded.GetError().GetMessage();
    doc = std::move(loaded.GetValue());
  }
  else
  {
    doc = BuildScene();
  }
  vlmtest::LoadedHost loadedHost;
  ASSERT_TRUE(loadedHost.IsLoaded());
  // Each case gets its own file name, so the four cases never overwrite one another.
  const std::string path =
      vlmtest::OutputPath(std::string("material/") + (param.fromFile ? "materials" : "in-memory") +
                          (param.doubleSided ? "-double-sided" : "") + (param.binary ? ".glb" : ".gltf"));
  std::filesystem::remove(path);
  ASSERT_EQ(loadedHost.Export(doc.get(), path,
                              {{"GLTFEXPORTER_BINARY", param.binary ? "true" : "false"},
                               {"GLTFEXPORTER_DOUBLESIDED", param.doubleSided ? "true" : "false"}}),
            0);
  tinygltf::Model model;
  ASSERT_TRUE(vlmtest::LoadGltf(path, model));

  // Maps each node that has a mesh to the material of that mesh's first primitive. Nodes without a
  // mesh are skipped.
  std::map<std::string, int> materialOf;
  for (const tinygltf::Node& node : model.nodes)
    if (node.mesh >= 0)
      materialOf[node.name] = model.meshes.at(size_t(node.mesh)).primitives.at(0).material;
  for (const Expected& expected : EXPECTED)
  {
    SCOPED_TRACE(expected.object);
    // Each object must appear as exactly one node that has a mesh.
    ASSERT_EQ(materialOf.count(expected.object), 1u);
    // A material index of -1 converts to a huge size_t, so at() throws and the test fails.
    const tinygltf::Material& material = model.materials.at(size_t(materialOf[expected.object]));
    EXPECT_EQ(material.name, expected.material);
    ASSERT_EQ(material.pbrMetallicRoughness.baseColorFactor.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
      EXPECT_NEAR(material.pbrMetallicRoughness.baseColorFactor[i], expected.baseColor[i], 1e-12);
    EXPECT_NEAR(material.pbrMetallicRoughness.metallicFactor, expected.metallic, 1e-12);
    EXPECT_NEAR(material.pbrMetallicRoughness.roughnessFactor, expected.roughness, 1e-12);
    ASSERT_EQ(material.emissiveFactor.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
      EXPECT_NEAR(material.emissiveFactor[i], expected.emissive[i], 1e-12);
    EXPECT_EQ(material.alphaMode, expected.alphaMode);
    // Every material, including the default one, must follow the double-sided setting.
    EXPECT_EQ(material.doubleSided, param.doubleSided);
    EXPECT_EQ(material.pbrMetallicRoughness.baseColorTexture.index, -1);
  }
  // One entry per host material, shared by all its meshes, and one for the object without a tag.
  EXPECT_EQ(materialOf["LampA"], materialOf["LampB"]);
  EXPECT_EQ(materialOf["MetalParent"], materialOf["MetalChild"]);
  EXPECT_EQ(materialOf["GlassPane"], materialOf["TwoTags"]);
  // Five materials: Plain, Glass, Lamp, Metal, and the default material for Untagged.
  EXPECT_EQ(model.materials.size(), 5u);
  EXPECT_TRUE(model.textures.empty());
  EXPECT_TRUE(model.images.empty());
  EXPECT_TRUE(model.samplers.empty());
}

// The four cases cover each scene source with both file kinds and both double-sided values.
INSTANTIATE_TEST_SUITE_P(Material, MaterialExportTest,
                         ::testing::Values(ExportCase{false, false, false}, ExportCase{false, true, true},
                                           ExportCase{true, false, true}, ExportCase{true, true, false}));

} // namespace
