// velmora: loads the plug-ins, lists their scene savers and exports scene documents with them.
#include "application.h"
#include "scenefile.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <unistd.h>

namespace
{

// The exit codes are 0 on success, 1 when loading, listing or exporting fails, and 2 when the
// arguments or saver settings are refused; each code 2 is printed with the usage text.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// These are the saver id that ChooseSaver prefers and the setting name that --binary sets and
// WrittenName reads back.
constexpr int32_t GLTF_SAVER_ID = 1041129;
constexpr const char* BINARY_PARAMETER = "GLTFEXPORTER_BINARY";

constexpr const char* USAGE = R"(usage:
  velmora savers [--plugins DIR] [--log FILE]
      lists the loaded plug-ins with their modules, and the registered scene savers with their settings and
      defaults
  velmora export SCENE OUT [--binary] [--set NAME=VALUE ...] [--yes] [--plugins DIR] [--log FILE]
      exports the scene document SCENE to OUT (suffix .gltf, or .glb with --binary)

options:
  --binary          write a binary .glb file (GLTFEXPORTER_BINARY=true)
  --set NAME=VALUE  sets a saver setting by name or id: BOOL true/false/1/0, LONG an integer (a setting with
                    choices takes a choice's name or id), UNITSCALE a scale and unit such as "1 m" or "0.01 km"
  --yes             overwrite an existing file without asking
  --plugins DIR     load the plug-ins (*.so) from DIR instead of velmora's own folder
  --log FILE        write diagnostic lines to FILE instead of standard error
)";

// command is the first argument; operands are the arguments that are not options, in order;
// settings keeps every --set pair in the order given, duplicates included.
struct Options
{
  std::string command;
  std::vector<std::string> operands;
  bool binary = false;
  bool yes = false;
  host::SettingTexts settings;
  std::string pluginFolder;
  std::string logFile;
};

struct UsageError
{
  std::string message;
};

// The value after an option, or a usage error when there is none.
std::string OptionValue(int argc, char** argv, int& i)
{
  // i moves past the value, so the caller's loop does not read the value again as an argument; for
  // --log out.txt, this returns out.txt and the loop continues after it.
  if (i + 1 >= argc)
    throw UsageError{std::string(argv[i]) + " needs a value"};
  return argv[++i];
}

std::pair<std::string, std::string> ParseAssignment(const std::string& text)
{
  // Only the first equals sign splits, and the value may be empty: a=b=c gives the name a and the
  // value b=c, a= gives an empty value, and =c or a alone fails.
  size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0)
    throw UsageError{"--set needs NAME=VALUE, got \"" + text + "\""};
  return {text.substr(0, equals), text.substr(equals + 1)};
}

// Options may come in any order after the command. An argument that starts with a hyphen and is
// longer than one character must be a known option, while a lone hyphen counts as an operand. The
// checks for savers and export apply only to their own command, so any other command reaches the
// last check and fails as unknown.
Options ParseArguments(int argc, char** argv)
{
  if (argc < 2)
    throw UsageError{"no command given"};
  Options options;
  options.command = argv[1];
  for (int i = 2; i < argc; ++i)
  {
    std::string arg = argv[i];
    if (arg == "--binary")
      options.binary = true;
    else if (arg == "--yes")
      options.yes = true;
    else if (arg == "--set")
      options.settings.push_back(ParseAssignment(OptionValue(argc, argv, i)));
    else if (arg.starts_with("--set="))
      options.settings.push_back(ParseAssignment(arg.substr(6)));
    else if (arg == "--plugins")
      options.pluginFolder = OptionValue(argc, argv, i);
    else if (arg == "--log")
      options.logFile = OptionValue(argc, argv, i);
    else if (arg.size() > 1 && arg[0] == '-')
      throw UsageError{"unknown option " + arg};
    else
      options.operands.push_back(arg);
  }
  // Any of these export options, or any operand, makes savers fail.
  const bool exportOptions = options.binary || options.yes || !options.settings.empty();
  if (options.command == "savers" && (exportOptions || !options.operands.empty()))
    throw UsageError{"savers takes only --plugins and --log"};
  // The operand count is checked first, so the checks below may index operands[1].
  if (options.command == "export" && options.operands.size() != 2)
    throw UsageError{"export needs SCENE and OUT"};
  // The saver only replaces the suffix of OUT: an empty name or a folder would give a file named ".gltf".
  if (options.command == "export" && options.operands[1].empty())
    throw UsageError{"OUT must name a file"};
  // A trailing slash fails even when no such folder exists yet; an existing folder fails with or
  // without the slash.
  if (options.command == "export" &&
      (options.operands[1].ends_with('/') || std::filesystem::is_directory(options.operands[1])))
    throw UsageError{"OUT must name a file, not the folder " + options.operands[1]};
  if (options.command != "savers" && options.command != "export")
    throw UsageError{"unknown command " + options.command};
  return options;
}

// Empty when /proc/self/exe can't be read: guessing a folder could load any *.so found there.
std::string ExecutableFolder()
{
  std::error_code error;
  // The link to the running executable is read here; its parent folder becomes the default plug-in
  // folder.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : exe.parent_path().string();
}

