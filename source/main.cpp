// The library's entry point and the plug-in's start, end and message functions.
#include "gltf.h"
#include "vlm/module.h"
#include "vlm/plugin.h"

#include <cstdint>
#include <memory>

namespace
{

constexpr int32_t ID_GLTFEXPORTER = 1041129;
constexpr int32_t IDS_GLTFEXPORTER = 10000;

// The module's identity, constant data of the library: its dependency table is set once, when it is built.
constexpr vlm::ModuleId MODULE_DEPENDENCIES[] = {
    vlm::MakeModuleId("net.norvax.velmora.framework"),
    vlm::MakeModuleId("net.norvax.core.framework"),
};
constexpr vlm::TranslationUnit MODULE_UNITS[] = {{"register.cpp", 256}};
constexpr vlm::ModuleRecord MODULE_RECORD{vlm::MakeModuleId("net.norvaxlabs.vlm_gltfexporter"), MODULE_DEPENDENCIES,
                                          MODULE_UNITS};

// Counts Initialise calls minus End calls. Only the first Initialise does setup, and only the End
// that brings the count back to zero tears down.
int32_t g_startCounter = 0;
// Set by Initialise and read by StartPlugin. It stays null before Initialise or when allocation
// fails, and StartPlugin then returns false.
std::unique_ptr<vlm::Filename> g_libraryPath;

bool RegisterGLTFSaver()
{
  vlm::SceneInterface* scene = vlm::Host()->scene;
  // The saver is registered only after its description succeeds, with both using the same id and
  // name.
  if (!scene->RegisterDescription(ID_GLTFEXPORTER, "Fgltfexporter", vlm::GetResourceFolder()))
    return false;
  return scene->RegisterSceneSaver(ID_GLTFEXPORTER, vlm::GetResourceString(IDS_GLTFEXPORTER), 0, AllocGLTFSaverData,
                                   "Fgltfexporter", "", vlm::API_VERSION);
}

bool StartPlugin()
{
  // Resources must be loaded before registration, because the saver's display name comes from
  // GetResourceString.
  if (!g_libraryPath || !vlm::InitResource(*g_libraryPath))
    return false;
  return RegisterGLTFSaver();
}

void EndPlugin() {}

bool HandlePluginMessage(int32_t /*id*/, void* /*data*/)
{
  return true;
}

// moduleSlot, when the host gives one, receives the module record for the host to read.
int32_t Initialise(void* table, void* moduleSlot, const char* libraryPath)
{
  // The count is raised before the checks below, so a later call returns 1 at once even when this
  // first call returned -3.
  if (++g_startCounter != 1)
    return 1;
  auto* functions = static_cast<vlm::FunctionTable*>(table);
  // Old function tables and a missing path are rejected before any host state is set.
  if (!functions || functions->apiVersion < vlm::API_VERSION || !libraryPath)
    return -3;
  if (moduleSlot)
    *static_cast<const vlm::ModuleRecord**>(moduleSlot) = &MODULE_RECORD;
  vlm::SetHost(functions);
  vlm::ResolveInternedIds();
  // With nothrow, a failed allocation leaves the path null instead of throwing, and StartPlugin
  // later fails.
  g_libraryPath.reset(new (std::nothrow) vlm::Filename(vlm::String(libraryPath)));
  return 1;
}

int32_t End()
{
  // Never lets the count go below zero. Teardown runs in this order: plug-in end, resource
  // release, then the path.
  if (g_startCounter > 0 && --g_startCounter == 0)
  {
    EndPlugin();
    vlm::FreeResource();
    g_libraryPath.reset();
  }
  return 1;
}

int32_t Dispatch(int32_t action, void* p1, void* p2, void* p3)
{
  switch (action)
  {
  case 1: return Initialise(p1, p2, static_cast<const char*>(p3));
  case 2: return StartPlugin() ? 1 : 0;
  case 3: return End();
  case 4: return 5;
  // p1 carries the message id as an integer inside the pointer argument.
  case 6: return HandlePluginMessage(static_cast<int32_t>(reinterpret_cast<intptr_t>(p1)), p2) ? 1 : -1;
  default: return -1;
  }
}

} // namespace

// Exported C entry point. Every exception is caught and turned into -1, so none crosses into the
// host.
extern "C" __attribute__((visibility("default"))) int32_t vlm_main(int32_t action, void* p1, void* p2, void* p3)
{
  try
  {
    return Dispatch(action, p1, p2, p3);
  }
  catch (...)
  {
    return -1;
  }
}
