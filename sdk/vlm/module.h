// Module records: how a plug-in library names itself and the host modules it needs. The host reads them when it
// loads the library (vlm_main action 1 hands it the record) and refuses a library whose needs it cannot meet.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vlm
{

// The key of a module identifier's text: its length above bit 44, a hash of its bytes (h * 31 + byte, from 0) in the
// low 43 bits.
constexpr uint64_t ModuleIdKey(std::string_view text)
{
  uint64_t hash = 0;
  for (char c : text)
    hash = hash * 31 + static_cast<unsigned char>(c);
  return static_cast<uint64_t>(text.size()) << 44 | (hash & ((uint64_t{1} << 43) - 1));
}

// An identifier of the module system: its text and its key, computed when the library is built.
struct ModuleId
{
  const char* text;
  uint64_t key;
};

consteval ModuleId MakeModuleId(const char* text)
{
  return {text, ModuleIdKey(text)};
}

// A translation unit the module registers, with its flags.
struct TranslationUnit
{
  const char* name;
  uint32_t flags;
};

// What a library declares about itself: its module's name, the modules it depends on, in order, and its translation
// units. Constant data of the library, valid while it is loaded.
struct ModuleRecord
{
  ModuleId name;
  std::span<const ModuleId> dependencies;
  std::span<const TranslationUnit> units;
};

} // namespace vlm