// Every question is asked on the terminal; without one the answer is no, unless --yes answered in advance.
host::QuestionHandler MakeQuestionHandler(bool yes)
{
  // With --yes, every question is answered yes without a prompt.
  if (yes)
    return [](const std::string&, int32_t) { return static_cast<int32_t>(vlm::GEMB_R_V_YES); };
  // An empty handler is installed when standard input is not a terminal.
  if (!isatty(STDIN_FILENO))
    return {};
  // The prompt goes to standard error, so standard output keeps only the program's results. Only
  // y, Y and yes count as yes, so an empty line or the end of input is no.
  return [](const std::string& text, int32_t)
  {
    std::cerr << text << " [y/N] " << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    return static_cast<int32_t>(answer == "y" || answer == "Y" || answer == "yes" ? vlm::GEMB_R_V_YES
                                                                                  : vlm::GEMB_R_V_NO);
  };
}

// Shows none for a parameter that has no value in the saver's settings.
std::string DefaultText(const vlm::Settings& settings, int32_t id)
{
  const vlm::Settings::Value* value = settings.Find(id);
  return value ? host::FormatValue(*value) : "none";
}

// Prints one row per described parameter, with its choices indented below it. The name column is
// as wide as the longest name, but at least 4 for the header word, plus 2 spaces; the other
// columns have fixed widths, and wider texts are not cut.
void ListParameters(host::SaverInstance& saver)
{
  const host::Description* description = saver.GetDescription();
  if (!description)
  {
    std::cout << "  (no settings description)\n";
    return;
  }
  size_t nameWidth = 4;
  for (const host::ParameterDescription& parameter : description->parameters)
    nameWidth = std::max(nameWidth, parameter.name.size());
  auto row = [&](const std::string& id, const std::string& name, const std::string& kind, const std::string& value,
                 const std::string& enabled, const std::string& label)
  {
    std::cout << "  " << std::left << std::setw(6) << id << std::setw(static_cast<int>(nameWidth) + 2) << name
              << std::setw(11) << kind << std::setw(9) << value << std::setw(9) << enabled << label << "\n";
  };
  row("id", "name", "kind", "default", "enabled", "label");
  for (const host::ParameterDescription& parameter : description->parameters)
  {
    row(std::to_string(parameter.id), parameter.name, host::KindName(parameter.kind),
        DefaultText(saver.GetSettings(), parameter.id), saver.IsParameterEnabled(parameter.id) ? "yes" : "no",
        parameter.label);
    for (const host::ParameterChoice& choice : parameter.choices)
      std::cout << "        choice " << choice.id << "  " << choice.name << "  " << choice.label << "\n";
  }
}

// Each plug-in is shown by its file name only, followed by its module's name or a note that it has
// none.
void ListPlugins(const host::Application& app)
{
  for (const auto& plugin : app.GetPlugins())
  {
    std::cout << "plug-in " << std::filesystem::path(plugin->GetPath()).filename().string();
    if (const vlm::ModuleRecord* module = plugin->GetModule())
      std::cout << "  module " << module->name.text << "\n";
    else
      std::cout << "  (no module record)\n";
  }
}

// Fails only when no saver is registered. A saver whose instance cannot be created shows its error
// in place of its settings, and the listing goes on and still ends with success.
int ListSavers(host::Application& app, const std::string& pluginFolder)
{
  if (app.GetSavers().empty())
  {
    std::cerr << "velmora: no scene savers registered by the plug-ins in " << pluginFolder << "\n";
    return EXIT_FAILED;
  }
  ListPlugins(app);
  for (const host::SceneSaver& saver : app.GetSavers())
  {
    std::cout << saver.id << "  " << saver.name << "  (description " << saver.description << ")\n";
    auto instance = app.CreateSaver(saver.id);
    if (!instance)
      std::cout << "  (" << instance.GetError().GetMessage() << ")\n";
    else
      ListParameters(*instance.GetValue());
  }
  return EXIT_OK;
}

// The glTF saver, or the only saver there is.
const host::SceneSaver* ChooseSaver(const host::Application& app)
{
  if (const host::SceneSaver* saver = app.FindSaver(GLTF_SAVER_ID))
    return saver;
  // When there are several savers and none has the glTF id, no saver is chosen.
  return app.GetSavers().size() == 1 ? &app.GetSavers().front() : nullptr;
}

// The name the saver writes: it replaces the suffix by "glb" or "gltf" as the binary setting says.
std::string WrittenName(host::SaverInstance& saver, const std::string& out)
{
  const host::Description* description = saver.GetDescription();
  const host::ParameterDescription* binary = description ? description->Find(BINARY_PARAMETER) : nullptr;
  // Without a described binary setting, out is reported as given. WrittenName runs after Apply, so
  // the setting it reads reflects both --binary and --set.
  if (!binary)
    return out;
  vlm::Filename name{vlm::String(out)};
  name.SetSuffix(saver.GetSettings().GetBool(binary->id) ? "glb" : "gltf");
  return name.GetString().Std();
}

