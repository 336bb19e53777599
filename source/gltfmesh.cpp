// Meshes and primitives: indices, interleaved vertex records, joints and weights.
#include "gltfmesh.h"

#include "gltf.h"
#include "gltfmaterial.h"
#include "gltfmorph.h"
#include "gltfskin.h"
#include "utilities.h"
#include "vlm/plugin.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace
{

// The glTF bufferView target values: vertex attribute views use the first constant, the index view
// the second.
constexpr int32_t TARGET_ARRAY_BUFFER = 34962;
constexpr int32_t TARGET_ELEMENT_ARRAY_BUFFER = 34963;
// 16-bit indices serve up to 65535 vertices: the index 65535 itself is glTF's reserved primitive-restart value.
constexpr int32_t MAX_UINT16_VERTEX_COUNT = 0xFFFF;
// JOINTS_0 holds UInt16 joint indices, so a skin it refers to can have at most this many joints.
constexpr int32_t MAX_SKIN_JOINT_COUNT = 0x10000;
// The host's per-object mode query: kind 0 answering 1 makes the object's material blend.
constexpr int32_t BLEND_MODE_KIND = 0;
constexpr int32_t BLEND_MODE = 1;

// Byte sizes of one record slot: three Float32 for a position or normal, two Float32 for a UV,
// four UInt16 joints, four Float32 weights.
constexpr int32_t POSITION_SIZE = 12;
constexpr int32_t NORMAL_SIZE = 12;
constexpr int32_t UV_SIZE = 8;
constexpr int32_t JOINTS_SIZE = 8;
constexpr int32_t WEIGHTS_SIZE = 16;

// Zero when the object has no polygon tag, so a missing tag reads as an empty mesh.
int32_t PolygonCount(const vlm::SceneObject* op)
{
  const vlm::Tag* polygons = op->GetTag(vlm::TagType::Polygons);
  return polygons ? polygons->GetElementCount() : 0;
}

int32_t PointCount(const vlm::SceneObject* op)
{
  const vlm::Tag* points = op->GetTag(vlm::TagType::Points);
  return points ? points->GetElementCount() : 0;
}

bool IsZero(const Vector32& v)
{
  return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

// n scaled to length 1 in Float64, as glTF requires of every normal; a zero or non-finite normal becomes +Y.
Vector32 UnitNormal(const Vector32& n)
{
  // Squaring in double keeps large components from overflowing; 1e20f squared is 1e40, beyond
  // Float32 but fine in Float64.
  const double x = n.x, y = n.y, z = n.z;
  const double length = std::sqrt(x * x + y * y + z * z);
  // Written as a negated test so that a NaN length also takes the +Y fallback.
  if (!(length > 0.0 && std::isfinite(length)))
    return {0.0f, 1.0f, 0.0f};
  return {static_cast<float>(x / length), static_cast<float>(y / length), static_cast<float>(z / length)};
}

// For each joint of op's weight tag, its position among the skin's joints, or -1 when the skin leaves it out. Returns
// the number of joints the skin keeps; more than JOINTS_0 can number is an error.
vlm::Result<int32_t> NumberSkinJoints(const vlm::SceneObject& op, const vlm::Document* doc,
                                      vlm::BaseArray<int32_t>& numbers)
{
  const vlm::Tag* tag = GetWeightTag(&op);
  // The weights library is only asked for when the object has a weight tag; without one the count
  // is 0 and no joint is kept.
  vlm::WeightsLibrary* library = tag ? vlm::GetWeightsLibrary() : nullptr;
  const int32_t count = library ? library->GetJointCount(tag) : 0;
  // Example: weight-tag joints A, B, C where the skin keeps A and C give numbers [0, -1, 1] and a
  // return of 2.
  numbers.assign(static_cast<size_t>(std::max(count, 0)), -1);
  int32_t kept = 0;
  for (int32_t j = 0; j < count; ++j)
    if (IsSkinJoint(library->GetJoint(tag, j, doc)))
      numbers[static_cast<size_t>(j)] = kept++;
  if (kept > MAX_SKIN_JOINT_COUNT)
    return VLM_ERROR(ILLEGALARGUMENT, "Skinned object \"" + op.GetName().Std() + "\": its skin has " +
                                          std::to_string(kept) + " joints, more than the " +
                                          std::to_string(MAX_SKIN_JOINT_COUNT) + " that JOINTS_0 can number");
  return kept;
}

// Pads the list to four pairs and scales the weights to a sum of 1. glTF requires that sum of every vertex, so a point
// without weight follows the skin's first joint fully; returns false for such a point. The weights are finite and not
// negative; dividing by the largest first keeps their sum from overflowing and tiny weights from vanishing.
bool CompleteJointWeights(JointWeightList& list, JointIndices& joints, JointWeights& weights)
{
  // Missing pairs get a default JointWeight, so later code can always read four pairs. Example:
  // weights 0.5 and 0.3 become 1 and 0.6 after dividing by the largest, sum 1.6, then 0.625 and
  // 0.375.
  while (list.count < 4)
    list.pairs[list.count++] = JointWeight{};
  double largest = 0.0;
  for (int32_t i = 0; i < 4; ++i)
    largest = std::max(largest, list.pairs[i].weight);
  // The negated test also sends a NaN maximum to the fallback of joint 0 at full weight.
  if (!(largest > 0.0))
  {
    joints = {0, 0, 0, 0};
    weights = {1.0, 0.0, 0.0, 0.0};
    return false;
  }
  double sum = 0.0;
  for (int32_t i = 0; i < 4; ++i)
  {
    joints[i] = list.pairs[i].joint;
    weights[i] = list.pairs[i].weight / largest;
    sum += weights[i];
  }
  for (double& weight : weights)
    weight /= sum;
  return true;
}

// Every point, as the mesh writes it, must be a finite Float32; a point that is not would end up in the file's bounds
// as a number JSON cannot hold.
vlm::Result<void> CheckPointsFit(const vlm::SceneObject& op, const vlm::Vector* positions, int32_t count, double scale,
                                 bool isTarget)
{
  for (int32_t i = 0; i < count; ++i)
  {
    const vlm::Vector& p = positions[i];
    // The check is made after scaling and narrowing: a coordinate of 1e36 at scale 1000 is finite
    // in double but becomes infinity as Float32.
    if (std::isfinite(static_cast<float>(p.x * scale)) && std::isfinite(static_cast<float>(p.y * scale)) &&
        std::isfinite(static_cast<float>(p.z * scale)))
      continue;
    return VLM_ERROR(ILLEGALARGUMENT,
                     "Object \"" + op.GetName().Std() + "\": " + (isTarget ? "a morph target's point " : "point ") +
                         std::to_string(i) + " at (" + NumberText(p.x) + ", " + NumberText(p.y) + ", " +
                         NumberText(p.z) + ") is not a finite Float32 at the unit scale " + NumberText(scale));
  }
  return {};
}

// Writes the accessor's entry and names it in the attributes.
vlm::Result<void> AddAttribute(GLTFExporter& exporter, vlm::DataDictionary& attributes, const vlm::InternedId& key,
                               const GLTFAccessor& accessor, int32_t bufferViewIndex)
{
  int32_t index = 0;
  // The accessor's index in the exporter is what the attribute dictionary stores under the key.
  VLM_TRY_ASSIGN(index, exporter.AddAccessor(accessor, bufferViewIndex));
  attributes.SetData(key, index);
  return {};
}

// These overloads let WriteIndices pick the index width from its template type alone.
vlm::Result<void> AppendIndex(GLTFBuffer& data, GLTFBufferView& view, GLTFAccessor& accessor, uint16_t index)
{
  return data.AppendUInt16(view, accessor, index);
}

vlm::Result<void> AppendIndex(GLTFBuffer& data, GLTFBufferView& view, GLTFAccessor& accessor, uint32_t index)
{
  return data.AppendUInt32(view, accessor, index);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Vertex duplicates

void VertexDuplicates::Reset(int32_t pointCount)
{
  // Vertices below the point count are the points themselves; copies are numbered from the point
  // count upward.
  _pointCount = pointCount;
  _copyPoints.clear();
}

// Example: with 4 points, the first copy found for point 2 is vertex 4, so _copyPoints[0] = 2; a
// vertex beyond the next new number is not recorded.
void VertexDuplicates::Add(int32_t point, int32_t vertex)
{
  // A copy is recorded when it is first met; later corners of the same copy name the same point.
  if (vertex >= _pointCount && static_cast<size_t>(vertex - _pointCount) == _copyPoints.size())
    _copyPoints.push_back(point);
}

int32_t VertexDuplicates::GetPoint(int32_t vertex) const
{
  // Copies map back to the point they duplicate, so GetPoint(4) answers 2 in the example above.
  return vertex < _pointCount ? vertex : _copyPoints[static_cast<size_t>(vertex - _pointCount)];
}

int32_t VertexDuplicates::GetVertexCount() const
{
  return _pointCount + static_cast<int32_t>(_copyPoints.size());
}

// ---------------------------------------------------------------------------------------------------------------
// Joint weights

void InsertJointWeight(JointWeightList& list, const JointWeight& pair)
{
  auto& pairs = list.pairs;
  int32_t at = list.count;
  // The list stays sorted from largest weight down; a weight equal to the first goes in front of
  // it, and one no larger than the last is appended. Example: inserting 0.4 into [0.6, 0.3] stops
  // at 1, giving [0.6, 0.4, 0.3].
  if (list.count > 0 && pair.weight >= pairs[0].weight)
    at = 0;
  else if (list.count > 0 && pair.weight > pairs[list.count - 1].weight)
  {
    // Bounded: a weight that compares with nothing (NaN) must not walk the search past the list.
    at = 1;
    while (at < list.count && !(pairs[at - 1].weight >= pair.weight && pair.weight >= pairs[at].weight))
      ++at;
  }
  // The shift writes up to index count, so with four pairs already held the fifth slot receives
  // the smallest, which the cap of four then drops.
  for (int32_t i = list.count; i > at; --i)
    pairs[i] = pairs[i - 1];
  pairs[at] = pair;
  list.count = std::min(list.count + 1, 4);
}

// ---------------------------------------------------------------------------------------------------------------
// Tags and corners

bool HasPhongTag(const vlm::SceneObject* op)
{
  return op && op->GetTag(vlm::TagType::Phong);
}

bool HasUVWTag(const vlm::SceneObject* op)
{
  return op && op->GetTag(vlm::TagType::UVW);
}

bool WritesTexCoords(const vlm::SceneObject* op, const GLTFOptions& options)
{
  return HasUVWTag(op) && options._exportUVs;
}

bool HasTriangles(const vlm::SceneObject* op)
{
  return HasPolygonData(op) && PolygonCount(op) > 0;
}

vlm::Result<void> MakeTriangleIndices(const vlm::Polygon* array, int32_t count, vlm::BaseArray<int32_t>& triangles)
{
  if (!array)
    return VLM_ILLEGAL_ARGUMENT("array");
  // Only corners a, b and c are taken, so each polygon yields exactly one triangle; a negative
  // count gives an empty array.
  vlm::AssignOnHugePages(triangles, static_cast<size_t>(std::max(count, 0)) * 3);
  for (int32_t i = 0; i < count; ++i)
  {
    triangles[3 * i] = array[i].a;
    triangles[3 * i + 1] = array[i].b;
    triangles[3 * i + 2] = array[i].c;
  }
  return {};
}

Vector32 GetCornerNormal(const vlm::BaseArray<Vector32>& normals, int32_t k, int32_t c)
{
  // Phong normals are laid out four per polygon, one per corner slot a to d.
  const Vector32 normal = normals[static_cast<size_t>(4 * k + c)];
  // A zero normal only raises a diagnostic; it is still returned and later turned into +Y when
  // written.
  if (IsZero(normal))
    VLM_DIAGNOSTIC("Zero normal");
  return normal;
}

Vector32 GetCornerUV(const vlm::PolygonUVW* uvws, int32_t k, int32_t c)
{
  // Without UVs every corner gets a zero UV, so UV comparisons never split a vertex.
  if (!uvws)
    return {};
  const vlm::PolygonUVW& corners = uvws[k];
  const vlm::Vector& uv = c == 0 ? corners.a : c == 1 ? corners.b : c == 2 ? corners.c : corners.d;
  return {static_cast<float>(uv.x), static_cast<float>(uv.y), static_cast<float>(uv.z)};
}

// ---------------------------------------------------------------------------------------------------------------
// Primitive

GLTFPrimitive::GLTFPrimitive()
    : _indexAccessor("SCALAR", UNSIGNED_SHORT, true), _positionAccessor("VEC3", FLOAT, true),
      _normalAccessor("VEC3", FLOAT, false), _texCoordAccessor("VEC2", FLOAT, false),
      _jointAccessor("VEC4", UNSIGNED_SHORT, false), _weightAccessor("VEC4", FLOAT, false),
      _indexView(TARGET_ELEMENT_ARRAY_BUFFER), _vertexView(TARGET_ARRAY_BUFFER), _jointView(TARGET_ARRAY_BUFFER),
      _weightView(TARGET_ARRAY_BUFFER)
{
}

// Order matters here: points are checked, attributes chosen, vertices split, then indices,
// padding, interleaved vertices and finally joint data are appended to data. Targets write
// positions only, with no indices and no skin.
vlm::Result<void> GLTFPrimitive::Extract(GLTFBuffer& data, vlm::SceneObject* op, vlm::Document* doc,
                                         const vlm::Vector* positions, vlm::BaseArray<vlm::Vector>& init_positions,
                                         const GLTFOptions& options, bool isTarget)
{
  if (!op)
    return VLM_ILLEGAL_ARGUMENT("op");
  if (!doc)
    return VLM_ILLEGAL_ARGUMENT("doc");
  if (!positions)
    return VLM_ILLEGAL_ARGUMENT("positions");
  VLM_TRY(CheckPointsFit(*op, positions, PointCount(op), options._scale, isTarget));
  // Normals need both a Phong tag and the option; texture coordinates need a UVW tag and the
  // option.
  _normalAccessor._isUsed = HasPhongTag(op) && options._exportNormals;
  _texCoordAccessor._isUsed = WritesTexCoords(op, options);
  // Requested before the vertex data exists, so that making them and splitting never hold their memory together.
  vlm::BaseArray<Vector32> normals;
  if (_normalAccessor._isUsed)
    normals = op->GetPhongNormals();
  VertexData vertexData(PointCount(op), _normalAccessor._isUsed, _texCoordAccessor._isUsed, positions);
  if (vertexData.GetError())
    return *vertexData.GetError();
  vlm::BaseArray<int32_t> triangles;
  VLM_TRY(SplitVertices(op, vertexData, normals, triangles));
  // The normals are released as soon as splitting has copied what it needs.
  normals = vlm::BaseArray<Vector32>();

  const int32_t vertexCount = vertexData.GetCount();
  // Example: 65535 vertices use indices 0 to 65534 and stay 16-bit; 65536 vertices switch to
  // 32-bit.
  const bool wideIndices = vertexCount > MAX_UINT16_VERTEX_COUNT;
  int32_t skinJointCount = 0;
  if (!isTarget)
  {
    vlm::BaseArray<int32_t> skinJoints;
    // Only the kept count matters here; CollectJointWeights numbers the joints again itself.
    VLM_TRY_ASSIGN(skinJointCount, NumberSkinJoints(*op, doc, skinJoints));
  }
  const bool skinned = skinJointCount > 0;
  int32_t recordSize = POSITION_SIZE;
  if (!isTarget)
    recordSize += (_normalAccessor._isUsed ? NORMAL_SIZE : 0) + (_texCoordAccessor._isUsed ? UV_SIZE : 0) +
                  (skinned ? JOINTS_SIZE + WEIGHTS_SIZE : 0);
  // Indices are one per triangle corner, two or four bytes each; a target writes none.
  const size_t indexBytes = isTarget ? 0 : triangles.size() * (wideIndices ? 4 : 2);
  // The extra 3 bytes cover the padding PadToFourBytes may add after the indices.
  data.Reserve(indexBytes + 3 + static_cast<size_t>(vertexCount) * recordSize);

  if (!isTarget)
  {
    // The accessor's component type must agree with the width written just below.
    _indexAccessor._componentType = wideIndices ? UNSIGNED_INT : UNSIGNED_SHORT;
    if (wideIndices)
      VLM_TRY(WriteIndicesUInt32(data, triangles, options._flipZ));
    else
      VLM_TRY(WriteIndicesUInt16(data, triangles, options._flipZ));
  }
  // Float vertex data must start on a four-byte boundary; three UInt16 indices end at byte 6, so
  // two padding bytes follow.
  VLM_TRY(data.PadToFourBytes());
  VLM_TRY(WriteVertexAttributes(data, vertexData, init_positions, options._scale, options._flipZ, isTarget));
  if (skinned)
  {
    vlm::BaseArray<JointIndices> joints;
    vlm::BaseArray<JointWeights> weights;
    VLM_TRY(CollectJointWeights(op, doc, vertexCount, joints, weights));
    VLM_TRY(WriteJointWeights(data, joints, weights));
  }
  return {};
}

vlm::Result<void> GLTFPrimitive::SplitVertices(vlm::SceneObject* op, VertexData& vertexData,
                                               const vlm::BaseArray<Vector32>& normals,
                                               vlm::BaseArray<int32_t>& triangles)
{
  if (!op)
    return VLM_ILLEGAL_ARGUMENT("op");
  const vlm::Tag* polygonTag = op->GetTag(vlm::TagType::Polygons);
  const auto* polygons = polygonTag ? static_cast<const vlm::Polygon*>(polygonTag->GetElements()) : nullptr;
  if (!polygons)
    return VLM_ERROR(NULLPTR, "No Geometry Data.");
  const int32_t count = polygonTag->GetElementCount();
  VLM_TRY(MakeTriangleIndices(polygons, count, triangles));
  _vertexDuplicates.Reset(vertexData.GetCount());

  const bool useNormals = _normalAccessor._isUsed;
  const bool useUVs = _texCoordAccessor._isUsed;
  if (!useNormals && !useUVs)
  {
    // Every corner keeps its point, which must exist.
    const int32_t pointCount = vertexData.GetCount();
    for (int32_t point : triangles)
      if (point < 0 || point >= pointCount)
        return VLM_ERROR(ILLEGALARGUMENT, "GLTFPrimitive::SplitVertices Index Out of Range");
    return {};
  }

  if (useNormals && normals.size() < static_cast<size_t>(count) * 4)
    return VLM_ERROR(ILLEGALARGUMENT, "GLTFPrimitive::SplitVertices Fewer Phong normals than corners.");
  const vlm::PolygonUVW* uvws = nullptr;
  if (useUVs)
  {
    const vlm::Tag* uvwTag = op->GetTag(vlm::TagType::UVW);
    if (uvwTag->GetElementCount() < count)
      return VLM_ERROR(ILLEGALARGUMENT, "GLTFPrimitive::SplitVertices Fewer UVW entries than polygons.");
    uvws = static_cast<const vlm::PolygonUVW*>(uvwTag->GetElements());
  }
  for (int32_t k = 0; k < count; ++k)
  {
    for (int32_t c = 0; c < 3; ++c)
    {
      int32_t& corner = triangles[static_cast<size_t>(3 * k + c)];
      const Vector32 normal = useNormals ? GetCornerNormal(normals, k, c) : Vector32{};
      const Vector32 uv = GetCornerUV(uvws, k, c);
      int32_t vertex = 0;
      VLM_TRY_ASSIGN(vertex, vertexData.CompareVertex(corner, normal, uv));
      if (vertex != corner)
      {
        _vertexDuplicates.Add(corner, vertex);
        corner = vertex;
      }
    }
  }
  return {};
}

template <typename Index>
vlm::Result<void> GLTFPrimitive::WriteIndices(GLTFBuffer& data, const vlm::BaseArray<int32_t>& triangles, bool reverse)
{
  // The index view starts where the buffer currently ends, since each primitive appends after
  // earlier data.
  _indexView._byteOffset = data._byteLength;
  const size_t count = triangles.size();
  for (size_t i = 0; i < count; ++i)
  {
    // Reading the whole array backwards reverses each triangle's corners, which turns its winding
    // around after the Z mirror; triangle (a, b, c) is written as (c, b, a).
    const int32_t index = triangles[reverse ? count - 1 - i : i];
    // The narrowing is in range because the caller chose the index width from the vertex count.
    VLM_TRY(AppendIndex(data, _indexView, _indexAccessor, static_cast<Index>(index)));
  }
  return {};
}

vlm::Result<void> GLTFPrimitive::WriteIndicesUInt16(GLTFBuffer& data, const vlm::BaseArray<int32_t>& triangles,
                                                    bool reverse)
{
  return WriteIndices<uint16_t>(data, triangles, reverse);
}

vlm::Result<void> GLTFPrimitive::WriteIndicesUInt32(GLTFBuffer& data, const vlm::BaseArray<int32_t>& triangles,
                                                    bool reverse)
{
  return WriteIndices<uint32_t>(data, triangles, reverse);
}

vlm::Result<void> GLTFPrimitive::WriteVertexAttributes(GLTFBuffer& data, const VertexData& vertexData,
                                                       vlm::BaseArray<vlm::Vector>& init_positions, double scale,
                                                       bool flip, bool isTarget)
{
  const int32_t count = vertexData.GetCount();
  // A base mesh must pass an empty list and fills it; a target must pass the base's list, one
  // position per vertex.
  if (!((init_positions.empty() && !isTarget) || (static_cast<int64_t>(init_positions.size()) == count && isTarget)))
    return VLM_ILLEGAL_ARGUMENT("(init_positions.GetCount() == 0 && !isTarget) || "
                                "(init_positions.GetCount() == vertex_data.GetCount() && isTarget)");
  const bool writeNormals = !isTarget && _normalAccessor._isUsed;
  const bool writeUVs = !isTarget && _texCoordAccessor._isUsed;
  // Records are interleaved: position at 0, normal at 12, UV after them. With all three the stride
  // is 12 + 12 + 8 = 32 bytes; targets stay at 12.
  _vertexView._byteStride = POSITION_SIZE;
  if (writeNormals)
  {
    _normalAccessor._byteOffset = POSITION_SIZE;
    _vertexView._byteStride += NORMAL_SIZE;
  }
  if (writeUVs)
  {
    _texCoordAccessor._byteOffset = writeNormals ? POSITION_SIZE + NORMAL_SIZE : POSITION_SIZE;
    _vertexView._byteStride += UV_SIZE;
  }
  _vertexView._byteOffset = data._byteLength;
  if (!isTarget)
    vlm::ReserveOnHugePages(init_positions, static_cast<size_t>(count));

  // The Z mirror negates z of positions and normals alike.
  const double zSign = flip ? MakeZMirrorMatrix().zAxis.z : 1.0;
  const auto normalZSign = static_cast<float>(zSign);
  for (int32_t i = 0; i < count; ++i)
  {
    vlm::Vector p;
    VLM_TRY_ASSIGN(p, vertexData.GetVertexPosition(i));
    // Scale applies to all axes and the Z sign only to z, matching what CheckPointsFit tested.
    vlm::Vector position{p.x * scale, p.y * scale, p.z * zSign * scale};
    if (isTarget)
    {
      const vlm::Vector& base = init_positions[static_cast<size_t>(i)];
      // A target stores its offset from the base's written position: base (1, 2, 3) and target (1,
      // 2, 5) give (0, 0, 2).
      position = {position.x - base.x, position.y - base.y, position.z - base.z};
    }
    else
    {
      // The base records the scaled and mirrored position so targets are measured in the same
      // space.
      init_positions.push_back(position);
    }
    VLM_TRY(data.AppendVec3(_vertexView, _positionAccessor, static_cast<float>(position.x),
                            static_cast<float>(position.y), static_cast<float>(position.z)));
    if (writeNormals)
    {
      Vector32 n;
      VLM_TRY_ASSIGN(n, vertexData.GetVertexNormal(i));
      if (IsZero(n))
        VLM_DIAGNOSTIC("Zero normal detected, vertex index @", i);
      // Normals are unit length only as written; the zero-normal diagnostic reports the raw value
      // first.
      const Vector32 unit = UnitNormal(n);
      VLM_TRY(data.AppendVec3(_vertexView, _normalAccessor, unit.x, unit.y, unit.z * normalZSign));
    }
    if (writeUVs)
    {
      Vector32 uv;
      VLM_TRY_ASSIGN(uv, vertexData.GetVertexUV(i));
      VLM_TRY(data.AppendVec2(_vertexView, _texCoordAccessor, uv.x, uv.y));
    }
  }
  return {};
}

vlm::Result<void> GLTFPrimitive::CollectJointWeights(vlm::SceneObject* op, vlm::Document* doc, int32_t vertexCount,
                                                     vlm::BaseArray<JointIndices>& joints,
                                                     vlm::BaseArray<JointWeights>& weights)
{
  // The arrays must start empty because they are sized here to one entry per vertex.
  if (!joints.empty())
    return VLM_ILLEGAL_ARGUMENT("!joints.IsPopulated()");
  if (!weights.empty())
    return VLM_ILLEGAL_ARGUMENT("!weights.IsPopulated()");
  // The vertex count must match the duplicates table, or copies could not be mapped back to
  // points.
  if (!op || vertexCount < 0 || vertexCount != _vertexDuplicates.GetVertexCount())
    return VLM_ILLEGAL_ARGUMENT("op && vertexCount == _vertexDuplicates.GetVertexCount()");
  joints.resize(static_cast<size_t>(vertexCount));
  weights.resize(static_cast<size_t>(vertexCount));

  const vlm::Tag* tag = GetWeightTag(op);
  vlm::BaseArray<int32_t> skinJoints;
  VLM_TRY(NumberSkinJoints(*op, doc, skinJoints));
  vlm::WeightsLibrary* library = vlm::GetWeightsLibrary();
  // The points come first among the vertices; each copy then takes its point's joints and weights.
  const int32_t pointCount = std::min(PointCount(op), vertexCount);
  int32_t unweighted = 0;
  for (int32_t i = 0; i < pointCount; ++i)
  {
    JointWeightList list;
    // Each weight-tag joint is visited, but only those the skin keeps are inserted, under their
    // skin number rather than their tag position.
    for (size_t j = 0; j < skinJoints.size(); ++j)
    {
      if (skinJoints[j] < 0)
        continue;
      const double weight = library->GetWeight(tag, static_cast<int32_t>(j), i);
      if (!(std::isfinite(weight) && weight >= 0.0))
        return VLM_ERROR(ILLEGALARGUMENT, "Skinned object \"" + op->GetName().Std() + "\": point " + std::to_string(i) +
                                              " has the weight " + NumberText(weight) + " for joint " +
                                              std::to_string(j) + "; weights must be finite and not negative");
      InsertJointWeight(list, {weight, skinJoints[j]});
    }
    // Each point keeps at most its four largest weights, scaled to a sum of 1.
    if (!CompleteJointWeights(list, joints[i], weights[i]))
      ++unweighted;
  }
  if (unweighted > 0)
    VLM_DIAGNOSTIC("Skinned object \"@\": @ point(s) without weight follow the skin's first joint", op->GetName(),
                   unweighted);
  // Copies take the finished values of their point, which the loop above has already filled.
  for (int32_t v = pointCount; v < vertexCount; ++v)
  {
    const int32_t point = _vertexDuplicates.GetPoint(v);
    joints[v] = joints[point];
    weights[v] = weights[point];
  }
  return {};
}

vlm::Result<void> GLTFPrimitive::WriteJointWeights(GLTFBuffer& data, const vlm::BaseArray<JointIndices>& joints,
                                                   const vlm::BaseArray<JointWeights>& weights)
{
  _jointAccessor._isUsed = true;
  _weightAccessor._isUsed = true;
  // Joints and weights get separate views, written one after the other rather than interleaved
  // with the vertex records.
  _jointView._byteOffset = data._byteLength;
  for (size_t v = 0; v < joints.size(); ++v)
  {
    // A slot without weight names joint 0: readers must not see an influence that isn't there.
    const auto slot = [&](int k) { return static_cast<uint16_t>(weights[v][k] > 0.0 ? joints[v][k] : 0); };
    VLM_TRY(data.AppendUInt16Vec4(_jointView, _jointAccessor, slot(0), slot(1), slot(2), slot(3)));
  }
  // The weight view starts where the joint data ends; each joint record is 8 bytes, so the weights
  // stay four-byte aligned.
  _weightView._byteOffset = data._byteLength;
  for (const JointWeights& w : weights)
    VLM_TRY(data.AppendVec4(_weightView, _weightAccessor, static_cast<float>(w[0]), static_cast<float>(w[1]),
                            static_cast<float>(w[2]), static_cast<float>(w[3])));
  return {};
}

// ---------------------------------------------------------------------------------------------------------------
// Mesh

vlm::Result<void> GLTFMesh::Extract(GLTFBuffer& data, vlm::SceneObject* op, vlm::Document* doc,
                                    const GLTFOptions& options)
{
  if (!op)
    return VLM_ILLEGAL_ARGUMENT("op");
  // The written position of every vertex, which morph targets are measured against.
  vlm::BaseArray<vlm::Vector> init_positions;
  // Without a points tag positions stays null, and the primitive's Extract rejects it.
  const vlm::Tag* points = op->GetTag(vlm::TagType::Points);
  const auto* positions = points ? static_cast<const vlm::Vector*>(points->GetElements()) : nullptr;
  // Morph tag targets need both the option and a morph tag with targets, and are dropped below if
  // the tag morphs no points.
  bool morphTagTargets = options._morphTagTargets && HasMorphTargets(op);
  if (morphTagTargets && !MorphsPoints(op))
  {
    VLM_DIAGNOSTIC("Object \"@\": its morph tag morphs no points, so its mesh gets no morph targets", op->GetName());
    morphTagTargets = false;
  }
  // The current points already hold the poses at their strengths; a viewer adds the targets at the default weights
  // to the mesh, so the mesh must be the tag's base for the poses to count once.
  vlm::BaseArray<vlm::Vector> base;
  if (morphTagTargets)
  {
    VLM_TRY(ReadMorphShape(op, doc, 0, base));
    positions = base.data();
  }
  // The primitive fills init_positions, which the target extraction then takes as the base.
  VLM_TRY(_primitive.Extract(data, op, doc, positions, init_positions, options, false));
  // At most one source of morph targets.
  if (morphTagTargets)
    return ExtractMorphTagTargets(data, op, doc, init_positions, options);
  if (options._pointAnimationTargets && HasPointAnimationTrack(op))
    return ExtractPointAnimationTargets(data, op, doc, init_positions, options);
  return {};
}

// ---------------------------------------------------------------------------------------------------------------
// The exporter's mesh entries

vlm::Result<int32_t> GLTFExporter::AddObjectMesh(vlm::SceneObject* op)
{
  GLTFMesh mesh;
  MaterialDescriptor descriptor = MaterialDescriptor::MakeDefault();
  VLM_TRY(ExtractMesh(op, mesh, descriptor));
  return AddMesh(mesh, descriptor);
}

vlm::Result<void> GLTFExporter::ExtractMesh(vlm::SceneObject* op, GLTFMesh& mesh, MaterialDescriptor& descriptor)
{
  if (!op)
    return VLM_ILLEGAL_ARGUMENT("op");
  // In binary mode every mesh appends to the shared GLB buffer; otherwise each mesh has its own
  // buffer, encoded as a data URI after extraction.
  GLTFBuffer& data = _settings._binary ? _glbBuffer : mesh._buffer;
  descriptor._meshHasTexCoords = WritesTexCoords(op, _settings);
  if (const vlm::Tag* textureTag = FindTextureTag(op))
  {
    // Materials already written are looked up in the map matching whether this mesh writes UVs, so
    // textured and untextured forms are kept apart.
    VLM_TRY(descriptor.InitFromTextureTag(textureTag, _settings._exportTextures,
                                          descriptor._meshHasTexCoords ? _materialIndices : _untexturedMaterialIndices,
                                          &_duplicationDetector, _settings._binary));
    if (LeavesOutTextures(descriptor))
      VLM_DIAGNOSTIC("Object \"@\" has no UVs, so its material \"@\" is written without its textures", op->GetName(),
                     descriptor._material->GetName());
  }
  // A blending object gets the BLEND alpha mode and a base color alpha of 0.
  if (op->GetMode(BLEND_MODE_KIND) == BLEND_MODE)
  {
    descriptor._alphaMode = "BLEND";
    descriptor._baseColor.a = 0.0;
  }
  VLM_TRY(mesh.Extract(data, op, _doc, _settings));
  if (!_settings._binary)
    VLM_TRY(mesh._buffer.EncodeDataUri());
  return {};
}

vlm::Result<int32_t> GLTFExporter::AddMesh(GLTFMesh& mesh, MaterialDescriptor& descriptor)
{
  int32_t bufferIndex = 0;
  // In binary mode no buffer entry is added and views refer to buffer 0.
  if (!_settings._binary)
  {
    VLM_TRY_ASSIGN(bufferIndex, AddBuffer(mesh._buffer));
  }
  const GLTFPrimitive& primitive = mesh._primitive;
  int32_t indexView = 0, vertexView = 0, indices = 0;
  // The index view and vertex view are added first, so the index accessor can refer to its view's
  // index.
  VLM_TRY_ASSIGN(indexView, AddBufferView(primitive._indexView, bufferIndex, false));
  VLM_TRY_ASSIGN(vertexView, AddBufferView(primitive._vertexView, bufferIndex, false));
  VLM_TRY_ASSIGN(indices, AddAccessor(primitive._indexAccessor, indexView));

  vlm::DictionaryRef attributes = vlm::NewDictionary();
  VLM_TRY(AddAttribute(*this, *attributes, GLTFKeys::POSITION, primitive._positionAccessor, vertexView));
  if (primitive._normalAccessor._isUsed)
    VLM_TRY(AddAttribute(*this, *attributes, GLTFKeys::NORMAL, primitive._normalAccessor, vertexView));
  if (primitive._texCoordAccessor._isUsed)
    VLM_TRY(AddAttribute(*this, *attributes, GLTFKeys::TEXCOORD_0, primitive._texCoordAccessor, vertexView));
  // Joint and weight views are only added when the primitive wrote skin data.
  if (primitive._jointAccessor._isUsed && primitive._weightAccessor._isUsed)
  {
    int32_t jointView = 0, weightView = 0;
    VLM_TRY_ASSIGN(jointView, AddBufferView(primitive._jointView, bufferIndex, false));
    VLM_TRY_ASSIGN(weightView, AddBufferView(primitive._weightView, bufferIndex, false));
    VLM_TRY(AddAttribute(*this, *attributes, GLTFKeys::JOINTS_0, primitive._jointAccessor, jointView));
    VLM_TRY(AddAttribute(*this, *attributes, GLTFKeys::WEIGHTS_0, primitive._weightAccessor, weightView));
  }

  vlm::ValueArray targets;
  // An empty target list leaves the targets key out of the primitive.
  VLM_TRY(AddMorphTargets(mesh, bufferIndex, targets));
  vlm::DictionaryRef entry = vlm::NewDictionary();
  if (!targets.empty())
    entry->SetData(GLTFKeys::targets, std::move(targets));
  entry->SetData(GLTFKeys::attributes, std::move(attributes));
  entry->SetData(GLTFKeys::indices, indices);
  int32_t material = descriptor._materialIndex;
  // A negative index means no entry exists yet for this material, so one is added now.
  if (material < 0)
  {
    VLM_TRY_ASSIGN(material, AddMaterial(descriptor));
    // Meshes without a host material each get their own entry, so only host materials are remembered.
    if (descriptor._material)
    {
      // When the material has no texture files its textured and untextured forms are the same, so
      // the entry is stored in both maps.
      const bool both = !descriptor.HasTextureFiles();
      if (descriptor._meshHasTexCoords || both)
        _materialIndices[descriptor._material] = material;
      if (!descriptor._meshHasTexCoords || both)
        _untexturedMaterialIndices[descriptor._material] = material;
    }
  }
  entry->SetData(GLTFKeys::material, material);

  vlm::DictionaryRef meshEntry = vlm::NewDictionary();
  meshEntry->SetData(GLTFKeys::primitives, vlm::ValueArray{vlm::DataValue(std::move(entry))});
  // Default morph weights are written only when the mesh has them.
  if (!mesh._weights.empty())
    meshEntry->SetData(GLTFKeys::weights, mesh._weights);
  _meshes.emplace_back(std::move(meshEntry));
  // The new mesh's index is its position in the exporter's mesh list.
  return static_cast<int32_t>(_meshes.size() - 1);
}
