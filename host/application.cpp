/*
 * Loads plug-in libraries, hands them a function table whose scene services call back into
 * Application, and records the scene savers and JSON description resources they register. A
 * description file is parsed into parameters by the ReadX helpers, which report the first fault
 * with its JSON pointer, and ReadDescription turns every failure into an error naming the file. A
 * save runs CreateSaver, which allocates the saver's data and initialises its node, then Apply,
 * which parses each setting text per its parameter kind into the node's settings, and then the
 * saver's SaveScene. A saver whose registration names a description needs that description
 * registered first under the same id.
 */
#include "application.h"

#include "jsonpath.h"
#include "units.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

namespace host
{

namespace
{

using Json = nlohmann::json;

// Fails at the pointer of the enclosing object, not of the member, since the member does not
// exist.
const Json& Member(const Json& object, const JsonPointer& at, const char* key)
{
  auto it = object.find(key);
  if (it == object.end())
    Fail(at, std::string("missing member \"") + key + "\"");
  return *it;
}

std::string ReadText(const Json& value, const JsonPointer& at)
{
  // Empty strings are refused too, so a name is never empty and a label always has text.
  if (!value.is_string() || value.get_ref<const std::string&>().empty())
    Fail(at, "expected a non-empty string");
  return value.get<std::string>();
}

int32_t ReadId(const Json& value, const JsonPointer& at)
{
  // The range is checked on the 64-bit value before narrowing: 3000000000 is an integer but fails
  // here.
  if (!value.is_number_integer() || value.get<int64_t>() < INT32_MIN || value.get<int64_t>() > INT32_MAX)
    Fail(at, "expected a 32-bit integer");
  return value.get<int32_t>();
}

// The optional label; the name stands in when there is none.
std::string ReadLabel(const Json& object, const JsonPointer& at, const std::string& name)
{
  // contains is checked first because const operator[] of nlohmann::json needs the key to exist.
  return object.contains("label") ? ReadText(object["label"], at / "label") : name;
}

ParameterKind ReadKind(const Json& value, const JsonPointer& at)
{
  // Compared with KindName's spelling and case-sensitive: "long" is refused.
  for (ParameterKind kind : {ParameterKind::BOOL, ParameterKind::LONG, ParameterKind::UNITSCALE})
    if (value.is_string() && value.get_ref<const std::string&>() == KindName(kind))
      return kind;
  // Fail does not return here, so the function needs no return after it.
  Fail(at, "expected BOOL, LONG or UNITSCALE");
}

std::vector<ParameterChoice> ReadChoices(const Json& value, const JsonPointer& at)
{
  if (!value.is_array())
    Fail(at, "expected an array");
  std::vector<ParameterChoice> choices;
  for (size_t i = 0; i < value.size(); ++i)
  {
    // Each choice gets its own pointer, e.g. /parameters/2/choices/0, for error messages.
    const JsonPointer choiceAt = at / i;
    if (!value[i].is_object())
      Fail(choiceAt, "expected an object");
    ParameterChoice choice;
    choice.id = ReadId(Member(value[i], choiceAt, "id"), choiceAt / "id");
    choice.name = ReadText(Member(value[i], choiceAt, "name"), choiceAt / "name");
    choice.label = ReadLabel(value[i], choiceAt, choice.name);
    choices.push_back(std::move(choice));
  }
  return choices;
}

ParameterDescription ReadParameter(const Json& value, const JsonPointer& at)
{
  if (!value.is_object())
    Fail(at, "expected an object");
  ParameterDescription parameter;
  parameter.id = ReadId(Member(value, at, "id"), at / "id");
  parameter.name = ReadText(Member(value, at, "name"), at / "name");
  parameter.kind = ReadKind(Member(value, at, "kind"), at / "kind");
  parameter.label = ReadLabel(value, at, parameter.name);
  if (value.contains("choices"))
  {
    // BOOL and UNITSCALE parameters with a "choices" member are refused rather than ignored.
    if (parameter.kind != ParameterKind::LONG)
      Fail(at / "choices", "only LONG parameters have choices");
    parameter.choices = ReadChoices(value["choices"], at / "choices");
  }
  return parameter;
}

Description ParseDescription(const Json& root)
{
  const JsonPointer at;
  if (!root.is_object())
    Fail(at, "expected an object");
  Description description;
  description.name = ReadText(Member(root, at, "name"), at / "name");
  const Json& parameters = Member(root, at, "parameters");
  if (!parameters.is_array())
    Fail(at / "parameters", "expected an array");
  for (size_t i = 0; i < parameters.size(); ++i)
  {
    // E.g. /parameters/3 for the fourth entry; faults inside it extend this pointer.
    const JsonPointer parameterAt = at / "parameters" / i;
    ParameterDescription parameter = ReadParameter(parameters[i], parameterAt);
    // Names and ids both address parameters (settings on the command line), so each must be unique.
    if (description.Find(parameter.name) || description.Find(std::to_string(parameter.id)))
      Fail(parameterAt, "parameter " + std::to_string(parameter.id) + " " + parameter.name + " appears twice");
    description.parameters.push_back(std::move(parameter));
  }
  return description;
}

std::string Lower(std::string_view text)
{
  std::string lower(text);
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

// Strips spaces and tabs only; text that is all blanks gives an empty view.
std::string_view Trim(std::string_view text)
{
  const char* space = " \t";
  size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos)
    return {};
  // The length runs from the first to the last non-blank, inclusive: "  ab " gives first 2, last
  // 3, length 2, so "ab".
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Parses a whole text as a number; false when anything else is left.
template <typename T> bool ParseNumber(std::string_view text, T& value)
{
  // from_chars takes no leading blanks or '+', and the end check refuses trailing text: "12x" and
  // "+12" are false, "-12" is true.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

std::string FormatNumber(double value)
{
  // 32 characters hold the shortest round-trip form of any double; on failure the value prints as
  // "?".
  char text[32];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::string("?");
}

const char* UnitText(vlm::LengthUnitId unit)
{
  const LengthUnit* found = FindUnit(unit);
  // An unknown unit id prints as "?" instead of failing.
  return found ? found->name.data() : "?";
}

vlm::Error BadValue(const ParameterDescription& parameter, std::string_view value, const std::string& expected)
{
  return VLM_ERROR(ILLEGALARGUMENT, parameter.name + ": \"" + std::string(value) + "\" is not " + expected);
}

vlm::Result<bool> ParseBool(const ParameterDescription& parameter, std::string_view text)
{
  // Trimmed and case-insensitive, so " TRUE " gives true; the error quotes the untrimmed text.
  std::string value = Lower(Trim(text));
  if (value == "true" || value == "1")
    return true;
  if (value == "false" || value == "0")
    return false;
  return BadValue(parameter, text, "true, false, 1 or 0");
}

// A parameter with choices takes a choice's name or id, any other an integer.
vlm::Result<int32_t> ParseLong(const ParameterDescription& parameter, std::string_view text)
{
  // The text is parsed once; the id comparison below is used only when it is a whole number.
  std::string_view value = Trim(text);
  int32_t number = 0;
  const bool isNumber = ParseNumber(value, number);
  if (parameter.choices.empty())
  {
    if (isNumber)
      return number;
    return BadValue(parameter, text, "an integer");
  }
  std::string expected;
  for (const ParameterChoice& choice : parameter.choices)
  {
    // Names match exactly and case-sensitively, and the first matching choice wins. With choices
    // fast (0) and slow (1): "slow" and "1" give 1, "2" fails with "one of fast (0), slow (1)".
    if (choice.name == value || (isNumber && choice.id == number))
      return choice.id;
    expected += (expected.empty() ? "one of " : ", ") + choice.name + " (" + std::to_string(choice.id) + ")";
  }
  return BadValue(parameter, text, expected);
}

// "0.01 km", "0.01km" or "km" (scale 1).
vlm::Result<vlm::UnitScaleData> ParseUnitScale(const ParameterDescription& parameter, std::string_view text)
{
  std::string_view value = Trim(text);
  vlm::UnitScaleData scale;
  // Reads a leading number and leaves the rest as the unit: "0.01km" gives 0.01 and "km". With no
  // number ("km") the scale is 1 and the whole text is the unit; "1e999 m" overflows, so the unit
  // becomes "1e999 m", which FindUnit refuses.
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), scale.scale);
  std::string_view unit = value;
  if (error == std::errc())
    unit = Trim(value.substr(static_cast<size_t>(end - value.data())));
  else
    scale.scale = 1.0;
  const LengthUnit* found = FindUnit(unit);
  // Both the scale's range and the unit are checked, and either failure gives the same message
  // listing every known unit.
  if (!IsUnitScale(scale.scale) || !found)
  {
    std::string units;
    for (const LengthUnit& entry : kLengthUnits)
      units += (units.empty() ? "" : ", ") + std::string(entry.name);
    return BadValue(parameter, text,
                    "a scale " + std::string(kUnitScaleRange) + " and a unit (" + units + "), e.g. \"1 m\"");
  }
  scale.unit = found->unit;
  return scale;
}

} // namespace

// A value outside the enumerators gives "?".
const char* KindName(ParameterKind kind)
{
  switch (kind)
  {
  case ParameterKind::BOOL: return "BOOL";
  case ParameterKind::LONG: return "LONG";
  case ParameterKind::UNITSCALE: return "UNITSCALE";
  }
  return "?";
}

// Returns the first parameter whose name equals the text or whose id equals its decimal value;
// "007" matches id 7.
const ParameterDescription* Description::Find(std::string_view nameOrId) const
{
  int32_t id = 0;
  bool isId = ParseNumber(nameOrId, id);
  for (const ParameterDescription& parameter : parameters)
    if (parameter.name == nameOrId || (isId && parameter.id == id))
      return &parameter;
  return nullptr;
}

vlm::Result<Description> ReadDescription(const std::string& path)
{
  std::ifstream file(path);
  // An unreadable file, invalid JSON and a wrong structure all become ILLEGALARGUMENT errors.
  if (!file)
    return VLM_ERROR(ILLEGALARGUMENT, path + ": cannot be read");
  try
  {
    // JsonPointer faults from the Read helpers arrive here as JsonFault and get the path prefixed
    // below.
    return ParseDescription(Json::parse(file));
  }
  catch (const Json::parse_error& error)
  {
    return VLM_ERROR(ILLEGALARGUMENT, path + ": not valid JSON: " + error.what());
  }
  catch (const JsonFault& fault)
  {
    return VLM_ERROR(ILLEGALARGUMENT, fault.Message(path));
  }
}

vlm::Result<void> ApplySetting(const Description& description, vlm::Settings& settings, std::string_view nameOrId,
                               std::string_view value)
{
  // The parameter may be named by its name or decimal id; the setting is always stored under its
  // numeric id.
  const ParameterDescription* parameter = description.Find(nameOrId);
  if (!parameter)
    return VLM_ERROR(ILLEGALARGUMENT, description.name + " has no parameter \"" + std::string(nameOrId) + "\"");
  switch (parameter->kind)
  {
  case ParameterKind::BOOL:
  {
    bool parsed{};
    // A parse error is passed out before the setter runs, so the settings stay unchanged for a bad
    // value.
    VLM_TRY_ASSIGN(parsed, ParseBool(*parameter, value));
    settings.SetBool(parameter->id, parsed);
    break;
  }
  case ParameterKind::LONG:
  {
    int32_t parsed{};
    VLM_TRY_ASSIGN(parsed, ParseLong(*parameter, value));
    settings.SetInt32(parameter->id, parsed);
    break;
  }
  case ParameterKind::UNITSCALE:
  {
    vlm::UnitScaleData parsed{};
    VLM_TRY_ASSIGN(parsed, ParseUnitScale(*parameter, value));
    settings.SetUnitScale(parameter->id, parsed);
    break;
  }
  }
  return {};
}

std::string FormatValue(const vlm::Settings::Value& value)
{
  // std::visit needs an overload for every alternative of Settings::Value, so a new alternative
  // there needs one here.
  struct Formatter
  {
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(int32_t v) const { return std::to_string(v); }
    std::string operator()(double v) const { return FormatNumber(v); }
    std::string operator()(const vlm::Vector& v) const
    {
      return "(" + FormatNumber(v.x) + ", " + FormatNumber(v.y) + ", " + FormatNumber(v.z) + ")";
    }
    std::string operator()(const vlm::String& v) const { return "\"" + v.Std() + "\""; }
    std::string operator()(const vlm::Filename& v) const { return v.GetString().Std(); }
    std::string operator()(const vlm::UnitScaleData& v) const { return FormatNumber(v.scale) + " " + UnitText(v.unit); }
    std::string operator()(void*) const { return "custom data"; }
  };
  return std::visit(Formatter{}, value);
}

// The saver record is copied, and the node carries the saver's id and name.
SaverInstance::SaverInstance(const SceneSaver& saver, const Description* description, vlm::SceneSaverData* data)
    : _saver(saver), _description(description), _data(data), _node(saver.id)
{
  _node.SetName(vlm::String(saver.name));
}

SaverInstance::~SaverInstance()
{
  // The plug-in's own deleting destructor frees what its allocator made.
  delete _data;
}

// Must succeed before Apply or SaveScene; CreateSaver does it right after construction.
bool SaverInstance::InitNode()
{
  return _data->InitNode(&_node);
}

vlm::Result<void> SaverInstance::Apply(const SettingTexts& settings)
{
  // The description is only required once there is a setting, so an empty list succeeds for savers
  // without one.
  for (const auto& [nameOrId, value] : settings)
  {
    if (!_description)
      return VLM_ERROR(ILLEGALARGUMENT, "scene saver " + _saver.name + " has no settings description");
    VLM_TRY(ApplySetting(*_description, GetSettings(), nameOrId, value));
  }
  return {};
}

bool SaverInstance::IsParameterEnabled(int32_t id)
{
  return _data->IsParameterEnabled(&_node, vlm::ParameterId(vlm::ParameterLevel{id, 0}));
}

int32_t SaverInstance::SaveScene(vlm::Document* doc, const std::string& path, int32_t flags)
{
  // The path is wrapped into a Filename and the saver's result cast to the FILEERROR integer.
  return static_cast<int32_t>(_data->SaveScene(&_node, vlm::Filename(vlm::String(path)), doc, flags));
}

// The scene services of the function table: the application's own parts, the scene model's for the rest.
class Application::SceneServices final : public vlm::SceneInterface
{
public:
  // Each override forwards to the scene model functions or to the owning Application.
  explicit SceneServices(Application& app) : _app(app) {}

