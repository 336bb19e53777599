#include "scene_animation.h"

#include "vlm/containers.h"

#include <algorithm>
#include <cstddef>
#include <memory_resource>
#include <new>
#include <span>
#include <stdexcept>

namespace host
{

// One key: plain data, so that a curve of many keys is one allocation and copies share it. What many keys lack (given
// tangents, points) lies beside the records, so that a record takes half a cache line.
struct HostCurve::Record
{
  vlm::Time time;
  double value = 0.0;
  // 1 + the index of the key's given tangents in Keys::tangents; 0 while they are automatic.
  uint32_t tangents = 0;
  // 1 + the index of the key's points in Keys::points; 0 when it has none.
  uint32_t points : 28 = 0;
  uint32_t interpolation : 4 = static_cast<uint32_t>(vlm::CINTERPOLATION::SPLINE);
};

namespace
{
// A block holds a few dozen curves of motion-capture length; a curve of fewer keys than fill kPagedSize stays on the
// heap, so that a small document's keys do not take a huge page.
constexpr size_t kBlockSize = 8 * vlm::HUGE_PAGE_SIZE;
constexpr size_t kPagedSize = size_t(64) << 10;

// The reference of a record to the entry that goes next into a list beside the records: 1 + its index.
uint32_t NextReference(size_t entries, size_t limit)
{
  if (entries >= limit)
    throw std::length_error("more keys in one curve than it holds");
  return static_cast<uint32_t>(entries + 1);
}
} // namespace

// Whole huge pages.
struct KeyPages::Block
{
  explicit Block(size_t bytes)
      : size(bytes), start(static_cast<std::byte*>(::operator new(bytes, std::align_val_t(vlm::HUGE_PAGE_SIZE))))
  {
    vlm::AdviseHugePages(start, size);
  }
  ~Block() { ::operator delete(start, std::align_val_t(vlm::HUGE_PAGE_SIZE)); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  size_t size;
  std::byte* start;
};

// A curve that grows by many keys makes its arrays anew several times, and each array of megabytes would take a page
// fault every few kilobytes: those lie on huge pages of their own.
class LargeArrays final : public std::pmr::memory_resource
{
  void* do_allocate(size_t bytes, size_t alignment) override
  {
    if (bytes < vlm::HUGE_PAGE_SIZE)
      return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    void* memory = ::operator new(bytes, std::align_val_t(vlm::HUGE_PAGE_SIZE));
    vlm::AdviseHugePages(memory, bytes);
    return memory;
  }

  void do_deallocate(void* memory, size_t bytes, size_t alignment) override
  {
    if (bytes < vlm::HUGE_PAGE_SIZE)
      std::pmr::new_delete_resource()->deallocate(memory, bytes, alignment);
    else
      ::operator delete(memory, std::align_val_t(vlm::HUGE_PAGE_SIZE));
  }

  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

std::pmr::memory_resource* LargeArrayHeap()
{
  static LargeArrays heap;
  return &heap;
}

// The memory of one array of records: its room in a block, once, while it fits; the large-array heap otherwise
// (always, when it has no room in a block).
class KeyPages::Slice final : public std::pmr::memory_resource
{
public:
  Slice() = default;
  Slice(std::shared_ptr<Block> block, std::span<std::byte> room) : _block(std::move(block)), _room(room) {}

private:
  void* do_allocate(size_t bytes, size_t alignment) override
  {
    if (!_given && !_room.empty() && bytes <= _room.size() && alignment <= alignof(std::max_align_t))
    {
      _given = true;
      return _room.data();
    }
    return LargeArrayHeap()->allocate(bytes, alignment);
  }

