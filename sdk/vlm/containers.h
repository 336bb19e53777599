// The host's containers, thin wrappers over the standard ones.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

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

} // namespace vlm
