// Materials: host standard materials read into descriptors, colour maths, image re-use, samplers and the entries of
// images, textures and materials.
#include "gltf.h"
#include "inprocess.h"
#include "material.h"
#include "scene.h"
#include "scenefile.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using host::HostMaterial;
using host::HostObject;
using vlmtest::InProcessHost;
using vlmtest::InProcessHostWithParam;

// Tight tolerance because the expected factors are exact products and clamps of the inputs, such
// as 0.8 × 0.5 = 0.4.
constexpr double EPS = 1e-12;

// Follows key to a nested dictionary; used to walk exported entries such as material →
// pbrMetallicRoughness → baseColorTexture.
const vlm::DataDictionary& Dict(const vlm::DataDictionary& entry, const vlm::InternedId& key)
{
  return *entry.Find(key)->As<vlm::DictionaryRef>();
}

// The index-th entry of an exporter array such as _images, _textures or _materials, taken as a
// dictionary.
const vlm::DataDictionary& Entry(const vlm::ValueArray& entries, size_t index)
{
  return *entries.at(index).As<vlm::DictionaryRef>();
}

// A missing key records a non-fatal failure that names it, and -1 is returned so the test can go
// on comparing.
int32_t Int(const vlm::DataDictionary& entry, const vlm::InternedId& key)
{
  const vlm::DataValue* value = entry.Find(key);
  EXPECT_NE(value, nullptr) << key.GetText();
  return value ? value->As<int32_t>() : -1;
}

// Passing false is how the reuse test turns the specular and diffusion channels off.
void SetChannel(HostMaterial& material, int32_t channel, bool enabled = true)
{
  material.EditChannel(channel)->SetEnabled(enabled);
}

// A primary reflectance layer with that roughness and metallic; returns its parameter base.
int32_t AddLayer(HostMaterial& material, double roughness, double metallic, int32_t layerId = 3)
{
  // The index returned by AddLayer becomes the first primary index and the second is -1; the
  // parameter base comes from the layer id, and roughness and metallic sit at fixed offsets from
  // it.
  material.SetPrimaryLayerIndices(material.AddLayer(layerId), -1);
  const int32_t base = vlm::LayerBase(layerId);
  material.GetSettings()->SetFloat(base + vlm::LayerParameter::Roughness, roughness);
  material.GetSettings()->SetFloat(base + vlm::LayerParameter::Metallic, metallic);
  return base;
}

void ExpectColor(const ColorAlpha& actual, const ColorAlpha& expected)
{
  EXPECT_NEAR(actual.r, expected.r, EPS);
  EXPECT_NEAR(actual.g, expected.g, EPS);
  EXPECT_NEAR(actual.b, expected.b, EPS);
  EXPECT_NEAR(actual.a, expected.a, EPS);
}

void ExpectVector(const vlm::Vector& actual, const vlm::Vector& expected)
{
  EXPECT_NEAR(actual.x, expected.x, EPS);
  EXPECT_NEAR(actual.y, expected.y, EPS);
  EXPECT_NEAR(actual.z, expected.z, EPS);
}

// A document with materials, polygon objects linked to them by texture tags, and an exporter of it.
class MaterialTest : public InProcessHost
{
protected:
  // The document owns the material; the returned reference lives as long as the fixture's doc.
  HostMaterial& AddMaterial(const char* name)
  {
    HostMaterial* material = doc.InsertMaterial(std::make_unique<HostMaterial>());
    material->SetName(name);
    return *material;
  }

