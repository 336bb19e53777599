// The host loading the built plug-in library and saving through it.
#include "scenefile.h"
#include "support.h"

#include <dlfcn.h>
#include <filesystem>

namespace vlmtest
{
namespace
{

// Full path of the built plug-in library, inside the build's plug-in folder.
const std::string PLUGIN = std::string(VLM_PLUGIN_DIR) + "/vlm_gltfexporter.so";

// Parses a one-joint scene from text, at y 10. On a parse error it records a non-fatal failure and
// returns null, so callers must ASSERT on the result before using it.
std::unique_ptr<host::HostDocument> JointDocument()
{
  auto doc = host::ParseSceneDocument(R"({"objects": [{"type": "joint", "name": "Root", "position": [0, 10, 0]}]})",
                                      "joints.json", VLM_SOURCE_DIR);
  EXPECT_TRUE(doc.IsOk()) << doc.GetError().GetMessage();
  return doc.IsOk() ? std::move(doc.GetValue()) : nullptr;
}

TEST(Loader, RegistersTheGltfSaverWithItsDescription)
{
  LoadedHost host;
  ASSERT_TRUE(host.IsLoaded());
  // The single library registers exactly one saver.
  ASSERT_EQ(host.app.GetSavers().size(), 1u);
  const host::SceneSaver& saver = host.app.GetSavers().front();
  EXPECT_EQ(saver.name, "glTF 2.0");
  EXPECT_EQ(saver.description, "Fgltfexporter");
  EXPECT_EQ(saver.suffix, "");
  EXPECT_EQ(saver.pluginType, vlm::PluginType::SceneSaver);
  const host::Description* description = host.app.FindDescription(GLTF_SAVER_ID);
  ASSERT_NE(description, nullptr);
  EXPECT_EQ(description->parameters.size(), 15u);
  // A message id with no data is still answered with true and adds no diagnostic.
  EXPECT_TRUE(host.app.SendMessage(42, nullptr));
  EXPECT_TRUE(host.diagnostics.empty());
}

TEST(Loader, ReadsTheModuleRecordOfThePlugin)
{
  LoadedHost host;
  ASSERT_TRUE(host.IsLoaded());
  ASSERT_EQ(host.app.GetPlugins().size(), 1u);
  // Gives the module record read from the library. A library without one gives null, as
  // module_none.so shows in the next test.
  const vlm::ModuleRecord* module = host.app.GetPlugins().front()->GetModule();
  ASSERT_NE(module, nullptr);
  EXPECT_STREQ(module->name.text, "net.norvaxlabs.vlm_gltfexporter");
  // Each name carries a key that must match its text; the wrong-key refusal below shows the host
  // checks this.
  EXPECT_EQ(module->name.key, 0x1f398445e0b9bu);
  ASSERT_EQ(module->dependencies.size(), 2u);
  EXPECT_STREQ(module->dependencies[0].text, "net.norvax.velmora.framework");
  EXPECT_EQ(module->dependencies[0].key, 0x1c4a2dfc210fdu);
  EXPECT_STREQ(module->dependencies[1].text, "net.norvax.core.framework");
  EXPECT_EQ(module->dependencies[1].key, 0x1953674b81250u);
  ASSERT_EQ(module->units.size(), 1u);
  EXPECT_STREQ(module->units[0].name, "register.cpp");
  EXPECT_EQ(module->units[0].flags, 256u);
}

TEST(Loader, RefusesModulesWhoseNeedsItCannotMeetAndLoadsTheRest)
{
  // As the checks below show, the folder holds one library without a module record, the plug-in,
  // and three libraries the host must refuse.
  const std::string folder = MixedPluginFolder();
  host::Application app;
  std::vector<std::string> diagnostics;
  // Diagnostics are captured in order, so they can be compared to the expected refusals position
  // by position.
  app.GetCore().SetDiagnosticSink([&](const std::string& line) { diagnostics.push_back(line); });
  // Loading the folder reports success even though some of its libraries are refused.
  ASSERT_TRUE(app.LoadPlugins(folder).IsOk());

  std::vector<std::string> loaded;
  for (const auto& plugin : app.GetPlugins())
    loaded.push_back(std::filesystem::path(plugin->GetPath()).filename().string());
  // Only the two accepted libraries remain, in this order. module_none.so has no module record and
  // is still loaded.
  EXPECT_EQ(loaded, (std::vector<std::string>{"module_none.so", "vlm_gltfexporter.so"}));
  EXPECT_EQ(app.GetPlugins().front()->GetModule(), nullptr);
  ASSERT_NE(app.FindSaver(GLTF_SAVER_ID), nullptr);

  // The three refusals are a dependency the host lacks, a key that does not match its text, and a
  // module name already declared. For the last one, the copy must be loaded after the original.
  const std::vector<std::string> refusals = {
      "plug-in " + folder +
          "/module_unknown.so depends on the module \"net.example.missing.framework\", which this "
          "host does not provide",
      "plug-in " + folder + "/module_wrongkey.so names the module \"net.norvax.velmora.framework\" with the key " +
          "0x1c4a2dfc210fe, which does not match its text (0x1c4a2dfc210fd)",
      "plug-in " + folder + "/vlm_gltfexporter_copy.so declares the module \"net.norvaxlabs.vlm_gltfexporter\", " +
          "which " + folder + "/vlm_gltfexporter.so declared already",
  };
  ASSERT_EQ(diagnostics.size(), refusals.size()) << ::testing::PrintToString(diagnostics);
  for (size_t i = 0; i < refusals.size(); ++i)
    EXPECT_NE(diagnostics[i].find(refusals[i]), std::string::npos) << diagnostics[i];

  // The plug-in loaded after the refusals saves.
  auto doc = JointDocument();
  ASSERT_NE(doc, nullptr);
  const std::string path = OutputPath("loader/after-refusals.gltf");
  std::filesystem::remove(path);
  // The save runs with the document set active. app is declared before doc, so it outlives doc,
  // and clearing the active pointer afterwards keeps app from holding a destroyed document.
  app.SetActiveDocument(doc.get());
  EXPECT_EQ(app.Save(GLTF_SAVER_ID, doc.get(), path), 0) << ::testing::PrintToString(diagnostics);
  app.SetActiveDocument(nullptr);
  tinygltf::Model model;
  EXPECT_TRUE(LoadGltf(path, model));
}

TEST(Loader, LibrariesThatAreNoPluginsAreRefused)
{
  // A shared library without vlm_main: the C library, which holds dlerror.
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&dlerror), &info), 0);
  host::Application app;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {OutputPath("loader/missing.so"), "cannot open plug-in"},
      {info.dli_fname, "has no entry point vlm_main"},
  };
  for (const auto& [path, message] : cases)
  {
    vlm::Result<void> loaded = app.LoadPlugin(path);
    ASSERT_FALSE(loaded.IsOk()) << path;
    EXPECT_NE(loaded.GetError().GetMessage().find(message), std::string::npos) << loaded.GetError().GetMessage();
  }
  // Neither failed load registers a saver.
  EXPECT_TRUE(app.GetSavers().empty());
}

