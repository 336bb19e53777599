// Animation in the stand-in host: keys, curves and tracks.
#pragma once

#include "vlm/scene.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <vector>

namespace host
{

class HostCurve;

// The heap, where arrays of megabytes lie on huge pages of their own.
std::pmr::memory_resource* LargeArrayHeap();

// Memory for the keys of many curves filled at once, as a document's reader fills them: blocks on huge pages, shared
// by the curves whose keys lie in them, each held until the last of those lets go. A curve's keys on small pages of
// their own would take a page fault every 128 keys, which costs more than reading them.
class KeyPages
{
public:
  KeyPages();
  ~KeyPages();
  KeyPages(const KeyPages&) = delete;
  KeyPages& operator=(const KeyPages&) = delete;

private:
  friend class HostCurve;
  struct Block;
  class Slice;

  // Room for size bytes in the current block, or in a new one when it has not that much left.
  Slice Take(size_t size);

  std::shared_ptr<Block> _block;
  size_t _used = 0;
};

// A key of a curve as the sdk sees it: a handle that reads and writes the curve's record at its index. It stays valid
// until the next key is added to its curve (or the curve goes).
class HostKey final : public vlm::Key
{
public:
  explicit HostKey(HostCurve* curve) : _curve(curve) {}

  vlm::Time GetTime() const override;
  double GetValue() const override;
  vlm::CINTERPOLATION GetInterpolation() const override;
  void SetValue(double value) override;
  void SetInterpolation(vlm::CINTERPOLATION interpolation) override;
  // vlm::KeyParameter::PointData: the key's points as point-animation data, when it has points.
  bool GetParameter(const vlm::ParameterId& id, vlm::ParameterValue& value) const override;

  // Value tangents given as slopes per second; the key no longer follows its neighbours.
  void SetTangents(double in, double out);
  bool HasAutomaticTangents() const;

  // The points of a point-animation key, absolute positions in the object's point order; null when it has none.
  const std::vector<vlm::Vector>* Points() const;
  void SetPoints(std::vector<vlm::Vector> points);

private:
  inline size_t Index() const;

  HostCurve* _curve;
};

// Keys in time order. A segment from a key to the next follows the first key's interpolation: SPLINE is the cubic
// Hermite curve in seconds through both keys with the first key's outgoing and the next key's incoming tangent as
// slopes per second; LINEAR a straight line; STEP holds the first key's value. Before the first key and after the last
// their values hold. An automatic tangent is the slope between the key's neighbours. A key at an end of a run of spline
// segments (the first or the last key, or next to a linear or step segment) takes the slope there of the parabola
// through it and the next two keys of the run, so that samples of a smooth motion keep its speed at the ends; zero
// when the run is a single segment.
//
// The keys are plain records in one array, which copies of the curve share until one of them changes its keys.
class HostCurve final : public vlm::Curve
{
public:
  HostCurve();
  // Shares the other curve's keys.
  HostCurve(const HostCurve& other);
  HostCurve& operator=(const HostCurve& other);
  // The handles of either curve are no longer valid.
  HostCurve(HostCurve&& other) noexcept;
  HostCurve& operator=(HostCurve&& other) noexcept;
  ~HostCurve() override;

  int32_t GetKeyCount() const override;
  // The handle of the key at index: valid until the next key is added to the curve.
  HostKey* GetKey(int32_t index) const override;
  double GetValue(const vlm::Time& time) const override;
  vlm::Time GetStartTime() const override;
  vlm::Time GetEndTime() const override;
  bool GetTangents(int32_t index, double& valueIn, double& valueOut, double& timeIn, double& timeOut) const override;
  vlm::Key* AddKeyKeepingShape(const vlm::Time& time) override;
  // A new key holds 0 until the caller sets its value.
  vlm::Key* AddKey(const vlm::Time& time) override;
  // The key at that time, made with the value and interpolation given (and automatic tangents) when there is none.
  HostKey* AddKey(const vlm::Time& time, double value, vlm::CINTERPOLATION interpolation = vlm::CINTERPOLATION::SPLINE);

  // The same by index, without a handle: the index of the key at that time.
  size_t AddKeyAt(const vlm::Time& time, double value, vlm::CINTERPOLATION interpolation = vlm::CINTERPOLATION::SPLINE);
  // Room for count keys in all, for a reader that knows how many come; in pages when the curve has no keys yet and
  // they come to many.
  void Reserve(size_t count, KeyPages& pages);
  void SetTangents(size_t index, double in, double out);
  void SetPoints(size_t index, std::vector<vlm::Vector> points);

  // The slope of the curve at time (0 outside the keys and on steps); at a key, that of the segment it starts.
  double GetSlope(const vlm::Time& time) const;
  // Both curves hold the same array of keys.
  bool SharesKeysWith(const HostCurve& other) const { return _keys == other._keys; }

private:
  friend class HostKey;
  struct Record;
  struct Keys;

  // Inline (defined where the records are), as the export reads every key through them.
  inline const Record& At(size_t index) const;
  // The keys, this curve's own from now on.
  Keys& Edit();
  Record& EditAt(size_t index);
  inline size_t Count() const;
  inline HostKey* Handle(size_t index) const;
  void MakeHandles() const;
  inline double Seconds(size_t index) const;
  // The index of the first key not before t (seconds); the key count when there is none.
  size_t FirstKeyFrom(double t) const;
  // The index of the segment that holds t: its first key; the key count outside the keys.
  size_t SegmentAt(double t) const;
  // The curve at t (seconds) within the segment that starts at the key at index, and its slope there.
  double ValueInSegment(size_t segment, double t) const;
  double SlopeInSegment(size_t segment, double t) const;
  double TangentIn(size_t index) const;
  double TangentOut(size_t index) const;
  double AutomaticTangent(size_t index) const;
  // The segment from the key at index to the next is a spline.
  bool SplineFrom(size_t index) const;
  // Stores the key's current tangents, so that new neighbours leave them as they are.
  void FreezeTangents(size_t index);
  size_t Insert(size_t index, const Record& record);

  std::shared_ptr<Keys> _keys;
  // Handles of the keys by index, made as they are asked for; a handle finds its index by its place here.
  mutable std::pmr::vector<HostKey> _handles{LargeArrayHeap()};
};

class HostTrack final : public vlm::Track
{
public:
  explicit HostTrack(vlm::ParameterId id) : _id(std::move(id)), _curve(std::make_unique<HostCurve>()) {}
  HostTrack(const HostTrack& other) : _id(other._id), _curve(std::make_unique<HostCurve>(*other._curve)) {}

  vlm::ParameterId GetParameterId() const override { return _id; }
  vlm::Curve* GetCurve() const override { return _curve.get(); }
  HostCurve& EditCurve() const { return *_curve; }

private:
  vlm::ParameterId _id;
  std::unique_ptr<HostCurve> _curve;
};

// The description id of one component (vlm::VectorComponent::X...) of a vector parameter (903, 904, 905).
vlm::ParameterId ComponentId(int32_t parameter, int32_t component);

} // namespace host