  vlm::Document* GetActiveDocument() override { return _app.GetActiveDocument(); }
  void FreeDocument(vlm::Document* doc) override { host::FreeDocument(doc); }
  void FreeObject(vlm::SceneObject* op) override { host::FreeObject(op); }
  vlm::Tag* AllocTag(int32_t type) override { return host::AllocTag(type); }
  void FreeTag(vlm::Tag* tag) override { host::FreeTag(tag); }
  vlm::Track* AllocTrack(vlm::Node* op, const vlm::ParameterId& id) override { return host::AllocTrack(op, id); }
  // Tracks are deleted directly, unlike tags, objects and documents, which go through the scene
  // model.
  void FreeTrack(vlm::Track* track) override { delete track; }
  bool RunModelingCommand(int32_t command, vlm::CommandArguments& data) override
  {
    return host::RunModelingCommand(command, data);
  }
  double GetUnitScaleFactor(const vlm::UnitScaleData& from, const vlm::UnitScaleData& to) override
  {
    return host::UnitScaleFactor(from, to);
  }
  int32_t QuestionDialog(const vlm::String& text, int32_t flags) override
  {
    return _app.AskQuestion(text.Std(), flags);
  }
  void* FindLibrary(int32_t id) override { return host::FindLibrary(id); }

  bool RegisterDescription(int32_t pluginId, const char* name, const vlm::Filename& resourceFolder) override
  {
    return Guard([&] { return _app.RegisterDescription(pluginId, name, resourceFolder); });
  }
  // The info flags mean nothing to this host.
  bool RegisterSceneSaver(int32_t pluginId, const vlm::String& name, int32_t /*info*/, vlm::SceneSaverAlloc alloc,
                          const char* description, const char* suffix, int32_t apiVersion) override
  {
    return Guard(
        [&]
        {
          // Null description and suffix become empty strings; an empty description skips the
          // description check in RegisterSceneSaver.
          SceneSaver saver{pluginId,
                           name.Std(),
                           alloc,
                           description ? description : "",
                           suffix ? suffix : "",
                           vlm::PluginType::SceneSaver};
          return _app.RegisterSceneSaver(std::move(saver), apiVersion);
        });
  }

private:
  // No exception may reach the plug-in that called.
  template <typename F> static bool Guard(F&& call)
  {
    // Any exception, including bad_alloc, becomes false for the calling plug-in.
    try
    {
      return call();
    }
    catch (...)
    {
      return false;
    }
  }