// The steps run in a fixed order: choose and create the saver, apply the settings, load the scene,
// then save it. Because the settings are applied before the scene loads, a refused setting ends
// with exit 2 without reading the scene.
int Export(host::Application& app, const Options& options, const std::string& pluginFolder)
{
  const host::SceneSaver* saver = ChooseSaver(app);
  if (!saver)
  {
    std::cerr << "velmora: no glTF scene saver registered by the plug-ins in " << pluginFolder << "\n";
    return EXIT_FAILED;
  }
  auto instance = app.CreateSaver(saver->id);
  if (!instance)
  {
    std::cerr << "velmora: " << instance.GetError().GetMessage() << "\n";
    return EXIT_FAILED;
  }
  host::SaverInstance& saverInstance = *instance.GetValue();
  host::SettingTexts settings = options.settings;
  // --binary becomes a setting appended after every --set pair.
  if (options.binary)
    settings.emplace_back(BINARY_PARAMETER, "true");
  if (vlm::Result<void> applied = saverInstance.Apply(settings); !applied)
  {
    std::cerr << "velmora: " << applied.GetError().GetMessage() << "\n" << USAGE;
    return EXIT_USAGE;
  }

  const std::string& scenePath = options.operands[0];
  auto doc = host::LoadSceneDocument(scenePath);
  if (!doc)
  {
    std::cerr << "velmora: " << doc.GetError().GetMessage() << "\n";
    return EXIT_FAILED;
  }
  // The document is active only while the saver runs, and it is cleared before the function
  // returns and doc is destroyed.
  app.SetActiveDocument(doc.GetValue().get());
  const int32_t result = saverInstance.SaveScene(doc.GetValue().get(), options.operands[1],
                                                 static_cast<int32_t>(vlm::SCENEFILTER::OBJECTS));
  app.SetActiveDocument(nullptr);

  const std::string written = WrittenName(saverInstance, options.operands[1]);
  // On success, the written name is printed on standard output.
  if (result == static_cast<int32_t>(vlm::FILEERROR::NONE))
  {
    std::cout << written << "\n";
    return EXIT_OK;
  }
  // USERBREAK is reported as the existing file being kept rather than as a failure.
  if (result == static_cast<int32_t>(vlm::FILEERROR::USERBREAK))
  {
    std::cerr << "velmora: " << written << " exists and was not overwritten (give --yes to overwrite)\n";
  }
  else
  {
    // The saver gives the same code for every failure; its diagnostic line says why.
    std::cerr << "velmora: export of " << scenePath << " to " << written << " failed (error " << result
              << "); the reason is in "
              << (options.logFile.empty() ? "the diagnostic line above" : "the log " + options.logFile) << "\n";
  }
  return EXIT_FAILED;
}

// Sets up the log and the question handler before any plug-in is loaded, then loads the plug-ins
// from --plugins or else from the executable's folder, and runs the chosen command.
int Run(const Options& options)
{
  // Declared before the application, so the plug-ins' last lines at their end still reach it.
  std::ofstream log;
  host::Application app;
  if (!options.logFile.empty())
  {
    // trunc makes each run start with an empty log.
    log.open(options.logFile, std::ios::trunc);
    if (!log)
    {
      std::cerr << "velmora: cannot write the log file " << options.logFile << "\n";
      return EXIT_FAILED;
    }
    // std::endl flushes after every line, so each diagnostic line is in the file as soon as it is
    // written.
    app.GetCore().SetDiagnosticSink([&log](const std::string& line) { log << line << std::endl; });
  }
  app.SetQuestionHandler(MakeQuestionHandler(options.yes));

  const std::string pluginFolder = options.pluginFolder.empty() ? ExecutableFolder() : options.pluginFolder;
  if (pluginFolder.empty())
  {
    std::cerr << "velmora: cannot find the folder of the velmora executable; give the plug-in folder with --plugins\n";
    return EXIT_FAILED;
  }
  if (vlm::Result<void> loaded = app.LoadPlugins(pluginFolder); !loaded)
  {
    std::cerr << "velmora: " << loaded.GetError().GetMessage() << "\n";
    return EXIT_FAILED;
  }
  return options.command == "savers" ? ListSavers(app, pluginFolder) : Export(app, options, pluginFolder);
}

} // namespace

// Help is recognized only as the sole argument, so velmora export --help fails as an unknown
// option. Usage errors exit 2 with the usage text; other exceptions that leave Run exit 1 with
// their message.
int main(int argc, char** argv)
{
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h" || std::string(argv[1]) == "help"))
  {
    std::cout << USAGE;
    return EXIT_OK;
  }
  try
  {
    return Run(ParseArguments(argc, argv));
  }
  catch (const UsageError& error)
  {
    std::cerr << "velmora: " << error.message << "\n" << USAGE;
    return EXIT_USAGE;
  }
  catch (const std::exception& error)
  {
    std::cerr << "velmora: " << error.what() << "\n";
    return EXIT_FAILED;
  }
}
