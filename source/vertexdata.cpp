/*
 * Builds the vertex list of one polygon object, where each point starts as its own vertex.
 * CompareVertex gives each distinct (point, normal, UV) combination a vertex index: the first
 * combination of a point reuses the point's own index, and each later one appends a copy of the
 * position. VertexMap remembers which combination got which index, keeping each point's first key
 * in an array indexed by point and the rest in a linear-probing table. Construction must succeed,
 * with GetError empty, before CompareVertex or the setters are used.
 */
#include "vertexdata.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>
#include <utility>

namespace
{

// Xor-shift mixing, so that high bits of the input also change the low bits of the result.
uint32_t Spread(uint32_t x)
{
  uint32_t f = x ^ (x >> 20) ^ (x >> 12);
  return f ^ (f >> 7) ^ (f >> 4);
}

uint64_t HashFloat(float value)
{
  return Spread(std::bit_cast<uint32_t>(value));
}

uint64_t HashVector(const Vector32& v)
{
  // The multiplier makes the result depend on component order, so (1, 2, 0) and (2, 1, 0) usually
  // hash differently.
  return (HashFloat(v.x) * 31 + HashFloat(v.y)) * 31 + HashFloat(v.z);
}

bool SameVector(const Vector32& a, const Vector32& b)
{
  return a.x == b.x && a.y == b.y && a.z == b.z;
}

bool HasNaN(const Vector32& v)
{
  return std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z);
}

// True when count keys exceed a load factor of 0.65 in capacity slots.
bool Overloaded(size_t count, size_t capacity)
{
  // Integer form of count / capacity > 0.65. With capacity 16, 10 keys give 200 ≤ 208, but 11 give
  // 220 > 208. With capacity 0, any key counts as overloaded, which makes the first allocation
  // happen.
  return count * 20 > capacity * 13;
}

} // namespace

uint64_t VertexKey::GetHashCode() const
{
  uint64_t hashPoint = Spread(static_cast<uint32_t>(point));
  return (hashPoint * 31 + HashVector(normal)) * 31 + HashVector(uv);
}

bool VertexMap::Slot::Holds(const VertexKey& other, uint64_t otherHash) const
{
  // The hash is checked first as a cheap filter. The float == tests mean a NaN never matches, and
  // +0.0 matches -0.0 even though their hashes differ.
  return hash == otherHash && key.point == other.point && SameVector(key.normal, other.normal) &&
         SameVector(key.uv, other.uv);
}

void VertexMap::Reset(size_t pointCount)
{
  // key.point indexes _firstKeys, so every later key's point must be below pointCount. _shift is
  // left as it is, because Rehash sets it before the table has any slots to probe.
  vlm::AssignOnHugePages(_firstKeys, pointCount);
  _moreKeys.clear();
  _moreCount = 0;
}

const int32_t* VertexMap::Find(const VertexKey& key, uint64_t hash) const
{
  const Slot& first = _firstKeys[key.point];
  if (first.IsEmpty())
    return nullptr;
  if (first.Holds(key, hash))
    return &first.value;
  // No overflow keys exist yet. Returning here also keeps the mask from being computed from size
  // 0.
  if (_moreKeys.empty())
    return nullptr;
  const size_t mask = _moreKeys.size() - 1;
  // The loop ends because the load-factor limit always leaves at least one empty slot to stop on.
  for (size_t i = SlotIndex(hash);; i = (i + 1) & mask)
  {
    const Slot& slot = _moreKeys[i];
    if (slot.IsEmpty())
      return nullptr;
    if (slot.Holds(key, hash))
      return &slot.value;
  }
}

void VertexMap::Insert(const VertexKey& key, uint64_t hash, int32_t value)
{
  Slot& first = _firstKeys[key.point];
  if (first.IsEmpty())
  {
    first = Slot{hash, key, value};
    return;
  }
  // The first overflow key sees size 0 and gets Rehash(16). The eleventh key in 16 slots triggers
  // Rehash(32).
  if (Overloaded(_moreCount + 1, _moreKeys.size()))
    Rehash(std::max(MIN_CAPACITY, _moreKeys.size() * 2));
  FreeSlot(hash) = Slot{hash, key, value};
  ++_moreCount;
}

