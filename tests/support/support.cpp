/*
 * Builds the support helpers for the tests. Test output paths go under VLM_TEST_OUTPUT. A plug-in
 * folder mixes the built exporter with the test plug-ins. A host loads the built exporter and
 * records its diagnostics and questions. RunProcess starts a child whose standard output and error
 * go to two temporary files, waits for it, and then reads the files back. The files are removed
 * when RunProcess returns.
 */
#include "support.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vlmtest
{

std::string OutputPath(const std::string& name)
{
  // Only the parent folders are made, never the file itself; "animation_export/a.gltf" makes
  // "animation_export" and leaves the file to the writer.
  std::filesystem::path path = std::filesystem::path(VLM_TEST_OUTPUT) / name;
  std::filesystem::create_directories(path.parent_path());
  return path.string();
}

std::string MixedPluginFolder()
{
  namespace fs = std::filesystem;
  // OutputPath makes ".../mixed-plugins" as the parent of "res", and parent_path turns the result
  // back into that folder. The folder is emptied and remade on every call because create_symlink
  // throws if a link of that name is already there.
  const fs::path folder = fs::path(OutputPath("mixed-plugins/res")).parent_path();
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path plugins(VLM_PLUGIN_DIR);
  fs::create_directory_symlink(plugins / "res", folder / "res");
  fs::create_symlink(plugins / "vlm_gltfexporter.so", folder / "vlm_gltfexporter.so");
  // A symbolic link would be the same library to the loader, which opens a file once.
  fs::copy_file(plugins / "vlm_gltfexporter.so", folder / "vlm_gltfexporter_copy.so");
  // These are linked by absolute path from the test plug-in folder, so the links stay valid
  // wherever the output folder is.
  for (const char* name : {"module_none.so", "module_unknown.so", "module_wrongkey.so"})
    fs::create_symlink(fs::path(VLM_TEST_PLUGIN_DIR) / name, folder / name);
  return folder.string();
}

LoadedHost::LoadedHost()
{
  app.GetCore().SetDiagnosticSink([this](const std::string& line) { diagnostics.push_back(line); });
  // The handler reads answer at each question, so a test may change answer between calls and later
  // questions get the new value.
  app.SetQuestionHandler(
      [this](const std::string& text, int32_t)
      {
        questions.push_back(text);
        return answer;
      });
  // A failed load is a non-fatal test failure; construction still finishes and IsLoaded() then
  // reports false.
  vlm::Result<void> loaded = app.LoadPlugin(std::string(VLM_PLUGIN_DIR) + "/vlm_gltfexporter.so");
  if (!loaded)
    ADD_FAILURE() << loaded.GetError().GetMessage();
}

int32_t LoadedHost::Export(vlm::Document* doc, const std::string& path, const host::SettingTexts& settings,
                           int32_t flags)
{
  // The document is active only for this one save; clearing it afterwards leaves the application
  // with no active document after this call.
  app.SetActiveDocument(doc);
  int32_t result = app.Save(GLTF_SAVER_ID, doc, path, settings, flags);
  app.SetActiveDocument(nullptr);
  return result;
}

namespace
{

// A temporary file that a child process writes to; read back and removed afterwards.
class CaptureFile
{
public:
  CaptureFile()
  {
    // mkostemp overwrites the trailing XXXXXX inside _path's buffer, so _path then names the file
    // it made. On failure _fd stays -1 and the destructor neither closes nor unlinks.
    _path = (std::filesystem::temp_directory_path() / "vlmtest-XXXXXX").string();
    // Close-on-exec: a child gets it only where it is duplicated as its output.
    _fd = mkostemp(_path.data(), O_CLOEXEC);
  }
  ~CaptureFile()
  {
    if (_fd >= 0)
    {
      close(_fd);
      unlink(_path.c_str());
    }
  }
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  int Fd() const { return _fd; }
  std::string Read() const
  {
    // Read opens the file again by path, so it sees everything the child wrote through its
    // duplicated descriptor, whatever this object's own file offset is.
    std::ifstream file(_path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

private:
  std::string _path;
  int _fd = -1;
};

int WaitForExit(pid_t pid)
{
  int status = 0;
  // A wait interrupted by a signal is retried; any other failure gives -1.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR)
      return -1;
  // A child killed by a signal gives 128 plus the signal number, as shells report it; for example
  // SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args)
{
  ProcessResult result;
  CaptureFile out, err;
  if (out.Fd() < 0 || err.Fd() < 0)
  {
    ADD_FAILURE() << "cannot make temporary files: " << std::strerror(errno);
    return result;
  }
  // argv[0] is the program path itself. The char pointers point into words, so words must not grow
  // after the loop below and must outlive the spawn.
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input comes from /dev/null so a child that reads input gets end-of-file at once
  // instead of waiting.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.Fd(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.Fd(), STDERR_FILENO);
  pid_t pid = 0;
  // posix_spawn does no PATH search, so program must be a path. It returns an error number instead
  // of setting errno, so that number is given to strerror.
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
  {
    ADD_FAILURE() << "cannot run " << program << ": " << std::strerror(spawned);
    return result;
  }
  // The child is waited for before its files are read, so both outputs are complete.
  result.exitCode = WaitForExit(pid);
  result.out = out.Read();
  result.err = err.Read();
  return result;
}

ProcessResult RunVelmora(const std::vector<std::string>& args)
{
  return RunProcess(std::string(VLM_PLUGIN_DIR) + "/velmora", args);
}

} // namespace vlmtest
