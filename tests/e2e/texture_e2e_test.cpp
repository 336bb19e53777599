// Textured materials exported through the loaded plug-in: images merged, encoded, embedded and shared, read back and
// decoded with tinygltf; failures of texture files named in the error.
#include "bitmap.h"
#include "material.h"
#include "scene.h"
#include "scenefile.h"
#include "support.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stb_image.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using host::HostDocument;
using host::HostMaterial;
using host::HostObject;

struct Rgb
{
  int r = 0, g = 0, b = 0;
};

// The colour texture: a left block (200, 100, 50) and a right block (20, 60, 220), 8 x 8 each.
constexpr Rgb PAINT_LEFT{200, 100, 50};
constexpr Rgb PAINT_RIGHT{20, 60, 220};
// Mix 0.25 lightens (200, 100, 50) to this.
constexpr Rgb PAINT_LEFT_LIGHTENED{227, 170, 142};
// The alpha texture, 4 x 4: top half 60, bottom half 240.
constexpr int MASK_TOP = 60;
constexpr int MASK_BOTTOM = 240;
// The normal and luminance texture.
constexpr Rgb BUMPS{128, 140, 250};

void WritePng(const fs::path& path, int32_t width, int32_t height, const std::function<Rgb(int32_t, int32_t)>& pixel)
{
  host::HostBitmap bitmap;
  ASSERT_EQ(bitmap.Init(width, height, 24, 0), vlm::IMAGERESULT::OK);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
    {
      const Rgb c = pixel(x, y);
      bitmap.SetPixel(x, y, c.r, c.g, c.b);
    }
  ASSERT_EQ(bitmap.Save(vlm::Filename(vlm::String(path.string())), vlm::ImageFormat::PNG, vlm::SAVEBIT::NONE),
            vlm::IMAGERESULT::OK);
}

void WriteTextures(const fs::path& folder)
{
  fs::create_directories(folder / "tex");
  WritePng(folder / "paint.png", 16, 8, [](int32_t x, int32_t) { return x < 8 ? PAINT_LEFT : PAINT_RIGHT; });
  // In the "tex" folder beside the document, where the search looks last.
  WritePng(folder / "tex" / "mask.png", 4, 4,
           [](int32_t, int32_t y)
           {
             const int a = y < 2 ? MASK_TOP : MASK_BOTTOM;
             return Rgb{a, a, a};
           });
  WritePng(folder / "bumps.png", 8, 8, [](int32_t, int32_t) { return BUMPS; });
}

HostMaterial& AddMaterial(HostDocument& doc, const char* name)
{
  HostMaterial* material = doc.InsertMaterial(std::make_unique<HostMaterial>());
  material->SetName(name);
  return *material;
}

void SetChannelTexture(HostMaterial& material, int32_t channel, const char* file)
{
  host::HostChannel* found = material.EditChannel(channel);
  found->SetEnabled(true);
  found->EditSettings().SetString(vlm::ChannelParameter::TextureName, vlm::String(file));
}

// Turns reflection on with a primary layer whose roughness and metallic textures are the files.
void SetLayerTextures(HostMaterial& material, const char* roughness, const char* metallic)
{
  material.EditChannel(vlm::ChannelId::Reflection)->SetEnabled(true);
  material.SetPrimaryLayerIndices(material.AddLayer(2), -1);
  const int32_t base = vlm::LayerBase(2);
  material.LinkBitmapShader(base + vlm::LayerParameter::RoughnessTexture, vlm::Filename(roughness));
  material.LinkBitmapShader(base + vlm::LayerParameter::MetallicTexture, vlm::Filename(metallic));
}

