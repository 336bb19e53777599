// The exporter record and its pipeline: the root keys of the glTF document.
#include "gltf.h"
#include "inprocess.h"

#include <nlohmann/json.hpp>

namespace
{

// Each test fills doc before calling Make, because Create receives its address and clones it. The
// tests then compare the exporter's _doc against &doc to show that the exporter works on its own
// copy.
class ExporterTest : public vlmtest::InProcessHost
{
protected:
  std::unique_ptr<GLTFExporter> Make(GLTFOptions options = {})
  {
    std::unique_ptr<GLTFExporter> exporter = GLTFExporter::Create(&doc, vlm::Filename("unused.gltf"), options);
    // EXPECT_NE is used rather than ASSERT_NE because gtest ASSERT macros can only appear in
    // functions returning void. A null exporter still fails the test.
    EXPECT_NE(exporter, nullptr);
    return exporter;
  }

  // Serializes the exporter's internal JSON document through the core, then parses it again as
  // ordered_json. This keeps the members in the order they were written, so tests can check that
  // order.
  nlohmann::ordered_json Json(const GLTFExporter& exporter)
  {
    vlm::String text;
    EXPECT_TRUE(app.GetCore().ConvertToJSON(*exporter._jsonDoc, false, text).IsOk());
    return nlohmann::ordered_json::parse(text.Std());
  }

  // Root keys are collected in document order. ordered_json keeps insertion order, which the
  // fixed-order test relies on.
  std::vector<std::string> Keys(const GLTFExporter& exporter)
  {
    std::vector<std::string> keys;
    const nlohmann::ordered_json json = Json(exporter);
    for (auto it = json.begin(); it != json.end(); ++it)
      keys.push_back(it.key());
    return keys;
  }

  // An empty dictionary is enough for an entry: the tests only check which root keys appear and
  // how many elements they hold, never their content.
  static vlm::DataValue Entry() { return vlm::NewDictionary(); }