// Fibonacci hashing spreads the key's hash, whose low bits vary little between neighbouring points.
size_t VertexMap::SlotIndex(uint64_t hash) const
{
  // _shift keeps only the top log2(capacity) bits; for capacity 16, _shift is 60 and indices run
  // from 0 to 15.
  return static_cast<size_t>((hash * 0x9E3779B97F4A7C15ull) >> _shift);
}

VertexMap::Slot& VertexMap::FreeSlot(uint64_t hash)
{
  const size_t mask = _moreKeys.size() - 1;
  size_t i = SlotIndex(hash);
  while (!_moreKeys[i].IsEmpty())
    i = (i + 1) & mask;
  return _moreKeys[i];
}

void VertexMap::Rehash(size_t capacity)
{
  // Capacities start at 16 and only double, so countr_zero equals log2 here. Old entries are
  // re-placed by their stored hash, without hashing their keys again.
  vlm::BaseArray<Slot> old = std::exchange(_moreKeys, vlm::BaseArray<Slot>(capacity));
  _shift = 64 - std::countr_zero(capacity);
  for (const Slot& entry : old)
    if (!entry.IsEmpty())
      FreeSlot(entry.hash) = entry;
}

VertexData::VertexData(int32_t pointCount, bool hasNormals, bool hasUVs, const vlm::Vector* positions)
    : _vertexCount(pointCount), _hasNormals(hasNormals), _hasUVs(hasUVs)
{
  Init(positions);
}

void VertexData::Init(const vlm::Vector* positions)
{
  // Each failure is only recorded: _initialized stays false, so SetData and CompareVertex refuse
  // every call.
  if (!positions)
  {
    _error = VLM_ERROR(ILLEGALSTATE, "");
    return;
  }
  if (_vertexCount < 0)
  {
    _error = VLM_ILLEGAL_ARGUMENT("pointCount >= 0");
    return;
  }
  const size_t count = static_cast<size_t>(_vertexCount);
  try
  {
    vlm::AssignOnHugePages(_pointUsed, count);
    if (_hasNormals)
    {
      vlm::AssignOnHugePages(_normals, count);
      vlm::AssignOnHugePages(_normalSet, count);
    }
    if (_hasUVs)
    {
      vlm::AssignOnHugePages(_uvs, count);
      vlm::AssignOnHugePages(_uvSet, count);
    }
    vlm::ReserveOnHugePages(_positions, count);
    // The points are copied, so appending vertices later never touches the caller's array.
    _positions.assign(positions, positions + count);
    _vertexMap.Reset(count);
  }
  catch (const std::bad_alloc&)
  {
    // Any failed allocation in the steps above ends up here as an error rather than an exception.
    _error = VLM_ERROR(OUTOFMEMORY, "");
    return;
  }
  _error.reset();
  _initialized = true;
}

vlm::ResultOk VertexData::SetData(int32_t index, const Vector32& value, vlm::BaseArray<Vector32>& values,
                                  vlm::BaseArray<char>& flags)
{
  if (!_initialized)
    return VLM_ERROR(ILLEGALSTATE, "VertexData::SetData Object uninitialized");
  // Both arrays are checked, because normals and UVs each pass their own pair.
  if (index < 0 || static_cast<size_t>(index) >= flags.size() || static_cast<size_t>(index) >= values.size())
    return VLM_ERROR(ILLEGALARGUMENT, "VertexData::SetData Index out of range.");
  values[index] = value;
  flags[index] = 1;
  return {};
}

