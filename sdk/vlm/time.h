// Host time values: a fraction of two Float64, with the arithmetic that host and plug-ins share.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vlm
{

class Time
{
public:
  Time() = default;
  // The fraction as given, not reduced. Times compare by their fields, so give whole numbers.
  Time(double numerator, double denominator) : _numerator(numerator), _denominator(denominator) {}
  // Whole milliseconds, reduced, as FromSeconds.
  explicit Time(double seconds) : Time(FromSeconds(seconds)) {}

  // Whole milliseconds, reduced.
  static Time FromSeconds(double seconds);
  // A frame time (frame, frames per second): both rounded to whole numbers, reduced.
  static Time FromPair(double a, double b);

  double GetNumerator() const { return _numerator; }
  double GetDenominator() const { return _denominator; }
  // Seconds; 0.0 for a zero denominator.
  double Get() const { return _denominator == 0.0 ? 0.0 : _numerator / _denominator; }
  // The frame at fps, truncated toward zero.
  int32_t GetFrame(int32_t fps) const;
  // The same time with the smallest fields the reduction finds.
  Time Reduced() const;

  friend bool operator==(const Time& a, const Time& b)
  {
    return (a._numerator == b._numerator && a._denominator == b._denominator) || a.Cross(b) == b.Cross(a);
  }
  // a is earlier than b.
  friend bool operator<(const Time& a, const Time& b)
  {
    const bool sameFields = a._numerator == b._numerator && a._denominator == b._denominator;
    return !sameFields && a.Cross(b) < b.Cross(a);
  }

private:
  // This numerator over other's denominator, the common scale of the comparisons.
  double Cross(const Time& other) const { return std::floor(_numerator * other._denominator); }

  double _numerator = 0.0;
  double _denominator = 1.0;
};

namespace timedetail
{
// The value truncated toward zero, saturated to the Int32 range; NaN gives 0.
inline int32_t SaturatedInt32(double value)
{
  if (std::isnan(value))
    return 0;
  if (value <= -2147483648.0)
    return INT32_MIN;
  if (value >= 2147483647.0)
    return INT32_MAX;
  return static_cast<int32_t>(value);
}
} // namespace timedetail

inline Time Time::Reduced() const
{
  double n = _numerator;
  double d = _denominator;
  double an = std::fabs(n);
  double ad = std::fabs(d);
  if (an < 0.001 || ad < 0.001)
    return Time(0.0, 1.0);
  if (an < 2147483520.0 && ad < 2147483520.0)
  {
    int32_t a = static_cast<int32_t>(an);
    int32_t b = static_cast<int32_t>(ad);
    if (b == 0)
      return Time(0.0, 1.0);
    while (b != 0)
    {
      const int32_t r = a % b;
      a = b;
      b = r;
    }
    return Time(n / a, d / a);
  }
  // Too large for Int32: bring both below 1e18 and find the divisor in Float64.
  const double s = 1e18 / std::max(an, ad);
  if (s < 1.0)
  {
    n *= s;
    d *= s;
    an *= s;
    ad *= s;
  }
  if (ad < 1.0)
    d = ad = 1.0;
  double a = an;
  double b = ad;
  for (double r = std::fmod(a, b); r >= 0.5; r = std::fmod(a, b))
  {
    a = b;
    b = r;
  }
  return Time(n / b, d / b);
}

inline Time Time::FromSeconds(double seconds)
{
  const double clamped = std::clamp(seconds, -1e15, 1e15);
  return Time(std::floor(clamped * 1000.0 + 0.5), 1000.0).Reduced();
}

inline Time Time::FromPair(double a, double b)
{
  double n = std::floor(std::fabs(a) + 0.5);
  double d = std::floor(std::fabs(b) + 0.5);
  if (d < 1.0)
    d = 1.0;
  if ((a >= 0.0) != (b >= 0.0))
    n = -n;
  return Time(n, d).Reduced();
}

inline int32_t Time::GetFrame(int32_t fps) const
{
  return timedetail::SaturatedInt32(std::floor(fps * _numerator) / std::floor(_denominator));
}

} // namespace vlm
