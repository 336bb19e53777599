/*
 * Keeps the host's function table, the plug-in's string resource handle and that resource's folder
 * in file-local globals, and wraps the host calls that use them. SetHost must run before
 * ResolveInternedIds or InitResource, because both go through the stored table without checking
 * it.
 */
#include "vlm/plugin.h"

namespace vlm
{

namespace
{
FunctionTable* g_host = nullptr;
void* g_resource = nullptr;
Filename g_resourceFolder;
} // namespace

FunctionTable* Host()
{
  return g_host;
}

void SetHost(FunctionTable* table)
{
  g_host = table;
}

void ResolveInternedIds()
{
  for (InternedId* key = InternedId::Registry(); key; key = key->Next())
    key->Set(g_host->core->Intern(key->GetText()));
}

bool InitResource(const Filename& libraryPath)
{
  FreeResource();
  // The folder is "res" inside the library's directory, e.g. "/a/lib.so" gives "/a/res"; a path
  // with no slash gives "./res".
  g_resourceFolder = libraryPath.GetDirectory() + "res";
  g_resource = g_host->core->InitResource(g_resourceFolder);
  return g_resource != nullptr;
}

String GetResourceString(int32_t id)
{
  return g_resource ? g_host->core->LoadString(g_resource, id) : String();
}

Filename GetResourceFolder()
{
  return g_resourceFolder;
}

void FreeResource()
{
  if (g_resource)
    g_host->core->FreeResource(g_resource);
  g_resource = nullptr;
}

} // namespace vlm