  host::HostDocument doc;
};

TEST_F(ExporterTest, CreateWritesAssetAndClonesDocument)
{
  auto exporter = Make();
  // The clone must exist and must differ from the fixture's document. The asset block is already
  // present after Create, before Export runs.
  ASSERT_NE(exporter->_doc, nullptr);
  EXPECT_NE(exporter->_doc, &doc);
  const nlohmann::ordered_json json = Json(*exporter);
  EXPECT_EQ(json["asset"]["version"], "2.0");
  EXPECT_EQ(json["asset"]["generator"], "Created using the official Velmora glTF Exporter 1.000x290161");
}

TEST_F(ExporterTest, EmptyDocumentGivesAssetOnly)
{
  auto exporter = Make();
  // With nothing to export, every empty collection is left out, so asset is the only root key.
  ASSERT_TRUE(exporter->Export().IsOk());
  EXPECT_EQ(Keys(*exporter), std::vector<std::string>{"asset"});
}

TEST_F(ExporterTest, NullObjectsAtRestGiveAssetOnly)
{
  // The objects are inserted before Make so that the clone contains them. No nodes or scenes key
  // results from these null objects at rest.
  doc.InsertObject(std::make_unique<host::HostObject>(vlm::ObjectType::Null));
  doc.InsertObject(std::make_unique<host::HostObject>(vlm::ObjectType::Null));
  auto exporter = Make();
  ASSERT_TRUE(exporter->Export().IsOk());
  EXPECT_EQ(Keys(*exporter), std::vector<std::string>{"asset"});
  EXPECT_EQ(doc.FirstObject()->GetFirstTag(), nullptr) << "the user's document must stay untouched";
}

TEST_F(ExporterTest, RootKeysInFixedOrder)
{
  auto exporter = Make();
  // Filled in reverse of the expected order, so only the pipeline can put them in order.
  exporter->_animationChannels.push_back(Entry());
  exporter->_animationSamplers.push_back(Entry());
  exporter->_materials.push_back(Entry());
  exporter->_textures.push_back(Entry());
  exporter->_buffers.push_back(Entry());
  exporter->_bufferViews.push_back(Entry());
  exporter->_accessors.push_back(Entry());
  exporter->_skins.push_back(Entry());
  exporter->_cameras.push_back(Entry());
  exporter->_meshes.push_back(Entry());
  ASSERT_TRUE(exporter->Export().IsOk());
  // images and samplers appear because textures is non-empty, even though nothing was pushed into
  // them. The two animation lists become a single animations entry, and no scene key is written.
  const std::vector<std::string> expected = {"asset",   "meshes", "cameras",  "skins",    "accessors", "bufferViews",
                                             "buffers", "images", "samplers", "textures", "materials", "animations"};
  EXPECT_EQ(Keys(*exporter), expected);
  const nlohmann::ordered_json json = Json(*exporter);
  EXPECT_TRUE(json["images"].empty()) << "images and samplers come with textures even when empty";
  EXPECT_EQ(json["animations"].size(), 1u);
  EXPECT_TRUE(json["animations"][0].contains("samplers"));
  EXPECT_TRUE(json["animations"][0].contains("channels"));
  EXPECT_FALSE(json.contains("scene"));
}

TEST_F(ExporterTest, GatingOfTexturesAndAnimations)
{
  auto exporter = Make();
  exporter->_images.push_back(Entry());
  exporter->_samplers.push_back(Entry());
  exporter->_animationSamplers.push_back(Entry());
  // None of these three lists brings out a root key on its own. Images and samplers come only with
  // textures, and animation samplers without channels give no animations.
  ASSERT_TRUE(exporter->Export().IsOk());
  EXPECT_EQ(Keys(*exporter), std::vector<std::string>{"asset"});
}

TEST_F(ExporterTest, BinaryExportWithoutDataHasNoBuffer)
{
  GLTFOptions options;
  options._binary = true;
  auto exporter = Make(options);
  ASSERT_TRUE(exporter->Export().IsOk());
  // With no geometry to store, _buffers stays empty even in binary mode.
  EXPECT_TRUE(exporter->_buffers.empty());
}

TEST_F(ExporterTest, CustomFrameEvaluatesCloneFirst)
{
  auto joint = std::make_unique<host::HostObject>(vlm::ObjectType::Joint);
  // The track has the value 4.0 at time 0 and 8.0 at time 1, while the rest position on x is 1.0.
  host::HostTrack* track = joint->AddTrack(vlm::ParameterId({903, vlm::DataType::Vector}, {1000, vlm::DataType::Real}));
  track->EditCurve().AddKey(vlm::Time(0.0), 4.0);
  track->EditCurve().AddKey(vlm::Time(1.0), 8.0);
  joint->SetRelPos({1.0, 0.0, 0.0});
  doc.InsertObject(std::move(joint));
  GLTFOptions options;
  options._frameMode = GLTFEXPORTER_FRAMEMODE_CUSTOM;
  options._frame = 0;
  options._flipZ = false;
  auto exporter = Make(options);
  ASSERT_TRUE(exporter->Export().IsOk());
  const nlohmann::ordered_json json = Json(*exporter);
  // At custom frame 0 the node's x translation is the track's 4.0, not the rest value 1.0.
  // Meanwhile the user's object still reports 1.0, so the frame was evaluated on the clone.
  EXPECT_FLOAT_EQ(json["nodes"][0]["translation"][0].get<float>(), 4.0f);
  EXPECT_EQ(doc.FirstObject()->GetPosition().x, 1.0);
}

TEST_F(ExporterTest, AuxiliaryTagsLeadBakedCopiesToTheirSource)
{
  auto exporter = Make();
  // On an empty clone, tagging succeeds with nothing to tag. Null arguments are refused, with
  // messages naming the unmet condition.
  ASSERT_TRUE(exporter->AddAuxTagsToDocument(exporter->_doc).IsOk());
  vlm::SceneObject* source = exporter->_doc->GetFirstObject();
  EXPECT_EQ(source, nullptr);
  EXPECT_FALSE(exporter->AddAuxTag(nullptr).IsOk());
  EXPECT_EQ(exporter->AddAuxTag(nullptr).GetError().GetMessage(), "Illegal argument: Condition op not fulfilled. ");
  EXPECT_EQ(exporter->AddAuxTagsToDocument(nullptr).GetError().GetMessage(),
            "Illegal argument: Condition doc not fulfilled. ");
}

TEST_F(ExporterTest, FindAuxSourceThroughBake)
{
  auto parent = std::make_unique<host::HostObject>(vlm::ObjectType::Null);
  parent->InsertChild(std::make_unique<host::HostObject>(vlm::ObjectType::Joint));
  doc.InsertObject(std::move(parent));
  auto exporter = Make();
  ASSERT_TRUE(exporter->AddAuxTagsToDocument(exporter->_doc).IsOk());
  vlm::SceneObject* source = exporter->_doc->GetFirstObject();
  // The baked copy is built from the tagged clone. Its aux tags lead back to the source for the
  // root and its child alike; the test owns the copy and frees it at the end.
  vlm::SceneObject* baked = BakeObject(exporter->_doc, source);
  ASSERT_NE(baked, nullptr);
  EXPECT_EQ(GLTFExporter::FindAuxSource(baked), source);
  EXPECT_EQ(GLTFExporter::FindAuxSource(baked->GetFirstChild()), source->GetFirstChild());
  EXPECT_EQ(GLTFExporter::FindAuxSource(nullptr), nullptr);
  FreeObjects(baked, true);
}

TEST_F(ExporterTest, TwoTopLevelObjectsGiveRootsInOrder)
{
  for (const char* name : {"first", "second"})
  {
    auto joint = std::make_unique<host::HostObject>(vlm::ObjectType::Joint);
    joint->SetName(name);
    joint->InsertChild(std::make_unique<host::HostObject>(vlm::ObjectType::Joint));
    doc.InsertObject(std::move(joint));
  }
  auto exporter = Make();
  ASSERT_TRUE(exporter->Export().IsOk());
  const nlohmann::ordered_json json = Json(*exporter);
  // Nodes are numbered parent first, then its children. "first" is 0, its child is 1, and "second"
  // is 2, so the scene lists the roots 0 and 2.
  EXPECT_EQ(json["scenes"][0]["nodes"], nlohmann::ordered_json::array({0, 2}));
  EXPECT_EQ(json["nodes"][0]["name"], "first");
  EXPECT_EQ(json["nodes"][0]["children"], nlohmann::ordered_json::array({1}));
  EXPECT_EQ(json["nodes"][2]["name"], "second");
}

} // namespace
