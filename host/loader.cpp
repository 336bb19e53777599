#include "loader.h"

#include <algorithm>
#include <dlfcn.h>
#include <filesystem>

namespace host
{

namespace
{

std::string LastDlError()
{
  const char* text = dlerror();
  return text ? text : "unknown error";
}

vlm::Error ActionError(const std::string& path, const char* step, int32_t result)
{
  return VLM_ERROR(UNKNOWN,
                   "plug-in " + path + " failed to " + step + " (vlm_main returned " + std::to_string(result) + ")");
}

} // namespace

PluginLibrary::PluginLibrary(std::string path, void* handle, EntryPoint entry)
    : _path(std::move(path)), _handle(handle), _entry(entry)
{
}

vlm::Result<std::unique_ptr<PluginLibrary>> PluginLibrary::Load(const std::string& path, vlm::FunctionTable* table)
{
  std::error_code error;
  std::string absolute = std::filesystem::absolute(path, error).lexically_normal().string();
  if (error)
    return VLM_ERROR(ILLEGALARGUMENT, "plug-in " + path + ": " + error.message());
  void* handle = dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle)
    return VLM_ERROR(ILLEGALARGUMENT, "cannot open plug-in " + absolute + ": " + LastDlError());
  auto entry = reinterpret_cast<EntryPoint>(dlsym(handle, "vlm_main"));
  if (!entry)
  {
    dlclose(handle);
    return VLM_ERROR(ILLEGALARGUMENT, "plug-in " + absolute + " has no entry point vlm_main");
  }
  // From here on the destructor balances action 1 with action 3 and closes the library, also on failure.
  std::unique_ptr<PluginLibrary> library(new PluginLibrary(absolute, handle, entry));
  int32_t result = entry(1, table, nullptr, const_cast<char*>(library->_path.c_str()));
  if (result != 1)
    return ActionError(absolute, "initialise", result);
  result = entry(2, nullptr, nullptr, nullptr);
  if (result != 1)
    return ActionError(absolute, "start", result);
  return library;
}

PluginLibrary::~PluginLibrary()
{
  _entry(3, nullptr, nullptr, nullptr);
  dlclose(_handle);
}

int32_t PluginLibrary::SendMessage(int32_t id, void* data)
{
  return _entry(6, reinterpret_cast<void*>(static_cast<intptr_t>(id)), data, nullptr);
}

vlm::Result<std::vector<std::string>> FindPluginFiles(const std::string& folder)
{
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error)
    return VLM_ERROR(ILLEGALARGUMENT, "cannot read plug-in folder " + folder + ": " + error.message());
  std::vector<std::string> files;
  for (const std::filesystem::directory_entry& entry : it)
    if (entry.path().extension() == ".so" && entry.is_regular_file(error))
      files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

} // namespace host