TEST(Loader, FailedSecondLoadLeavesTheFirstWorking)
{
  LoadedHost host;
  ASSERT_TRUE(host.IsLoaded());
  // The same library again: its start registers the saver a second time, which the host refuses.
  vlm::Result<void> again = host.app.LoadPlugin(PLUGIN);
  ASSERT_FALSE(again.IsOk());
  EXPECT_NE(again.GetError().GetMessage().find("failed to start"), std::string::npos) << again.GetError().GetMessage();
  // The refused second start leaves exactly the first registration in place.
  EXPECT_EQ(host.app.GetSavers().size(), 1u);

  // The failed load ended its own start only: the first one still saves.
  auto doc = JointDocument();
  ASSERT_NE(doc, nullptr);
  const std::string path = OutputPath("loader/after-second-load.gltf");
  std::filesystem::remove(path);
  // Saving goes through the saver of the first load, which must still work.
  EXPECT_EQ(host.Export(doc.get(), path), 0) << ::testing::PrintToString(host.diagnostics);
  tinygltf::Model model;
  EXPECT_TRUE(LoadGltf(path, model));
}

TEST(Loader, SaveAppliesSettingsGivenAsText)
{
  LoadedHost host;
  ASSERT_TRUE(host.IsLoaded());
  auto doc = JointDocument();
  ASSERT_NE(doc, nullptr);
  const std::string glb = OutputPath("loader/settings.glb");
  std::filesystem::remove(glb);
  // The name given ends in .gltf, but the binary setting makes the save write settings.glb, which
  // is read back below.
  EXPECT_EQ(host.Export(doc.get(), OutputPath("loader/settings.gltf"),
                        {{"GLTFEXPORTER_BINARY", "true"}, {"GLTFEXPORTER_SCALE", "1 m"}}),
            0);
  tinygltf::Model model;
  ASSERT_TRUE(LoadGltf(glb, model));
  ASSERT_EQ(model.nodes.size(), 1u);
  ASSERT_EQ(model.nodes[0].translation.size(), 3u);
  // The joint is at y 10 in centimetres. "1 m" multiplies by 0.01, giving 0.1.
  EXPECT_DOUBLE_EQ(model.nodes[0].translation[1], 0.1);

  // A bad setting stops the save before the plug-in runs.
  const std::string never = OutputPath("loader/never.gltf");
  // "maybe" is not accepted as a boolean, so the host returns WRONG_VALUE before the plug-in runs
  // and no file is written.
  EXPECT_EQ(host.Export(doc.get(), never, {{"GLTFEXPORTER_BINARY", "maybe"}}),
            static_cast<int32_t>(vlm::FILEERROR::WRONG_VALUE));
  EXPECT_FALSE(std::filesystem::exists(never));
  ASSERT_FALSE(host.diagnostics.empty());
  // The last diagnostic must name the setting that was rejected.
  EXPECT_NE(host.diagnostics.back().find("GLTFEXPORTER_BINARY"), std::string::npos);
}

} // namespace
} // namespace vlmtest
