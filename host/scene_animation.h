// Animation in the stand-in host: keys, curves and tracks.
#pragma once

#include "vlm/scene.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace host
{

class HostKey final : public vlm::Key
{
public:
  // A key with automatic tangents.
  HostKey(vlm::Time time, double value, vlm::CINTERPOLATION interpolation)
      : _time(time), _value(value), _interpolation(interpolation)
  {
  }

  vlm::Time GetTime() const override { return _time; }
  double GetValue() const override { return _value; }
  vlm::CINTERPOLATION GetInterpolation() const override { return _interpolation; }
  void SetValue(double value) override { _value = value; }
  void SetInterpolation(vlm::CINTERPOLATION interpolation) override { _interpolation = interpolation; }
  // vlm::KeyParameter::PointData: the key's points as point-animation data, when it has points.
  bool GetParameter(const vlm::ParameterId& id, vlm::ParameterValue& value) const override;

  // Value tangents given as slopes per second; the key no longer follows its neighbours.
  void SetTangents(double in, double out)
  {
    _tangentIn = in;
    _tangentOut = out;
    _automaticTangents = false;
  }
  bool HasAutomaticTangents() const { return _automaticTangents; }

  // The points of a point-animation key, absolute positions in the object's point order; null when it has none.
  const std::vector<vlm::Vector>* Points() const { return _points.get(); }
  void SetPoints(std::vector<vlm::Vector> points)
  {
    _points = std::make_shared<const std::vector<vlm::Vector>>(std::move(points));
  }

private:
  friend class HostCurve;
  vlm::Time _time;
  double _value;
  vlm::CINTERPOLATION _interpolation;
  bool _automaticTangents = true;
  double _tangentIn = 0.0;
  double _tangentOut = 0.0;
  // Shared by copies of the key; never changed once set.
  std::shared_ptr<const std::vector<vlm::Vector>> _points;
};

// Keys in time order. A segment from a key to the next follows the first key's interpolation: SPLINE is the cubic
// Hermite curve in seconds through both keys with the first key's outgoing and the next key's incoming tangent as
// slopes per second; LINEAR a straight line; STEP holds the first key's value. Before the first key and after the last
// their values hold. An automatic tangent is the slope between the key's neighbours. A key at an end of a run of spline
// segments (the first or the last key, or next to a linear or step segment) takes the slope there of the parabola
// through it and the next two keys of the run, so that samples of a smooth motion keep its speed at the ends; zero
// when the run is a single segment.
class HostCurve final : public vlm::Curve
{
public:
  HostCurve() = default;
  HostCurve(const HostCurve& other);

  int32_t GetKeyCount() const override;
  vlm::Key* GetKey(int32_t index) const override;
  double GetValue(const vlm::Time& time) const override;
  vlm::Time GetStartTime() const override;
  vlm::Time GetEndTime() const override;
  bool GetTangents(int32_t index, double& valueIn, double& valueOut, double& timeIn, double& timeOut) const override;
  vlm::Key* AddKeyKeepingShape(const vlm::Time& time) override;
  // A new key holds 0 until the caller sets its value.
  vlm::Key* AddKey(const vlm::Time& time) override;
  // The key at that time, made with the value and interpolation given (and automatic tangents) when there is none.
  HostKey* AddKey(const vlm::Time& time, double value, vlm::CINTERPOLATION interpolation = vlm::CINTERPOLATION::SPLINE);

  // The slope of the curve at time (0 outside the keys and on steps); at a key, that of the segment it starts.
  double GetSlope(const vlm::Time& time) const;

private:
  using Keys = std::vector<std::unique_ptr<HostKey>>;

  // Moves the keys added between others into _keys. Every read of the keys settles first.
  void Settle() const;
  // The index of the first key not before t (seconds); the key count when there is none.
  size_t FirstKeyFrom(double t) const;
  // The index of the segment that holds t: its first key; the key count outside the keys.
  size_t SegmentAt(double t) const;
  double TangentIn(size_t index) const;
  double TangentOut(size_t index) const;
  double AutomaticTangent(size_t index) const;
  // The segment from the key at index to the next is a spline.
  bool SplineFrom(size_t index) const;
  // Stores the key's current tangents, so that new neighbours leave them as they are.
  void FreezeTangents(size_t index);
  HostKey* Insert(size_t index, std::unique_ptr<HostKey> key);

  // Keys in time order. Keys added before the last key wait in _added, in time order, until the curve is next read:
  // resampling adds thousands of keys between others, and one merge costs less than moving every later key each time.
  mutable Keys _keys;
  mutable Keys _added;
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
