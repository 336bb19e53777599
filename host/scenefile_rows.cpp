#include "scenefile_rows.h"

#include <charconv>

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
  bool More(bool& ok)
  {
    SkipSpace();
    const char c = *_at++;
    ok = c == ',' || c == ']';
    return c == ',';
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

} // namespace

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

} // namespace host
