// The length units of unit-scale values: their names in scene documents and settings, and their lengths in metres.
#pragma once

#include "vlm/types.h"

#include <cmath>
#include <string_view>

namespace host
{

struct LengthUnit
{
  std::string_view name;
  vlm::LengthUnitId unit;
  double metres;
};

inline constexpr LengthUnit kLengthUnits[] = {
    {"km", vlm::LengthUnitId::KM, 1000.0},       {"m", vlm::LengthUnitId::M, 1.0},
    {"cm", vlm::LengthUnitId::CM, 0.01},         {"mm", vlm::LengthUnitId::MM, 0.001},
    {"um", vlm::LengthUnitId::MICROMETER, 1e-6}, {"nm", vlm::LengthUnitId::NM, 1e-9},
    {"mi", vlm::LengthUnitId::MILE, 1609.344},   {"yd", vlm::LengthUnitId::YARD, 0.9144},
    {"ft", vlm::LengthUnitId::FOOT, 0.3048},     {"in", vlm::LengthUnitId::INCH, 0.0254},
};

// Null for a name that is no unit.
constexpr const LengthUnit* FindUnit(std::string_view name)
{
  for (const LengthUnit& entry : kLengthUnits)
    if (entry.name == name)
      return &entry;
  return nullptr;
}

// Null for a value that is no unit.
constexpr const LengthUnit* FindUnit(vlm::LengthUnitId unit)
{
  for (const LengthUnit& entry : kLengthUnits)
    if (entry.unit == unit)
      return &entry;
  return nullptr;
}

// The scale factors a scene document or a setting may give a unit: wide enough for any real scene, narrow enough that
// no ratio of two unit lengths overflows.
inline constexpr double kMinUnitScale = 1e-12;
inline constexpr double kMaxUnitScale = 1e12;
inline constexpr std::string_view kUnitScaleRange = "from 1e-12 to 1e12";

inline bool IsUnitScale(double scale)
{
  return scale >= kMinUnitScale && scale <= kMaxUnitScale;
}

} // namespace host
