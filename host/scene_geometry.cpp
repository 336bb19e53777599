// Transform and mesh computations of the scene model.
#include "scene.h"

#include <array>
#include <cmath>

namespace host
{

namespace
{

vlm::Vector Add(const vlm::Vector& a, const vlm::Vector& b)
{
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}

vlm::Vector Scaled(const vlm::Vector& v, double f)
{
  return {v.x * f, v.y * f, v.z * f};
}

double Dot(const vlm::Vector& a, const vlm::Vector& b)
{
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

vlm::Vector Normalized(const vlm::Vector& v)
{
  const double length = std::sqrt(Dot(v, v));
  return length > 0.0 ? Scaled(v, 1.0 / length) : vlm::Vector{};
}

vlm::Vector Transform(const vlm::Matrix& m, const vlm::Vector& v)
{
  return Add(Add(Scaled(m.xAxis, v.x), Scaled(m.yAxis, v.y)), Scaled(m.zAxis, v.z));
}

std::array<int32_t, 4> Corners(const vlm::CPolygon& polygon)
{
  return {polygon.a, polygon.b, polygon.c, polygon.d};
}

bool InRange(const vlm::CPolygon& polygon, size_t pointCount)
{
  for (int32_t corner : Corners(polygon))
    if (corner < 0 || static_cast<size_t>(corner) >= pointCount)
      return false;
  return true;
}

// Corner i names a point that no earlier corner of the polygon names.
bool IsFirstUse(const std::array<int32_t, 4>& corners, size_t i)
{
  for (size_t j = 0; j < i; ++j)
    if (corners[j] == corners[i])
      return false;
  return true;
}

// Newell's method: robust for non-planar quads; the repeated corner of a triangle adds nothing.
vlm::Vector FaceNormal(const std::vector<vlm::Vector>& points, const vlm::CPolygon& polygon)
{
  const std::array<int32_t, 4> corners = Corners(polygon);
  vlm::Vector n{};
  for (size_t i = 0; i < corners.size(); ++i)
  {
    const vlm::Vector& p = points[static_cast<size_t>(corners[i])];
    const vlm::Vector& q = points[static_cast<size_t>(corners[(i + 1) % corners.size()])];
    n.x += (p.y - q.y) * (p.z + q.z);
    n.y += (p.z - q.z) * (p.x + q.x);
    n.z += (p.x - q.x) * (p.y + q.y);
  }
  return Normalized(n);
}

// The faces around each point, as offsets into one list (faces of point p: [offsets[p], offsets[p + 1])).
struct PointFaces
{
  std::vector<size_t> offsets;
  std::vector<size_t> faces;
};

PointFaces CollectPointFaces(const std::vector<vlm::CPolygon>& polygons, const std::vector<bool>& valid,
                             size_t pointCount)
{
  PointFaces result;
  result.offsets.assign(pointCount + 1, 0);
  for (size_t k = 0; k < polygons.size(); ++k)
  {
    const std::array<int32_t, 4> corners = Corners(polygons[k]);
    for (size_t i = 0; valid[k] && i < corners.size(); ++i)
      if (IsFirstUse(corners, i))
        ++result.offsets[static_cast<size_t>(corners[i]) + 1];
  }
  for (size_t p = 0; p < pointCount; ++p)
    result.offsets[p + 1] += result.offsets[p];
  result.faces.resize(result.offsets[pointCount]);
  std::vector<size_t> fill(result.offsets.begin(), result.offsets.end() - 1);
  for (size_t k = 0; k < polygons.size(); ++k)
  {
    const std::array<int32_t, 4> corners = Corners(polygons[k]);
    for (size_t i = 0; valid[k] && i < corners.size(); ++i)
      if (IsFirstUse(corners, i))
        result.faces[fill[static_cast<size_t>(corners[i])]++] = k;
  }
  return result;
}

} // namespace

vlm::Matrix HPBToMatrix(const vlm::Vector& hpb)
{
  if (hpb.x == 0.0 && hpb.y == 0.0 && hpb.z == 0.0)
    return vlm::Matrix{};
  const double cH = std::cos(hpb.x), sH = std::sin(hpb.x);
  const double cP = std::cos(hpb.y), sP = std::sin(hpb.y);
  const double cB = std::cos(hpb.z), sB = std::sin(hpb.z);
  vlm::Matrix m;
  m.xAxis = {cB * cH - sB * sP * sH, -sB * cP, cB * sH + sB * sP * cH};
  m.yAxis = {cB * sP * sH + sB * cH, cB * cP, sB * sH - cB * sP * cH};
  m.zAxis = {-cP * sH, sP, cP * cH};
  return m;
}

vlm::Matrix MultiplyMatrix(const vlm::Matrix& a, const vlm::Matrix& b)
{
  vlm::Matrix m;
  m.offset = Add(a.offset, Transform(a, b.offset));
  m.xAxis = Transform(a, b.xAxis);
  m.yAxis = Transform(a, b.yAxis);
  m.zAxis = Transform(a, b.zAxis);
  return m;
}

std::vector<vlm::Vector> PhongNormals(const std::vector<vlm::Vector>& points,
                                      const std::vector<vlm::CPolygon>& polygons, double smoothingAngle)
{
  std::vector<bool> valid(polygons.size());
  std::vector<vlm::Vector> faceNormals(polygons.size());
  for (size_t k = 0; k < polygons.size(); ++k)
  {
    valid[k] = InRange(polygons[k], points.size());
    if (valid[k])
      faceNormals[k] = FaceNormal(points, polygons[k]);
  }
  const PointFaces around = CollectPointFaces(polygons, valid, points.size());
  // A small tolerance keeps faces exactly at the limit angle together.
  const double minDot = std::cos(smoothingAngle) - 1e-9;

  std::vector<vlm::Vector> normals(polygons.size() * 4);
  for (size_t k = 0; k < polygons.size(); ++k)
  {
    if (!valid[k])
      continue;
    const std::array<int32_t, 4> corners = Corners(polygons[k]);
    for (size_t i = 0; i < corners.size(); ++i)
    {
      const auto point = static_cast<size_t>(corners[i]);
      vlm::Vector sum{};
      for (size_t f = around.offsets[point]; f < around.offsets[point + 1]; ++f)
      {
        const vlm::Vector& other = faceNormals[around.faces[f]];
        if (Dot(faceNormals[k], other) >= minDot)
          sum = Add(sum, other);
      }
      normals[k * 4 + i] = Normalized(sum);
    }
  }
  return normals;
}

void TriangulatePolygons(std::vector<vlm::CPolygon>& polygons, std::vector<vlm::UVWStruct>* uvws)
{
  std::vector<vlm::CPolygon> triangles;
  std::vector<vlm::UVWStruct> corners;
  triangles.reserve(polygons.size() * 2);
  if (uvws)
  {
    uvws->resize(polygons.size());
    corners.reserve(polygons.size() * 2);
  }
  for (size_t k = 0; k < polygons.size(); ++k)
  {
    const vlm::CPolygon& p = polygons[k];
    if (p.IsTriangle())
    {
      triangles.push_back(p);
      if (uvws)
        corners.push_back((*uvws)[k]);
      continue;
    }
    triangles.push_back({p.a, p.b, p.c, p.c});
    triangles.push_back({p.a, p.c, p.d, p.d});
    if (uvws)
    {
      const vlm::UVWStruct& uv = (*uvws)[k];
      corners.push_back({uv.a, uv.b, uv.c, uv.c});
      corners.push_back({uv.a, uv.c, uv.d, uv.d});
    }
  }
  polygons = std::move(triangles);
  if (uvws)
    *uvws = std::move(corners);
}

} // namespace host
