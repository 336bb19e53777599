// Transform and mesh computations of the scene model.
#include "scene.h"
#include "vlm/containers.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <span>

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

std::array<int32_t, 4> Corners(const vlm::Polygon& polygon)
{
  return {polygon.a, polygon.b, polygon.c, polygon.d};
}

bool InRange(const vlm::Polygon& polygon, size_t pointCount)
{
  for (int32_t corner : Corners(polygon))
    if (corner < 0 || static_cast<size_t>(corner) >= pointCount)
      return false;
  return true;
}

// The first corner of the polygon that names the point of corner i.
size_t FirstUse(const std::array<int32_t, 4>& corners, size_t i)
{
  size_t j = 0;
  while (corners[j] != corners[i])
    ++j;
  return j;
}

// Newell's method: robust for non-planar quads; the repeated corner of a triangle adds nothing.
vlm::Vector FaceNormal(const std::vector<vlm::Vector>& points, const vlm::Polygon& polygon)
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
  std::vector<uint32_t> offsets;
  std::vector<uint32_t> faces;
};

PointFaces CollectPointFaces(const std::vector<vlm::Polygon>& polygons, const std::vector<bool>& valid,
                             size_t pointCount)
{
  PointFaces result;
  result.offsets.assign(pointCount + 1, 0);
  for (size_t k = 0; k < polygons.size(); ++k)
  {
    const std::array<int32_t, 4> corners = Corners(polygons[k]);
    for (size_t i = 0; valid[k] && i < corners.size(); ++i)
      if (FirstUse(corners, i) == i)
        ++result.offsets[static_cast<size_t>(corners[i]) + 1];
  }
  for (size_t p = 0; p < pointCount; ++p)
    result.offsets[p + 1] += result.offsets[p];
  vlm::AssignOnHugePages(result.faces, result.offsets[pointCount]);
  std::vector<uint32_t> fill(result.offsets.begin(), result.offsets.end() - 1);
  for (size_t k = 0; k < polygons.size(); ++k)
  {
    const std::array<int32_t, 4> corners = Corners(polygons[k]);
    for (size_t i = 0; valid[k] && i < corners.size(); ++i)
      if (FirstUse(corners, i) == i)
        result.faces[fill[static_cast<size_t>(corners[i])]++] = static_cast<uint32_t>(k);
  }
  return result;
}

// True when every two of the unit face normals lie within the angle whose cosine (less a small tolerance) is minDot.
// They do when each lies within half that angle of their mean direction: a test of one pass, which errs only on the
// side of "not known", for faces close to the limit or pointing apart.
bool AllWithin(std::span<const uint32_t> faces, const std::vector<vlm::Vector>& faceNormals, const vlm::Vector& mean,
               double minDot)
{
  double leastCosine = 1.0;
  for (uint32_t f : faces)
  {
    const vlm::Vector& n = faceNormals[f];
    // A degenerate face has no normal: left to the exact comparison.
    if (std::abs(Dot(n, n) - 1.0) > 1e-12)
      return false;
    leastCosine = std::min(leastCosine, Dot(n, mean));
  }
  // cos(2θ) = 2cos²θ − 1 bounds the cosine between any two; the margin covers the rounding of these sums.
  return leastCosine >= 0.0 && 2.0 * leastCosine * leastCosine - 1.0 >= minDot + 1e-12;
}

// A face normal's exact bits: faces whose normals have the same bits have the same faces within the angle.
using NormalBits = std::array<uint64_t, 3>;

NormalBits BitsOf(const vlm::Vector& n)
{
  return {std::bit_cast<uint64_t>(n.x), std::bit_cast<uint64_t>(n.y), std::bit_cast<uint64_t>(n.z)};
}

