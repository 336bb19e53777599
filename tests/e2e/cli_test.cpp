// The velmora command line, run as a separate process.
#include "support.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>

namespace vlmtest
{
namespace
{

// The parameter rows of `velmora savers`: name -> id, kind, default, enabled.
std::map<std::string, std::vector<std::string>> ParameterRows(const std::string& listing)
{
  // Each kept row maps the parameter name to {id, kind, default, enabled}, read from the five
  // columns id, name, kind, default and enabled of one listing line.
  std::map<std::string, std::vector<std::string>> rows;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);)
  {
    std::istringstream words(line);
    std::vector<std::string> row;
    // Only the first five words are read, so a row never holds more than five and anything later
    // on the line is ignored.
    for (std::string word; row.size() < 5 && words >> word;)
      row.push_back(word);
    // Lines of other shapes drop out here: "choice 1012  GLTFEXPORTER_MORPHS_POINTANIMATION" has
    // three words and is skipped. A name listed twice keeps its last row.
    if (row.size() == 5 && row[1].starts_with("GLTFEXPORTER_"))
      rows[row[1]] = {row[0], row[2], row[3], row[4]};
  }
  return rows;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement, before the
// path is returned and handed to a process.
std::string WriteText(const std::string& name, const std::string& text)
{
  std::string path = OutputPath(name);
  std::ofstream(path) << text;
  return path;
}

std::string ReadText(const std::string& path)
{
  // Binary mode returns the bytes as written. A file that cannot be opened gives an empty string
  // rather than an error.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Two joints: joints always become nodes, whatever else the scene lacks.
std::string JointScene()
{
  // The file is rewritten on each call: Hip at (0, 100, 0) with its child Knee at (0, -50, 0).
  // Tests that read it back expect Hip as node 0 and Knee as node 1.
  return WriteText("cli/joints.json", R"({"objects": [{"type": "joint", "name": "Hip", "position": [0, 100, 0],
    "children": [{"type": "joint", "name": "Knee", "position": [0, -50, 0]}]}]})");
}

std::string Trimmed(const std::string& text)
{
  // Cuts trailing newlines only: "a\n\n" gives "a". With no other character, find_last_not_of
  // gives npos, npos + 1 wraps to 0, and the result is empty.
  return text.substr(0, text.find_last_not_of('\n') + 1);
}

TEST(Cli, SaversListsTheGltfSaverWithItsSettingsAndDefaults)
{
  ProcessResult run = RunVelmora({"savers"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The saver is listed by its id and name.
  EXPECT_NE(run.out.find("1041129  glTF 2.0"), std::string::npos) << run.out;

  // Every parameter of the description resource is listed with its id and kind.
  std::ifstream file(std::string(VLM_SOURCE_DIR) + "/res/description/Fgltfexporter.json");
  nlohmann::json description = nlohmann::json::parse(file);
  auto rows = ParameterRows(run.out);
  // Equal counts, with each name looked up below, mean that no description parameter is missing
  // from the listing and none is listed beyond it.
  ASSERT_EQ(rows.size(), description["parameters"].size()) << run.out;
  for (const nlohmann::json& parameter : description["parameters"])
  {
    // operator[] inserts an empty row for a name the listing lacks, so the size check below
    // reports the missing parameter by name.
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
    // Row fields 2 and 3 are the default and the enabled flag.
    EXPECT_EQ(rows[want[0]][2], want[1]) << want[0];
    EXPECT_EQ(rows[want[0]][3], want[2]) << want[0];
  }
  EXPECT_NE(run.out.find("choice 1012  GLTFEXPORTER_MORPHS_POINTANIMATION"), std::string::npos);
}

TEST(Cli, UsageErrorsExitWithTwo)
{
  // The document exists and its content is never exported. Every case must end with exit code 2
  // and a usage text, whatever is wrong with the arguments.
  const std::string scene = WriteText("cli/unused.json", "{}");
  // The cases cover a missing command, a wrong command, too few or too many arguments, an unknown
  // option, a --set without a value or without "=", an unknown setting, a value of the wrong kind,
  // an option the command does not take, and an output that is a folder, ends in a slash or is
  // empty.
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
      {"export", scene, "out.gltf", "--set", "GLTFEXPORTER_MORPHS=7"},
      {"export", scene, "out.gltf", "-y"},
      {"export", scene, OutputPath("cli")},
      {"export", scene, "cli/"},
      {"export", scene, ""},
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
  // The first case names the setting by its number and expects the message to use its name. A
  // setting can therefore be given either way.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1023=maybe", R"(GLTFEXPORTER_BINARY: "maybe" is not true, false, 1 or 0)"},
      {"GLTFEXPORTER_MORPHS=7", R"(GLTFEXPORTER_MORPHS: "7" is not one of GLTFEXPORTER_MORPHS_MORPHTAG (1011), )"
                                "GLTFEXPORTER_MORPHS_POINTANIMATION (1012)"},
      {"GLTFEXPORTER_SCALE=1e13 m", R"(GLTFEXPORTER_SCALE: "1e13 m" is not a scale from 1e-12 to 1e12 and a unit)"},
  };
  for (const auto& [setting, message] : cases)
  {
    // The scene need not exist: the expected result is the setting's usage error with code 2.
    ProcessResult run = RunVelmora({"export", "any.json", "out.gltf", "--set", setting});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  }
}

TEST(Cli, SaversNamesTheModuleOfEachLoadedPlugin)
{
  const std::string folder = MixedPluginFolder();
  ProcessResult run = RunVelmora({"savers", "--plugins", folder});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Everything printed before the saver's id must be exactly these two plug-in lines, in this
  // order.
  EXPECT_EQ(run.out.substr(0, run.out.find("1041129")), "plug-in module_none.so  (no module record)\n"
                                                        "plug-in vlm_gltfexporter.so  module "
                                                        "net.norvaxlabs.vlm_gltfexporter\n");
  // The refused ones are named on the diagnostic output, with what they need.
  for (const char* refused : {"module_unknown.so depends on the module \"net.example.missing.framework\"",
                              "module_wrongkey.so names the module \"net.norvax.velmora.framework\"",
                              "vlm_gltfexporter_copy.so declares the module \"net.norvaxlabs.vlm_gltfexporter\""})
    EXPECT_NE(run.err.find(refused), std::string::npos) << run.err;
}

TEST(Cli, PluginFolderThatCannotBeReadFails)
{
  ProcessResult run = RunVelmora({"savers", "--plugins", OutputPath("cli/no-such-folder")});
  // An unreadable plug-in folder is a run failure, code 1, not a usage error, code 2.
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("no-such-folder"), std::string::npos) << run.err;
}

