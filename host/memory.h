// Large arrays on transparent huge pages: an array of many megabytes filled once takes a fraction of the page faults
// (each fault hands out and zeroes 2 MiB instead of 4 KiB), which dominate the first fill of fresh memory.
#pragma once

#include <cstddef>
#include <vector>

namespace host
{

inline constexpr size_t kHugePage = size_t(2) << 20;

// Asks for transparent huge pages in the whole huge pages within [start, start + size), before they are first used.
void AdviseHugePages(void* start, size_t size);

// Room for count elements of a vector or string, on huge pages as far as it spans any.
template <typename Elements> void ReserveOnHugePages(Elements& elements, size_t count)
{
  elements.reserve(count);
  AdviseHugePages(elements.data(), count * sizeof(*elements.data()));
}

// count value-initialised elements, on huge pages as far as they span any.
template <typename T> std::vector<T> MakeOnHugePages(size_t count)
{
  std::vector<T> elements;
  ReserveOnHugePages(elements, count);
  elements.resize(count);
  return elements;
}

} // namespace host
