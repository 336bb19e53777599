#include "scene_animation.h"

#include <algorithm>
#include <iterator>
#include <new>

namespace host
{

namespace
{

double Seconds(const HostKey& key)
{
  return key.GetTime().Get();
}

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

bool Earlier(const std::unique_ptr<HostKey>& a, const std::unique_ptr<HostKey>& b)
{
  return Seconds(*a) < Seconds(*b);
}

// The key of keys (in time order) at t seconds, or null.
HostKey* FindKey(const std::vector<std::unique_ptr<HostKey>>& keys, double t)
{
  auto at = std::lower_bound(keys.begin(), keys.end(), t,
                             [](const std::unique_ptr<HostKey>& key, double when) { return Seconds(*key) < when; });
  return at != keys.end() && Seconds(**at) == t ? at->get() : nullptr;
}

// The slope at the end key a of the parabola through the keys a, b and c, b and c on the same side of a.
double ParabolaEndSlope(const HostKey& a, const HostKey& b, const HostKey& c)
{
  const double hb = Seconds(b) - Seconds(a);
  const double hc = Seconds(c) - Seconds(b);
  const double near = (b.GetValue() - a.GetValue()) / hb;
  const double far = (c.GetValue() - b.GetValue()) / hc;
  return near - hb * (far - near) / (hb + hc);
}

} // namespace

vlm::ParameterId ComponentId(int32_t parameter, int32_t component)
{
  return vlm::ParameterId({parameter, vlm::DataType::Vector}, {component, vlm::DataType::Real});
}

HostCurve::HostCurve(const HostCurve& other)
{
  other.Settle();
  _keys.reserve(other._keys.size());
  for (const auto& key : other._keys)
    _keys.push_back(std::make_unique<HostKey>(*key));
}

void HostCurve::Settle() const
{
  if (_added.empty())
    return;
  Keys merged;
  merged.reserve(_keys.size() + _added.size());
  std::merge(std::make_move_iterator(_keys.begin()), std::make_move_iterator(_keys.end()),
             std::make_move_iterator(_added.begin()), std::make_move_iterator(_added.end()), std::back_inserter(merged),
             Earlier);
  _keys = std::move(merged);
  _added.clear();
}

int32_t HostCurve::GetKeyCount() const
{
  Settle();
  return static_cast<int32_t>(_keys.size());
}

vlm::Key* HostCurve::GetKey(int32_t index) const
{
  Settle();
  return index >= 0 && static_cast<size_t>(index) < _keys.size() ? _keys[static_cast<size_t>(index)].get() : nullptr;
}

size_t HostCurve::FirstKeyFrom(double t) const
{
  auto at = std::lower_bound(_keys.begin(), _keys.end(), t,
                             [](const std::unique_ptr<HostKey>& key, double when) { return Seconds(*key) < when; });
  return static_cast<size_t>(at - _keys.begin());
}

size_t HostCurve::SegmentAt(double t) const
{
  auto right = std::upper_bound(_keys.begin(), _keys.end(), t,
                                [](double when, const std::unique_ptr<HostKey>& key) { return when < Seconds(*key); });
  if (right == _keys.begin() || right == _keys.end())
    return _keys.size();
  return static_cast<size_t>(right - _keys.begin()) - 1;
}

bool HostCurve::SplineFrom(size_t index) const
{
  return index + 1 < _keys.size() && _keys[index]->GetInterpolation() == vlm::CINTERPOLATION::SPLINE;
}

double HostCurve::AutomaticTangent(size_t index) const
{
  const bool before = index > 0 && SplineFrom(index - 1);
  const bool after = SplineFrom(index);
  if (before && after)
    return (_keys[index + 1]->GetValue() - _keys[index - 1]->GetValue()) /
           (Seconds(*_keys[index + 1]) - Seconds(*_keys[index - 1]));
  if (after && SplineFrom(index + 1))
    return ParabolaEndSlope(*_keys[index], *_keys[index + 1], *_keys[index + 2]);
  if (before && index >= 2 && SplineFrom(index - 2))
    return ParabolaEndSlope(*_keys[index], *_keys[index - 1], *_keys[index - 2]);
  return 0.0;
}

double HostCurve::TangentIn(size_t index) const
{
  const HostKey& key = *_keys[index];
  return key._automaticTangents ? AutomaticTangent(index) : key._tangentIn;
}

double HostCurve::TangentOut(size_t index) const
{
  const HostKey& key = *_keys[index];
  return key._automaticTangents ? AutomaticTangent(index) : key._tangentOut;
}

void HostCurve::FreezeTangents(size_t index)
{
  HostKey& key = *_keys[index];
  if (key._automaticTangents)
  {
    const double tangent = AutomaticTangent(index);
    key.SetTangents(tangent, tangent);
  }
}

double HostCurve::GetValue(const vlm::Time& time) const
{
  Settle();
  if (_keys.empty())
    return 0.0;
  const double t = time.Get();
  if (t < Seconds(*_keys.front()))
    return _keys.front()->GetValue();
  const size_t segment = SegmentAt(t);
  if (segment >= _keys.size())
    return _keys.back()->GetValue();
  const HostKey& left = *_keys[segment];
  const HostKey& right = *_keys[segment + 1];
  const double t0 = Seconds(left);
  const double h = Seconds(right) - t0;
  const double s = (t - t0) / h;
  switch (left.GetInterpolation())
  {
  case vlm::CINTERPOLATION::STEP: return left.GetValue();
  case vlm::CINTERPOLATION::LINEAR: return left.GetValue() + (right.GetValue() - left.GetValue()) * s;
  case vlm::CINTERPOLATION::SPLINE: break;
  }
  const Hermite b = HermiteBasis(s);
  return b.h00 * left.GetValue() + b.h10 * h * TangentOut(segment) + b.h01 * right.GetValue() +
         b.h11 * h * TangentIn(segment + 1);
}

double HostCurve::GetSlope(const vlm::Time& time) const
{
  Settle();
  const double t = time.Get();
  const size_t segment = SegmentAt(t);
  if (segment >= _keys.size())
    return 0.0;
  const HostKey& left = *_keys[segment];
  const HostKey& right = *_keys[segment + 1];
  const double t0 = Seconds(left);
  const double h = Seconds(right) - t0;
  switch (left.GetInterpolation())
  {
  case vlm::CINTERPOLATION::STEP: return 0.0;
  case vlm::CINTERPOLATION::LINEAR: return (right.GetValue() - left.GetValue()) / h;
  case vlm::CINTERPOLATION::SPLINE: break;
  }
  const Hermite d = HermiteBasisDerivative((t - t0) / h);
  return (d.h00 * left.GetValue() + d.h10 * h * TangentOut(segment) + d.h01 * right.GetValue() +
          d.h11 * h * TangentIn(segment + 1)) /
         h;
}

vlm::Time HostCurve::GetStartTime() const
{
  Settle();
  return _keys.empty() ? vlm::Time(0.0, 1.0) : _keys.front()->GetTime();
}

vlm::Time HostCurve::GetEndTime() const
{
  Settle();
  return _keys.empty() ? vlm::Time(0.0, 1.0) : _keys.back()->GetTime();
}

bool HostCurve::GetTangents(int32_t index, double& valueIn, double& valueOut, double& timeIn, double& timeOut) const
{
  Settle();
  if (index < 0 || static_cast<size_t>(index) >= _keys.size())
    return false;
  const size_t i = static_cast<size_t>(index);
  valueIn = TangentIn(i);
  valueOut = TangentOut(i);
  // Bezier handles a third of the way to the neighbours.
  timeIn = i == 0 ? 0.0 : (Seconds(*_keys[i - 1]) - Seconds(*_keys[i])) / 3.0;
  timeOut = i + 1 >= _keys.size() ? 0.0 : (Seconds(*_keys[i + 1]) - Seconds(*_keys[i])) / 3.0;
  return true;
}

HostKey* HostCurve::Insert(size_t index, std::unique_ptr<HostKey> key)
{
  return _keys.insert(_keys.begin() + static_cast<std::ptrdiff_t>(index), std::move(key))->get();
}

vlm::Key* HostCurve::AddKeyKeepingShape(const vlm::Time& time)
{
  Settle();
  const double t = time.Get();
  const size_t at = FirstKeyFrom(t);
  if (at < _keys.size() && Seconds(*_keys[at]) == t)
    return _keys[at].get();
  if (_keys.empty())
    return AddKey(time);
  // An automatic tangent follows the keys up to two away: those the new key would change keep theirs.
  for (size_t i = at > 2 ? at - 2 : 0; i < at + 2 && i < _keys.size(); ++i)
    FreezeTangents(i);
  std::unique_ptr<HostKey> key;
  if (at == 0 || at == _keys.size())
  {
    // Outside the keys the curve is flat: the new segment joins two equal values with flat tangents, whatever its
    // interpolation, so the new key takes that of its neighbour.
    const size_t neighbour = at == 0 ? 0 : _keys.size() - 1;
    HostKey& next = *_keys[neighbour];
    if (at == 0)
      next._tangentIn = 0.0;
    else
      next._tangentOut = 0.0;
    key = std::make_unique<HostKey>(time, next.GetValue(), next.GetInterpolation());
    key->SetTangents(0.0, 0.0);
  }
  else
  {
    const double slope = GetSlope(time);
    key = std::make_unique<HostKey>(time, GetValue(time), _keys[at - 1]->GetInterpolation());
    key->SetTangents(slope, slope);
  }
  return Insert(at, std::move(key));
}

vlm::Key* HostCurve::AddKey(const vlm::Time& time)
{
  // The caller sets the value: reading the curve's would merge the keys waiting in _added at every key.
  return AddKey(time, 0.0);
}

HostKey* HostCurve::AddKey(const vlm::Time& time, double value, vlm::CINTERPOLATION interpolation)
{
  const double t = time.Get();
  if (HostKey* existing = FindKey(_keys, t))
    return existing;
  if (HostKey* existing = FindKey(_added, t))
    return existing;
  auto key = std::make_unique<HostKey>(time, value, interpolation);
  if (_keys.empty() || Seconds(*_keys.back()) < t)
    return _keys.emplace_back(std::move(key)).get();
  const auto at = std::upper_bound(_added.begin(), _added.end(), key, Earlier);
  return _added.insert(at, std::move(key))->get();
}

} // namespace host
