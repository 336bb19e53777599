#include "scenefile_rows.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <optional>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace host
{

namespace
{

bool IsDigit(char c)
{
  return static_cast<unsigned char>(c - '0') < 10;
}

// The powers of ten a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A cursor over the plain form of arrays of numbers.
class NumberText
{
public:
  explicit NumberText(const char* at) : _at(at) {}

  // White space, then c.
  bool Take(char c)
  {
    SkipSpace();
    if (*_at != c)
      return false;
    ++_at;
    return true;
  }

  // After an element: true at a comma, false at the closing bracket; anything else ends the read (ok turns false).
  bool More(bool& ok, char close = ']')
  {
    SkipSpace();
    const char c = *_at++;
    ok = c == ',' || c == close;
    return c == ',';
  }

  // A string without escapes and control characters, its text between the quotes.
  bool Name(std::string_view& out)
  {
    SkipSpace();
    if (*_at != '"')
      return false;
    const char* start = ++_at;
    while (static_cast<unsigned char>(*_at) >= 0x20 && *_at != '"' && *_at != '\\')
      ++_at;
    if (*_at != '"')
      return false;
    out = std::string_view(start, static_cast<size_t>(_at++ - start));
    return true;
  }

  // A JSON number, which a double must hold.
  bool Number(double& out)
  {
    SkipSpace();
    const char* start = _at;
    const char* c = start;
    const bool negative = *c == '-';
    c += negative;
    uint64_t digits = 0;
    const char* firstDigit = c;
    if (*c == '0')
      ++c;
    else if (IsDigit(*c))
      for (; IsDigit(*c); ++c)
        digits = digits * 10 + static_cast<uint64_t>(*c - '0');
    else
      return false;
    size_t fractionDigits = 0;
    if (*c == '.')
    {
      const char* fraction = ++c;
      for (; IsDigit(*c); ++c)
        digits = digits * 10 + static_cast<uint64_t>(*c - '0');
      fractionDigits = static_cast<size_t>(c - fraction);
      if (fractionDigits == 0)
        return false;
    }
    const bool exponent = *c == 'e' || *c == 'E';
    if (exponent)
    {
      c += 1 + (c[1] == '+' || c[1] == '-');
      if (!IsDigit(*c))
        return false;
      while (IsDigit(*c))
        ++c;
    }
    // A whole number of at most 2^53 over an exact power of ten is one correctly rounded division; the rest (long
    // digit strings, exponents) goes to the library's parser.
    const size_t digitCount = static_cast<size_t>(c - firstDigit) - (fractionDigits != 0);
    if (!exponent && digitCount <= 15 && fractionDigits < std::size(kExactPowersOfTen))
    {
      const double magnitude = static_cast<double>(digits) / kExactPowersOfTen[fractionDigits];
      out = negative ? -magnitude : magnitude;
    }
    else
    {
      const auto parsed = std::from_chars(start, c, out);
      if (parsed.ec != std::errc() || parsed.ptr != c)
        return false;
    }
    _at = c;
    return true;
  }

  // "[n, n, ...]" of minCount to maxCount numbers (minCount at least 1); returns the count, 0 for anything else.
  size_t Numbers(size_t minCount, size_t maxCount, double* out)
  {
    if (!Take('['))
      return 0;
    size_t count = 0;
    bool ok = true;
    do
    {
      if (count == maxCount || !Number(out[count]))
        return 0;
      ++count;
    } while (More(ok));
    return ok && count >= minCount ? count : 0;
  }

  // A JSON integer from 0 to below limit.
  bool Index(size_t limit, int32_t& out)
  {
    SkipSpace();
    const char* c = _at;
    uint64_t value = 0;
    if (*c == '0')
      ++c;
    else
      for (; IsDigit(*c) && c - _at < 10; ++c)
        value = value * 10 + static_cast<uint64_t>(*c - '0');
    if (c == _at || IsDigit(*c) || *c == '.' || *c == 'e' || *c == 'E' || value >= limit)
      return false;
    out = static_cast<int32_t>(value);
    _at = c;
    return true;
  }

private:
  void SkipSpace()
  {
    while (*_at == ' ' || *_at == '\n' || *_at == '\r' || *_at == '\t')
      ++_at;
  }

  const char* _at;
};

// "[row, row, ...]" of count rows, each read by row(k).
template <typename Row> bool Rows(NumberText& text, size_t count, Row&& row)
{
  if (!text.Take('['))
    return false;
  if (count == 0)
    return text.Take(']');
  for (size_t k = 0; k < count; ++k)
    if (!row(k) || !text.Take(k + 1 < count ? ',' : ']'))
      return false;
  return true;
}

// The bytes of a block of 16 that matter to finding the end of an array of numbers, a bit per byte: brackets, and
// stops (quotes, braces and non-ASCII bytes), which end the search as the array may hold a string or an object.
struct BlockBytes
{
  uint32_t brackets;
  uint32_t stops;
};

constexpr size_t kBlock = 16;

BlockBytes ScanBlock(const char* block)
{
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
  const auto equal = [&](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
  const __m128i brackets = _mm_or_si128(equal('['), equal(']'));
  const __m128i stops = _mm_or_si128(_mm_or_si128(equal('"'), equal('{')), equal('}'));
  return {static_cast<uint32_t>(_mm_movemask_epi8(brackets)),
          static_cast<uint32_t>(_mm_movemask_epi8(stops) | _mm_movemask_epi8(bytes))};
#else
  BlockBytes found{0, 0};
  for (size_t i = 0; i < kBlock; ++i)
  {
    const char c = block[i];
    found.brackets |= uint32_t(c == '[' || c == ']') << i;
    found.stops |= uint32_t(c == '"' || c == '{' || c == '}' || (c & 0x80)) << i;
  }
  return found;
#endif
}

// What a walk over an array does after a marked byte.
enum class Walk
{
  Continue,
  Refuse,
  Closed,
};

// Walks the array that opens at open, 16 bytes at a time: visit sees each byte that scan marks, in order, and says
// whether the walk goes on, gives up, or has met the array's closing bracket. A stop byte gives up. Gives the array's
// length up to its closing bracket; none when given up or not closed.
template <typename Scan, typename Visit>
std::optional<size_t> WalkArray(std::string_view text, const char* open, Scan scan, Visit visit)
{
  const char* const end = text.data() + text.size();
  for (const char* block = open; block < end; block += kBlock)
  {
    auto [marked, stops] = scan(block);
    if (const auto left = static_cast<size_t>(end - block); left < kBlock)
    {
      marked &= (uint32_t(1) << left) - 1;
      stops &= (uint32_t(1) << left) - 1;
    }
    for (; marked != 0; marked &= marked - 1)
    {
      const int i = std::countr_zero(marked);
      if (stops & ((uint32_t(1) << i) - 1))
        return std::nullopt;
      switch (visit(block[i]))
      {
      case Walk::Continue: break;
      case Walk::Refuse: return std::nullopt;
      case Walk::Closed: return static_cast<size_t>(block + i + 1 - open);
      }
    }
    if (stops != 0)
      return std::nullopt;
  }
  return std::nullopt;
}

// The array that opens at open, up to its closing bracket, with its count of elements that are arrays; none when it
// may hold a string or an object, or is not closed.
std::optional<ArrayText> MeasurePlainArray(std::string_view text, const char* open)
{
  size_t depth = 0;
  size_t rows = 0;
  const std::optional<size_t> length = WalkArray(text, open, ScanBlock,
                                                 [&](char c)
                                                 {
                                                   if (c == '[')
                                                   {
                                                     rows += depth++ == 1;
                                                     return Walk::Continue;
                                                   }
                                                   return --depth == 0 ? Walk::Closed : Walk::Continue;
                                                 });
  if (!length)
    return std::nullopt;
  return ArrayText{static_cast<size_t>(open - text.data()), *length, rows};
}

// The same for an array of keys: brackets, braces and quotes, and stops (backslashes and non-ASCII bytes), which end
// the search as only plain keys are read from their text.
BlockBytes ScanKeyBlock(const char* block)
{
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
  const auto equal = [&](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
  const __m128i structure = _mm_or_si128(
      _mm_or_si128(_mm_or_si128(equal('['), equal(']')), _mm_or_si128(equal('{'), equal('}'))), equal('"'));
  return {static_cast<uint32_t>(_mm_movemask_epi8(structure)),
          static_cast<uint32_t>(_mm_movemask_epi8(equal('\\')) | _mm_movemask_epi8(bytes))};
#else
  BlockBytes found{0, 0};
  for (size_t i = 0; i < kBlock; ++i)
  {
    const char c = block[i];
    found.brackets |= uint32_t(c == '[' || c == ']' || c == '{' || c == '}' || c == '"') << i;
    found.stops |= uint32_t(c == '\\' || (c & 0x80)) << i;
  }
  return found;
#endif
}

// The array of key objects that opens at open, up to its closing bracket, with its count of objects; none when it
// holds anything nested deeper, a backslash or a non-ASCII byte, or is not closed.
std::optional<ArrayText> MeasureKeyArray(std::string_view text, const char* open)
{
  size_t depth = 0;
  size_t keys = 0;
  bool inString = false;
  const auto visit = [&](char c)
  {
    if (c == '"')
      inString = !inString;
    else if (inString)
      return Walk::Continue;
    else if (c == '[' || c == '{')
    {
      // The array itself, then objects in it, and nothing deeper.
      if (depth != (c == '[' ? 0 : 1))
        return Walk::Refuse;
      keys += c == '{';
      ++depth;
    }
    else if (depth != (c == ']' ? 1 : 2))
      return Walk::Refuse;
    else if (--depth == 0)
      return Walk::Closed;
    return Walk::Continue;
  };
  const std::optional<size_t> length = WalkArray(text, open, ScanKeyBlock, visit);
  if (!length)
    return std::nullopt;
  return ArrayText{static_cast<size_t>(open - text.data()), *length, keys};
}

// The closing quote of the string whose text starts at start, or end.
const char* EndOfString(const char* start, const char* end)
{
  for (const char* c = start; (c = static_cast<const char*>(std::memchr(c, '"', static_cast<size_t>(end - c))));)
  {
    const char* escape = c;
    while (escape > start && escape[-1] == '\\')
      --escape;
    if ((c - escape) % 2 == 0)
      return c;
    ++c;
  }
  return end;
}

const char* SkipSpace(const char* c, const char* end)
{
  while (c < end && (*c == ' ' || *c == '\n' || *c == '\r' || *c == '\t'))
    ++c;
  return c;
}

bool IsRowsKey(std::string_view key)
{
  return key == "points" || key == "polygons" || key == "uvs" || key == "keys";
}

} // namespace

std::vector<ArrayText> FindRowArrays(std::string_view text)
{
  std::vector<ArrayText> arrays;
  const char* const end = text.data() + text.size();
  for (const char* c = text.data(); (c = static_cast<const char*>(std::memchr(c, '"', static_cast<size_t>(end - c))));)
  {
    const char* close = EndOfString(c + 1, end);
    if (close == end)
      break;
    const std::string_view key(c + 1, static_cast<size_t>(close - c - 1));
    c = close + 1;
    if (!IsRowsKey(key))
      continue;
    const char* colon = SkipSpace(c, end);
    if (colon == end || *colon != ':')
      continue;
    const char* open = SkipSpace(colon + 1, end);
    if (open == end || *open != '[')
      continue;
    if (const auto array = key == "keys" ? MeasureKeyArray(text, open) : MeasurePlainArray(text, open))
    {
      arrays.push_back(*array);
      c = open + array->size;
    }
  }
  return arrays;
}

bool ReadVectorRows(const char* text, size_t count, std::vector<vlm::Vector>& out)
{
  NumberText cursor(text);
  return Rows(cursor, count,
              [&](size_t)
              {
                double xyz[3];
                if (cursor.Numbers(3, 3, xyz) == 0)
                  return false;
                out.push_back({xyz[0], xyz[1], xyz[2]});
                return true;
              });
}

bool ReadPolygonRows(const char* text, size_t count, size_t pointCount, std::vector<vlm::Polygon>& out,
                     std::vector<size_t>& collapsed)
{
  NumberText cursor(text);
  return Rows(cursor, count,
              [&](size_t k)
              {
                int32_t index[4];
                size_t corners = 0;
                bool ok = true;
                if (!cursor.Take('['))
                  return false;
                do
                {
                  if (corners == 4 || !cursor.Index(pointCount, index[corners]))
                    return false;
                  ++corners;
                } while (cursor.More(ok));
                if (!ok || corners < 3)
                  return false;
                if (corners == 3)
                  index[3] = index[2];
                else if (index[3] == index[2])
                  collapsed.push_back(k);
                out.push_back({index[0], index[1], index[2], index[3]});
                return true;
              });
}

bool ReadCornerRows(const char* text, std::span<const vlm::Polygon> polygons, std::vector<vlm::PolygonUVW>& out)
{
  NumberText cursor(text);
  return Rows(cursor, polygons.size(),
              [&](size_t k)
              {
                const size_t cornerCount = polygons[k].IsTriangle() ? 3 : 4;
                vlm::Vector uv[4];
                if (!cursor.Take('['))
                  return false;
                for (size_t i = 0; i < cornerCount; ++i)
                {
                  double uvw[3] = {0.0, 0.0, 0.0};
                  if ((i > 0 && !cursor.Take(',')) || cursor.Numbers(2, 3, uvw) == 0)
                    return false;
                  uv[i] = {uvw[0], uvw[1], uvw[2]};
                }
                if (!cursor.Take(']'))
                  return false;
                out.push_back({uv[0], uv[1], uv[2], cornerCount == 4 ? uv[3] : uv[2]});
                return true;
              });
}

bool ReadKeyRows(const char* text, size_t count, InterpolationNames interpolations,
                 const std::function<bool(const KeyFields&)>& take)
{
  constexpr std::string_view kMembers[] = {"frame", "value", "interpolation", "in", "out"};
  NumberText cursor(text);
  return Rows(cursor, count,
              [&](size_t)
              {
                KeyFields key;
                std::optional<double>* numbers[] = {&key.frame, &key.value, nullptr, &key.in, &key.out};
                unsigned seen = 0;
                bool ok = true;
                if (!cursor.Take('{'))
                  return false;
                do
                {
                  std::string_view name;
                  if (!cursor.Name(name) || !cursor.Take(':'))
                    return false;
                  const auto member = static_cast<size_t>(std::find(std::begin(kMembers), std::end(kMembers), name) -
                                                          std::begin(kMembers));
                  if (member == std::size(kMembers) || (seen & (1u << member)))
                    return false;
                  seen |= 1u << member;
                  double number = 0.0;
                  if (numbers[member])
                  {
                    if (!cursor.Number(number))
                      return false;
                    *numbers[member] = number;
                    continue;
                  }
                  std::string_view choice;
                  if (!cursor.Name(choice))
                    return false;
                  const auto named = std::find_if(interpolations.begin(), interpolations.end(),
                                                  [&](const auto& pair) { return pair.first == choice; });
                  if (named == interpolations.end())
                    return false;
                  key.interpolation = named->second;
                } while (cursor.More(ok, '}'));
                return ok && take(key);
              });
}

} // namespace host