  // One triangle given as a four-index polygon with its last index repeated; a null parent puts
  // the object at the top level.
  HostObject& AddObject(HostObject* parent = nullptr)
  {
    HostObject* op = doc.InsertObject(std::make_unique<HostObject>(vlm::ObjectType::Polygon), parent);
    op->SetPoints({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    op->SetPolygons({{0, 1, 2, 2}});
    return *op;
  }

  host::TextureTag& Link(HostObject& op, HostMaterial* material)
  {
    // The object owns the tag; a null material is allowed and gives a tag that links nothing.
    host::TextureTag* tag = op.AddTag(std::make_unique<host::TextureTag>());
    tag->SetMaterial(material);
    return *tag;
  }

  // The descriptor of a fresh object linked to the material.
  MaterialDescriptor Describe(HostMaterial& material, bool exportTextures = true)
  {
    // Each call adds a fresh object, so descriptors from one test never share a tag; the fixture's
    // indices and detector are passed, and false is given as the last argument, unlike the UV
    // test, which passes true.
    const host::TextureTag& tag = Link(AddObject(), &material);
    MaterialDescriptor descriptor = MaterialDescriptor::MakeDefault();
    vlm::Result<void> done = descriptor.InitFromTextureTag(&tag, exportTextures, indices, &detector, false);
    EXPECT_TRUE(done.IsOk()) << done.GetError().ToString();
    return descriptor;
  }

  // A 2 x 2 bitmap of the host.
  BitmapRef MakeBitmap()
  {
    // Tests put this bitmap into _bitmaps so the descriptor sees a loaded texture without reading
    // any file.
    BitmapRef bitmap(vlm::Host()->bitmaps->AllocBitmap());
    EXPECT_EQ(bitmap->Init(2, 2, 24, 0), vlm::IMAGERESULT::OK);
    return bitmap;
  }

  GLTFExporter& Exporter()
  {
    // Made on first use with the options as they are then, so a test that changes options must do
    // so before its first call, as TextureEntryTest does.
    if (!exporter)
      exporter = GLTFExporter::Create(&doc, vlm::Filename("material.gltf"), options);
    return *exporter;
  }

  host::HostDocument doc;
  // Maps a material to the index of its already-written entry; a material found here is not read
  // again.
  MaterialIndices indices;
  // Records written images under their file names and the way they were made, for later materials
  // to reuse.
  DuplicationDetector detector;
  GLTFOptions options;
  std::unique_ptr<GLTFExporter> exporter;
};

// ---------------------------------------------------------------------------------------------------------------
// Channels into factors

struct ChannelCase
{
  // Label shown by SCOPED_TRACE when a case fails.
  const char* what;
  // Edits the fresh material before it is described.
  std::function<void(HostMaterial&)> setUp;
  // Passed to InitFromTextureTag; the alpha cases show it decides whether an alpha channel makes
  // the material blend.
  bool exportTextures;
  ColorAlpha baseColor;
  double metallic;
  double roughness;
  vlm::Vector emissive;
  // Expected alpha mode text, OPAQUE or BLEND.
  const char* alphaMode;
};

class ChannelTest : public MaterialTest, public ::testing::WithParamInterface<ChannelCase>
{
};

TEST_P(ChannelTest, FactorsAndAlphaModeFollowTheChannels)
{
  const ChannelCase& param = GetParam();
  HostMaterial& material = AddMaterial("Painted");
  // The material is set up before Describe, because Describe reads the channels at once.
  param.setUp(material);
  const MaterialDescriptor descriptor = Describe(material, param.exportTextures);
  SCOPED_TRACE(param.what);
  ExpectColor(descriptor._baseColor, param.baseColor);
  EXPECT_NEAR(descriptor._metallicFactor, param.metallic, EPS);
  EXPECT_NEAR(descriptor._roughnessFactor, param.roughness, EPS);
  ExpectVector(descriptor._emissiveFactor, param.emissive);
  EXPECT_EQ(descriptor._alphaMode, param.alphaMode);
  EXPECT_EQ(descriptor._name, "Painted");
  EXPECT_EQ(descriptor._material, &material);
  // -1 because the material is not in indices, so it is read rather than taken from an earlier
  // entry.
  EXPECT_EQ(descriptor._materialIndex, -1);
  // No texture file exists anywhere here, so no slot gets an image.
  for (uint16_t type = 0; type < TextureType::Count; ++type)
    EXPECT_FALSE(descriptor._needsNewImage[type]);
  EXPECT_FALSE(descriptor._baseColorTexture._image._isValid);
}

// Colour-brightness cases scale it per component: × 0.5 gives {0.4, 0.2, 0.1}; × 3 gives {2.4,
// 1.2, 0.6}, and clamping each component at one leaves {1, 1, 0.6}.
const vlm::Vector kOrange{0.8, 0.4, 0.2};

// With nothing set, the base colour is white with alpha 1, metallic and roughness are 1, emission
// is black and the mode is OPAQUE; the two alpha-channel cases differ only in exportTextures,
// BLEND when textures are exported and OPAQUE when not.
INSTANTIATE_TEST_SUITE_P(
    Material, ChannelTest,
    ::testing::Values(ChannelCase{"no channel", [](HostMaterial&) {}, true, {1, 1, 1, 1}, 1, 1, {0, 0, 0}, "OPAQUE"},
                      ChannelCase{"colour with brightness 0.5",
                                  [](HostMaterial& m)
                                  {
                                    // The channel is turned on first; the third case sets the same
                                    // colour with the channel off and still gets white.
                                    SetChannel(m, vlm::ChannelId::Color);
                                    m.GetSettings()->SetVector(vlm::MaterialParameter::Color, kOrange);
                                    m.GetSettings()->SetFloat(vlm::MaterialParameter::ColorBrightness, 0.5);
                                  },
                                  true,
                                  {0.4, 0.2, 0.1, 1},
                                  1,
                                  1,
                                  {0, 0, 0},
                                  "OPAQUE"},
                      ChannelCase{"colour set but its channel off",
                                  [](HostMaterial& m)
                                  { m.GetSettings()->SetVector(vlm::MaterialParameter::Color, kOrange); },
                                  true,
                                  {1, 1, 1, 1},
                                  1,
                                  1,
                                  {0, 0, 0},
                                  "OPAQUE"},
                      ChannelCase{"colour brightness 3 clamps at one",
                                  [](HostMaterial& m)
                                  {
                                    SetChannel(m, vlm::ChannelId::Color);
                                    m.GetSettings()->SetVector(vlm::MaterialParameter::Color, kOrange);
                                    m.GetSettings()->SetFloat(vlm::MaterialParameter::ColorBrightness, 3.0);
                                  },
                                  true,
                                  {1, 1, 0.6, 1},
                                  1,
                                  1,
                                  {0, 0, 0},
                                  "OPAQUE"},
                      ChannelCase{"transparency 0.25",
                                  [](HostMaterial& m)
                                  {
                                    // White transparency at brightness 0.25 gives alpha 1 − 0.25 =
                                    // 0.75 and switches the mode to BLEND.
                                    SetChannel(m, vlm::ChannelId::Transparency);
                                    m.GetSettings()->SetVector(vlm::MaterialParameter::TransparencyColor, {1, 1, 1});
                                    m.GetSettings()->SetFloat(vlm::MaterialParameter::TransparencyBrightness, 0.25);
                                  },
                                  true,
                                  {1, 1, 1, 0.75},
                                  1,
                                  1,
                                  {0, 0, 0},
                                  "BLEND"},
                      ChannelCase{"transparency brightness 0",
                                  [](HostMaterial& m)
                                  {
                                    // A brightness of 0 leaves alpha at 1, and the mode stays
                                    // OPAQUE.
                                    SetChannel(m, vlm::ChannelId::Transparency);
                                    m.GetSettings()->SetVector(vlm::MaterialParameter::TransparencyColor, {1, 1, 1});
                                    m.GetSettings()->SetFloat(vlm::MaterialParameter::TransparencyBrightness, 0.0);
                                  },
                                  true,
                                  {1, 1, 1, 1},
                                  1,
                                  1,
                                  {0, 0, 0},
                                  "OPAQUE"},
                      ChannelCase{"transparency above one gives alpha 0, not below",
                                  [](HostMaterial& m)
                                  {
                                    // The expected alpha stops at 0 instead of going negative, and
                                    // the mode is still BLEND.
                                    SetChannel(m, vlm::ChannelId::Transparency);
                                    m.GetSettings()->SetVector(vlm::MaterialParameter::TransparencyColor, {0.5, 1, 0});
                                    m.GetSettings()->SetFloat(vlm::MaterialParameter::TransparencyBrightness, 1.5);
                                  },
                                  true,
                                  {1, 1, 1, 0},
                                  1,
                                  1,
                                  {0, 0, 0},
                                  "BLEND"},
                      ChannelCase{"luminance times brightness, clamped",
                                  [](HostMaterial& m)
                                  {
                                    // {0.2, 0.4, 0.8} × 2 = {0.4, 0.8, 1.6}; the last component is
                                    // clamped to 1, and only the emissive factor changes, not the
                                    // base colour.
                                    SetChannel(m, vlm::ChannelId::Luminance);
                                    m.GetSettings()->SetVector(vlm::MaterialParameter::LuminanceColor, {0.2, 0.4, 0.8});
                                    m.GetSettings()->SetFloat(vlm::MaterialParameter::LuminanceBrightness, 2.0);
                                  },
                                  true,
                                  {1, 1, 1, 1},
                                  1,
                                  1,
                                  {0.4, 0.8, 1.0},
                                  "OPAQUE"},
                      ChannelCase{"alpha channel without a file, textures exported",
                                  [](HostMaterial& m) { SetChannel(m, vlm::ChannelId::Alpha); },
                                  true,
                                  {1, 1, 1, 1},
                                  1,
                                  1,
                                  {0, 0, 0},
                                  "BLEND"},
                      ChannelCase{"alpha channel, textures not exported",
                                  [](HostMaterial& m) { SetChannel(m, vlm::ChannelId::Alpha); },
                                  false,
                                  {1, 1, 1, 1},
                                  1,
                                  1,
                                  {0, 0, 0},
                                  "OPAQUE"},
                      ChannelCase{"layer 0.4 / 2.0 with colour brightness 0.5",
                                  [](HostMaterial& m)
                                  {
                                    // Without a colour texture the layer's values are scaled by
                                    // the colour brightness: roughness 0.4 × 0.5 = 0.2 and
                                    // metallic 2.0 × 0.5 = 1.0, while the base colour is kOrange ×
                                    // 0.5.
                                    SetChannel(m, vlm::ChannelId::Color);
                                    SetChannel(m, vlm::ChannelId::Reflection);
                                    m.GetSettings()->SetVector(vlm::MaterialParameter::Color, kOrange);
                                    m.GetSettings()->SetFloat(vlm::MaterialParameter::ColorBrightness, 0.5);
                                    AddLayer(m, 0.4, 2.0);
                                  },
                                  true,
                                  {0.4, 0.2, 0.1, 1},
                                  1.0,
                                  0.2,
                                  {0, 0, 0},
                                  "OPAQUE"},
                      ChannelCase{"layer through the specular channel",
                                  [](HostMaterial& m)
                                  {
                                    // The specular channel makes the layer count as the reflection
                                    // channel does; no brightness is set, so 0.3 and 0.6 come
                                    // through unchanged.
                                    SetChannel(m, vlm::ChannelId::Specular);
                                    AddLayer(m, 0.3, 0.6);
                                  },
                                  true,
                                  {1, 1, 1, 1},
                                  0.6,
                                  0.3,
                                  {0, 0, 0},
                                  "OPAQUE"},
                      ChannelCase{"layer colour and brightness without the colour channel",
                                  [](HostMaterial& m)
                                  {
                                    SetChannel(m, vlm::ChannelId::Reflection);
                                    // With the colour channel off, the layer's own colour and
                                    // brightness give the base colour {0.5, 0.5, 0.25} × 0.5 =
                                    // {0.25, 0.25, 0.125}, and roughness and metallic are scaled
                                    // by the same 0.5 to 0.25.
                                    const int32_t base = AddLayer(m, 0.5, 0.5);
                                    m.GetSettings()->SetVector(base + vlm::LayerParameter::Color, {0.5, 0.5, 0.25});
                                    m.GetSettings()->SetFloat(base + vlm::LayerParameter::ColorBrightness, 0.5);
                                  },
                                  true,
                                  {0.25, 0.25, 0.125, 1},
                                  0.25,
                                  0.25,
                                  {0, 0, 0},
                                  "OPAQUE"},
                      ChannelCase{"layer found by the second index of the query",
                                  [](HostMaterial& m)
                                  {
                                    SetChannel(m, vlm::ChannelId::Reflection);
                                    AddLayer(m, 0.9, 0.1, 7);
                                    // The first index is cleared and only the second names layer
                                    // 0, yet the expected 0.9 and 0.1 show the layer is still
                                    // found.
                                    m.SetPrimaryLayerIndices(-1, 0);
                                  },
                                  true,
                                  {1, 1, 1, 1},
                                  0.1,
                                  0.9,
                                  {0, 0, 0},
                                  "OPAQUE"},
                      ChannelCase{"two layers named by the query: the first is used",
                                  [](HostMaterial& m)
                                  {
                                    SetChannel(m, vlm::ChannelId::Reflection);
                                    AddLayer(m, 0.9, 0.1, 3);
                                    AddLayer(m, 0.2, 0.6, 4);
                                    // Both indices name a layer; the expected values are those of
                                    // layer 3, the one named first.
                                    m.SetPrimaryLayerIndices(0, 1);
                                  },
                                  true,
                                  {1, 1, 1, 1},
                                  0.1,
                                  0.9,
                                  {0, 0, 0},
                                  "OPAQUE"},
                      ChannelCase{"layer without reflection or specular channel",
                                  [](HostMaterial& m) { AddLayer(m, 0.4, 0.3); },
                                  true,
                                  {1, 1, 1, 1},
                                  1,
                                  1,
                                  {0, 0, 0},
                                  "OPAQUE"},
                      ChannelCase{"reflection channel with no layer",
                                  [](HostMaterial& m)
                                  {
                                    SetChannel(m, vlm::ChannelId::Reflection);
                                    // The layer is added but never made primary, so no layer is
                                    // found and the defaults stay.
                                    m.AddLayer(2);
                                  },
                                  true,
                                  {1, 1, 1, 1},
                                  1,
                                  1,
                                  {0, 0, 0},
                                  "OPAQUE"}));

TEST_F(MaterialTest, DiffusionGivesTheOcclusionStrengthAndNormalScaleStaysOneWithoutANormalTexture)
{
  HostMaterial& material = AddMaterial("Dusty");
  SetChannel(material, vlm::ChannelId::Diffusion);
  SetChannel(material, vlm::ChannelId::Normal);
  // Diffusion strength becomes the occlusion factor even though no occlusion image exists; normal
  // strength 2.5 has no effect because there is no normal bitmap, which matches the
  // no-normal-bitmap case of NormalScaleTest.
  material.GetSettings()->SetFloat(vlm::MaterialParameter::DiffusionStrength, 0.35);
  material.GetSettings()->SetFloat(vlm::MaterialParameter::NormalStrength, 2.5);
  const MaterialDescriptor descriptor = Describe(material);
  EXPECT_EQ(descriptor._occlusionTexture._factor, 0.35);
  EXPECT_EQ(descriptor._normalTexture._factor, 1.0);
  EXPECT_FALSE(descriptor._occlusionTexture._image._isValid);
}

TEST_F(MaterialTest, OtherMaterialTypesAndTagsWithoutMaterialKeepTheDefaults)
{
  // Made with a type argument; the expectations show such a material is not read, just as a tag
  // with no material is not.
  HostMaterial* other = doc.InsertMaterial(std::make_unique<HostMaterial>(5800));
  other->SetName("Other");
  for (HostMaterial* linked : {other, static_cast<HostMaterial*>(nullptr)})
  {
    const host::TextureTag& tag = Link(AddObject(), linked);
    MaterialDescriptor descriptor = MaterialDescriptor::MakeDefault();
    ASSERT_TRUE(descriptor.InitFromTextureTag(&tag, true, indices, &detector, false).IsOk());
    EXPECT_EQ(descriptor._material, nullptr);
    EXPECT_EQ(descriptor._name, "");
    // The detector is kept even when nothing is read from the material.
    EXPECT_EQ(descriptor._dupDetector, &detector);
    ExpectColor(descriptor._baseColor, {1, 1, 1, 1});
  }
}

TEST_F(MaterialTest, AMaterialWrittenBeforeGivesItsIndexAndNothingElseIsRead)
{
  HostMaterial& material = AddMaterial("Shared");
  SetChannel(material, vlm::ChannelId::Transparency);
  material.GetSettings()->SetVector(vlm::MaterialParameter::TransparencyColor, {1, 1, 1});
  material.GetSettings()->SetFloat(vlm::MaterialParameter::TransparencyBrightness, 0.5);
  // Pretends the material was already written as entry 4: the index is taken and nothing else is
  // read, so the name stays empty and the transparency set above has no effect.
  indices[&material] = 4;
  const MaterialDescriptor descriptor = Describe(material);
  EXPECT_EQ(descriptor._materialIndex, 4);
  EXPECT_EQ(descriptor._material, &material);
  EXPECT_EQ(descriptor._name, "");
  EXPECT_EQ(descriptor._alphaMode, "OPAQUE");
  EXPECT_EQ(descriptor._transparency, 0.0);
}

TEST_F(MaterialTest, MissingTagOrDetectorIsAnIllegalArgument)
{
  HostMaterial& material = AddMaterial("Any");
  const host::TextureTag& tag = Link(AddObject(), &material);
  MaterialDescriptor descriptor = MaterialDescriptor::MakeDefault();
  // Each missing argument gives an illegal-argument error naming it, and the descriptor's material
  // stays null after both calls.
  vlm::Result<void> noTag = descriptor.InitFromTextureTag(nullptr, true, indices, &detector, false);
  ASSERT_FALSE(noTag.IsOk());
  EXPECT_EQ(noTag.GetError().GetMessage(), "Illegal argument: Condition texture_tag not fulfilled. ");
  vlm::Result<void> noDetector = descriptor.InitFromTextureTag(&tag, true, indices, nullptr, false);
  ASSERT_FALSE(noDetector.IsOk());
  EXPECT_EQ(noDetector.GetError().GetMessage(), "Illegal argument: Condition dupdetect not fulfilled. ");
  EXPECT_EQ(descriptor._material, nullptr);
}

// ---------------------------------------------------------------------------------------------------------------
// The colour texture's mix and the reflectance layer with a colour texture

struct MixCase
{
  // -1 leaves the mix parameter unset.
  double mix;
  // The expected factor from kOrange: (H, S, V) = (1/18, 0.75, 0.8).
  double saturation;
  double value;
};

class MixTest : public MaterialTest, public ::testing::WithParamInterface<MixCase>
{
};

// The descriptor's colour bitmap is set as the loader sets it, so that ReadColor sees a colour texture.
TEST_P(MixTest, AColourTextureMovesTheFactorTowardsWhiteAboveOneHalf)
{
  HostMaterial& material = AddMaterial("Textured");
  SetChannel(material, vlm::ChannelId::Color);
  material.GetSettings()->SetVector(vlm::MaterialParameter::Color, kOrange);
  // Ignored with a colour texture.
  material.GetSettings()->SetFloat(vlm::MaterialParameter::ColorBrightness, 0.1);
  // A negative mix leaves the material's own default in place; the expected white shows it acts as
  // a full mix.
  if (GetParam().mix >= 0.0)
    material.GetSettings()->SetFloat(vlm::MaterialParameter::ColorTextureMix, GetParam().mix);
  SetChannel(material, vlm::ChannelId::Reflection);
  AddLayer(material, 0.4, 2.0);

  // The descriptor is filled by hand, without InitFromTextureTag, so no texture file is needed to
  // reach ReadColor.
  MaterialDescriptor descriptor = MaterialDescriptor::MakeDefault();
  descriptor._material = &material;
  descriptor._bitmaps[BitmapSlot::Color] = MakeBitmap();
  descriptor._colorSource = vlm::ChannelId::Color;
  ASSERT_TRUE(descriptor.ReadColor(false).IsOk());
  // For mix 0.75 the share above one half is (0.75 − 0.5) / 0.5 = 0.5, so saturation falls halfway
  // from 0.75 to 0.375 and value rises halfway from 0.8 to 0.9.
  const vlm::Vector expected = HSVToRGB(1.0 / 18.0, GetParam().saturation, GetParam().value);
  ExpectColor(descriptor._baseColor, {expected.x, expected.y, expected.z, 1.0});
  // The brightness is 1 with a texture, so the layer's values are taken as they are.
  EXPECT_NEAR(descriptor._roughnessFactor, 0.4, EPS);
  EXPECT_EQ(descriptor._metallicFactor, 1.0);
}

// -1 and 1 give white (saturation 0, value 1); 0.5 and 0.25 keep kOrange's own 0.75 and 0.8.
INSTANTIATE_TEST_SUITE_P(Material, MixTest,
                         ::testing::Values(MixCase{-1.0, 0.0, 1.0}, MixCase{1.0, 0.0, 1.0}, MixCase{0.75, 0.375, 0.9},
                                           MixCase{0.5, 0.75, 0.8}, MixCase{0.25, 0.75, 0.8}));

struct NormalScaleCase
{
  const char* what;
  // The number stored in _normalSource; 3 is the layer id AddLayer uses by default, and -1 means
  // no normal bitmap.
  int32_t source;
  std::vector<int32_t> channels;
  // The layer's second normal-strength factor; its first is 0.5.
  double layerFactor;
  double expected;
};

class NormalScaleTest : public MaterialTest, public ::testing::WithParamInterface<NormalScaleCase>
{
};

TEST_P(NormalScaleTest, NormalScaleFollowsTheSourceOfTheNormalBitmap)
{
  const NormalScaleCase& param = GetParam();
  HostMaterial& material = AddMaterial("Bumpy");
  for (int32_t channel : param.channels)
    SetChannel(material, channel);
  // Both strengths are set in every case, so only the source decides which one becomes the scale.
  material.GetSettings()->SetFloat(vlm::MaterialParameter::NormalStrength, 3.0);
  material.GetSettings()->SetFloat(vlm::MaterialParameter::BumpStrength, 0.25);
  const int32_t base = AddLayer(material, 0.5, 0.5);
  // The layer's scale is the product of its two normal-strength values.
  material.GetSettings()->SetFloat(base + vlm::LayerParameter::NormalStrength, 0.5);
  material.GetSettings()->SetFloat(base + vlm::LayerParameter::NormalStrengthFactor, param.layerFactor);

  MaterialDescriptor descriptor = MaterialDescriptor::MakeDefault();
  descriptor._material = &material;
  descriptor._normalSource = param.source;
  ASSERT_TRUE(descriptor.ReadColor(false).IsOk());
  SCOPED_TRACE(param.what);
  EXPECT_NEAR(descriptor._normalTexture._factor, param.expected, EPS);
}

// Normal channel gives 3.0 with no clamp; bump gives 0.25; layer gives 0.5 × 0.8 = 0.4; with
// factor 4 the layer gives 0.5 × 4 = 2, clamped to 1; no source gives 1.
INSTANTIATE_TEST_SUITE_P(
    Material, NormalScaleTest,
    ::testing::Values(NormalScaleCase{"normal channel, not clamped", 13, {vlm::ChannelId::Normal}, 0.8, 3.0},
                      NormalScaleCase{"bump channel", 6, {vlm::ChannelId::Bump}, 0.8, 0.25},
                      NormalScaleCase{"layer", 3, {vlm::ChannelId::Reflection}, 0.8, 0.4},
                      NormalScaleCase{
                          "layer, clamped", 3, {vlm::ChannelId::Specular, vlm::ChannelId::Normal}, 4.0, 1.0},
                      NormalScaleCase{"no normal bitmap", -1, {vlm::ChannelId::Normal}, 0.8, 1.0}));

// ---------------------------------------------------------------------------------------------------------------
// Texture tags

TEST_F(MaterialTest, TheLastTextureTagWinsAndChildrenInheritTheNearestAncestorsTag)
{
  HostMaterial& first = AddMaterial("First");
  HostMaterial& second = AddMaterial("Second");
  HostMaterial& third = AddMaterial("Third");
  HostObject& root = AddObject();
  HostObject& middle = AddObject(&root);
  HostObject& leaf = AddObject(&middle);
  HostObject& untagged = AddObject();
  Link(root, &first);
  // Phong tags placed between and after the texture tags show that only texture tags are looked
  // at.
  root.AddTag(std::make_unique<host::PhongTag>());
  const host::TextureTag& rootLast = Link(root, &second);
  root.AddTag(std::make_unique<host::PhongTag>());
  const host::TextureTag& middleTag = Link(middle, &third);

  // Of root's two texture tags, the later one is found.
  EXPECT_EQ(FindTextureTag(&root), &rootLast);
  EXPECT_EQ(FindTextureTag(&middle), &middleTag);
  // The leaf has no tags of its own and gets middle's, the nearest ancestor's, not root's.
  EXPECT_EQ(FindTextureTag(&leaf), &middleTag);
  EXPECT_EQ(FindTextureTag(&untagged), nullptr);
  EXPECT_EQ(FindTextureTag(nullptr), nullptr);
}

TEST_F(MaterialTest, ExtractMeshReadsTheMaterialAndTheBlendModeStillOverridesIt)
{
  HostMaterial& material = AddMaterial("Glass");
  SetChannel(material, vlm::ChannelId::Color);
  material.GetSettings()->SetVector(vlm::MaterialParameter::Color, kOrange);
  HostObject& parent = AddObject();
  Link(parent, &material);
  HostObject& plain = AddObject(&parent);
  HostObject& blended = AddObject(&parent);
  // The expectations below show this mode forces alpha 0 and BLEND, although the material has no
  // transparency.
  blended.SetMode(0, 1);

  for (HostObject* op : {&plain, &blended})
  {
    GLTFMesh mesh;
    MaterialDescriptor descriptor = MaterialDescriptor::MakeDefault();
    // Both children have no tag of their own, so the material comes from the parent's tag.
    ASSERT_TRUE(Exporter().ExtractMesh(op, mesh, descriptor).IsOk());
    EXPECT_EQ(descriptor._name, "Glass");
    ExpectColor(descriptor._baseColor, {0.8, 0.4, 0.2, op == &blended ? 0.0 : 1.0});
    EXPECT_EQ(descriptor._alphaMode, op == &blended ? "BLEND" : "OPAQUE");
  }
}

TEST_F(MaterialTest, ADocumentCopyLinksItsTagsToItsOwnMaterials)
{
  HostMaterial& material = AddMaterial("Original");
  HostObject& op = AddObject();
  Link(op, &material);
  // The copy must hold its own material, and its tags must point to it rather than to the
  // original.
  std::unique_ptr<host::HostDocument> copy = doc.Clone();
  ASSERT_EQ(copy->Materials().size(), 1u);
  HostMaterial* copied = copy->Materials()[0].get();
  EXPECT_NE(copied, &material);
  EXPECT_EQ(copied->GetName(), "Original");
  EXPECT_EQ(copied->GetDocument(), copy.get());
  const vlm::Tag* copiedTag = FindTextureTag(copy->FirstObject());
  EXPECT_EQ(vlm::Host()->materials->GetTextureTagMaterial(copiedTag, 0), copied);
  EXPECT_EQ(vlm::Host()->materials->GetTextureTagMaterial(FindTextureTag(&op), 0), &material);
  // A tag outlives the document of its material without pointing into freed memory.
  std::unique_ptr<HostObject> baked = copy->FirstObject()->CloneTree();
  copy.reset();
  EXPECT_EQ(vlm::Host()->materials->GetTextureTagMaterial(FindTextureTag(baked.get()), 0), nullptr);
}

TEST_F(MaterialTest, LayerLinksResolveOnlyInTheMaterialsDocument)
{
  HostMaterial& material = AddMaterial("Linked");
  const int32_t base = AddLayer(material, 0.5, 0.5);
  // The link sits on the layer's roughness-texture parameter and names the file rough.png.
  material.LinkBitmapShader(base + vlm::LayerParameter::RoughnessTexture, vlm::Filename("rough.png"));
  const vlm::ParameterId link({base + vlm::LayerParameter::RoughnessTexture, 0});
  const vlm::Node* shader = material.GetParameterLink(link, &doc);
  ASSERT_NE(shader, nullptr);
  EXPECT_EQ(shader->GetSettings()->GetFilename(vlm::ShaderParameter::FileName).GetString(), "rough.png");
  host::HostDocument other;
  // The same link asked through another document resolves to nothing.
  EXPECT_EQ(material.GetParameterLink(link, &other), nullptr);
  // A parameter with no shader linked gives null.
  EXPECT_EQ(material.GetParameterLink(vlm::ParameterId({base + vlm::LayerParameter::MetallicTexture, 0}), &doc),
            nullptr);
  EXPECT_EQ(GetReflectanceLayerBase(&material), base);
  EXPECT_EQ(GetReflectanceLayerBase(nullptr), -1);
  // Ids whose parameters lie beyond Int32 give no layer.
  for (const auto& [id, expected] :
       {std::pair{0, 1024 * 512}, {4000000, (4000000 + 1024) * 512}, {4193280, -1}, {-1025, -1}, {INT32_MAX, -1}})
  {
    HostMaterial& other = AddMaterial("Layered");
    // The base is (id + 1024) × 512: id 0 gives 524288; 4000000 gives 2048524288, still under
    // INT32_MAX; 4193280 gives 4194304 × 512 = 2^31, one past it; -1025 gives -512; each
    // out-of-range case gives -1.
    other.SetPrimaryLayerIndices(other.AddLayer(id), -1);
    EXPECT_EQ(GetReflectanceLayerBase(&other), expected) << id;
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Accessors

TEST_F(MaterialTest, AccessorsRefuseIndicesOutOfRange)
{
  const MaterialDescriptor descriptor = MaterialDescriptor::MakeDefault();
  // 65535, the largest uint16_t.
  const uint16_t minusOne = static_cast<uint16_t>(-1);
  struct Case
  {
    vlm::Result<void> result;
    const char* message;
  };
  // Turns any Result<T> into a Result<void> carrying the same error, so results of different types
  // fit one array.
  const auto status = [](const auto& result) -> vlm::Result<void>
  {
    if (result.IsOk())
      return {};
    return result.GetError();
  };
  const GLTFTexture* slot = nullptr;
  // The valid ranges implied are bitmap slots 0 to 6 and texture types 0 to 4; GetTexture's error
  // carries an empty message.
  const Case cases[] = {
      {status(descriptor.GetBitmapFilename(7)), "MaterialDescriptor::GetBitmapFilename Index Out of Range"},
      {status(descriptor.IsNeedsNewImage(5)), "MaterialDescriptor::IsNeedsNewImage Index Out of Range"},
      {status(descriptor.GetSourceIndex(minusOne)), "MaterialDescriptor::GetSourceIndex Index Out of Range"},
      {descriptor.GetTexture(5, slot), ""},
  };
  for (const Case& c : cases)
  {
    ASSERT_FALSE(c.result.IsOk()) << c.message;
    EXPECT_EQ(c.result.GetError().GetClass(), vlm::ErrorClass::ILLEGALARGUMENT);
    EXPECT_EQ(c.result.GetError().GetMessage(), c.message);
  }
  // The unknown type still refers to a slot: the unused default one.
  ASSERT_NE(slot, nullptr);
  EXPECT_FALSE(slot->_image._isValid);
  EXPECT_EQ(slot->_factor, 1.0);
  EXPECT_EQ(slot->_sampler._minFilter, 9729);

  EXPECT_TRUE(descriptor.GetBitmapFilename(6).IsOk());
  // 0xffff is the source index of a slot that has no image.
  EXPECT_EQ(descriptor.GetSourceIndex(4).GetValue(), 0xffff);
  EXPECT_FALSE(descriptor.IsNeedsNewImage(4).GetValue());
  const GLTFTexture* emissive = nullptr;
  ASSERT_TRUE(descriptor.GetTexture(4, emissive).IsOk());
  // Type 4 is the emissive slot, the last entry of SLOTS.
  EXPECT_EQ(emissive, &descriptor._emissiveTexture);
}

// ---------------------------------------------------------------------------------------------------------------
// Colour maths

TEST(ColorMath, HSVRoundTripsOverAGridOfColours)
{
  // Seven steps per component give 7^3 = 343 colours, including black, white and the pure hues.
  const double steps[] = {0.0, 0.1, 0.25, 0.5, 0.7, 0.9, 1.0};
  for (double r : steps)
    for (double g : steps)
      for (double b : steps)
      {
        const vlm::Vector hsv = RGBToHSV(r, g, b);
        EXPECT_GE(hsv.x, 0.0);
        EXPECT_LT(hsv.x, 1.0);
        // Value is always the largest component.
        EXPECT_NEAR(hsv.z, std::max({r, g, b}), EPS);
        const vlm::Vector rgb = HSVToRGB(hsv.x, hsv.y, hsv.z);
        // Saturations below 0.001 count as grey: the round trip then gives the smallest component everywhere.
        const double grey = std::min({r, g, b});
        // Example: r = g = b = 0.5 gives max − min = 0 < 0.0005, so it counts as grey.
        const bool isGrey = std::max({r, g, b}) - grey < 0.001 * std::max({r, g, b});
        EXPECT_NEAR(rgb.x, isGrey ? grey : r, 1e-9) << r << " " << g << " " << b;
        EXPECT_NEAR(rgb.y, isGrey ? grey : g, 1e-9) << r << " " << g << " " << b;
        EXPECT_NEAR(rgb.z, isGrey ? grey : b, 1e-9) << r << " " << g << " " << b;
      }
}

TEST(ColorMath, KnownHuesAndClamps)
{
  ExpectVector(RGBToHSV(1, 0, 0), {0, 1, 1});
  ExpectVector(RGBToHSV(0, 1, 0), {1.0 / 3.0, 1, 1});
  ExpectVector(RGBToHSV(0, 0, 0.5), {2.0 / 3.0, 1, 0.5});
  ExpectVector(RGBToHSV(1, 0, 1), {5.0 / 6.0, 1, 1});
  // Negative inputs come out as black with hue and saturation 0.
  ExpectVector(RGBToHSV(-1, -2, -3), {0, 0, 0});
  // A hue of exactly 1 is red again.
  ExpectVector(HSVToRGB(1.0, 1.0, 1.0), {1, 0, 0});
  // Saturation 0.0005 is below the 0.001 grey limit, so every component equals the value 0.3.
  ExpectVector(HSVToRGB(0.5, 0.0005, 0.3), {0.3, 0.3, 0.3});
  EXPECT_EQ(ClampToOne(1.5), 1.0);
  // Only values above one are clamped; -2 passes through unchanged.
  EXPECT_EQ(ClampToOne(-2.0), -2.0);
  ExpectVector(ClampVectorToOne({2, 0.5, -1}), {1, 0.5, -1});
}

// ---------------------------------------------------------------------------------------------------------------
// Samplers

struct FilterCase
{
  int32_t preference;
  int32_t minFilter;
};

class SamplerTest : public InProcessHostWithParam<FilterCase>
{
};

TEST_P(SamplerTest, MinificationFilterFollowsTheHostPreference)
{
  // Set before the sampler is built, because the sampler reads the preference when it is made.
  app.GetMaterials().EditGlobalPreferences().SetInt32(vlm::GlobalPreference::TextureFiltering, GetParam().preference);
  const GLTFSampler sampler;
  EXPECT_EQ(sampler._minFilter, GetParam().minFilter);
  EXPECT_EQ(sampler._magFilter, 9729);
  EXPECT_EQ(sampler._wrapS, 10497);
  EXPECT_EQ(sampler._wrapT, 10497);
  // Every slot of a descriptor reads it when it is made.
  const MaterialDescriptor descriptor = MaterialDescriptor::MakeDefault();
  EXPECT_EQ(descriptor._emissiveTexture._sampler._minFilter, GetParam().minFilter);
}

// Preference 5 lies outside 0 to 2 and gets the same filter as preference 1.
INSTANTIATE_TEST_SUITE_P(Material, SamplerTest,
                         ::testing::Values(FilterCase{0, 9728}, FilterCase{1, 9729}, FilterCase{2, 9987},
                                           FilterCase{5, 9729}));

TEST_F(MaterialTest, WithoutThePreferenceTheFilterIsNearestAndWithoutMaterialServicesLinear)
{
  app.GetMaterials().EditGlobalPreferences().Remove(vlm::GlobalPreference::TextureFiltering);
  // With the preference removed, the filter matches that of preference 0.
  EXPECT_EQ(GLTFSampler()._minFilter, 9728);
  vlm::FunctionTable older = *app.GetTable();
  older.materials = nullptr;
  // A copy of the host table with no material services; the sampler then falls back to the filter
  // of preference 1.
  vlm::SetHost(&older);
  EXPECT_EQ(GLTFSampler()._minFilter, 9729);
  // The real table is restored, since older is a local copy that is destroyed when the test ends.
  vlm::SetHost(app.GetTable());
}

// ---------------------------------------------------------------------------------------------------------------
// Image re-use

TEST(DuplicationDetector, AnImageIsFoundOnlyUnderTheFilesAndTheWayItWasMade)
{
  DuplicationDetector detector;
  // The key holds both file names and the way the image was made; an empty second name is a key of
  // its own.
  ASSERT_TRUE(detector.AddTexture("a.png", "b.png", ImageMaking::ColorAndAlpha, 3).IsOk());
  ASSERT_TRUE(detector.AddTexture("a.png", "", ImageMaking::RoughnessAndMetallic, 5).IsOk());
  struct Lookup
  {
    const char* first;
    const char* second;
    ImageMaking making;
    int32_t index; // -1: not found
  };
  // A look-up finds a record only if both names, their order, their letter case and the making all
  // match.
  const Lookup lookups[] = {
      {"a.png", "b.png", ImageMaking::ColorAndAlpha, 3},  {"a.png", "b.png", ImageMaking::RoughnessAndMetallic, -1},
      {"b.png", "a.png", ImageMaking::ColorAndAlpha, -1}, {"a.png", "", ImageMaking::RoughnessAndMetallic, 5},
      {"a.png", "", ImageMaking::ColorAndAlpha, -1},      {"a.png", "", ImageMaking::Single, -1},
      {"A.png", "b.png", ImageMaking::ColorAndAlpha, -1},
  };
  for (const Lookup& lookup : lookups)
  {
    vlm::Result<int32_t> found = detector.FindTexture(lookup.first, lookup.second, lookup.making);
    EXPECT_EQ(found.IsOk() ? found.GetValue() : -1, lookup.index) << lookup.first << " " << lookup.second;
    if (!found.IsOk())
    {
      EXPECT_EQ(found.GetError().GetMessage(), "DuplicationDetector::FindTexture Entry not found.");
    }
  }
  // A later image of the same key replaces the earlier one.
  ASSERT_TRUE(detector.AddTexture("a.png", "b.png", ImageMaking::ColorAndAlpha, 9).IsOk());
  EXPECT_EQ(detector.FindTexture("a.png", "b.png", ImageMaking::ColorAndAlpha).GetValue(), 9);
}

// The slots by texture type.
GLTFTexture MaterialDescriptor::*const SLOTS[] = {
    &MaterialDescriptor::_baseColorTexture, &MaterialDescriptor::_metallicRoughnessTexture,
    &MaterialDescriptor::_normalTexture, &MaterialDescriptor::_occlusionTexture, &MaterialDescriptor::_emissiveTexture};

// A descriptor whose slot of type holds an image made from files, as InitFromTextureTag leaves it.
void GiveImage(MaterialDescriptor& descriptor, uint16_t type,
               std::initializer_list<std::pair<int32_t, const char*>> files, vlm::ByteArray bytes,
               bool modified = false)
{
  // SLOTS is indexed by texture type, so its order must match TextureType: base colour,
  // metallic-roughness, normal, occlusion, emissive.
  GLTFTexture* slot = &(descriptor.*SLOTS[type]);
  slot->_image._isValid = true;
  slot->_image._data = std::move(bytes);
  slot->_image._format = vlm::ImageFormat::PNG;
  slot->_image._mimeType = "image/png";
  slot->_image._uri = "data:image/png;base64,AAAA";
  // A modified image, passed as true at the RecordedImages test, is written but not recorded for
  // reuse.
  slot->_isModified = modified;
  // Marks the slot as owing a new image, so AddMaterial writes it.
  descriptor._needsNewImage[type] = true;
  // The file names go under bitmap slots, which the exporter uses when recording the image.
  for (const auto& [bitmap, name] : files)
    descriptor._bitmapFilenames[size_t(bitmap)] = vlm::Filename(name);
}

struct OutputCase
{
  bool binary;
};

class TextureEntryTest : public MaterialTest, public ::testing::WithParamInterface<OutputCase>
{
};

TEST_P(TextureEntryTest, ImagesOnceSamplersAndTexturesPerSlotAndTextureInfos)
{
  // Set before the first Exporter() call, which reads the options.
  options._binary = GetParam().binary;
  options._doubleSided = true;
  MaterialDescriptor first = MaterialDescriptor::MakeDefault();
  // The three images are written in slot order: base colour as image 0, normal as 1, occlusion as
  // 2.
  GiveImage(first, TextureType::BaseColor, {{BitmapSlot::Color, "/t/wood.png"}}, {1, 2, 3, 4, 5});
  GiveImage(first, TextureType::Normal, {{BitmapSlot::Normal, "/t/bumps.png"}}, {6, 7, 8});
  GiveImage(first, TextureType::Occlusion, {{BitmapSlot::Diffusion, "/t/dirt.png"}}, {9});
  first._normalTexture._factor = 0.5;
  first._occlusionTexture._factor = 0.25;
  first._name = "First";
  vlm::Result<int32_t> firstIndex = Exporter().AddMaterial(first);
  ASSERT_TRUE(firstIndex.IsOk()) << firstIndex.GetError().ToString();

  // The second material re-uses the colour image, as FindReusableImages would have found it.
  MaterialDescriptor second = MaterialDescriptor::MakeDefault();
  HostMaterial& secondMaterial = AddMaterial("Second");
  SetChannel(secondMaterial, vlm::ChannelId::Color);
  second._material = &secondMaterial;
  // The second material uses the exporter's own detector, so FindReusableImages sees what
  // AddMaterial(first) recorded.
  second._dupDetector = &Exporter()._duplicationDetector;
  second._bitmaps[BitmapSlot::Color] = MakeBitmap();
  second._bitmapFilenames[BitmapSlot::Color] = vlm::Filename("/t/wood.png");
  second.FindReusableImages();
  EXPECT_TRUE(second._baseColorTexture._image._isValid);
  EXPECT_FALSE(second._needsNewImage[TextureType::BaseColor]);
  ASSERT_TRUE(Exporter().AddMaterial(second).IsOk());

  GLTFExporter& e = Exporter();
  // The reused colour image is written once, giving three images, but every used slot gets its own
  // sampler and texture: three from the first material and one from the second.
  ASSERT_EQ(e._images.size(), 3u);
  ASSERT_EQ(e._samplers.size(), 4u);
  ASSERT_EQ(e._textures.size(), 4u);
  for (size_t i = 0; i < e._images.size(); ++i)
  {
    const vlm::DataDictionary& image = Entry(e._images, i);
    // Text output gives each image a uri only; binary output gives a bufferView and a mimeType
    // instead.
    EXPECT_EQ(image.Find(GLTFKeys::uri) != nullptr, !GetParam().binary);
    EXPECT_EQ(image.Find(GLTFKeys::bufferView) != nullptr, GetParam().binary);
    EXPECT_EQ(image.Find(GLTFKeys::mimeType) != nullptr, GetParam().binary);
  }
  if (GetParam().binary)
  {
    // The image bytes sit in the binary buffer where their view says.
    const vlm::DataDictionary& view = Entry(e._bufferViews, size_t(Int(Entry(e._images, 1), GLTFKeys::bufferView)));
    const int64_t offset = view.Find(GLTFKeys::byteOffset)->As<int64_t>();
    EXPECT_EQ(view.Find(GLTFKeys::target), nullptr);
    vlm::ByteArray buffer;
    // The buffer's pieces joined in order must add up to its recorded byte length.
    for (const std::span<const uint8_t> piece : e._glbBuffer.GetPieces())
      buffer.insert(buffer.end(), piece.begin(), piece.end());
    EXPECT_EQ(int64_t(buffer.size()), e._glbBuffer._byteLength);
    EXPECT_EQ(vlm::ByteArray(buffer.begin() + offset, buffer.begin() + offset + 3), (vlm::ByteArray{6, 7, 8}));
    EXPECT_EQ(Entry(e._images, 1).Find(GLTFKeys::mimeType)->As<vlm::String>(), "image/png");
  }
  for (size_t i = 0; i < e._textures.size(); ++i)
    EXPECT_EQ(Int(Entry(e._textures, i), GLTFKeys::sampler), int32_t(i));
  EXPECT_EQ(Int(Entry(e._samplers, 0), GLTFKeys::minFilter), GLTFSampler()._minFilter);

  const vlm::DataDictionary& m0 = Entry(e._materials, 0);
  const vlm::DataDictionary& m1 = Entry(e._materials, 1);
  const vlm::DataDictionary& base0 = Dict(Dict(m0, GLTFKeys::pbrMetallicRoughness), GLTFKeys::baseColorTexture);
  const vlm::DataDictionary& base1 = Dict(Dict(m1, GLTFKeys::pbrMetallicRoughness), GLTFKeys::baseColorTexture);
  // Two texture entries, but both point to the same image source.
  EXPECT_NE(Int(base0, GLTFKeys::index), Int(base1, GLTFKeys::index));
  EXPECT_EQ(Int(Entry(e._textures, size_t(Int(base0, GLTFKeys::index))), GLTFKeys::source),
            Int(Entry(e._textures, size_t(Int(base1, GLTFKeys::index))), GLTFKeys::source));
  // The base-colour texture info has no scale key; normal takes its factor as scale and occlusion
  // takes it as strength.
  EXPECT_EQ(base0.Find(GLTFKeys::textureScale), nullptr);
  EXPECT_EQ(Dict(m0, GLTFKeys::normalTexture).Find(GLTFKeys::textureScale)->As<double>(), 0.5);
  EXPECT_EQ(Dict(m0, GLTFKeys::occlusionTexture).Find(GLTFKeys::strength)->As<double>(), 0.25);
  EXPECT_EQ(m0.Find(GLTFKeys::emissiveTexture), nullptr);
  EXPECT_EQ(m1.Find(GLTFKeys::normalTexture), nullptr);
  EXPECT_EQ(m0.Find(GLTFKeys::doubleSided)->As<bool>(), true);
  EXPECT_EQ(m0.Find(GLTFKeys::name)->As<vlm::String>(), "First");
}

INSTANTIATE_TEST_SUITE_P(Material, TextureEntryTest, ::testing::Values(OutputCase{false}, OutputCase{true}));

// Which images a later material may take: the key says how the image was made, and a lightened image is never
// recorded.
TEST_F(MaterialTest, RecordedImagesAreReusedOnlyWhereThePixelsAreTheSame)
{
  // Written in slot order, the images get indices 0 for base colour, 1 for normal, 2 for occlusion
  // and 3 for emissive.
  MaterialDescriptor writer = MaterialDescriptor::MakeDefault();
  GiveImage(writer, TextureType::BaseColor, {{BitmapSlot::Color, "/t/a.png"}, {BitmapSlot::Alpha, "/t/b.png"}}, {1});
  GiveImage(writer, TextureType::Normal, {{BitmapSlot::Normal, "/t/n.png"}}, {2});
  GiveImage(writer, TextureType::Emissive, {{BitmapSlot::Luminance, "/t/n.png"}}, {3});
  GiveImage(writer, TextureType::Occlusion, {{BitmapSlot::Diffusion, "/t/light.png"}}, {4}, true);
  ASSERT_TRUE(Exporter().AddMaterial(writer).IsOk());
  const DuplicationDetector& recorded = Exporter()._duplicationDetector;

  // The metallic-roughness image of the same pair differs from the base-colour image.
  EXPECT_FALSE(recorded.FindTexture("/t/a.png", "/t/b.png", ImageMaking::RoughnessAndMetallic).IsOk());
  EXPECT_EQ(recorded.FindTexture("/t/a.png", "/t/b.png", ImageMaking::ColorAndAlpha).GetValue(), 0);
  // Normal and emissive of one file: the one written last is recorded.
  EXPECT_EQ(recorded.FindTexture("/t/n.png", "", ImageMaking::Single).GetValue(), 3);
  // The occlusion image was marked modified, so it is not recorded.
  EXPECT_FALSE(recorded.FindTexture("/t/light.png", "", ImageMaking::Single).IsOk());
}

TEST_F(MaterialTest, ALightenedColourImageIsNotTakenFromAnotherMaterial)
{
  // Index 7 stands for an earlier material's colour image made from a.png.
  ASSERT_TRUE(detector.AddTexture("/t/a.png", "", ImageMaking::ColorAndAlpha, 7).IsOk());
  for (double mix : {0.25, 0.5})
  {
    HostMaterial& material = AddMaterial("Pale");
    SetChannel(material, vlm::ChannelId::Color);
    material.GetSettings()->SetFloat(vlm::MaterialParameter::ColorTextureMix, mix);
    MaterialDescriptor descriptor = MaterialDescriptor::MakeDefault();
    descriptor._material = &material;
    descriptor._dupDetector = &detector;
    descriptor._bitmaps[BitmapSlot::Color] = MakeBitmap();
    descriptor._bitmapFilenames[BitmapSlot::Color] = vlm::Filename("/t/a.png");
    descriptor.FindReusableImages();
    // Mix 0.25 needs a fresh image with source index 0 and no image yet; mix 0.5 takes image 7.
    EXPECT_EQ(descriptor._needsNewImage[TextureType::BaseColor], mix < 0.5) << mix;
    EXPECT_EQ(descriptor._sourceIndices[TextureType::BaseColor], mix < 0.5 ? 0 : 7) << mix;
    EXPECT_EQ(descriptor._baseColorTexture._image._isValid, mix >= 0.5) << mix;
  }
}

TEST_F(MaterialTest, ReusableImagesNeedTheirChannelAndALoadedBitmap)
{
  // One recorded image per way of making: a roughness-metallic image of r.png and a single image
  // of d.png.
  ASSERT_TRUE(detector.AddTexture("/t/r.png", "", ImageMaking::RoughnessAndMetallic, 2).IsOk());
  ASSERT_TRUE(detector.AddTexture("/t/d.png", "", ImageMaking::Single, 4).IsOk());
  for (bool enabled : {false, true})
  {
    HostMaterial& material = AddMaterial("Layered");
    SetChannel(material, vlm::ChannelId::Specular, enabled);
    SetChannel(material, vlm::ChannelId::Diffusion, enabled);
    // Luminance is on in both rounds, so only the missing bitmap keeps it from a look-up of d.png.
    SetChannel(material, vlm::ChannelId::Luminance);
    MaterialDescriptor descriptor = MaterialDescriptor::MakeDefault();
    descriptor._material = &material;
    descriptor._dupDetector = &detector;
    descriptor._bitmaps[BitmapSlot::Roughness] = MakeBitmap();
    descriptor._bitmapFilenames[BitmapSlot::Roughness] = vlm::Filename("/t/r.png");
    descriptor._bitmaps[BitmapSlot::Diffusion] = MakeBitmap();
    descriptor._bitmapFilenames[BitmapSlot::Diffusion] = vlm::Filename("/t/d.png");
    // Named but not loaded: no look-up.
    descriptor._bitmapFilenames[BitmapSlot::Luminance] = vlm::Filename("/t/d.png");
    descriptor.FindReusableImages();
    EXPECT_EQ(descriptor._metallicRoughnessTexture._image._isValid, enabled);
    // With the channels off, the slots keep 0xffff and no image, although the bitmaps are loaded
    // and the files recorded.
    EXPECT_EQ(descriptor._sourceIndices[TextureType::MetallicRoughness], enabled ? 2 : 0xffff);
    EXPECT_EQ(descriptor._occlusionTexture._image._isValid, enabled);
    EXPECT_EQ(descriptor._sourceIndices[TextureType::Occlusion], enabled ? 4 : 0xffff);
    EXPECT_FALSE(descriptor._emissiveTexture._image._isValid);
    EXPECT_EQ(descriptor._sourceIndices[TextureType::Emissive], 0xffff);
    EXPECT_FALSE(descriptor._needsNewImage[TextureType::Emissive]);
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Texture files through the loaders

// Materials whose channels name texture files in the document's folder.
class TexturedMaterialTest : public MaterialTest
{
protected:
  void SetUp() override
  {
    // A folder per process id, so test processes running at once don't share files.
    folder = std::filesystem::temp_directory_path() / ("vlm-material-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The document's folder is where texture names such as a.png are resolved.
    doc.GetSettings()->SetFilename(vlm::DocumentParameter::Folder, vlm::Filename(vlm::String(folder.string())));
    for (const char* name : {"a.png", "b.png", "c.png"})
    {
      BitmapRef bitmap(vlm::Host()->bitmaps->AllocBitmap());
      // Three small 4 × 2 PNG files, each with one pixel set, for the loaders to read.
      ASSERT_EQ(bitmap->Init(4, 2, 24, 0), vlm::IMAGERESULT::OK);
      bitmap->SetPixel(1, 1, 200, 100, 50);
      ASSERT_EQ(
          bitmap->Save(vlm::Filename(vlm::String((folder / name).string())), vlm::ImageFormat::PNG, vlm::SAVEBIT::NONE),
          vlm::IMAGERESULT::OK);
    }
  }
  // Removes the folder and every file written into it.
  void TearDown() override { std::filesystem::remove_all(folder); }

  void SetTexture(HostMaterial& material, int32_t channel, const char* name)
  {
    SetChannel(material, channel);
    // The channel is turned on and names its texture file.
    material.EditChannel(channel)->EditSettings().SetString(vlm::ChannelParameter::TextureName, name);
  }

  std::string FileOf(const MaterialDescriptor& descriptor, int32_t bitmap) const
  {
    // Only the file name is compared, because the full path includes the temporary folder.
    return std::filesystem::path(descriptor._bitmapFilenames[size_t(bitmap)].GetString().Std()).filename().string();
  }

  std::filesystem::path folder;
};

TEST_F(TexturedMaterialTest, AColourTextureWithFullMixGivesAWhiteFactorAndAnImage)
{
  HostMaterial& material = AddMaterial("Wood");
  SetTexture(material, vlm::ChannelId::Color, "a.png");
  // With a colour texture and the default mix, the colour and brightness are not used, so the
  // factor below is white.
  material.GetSettings()->SetVector(vlm::MaterialParameter::Color, kOrange);
  material.GetSettings()->SetFloat(vlm::MaterialParameter::ColorBrightness, 0.5);
  const MaterialDescriptor descriptor = Describe(material);
  EXPECT_EQ(descriptor._colorSource, vlm::ChannelId::Color);
  EXPECT_EQ(FileOf(descriptor, BitmapSlot::Color), "a.png");
  ExpectColor(descriptor._baseColor, {1, 1, 1, 1});
  EXPECT_TRUE(descriptor._needsNewImage[TextureType::BaseColor]);
  EXPECT_TRUE(descriptor._baseColorTexture._image._isValid);
  // A colour texture without alpha is expected as JPEG; the alpha test below expects PNG.
  EXPECT_EQ(descriptor._baseColorTexture._image._mimeType, "image/jpeg");
  EXPECT_EQ(descriptor._alphaMode, "OPAQUE");
}

TEST_F(TexturedMaterialTest, TheNormalChannelWinsOverBumpWithItsOwnStrength)
{
  HostMaterial& material = AddMaterial("Relief");
  // Both channels have textures; the normal channel decides the source and its strength, 3.0,
  // becomes the scale.
  SetTexture(material, vlm::ChannelId::Bump, "b.png");
  SetTexture(material, vlm::ChannelId::Normal, "a.png");
  material.GetSettings()->SetFloat(vlm::MaterialParameter::NormalStrength, 3.0);
  material.GetSettings()->SetFloat(vlm::MaterialParameter::BumpStrength, 0.5);
  const MaterialDescriptor descriptor = Describe(material);
  EXPECT_EQ(descriptor._normalSource, vlm::ChannelId::Normal);
  EXPECT_EQ(FileOf(descriptor, BitmapSlot::Normal), "a.png");
  EXPECT_EQ(descriptor._normalTexture._factor, 3.0);
  EXPECT_TRUE(descriptor._normalTexture._image._isValid);

  HostMaterial& bumpOnly = AddMaterial("Bump");
  SetTexture(bumpOnly, vlm::ChannelId::Bump, "b.png");
  // With only bump, its strength 0.5 becomes the scale.
  bumpOnly.GetSettings()->SetFloat(vlm::MaterialParameter::BumpStrength, 0.5);
  const MaterialDescriptor bumped = Describe(bumpOnly);
  EXPECT_EQ(bumped._normalSource, vlm::ChannelId::Bump);
  EXPECT_EQ(bumped._normalTexture._factor, 0.5);
}

TEST_F(TexturedMaterialTest, AnAlphaTextureBlendsOnlyWhenTexturesAreExported)
{
  for (bool exportTextures : {true, false})
  {
    HostMaterial& material = AddMaterial("Leaf");
    SetTexture(material, vlm::ChannelId::Alpha, "c.png");
    const MaterialDescriptor descriptor = Describe(material, exportTextures);
    EXPECT_EQ(descriptor._alphaMode, exportTextures ? "BLEND" : "OPAQUE");
    EXPECT_EQ(descriptor._baseColorTexture._image._isValid, exportTextures);
    EXPECT_EQ(descriptor._baseColorTexture._image._mimeType, exportTextures ? "image/png" : "");
    // When textures are not exported, the alpha file is not even recorded, so the name comes back
    // empty.
    EXPECT_EQ(FileOf(descriptor, BitmapSlot::Alpha), exportTextures ? "c.png" : "");
  }
}

TEST_F(TexturedMaterialTest, TheLayerColourTextureKeepsTheLayerValuesUnscaled)
{
  for (bool layerTexture : {false, true})
  {
    HostMaterial& material = AddMaterial("Brass");
    SetChannel(material, vlm::ChannelId::Color);
    SetChannel(material, vlm::ChannelId::Reflection);
    material.GetSettings()->SetFloat(vlm::MaterialParameter::ColorBrightness, 0.5);
    const int32_t base = AddLayer(material, 0.4, 2.0);
    // A layer colour texture makes the layer, id 3, the colour source, and roughness stays 0.4;
    // without it the source is -1 and roughness is scaled by the colour brightness to 0.2.
    if (layerTexture)
      material.LinkBitmapShader(base + vlm::LayerParameter::ColorTexture, vlm::Filename("b.png"));
    material.LinkBitmapShader(base + vlm::LayerParameter::RoughnessTexture, vlm::Filename("c.png"));
    const MaterialDescriptor descriptor = Describe(material);
    EXPECT_EQ(descriptor._colorSource, layerTexture ? 3 : -1);
    EXPECT_NEAR(descriptor._roughnessFactor, layerTexture ? 0.4 : 0.2, EPS);
    // Metallic is 1.0 both ways: 2.0 clamped, or 2.0 × 0.5.
    EXPECT_EQ(descriptor._metallicFactor, 1.0);
    EXPECT_EQ(FileOf(descriptor, BitmapSlot::Roughness), "c.png");
    EXPECT_TRUE(descriptor._metallicRoughnessTexture._image._isValid);
    EXPECT_EQ(descriptor._baseColorTexture._image._isValid, layerTexture);
  }
}

// The files of a colour and alpha image, merged otherwise into a roughness and metallic image, give another image.
TEST_F(TexturedMaterialTest, ImagesOfTheSameFilesMadeOtherwiseAreNotShared)
{
  HostMaterial& painted = AddMaterial("Painted");
  SetTexture(painted, vlm::ChannelId::Color, "a.png");
  SetTexture(painted, vlm::ChannelId::Alpha, "b.png");
  HostMaterial& metal = AddMaterial("Metal");
  SetChannel(metal, vlm::ChannelId::Reflection);
  const int32_t base = AddLayer(metal, 1, 1);
  // The same two files as painted's colour and alpha, here merged into a roughness and metallic
  // image.
  metal.LinkBitmapShader(base + vlm::LayerParameter::RoughnessTexture, vlm::Filename("a.png"));
  metal.LinkBitmapShader(base + vlm::LayerParameter::MetallicTexture, vlm::Filename("b.png"));
  HostMaterial& repainted = AddMaterial("Repainted");
  SetTexture(repainted, vlm::ChannelId::Color, "a.png");
  SetTexture(repainted, vlm::ChannelId::Alpha, "b.png");

  std::vector<int32_t> sources;
  for (HostMaterial* material : {&painted, &metal, &repainted})
  {
    const host::TextureTag& tag = Link(AddObject(), material);
    MaterialDescriptor descriptor = MaterialDescriptor::MakeDefault();
    // The exporter's own indices and detector are passed, so what one material records is visible
    // to the next.
    ASSERT_TRUE(
        descriptor.InitFromTextureTag(&tag, true, Exporter()._materialIndices, &Exporter()._duplicationDetector, false)
            .IsOk());
    vlm::Result<int32_t> index = Exporter().AddMaterial(descriptor);
    ASSERT_TRUE(index.IsOk()) << index.GetError().ToString();
    const vlm::DataDictionary& pbr =
        Dict(Entry(Exporter()._materials, size_t(index.GetValue())), GLTFKeys::pbrMetallicRoughness);
    // The metal material's image is under metallicRoughnessTexture; the painted ones' images are
    // under baseColorTexture.
    const vlm::InternedId& key = material == &metal ? GLTFKeys::metallicRoughnessTexture : GLTFKeys::baseColorTexture;
    sources.push_back(Int(Entry(Exporter()._textures, size_t(Int(Dict(pbr, key), GLTFKeys::index))), GLTFKeys::source));
  }
  // Painted writes image 0, metal writes image 1 from the same files, and repainted reuses image
  // 0.
  EXPECT_EQ(sources, (std::vector<int32_t>{0, 1, 0}));
  EXPECT_EQ(Exporter()._images.size(), 2u);
}

// A mesh without UVs gets no texture, so its material's texture files are looked for but not read: its factors are
// those of the material with its textures, and a file that can't be read is no fault of it.
TEST_F(TexturedMaterialTest, WithoutUVsTextureFilesAreFoundButNotRead)
{
  // A few bytes that the image loader cannot read, as the failure expected with UVs shows.
  std::ofstream(folder / "broken.png", std::ios::binary) << "\x89PNG\r\n\x1a\n";
  for (const char* file : {"a.png", "broken.png"})
    for (bool texCoords : {true, false})
    {
      SCOPED_TRACE(std::string(file) + (texCoords ? " with UVs" : " without UVs"));
      HostMaterial& material = AddMaterial("Wood");
      SetTexture(material, vlm::ChannelId::Color, file);
      SetTexture(material, vlm::ChannelId::Alpha, "b.png");
      material.GetSettings()->SetVector(vlm::MaterialParameter::Color, kOrange);
      const host::TextureTag& tag = Link(AddObject(), &material);
      MaterialDescriptor descriptor = MaterialDescriptor::MakeDefault();
      // Tells the descriptor whether its mesh has UVs; the last argument, true, is the one this
      // test varies against Describe's false.
      descriptor._meshHasTexCoords = texCoords;
      const vlm::Result<void> done = descriptor.InitFromTextureTag(&tag, true, indices, &detector, true);
      // Only a mesh with UVs reads the files, so only then does the broken file make the call
      // fail.
      if (texCoords && std::string(file) == "broken.png")
      {
        EXPECT_FALSE(done.IsOk());
        continue;
      }
      ASSERT_TRUE(done.IsOk()) << done.GetError().ToString();
      EXPECT_EQ(FileOf(descriptor, BitmapSlot::Color), file);
      EXPECT_EQ(FileOf(descriptor, BitmapSlot::Alpha), "b.png");
      EXPECT_TRUE(descriptor.HasTextureFiles());
      EXPECT_EQ(descriptor._colorSource, vlm::ChannelId::Color);
      // The factors are those of a textured material, white base colour and BLEND from the alpha
      // texture, whether or not the image was made.
      ExpectColor(descriptor._baseColor, {1, 1, 1, 1});
      EXPECT_EQ(descriptor._alphaMode, "BLEND");
      EXPECT_EQ(descriptor._baseColorTexture._image._isValid, texCoords);
      EXPECT_EQ(descriptor._needsNewImage[TextureType::BaseColor], texCoords);
      // Made into the image, the source bitmaps are released.
      for (const BitmapRef& bitmap : descriptor._bitmaps)
        EXPECT_EQ(bitmap, nullptr);
    }
}

// Whichever kind of mesh comes first, each kind writes its entry once and the later meshes share it.
TEST_F(TexturedMaterialTest, MeshesWithAndWithoutUVsShareTheEntryOfTheirKind)
{
  HostMaterial& material = AddMaterial("Wood");
  SetTexture(material, vlm::ChannelId::Color, "a.png");
  // Mixed order: UVs first, then two without, then UVs again.
  const bool withUVs[] = {true, false, false, true};
  std::vector<int32_t> entries;
  for (size_t i = 0; i < std::size(withUVs); ++i)
  {
    HostObject& op = AddObject();
    op.SetName("Board " + std::to_string(i));
    if (withUVs[i])
      op.AddTag(
          std::make_unique<host::UVWTag>(std::vector<vlm::PolygonUVW>{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}}}));
    Link(op, &material);
    // Each object is exported as a mesh whose single primitive names a material entry.
    vlm::Result<int32_t> mesh = Exporter().AddObjectMesh(&op);
    ASSERT_TRUE(mesh.IsOk()) << mesh.GetError().ToString();
    const vlm::DataDictionary& primitive =
        Entry(*Entry(Exporter()._meshes, size_t(mesh.GetValue())).Find(GLTFKeys::primitives)->As<vlm::ArrayRef>(), 0);
    entries.push_back(Int(primitive, GLTFKeys::material));
    // A mesh without UVs must add a diagnostic line that begins by naming its object.
    const bool named = std::any_of(diagnostics.begin(), diagnostics.end(),
                                   [&](const std::string& line)
                                   { return line.find("Object \"Board " + std::to_string(i) + "\" has no UVs") == 0; });
    EXPECT_EQ(named, !withUVs[i]) << i;
  }
  // The first kind seen gets entry 0 and the other kind entry 1; later meshes of each kind reuse
  // it.
  EXPECT_EQ(entries, (std::vector<int32_t>{0, 1, 1, 0}));
  EXPECT_EQ(diagnostics.size(), 2u);
  ASSERT_EQ(Exporter()._materials.size(), 2u);
  EXPECT_NE(Dict(Entry(Exporter()._materials, 0), GLTFKeys::pbrMetallicRoughness).Find(GLTFKeys::baseColorTexture),
            nullptr);
  EXPECT_EQ(Dict(Entry(Exporter()._materials, 1), GLTFKeys::pbrMetallicRoughness).Find(GLTFKeys::baseColorTexture),
            nullptr);
  // Only the entry for meshes with UVs has a texture, so one image is written.
  EXPECT_EQ(Exporter()._images.size(), 1u);
}

// ---------------------------------------------------------------------------------------------------------------
// Scene documents

TEST_F(MaterialTest, SceneMaterialsGiveChannelsLayersLinksAndTagsAsWritten)
{
  // Object P lists materials A, B, A; A's channels, layer and texture link, and B's empty entry,
  // are read back below.
  auto parsed = host::ParseSceneDocument(R"({
    "objects": [{"type": "null", "name": "P", "materials": ["A", "B", "A"],
                 "children": [{"type": "polygon", "name": "C"}]}],
    "materials": [
      {"name": "A",
       "color": {"color": [0.1, 0.2, 0.3], "brightness": 0.5, "mix": 0.25, "texture": "wood.png", "folder": "tex"},
       "bump": {"enabled": false, "strength": -2},
       "reflection": {"folder": "layers"},
       "reflectance": {"id": 5, "roughness": 0.3, "metallic": 2, "colorTexture": "c.png"}},
      {"name": "B"}
    ]})",
                                         "m.json", "/tmp/scenes");
  ASSERT_TRUE(parsed.IsOk()) << parsed.GetError().GetMessage();
  const host::HostDocument& scene = *parsed.GetValue();
  ASSERT_EQ(scene.Materials().size(), 2u);
  const HostMaterial& a = *scene.Materials()[0];
  EXPECT_EQ(a.GetName(), "A");
  EXPECT_EQ(a.GetDocument(), &scene);
  EXPECT_TRUE(a.IsChannelEnabled(vlm::ChannelId::Color));
  EXPECT_TRUE(a.IsChannelEnabled(vlm::ChannelId::Reflection));
  // A channel block turns its channel on unless it says "enabled": false; a channel with no block,
  // such as luminance, stays off.
  EXPECT_FALSE(a.IsChannelEnabled(vlm::ChannelId::Bump));
  EXPECT_FALSE(a.IsChannelEnabled(vlm::ChannelId::Luminance));
  const vlm::Settings& settings = *a.GetSettings();
  ExpectVector(settings.GetVector(vlm::MaterialParameter::Color), {0.1, 0.2, 0.3});
  EXPECT_EQ(settings.GetFloat(vlm::MaterialParameter::ColorBrightness), 0.5);
  EXPECT_EQ(settings.GetFloat(vlm::MaterialParameter::ColorTextureMix), 0.25);
  // A negative bump strength is accepted, unlike a negative colour brightness in the bad-scene
  // cases.
  EXPECT_EQ(settings.GetFloat(vlm::MaterialParameter::BumpStrength), -2.0);
  const vlm::Settings& color = *a.GetChannel(vlm::ChannelId::Color)->GetSettings();
  EXPECT_EQ(color.GetString(vlm::ChannelParameter::TextureName), "wood.png");
  EXPECT_EQ(color.GetFilename(vlm::ChannelParameter::SuggestedFolder).GetString(), "tex");
  EXPECT_EQ(a.GetChannel(vlm::ChannelId::Reflection)->GetSettings()->GetFilename(1017).GetString(), "layers");

  // The reflectance id 5 decides where the layer's parameters sit.
  const int32_t base = vlm::LayerBase(5);
  EXPECT_EQ(GetReflectanceLayerBase(&a), base);
  EXPECT_EQ(settings.GetFloat(base + vlm::LayerParameter::Roughness), 0.3);
  // Metallic 2 is stored as written, although it is above one.
  EXPECT_EQ(settings.GetFloat(base + vlm::LayerParameter::Metallic), 2.0);
  // colorTexture becomes a shader linked on the layer's colour-texture parameter, found through
  // the scene's own document.
  const vlm::Node* shader = a.GetParameterLink(vlm::ParameterId({base + vlm::LayerParameter::ColorTexture, 0}), &scene);
  ASSERT_NE(shader, nullptr);
  EXPECT_EQ(shader->GetSettings()->GetFilename(vlm::ShaderParameter::FileName).GetString(), "c.png");
  // B has no reflectance block, so it has no layer.
  EXPECT_EQ(GetReflectanceLayerBase(scene.Materials()[1].get()), -1);

  // Tags in the order of the names; the child takes the last one of its parent.
  std::vector<const vlm::Material*> tagged;
  const HostObject& parent = *scene.FirstObject();
  // Non-texture tags are skipped; the material of each texture tag is collected in tag order.
  for (const vlm::Tag* tag = parent.GetFirstTag(); tag; tag = tag->GetNextSibling())
    if (tag->GetType() == vlm::TagType::Texture)
      tagged.push_back(vlm::Host()->materials->GetTextureTagMaterial(tag, 0));
  // One tag per name listed, in order, including A twice.
  EXPECT_EQ(tagged, (std::vector<const vlm::Material*>{&a, scene.Materials()[1].get(), &a}));
  // The child C has no tags and takes P's last texture tag, which links A.
  EXPECT_EQ(vlm::Host()->materials->GetTextureTagMaterial(FindTextureTag(parent.FirstChild()), 0), &a);
}

struct BadSceneCase
{
  const char* materials;
  const char* objectMembers;
  const char* message;
};

class BadMaterialSceneTest : public ::testing::TestWithParam<BadSceneCase>
{
};

TEST_P(BadMaterialSceneTest, NamesThePathAndTheFault)
{
  const BadSceneCase& param = GetParam();
  // Splices the case's materials and the extra object members into a minimal document.
  auto parsed = host::ParseSceneDocument(std::string(R"({"materials": )") + param.materials +
                                             R"(, "objects": [{"type": "null")" + param.objectMembers + "}]}",
                                         "m.json", "/tmp/scenes");
  ASSERT_FALSE(parsed.IsOk());
  // rfind with position 0 is a prefix test: the message must start with the file name, the path
  // and the expected text.
  EXPECT_EQ(parsed.GetError().GetMessage().rfind(std::string("m.json: ") + param.message, 0), 0u)
      << parsed.GetError().GetMessage();
}

// Cases whose text ends at ": " fix only the path; the rest of the message is not checked.
INSTANTIATE_TEST_SUITE_P(
    Material, BadMaterialSceneTest,
    ::testing::Values(
        BadSceneCase{R"([{"color": {}}])", "", "/materials/0/name: missing"},
        BadSceneCase{R"([{"name": "A"}, {"name": "A"}])", "",
                     "/materials/1/name: expected a name no other material has"},
        BadSceneCase{R"([{"name": "A", "color": {"brightness": -1}}])", "",
                     "/materials/0/color/brightness: expected a number >= 0"},
        BadSceneCase{R"([{"name": "A", "color": {"color": [1, -0.5, 0]}}])", "",
                     "/materials/0/color/color: expected a colour of 3 numbers >= 0"},
        BadSceneCase{R"([{"name": "A", "transparency": {"brightness": 1.5}}])", "",
                     "/materials/0/transparency/brightness: expected a number from 0 to 1"},
        BadSceneCase{R"([{"name": "A", "diffusion": {"strength": 2}}])", "",
                     "/materials/0/diffusion/strength: expected a number from 0 to 1"},
        BadSceneCase{R"([{"name": "A", "reflectance": {"id": 5000}}])", "", "/materials/0/reflectance/id: "},
        BadSceneCase{R"([{"name": "A", "reflectance": {"metallic": -0.1}}])", "",
                     "/materials/0/reflectance/metallic: expected a number >= 0"},
        BadSceneCase{R"([{"name": "A", "glow": {}}])", "", "/materials/0/glow: "},
        BadSceneCase{R"([{"name": "A", "alpha": {"strength": 1}}])", "", "/materials/0/alpha/strength: "},
        BadSceneCase{R"([{"name": "A"}])", R"(, "materials": ["B"])",
                     "/objects/0/materials/0: expected the name of a material of the document's \"materials\""},
        BadSceneCase{R"({"name": "A"})", "", "/materials: "}));

} // namespace
