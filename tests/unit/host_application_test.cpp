// The host application's own parts: description resources, settings from text, and registration checks.
#include "application.h"
#include "support.h"

#include <fstream>

namespace
{

// Exercises the host side a plug-in relies on: reading its parameter description, turning text
// key/value pairs into typed settings, registering descriptions and scene savers, checking module
// records and answering questions. Descriptions are read from the source tree's res folder, or are
// written into the test output folder first. Settings tests resolve every key against one
// description loaded for each test. The registration test counts the diagnostic lines that each
// refused call emits.
const std::string RESOURCES = std::string(VLM_SOURCE_DIR) + "/res";

std::string WriteDescription(const std::string& name, const std::string& text)
{
  std::string path = vlmtest::OutputPath("description/" + name + ".json");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the path is handed to a reader.
  std::ofstream(path) << text;
  return path;
}

TEST(Description, ReadsThePluginsResource)
{
  vlm::Result<host::Description> description = host::ReadDescription(RESOURCES + "/description/Fgltfexporter.json");
  ASSERT_TRUE(description.IsOk()) << description.GetError().GetMessage();
  EXPECT_EQ(description.GetValue().name, "Fgltfexporter");
  // Find accepts a parameter's name or its id as decimal text and returns the same pointer for
  // both; 1004 is an id this resource lacks.
  const host::ParameterDescription* morphs = description.GetValue().Find("GLTFEXPORTER_MORPHS");
  ASSERT_NE(morphs, nullptr);
  EXPECT_EQ(morphs->id, 1009);
  EXPECT_EQ(morphs->kind, host::ParameterKind::LONG);
  ASSERT_EQ(morphs->choices.size(), 2u);
  EXPECT_EQ(morphs->choices[1].name, "GLTFEXPORTER_MORPHS_POINTANIMATION");
  EXPECT_EQ(description.GetValue().Find("1009"), morphs);
  EXPECT_EQ(description.GetValue().Find("1004"), nullptr);
}

TEST(Description, FaultsAreNamedWithTheirJsonPath)
{
  struct Case
  {
    std::string text;
    std::string message;
  };
  // Except for the unparsable text, each expected fragment is a JSON pointer to the faulty value
  // followed by the reason; a duplicate id is reported at the second entry, /parameters/1.
  const std::vector<Case> cases = {
      {"{\"name\": ", "not valid JSON"},
      {"[]", ": /: expected an object"},
      {R"({"name": "D"})", ": /: missing member \"parameters\""},
      {R"({"name": "D", "parameters": {}})", ": /parameters: expected an array"},
      {R"({"name": "D", "parameters": [{"id": 1.5, "name": "A", "kind": "BOOL"}]})",
       ": /parameters/0/id: expected a 32-bit integer"},
      {R"({"name": "D", "parameters": [{"id": 1, "name": "", "kind": "BOOL"}]})",
       ": /parameters/0/name: expected a non-empty string"},
      {R"({"name": "D", "parameters": [{"id": 1, "name": "A", "kind": "REAL"}]})",
       ": /parameters/0/kind: expected BOOL, LONG or UNITSCALE"},
      {R"({"name": "D", "parameters": [{"id": 1, "name": "A", "kind": "BOOL", "choices": []}]})",
       ": /parameters/0/choices: only LONG parameters have choices"},
      {R"({"name": "D", "parameters": [{"id": 1, "name": "A", "kind": "LONG", "choices": [{"id": 2}]}]})",
       ": /parameters/0/choices/0: missing member \"name\""},
      {R"({"name": "D", "parameters": [{"id": 1, "name": "A", "kind": "BOOL"}, {"id": 1, "name": "B", "kind": "BOOL"}]})",
       ": /parameters/1: parameter 1 B appears twice"},
  };
  for (size_t i = 0; i < cases.size(); ++i)
  {
    const std::string path = WriteDescription("bad" + std::to_string(i), cases[i].text);
    vlm::Result<host::Description> description = host::ReadDescription(path);
    ASSERT_FALSE(description.IsOk()) << cases[i].text;
    // Position 0 means the message starts with the description file's path.
    EXPECT_EQ(description.GetError().GetMessage().find(path), 0u) << description.GetError().GetMessage();
    EXPECT_NE(description.GetError().GetMessage().find(cases[i].message), std::string::npos)
        << description.GetError().GetMessage();
  }
  EXPECT_FALSE(host::ReadDescription(vlmtest::OutputPath("description/missing.json")).IsOk());
}

// gtest builds a new fixture for each test, so every test starts from empty settings and a freshly
// read description.
class SettingsFromText : public testing::Test
{
protected:
  void SetUp() override
  {
    vlm::Result<host::Description> read = host::ReadDescription(RESOURCES + "/description/Fgltfexporter.json");
    ASSERT_TRUE(read.IsOk());
    description = read.GetValue();
  }

