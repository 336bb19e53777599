// Plug-in libraries: opened with dlopen and driven through their entry point vlm_main.
#pragma once

#include "vlm/host.h"
#include "vlm/module.h"
#include "vlm/result.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace host
{

// One loaded plug-in library. Every action 1 is balanced by an action 3 before the library is closed.
class PluginLibrary
{
public:
  using EntryPoint = int32_t (*)(int32_t action, void* p1, void* p2, void* p3);

  // Opens the library at path and calls vlm_main with action 1: the table, where the library may put its module
  // record, and the library's absolute path. The error names the library and what failed; the library is closed
  // again then.
  static vlm::Result<std::unique_ptr<PluginLibrary>> Open(const std::string& path, vlm::FunctionTable* table);
  // Action 2; the error names the library.
  vlm::Result<void> Start();

  // Action 3, then the library is closed.
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // Action 6 with the message id and its data; the plug-in's result (1 handled, -1 not).
  int32_t SendMessage(int32_t id, void* data);

  // The absolute path the library was opened with.
  const std::string& GetPath() const { return _path; }
  // The module record the library handed over at action 1; null when it has none.
  const vlm::ModuleRecord* GetModule() const { return _module; }

private:
  PluginLibrary(std::string path, void* handle, EntryPoint entry);

  // Handed to the plug-in with action 1; it may keep the pointer as long as the library is open.
  std::string _path;
  void* _handle;
  EntryPoint _entry;
  const vlm::ModuleRecord* _module = nullptr;
};

// Checks the module record of the library at path: the key of every identifier matches its text, and every module it
// depends on is one of provided. The error names the library and the identifier.
vlm::Result<void> CheckModuleRecord(const std::string& path, const vlm::ModuleRecord& module,
                                    std::span<const vlm::ModuleId> provided);

// The plug-in files (*.so) directly in folder, sorted by name; an error when the folder can't be read.
vlm::Result<std::vector<std::string>> FindPluginFiles(const std::string& folder);

} // namespace host