// The corner normals at a point whose faces do not all lie within the angle of each other: the corner of each face
// takes the faces around the point that lie within the angle of that face, summed in their order. Faces with the same
// normal share that sum, so it is made once per distinct normal: a point amid many faces in a few planes costs its
// faces times its planes, not its faces squared. byNormal is working space.
// Normals are computed in Float64 and kept in Float32, which is all a file can hold.
vlm::Vector32 ToVector32(const vlm::Vector& v)
{
  return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

void SharpPointNormals(int32_t point, std::span<const uint32_t> faces, const std::vector<vlm::Vector>& faceNormals,
                       const std::vector<vlm::Polygon>& polygons, double minDot,
                       std::vector<std::pair<NormalBits, uint32_t>>& byNormal, std::vector<vlm::Vector32>& normals)
{
  byNormal.clear();
  for (uint32_t face : faces)
    byNormal.emplace_back(BitsOf(faceNormals[face]), face);
  std::sort(byNormal.begin(), byNormal.end());
  vlm::Vector normal{};
  for (size_t j = 0; j < byNormal.size(); ++j)
  {
    const uint32_t k = byNormal[j].second;
    if (j == 0 || byNormal[j].first != byNormal[j - 1].first)
    {
      vlm::Vector sum{};
      for (uint32_t face : faces)
        if (Dot(faceNormals[k], faceNormals[face]) >= minDot)
          sum = Add(sum, faceNormals[face]);
      normal = Normalized(sum);
    }
    const std::array<int32_t, 4> corners = Corners(polygons[k]);
    const auto corner = static_cast<size_t>(std::find(corners.begin(), corners.end(), point) - corners.begin());
    normals[k * 4 + corner] = ToVector32(normal);
  }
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

std::vector<vlm::Vector32> PhongNormals(const std::vector<vlm::Vector>& points,
                                        const std::vector<vlm::Polygon>& polygons, double smoothingAngle)
{
  std::vector<bool> valid(polygons.size());
  std::vector<vlm::Vector> faceNormals;
  vlm::AssignOnHugePages(faceNormals, polygons.size());
  for (size_t k = 0; k < polygons.size(); ++k)
  {
    valid[k] = InRange(polygons[k], points.size());
    if (valid[k])
      faceNormals[k] = FaceNormal(points, polygons[k]);
  }
  const PointFaces around = CollectPointFaces(polygons, valid, points.size());
  // A small tolerance keeps faces exactly at the limit angle together.
  const double minDot = std::cos(smoothingAngle) - 1e-9;

  // A point whose faces all lie within the angle of each other has one normal at every corner, computed once. At other
  // points each corner takes the faces within the angle of its own face.
  std::vector<vlm::Vector> pointNormals;
  vlm::AssignOnHugePages(pointNormals, points.size());
  std::vector<char> pointSmooth(points.size(), 0);
  std::vector<vlm::Vector32> normals;
  vlm::AssignOnHugePages(normals, polygons.size() * 4);
  std::vector<std::pair<NormalBits, uint32_t>> byNormal;
  for (size_t p = 0; p < points.size(); ++p)
  {
    const std::span<const uint32_t> faces(around.faces.data() + around.offsets[p],
                                          around.faces.data() + around.offsets[p + 1]);
    vlm::Vector sum{};
    for (uint32_t f : faces)
      sum = Add(sum, faceNormals[f]);
    pointNormals[p] = Normalized(sum);
    pointSmooth[p] = AllWithin(faces, faceNormals, pointNormals[p], minDot);
    if (!pointSmooth[p])
      SharpPointNormals(static_cast<int32_t>(p), faces, faceNormals, polygons, minDot, byNormal, normals);
  }
  for (size_t k = 0; k < polygons.size(); ++k)
  {
    if (!valid[k])
      continue;
    const std::array<int32_t, 4> corners = Corners(polygons[k]);
    for (size_t i = 0; i < corners.size(); ++i)
    {
      // A repeated corner (a triangle's fourth) has the same point and face as its first use.
      if (const size_t first = FirstUse(corners, i); first != i)
        normals[k * 4 + i] = normals[k * 4 + first];
      else if (const auto point = static_cast<size_t>(corners[i]); pointSmooth[point])
        normals[k * 4 + i] = ToVector32(pointNormals[point]);
    }
  }
  return normals;
}

Triangles TriangulatePolygons(const std::vector<vlm::Polygon>& polygons, const std::vector<vlm::PolygonUVW>* uvws)
{
  Triangles result;
  vlm::ReserveOnHugePages(result.polygons, polygons.size() * 2);
  if (uvws)
    vlm::ReserveOnHugePages(result.uvws, polygons.size() * 2);
  for (size_t k = 0; k < polygons.size(); ++k)
  {
    const vlm::Polygon& p = polygons[k];
    const vlm::PolygonUVW uv = uvws && k < uvws->size() ? (*uvws)[k] : vlm::PolygonUVW{};
    if (p.IsTriangle())
    {
      result.polygons.push_back(p);
      if (uvws)
        result.uvws.push_back(uv);
      continue;
    }
    result.polygons.push_back({p.a, p.b, p.c, p.c});
    result.polygons.push_back({p.a, p.c, p.d, p.d});
    if (uvws)
    {
      result.uvws.push_back({uv.a, uv.b, uv.c, uv.c});
      result.uvws.push_back({uv.a, uv.c, uv.d, uv.d});
    }
  }
  return result;
}

} // namespace host
