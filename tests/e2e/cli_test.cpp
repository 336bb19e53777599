// The velmora command line, run as a separate process.
#include "support.h"

#include <fstream>
#include <map>
#include <sstream>

namespace vlmtest
{
namespace
{

// The parameter rows of `velmora savers`: name -> id, kind, default, enabled.
std::map<std::string, std::vector<std::string>> ParameterRows(const std::string& listing)
{
  std::map<std::string, std::vector<std::string>> rows;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);)
  {
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string word; row.size() < 5 && words >> word;)
      row.push_back(word);
    if (row.size() == 5 && row[1].starts_with("GLTFEXPORTER_"))
      rows[row[1]] = {row[0], row[2], row[3], row[4]};
  }
  return rows;
}

std::string WriteText(const std::string& name, const std::string& text)
{
  std::string path = OutputPath(name);
  std::ofstream(path) << text;
  return path;
}

TEST(Cli, SaversListsTheGltfSaverWithItsSettingsAndDefaults)
{
  ProcessResult run = RunVelmora({"savers"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("1041129  glTF 2.0"), std::string::npos) << run.out;

  // Every parameter of the description resource is listed with its id and kind.
  std::ifstream file(std::string(VLM_SOURCE_DIR) + "/res/description/Fgltfexporter.json");
  nlohmann::json description = nlohmann::json::parse(file);
  auto rows = ParameterRows(run.out);
  ASSERT_EQ(rows.size(), description["parameters"].size()) << run.out;
  for (const nlohmann::json& parameter : description["parameters"])
  {
    const auto& row = rows[parameter["name"].get<std::string>()];
    ASSERT_EQ(row.size(), 4u) << parameter["name"];
    EXPECT_EQ(row[0], std::to_string(parameter["id"].get<int>()));
    EXPECT_EQ(row[1], parameter["kind"].get<std::string>());
  }

  // Defaults come from the saver's InitNode; enabling from its rule on those defaults.
  const std::vector<std::vector<std::string>> expected = {
      {"GLTFEXPORTER_NORMALS", "true", "yes"},      {"GLTFEXPORTER_SCALE", "none", "yes"},
      {"GLTFEXPORTER_DOUBLESIDED", "false", "yes"}, {"GLTFEXPORTER_MORPHS", "1011", "yes"},
      {"GLTFEXPORTER_BAKE", "false", "yes"},        {"GLTFEXPORTER_SUBSTEPS", "0", "no"},
      {"GLTFEXPORTER_FRAMEMODE", "1018", "yes"},    {"GLTFEXPORTER_FRAME", "none", "no"},
      {"GLTFEXPORTER_BINARY", "false", "yes"},
  };
  for (const auto& want : expected)
  {
    EXPECT_EQ(rows[want[0]][2], want[1]) << want[0];
    EXPECT_EQ(rows[want[0]][3], want[2]) << want[0];
  }
  EXPECT_NE(run.out.find("choice 1012  GLTFEXPORTER_MORPHS_POINTANIMATION"), std::string::npos);
}

TEST(Cli, UsageErrorsExitWithTwo)
{
  const std::string scene = WriteText("cli/unused.json", "{}");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"convert"},
      {"export"},
      {"export", scene},
      {"export", scene, "out.gltf", "extra"},
      {"export", scene, "out.gltf", "--frobnicate"},
      {"export", scene, "out.gltf", "--set"},
      {"export", scene, "out.gltf", "--set", "NOVALUE"},
      {"export", scene, "out.gltf", "--set", "GLTFEXPORTER_UNKNOWN=1"},
      {"export", scene, "out.gltf", "--set", "GLTFEXPORTER_BINARY=maybe"},
      {"export", scene, "out.gltf", "--set", "GLTFEXPORTER_MORPHS=SOMETIMES"},
      {"export", scene, "out.gltf", "--set", "GLTFEXPORTER_SCALE=2 parsecs"},
      {"savers", "--binary"},
  };
  for (const auto& args : cases)
  {
    ProcessResult run = RunVelmora(args);
    EXPECT_EQ(run.exitCode, 2) << ::testing::PrintToString(args) << "\n" << run.err;
    EXPECT_NE(run.err.find("usage:"), std::string::npos) << ::testing::PrintToString(args);
  }
}

TEST(Cli, BadSettingValueIsNamed)
{
  ProcessResult run = RunVelmora({"export", "any.json", "out.gltf", "--set", "1023=maybe"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("GLTFEXPORTER_BINARY: \"maybe\" is not true, false, 1 or 0"), std::string::npos) << run.err;
}

TEST(Cli, PluginFolderThatCannotBeReadFails)
{
  ProcessResult run = RunVelmora({"savers", "--plugins", OutputPath("cli/no-such-folder")});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("no-such-folder"), std::string::npos) << run.err;
}

} // namespace
} // namespace vlmtest
