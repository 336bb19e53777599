/*
 * Advises the kernel to back each whole 2 MiB huge page inside a range with transparent huge
 * pages, skipping the partial pages at either end.
 */
#include "memory.h"

#include <cstdint>
#include <sys/mman.h>

namespace host
{

void AdviseHugePages(void* start, size_t size)
{
  const auto first = (reinterpret_cast<uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1);
  const auto last = (reinterpret_cast<uintptr_t>(start) + size) & ~(kHugePage - 1);
  if (first < last)
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

} // namespace host