// A unit quad linked to the material, named after it unless a name is given; with UVs unless withUVs is false.
void AddObject(HostDocument& doc, HostMaterial& material, double x, const std::string& name = "", bool withUVs = true)
{
  HostObject* op = doc.InsertObject(std::make_unique<HostObject>(vlm::ObjectType::Polygon));
  op->SetName(name.empty() ? material.GetName() : vlm::String(name));
  op->SetRelPos({x, 0, 0});
  op->SetPoints({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  op->SetPolygons({{0, 1, 2, 3}});
  if (withUVs)
    op->AddTag(
        std::make_unique<host::UVWTag>(std::vector<vlm::PolygonUVW>{{{0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}}}));
  op->AddTag(std::make_unique<host::TextureTag>())->SetMaterial(&material);
}

// Materials in the order of their objects:
// Painted and Painted2: colour paint.png with alpha mask.png, so Painted2 shares Painted's image.
// Faded: paint.png at mix 0.25, lightened, so nobody may share it; Plain then writes paint.png's own image, which
// Plain2 shares. Glow: normal and luminance from bumps.png, two images; Bumpy's normal shares the emissive one, the
// one recorded last. Metal: roughness paint.png and metallic mask.png, the same files as Painted's colour and alpha,
// but merged otherwise, so it has an image of its own.
std::unique_ptr<HostDocument> BuildScene(const fs::path& folder)
{
  auto doc = std::make_unique<HostDocument>();
  doc->GetSettings()->SetFilename(vlm::DocumentParameter::Folder, vlm::Filename(vlm::String(folder.string())));
  std::vector<HostMaterial*> materials;
  for (const char* name : {"Painted", "Painted2"})
  {
    HostMaterial& m = AddMaterial(*doc, name);
    SetChannelTexture(m, vlm::ChannelId::Color, "paint.png");
    SetChannelTexture(m, vlm::ChannelId::Alpha, "mask.png");
    materials.push_back(&m);
  }
  for (auto [name, mix] : {std::pair{"Faded", 0.25}, {"Plain", 1.0}, {"Plain2", 0.5}})
  {
    HostMaterial& m = AddMaterial(*doc, name);
    SetChannelTexture(m, vlm::ChannelId::Color, "paint.png");
    m.GetSettings()->SetFloat(vlm::MaterialParameter::ColorTextureMix, mix);
    materials.push_back(&m);
  }
  HostMaterial& glow = AddMaterial(*doc, "Glow");
  SetChannelTexture(glow, vlm::ChannelId::Normal, "bumps.png");
  SetChannelTexture(glow, vlm::ChannelId::Luminance, "bumps.png");
  glow.GetSettings()->SetVector(vlm::MaterialParameter::LuminanceColor, {1, 1, 1});
  HostMaterial& bumpy = AddMaterial(*doc, "Bumpy");
  SetChannelTexture(bumpy, vlm::ChannelId::Normal, "bumps.png");
  HostMaterial& metal = AddMaterial(*doc, "Metal");
  SetLayerTextures(metal, "paint.png", "mask.png");
  materials.insert(materials.end(), {&glow, &bumpy, &metal});
  double x = 0;
  for (HostMaterial* m : materials)
    AddObject(*doc, *m, x += 2);
  return doc;
}

// The files in the host's temporary folder.
std::vector<std::string> TemporaryFiles(host::Application& app)
{
  const vlm::Filename probe = app.GetTable()->files->GetTempUrl("");
  app.GetTable()->files->DeleteFile(probe);
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(probe.GetDirectory().GetString().Std()))
    files.push_back(entry.path().string());
  return files;
}

class TextureExportTest : public ::testing::TestWithParam<bool>
{
protected:
  void SetUp() override
  {
    folder = fs::temp_directory_path() / ("vlm-texture-e2e-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    WriteTextures(folder);
  }
  void TearDown() override { fs::remove_all(folder); }

  fs::path folder;
};

struct Picture
{
  const tinygltf::Image* image = nullptr;

  Rgb At(int x, int y) const
  {
    const unsigned char* p = &image->image[(size_t(y) * image->width + x) * image->component];
    return {p[0], p[1], p[2]};
  }
  int AlphaAt(int x, int y) const { return image->image[(size_t(y) * image->width + x) * image->component + 3]; }
};

void ExpectNear(const Rgb& got, const Rgb& expected, int tolerance, const std::string& what)
{
  EXPECT_NEAR(got.r, expected.r, tolerance) << what;
  EXPECT_NEAR(got.g, expected.g, tolerance) << what;
  EXPECT_NEAR(got.b, expected.b, tolerance) << what;
}

void ExpectEqual(const Rgb& got, const Rgb& expected, const std::string& what)
{
  ExpectNear(got, expected, 0, what);
}

TEST_P(TextureExportTest, ImagesAreMergedEncodedEmbeddedAndShared)
{
  const bool binary = GetParam();
  std::unique_ptr<HostDocument> doc = BuildScene(folder);
  vlmtest::LoadedHost loadedHost;
  ASSERT_TRUE(loadedHost.IsLoaded());
  const std::string path = vlmtest::OutputPath(std::string("texture/in-memory") + (binary ? ".glb" : ".gltf"));
  fs::remove(path);
  ASSERT_EQ(loadedHost.Export(doc.get(), path, {{"GLTFEXPORTER_BINARY", binary ? "true" : "false"}}), 0);
  EXPECT_EQ(TemporaryFiles(loadedHost.app), std::vector<std::string>{});

  tinygltf::Model model;
  ASSERT_TRUE(vlmtest::LoadGltf(path, model));
  std::map<std::string, const tinygltf::Material*> materials;
  for (const tinygltf::Material& m : model.materials)
    materials[m.name] = &m;
  ASSERT_EQ(materials.size(), 8u);
  const auto imageOf = [&](int textureIndex) -> int
  {
    if (textureIndex < 0)
      return -1;
    const tinygltf::Texture& texture = model.textures.at(size_t(textureIndex));
    EXPECT_GE(texture.sampler, 0);
    return texture.source;
  };
  const auto baseColor = [&](const char* name)
  { return imageOf(materials[name]->pbrMetallicRoughness.baseColorTexture.index); };
  const auto picture = [&](int image) { return Picture{&model.images.at(size_t(image))}; };

  // Sharing: only images are shared; every slot has a texture and a sampler of its own.
  EXPECT_EQ(model.images.size(), 6u);
  EXPECT_EQ(model.textures.size(), 9u);
  EXPECT_EQ(model.samplers.size(), 9u);
  EXPECT_EQ(baseColor("Painted"), baseColor("Painted2"));
  EXPECT_NE(baseColor("Faded"), baseColor("Plain"));
  EXPECT_EQ(baseColor("Plain"), baseColor("Plain2"));
  const int glowNormal = imageOf(materials["Glow"]->normalTexture.index);
  const int glowEmissive = imageOf(materials["Glow"]->emissiveTexture.index);
  EXPECT_NE(glowNormal, glowEmissive);
  EXPECT_EQ(imageOf(materials["Bumpy"]->normalTexture.index), glowEmissive);
  const int metal = imageOf(materials["Metal"]->pbrMetallicRoughness.metallicRoughnessTexture.index);
  ASSERT_GE(metal, 0);
  EXPECT_NE(metal, baseColor("Painted"));

  // The file's own image entries: a buffer view and MIME type in ".glb", a data URI in ".gltf".
  const nlohmann::json json = vlmtest::ReadGltfJson(path);
  const auto mimeType = [&](int image)
  {
    const nlohmann::json& entry = json.at("images").at(size_t(image));
    EXPECT_EQ(entry.contains("bufferView"), binary);
    EXPECT_EQ(entry.contains("uri"), !binary);
    if (binary)
      return entry.at("mimeType").get<std::string>();
    const std::string uri = entry.at("uri").get<std::string>();
    const size_t semicolon = uri.find(';');
    EXPECT_EQ(uri.compare(0, 5, "data:"), 0);
    EXPECT_EQ(uri.compare(semicolon, 8, ";base64,"), 0);
    return uri.substr(5, semicolon - 5);
  };

  // Colour with alpha: a PNG of the colour's size, exact colours, the alpha scaled up.
  const Picture painted = picture(baseColor("Painted"));
  EXPECT_EQ(mimeType(baseColor("Painted")), "image/png");
  ASSERT_EQ(painted.image->width, 16);
  ASSERT_EQ(painted.image->height, 8);
  ExpectEqual(painted.At(0, 0), PAINT_LEFT, "painted, left");
  ExpectEqual(painted.At(15, 7), PAINT_RIGHT, "painted, right");
  EXPECT_EQ(painted.AlphaAt(3, 0), MASK_TOP);
  EXPECT_EQ(painted.AlphaAt(12, 7), MASK_BOTTOM);

  // Colour alone: JPEG, lightened below mix 0.5.
  EXPECT_EQ(mimeType(baseColor("Faded")), "image/jpeg");
  ExpectNear(picture(baseColor("Faded")).At(2, 4), PAINT_LEFT_LIGHTENED, 3, "faded");
  ExpectNear(picture(baseColor("Plain")).At(2, 4), PAINT_LEFT, 3, "plain, left");
  ExpectNear(picture(baseColor("Plain")).At(13, 4), PAINT_RIGHT, 3, "plain, right");

  // Roughness in green (the brightest component of paint), metallic in blue, at the roughness file's size.
  const Picture roughMetal = picture(metal);
  EXPECT_EQ(mimeType(metal), "image/jpeg");
  EXPECT_EQ(roughMetal.image->width, 16);
  ExpectNear(roughMetal.At(2, 0), {255, PAINT_LEFT.r, MASK_TOP}, 3, "metal, top left");
  ExpectNear(roughMetal.At(13, 7), {255, PAINT_RIGHT.b, MASK_BOTTOM}, 3, "metal, bottom right");

  for (int image : {glowNormal, glowEmissive})
  {
    EXPECT_EQ(mimeType(image), "image/jpeg");
    ExpectNear(picture(image).At(4, 4), BUMPS, 3, "bumps");
  }
}

INSTANTIATE_TEST_SUITE_P(Texture, TextureExportTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "glb" : "gltf"; });

TEST_P(TextureExportTest, BadTextureFilesFailTheExportNamingTheFile)
{
  struct Case
  {
    const char* file;
    std::string bytes;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"cut.png", "\x89PNG\r\n\x1a\n", "the image data is corrupt or cut short"},
      {"notes.jpg", "just some text", "format not supported (the host reads PNG, JPEG, BMP and TGA)"},
  };
  // Permissions don't hold back the superuser.
  if (::geteuid() != 0)
    cases.push_back({"locked.png", "", "the file can't be read"});
  for (const Case& c : cases)
  {
    const fs::path file = folder / c.file;
    if (c.bytes.empty())
    {
      fs::copy_file(folder / "paint.png", file, fs::copy_options::overwrite_existing);
      fs::permissions(file, fs::perms::none);
    }
    else
      std::ofstream(file, std::ios::binary) << c.bytes;
    auto doc = std::make_unique<HostDocument>();
    doc->GetSettings()->SetFilename(vlm::DocumentParameter::Folder, vlm::Filename(vlm::String(folder.string())));
    HostMaterial& m = AddMaterial(*doc, "Broken");
    SetChannelTexture(m, vlm::ChannelId::Color, c.file);
    AddObject(*doc, m, 0);

    vlmtest::LoadedHost loadedHost;
    ASSERT_TRUE(loadedHost.IsLoaded());
    const std::string path = (folder / (std::string("broken") + (GetParam() ? ".glb" : ".gltf"))).string();
    EXPECT_NE(loadedHost.Export(doc.get(), path, {{"GLTFEXPORTER_BINARY", GetParam() ? "true" : "false"}}), 0);
    EXPECT_FALSE(fs::exists(path)) << c.file;
    const std::string expected = "Could not Init Texture Bitmap. " + file.string() + ": " + c.reason;
    EXPECT_TRUE(std::any_of(loadedHost.diagnostics.begin(), loadedHost.diagnostics.end(),
                            [&](const std::string& line) { return line.find(expected) != std::string::npos; }))
        << c.file << ": no diagnostic line holds \"" << expected << "\"";
    EXPECT_EQ(TemporaryFiles(loadedHost.app), std::vector<std::string>{});
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Meshes without UVs

struct UVCase
{
  bool binary;
  // GLTFEXPORTER_UVS.
  bool exportUVs;
};

class MeshesWithoutUVsTest : public ::testing::TestWithParam<UVCase>
{
protected:
  void SetUp() override
  {
    folder = fs::temp_directory_path() / ("vlm-texture-uvs-e2e-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    WriteTextures(folder);
  }
  void TearDown() override { fs::remove_all(folder); }

  fs::path folder;
};

// An object without UVs whose material has textures gets the material without them: no texture of its material may
// ask for TEXCOORD_0, which its primitive lacks. Images are written only for meshes with UVs.
TEST_P(MeshesWithoutUVsTest, GetTheirMaterialWithoutTexturesAndOnlyMeshesWithUVsGetImages)
{
  const UVCase param = GetParam();
  auto doc = std::make_unique<HostDocument>();
  doc->GetSettings()->SetFilename(vlm::DocumentParameter::Folder, vlm::Filename(vlm::String(folder.string())));
  HostMaterial& painted = AddMaterial(*doc, "Painted");
  SetChannelTexture(painted, vlm::ChannelId::Color, "paint.png");
  SetChannelTexture(painted, vlm::ChannelId::Alpha, "mask.png");
  HostMaterial& glow = AddMaterial(*doc, "Glow");
  SetChannelTexture(glow, vlm::ChannelId::Normal, "bumps.png");
  SetChannelTexture(glow, vlm::ChannelId::Luminance, "bumps.png");
  HostMaterial& plain = AddMaterial(*doc, "Plain");
  plain.EditChannel(vlm::ChannelId::Color)->SetEnabled(true);
  plain.GetSettings()->SetVector(vlm::MaterialParameter::Color, {0.8, 0.4, 0.2});
  // Reflectance-layer textures, one of them a file no reader takes: never read for a mesh that can't show them.
  std::ofstream(folder / "broken.png", std::ios::binary) << "\x89PNG\r\n\x1a\n but no image";
  HostMaterial& metal = AddMaterial(*doc, "Metal");
  SetLayerTextures(metal, "paint.png", "broken.png");
  struct Object
  {
    std::string name;
    HostMaterial* material;
    bool withUVs;
  };
  // The bare objects come first, so that the entries without textures are written before the textured one.
  const std::vector<Object> objects = {{"Painted bare 1", &painted, false}, {"Painted with UVs", &painted, true},
                                       {"Painted bare 2", &painted, false}, {"Glow bare", &glow, false},
                                       {"Metal bare", &metal, false},       {"Plain bare", &plain, false},
                                       {"Plain with UVs", &plain, true}};
  double x = 0;
  for (const Object& object : objects)
    AddObject(*doc, *object.material, x += 2, object.name, object.withUVs);

  vlmtest::LoadedHost loadedHost;
  ASSERT_TRUE(loadedHost.IsLoaded());
  const std::string path = vlmtest::OutputPath(std::string("texture/without-uvs") +
                                               (param.exportUVs ? "" : "-uvs-off") + (param.binary ? ".glb" : ".gltf"));
  fs::remove(path);
  ASSERT_EQ(loadedHost.Export(doc.get(), path,
                              {{"GLTFEXPORTER_BINARY", param.binary ? "true" : "false"},
                               {"GLTFEXPORTER_UVS", param.exportUVs ? "true" : "false"}}),
            0);
  EXPECT_EQ(TemporaryFiles(loadedHost.app), std::vector<std::string>{});
  tinygltf::Model model;
  ASSERT_TRUE(vlmtest::LoadGltf(path, model));

  std::map<std::string, const tinygltf::Primitive*> primitiveOf;
  for (const tinygltf::Node& node : model.nodes)
    primitiveOf[node.name] = &model.meshes.at(size_t(node.mesh)).primitives.at(0);
  ASSERT_EQ(primitiveOf.size(), objects.size());
  const auto hasTextures = [](const tinygltf::Material& m)
  {
    return m.pbrMetallicRoughness.baseColorTexture.index >= 0 ||
           m.pbrMetallicRoughness.metallicRoughnessTexture.index >= 0 || m.normalTexture.index >= 0 ||
           m.occlusionTexture.index >= 0 || m.emissiveTexture.index >= 0;
  };
  std::map<std::string, std::set<int>> entriesOf;
  std::set<int> texturedEntries;
  for (const Object& object : objects)
  {
    SCOPED_TRACE(object.name);
    const tinygltf::Primitive& primitive = *primitiveOf.at(object.name);
    const bool texCoords = object.withUVs && param.exportUVs;
    EXPECT_EQ(primitive.attributes.count("TEXCOORD_0"), texCoords ? 1u : 0u);
    const tinygltf::Material& material = model.materials.at(size_t(primitive.material));
    EXPECT_EQ(material.name, object.material->GetName().Std());
    entriesOf[material.name].insert(primitive.material);
    // Textures only where the primitive has the coordinates, and there whenever the material has texture files.
    EXPECT_EQ(hasTextures(material), texCoords && object.material != &plain);
    if (hasTextures(material))
      texturedEntries.insert(primitive.material);
    const bool leftOut = !texCoords && object.material != &plain;
    const std::string line = "Object \"" + object.name + "\" has no UVs";
    EXPECT_EQ(std::count_if(loadedHost.diagnostics.begin(), loadedHost.diagnostics.end(),
                            [&](const std::string& d) { return d.find(line) != std::string::npos; }),
              leftOut ? 1 : 0);
  }
  // One entry per host material and kind of mesh, shared; a material without texture files has one for both kinds.
  EXPECT_EQ(entriesOf["Painted"].size(), param.exportUVs ? 2u : 1u);
  EXPECT_EQ(entriesOf["Glow"].size(), 1u);
  EXPECT_EQ(entriesOf["Metal"].size(), 1u);
  EXPECT_EQ(entriesOf["Plain"].size(), 1u);
  EXPECT_EQ(model.materials.size(), entriesOf["Painted"].size() + 3);
  // The two entries of a material differ only in their textures.
  const tinygltf::Material& first = model.materials.at(size_t(*entriesOf["Painted"].begin()));
  const tinygltf::Material& last = model.materials.at(size_t(*entriesOf["Painted"].rbegin()));
  EXPECT_EQ(first.pbrMetallicRoughness.baseColorFactor, last.pbrMetallicRoughness.baseColorFactor);
  EXPECT_EQ(first.pbrMetallicRoughness.metallicFactor, last.pbrMetallicRoughness.metallicFactor);
  EXPECT_EQ(first.pbrMetallicRoughness.roughnessFactor, last.pbrMetallicRoughness.roughnessFactor);
  EXPECT_EQ(first.emissiveFactor, last.emissiveFactor);
  EXPECT_EQ(first.alphaMode, "BLEND");
  EXPECT_EQ(last.alphaMode, "BLEND");

  if (!param.exportUVs)
  {
    EXPECT_TRUE(texturedEntries.empty());
    const nlohmann::json json = vlmtest::ReadGltfJson(path);
    for (const char* key : {"images", "samplers", "textures"})
      EXPECT_FALSE(json.contains(key)) << key;
    return;
  }
  // Only Painted's image: Glow's and Metal's images are never made, as no mesh with UVs uses them.
  ASSERT_EQ(texturedEntries.size(), 1u);
  ASSERT_EQ(model.images.size(), 1u);
  EXPECT_EQ(model.textures.size(), 1u);
  const Picture image{&model.images[0]};
  ASSERT_EQ(image.image->component, 4);
  ASSERT_EQ(image.image->width, 16);
  ASSERT_EQ(image.image->height, 8);
  ExpectEqual(image.At(1, 1), PAINT_LEFT, "painted, left");
  ExpectEqual(image.At(14, 6), PAINT_RIGHT, "painted, right");
  EXPECT_EQ(image.AlphaAt(5, 0), MASK_TOP);
  EXPECT_EQ(image.AlphaAt(9, 7), MASK_BOTTOM);
}

INSTANTIATE_TEST_SUITE_P(
    Texture, MeshesWithoutUVsTest,
    ::testing::Values(UVCase{false, true}, UVCase{true, true}, UVCase{false, false}, UVCase{true, false}),
    [](const auto& info)
    { return std::string(info.param.binary ? "glb" : "gltf") + (info.param.exportUVs ? "" : "_uvs_off"); });

// ---------------------------------------------------------------------------------------------------------------
// The textured sample scene

// A texture file of the sample scene, decoded by an independent reader.
struct Source
{
  int width = 0, height = 0, components = 0;
  std::vector<unsigned char> pixels;

  explicit Source(const std::string& name)
  {
    const std::string path = std::string(VLM_SOURCE_DIR) + "/scenes/textures/" + name;
    stbi_uc* data = stbi_load(path.c_str(), &width, &height, &components, 0);
    EXPECT_NE(data, nullptr) << path;
    if (data)
      pixels.assign(data, data + size_t(width) * height * components);
    stbi_image_free(data);
  }
  Rgb At(int x, int y) const
  {
    const unsigned char* p = &pixels[(size_t(y) * width + x) * components];
    return components >= 3 ? Rgb{p[0], p[1], p[2]} : Rgb{p[0], p[0], p[0]};
  }
};

// The texture files are made of 8 x 8 blocks of one colour; lossy images are compared at the blocks' centres.
constexpr int BLOCK = 8;

class TexturedSceneTest : public ::testing::TestWithParam<bool>
{
};

TEST_P(TexturedSceneTest, ExportsWithTheTextureFilesPixels)
{
  const bool binary = GetParam();
  auto loaded = host::LoadSceneDocument(std::string(VLM_SOURCE_DIR) + "/scenes/textured.json");
  ASSERT_TRUE(loaded.IsOk()) << loaded.GetError().GetMessage();
  vlmtest::LoadedHost loadedHost;
  ASSERT_TRUE(loadedHost.IsLoaded());
  const std::string path = vlmtest::OutputPath(std::string("texture/textured") + (binary ? ".glb" : ".gltf"));
  fs::remove(path);
  ASSERT_EQ(loadedHost.Export(loaded.GetValue().get(), path, {{"GLTFEXPORTER_BINARY", binary ? "true" : "false"}}), 0);
  EXPECT_EQ(TemporaryFiles(loadedHost.app), std::vector<std::string>{});
  tinygltf::Model model;
  ASSERT_TRUE(vlmtest::LoadGltf(path, model));
  const nlohmann::json json = vlmtest::ReadGltfJson(path);

  std::map<std::string, const tinygltf::Material*> materials;
  for (const tinygltf::Material& m : model.materials)
    materials[m.name] = &m;
  ASSERT_EQ(materials.size(), 4u);
  const auto image = [&](int texture) -> const tinygltf::Image&
  { return model.images.at(size_t(model.textures.at(size_t(texture)).source)); };
  const auto mimeType = [&](int texture)
  {
    const nlohmann::json& entry = json.at("images").at(size_t(model.textures.at(size_t(texture)).source));
    return binary ? entry.at("mimeType").get<std::string>()
                  : entry.at("uri").get<std::string>().substr(5, entry.at("uri").get<std::string>().find(';') - 5);
  };
  const auto pixel = [](const tinygltf::Image& picture, int x, int y)
  {
    const unsigned char* p = &picture.image[(size_t(y) * picture.width + x) * picture.component];
    return Rgb{p[0], p[1], p[2]};
  };
  // Every block's centre of a lossy image against the expected colour of that block.
  const auto expectBlocks = [&](int texture, const std::function<Rgb(int, int)>& expected, const std::string& what)
  {
    const tinygltf::Image& picture = image(texture);
    EXPECT_EQ(mimeType(texture), "image/jpeg") << what;
    ASSERT_EQ(picture.width, 32) << what;
    ASSERT_EQ(picture.height, 32) << what;
    for (int by = 0; by < 4; ++by)
      for (int bx = 0; bx < 4; ++bx)
        ExpectNear(pixel(picture, bx * BLOCK + 4, by * BLOCK + 4), expected(bx, by), 3,
                   what + " block " + std::to_string(bx) + ", " + std::to_string(by));
  };

  // Colour with alpha: PNG, every pixel as in the files.
  const Source paint("paint.png"), mask("mask.png");
  const int painted = materials["Painted"]->pbrMetallicRoughness.baseColorTexture.index;
  ASSERT_GE(painted, 0);
  EXPECT_EQ(mimeType(painted), "image/png");
  const tinygltf::Image& paintedImage = image(painted);
  ASSERT_EQ(paintedImage.component, 4);
  ASSERT_EQ(paintedImage.width, paint.width);
  ASSERT_EQ(paintedImage.height, paint.height);
  for (int y = 0; y < paint.height; ++y)
    for (int x = 0; x < paint.width; ++x)
    {
      ExpectEqual(pixel(paintedImage, x, y), paint.At(x, y), "painted");
      ASSERT_EQ(paintedImage.image[(size_t(y) * paintedImage.width + x) * 4 + 3], mask.At(x, y).r);
    }

  // Colour alone at mix 0.25: JPEG, every block lightened; (200, 100, 50) becomes (227, 170, 142).
  const int faded = materials["Faded"]->pbrMetallicRoughness.baseColorTexture.index;
  ASSERT_GE(faded, 0);
  EXPECT_EQ(mimeType(faded), "image/jpeg");
  for (int by = 0; by < 4; ++by)
    for (int bx = 0; bx < 4; ++bx)
    {
      const Rgb source = paint.At(bx * BLOCK, by * BLOCK);
      const Rgb got = pixel(image(faded), bx * BLOCK + 4, by * BLOCK + 4);
      if (source.r == PAINT_LEFT.r && source.g == PAINT_LEFT.g && source.b == PAINT_LEFT.b)
        ExpectNear(got, PAINT_LEFT_LIGHTENED, 3, "faded");
      // At mix 0.25 the brightness moves halfway to white.
      const int brightest = std::max({source.r, source.g, source.b});
      EXPECT_NEAR(std::max({got.r, got.g, got.b}), (brightest + 255) / 2.0, 3) << "faded block " << bx << ", " << by;
    }

  // Roughness (the brightest component of rough.png) in green, metallic (metal.tga's grey) in blue.
  const Source rough("rough.png"), metal("metal.tga");
  const int metallicRoughness = materials["Rough metal"]->pbrMetallicRoughness.metallicRoughnessTexture.index;
  ASSERT_GE(metallicRoughness, 0);
  expectBlocks(
      metallicRoughness,
      [&](int bx, int by)
      {
        const Rgb r = rough.At(bx * BLOCK, by * BLOCK);
        return Rgb{255, std::max({r.r, r.g, r.b}), metal.At(bx * BLOCK, by * BLOCK).b};
      },
      "metallic-roughness");

  // Normal, occlusion and emissive: each file as it is, without alpha.
  const tinygltf::Material& glowing = *materials["Glowing bumps"];
  EXPECT_DOUBLE_EQ(glowing.normalTexture.scale, 0.7);
  EXPECT_DOUBLE_EQ(glowing.occlusionTexture.strength, 0.6);
  for (auto [texture, file] : {std::pair{glowing.normalTexture.index, "normal.png"},
                               {glowing.occlusionTexture.index, "occlusion.png"},
                               {glowing.emissiveTexture.index, "glow.png"}})
  {
    ASSERT_GE(texture, 0) << file;
    const Source source(file);
    expectBlocks(
        texture, [&](int bx, int by) { return source.At(bx * BLOCK, by * BLOCK); }, file);
  }
}

INSTANTIATE_TEST_SUITE_P(Texture, TexturedSceneTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "glb" : "gltf"; });

} // namespace
