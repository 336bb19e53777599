// The large arrays of a scene document (points, polygons, UVs, keys) read straight from their text. The parser's value
// by value reading costs several times as much per number; these readers take only the plain form of a valid array
// (white space, brackets, commas and JSON numbers in rows of the right shape; for keys, objects of the known members)
// and return false on anything else, so
// that the caller reads the array value by value, which finds and names the fault as always.
#pragma once

#include "scenefile_json.h"
#include "vlm/scene.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace host
{

// The arrays of members named points, polygons or uvs that hold no string and no object, with the count of their
// elements that are arrays, and the arrays of members named keys that hold objects of numbers and strings without
// escapes, with the count of their objects; in text order. The parser leaves them to these readers, which check every
// row. text is followed by simdjson::SIMDJSON_PADDING readable bytes.
std::vector<ArrayText> FindRowArrays(std::string_view text);

// Each reader starts at the array's opening bracket in text, which is followed by padding that no valid array spans,
// and appends to out, whose room the caller has reserved; after a false return out holds no meaningful rows.

// count rows of three numbers.
bool ReadVectorRows(const char* text, size_t count, std::vector<vlm::Vector>& out);
// count rows of 3 or 4 point indices below pointCount; collapsed gets the rows of 4 whose last two are equal.
bool ReadPolygonRows(const char* text, size_t count, size_t pointCount, std::vector<vlm::Polygon>& out,
                     std::vector<size_t>& collapsed);
// One row per polygon, with a corner per corner of the polygon, each of 2 or 3 numbers.
bool ReadCornerRows(const char* text, std::span<const vlm::Polygon> polygons, std::vector<vlm::PolygonUVW>& out);

// One key of a track as a document gives it; a member not given is empty.
struct KeyFields
{
  std::optional<double> frame, value, in, out;
  vlm::CINTERPOLATION interpolation = vlm::CINTERPOLATION::SPLINE;
};
using InterpolationNames = std::span<const std::pair<std::string_view, vlm::CINTERPOLATION>>;
// count objects whose members are frame, value, in and out (numbers) and interpolation (one of the names), each at
// most once, handed to take one by one as they are read; take returns false to stop the reading, which then fails.
bool ReadKeyRows(const char* text, size_t count, InterpolationNames interpolations,
                 const std::function<bool(const KeyFields&)>& take);

} // namespace host