  host::Description description;
  vlm::Settings settings;
};

TEST_F(SettingsFromText, ValuesAreParsedPerKind)
{
  struct Case
  {
    std::string key;
    std::string value;
    int32_t id;
    vlm::Settings::Value stored;
  };
  // Keys are names or decimal ids; booleans take "false", "TRUE" or 1; a LONG with choices takes a
  // choice name, which stores that choice's id (1012 here), or the id itself, with spaces trimmed;
  // a unit scale is a number and a unit, with or without a space, or a bare unit, which gives a
  // factor of 1.0.
  const std::vector<Case> cases = {
      {"GLTFEXPORTER_NORMALS", "false", 1001, false},
      {"1001", "TRUE", 1001, true},
      {"GLTFEXPORTER_BINARY", "1", 1023, true},
      {"GLTFEXPORTER_MORPHS", "GLTFEXPORTER_MORPHS_POINTANIMATION", 1009, int32_t{1012}},
      {"GLTFEXPORTER_MORPHS", " 1012", 1009, int32_t{1012}},
      {"GLTFEXPORTER_SUBSTEPS", " -3 ", 1015, int32_t{-3}},
      {"GLTFEXPORTER_SCALE", "0.01 km", 1003, vlm::UnitScaleData{0.01, vlm::LengthUnitId::KM}},
      {"GLTFEXPORTER_SCALE", "2.5in", 1003, vlm::UnitScaleData{2.5, vlm::LengthUnitId::INCH}},
      {"1003", "m", 1003, vlm::UnitScaleData{1.0, vlm::LengthUnitId::M}},
  };
  for (const Case& c : cases)
  {
    vlm::Result<void> applied = host::ApplySetting(description, settings, c.key, c.value);
    ASSERT_TRUE(applied.IsOk()) << c.key << "=" << c.value << ": " << applied.GetError().GetMessage();
    const vlm::Settings::Value* stored = settings.Find(c.id);
    ASSERT_NE(stored, nullptr);
    // Comparing FormatValue text lets the expected variant match the stored one without comparing
    // the variants directly.
    EXPECT_EQ(host::FormatValue(*stored), host::FormatValue(c.stored)) << c.key << "=" << c.value;
  }
}

TEST_F(SettingsFromText, BadKeysAndValuesAreRefusedAndNamed)
{
  // Refused here: unknown names and ids, other boolean words and the empty text, non-integers, a
  // value beyond the int32 range, names and ids that are not choices of the parameter (1009 is the
  // parameter's own id), and scales that are huge, tiny, zero, negative, infinite, in an unknown
  // unit or unitless.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GLTFEXPORTER_NOTHING", "1"},
      {"1004", "1"},
      {"GLTFEXPORTER_CAMERAS", "yes"},
      {"GLTFEXPORTER_CAMERAS", ""},
      {"GLTFEXPORTER_SUBSTEPS", "1.5"},
      {"GLTFEXPORTER_SUBSTEPS", "99999999999"},
      {"GLTFEXPORTER_MORPHS", "GLTFEXPORTER_MORPHS_MORPHTAGS"},
      // A setting with choices takes only their names and ids.
      {"GLTFEXPORTER_MORPHS", "7"},
      {"GLTFEXPORTER_MORPHS", "1009"},
      {"GLTFEXPORTER_SCALE", "1e13 m"},
      {"GLTFEXPORTER_SCALE", "1e-13 m"},
      {"GLTFEXPORTER_SCALE", "0 m"},
      {"GLTFEXPORTER_SCALE", "-1 m"},
      {"GLTFEXPORTER_SCALE", "inf m"},
      {"GLTFEXPORTER_SCALE", "1 parsec"},
      {"GLTFEXPORTER_SCALE", "1"},
  };
  for (const auto& [key, value] : cases)
  {
    vlm::Result<void> applied = host::ApplySetting(description, settings, key, value);
    ASSERT_FALSE(applied.IsOk()) << key << "=" << value;
    // Name keys must appear in the message as written, and numeric keys inside double quotes.
    EXPECT_NE(applied.GetError().GetMessage().find(key.starts_with("GLTF") ? key : "\"" + key + "\""),
              std::string::npos)
        << applied.GetError().GetMessage();
  }
  // A refused value stores nothing, so ids that only ever received bad values stay absent.
  EXPECT_FALSE(settings.Has(1021));
  EXPECT_FALSE(settings.Has(1003));
  EXPECT_FALSE(settings.Has(1009));
}

