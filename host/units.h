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
  vlm::DOCUMENT_UNIT unit;
  double metres;
};

inline constexpr LengthUnit kLengthUnits[] = {
    {"km", vlm::DOCUMENT_UNIT::KM, 1000.0},       {"m", vlm::DOCUMENT_UNIT::M, 1.0},
    {"cm", vlm::DOCUMENT_UNIT::CM, 0.01},         {"mm", vlm::DOCUMENT_UNIT::MM, 0.001},
    {"um", vlm::DOCUMENT_UNIT::MICROMETER, 1e-6}, {"nm", vlm::DOCUMENT_UNIT::NM, 1e-9},
    {"mi", vlm::DOCUMENT_UNIT::MILE, 1609.344},   {"yd", vlm::DOCUMENT_UNIT::YARD, 0.9144},
    {"ft", vlm::DOCUMENT_UNIT::FOOT, 0.3048},     {"in", vlm::DOCUMENT_UNIT::INCH, 0.0254},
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
constexpr const LengthUnit* FindUnit(vlm::DOCUMENT_UNIT unit)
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