vlm::ResultOk VertexData::SetVertexNormal(int32_t index, const Vector32& normal)
{
  if (!_hasNormals)
    return VLM_ERROR(ILLEGALARGUMENT, "VertexData::SetVertexNormal Normals unavailable.");
  return SetData(index, normal, _normals, _normalSet);
}

vlm::ResultOk VertexData::SetVertexUV(int32_t index, const Vector32& uv)
{
  if (!_hasUVs)
    return VLM_ERROR(ILLEGALARGUMENT, "");
  return SetData(index, uv, _uvs, _uvSet);
}

vlm::Result<int32_t> VertexData::AddVertex(vlm::Vector position, const Vector32& normal, const Vector32& uv)
{
  _positions.push_back(position);
  if (_hasNormals)
  {
    _normals.push_back(normal);
    _normalSet.push_back(0);
  }
  if (_hasUVs)
  {
    _uvs.push_back(uv);
    _uvSet.push_back(0);
  }
  // Returns the count before the increment, which is the new vertex's index. _pointUsed is not
  // extended, so an appended index is never a valid point for CompareVertex.
  return _vertexCount++;
}

vlm::Result<std::reference_wrapper<const vlm::Vector>> VertexData::GetVertexPosition(int32_t index) const
{
  if (index < 0 || static_cast<size_t>(index) >= _positions.size())
    return VLM_ERROR(ILLEGALARGUMENT, "VertexData::GetVertexPosition Index out of range.");
  return std::cref(_positions[index]);
}

vlm::Result<std::reference_wrapper<const Vector32>> VertexData::GetVertexNormal(int32_t index) const
{
  if (!_hasNormals)
    return VLM_ERROR(ILLEGALSTATE, "");
  if (index < 0 || static_cast<size_t>(index) >= _normals.size())
    return VLM_ERROR(ILLEGALARGUMENT, "");
  return std::cref(_normals[index]);
}

vlm::Result<std::reference_wrapper<const Vector32>> VertexData::GetVertexUV(int32_t index) const
{
  if (!_hasUVs)
    return VLM_ERROR(ILLEGALSTATE, "");
  if (index < 0 || static_cast<size_t>(index) >= _uvs.size())
    return VLM_ERROR(ILLEGALARGUMENT, "");
  return std::cref(_uvs[index]);
}

vlm::Result<int32_t> VertexData::CompareVertex(int32_t point, const Vector32& normal, const Vector32& uv)
{
  if (!_initialized)
    return VLM_ERROR(ILLEGALSTATE, "VertexData::CompareVertex Object uninitialized");
  if (point < 0 || static_cast<size_t>(point) >= _pointUsed.size())
    return VLM_ERROR(ILLEGALARGUMENT, "VertexData::CompareVertex Index Out of Range");

  const VertexKey key{point, normal, uv};
  const uint64_t hash = key.GetHashCode();
  // A NaN equals nothing, so such a key is never found again: storing it would only lengthen the search of every
  // later key with its hash (all NaN keys of a point share it).
  const bool findable = !HasNaN(normal) && !HasNaN(uv);
  // A key containing NaN skips the lookup and always gets a vertex of its own.
  if (const int32_t* known = findable ? _vertexMap.Find(key, hash) : nullptr)
    return *known;

  int32_t vertex = point;
  // Example: with 8 points, the first key of point 3 takes vertex 3; a second key of point 3 with
  // a different normal gets the copy with index 8.
  if (_pointUsed[point])
  {
    // Another key owns the point's own vertex: this combination gets a copy of the point.
    VLM_TRY_ASSIGN(vertex, AddVertex(_positions[point], normal, uv));
  }
  else
  {
    if (_hasNormals)
      VLM_TRY(SetVertexNormal(point, normal));
    if (_hasUVs)
      VLM_TRY(SetVertexUV(point, uv));
    _pointUsed[point] = 1;
  }
  // Both the point's own vertex and a copy are recorded, so a repeat of the same combination finds
  // it.
  if (findable)
    _vertexMap.Insert(key, hash, vertex);
  return vertex;
}
