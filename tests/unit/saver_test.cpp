// The plug-in entry protocol, the saver's settings and the save request rules.
#include "gltf.h"
#include "inprocess.h"
#include "support.h"

#include <filesystem>
#include <fstream>
#include <optional>

// The plug-in's entry point, called directly in this process with an action number and three
// arguments.
extern "C" int32_t vlm_main(int32_t action, void* p1, void* p2, void* p3);

namespace
{

using vlmtest::InProcessHost;

// Passed as the third argument with action 1.
const std::string LIBRARY = std::string(VLM_PLUGIN_DIR) + "/vlm_gltfexporter.so";

std::string ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::string& text)
{
  std::ofstream(path, std::ios::binary) << text;
}

using EntryTest = InProcessHost;

// Action 4 returns 5; 5 and 99 are not recognised and return -1.
TEST_F(EntryTest, UnknownActions)
{
  EXPECT_EQ(vlm_main(4, nullptr, nullptr, nullptr), 5);
  EXPECT_EQ(vlm_main(5, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(vlm_main(99, nullptr, nullptr, nullptr), -1);
}

TEST_F(EntryTest, RefusesOldHostOrMissingPath)
{
  // A copy of the host table that claims an API version one older than the plug-in needs.
  vlm::FunctionTable old = *app.GetTable();
  old.apiVersion = vlm::API_VERSION - 1;
  EXPECT_EQ(vlm_main(1, &old, nullptr, const_cast<char*>(LIBRARY.c_str())), -3);
  // Action 3 still returns 1 after a refused action 1.
  EXPECT_EQ(vlm_main(3, nullptr, nullptr, nullptr), 1);
  // The current table without a library path is refused too.
  EXPECT_EQ(vlm_main(1, app.GetTable(), nullptr, nullptr), -3);
  EXPECT_EQ(vlm_main(3, nullptr, nullptr, nullptr), 1);
}

TEST_F(EntryTest, CountsStartsAndEndsOnLastEnd)
{
  char* path = const_cast<char*>(LIBRARY.c_str());
  ASSERT_EQ(vlm_main(1, app.GetTable(), nullptr, path), 1);
  // A second action 1 also succeeds and is counted.
  EXPECT_EQ(vlm_main(1, app.GetTable(), nullptr, path), 1);
  // Action 2 registers the saver, which FindSaver finds below under its id.
  ASSERT_EQ(vlm_main(2, nullptr, nullptr, nullptr), 1);
  // Resource string 10000 becomes the saver's name.
  const vlm::String name = vlm::GetResourceString(10000);
  EXPECT_FALSE(name.IsEmpty());
  const host::SceneSaver* saver = app.FindSaver(1041129);
  ASSERT_NE(saver, nullptr);
  EXPECT_EQ(saver->name, name.Std());
  EXPECT_EQ(saver->description, "Fgltfexporter");
  EXPECT_EQ(vlm_main(6, reinterpret_cast<void*>(42), nullptr, nullptr), 1);

  // Two action 1 calls need two action 3 calls: resources are freed only on the second.
  EXPECT_EQ(vlm_main(3, nullptr, nullptr, nullptr), 1);
  EXPECT_FALSE(vlm::GetResourceString(10000).IsEmpty()) << "the first end must not free the resource";
  EXPECT_EQ(vlm_main(3, nullptr, nullptr, nullptr), 1);
  EXPECT_TRUE(vlm::GetResourceString(10000).IsEmpty());
}

TEST(SettingsTest, DefaultsWrittenByInitNode)
{
  GLTFSaverData saver;
  host::HostNode node(1041129);
  ASSERT_TRUE(saver.InitNode(&node));
  const vlm::Settings& settings = *node.GetSettings();
  // The default false means a pass proves true was stored.
  for (int32_t id : {1001, 1002, 1005, 1008, 1021, 1022})
    EXPECT_TRUE(settings.GetBool(id, false)) << id;
  for (int32_t id : {1006, 1013, 1014, 1023})
  {
    ASSERT_TRUE(settings.Has(id)) << id;
    // Has plus a default of true shows false was written, not left absent.
    EXPECT_FALSE(settings.GetBool(id, true)) << id;
  }
  // The default -1 tells an absent value from a stored 0.
  EXPECT_EQ(settings.GetInt32(1015, -1), 0);
  EXPECT_EQ(settings.GetInt32(1009), 1011);
  EXPECT_EQ(settings.GetInt32(1017), 1018);
  EXPECT_FALSE(settings.Has(1003));
  EXPECT_FALSE(settings.Has(1020));
}

struct EnableCase
{
  int32_t parameter;
  std::vector<std::pair<int32_t, int32_t>> settings; // Bool parameters as 0/1, Int32 ones as values
  bool enabled;
};

TEST(SettingsTest, EnablingRule)
{
  // 1014 is enabled when 1008 or 1013 is true or 1009 is 1011; 1015 follows a stored 1014 and is
  // off when it is absent; 1020 only when 1017 is 1019.
  const std::vector<EnableCase> cases = {
      {1014, {{1008, 1}}, true},
      {1014, {{1009, 1011}}, true},
      {1014, {{1013, 1}}, true},
      {1014, {{1008, 0}, {1009, 1012}, {1013, 0}}, false},
      {1014, {{1009, 7}}, false},
      {1014, {}, true}, // 1009 reads as the morph tag choice when absent
      {1015, {{1014, 1}}, true},
      {1015, {{1014, 0}}, false},
      {1015, {}, false},
      {1020, {{1017, 1019}}, true},
      {1020, {{1017, 1018}}, false},
      {1001, {}, true},
  };
  GLTFSaverData saver;
  for (const EnableCase& c : cases)
  {
    // A fresh node per case keeps settings from carrying over.
    host::HostNode node(1041129);
    for (auto [id, value] : c.settings)
    {
      // 1009 and 1017 hold choices and are stored as Int32; all other ids as Bool.
      if (id == 1009 || id == 1017)
        node.GetSettings()->SetInt32(id, value);
      else
        node.GetSettings()->SetBool(id, value != 0);
    }
    EXPECT_EQ(saver.IsParameterEnabled(&node, vlm::ParameterId({c.parameter, vlm::DataType::Integer})), c.enabled)
        << "parameter " << c.parameter << " case " << (&c - cases.data());
  }
}

using ReadOptionsTest = InProcessHost;

TEST_F(ReadOptionsTest, MorphSourceChoice)
{
  struct Case
  {
    std::optional<int32_t> morphs;
    bool morphTag, pointAnimation;
  };
  // 1009 absent or 1011 selects morph tags, 1012 point animation, 1010 neither.
  for (const Case& c :
       {Case{std::nullopt, true, false}, Case{1011, true, false}, Case{1012, false, true}, Case{1010, false, false}})
  {
    vlm::Settings settings;
    if (c.morphs)
      settings.SetInt32(1009, *c.morphs);
    GLTFOptions options;
    ReadGLTFOptions(options, settings);
    EXPECT_EQ(options._morphTagTargets, c.morphTag);
    EXPECT_EQ(options._pointAnimationTargets, c.pointAnimation);
  }
}

TEST_F(ReadOptionsTest, EmptyContainerGivesDefaults)
{
  vlm::Settings settings;
  GLTFOptions options;
  // Non-default values are set first, so the checks prove ReadGLTFOptions overwrites them.
  options._exportNormals = false;
  options._flipZ = false;
  options._frameMode = 0;
  ReadGLTFOptions(options, settings);
  EXPECT_TRUE(options._exportNormals);
  EXPECT_TRUE(options._flipZ);
  EXPECT_EQ(options._frameMode, 1018);
  EXPECT_EQ(options._frame, 0);
  EXPECT_FALSE(options._binary);
}

TEST_F(ReadOptionsTest, UnitScale)
{
  vlm::Settings settings;
  settings.SetUnitScale(1003, vlm::UnitScaleData{1.0, vlm::LengthUnitId::M});
  GLTFOptions options;
  ReadGLTFOptions(options, settings);
  EXPECT_EQ(options._scale, 1.0) << "without an active document the scale is exactly 1";

  host::HostDocument active;
  active.GetSettings()->SetUnitScale(vlm::DocumentParameter::Unit, vlm::UnitScaleData{1.0, vlm::LengthUnitId::CM});
  app.SetActiveDocument(&active);
  ReadGLTFOptions(options, settings);
  // The scale is the document unit over the saved unit: cm over m gives 0.01.
  EXPECT_DOUBLE_EQ(options._scale, 0.01);

  settings.SetUnitScale(1003, vlm::UnitScaleData{1.0, vlm::LengthUnitId::MM});
  ReadGLTFOptions(options, settings);
  // cm over mm gives 10.
  EXPECT_DOUBLE_EQ(options._scale, 10.0);
  // active is local, so the host must not keep pointing at it.
  app.SetActiveDocument(nullptr);
}

class SaveRequestTest : public InProcessHost
{
protected:
  // InitNode writes the default settings; the handler records each question, checks its flags and
  // replies with answer, which starts as no.
  SaveRequestTest()
  {
    saver.InitNode(&node);
    app.SetQuestionHandler(
        [this](const std::string& text, int32_t flags)
        {
          questions.push_back(text);
          EXPECT_EQ(flags, 36);
          return answer;
        });
  }

  vlm::FILEERROR Save(const std::string& path, int32_t flags = 1)
  {
    return saver.SaveScene(&node, vlm::Filename(vlm::String(path)), &doc, flags);
  }

  GLTFSaverData saver;
  host::HostNode node{1041129};
  host::HostDocument doc;
  std::vector<std::string> questions;
  int32_t answer = vlm::GEMB_R_V_NO;
};

TEST_F(SaveRequestTest, WithoutObjectsFlagNothingHappens)
{
  const std::string path = vlmtest::OutputPath("saver/untouched.gltf");
  std::filesystem::remove(path);
  // Without the objects flag the save returns NONE, writes nothing and asks nothing.
  EXPECT_EQ(Save(path, static_cast<int32_t>(vlm::SCENEFILTER::MATERIALS)), vlm::FILEERROR::NONE);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(questions.empty());
}

TEST_F(SaveRequestTest, DecliningOverwriteKeepsFileAndUsesNewSuffix)
{
  node.GetSettings()->SetBool(GLTFEXPORTER_BINARY, true);
  const std::string before = "not a glTF file, but the user's";
  // Outside the validated folder: this file is not glTF.
  const std::string kept = ::testing::TempDir() + "kept.glb";
  WriteFile(kept, before);
  // With the binary setting, a save requested as kept.gltf targets kept.glb, as the question
  // shows; declining gives USERBREAK and keeps the file.
  EXPECT_EQ(saver.SaveScene(&node, vlm::Filename(vlm::String(::testing::TempDir() + "kept.gltf")), &doc, 1),
            vlm::FILEERROR::USERBREAK);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0], kept + " already exists. Would you like to overwrite?");
  EXPECT_EQ(ReadFile(kept), before);
}

TEST_F(SaveRequestTest, AcceptingOverwriteReplacesFile)
{
  const std::string path = vlmtest::OutputPath("saver/replaced.gltf");
  WriteFile(path, "old");
  answer = vlm::GEMB_R_V_YES;
  EXPECT_EQ(Save(path), vlm::FILEERROR::NONE);
  EXPECT_EQ(questions.size(), 1u);
  // The replaced file must differ from the old text and load as glTF.
  EXPECT_NE(ReadFile(path), "old");
  tinygltf::Model model;
  EXPECT_TRUE(vlmtest::LoadGltf(path, model));
}

} // namespace
