// The large arrays of a scene document (points, polygons, UVs) read straight from their text. The parser's value by
// value reading costs several times as much per number; these readers take only the plain form of a valid array
// (white space, brackets, commas and JSON numbers in rows of the right shape) and return false on anything else, so
// that the caller reads the array value by value, which finds and names the fault as always.
#pragma once

#include "scenefile_json.h"
#include "vlm/scene.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace host
{

// The arrays of members named points, polygons or uvs that hold no string and no object, in text order, with the
// count of their elements that are arrays: the parser leaves them to these readers, which check every row. text is
// followed by simdjson::SIMDJSON_PADDING readable bytes.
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

} // namespace host