  void do_deallocate(void* memory, size_t bytes, size_t alignment) override
  {
    if (_given && memory == _room.data())
      _given = false;
    else
      LargeArrayHeap()->deallocate(memory, bytes, alignment);
  }

  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  std::shared_ptr<Block> _block;
  std::span<std::byte> _room;
  bool _given = false;
};

KeyPages::KeyPages() = default;

KeyPages::~KeyPages() = default;

KeyPages::Slice KeyPages::Take(size_t size)
{
  if (!_block || _block->size - _used < size)
  {
    _block =
        std::make_shared<Block>(std::max(kBlockSize, (size + vlm::HUGE_PAGE_SIZE - 1) & ~(vlm::HUGE_PAGE_SIZE - 1)));
    _used = 0;
  }
  const std::span<std::byte> room(_block->start + _used, size);
  _used += size;
  return Slice(_block, room);
}

// The records in time order, in one array with a gap where the last key was added: keys added in time order between
// others (as merging curves and resampling add them) fill the gap one after another and move only the keys they pass,
// where inserting each into a packed array would move every later key.
struct HostCurve::Keys
{
  Keys() = default;
  explicit Keys(KeyPages::Slice slice) : memory(std::move(slice)) {}
  // A copy's records on the heap.
  Keys(const Keys& other)
      : slots(other.slots, &memory), gapStart(other.gapStart), gapSize(other.gapSize),
        tangents(other.tangents, LargeArrayHeap()), points(other.points)
  {
  }
  Keys& operator=(const Keys&) = delete;

  // Before the records, which give their memory back to it.
  KeyPages::Slice memory;
  std::pmr::vector<Record> slots{&memory};
  size_t gapStart = 0;
  size_t gapSize = 0;
  struct Tangents
  {
    double in, out;
  };
  std::pmr::vector<Tangents> tangents{LargeArrayHeap()};
  // Never changed once made; shared by copies of the curve.
  std::vector<std::shared_ptr<const std::vector<vlm::Vector>>> points;

  static_assert(sizeof(Record) == 32);

  // Given tangents of the key record, which keeps them.
  void SetTangents(Record& record, double in, double out)
  {
    if (record.tangents == 0)
    {
      record.tangents = NextReference(tangents.size(), UINT32_MAX);
      tangents.push_back({in, out});
    }
    else
      tangents[record.tangents - 1] = {in, out};
  }

  size_t Count() const { return slots.size() - gapSize; }
  const Record& operator[](size_t index) const { return slots[index < gapStart ? index : index + gapSize]; }
  Record& operator[](size_t index) { return slots[index < gapStart ? index : index + gapSize]; }

