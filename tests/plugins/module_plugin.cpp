// A plug-in of the tests that registers nothing; what its module record says is chosen when it is built:
// MODULE_NAME with the dependency DEPENDENCY, whose key is off by one when WRONG_KEY is set; without MODULE_NAME the
// library hands over no record at all.
#include "vlm/module.h"

#include <cstdint>

namespace
{

#ifdef MODULE_NAME
#ifndef WRONG_KEY
#define WRONG_KEY 0
#endif
constexpr vlm::ModuleId DEPENDENCIES[] = {
    vlm::MakeModuleId("net.norvax.core.framework"),
    {DEPENDENCY, vlm::ModuleIdKey(DEPENDENCY) + WRONG_KEY},
};
constexpr vlm::TranslationUnit UNITS[] = {{"register.cpp", 256}};
constexpr vlm::ModuleRecord RECORD{vlm::MakeModuleId(MODULE_NAME), DEPENDENCIES, UNITS};
#endif

} // namespace

extern "C" __attribute__((visibility("default"))) int32_t vlm_main(int32_t action, void* /*p1*/,
                                                                   [[maybe_unused]] void* p2, void* /*p3*/)
{
#ifdef MODULE_NAME
  if (action == 1 && p2)
    *static_cast<const vlm::ModuleRecord**>(p2) = &RECORD;
#endif
  return action == 1 || action == 2 || action == 3 ? 1 : -1;
}