TEST(Cli, ExportWritesTheFileItPrints)
{
  const std::string scene = JointScene();
  struct Case
  {
    std::vector<std::string> options;
    std::string suffix;
  };
  const std::vector<Case> cases = {
      {{}, ".gltf"},
      {{"--binary"}, ".glb"},
      {{"--set", "GLTFEXPORTER_BINARY=1"}, ".glb"},
  };
  for (const Case& c : cases)
  {
    // The suffix given is replaced.
    const std::string out = OutputPath("cli/export" + c.suffix + ".out");
    std::vector<std::string> args{"export", scene, out, "--yes"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProcessResult run = RunVelmora(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The format's suffix replaces the last one given. "cli/export.gltf.out" becomes
    // "cli/export.gltf.gltf", and with --binary "cli/export.glb.out" becomes "cli/export.glb.glb".
    const std::string written = OutputPath("cli/export" + c.suffix + c.suffix);
    // Standard output carries only the written path and its newline.
    EXPECT_EQ(Trimmed(run.out), written);

    tinygltf::Model model;
    ASSERT_TRUE(LoadGltf(written, model));
    // Joints become nodes even in a scene that has nothing else.
    ASSERT_EQ(model.nodes.size(), 2u);
    EXPECT_EQ(model.nodes[0].name, "Hip");
    EXPECT_EQ(model.nodes[0].children, std::vector<int>{1});
    EXPECT_EQ(model.nodes[1].name, "Knee");
  }
}

TEST(Cli, WithoutAScaleTheExportUnitIsOneCentimetre)
{
  const std::string scene = WriteText("cli/metres.json", R"({"document": {"unit": {"scale": 1, "unit": "m"}},
    "objects": [{"type": "joint", "name": "Hip", "position": [0, 2, 0]}]})");
  // The document is in metres with the hip at y = 2. With no scale set the output is in
  // centimetres, 200. "1 m" gives 2 and "1 cm" gives 200 again.
  const std::vector<std::pair<std::vector<std::string>, double>> cases = {
      {{}, 200.0},
      {{"--set", "GLTFEXPORTER_SCALE=1 m"}, 2.0},
      {{"--set", "GLTFEXPORTER_SCALE=1 cm"}, 200.0},
  };
  for (size_t i = 0; i < cases.size(); ++i)
  {
    const std::string out = OutputPath("cli/metres" + std::to_string(i) + ".gltf");
    std::vector<std::string> args{"export", scene, out, "--yes"};
    args.insert(args.end(), cases[i].first.begin(), cases[i].first.end());
    ProcessResult run = RunVelmora(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    tinygltf::Model model;
    ASSERT_TRUE(LoadGltf(out, model));
    ASSERT_EQ(model.nodes.size(), 1u);
    ASSERT_EQ(model.nodes[0].translation.size(), 3u);
    EXPECT_DOUBLE_EQ(model.nodes[0].translation[1], cases[i].second) << ::testing::PrintToString(cases[i].first);
  }
}

TEST(Cli, AnAnimatedNullWithoutChildrenKeepsItsNodeAndChannel)
{
  const std::string scene = WriteText("cli/nulls.json", R"({"document": {"fps": 30, "minFrame": 0, "maxFrame": 30},
    "objects": [{"type": "null", "name": "Still", "position": [5, 0, 0]},
                {"type": "null", "name": "Mover", "tracks": [{"parameter": "position", "component": "x",
                 "keys": [{"frame": 0, "value": 0, "interpolation": "linear"}, {"frame": 30, "value": 100}]}]}]})");
  const std::string out = OutputPath("cli/nulls.gltf");
  ProcessResult run = RunVelmora({"export", scene, out, "--yes"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  tinygltf::Model model;
  ASSERT_TRUE(LoadGltf(out, model));
  // The still null has no children and no animation, so it gets no node. Only Mover remains, as
  // node 0.
  ASSERT_EQ(model.nodes.size(), 1u);
  EXPECT_EQ(model.nodes[0].name, "Mover");
  ASSERT_EQ(model.animations.size(), 1u);
  ASSERT_EQ(model.animations[0].channels.size(), 1u);
  EXPECT_EQ(model.animations[0].channels[0].target_node, 0);
  EXPECT_EQ(model.animations[0].channels[0].target_path, "translation");
  const Sampler sampler = ReadSampler(model, model.animations[0].samplers[0], 3);
  // The linear key runs from 0 at frame 0 to 100 at frame 30. At 30 frames per second, t = 0.5 is
  // frame 15, halfway, so x = 50.
  EXPECT_DOUBLE_EQ(sampler.At(0.5, 0), 50.0);
}

TEST(Cli, ExistingFileIsOverwrittenOnlyWithYes)
{
  const std::string scene = JointScene();
  const std::string out = OutputPath("cli/overwrite.gltf");
  // The first export creates the file that the refused run must leave alone.
  ASSERT_EQ(RunVelmora({"export", scene, out, "--yes"}).exitCode, 0);
  const std::string before = ReadText(out);

  // Without a terminal and without --yes the answer is no: the file stays as it was.
  ProcessResult refused = RunVelmora({"export", scene, out, "--set", "GLTFEXPORTER_SCALE=1 m"});
  // A refused overwrite is a failure, code 1, with the reason on standard error.
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("not overwritten"), std::string::npos) << refused.err;
  // The file is compared byte for byte: the refused run wrote nothing over it.
  EXPECT_EQ(ReadText(out), before);

  ProcessResult accepted = RunVelmora({"export", scene, out, "--set", "GLTFEXPORTER_SCALE=1 m", "--yes"});
  ASSERT_EQ(accepted.exitCode, 0) << accepted.err;
  tinygltf::Model model;
  ASSERT_TRUE(LoadGltf(out, model));
  ASSERT_EQ(model.nodes.size(), 2u);
  // The document's unit is 1 cm: in metres the hip sits at 1.
  ASSERT_EQ(model.nodes[0].translation.size(), 3u);
  EXPECT_DOUBLE_EQ(model.nodes[0].translation[1], 1.0);
}

// The saver answers every failure with -7: the reason is the plug-in's diagnostic line, on standard error or in the
// log.
TEST(Cli, FailedExportPointsToTheDiagnosticLine)
{
  const std::string out = OutputPath("cli/missing-folder/out.gltf");
  // Removing the folder makes the write fail on every run of this test.
  std::filesystem::remove_all(std::filesystem::path(out).parent_path());
  const std::string failed = "failed (error -7); the reason is in ";

  ProcessResult run = RunVelmora({"export", JointScene(), out});
  EXPECT_EQ(run.exitCode, 1);
  // If the reason is missing, find returns npos. npos is never less than summary, so the ordering
  // check below fails as well.
  const size_t reason = run.err.find("missing-folder");
  const size_t summary = run.err.find(failed + "the diagnostic line above");
  ASSERT_NE(summary, std::string::npos) << run.err;
  EXPECT_LT(reason, summary) << run.err;

  // With --log the summary names the log file, and the reason must be found in that file instead.
  const std::string log = OutputPath("cli/failed.log");
  run = RunVelmora({"export", JointScene(), out, "--log", log});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find(failed + "the log " + log), std::string::npos) << run.err;
  // The plug-in's -7 must not be shown as an out-of-memory error.
  EXPECT_EQ(run.err.find("OUTOFMEMORY"), std::string::npos) << run.err;
  EXPECT_NE(ReadText(log).find("missing-folder"), std::string::npos) << ReadText(log);
}

// Exports racing for one file: each writes a file of its own and renames it into place, so the file is always one
// export's whole output, never a mix of two; no temporary file stays behind.
TEST(Cli, ConcurrentExportsToOneFileLeaveOneWholeFile)
{
  // Six exports race in each of eight rounds, for each of the two formats.
  constexpr int PROCESSES = 6;
  constexpr int ROUNDS = 8;
  const std::string scene = std::string(VLM_SOURCE_DIR) + "/scenes/sphere.json";
  for (const char* suffix : {".glb", ".gltf"})
  {
    SCOPED_TRACE(suffix);
    const std::string out = OutputPath(std::string("cli/concurrent/sphere") + suffix);
    std::vector<std::string> args{"export", scene, out, "--yes"};
    if (std::string(suffix) == ".glb")
      args.push_back("--binary");
    for (int round = 0; round < ROUNDS; ++round)
    {
      std::vector<std::future<ProcessResult>> runs;
      for (int p = 0; p < PROCESSES; ++p)
        runs.push_back(std::async(std::launch::async, [&args] { return RunVelmora(args); }));
      for (std::future<ProcessResult>& run : runs)
      {
        const ProcessResult result = run.get();
        EXPECT_EQ(result.exitCode, 0) << result.err;
      }
      const std::string bytes = ReadText(out);
      if (std::string(suffix) == ".glb")
      {
        // A GLB header is 12 bytes: magic, version, then the total length at byte 8. A length
        // differing from the file size reveals a truncated file or one pieced together from two
        // outputs.
        ASSERT_GE(bytes.size(), 12u);
        uint32_t length = 0;
        // The length is read in host byte order. GLB stores it little-endian, so this matches on
        // little-endian machines.
        std::memcpy(&length, bytes.data() + 8, 4);
        ASSERT_EQ(length, bytes.size()) << "round " << round;
      }
      tinygltf::Model model;
      ASSERT_TRUE(LoadGltf(out, model)) << "round " << round;
      // The sphere scene has one mesh, so a whole file read back gives exactly one.
      ASSERT_EQ(model.meshes.size(), 1u);
    }
  }
  // After all rounds the folder must hold only the outputs. Any file with another extension fails
  // the check.
  for (const auto& entry : std::filesystem::directory_iterator(OutputPath("cli/concurrent")))
    EXPECT_TRUE(entry.path().extension() == ".glb" || entry.path().extension() == ".gltf") << entry.path();
}

// A file name that starts with a dot keeps it: the suffix is added, not put in place of the name.
TEST(Cli, HiddenFileNameGetsTheSuffixAdded)
{
  const std::string out = OutputPath("cli/.hidden");
  // The earlier output is removed so that the checks below see only this run's file.
  std::filesystem::remove(out + ".gltf");
  ProcessResult run = RunVelmora({"export", JointScene(), out});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Trimmed(run.out), out + ".gltf");
  tinygltf::Model model;
  EXPECT_TRUE(LoadGltf(out + ".gltf", model));
  // The suffix must not replace the name: no "cli/.gltf" may appear.
  EXPECT_FALSE(std::filesystem::exists(OutputPath("cli/.gltf")));
}

