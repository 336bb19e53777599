// The vertices of one polygon object, and the split of its points into vertices by normal and UV.
#pragma once

#include "vlm/containers.h"
#include "vlm/result.h"
#include "vlm/types.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

// Three Float32: a normal (x, y, z) or a UV (u, v, w).
using Vector32 = vlm::Vector32;

// What decides the vertex of a triangle corner: its point, normal and UV.
struct VertexKey
{
  int32_t point = 0;
  Vector32 normal;
  Vector32 uv;

  // Built from the bit patterns, so +0.0 and -0.0 hash differently.
  uint64_t GetHashCode() const;
};

// Map from a VertexKey to its vertex index. Two keys are equal when their hashes are equal and all their members
// compare equal; a NaN equals nothing. Most points have a single key, and a mesh visits its points with good
// locality, so the first key of each point sits in an array indexed by the point; further keys go to an
// open-addressing table (linear probing, load factor at most 0.65).
class VertexMap
{
public:
  // Empties the map for keys of points 0 to pointCount - 1.
  void Reset(size_t pointCount);
  // The value of the key equal to key, or null.
  const int32_t* Find(const VertexKey& key, uint64_t hash) const;
  // Adds a key; hash is key.GetHashCode().
  void Insert(const VertexKey& key, uint64_t hash, int32_t value);

private:
  static constexpr int32_t EMPTY = -1;
  static constexpr size_t MIN_CAPACITY = 16;

  struct Slot
  {
    uint64_t hash = 0;
    VertexKey key;
    int32_t value = EMPTY;

    bool IsEmpty() const { return value == EMPTY; }
    bool Holds(const VertexKey& other, uint64_t otherHash) const;
  };

  size_t SlotIndex(uint64_t hash) const;
  // The first empty slot of the table from hash's position on.
  Slot& FreeSlot(uint64_t hash);
  void Rehash(size_t capacity);

  vlm::BaseArray<Slot> _firstKeys;
  vlm::BaseArray<Slot> _moreKeys;
  size_t _moreCount = 0;
  int _shift = 64;
};

class VertexData
{
public:
  // positions: pointCount points of the object; null counts as absent. A failure is kept in GetError().
  VertexData(int32_t pointCount, bool hasNormals, bool hasUVs, const vlm::Vector* positions);

  // The failure of construction; the creator checks it before any other call.
  const std::optional<vlm::Error>& GetError() const { return _error; }

  vlm::ResultOk SetVertexNormal(int32_t index, const Vector32& normal);
  vlm::ResultOk SetVertexUV(int32_t index, const Vector32& uv);
  // Appends a vertex whose normal and UV count as not set; returns its index. position is taken by value as it may be
  // one of this object's own positions.
  vlm::Result<int32_t> AddVertex(vlm::Vector position, const Vector32& normal, const Vector32& uv);

  vlm::Result<std::reference_wrapper<const vlm::Vector>> GetVertexPosition(int32_t index) const;
  vlm::Result<std::reference_wrapper<const Vector32>> GetVertexNormal(int32_t index) const;
  vlm::Result<std::reference_wrapper<const Vector32>> GetVertexUV(int32_t index) const;
  int32_t GetCount() const { return _vertexCount; }

  // The vertex that a corner of point with this normal and UV uses, made when the combination is new.
  vlm::Result<int32_t> CompareVertex(int32_t point, const Vector32& normal, const Vector32& uv);

private:
  void Init(const vlm::Vector* positions);
  vlm::ResultOk SetData(int32_t index, const Vector32& value, vlm::BaseArray<Vector32>& values,
                        vlm::BaseArray<char>& flags);

  std::optional<vlm::Error> _error;
  bool _initialized = false;
  vlm::BaseArray<vlm::Vector> _positions;
  vlm::BaseArray<Vector32> _normals;
  vlm::BaseArray<char> _normalSet;
  vlm::BaseArray<Vector32> _uvs;
  vlm::BaseArray<char> _uvSet;
  VertexMap _vertexMap;
  vlm::BaseArray<char> _pointUsed;
  int32_t _vertexCount;
  bool _hasNormals;
  bool _hasUVs;
};