// Returns null on every call: registration sees an allocator, but a save never gets a saver object
// from it.
vlm::SceneSaverData* AllocNothing()
{
  return nullptr;
}

TEST(Registration, RefusesWhatWouldBreakLater)
{
  host::Application app;
  std::vector<std::string> diagnostics;
  app.GetCore().SetDiagnosticSink([&](const std::string& line) { diagnostics.push_back(line); });
  vlm::SceneInterface& scene = *app.GetTable()->scene;
  const vlm::Filename folder{vlm::String(RESOURCES)};

  // Refused: a name with a path part and a name with no file in the folder; id 7 then registers,
  // and a repeat of it is refused.
  EXPECT_FALSE(scene.RegisterDescription(7, "../description/Fgltfexporter", folder));
  EXPECT_FALSE(scene.RegisterDescription(7, "Missing", folder));
  ASSERT_TRUE(scene.RegisterDescription(7, "Fgltfexporter", folder));
  EXPECT_FALSE(scene.RegisterDescription(7, "Fgltfexporter", folder));

  // Refused: no allocator, an older API version, id 8, which differs from the id the description
  // was registered under, and id 7 a second time.
  EXPECT_FALSE(scene.RegisterSceneSaver(7, "S", 0, nullptr, "Fgltfexporter", "", vlm::API_VERSION));
  EXPECT_FALSE(scene.RegisterSceneSaver(7, "S", 0, AllocNothing, "Fgltfexporter", "", vlm::API_VERSION - 1));
  EXPECT_FALSE(scene.RegisterSceneSaver(8, "S", 0, AllocNothing, "Fgltfexporter", "", vlm::API_VERSION));
  ASSERT_TRUE(scene.RegisterSceneSaver(7, "S", 0, AllocNothing, "Fgltfexporter", "", vlm::API_VERSION));
  EXPECT_FALSE(scene.RegisterSceneSaver(7, "S", 0, AllocNothing, "Fgltfexporter", "", vlm::API_VERSION));
  EXPECT_EQ(app.GetSavers().size(), 1u);
  // Seven diagnostics, one for each refused call above: three descriptions and four savers.
  EXPECT_EQ(diagnostics.size(), 7u);

  // A saver whose allocator fails: the save reports it instead of crashing.
  diagnostics.clear();
  EXPECT_EQ(app.Save(7, nullptr, vlmtest::OutputPath("registration/never.gltf")),
            static_cast<int32_t>(vlm::FILEERROR::OUTOFMEMORY));
  // An id with no saver gives WRONG_VALUE; together with the allocation failure, this makes two
  // diagnostics, in call order.
  EXPECT_EQ(app.Save(9, nullptr, vlmtest::OutputPath("registration/never.gltf")),
            static_cast<int32_t>(vlm::FILEERROR::WRONG_VALUE));
  ASSERT_EQ(diagnostics.size(), 2u);
  EXPECT_NE(diagnostics[0].find("could not allocate"), std::string::npos) << diagnostics[0];
  EXPECT_NE(diagnostics[1].find("no scene saver with id 9"), std::string::npos) << diagnostics[1];
}

