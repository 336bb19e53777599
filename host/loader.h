// Plug-in libraries: opened with dlopen and driven through their entry point vlm_main.
#pragma once

#include "vlm/host.h"
#include "vlm/result.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host
{

// One loaded plug-in library. Every action 1 is balanced by an action 3 before the library is closed.
class PluginLibrary
{
public:
  using EntryPoint = int32_t (*)(int32_t action, void* p1, void* p2, void* p3);

  // Opens the library at path and calls vlm_main with action 1 (the table and the library's absolute path) and
  // action 2 (start). The error names the library and the step that failed; the library is closed again then.
  static vlm::Result<std::unique_ptr<PluginLibrary>> Load(const std::string& path, vlm::FunctionTable* table);

  // Action 3, then the library is closed.
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // Action 6 with the message id and its data; the plug-in's result (1 handled, -1 not).
  int32_t SendMessage(int32_t id, void* data);

private:
  PluginLibrary(std::string path, void* handle, EntryPoint entry);

  // Handed to the plug-in with action 1; it may keep the pointer as long as the library is open.
  std::string _path;
  void* _handle;
  EntryPoint _entry;
};

// The plug-in files (*.so) directly in folder, sorted by name; an error when the folder can't be read.
vlm::Result<std::vector<std::string>> FindPluginFiles(const std::string& folder);

} // namespace host
