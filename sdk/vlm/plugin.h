// Plug-in side of the host boundary: the stored function table and helpers around it.
#pragma once

#include "vlm/host.h"
#include "vlm/libraries.h"

#include <string>
#include <vector>

namespace vlm
{

// The table stored at action 1; null before.
FunctionTable* Host();
void SetHost(FunctionTable* table);
// Fills every key object's identifier through the host (module initialisation).
void ResolveInternedIds();

// The plug-in's string resource: the folder "res" next to the library.
bool InitResource(const Filename& libraryPath);
String GetResourceString(int32_t id);
Filename GetResourceFolder();
void FreeResource();

inline WeightsLibrary* GetWeightsLibrary()
{
  return static_cast<WeightsLibrary*>(Host()->scene->FindLibrary(WeightsLibrary::ID));
}

inline PointAnimationLibrary* GetPointAnimationLibrary()
{
  return static_cast<PointAnimationLibrary*>(Host()->scene->FindLibrary(PointAnimationLibrary::ID));
}

inline String ToDiagnosticArg(const String& v)
{
  return v;
}
inline String ToDiagnosticArg(const Filename& v)
{
  return v.GetString();
}
inline String ToDiagnosticArg(const char* v)
{
  return String(v);
}
inline String ToDiagnosticArg(const std::string& v)
{
  return String(v);
}
template <typename T> String ToDiagnosticArg(T v)
{
  return String(std::to_string(v));
}

template <typename... Args> void Diagnostic(const char* file, int line, const char* format, const Args&... args)
{
  Host()->core->Diagnostic(format, std::vector<String>{ToDiagnosticArg(args)...}, file, line);
}

} // namespace vlm

#define VLM_DIAGNOSTIC(...) ::vlm::Diagnostic(__FILE__, __LINE__, __VA_ARGS__)
