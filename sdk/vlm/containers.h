// The host's containers, thin wrappers over the standard ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <unordered_map>
#include <vector>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vlm
{

template <typename T> using BaseArray = std::vector<T>;

using ByteArray = std::vector<uint8_t>;

// Hash map with the host's load factor of 0.65.
template <typename K, typename V, typename Hash = std::hash<K>, typename Eq = std::equal_to<K>>
class HashMap : public std::unordered_map<K, V, Hash, Eq>
{
public:
  HashMap() { this->max_load_factor(0.65f); }
};

// Large arrays on transparent huge pages where the system has them: an array of many megabytes filled once then takes
// a fraction of the page faults (each hands out and zeroes 2 MiB instead of 4 KiB), which dominate the first fill of
// fresh memory.

inline constexpr size_t HUGE_PAGE_SIZE = size_t(2) << 20;

// Asks for huge pages in the whole huge pages within [start, start + size), before they are first used.
inline void AdviseHugePages(void* start, size_t size)
{
#if defined(MADV_HUGEPAGE)
  const uintptr_t first = (reinterpret_cast<uintptr_t>(start) + HUGE_PAGE_SIZE - 1) & ~(HUGE_PAGE_SIZE - 1);
  const uintptr_t last = (reinterpret_cast<uintptr_t>(start) + size) & ~(HUGE_PAGE_SIZE - 1);
  if (first < last)
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)start;
  (void)size;
#endif
}

// Room for count elements of a vector or string, on huge pages as far as it spans any.
template <typename Elements> void ReserveOnHugePages(Elements& elements, size_t count)
{
  if (count > elements.capacity() && !elements.empty())
  {
    // The elements move over after the advice, so that their copy is the first use of the new pages.
    Elements grown;
    grown.reserve(count);
    AdviseHugePages(grown.data(), count * sizeof(*grown.data()));
    grown.insert(grown.end(), std::make_move_iterator(elements.begin()), std::make_move_iterator(elements.end()));
    elements.swap(grown);
    return;
  }
  elements.reserve(count);
  AdviseHugePages(elements.data(), count * sizeof(*elements.data()));
}

// count value-initialised elements, on huge pages as far as they span any.
template <typename T> void AssignOnHugePages(BaseArray<T>& elements, size_t count)
{
  ReserveOnHugePages(elements, count);
  elements.assign(count, T());
}

} // namespace vlm