TEST(ModuleRecords, KeysFollowTheirText)
{
  // The empty text maps to 0, and a byte above 0x7F must enter the key as its unsigned value.
  const std::vector<std::pair<std::string, uint64_t>> cases = {
      {"", 0x0},
      {"a", 0x100000000061},
      // Bytes count unsigned.
      {"\xE9", 0x1000000000e9},
      {"net.norvaxlabs.vlm_gltfexporter", 0x1f398445e0b9b},
      {"net.norvax.velmora.framework", 0x1c4a2dfc210fd},
      {"net.norvax.core.framework", 0x1953674b81250},
  };
  for (const auto& [text, key] : cases)
    EXPECT_EQ(vlm::ModuleIdKey(text), key) << text;
}

TEST(ModuleRecords, AreCheckedAgainstTheModulesTheHostProvides)
{
  const vlm::ModuleId velmora = vlm::MakeModuleId("net.norvax.velmora.framework");
  const vlm::ModuleId core = vlm::MakeModuleId("net.norvax.core.framework");
  const vlm::ModuleId unknown = vlm::MakeModuleId("net.norvax.other.framework");
  // Keeps core's text but flips the key's lowest bit, so 0x1953674b81250 becomes the
  // 0x1953674b81251 named in the expected message.
  const vlm::ModuleId wrongKey{"net.norvax.core.framework", core.key ^ 1};
  const vlm::ModuleId noText{nullptr, 0};
  const vlm::ModuleId name = vlm::MakeModuleId("net.example.module");
  const vlm::TranslationUnit units[] = {{"register.cpp", 256}};
  struct Case
  {
    vlm::ModuleId name;
    std::vector<vlm::ModuleId> dependencies;
    std::string message; // empty when the record is sound
  };
  // Sound records list both provided modules, one of them, or none; an unknown dependency, a key
  // that does not match its text, a mismatched key on the record's own name and a nameless
  // dependency are each refused with exactly the message shown.
  const std::vector<Case> cases = {
      {name, {velmora, core}, ""},
      {name, {core}, ""},
      {name, {}, ""},
      {name,
       {velmora, unknown},
       "plug-in p.so depends on the module \"net.norvax.other.framework\", which this host does not provide"},
      {name,
       {wrongKey, velmora},
       "plug-in p.so names the module \"net.norvax.core.framework\" with the key 0x1953674b81251, which does not "
       "match its text (0x1953674b81250)"},
      {{"net.example.module", 0x1271a89560fe2},
       {core},
       "plug-in p.so names the module \"net.example.module\" with the key 0x1271a89560fe2, which does not match its "
       "text (0x1271a89560fe1)"},
      {name, {noText}, "plug-in p.so names a module without a name in its module record"},
  };
  for (const Case& c : cases)
  {
    const vlm::ModuleRecord record{c.name, c.dependencies, units};
    vlm::Result<void> checked = host::CheckModuleRecord("p.so", record, host::Application::GetProvidedModules());
    // An empty string stands for success, so one expectation checks both the outcome and the exact
    // wording.
    EXPECT_EQ(checked.IsOk() ? std::string() : checked.GetError().GetMessage(), c.message);
  }
}

TEST(Questions, AreAnsweredNoWithoutAHandler)
{
  host::Application app;
  vlm::SceneInterface& scene = *app.GetTable()->scene;
  const int32_t flags = vlm::GEMB_YESNO | vlm::GEMB_ICONQUESTION;
  EXPECT_EQ(scene.QuestionDialog("Overwrite?", flags), vlm::GEMB_R_V_NO);
  // The handler answers yes only for this text with flags equal to 36, so YES comes back only if
  // the host passes the combined flags through as that value.
  app.SetQuestionHandler([](const std::string& text, int32_t given)
                         { return text == "Overwrite?" && given == 36 ? vlm::GEMB_R_V_YES : vlm::GEMB_R_V_NO; });
  EXPECT_EQ(scene.QuestionDialog("Overwrite?", flags), vlm::GEMB_R_V_YES);
}

} // namespace