  Application& _app;
};

// _table takes addresses of the other services and _scene.get(), so those members are declared,
// and built, before _table.
Application::Application()
    : _scene(std::make_unique<SceneServices>(*this)), _table{vlm::API_VERSION, &_core,    &_files,
                                                             _scene.get(),     &_bitmaps, &_materials}
{
}

Application::~Application()
{
  // Pops from the back so the last loaded library closes first; a vector's own destructor gives no
  // element order.
  while (!_plugins.empty())
    _plugins.pop_back();
}

void Application::SetQuestionHandler(QuestionHandler handler)
{
  _questionHandler = std::move(handler);
}

int32_t Application::AskQuestion(const std::string& text, int32_t flags)
{
  try
  {
    // No handler, or a handler that throws, answers no.
    return _questionHandler ? _questionHandler(text, flags) : vlm::GEMB_R_V_NO;
  }
  catch (...)
  {
    return vlm::GEMB_R_V_NO;
  }
}

void Application::Report(const std::string& line)
{
  _core.Diagnostic("@", {vlm::String(line)}, __FILE__, __LINE__);
}

std::span<const vlm::ModuleId> Application::GetProvidedModules()
{
  // Static storage keeps the returned span valid after the call.
  static constexpr vlm::ModuleId provided[] = {
      vlm::MakeModuleId("net.norvax.velmora.framework"),
      vlm::MakeModuleId("net.norvax.core.framework"),
  };
  return provided;
}

vlm::Result<std::unique_ptr<PluginLibrary>> Application::OpenPlugin(const std::string& path)
{
  std::unique_ptr<PluginLibrary> library;
  // The library gets the table so it can register savers and descriptions while opening and
  // starting.
  VLM_TRY_ASSIGN(library, PluginLibrary::Open(path, &_table));
  if (const vlm::ModuleRecord* module = library->GetModule())
  {
    // The module record is checked before Start, so a refused library never starts; module names
    // compare as C strings.
    VLM_TRY(CheckModuleRecord(library->GetPath(), *module, GetProvidedModules()));
    for (const auto& loaded : _plugins)
      if (loaded->GetModule() && !std::strcmp(loaded->GetModule()->name.text, module->name.text))
        return VLM_ERROR(ILLEGALARGUMENT, "plug-in " + library->GetPath() + " declares the module \"" +
                                              module->name.text + "\", which " + loaded->GetPath() +
                                              " declared already");
  }
  VLM_TRY(library->Start());
  return library;
}

vlm::Result<void> Application::LoadPlugin(const std::string& path)
{
  // Counts taken before opening: with 3 savers before, a library that registers 2 and then fails
  // is cut back to 3. Deque erase at the end leaves earlier entries where they were.
  const size_t savers = _savers.size();
  const size_t descriptions = _descriptions.size();
  auto library = OpenPlugin(path);
  if (!library)
  {
    // The library is closed again: nothing it registered may stay behind.
    _savers.erase(_savers.begin() + static_cast<ptrdiff_t>(savers), _savers.end());
    _descriptions.erase(_descriptions.begin() + static_cast<ptrdiff_t>(descriptions), _descriptions.end());
    return library.GetError();
  }
  // Only a library that opened, passed the checks and started is kept alive.
  _plugins.push_back(std::move(library.GetValue()));
  return {};
}

vlm::Result<void> Application::LoadPlugins(const std::string& folder)
{
  // Only an unreadable folder is an error; each failing file is reported and the rest still load.
  auto files = FindPluginFiles(folder);
  if (!files)
    return files.GetError();
  for (const std::string& file : files.GetValue())
  {
    vlm::Result<void> loaded = LoadPlugin(file);
    if (!loaded)
      Report(loaded.GetError().GetMessage());
  }
  return {};
}

bool Application::SendMessage(int32_t id, void* data)
{
  bool handled = true;
  for (const auto& plugin : _plugins)
    handled = plugin->SendMessage(id, data) == 1 && handled;
  return handled;
}

const SceneSaver* Application::FindSaver(int32_t id) const
{
  for (const SceneSaver& saver : _savers)
    if (saver.id == id)
      return &saver;
  return nullptr;
}

const Description* Application::FindDescription(int32_t pluginId) const
{
  for (const auto& [id, description] : _descriptions)
    if (id == pluginId)
      return &description;
  return nullptr;
}

bool Application::RegisterDescription(int32_t pluginId, const char* name, const vlm::Filename& resourceFolder)
{
  // The name becomes a file name inside the resource folder: it must not lead anywhere else.
  std::string_view text = name ? name : "";
  // Only ASCII letters, digits, '_' and '-': "../x" and a null or empty name are refused.
  bool plain = !text.empty() && std::all_of(text.begin(), text.end(),
                                            [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
  if (!plain)
  {
    Report("description name \"" + std::string(text) + "\" of plug-in " + std::to_string(pluginId) +
           " is not a plain file name");
    return false;
  }
  // One description per plug-in id; a second is refused and the first kept.
  if (FindDescription(pluginId))
  {
    Report("plug-in " + std::to_string(pluginId) + " registered a description twice");
    return false;
  }
  std::string path = (resourceFolder + "description" + (std::string(text) + ".json")).GetString().Std();
  vlm::Result<Description> description = ReadDescription(path);
  if (!description)
  {
    Report("description of plug-in " + std::to_string(pluginId) + ": " + description.GetError().GetMessage());
    return false;
  }
  // Stored under the plug-in id, which RegisterSceneSaver looks up with the saver's id.
  _descriptions.emplace_back(pluginId, std::move(description.GetValue()));
  return true;
}

bool Application::RegisterSceneSaver(SceneSaver saver, int32_t apiVersion)
{
  const std::string id = std::to_string(saver.id);
  std::string problem;
  // The description must be registered before the saver that names it, or the last check fails.
  const Description* description = FindDescription(saver.id);
  // Checks run in order and only the first problem found is reported.
  if (!saver.alloc)
    problem = "has no allocator";
  else if (apiVersion < vlm::API_VERSION)
    problem = "needs API version " + std::to_string(apiVersion) + ", older than " + std::to_string(vlm::API_VERSION);
  else if (FindSaver(saver.id))
    problem = "is registered already";
  else if (!saver.description.empty() && (!description || description->name != saver.description))
    problem = "names the description \"" + saver.description + "\", which is not registered for it";
  if (!problem.empty())
  {
    Report("scene saver " + id + " " + problem);
    return false;
  }
  _savers.push_back(std::move(saver));
  return true;
}

// The instance owns data, so if InitNode fails the returned error destroys the instance and
// deletes the data.
vlm::Result<std::unique_ptr<SaverInstance>> Application::CreateSaver(int32_t saverId)
{
  const SceneSaver* saver = FindSaver(saverId);
  if (!saver)
    return VLM_ERROR(ILLEGALARGUMENT, "no scene saver with id " + std::to_string(saverId) + " is registered");
  vlm::SceneSaverData* data = saver->alloc();
  if (!data)
    return VLM_ERROR(OUTOFMEMORY, "scene saver " + saver->name + " could not allocate its data");
  auto instance = std::make_unique<SaverInstance>(*saver, FindDescription(saverId), data);
  if (!instance->InitNode())
    return VLM_ERROR(ILLEGALSTATE, "scene saver " + saver->name + " could not initialise its settings");
  return instance;
}

int32_t Application::Save(int32_t saverId, vlm::Document* doc, const std::string& outPath, const SettingTexts& settings,
                          int32_t flags)
{
  // An OUTOFMEMORY error class becomes FILEERROR OUTOFMEMORY; every other refusal becomes
  // WRONG_VALUE.
  auto refuse = [this](const vlm::Error& error)
  {
    Report(error.GetMessage());
    return static_cast<int32_t>(error.GetClass() == vlm::ErrorClass::OUTOFMEMORY ? vlm::FILEERROR::OUTOFMEMORY
                                                                                 : vlm::FILEERROR::WRONG_VALUE);
  };
  auto instance = CreateSaver(saverId);
  if (!instance)
    return refuse(instance.GetError());
  vlm::Result<void> applied = instance.GetValue()->Apply(settings);
  if (!applied)
    return refuse(applied.GetError());
  // The instance is destroyed after this save, so each Save starts with a fresh settings node.
  return instance.GetValue()->SaveScene(doc, outPath, flags);
}

} // namespace host
