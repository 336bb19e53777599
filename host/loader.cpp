/*
 * Loads plug-in shared libraries and checks their module records. Open makes the path absolute,
 * calls dlopen, finds vlm_main and wraps the library in a PluginLibrary before action 1, so
 * destruction always brings action 3 and dlclose. Start and SendMessage later call the same entry
 * point. CheckModuleRecord checks names, keys and dependencies against what the host provides, and
 * FindPluginFiles lists candidate files in a stable order.
 */
#include "loader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>

namespace host
{

namespace
{

std::string LastDlError()
{
  // dlerror returns the last error text and clears it; it is null when no error was recorded.
  const char* text = dlerror();
  return text ? text : "unknown error";
}

vlm::Error ActionError(const std::string& path, const char* step, int32_t result)
{
  return VLM_ERROR(UNKNOWN,
                   "plug-in " + path + " failed to " + step + " (vlm_main returned " + std::to_string(result) + ")");
}

std::string Hex(uint64_t value)
{
  // 19 chars hold "0x", up to 16 hex digits and one spare. to_chars writes no terminator, so the
  // string is built from the written range: 255 gives "0xff".
  char text[19] = "0x";
  const auto end = std::to_chars(text + 2, text + sizeof text, value, 16).ptr;
  return std::string(text, end);
}

vlm::Result<void> CheckModuleId(const std::string& path, const vlm::ModuleId& id)
{
  if (!id.text)
    return VLM_ERROR(ILLEGALARGUMENT, "plug-in " + path + " names a module without a name in its module record");
  // The key is recomputed from the text and must equal the stored one.
  const uint64_t key = vlm::ModuleIdKey(id.text);
  if (id.key != key)
    return VLM_ERROR(ILLEGALARGUMENT, "plug-in " + path + " names the module \"" + id.text + "\" with the key " +
                                          Hex(id.key) + ", which does not match its text (" + Hex(key) + ")");
  return {};
}

} // namespace

PluginLibrary::PluginLibrary(std::string path, void* handle, EntryPoint entry)
    : _path(std::move(path)), _handle(handle), _entry(entry)
{
}

vlm::Result<std::unique_ptr<PluginLibrary>> PluginLibrary::Open(const std::string& path, vlm::FunctionTable* table)
{
  std::error_code error;
  // Started in "/opt", "a/../b.so" becomes "/opt/b.so". This text is what the plug-in receives and
  // what errors show.
  std::string absolute = std::filesystem::absolute(path, error).lexically_normal().string();
  if (error)
    return VLM_ERROR(ILLEGALARGUMENT, "plug-in " + path + ": " + error.message());
  // RTLD_NOW resolves every symbol here, so missing ones fail at open, not later. RTLD_LOCAL keeps
  // this library's symbols from resolving those of libraries loaded after it.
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
  const int32_t result = entry(1, table, &library->_module, const_cast<char*>(library->_path.c_str()));
  // Returning the error destroys library, which sends action 3 and calls dlclose.
  if (result != 1)
    return ActionError(absolute, "initialise", result);
  return library;
}

vlm::Result<void> PluginLibrary::Start()
{
  const int32_t result = _entry(2, nullptr, nullptr, nullptr);
  if (result != 1)
    return ActionError(_path, "start", result);
  return {};
}

PluginLibrary::~PluginLibrary()
{
  _entry(3, nullptr, nullptr, nullptr);
  dlclose(_handle);
}

int32_t PluginLibrary::SendMessage(int32_t id, void* data)
{
  // The id travels in the first pointer argument, widened through intptr_t.
  return _entry(6, reinterpret_cast<void*>(static_cast<intptr_t>(id)), data, nullptr);
}

vlm::Result<void> CheckModuleRecord(const std::string& path, const vlm::ModuleRecord& module,
                                    std::span<const vlm::ModuleId> provided)
{
  // CheckModuleId runs first, so every text compared by strcmp below is non-null.
  VLM_TRY(CheckModuleId(path, module.name));
  for (const vlm::ModuleId& dependency : module.dependencies)
  {
    VLM_TRY(CheckModuleId(path, dependency));
    // A dependency matches only when both key and text are equal.
    const bool known =
        std::any_of(provided.begin(), provided.end(),
                    [&](const vlm::ModuleId& offered)
                    { return offered.key == dependency.key && !std::strcmp(offered.text, dependency.text); });
    if (!known)
      return VLM_ERROR(ILLEGALARGUMENT, "plug-in " + path + " depends on the module \"" + dependency.text +
                                            "\", which this host does not provide");
  }
  return {};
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
  // Sorting makes the load order independent of the folder's listing order.
  std::sort(files.begin(), files.end());
  return files;
}

} // namespace host