  void Insert(size_t index, const Record& record)
  {
    const auto at = [this](size_t slot) { return slots.begin() + static_cast<std::ptrdiff_t>(slot); };
    if (gapSize == 0)
    {
      if (index == slots.size())
      {
        slots.push_back(record);
        gapStart = slots.size();
        return;
      }
      // Room for half as many keys again, where this one goes.
      const size_t room = std::max<size_t>(slots.size() / 2, 8);
      slots.insert(at(index), room, Record{});
      gapStart = index;
      gapSize = room;
    }
    else if (index < gapStart)
    {
      std::move_backward(at(index), at(gapStart), at(gapStart + gapSize));
      gapStart = index;
    }
    else if (index > gapStart)
    {
      std::move(at(gapStart + gapSize), at(index + gapSize), at(gapStart));
      gapStart = index;
    }
    slots[gapStart++] = record;
    --gapSize;
  }
};

inline const HostCurve::Record& HostCurve::At(size_t index) const
{
  return (*_keys)[index];
}

inline size_t HostCurve::Count() const
{
  return _keys->Count();
}

inline double HostCurve::Seconds(size_t index) const
{
  return At(index).time.Get();
}

inline HostKey* HostCurve::Handle(size_t index) const
{
  // The handles grow only when keys were added, which ends the life of the handles given before.
  if (_handles.size() < Count())
    MakeHandles();
  return &_handles[index];
}

void HostCurve::MakeHandles() const
{
  // All at once for a curve read whole, twice as many for one that grows key by key.
  if (_handles.capacity() < Count())
    _handles.reserve(std::max(Count(), 2 * _handles.capacity()));
  while (_handles.size() < Count())
    _handles.emplace_back(const_cast<HostCurve*>(this));
}

inline size_t HostKey::Index() const
{
  return static_cast<size_t>(this - _curve->_handles.data());
}

namespace
{

// The cubic Hermite basis at s in [0, 1] and its derivative with respect to s.
struct Hermite
{
  double h00, h10, h01, h11;
};

Hermite HermiteBasis(double s)
{
  const double s2 = s * s;
  const double s3 = s2 * s;
  return {2.0 * s3 - 3.0 * s2 + 1.0, s3 - 2.0 * s2 + s, -2.0 * s3 + 3.0 * s2, s3 - s2};
}

Hermite HermiteBasisDerivative(double s)
{
  const double s2 = s * s;
  return {6.0 * s2 - 6.0 * s, 3.0 * s2 - 4.0 * s + 1.0, -6.0 * s2 + 6.0 * s, 3.0 * s2 - 2.0 * s};
}

vlm::CINTERPOLATION Interpolation(uint32_t stored)
{
  return static_cast<vlm::CINTERPOLATION>(stored);
}

} // namespace

vlm::ParameterId ComponentId(int32_t parameter, int32_t component)
{
  return vlm::ParameterId({parameter, vlm::DataType::Vector}, {component, vlm::DataType::Real});
}

// --- keys

vlm::Time HostKey::GetTime() const
{
  return _curve->At(Index()).time;
}

double HostKey::GetValue() const
{
  return _curve->At(Index()).value;
}

vlm::CINTERPOLATION HostKey::GetInterpolation() const
{
  return Interpolation(_curve->At(Index()).interpolation);
}

void HostKey::SetValue(double value)
{
  // Writing what is there leaves a shared array shared.
  if (!(_curve->At(Index()).value == value))
    _curve->EditAt(Index()).value = value;
}

void HostKey::SetInterpolation(vlm::CINTERPOLATION interpolation)
{
  const auto stored = static_cast<uint32_t>(interpolation);
  if (_curve->At(Index()).interpolation != stored)
    _curve->EditAt(Index()).interpolation = stored;
}

void HostKey::SetTangents(double in, double out)
{
  _curve->SetTangents(Index(), in, out);
}

bool HostKey::HasAutomaticTangents() const
{
  return _curve->At(Index()).tangents == 0;
}

const std::vector<vlm::Vector>* HostKey::Points() const
{
  const uint32_t points = _curve->At(Index()).points;
  return points == 0 ? nullptr : _curve->_keys->points[points - 1].get();
}

void HostKey::SetPoints(std::vector<vlm::Vector> points)
{
  _curve->SetPoints(Index(), std::move(points));
}

// --- curves

HostCurve::HostCurve() : _keys(std::make_shared<Keys>()) {}

HostCurve::HostCurve(const HostCurve& other) : _keys(other._keys) {}

HostCurve& HostCurve::operator=(const HostCurve& other)
{
  _keys = other._keys;
  _handles.clear();
  return *this;
}

HostCurve::HostCurve(HostCurve&& other) noexcept : _keys(std::exchange(other._keys, std::make_shared<Keys>()))
{
  other._handles.clear();
}

HostCurve& HostCurve::operator=(HostCurve&& other) noexcept
{
  _keys = std::exchange(other._keys, std::make_shared<Keys>());
  _handles.clear();
  other._handles.clear();
  return *this;
}

HostCurve::~HostCurve() = default;

HostCurve::Keys& HostCurve::Edit()
{
  if (_keys.use_count() > 1)
    _keys = std::make_shared<Keys>(*_keys);
  return *_keys;
}

HostCurve::Record& HostCurve::EditAt(size_t index)
{
  return Edit()[index];
}

int32_t HostCurve::GetKeyCount() const
{
  return static_cast<int32_t>(Count());
}

HostKey* HostCurve::GetKey(int32_t index) const
{
  return index >= 0 && static_cast<size_t>(index) < Count() ? Handle(static_cast<size_t>(index)) : nullptr;
}

size_t HostCurve::FirstKeyFrom(double t) const
{
  // Keys come in time order as a rule: first the place after the last key added, or a few keys on from it, where a
  // merge adds keys between those the curve has.
  constexpr size_t kNear = 4;
  if (size_t at = _keys->gapStart; at > 0 && at <= Count() && Seconds(at - 1) < t)
    for (const size_t end = std::min(Count(), at + kNear); at <= end; ++at)
      if (at == Count() || t <= Seconds(at))
        return at;
  size_t low = 0, high = Count();
  while (low < high)
  {
    const size_t middle = low + (high - low) / 2;
    if (Seconds(middle) < t)
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

size_t HostCurve::SegmentAt(double t) const
{
  // The first key after t.
  size_t low = 0, high = Count();
  while (low < high)
  {
    const size_t middle = low + (high - low) / 2;
    if (t < Seconds(middle))
      high = middle;
    else
      low = middle + 1;
  }
  if (low == 0 || low == Count())
    return Count();
  return low - 1;
}

bool HostCurve::SplineFrom(size_t index) const
{
  return index + 1 < Count() && Interpolation(At(index).interpolation) == vlm::CINTERPOLATION::SPLINE;
}

double HostCurve::AutomaticTangent(size_t index) const
{
  // The slope at the end key a of the parabola through the keys a, b and c, b and c on the same side of a.
  const auto parabolaEndSlope = [this](size_t a, size_t b, size_t c)
  {
    const double hb = Seconds(b) - Seconds(a);
    const double hc = Seconds(c) - Seconds(b);
    const double near = (At(b).value - At(a).value) / hb;
    const double far = (At(c).value - At(b).value) / hc;
    return near - hb * (far - near) / (hb + hc);
  };
  const bool before = index > 0 && SplineFrom(index - 1);
  const bool after = SplineFrom(index);
  if (before && after)
    return (At(index + 1).value - At(index - 1).value) / (Seconds(index + 1) - Seconds(index - 1));
  if (after && SplineFrom(index + 1))
    return parabolaEndSlope(index, index + 1, index + 2);
  if (before && index >= 2 && SplineFrom(index - 2))
    return parabolaEndSlope(index, index - 1, index - 2);
  return 0.0;
}

double HostCurve::TangentIn(size_t index) const
{
  const Record& key = At(index);
  return key.tangents == 0 ? AutomaticTangent(index) : _keys->tangents[key.tangents - 1].in;
}

double HostCurve::TangentOut(size_t index) const
{
  const Record& key = At(index);
  return key.tangents == 0 ? AutomaticTangent(index) : _keys->tangents[key.tangents - 1].out;
}

void HostCurve::FreezeTangents(size_t index)
{
  if (At(index).tangents == 0)
  {
    const double tangent = AutomaticTangent(index);
    SetTangents(index, tangent, tangent);
  }
}

double HostCurve::GetValue(const vlm::Time& time) const
{
  if (Count() == 0)
    return 0.0;
  const double t = time.Get();
  if (t < Seconds(0))
    return At(0).value;
  const size_t segment = SegmentAt(t);
  if (segment >= Count())
    return At(Count() - 1).value;
  return ValueInSegment(segment, t);
}

double HostCurve::ValueInSegment(size_t segment, double t) const
{
  const Record& left = At(segment);
  const Record& right = At(segment + 1);
  const double t0 = left.time.Get();
  const double h = right.time.Get() - t0;
  const double s = (t - t0) / h;
  switch (Interpolation(left.interpolation))
  {
  case vlm::CINTERPOLATION::STEP: return left.value;
  case vlm::CINTERPOLATION::LINEAR: return left.value + (right.value - left.value) * s;
  case vlm::CINTERPOLATION::SPLINE: break;
  }
  const Hermite b = HermiteBasis(s);
  return b.h00 * left.value + b.h10 * h * TangentOut(segment) + b.h01 * right.value +
         b.h11 * h * TangentIn(segment + 1);
}

double HostCurve::GetSlope(const vlm::Time& time) const
{
  const size_t segment = SegmentAt(time.Get());
  return segment >= Count() ? 0.0 : SlopeInSegment(segment, time.Get());
}

double HostCurve::SlopeInSegment(size_t segment, double t) const
{
  const Record& left = At(segment);
  const Record& right = At(segment + 1);
  const double t0 = left.time.Get();
  const double h = right.time.Get() - t0;
  switch (Interpolation(left.interpolation))
  {
  case vlm::CINTERPOLATION::STEP: return 0.0;
  case vlm::CINTERPOLATION::LINEAR: return (right.value - left.value) / h;
  case vlm::CINTERPOLATION::SPLINE: break;
  }
  const Hermite d = HermiteBasisDerivative((t - t0) / h);
  return (d.h00 * left.value + d.h10 * h * TangentOut(segment) + d.h01 * right.value +
          d.h11 * h * TangentIn(segment + 1)) /
         h;
}

vlm::Time HostCurve::GetStartTime() const
{
  return Count() == 0 ? vlm::Time(0.0, 1.0) : At(0).time;
}

vlm::Time HostCurve::GetEndTime() const
{
  return Count() == 0 ? vlm::Time(0.0, 1.0) : At(Count() - 1).time;
}

bool HostCurve::GetTangents(int32_t index, double& valueIn, double& valueOut, double& timeIn, double& timeOut) const
{
  if (index < 0 || static_cast<size_t>(index) >= Count())
    return false;
  const size_t i = static_cast<size_t>(index);
  const Record& key = At(i);
  if (key.tangents == 0)
    valueIn = valueOut = AutomaticTangent(i);
  else
  {
    valueIn = _keys->tangents[key.tangents - 1].in;
    valueOut = _keys->tangents[key.tangents - 1].out;
  }
  // Bezier handles a third of the way to the neighbours.
  timeIn = i == 0 ? 0.0 : (Seconds(i - 1) - Seconds(i)) / 3.0;
  timeOut = i + 1 >= Count() ? 0.0 : (Seconds(i + 1) - Seconds(i)) / 3.0;
  return true;
}

size_t HostCurve::Insert(size_t index, const Record& record)
{
  Edit().Insert(index, record);
  return index;
}

vlm::Key* HostCurve::AddKeyKeepingShape(const vlm::Time& time)
{
  const double t = time.Get();
  const size_t at = FirstKeyFrom(t);
  if (at < Count() && Seconds(at) == t)
    return Handle(at);
  if (Count() == 0)
    return AddKey(time);
  // An automatic tangent follows the keys up to two away: those the new key would change keep theirs.
  for (size_t i = at > 2 ? at - 2 : 0; i < at + 2 && i < Count(); ++i)
    FreezeTangents(i);
  Keys& keys = Edit();
  Record key;
  key.time = time;
  if (at == 0 || at == Count())
  {
    // Outside the keys the curve is flat: the new segment joins two equal values with flat tangents, whatever its
    // interpolation, so the new key takes that of its neighbour.
    const Record& next = keys[at == 0 ? 0 : Count() - 1];
    Keys::Tangents& frozen = keys.tangents[next.tangents - 1];
    (at == 0 ? frozen.in : frozen.out) = 0.0;
    key.value = next.value;
    key.interpolation = next.interpolation;
    keys.SetTangents(key, 0.0, 0.0);
  }
  else
  {
    // The segment the key splits is the one before it.
    const double slope = SlopeInSegment(at - 1, t);
    key.value = ValueInSegment(at - 1, t);
    key.interpolation = keys[at - 1].interpolation;
    keys.SetTangents(key, slope, slope);
  }
  return Handle(Insert(at, key));
}

vlm::Key* HostCurve::AddKey(const vlm::Time& time)
{
  return AddKey(time, 0.0);
}

HostKey* HostCurve::AddKey(const vlm::Time& time, double value, vlm::CINTERPOLATION interpolation)
{
  return Handle(AddKeyAt(time, value, interpolation));
}

size_t HostCurve::AddKeyAt(const vlm::Time& time, double value, vlm::CINTERPOLATION interpolation)
{
  const double t = time.Get();
  const size_t at = FirstKeyFrom(t);
  if (at < Count() && Seconds(at) == t)
    return at;
  Record key;
  key.time = time;
  key.value = value;
  key.interpolation = static_cast<uint32_t>(interpolation);
  return Insert(at, key);
}

void HostCurve::Reserve(size_t count, KeyPages& pages)
{
  if (Count() == 0 && count * sizeof(Record) >= kPagedSize)
    _keys = std::make_shared<Keys>(pages.Take(count * sizeof(Record)));
  Keys& keys = Edit();
  if (keys.gapSize == 0)
    keys.slots.reserve(count);
}

void HostCurve::SetTangents(size_t index, double in, double out)
{
  Keys& keys = Edit();
  keys.SetTangents(keys[index], in, out);
}

void HostCurve::SetPoints(size_t index, std::vector<vlm::Vector> points)
{
  Keys& keys = Edit();
  auto shared = std::make_shared<const std::vector<vlm::Vector>>(std::move(points));
  Record& key = keys[index];
  if (key.points != 0)
    keys.points[key.points - 1] = std::move(shared);
  else
  {
    key.points = NextReference(keys.points.size(), (uint32_t(1) << 28) - 1);
    keys.points.push_back(std::move(shared));
  }
}

} // namespace host
