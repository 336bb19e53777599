// The host application: its services and function table, the loaded plug-ins, their savers and the saves.
#pragma once

#include "bitmap.h"
#include "core.h"
#include "files.h"
#include "loader.h"
#include "material.h"
#include "scene.h"
#include "vlm/host.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host
{

enum class ParameterKind
{
  BOOL,
  LONG,
  UNITSCALE,
};

const char* KindName(ParameterKind kind);

struct ParameterChoice
{
  int32_t id = 0;
  std::string name;
  std::string label;
};

struct ParameterDescription
{
  int32_t id = 0;
  std::string name;
  ParameterKind kind = ParameterKind::BOOL;
  std::string label;
  std::vector<ParameterChoice> choices;
};

// A description resource: the parameters a plug-in's settings node offers.
struct Description
{
  std::string name;
  std::vector<ParameterDescription> parameters;

  // The parameter with that name or decimal id; null when there is none.
  const ParameterDescription* Find(std::string_view nameOrId) const;
};

// Reads a description resource file, {"name": ..., "parameters": [{id, name, kind, label, choices}]}. The error
// names the file and the JSON path of what is wrong.
vlm::Result<Description> ReadDescription(const std::string& path);

// Sets one parameter from text, parsed per its kind: BOOL true/false/1/0; LONG an integer, or, when it has choices, a
// choice's name or id; UNITSCALE a scale from 1e-12 to 1e12 and a unit ("1 m", "0.01 km") or a unit alone ("m"). The
// error names the parameter and the value.
vlm::Result<void> ApplySetting(const Description& description, vlm::Settings& settings, std::string_view nameOrId,
                               std::string_view value);

// A value in a settings container as text; units as "0.01 km".
std::string FormatValue(const vlm::Settings::Value& value);

// A registered scene saver.
struct SceneSaver
{
  int32_t id = 0;
  std::string name;
  vlm::SceneSaverAlloc alloc = nullptr;
  std::string description;
  std::string suffix;
  int32_t pluginType = vlm::PluginType::SceneSaver;
};

// Settings given as text: parameter name or id, and the value.
using SettingTexts = std::vector<std::pair<std::string, std::string>>;

// One saver's data object with its initialised settings node. Must not outlive the plug-in that made it.
class SaverInstance
{
public:
  SaverInstance(const SceneSaver& saver, const Description* description, vlm::SceneSaverData* data);
  ~SaverInstance();
  SaverInstance(const SaverInstance&) = delete;
  SaverInstance& operator=(const SaverInstance&) = delete;

  const SceneSaver& GetSaver() const { return _saver; }
  // The saver's description; null when it registered none.
  const Description* GetDescription() const { return _description; }
  HostNode& GetNode() { return _node; }
  vlm::Settings& GetSettings() { return *_node.GetSettings(); }

  // The saver's InitNode on the settings node; false when it failed.
  bool InitNode();

  // Applies the settings in order; stops at the first one that is unknown or has a bad value.
  vlm::Result<void> Apply(const SettingTexts& settings);
  bool IsParameterEnabled(int32_t id);
  // The saver's SaveScene on this node: a FILEERROR value.
  int32_t SaveScene(vlm::Document* doc, const std::string& path, int32_t flags);

private:
  SceneSaver _saver;
  const Description* _description;
  vlm::SceneSaverData* _data;
  HostNode _node;
};

// Answers a question dialog (its text and GEMB flags) with a GEMB_R value.
using QuestionHandler = std::function<int32_t(const std::string& text, int32_t flags)>;

class Application
{
public:
  Application();
  // Ends and closes the plug-ins, last loaded first, while the services they use are still there.
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  vlm::FunctionTable* GetTable() { return &_table; }
  CoreServices& GetCore() { return _core; }
  MaterialServices& GetMaterials() { return _materials; }

  // The document the user works on; not owned. Null by default.
  void SetActiveDocument(vlm::Document* doc) { _activeDocument = doc; }
  vlm::Document* GetActiveDocument() const { return _activeDocument; }
  // Without a handler every question is answered no.
  void SetQuestionHandler(QuestionHandler handler);

  // The modules this host provides to plug-ins: the frameworks a plug-in's module record may depend on.
  static std::span<const vlm::ModuleId> GetProvidedModules();

  // Loads one plug-in library. A library that hands over a module record is refused unless the record is sound, its
  // dependencies are modules provided here and no loaded library declared the same module. When it fails, what it
  // registered is dropped again.
  vlm::Result<void> LoadPlugin(const std::string& path);
  // Loads every *.so in folder. A library that fails is reported as a diagnostic line and skipped; the error is only
  // for a folder that can't be read.
  vlm::Result<void> LoadPlugins(const std::string& folder);
  // Action 6 to every loaded plug-in; true when each of them handled it.
  bool SendMessage(int32_t id, void* data);

  // The loaded plug-ins, in the order they were loaded.
  const std::vector<std::unique_ptr<PluginLibrary>>& GetPlugins() const { return _plugins; }
  const std::deque<SceneSaver>& GetSavers() const { return _savers; }
  const SceneSaver* FindSaver(int32_t id) const;
  const Description* FindDescription(int32_t pluginId) const;

  // Allocates the saver's data and a settings node for it, and initialises the node (InitNode).
  vlm::Result<std::unique_ptr<SaverInstance>> CreateSaver(int32_t saverId);
  // One save with a fresh settings node and the settings applied: a FILEERROR value. A request the host can't carry
  // out (unknown saver, unknown setting, bad value) gives WRONG_VALUE, a failed allocation OUTOFMEMORY; the reason
  // goes to the diagnostic output.
  int32_t Save(int32_t saverId, vlm::Document* doc, const std::string& outPath, const SettingTexts& settings = {},
               int32_t flags = static_cast<int32_t>(vlm::SCENEFILTER::OBJECTS));

private:
  class SceneServices;
  friend class SceneServices;

  bool RegisterDescription(int32_t pluginId, const char* name, const vlm::Filename& resourceFolder);
  bool RegisterSceneSaver(SceneSaver saver, int32_t apiVersion);
  int32_t AskQuestion(const std::string& text, int32_t flags);
  // Opens, checks and starts a plug-in library.
  vlm::Result<std::unique_ptr<PluginLibrary>> OpenPlugin(const std::string& path);
  void Report(const std::string& line);

  CoreServices _core;
  FileServices _files;
  BitmapServices _bitmaps;
  std::unique_ptr<SceneServices> _scene;
  MaterialServices _materials;
  vlm::FunctionTable _table;
  vlm::Document* _activeDocument = nullptr;
  QuestionHandler _questionHandler;
  // Deques: references to entries stay valid while later plug-ins register more.
  std::deque<std::pair<int32_t, Description>> _descriptions;
  std::deque<SceneSaver> _savers;
  std::vector<std::unique_ptr<PluginLibrary>> _plugins;
};

} // namespace host