// 100,000 nested arrays as a mesh's points: an error naming the row, not a crash.
TEST(Cli, DeeplyNestedSceneDocumentIsAnError)
{
  // The points value is 100,000 opening brackets followed by as many closing ones. Its first
  // element is an array of arrays, not three numbers, so the error names /objects/0/points/0.
  const std::string scene = WriteText("cli/deep.json", R"({"objects": [{"type": "polygon", "points": )" +
                                                           std::string(100000, '[') + std::string(100000, ']') + "}]}");
  ProcessResult run = RunVelmora({"export", scene, OutputPath("cli/deep.gltf")});
  EXPECT_EQ(run.exitCode, 1);
  // The document error is a run failure, code 1, and the message carries the file name and the
  // JSON path of the bad value.
  EXPECT_NE(run.err.find("deep.json: /objects/0/points/0: expected an array of 3 numbers"), std::string::npos)
      << run.err;
  // A document that fails to load leaves no output file.
  EXPECT_FALSE(std::filesystem::exists(OutputPath("cli/deep.gltf")));
}

TEST(Cli, MalformedSceneDocumentIsNamedWithItsJsonPath)
{
  // The nested joint's position has two numbers instead of three. The error must give the full
  // path through children.
  const std::string scene =
      WriteText("cli/malformed.json", R"({"objects": [{"type": "joint", "children": [{"type": "joint",
      "position": [0, 1]}]}]})");
  ProcessResult run = RunVelmora({"export", scene, OutputPath("cli/malformed.gltf")});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("/objects/0/children/0/position"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(OutputPath("cli/malformed.gltf")));
}

} // namespace
} // namespace vlmtest
