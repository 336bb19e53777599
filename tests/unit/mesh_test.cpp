// Meshes: triangle lists, vertex records, indices, joint weights, buffer layout and materials.
#include "gltf.h"
#include "inprocess.h"
#include "scene.h"
#include "support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <numeric>
#include <string>
#include <vector>

namespace
{

using host::HostObject;
using vlmtest::InProcessHost;
using vlmtest::InProcessHostWithParam;

// The values of an accessor's elements, read back from the bytes it describes.
template <typename T>
std::vector<T> ReadElements(const vlm::ByteArray& data, const GLTFBufferView& view, const GLTFAccessor& accessor,
                            size_t components)
{
  // A byteStride of 0 means tightly packed, so one element spans components × sizeof(T); three
  // floats give 12 bytes.
  const size_t stride = view._byteStride > 0 ? size_t(view._byteStride) : components * sizeof(T);
  std::vector<T> values;
  for (int64_t i = 0; i < accessor._count; ++i)
  {
    for (size_t c = 0; c < components; ++c)
    {
      T value;
      // Byte position = view offset + accessor offset + element × stride + component × size. Take
      // a NORMAL accessor at offset 12 in a 24-byte record: element 2, component 1 is at view
      // offset + 12 + 48 + 4. The view must lie within data, since nothing here checks bounds.
      const size_t at = size_t(view._byteOffset + accessor._byteOffset) + size_t(i) * stride + c * sizeof(T);
      // memcpy reads values at any byte alignment without type punning.
      std::memcpy(&value, data.data() + at, sizeof(T));
      values.push_back(value);
    }
  }
  return values;
}

const vlm::DataDictionary& Entry(const vlm::ValueArray& entries, size_t index)
{
  // at() rejects an out-of-range index. The entry must hold a dictionary reference.
  return *entries.at(index).As<vlm::DictionaryRef>();
}

int64_t Integer(const vlm::DataDictionary& entry, const vlm::InternedId& key)
{
  const vlm::DataValue* value = entry.Find(key);
  // A missing member records a non-fatal failure and yields −1, so the test goes on and reports
  // further mismatches.
  if (!value)
    ADD_FAILURE() << "no member " << key.GetText();
  // Members may be stored as int32 or int64; both widen to int64.
  return !value ? -1 : value->Is<int32_t>() ? value->As<int32_t>() : value->As<int64_t>();
}

std::vector<double> Numbers(const vlm::DataDictionary& entry, const vlm::InternedId& key)
{
  std::vector<double> numbers;
  // Expects the member to exist and hold an array of doubles.
  for (const vlm::DataValue& value : *entry.Find(key)->As<vlm::ArrayRef>())
    numbers.push_back(value.As<double>());
  return numbers;
}

// A document with polygon objects, and the exporter of one save of it.
class MeshTest : public InProcessHost
{
protected:
  HostObject& AddObject(std::vector<vlm::Vector> points, std::vector<vlm::Polygon> triangles)
  {
    // The document owns the object; the returned reference stays valid while doc lives. A polygon
    // whose last index repeats the third, as in {0, 1, 2, 2}, is a triangle.
    HostObject* op = doc.InsertObject(std::make_unique<HostObject>(vlm::ObjectType::Polygon));
    op->SetPoints(std::move(points));
    op->SetPolygons(std::move(triangles));
    return *op;
  }

  // A planar quad at z = 3 made of two triangles, (0, 1, 2) and (2, 3, 0), facing +z.
  HostObject& AddQuad()
  {
    // The UVW entries are per corner, in the same corner order as the two triangles, with the
    // fourth entry repeating the third.
    HostObject& op = AddObject({{1, 2, 3}, {2, 2, 3}, {2, 3, 3}, {1, 3, 3}}, {{0, 1, 2, 2}, {2, 3, 0, 0}});
    op.AddTag(std::make_unique<host::PhongTag>());
    op.AddTag(std::make_unique<host::UVWTag>(std::vector<vlm::PolygonUVW>{
        {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 0}}, {{1, 1, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 0}}}));
    return op;
  }

  // A closed cube of 8 points with hard edges: each point has three face normals.
  HostObject& AddHardCube()
  {
    // Six faces, each split into the triangles (a, b, c) and (a, c, d), for twelve triangles in
    // all.
    std::vector<vlm::Polygon> quads{{0, 1, 5, 4}, {3, 7, 6, 2}, {0, 3, 2, 1}, {4, 5, 6, 7}, {0, 4, 7, 3}, {1, 2, 6, 5}};
    std::vector<vlm::Polygon> triangles;
    for (const vlm::Polygon& q : quads)
    {
      triangles.push_back({q.a, q.b, q.c, q.c});
      triangles.push_back({q.a, q.c, q.d, q.d});
    }
    HostObject& op =
        AddObject({{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}, {-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}},
                  triangles);
    // The limit π/4 is below the π/2 between neighbouring faces, so every cube edge is hard.
    op.AddTag(std::make_unique<host::PhongTag>())->SetAngleLimit(std::numbers::pi / 4);
    return op;
  }

  GLTFExporter& Exporter()
  {
    // Created on first use with the options and document as they are then. Tests set options
    // before anything reaches the exporter, and reset it to start again.
    if (!exporter)
      exporter = GLTFExporter::Create(&doc, vlm::Filename("mesh.gltf"), options);
    return *exporter;
  }

  // The bytes the mesh went to: the exporter's buffer for ".glb", the mesh's own for ".gltf".
  const vlm::ByteArray& Bytes(const GLTFMesh& mesh)
  {
    return options._binary ? Exporter()._glbBuffer._data : mesh._buffer._data;
  }

  void Extract(HostObject& op, GLTFMesh& mesh, MaterialDescriptor& descriptor)
  {
    // A fatal ASSERT inside this helper returns only from the helper; the calling test keeps
    // running.
    vlm::Result<void> extracted = Exporter().ExtractMesh(&op, mesh, descriptor);
    ASSERT_TRUE(extracted.IsOk()) << extracted.GetError().ToString();
  }

  // Extracts and adds the mesh of op with the default material; the mesh index.
  int32_t AddMesh(HostObject& op, GLTFMesh& mesh)
  {
    MaterialDescriptor descriptor = MaterialDescriptor::MakeDefault();
    Extract(op, mesh, descriptor);
    // Adding registers the mesh and its material with the exporter. The result is the mesh's index
    // in the exporter's mesh list, or −1 after a recorded failure.
    vlm::Result<int32_t> index = Exporter().AddMesh(mesh, descriptor);
    EXPECT_TRUE(index.IsOk()) << index.GetError().ToString();
    return index.IsOk() ? index.GetValue() : -1;
  }

  // Objects added by the helpers live here; the exporter is built from it.
  host::HostDocument doc;
  // Read when the exporter is created, so later changes reach only a new exporter.
  GLTFOptions options;
  std::unique_ptr<GLTFExporter> exporter;
};

// ---------------------------------------------------------------------------------------------------------------
// Indices

struct IndexWidthCase
{
  // Number of points, all of which become vertices.
  int32_t vertexCount;
  // The index type expected for this vertex count.
  int32_t componentType;
};

class IndexWidthTest : public InProcessHostWithParam<IndexWidthCase>
{
};

// Unused points keep their vertices, so a line of points with one triangle has exactly that many vertices. The last
// vertex is used, so 16-bit indices would write 65535, the primitive-restart value, from 65536 vertices on.
TEST_P(IndexWidthTest, SixteenBitIndicesUpTo65535Vertices)
{
  const IndexWidthCase& param = GetParam();
  host::HostDocument doc;
  // Points along the x axis; only three are used by the triangle.
  std::vector<vlm::Vector> points(size_t(param.vertexCount));
  for (size_t i = 0; i < points.size(); ++i)
    points[i].x = double(i);
  HostObject* op = doc.InsertObject(std::make_unique<HostObject>(vlm::ObjectType::Polygon));
  op->SetPoints(std::move(points));
  const int32_t last = param.vertexCount - 1;
  op->SetPolygons({{0, 1, last, last}});
  GLTFOptions options;
  // No flip, so the indices keep their order: 0, 1, last.
  options._flipZ = false;
  GLTFMesh mesh;
  ASSERT_TRUE(mesh.Extract(mesh._buffer, op, &doc, options).IsOk());

  const GLTFPrimitive& primitive = mesh._primitive;
  EXPECT_EQ(primitive._positionAccessor._count, param.vertexCount);
  EXPECT_EQ(primitive._indexAccessor._componentType, param.componentType);
  std::vector<uint32_t> indices;
  // 16-bit indices are widened so both widths compare against one expected list.
  if (param.componentType == UNSIGNED_SHORT)
    for (uint16_t index : ReadElements<uint16_t>(mesh._buffer._data, primitive._indexView, primitive._indexAccessor, 1))
      indices.push_back(index);
  else
    indices = ReadElements<uint32_t>(mesh._buffer._data, primitive._indexView, primitive._indexAccessor, 1);
  EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, uint32_t(last)}));
  // The vertex records start at the next multiple of four after the indices.
  EXPECT_EQ(primitive._vertexView._byteOffset, (primitive._indexView._byteLength + 3) / 4 * 4);
}

// 65535 vertices end at index 65534, which fits 16 bits. At 65536 the last index would be 65535,
// so 32-bit indices are used.
INSTANTIATE_TEST_SUITE_P(Mesh, IndexWidthTest,
                         ::testing::Values(IndexWidthCase{65535, UNSIGNED_SHORT}, IndexWidthCase{65536, UNSIGNED_INT},
                                           IndexWidthCase{65537, UNSIGNED_INT}));

// ---------------------------------------------------------------------------------------------------------------
// Positions and normals under the flip and the unit scale

struct FlipScaleCase
{
  bool flip;
  double scale;
};

class FlipScaleTest : public MeshTest, public ::testing::WithParamInterface<FlipScaleCase>
{
};

TEST_P(FlipScaleTest, FlipReversesWindingAndMirrorsZScaleMovesPositionsOnly)
{
  const FlipScaleCase& param = GetParam();
  // The flip mirrors z; the scale multiplies positions.
  options._flipZ = param.flip;
  options._scale = param.scale;
  HostObject& op = AddQuad();
  GLTFMesh mesh;
  AddMesh(op, mesh);

  const GLTFPrimitive& primitive = mesh._primitive;
  const vlm::ByteArray& bytes = Bytes(mesh);
  const std::vector<uint16_t> indices =
      ReadElements<uint16_t>(bytes, primitive._indexView, primitive._indexAccessor, 1);
  // The flip reverses the whole index list: 0, 1, 2, 2, 3, 0 becomes 0, 3, 2, 2, 1, 0. This turns
  // each triangle's winding and also swaps the triangles' order.
  EXPECT_EQ(indices,
            param.flip ? (std::vector<uint16_t>{0, 3, 2, 2, 1, 0}) : (std::vector<uint16_t>{0, 1, 2, 2, 3, 0}));

  const std::vector<vlm::Vector>& points = op.FindTag<host::PointTag>(vlm::TagType::Points)->Data();
  // The flip negates z. Normals keep unit length whatever the scale.
  const float z = param.flip ? -1.0f : 1.0f;
  const std::vector<float> positions =
      ReadElements<float>(bytes, primitive._vertexView, primitive._positionAccessor, 3);
  const std::vector<float> normals = ReadElements<float>(bytes, primitive._vertexView, primitive._normalAccessor, 3);
  ASSERT_EQ(positions.size(), 12u);
  for (size_t i = 0; i < 4; ++i)
  {
    EXPECT_EQ(positions[3 * i], float(points[i].x * param.scale));
    EXPECT_EQ(positions[3 * i + 1], float(points[i].y * param.scale));
    // The z coordinate is scaled and rounded to float before its sign changes; negating a float is
    // exact, so the comparison can be exact.
    EXPECT_EQ(positions[3 * i + 2], float(points[i].z * param.scale) * z);
    EXPECT_EQ((std::vector<float>(normals.begin() + 3 * i, normals.begin() + 3 * i + 3)),
              (std::vector<float>{0, 0, z}));
  }
}

INSTANTIATE_TEST_SUITE_P(Mesh, FlipScaleTest,
                         ::testing::Values(FlipScaleCase{false, 1.0}, FlipScaleCase{true, 1.0},
                                           FlipScaleCase{true, 100.0}, FlipScaleCase{false, 100.0}));

TEST_F(MeshTest, UnusedPointGetsUpNormalAndWarning)
{
  // Point 3 at (5, 5, 5) belongs to no triangle, so it gets no face normal of its own.
  HostObject& op = AddObject({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {{0, 1, 2, 2}});
  op.AddTag(std::make_unique<host::PhongTag>());
  GLTFMesh mesh;
  AddMesh(op, mesh);

  const GLTFPrimitive& primitive = mesh._primitive;
  const std::vector<float> normals =
      ReadElements<float>(Bytes(mesh), primitive._vertexView, primitive._normalAccessor, 3);
  ASSERT_EQ(normals.size(), 12u);
  // The last three floats are vertex 3's normal: up, (0, 1, 0).
  EXPECT_EQ((std::vector<float>(normals.begin() + 9, normals.end())), (std::vector<float>{0, 1, 0}));
  EXPECT_EQ(diagnostics, (std::vector<std::string>{"Zero normal detected, vertex index 3"}));
}

struct NormalCase
{
  // The normal handed in.
  Vector32 normal;
  // Whether z is mirrored.
  bool flip;
  // The unit normal expected in the buffer.
  Vector32 written;
  // Whether a zero-normal diagnostic is expected.
  bool zeroWarning;
};

class NormalTest : public InProcessHostWithParam<NormalCase>
{
};

// glTF accepts unit normals only: every normal is scaled to length 1, and one without a direction points up.
TEST_P(NormalTest, WrittenNormalsHaveUnitLength)
{
  const NormalCase& c = GetParam();
  const vlm::Vector position{1, 2, 3};
  VertexData vertexData(1, true, false, &position);
  ASSERT_TRUE(vertexData.SetVertexNormal(0, c.normal).IsOk());
  GLTFPrimitive primitive;
  // Only an accessor marked used gets written.
  primitive._normalAccessor._isUsed = true;
  GLTFBuffer data;
  // Empty, as required when the last argument (not a morph target) is false; one entry here fails,
  // as the Errors test shows.
  std::vector<vlm::Vector> initPositions;
  ASSERT_TRUE(primitive.WriteVertexAttributes(data, vertexData, initPositions, 1.0, c.flip, false).IsOk());

  const std::vector<float> normal =
      ReadElements<float>(data._data, primitive._vertexView, primitive._normalAccessor, 3);
  ASSERT_EQ(normal.size(), 3u);
  EXPECT_FLOAT_EQ(normal[0], c.written.x);
  EXPECT_FLOAT_EQ(normal[1], c.written.y);
  EXPECT_FLOAT_EQ(normal[2], c.written.z);
  // Only the zero-length normal warns; NaN and infinite normals fall back to up without a
  // diagnostic.
  EXPECT_EQ(diagnostics.size(), c.zeroWarning ? 1u : 0u);
}

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// (0, 0, 2) is scaled to length 1 and then mirrored to (0, 0, −1). (3, 4, 0) gives 0.6 and 0.8. A
// tiny nonzero −1e-30 keeps its direction. For (3e38, 3e38, 0) the squared length would overflow
// float, yet the result is 1/√2 each. Zero, NaN and infinity all give up.
INSTANTIATE_TEST_SUITE_P(Mesh, NormalTest,
                         ::testing::Values(NormalCase{{0, 0, 2}, true, {0, 0, -1}, false},
                                           NormalCase{{3, 4, 0}, false, {0.6f, 0.8f, 0}, false},
                                           NormalCase{{0, -1e-30f, 0}, true, {0, -1, 0}, false},
                                           NormalCase{{3e38f, 3e38f, 0}, false, {0.70710677f, 0.70710677f, 0}, false},
                                           NormalCase{{0, 0, 0}, true, {0, 1, 0}, true},
                                           NormalCase{{NaN, 0, 1}, false, {0, 1, 0}, false},
                                           NormalCase{{INF, 0, 0}, false, {0, 1, 0}, false}));

TEST_F(MeshTest, HardCubeCopiesEachPointTwice)
{
  // Three faces with different normals meet at each corner, so each point needs three vertices: 8
  // points give 24.
  HostObject& op = AddHardCube();
  GLTFMesh mesh;
  AddMesh(op, mesh);

  const VertexDuplicates& duplicates = mesh._primitive._vertexDuplicates;
  ASSERT_EQ(duplicates.GetVertexCount(), 24);
  std::vector<int> verticesOfPoint(8, 0);
  // Counts how many vertices map back to each point; each point should have exactly three.
  for (int32_t v = 0; v < duplicates.GetVertexCount(); ++v)
    ++verticesOfPoint.at(size_t(duplicates.GetPoint(v)));
  EXPECT_EQ(verticesOfPoint, std::vector<int>(8, 3));
  // Every copy sits where its point is.
  const std::vector<float> positions =
      ReadElements<float>(Bytes(mesh), mesh._primitive._vertexView, mesh._primitive._positionAccessor, 3);
  // Vertices 0 to 7 are the points themselves, so point p's position is at vertex p. Vertices 8 to
  // 23 are copies and must repeat it.
  for (int32_t v = 8; v < 24; ++v)
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(positions[size_t(3 * v + c)], positions[size_t(3 * duplicates.GetPoint(v) + c)]);
}

// ---------------------------------------------------------------------------------------------------------------
// Vertex records and buffers

struct LayoutCase
{
  // Whether NORMAL is exported.
  bool normals;
  // Whether TEXCOORD_0 is exported.
  bool uvs;
  // Expected record size in bytes.
  int32_t stride;
  int64_t normalOffset; // -1: no NORMAL
  int64_t uvOffset;     // -1: no TEXCOORD_0
};

class LayoutTest : public MeshTest, public ::testing::WithParamInterface<LayoutCase>
{
};

TEST_P(LayoutTest, InterleavedRecordStrideAndOffsets)
{
  const LayoutCase& param = GetParam();
  options._exportNormals = param.normals;
  options._exportUVs = param.uvs;
  GLTFMesh mesh;
  const int32_t meshIndex = AddMesh(AddQuad(), mesh);

  // Follows the JSON: meshes[meshIndex].primitives[0], then its attributes and the POSITION
  // accessor with its buffer view.
  const vlm::DataDictionary& primitive =
      Entry(*Entry(Exporter()._meshes, size_t(meshIndex)).Find(GLTFKeys::primitives)->As<vlm::ArrayRef>(), 0);
  const vlm::DataDictionary& attributes = *primitive.Find(GLTFKeys::attributes)->As<vlm::DictionaryRef>();
  const vlm::DataDictionary& position = Entry(Exporter()._accessors, size_t(Integer(attributes, GLTFKeys::POSITION)));
  const vlm::DataDictionary& view = Entry(Exporter()._bufferViews, size_t(Integer(position, GLTFKeys::bufferView)));
  // The position is at the start of each record.
  EXPECT_EQ(Integer(position, GLTFKeys::byteOffset), 0);
  EXPECT_EQ(mesh._primitive._vertexView._byteStride, param.stride);
  // Four vertices of the quad, one record each.
  EXPECT_EQ(Integer(view, GLTFKeys::byteLength), 4 * param.stride);
  // byteStride is written only when the record holds more than 12 bytes of positions; a tightly
  // packed view leaves it out.
  if (param.stride > 12)
    EXPECT_EQ(Integer(view, GLTFKeys::byteStride), param.stride);
  else
    EXPECT_EQ(view.Find(GLTFKeys::byteStride), nullptr);
  // Each present attribute shares the position's buffer view at its own offset in the record; an
  // absent one has no attribute entry.
  for (auto [key, offset] : {std::pair{&GLTFKeys::NORMAL, param.normalOffset}, {&GLTFKeys::TEXCOORD_0, param.uvOffset}})
  {
    if (offset < 0)
    {
      EXPECT_EQ(attributes.Find(*key), nullptr) << key->GetText();
      continue;
    }
    const vlm::DataDictionary& accessor = Entry(Exporter()._accessors, size_t(Integer(attributes, *key)));
    EXPECT_EQ(Integer(accessor, GLTFKeys::bufferView), Integer(position, GLTFKeys::bufferView)) << key->GetText();
    EXPECT_EQ(Integer(accessor, GLTFKeys::byteOffset), offset) << key->GetText();
  }
}

// Positions and normals take 12 bytes each, UVs 8. So 12 + 12 = 24 with normals at 12; 12 + 8 = 20
// with UVs at 12; and 32 with normals at 12 and UVs at 24.
INSTANTIATE_TEST_SUITE_P(Mesh, LayoutTest,
                         ::testing::Values(LayoutCase{false, false, 12, -1, -1}, LayoutCase{true, false, 24, 12, -1},
                                           LayoutCase{false, true, 20, -1, 12}, LayoutCase{true, true, 32, 12, 24}));

TEST_F(MeshTest, UVsAreReadPerCornerAndSplitSeams)
{
  // Without normals, only UV differences can split vertices.
  options._exportNormals = false;
  // One point (0) with two different UVs at its corners.
  HostObject& op = AddObject({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}}, {{0, 1, 2, 2}, {0, 2, 3, 3}});
  op.AddTag(std::make_unique<host::UVWTag>(std::vector<vlm::PolygonUVW>{
      {{0.25, 0.5, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}}, {{0.75, 0.5, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 0}}}));
  GLTFMesh mesh;
  AddMesh(op, mesh);

  const GLTFPrimitive& primitive = mesh._primitive;
  const std::vector<uint16_t> indices =
      ReadElements<uint16_t>(Bytes(mesh), primitive._indexView, primitive._indexAccessor, 1);
  const std::vector<float> uvs =
      ReadElements<float>(Bytes(mesh), primitive._vertexView, primitive._texCoordAccessor, 2);
  ASSERT_EQ(indices.size(), 6u);
  // Five vertices of two floats each: four points plus the one copy.
  ASSERT_EQ(uvs.size(), 10u);
  // Flipped: the second triangle comes first, reversed; its point 0 became the copy 4.
  EXPECT_EQ(indices, (std::vector<uint16_t>{3, 2, 4, 2, 1, 0}));
  // Vertex 0 keeps the first triangle's UV; copy 4 carries the second's.
  EXPECT_EQ((std::vector<float>{uvs[0], uvs[1], uvs[8], uvs[9]}), (std::vector<float>{0.25f, 0.5f, 0.75f, 0.5f}));
}

class BufferTest : public MeshTest, public ::testing::WithParamInterface<bool>
{
};

// ".gltf": one buffer per mesh with a data URI, its views from offset 0; ".glb": every view in buffer 0 at rising
// offsets, and no buffer entry until the pipeline adds the exporter's own.
TEST_P(BufferTest, MeshesAndTheirBuffers)
{
  options._binary = GetParam();
  GLTFMesh first, second;
  AddMesh(AddQuad(), first);
  AddMesh(AddHardCube(), second);

  const GLTFExporter& e = Exporter();
  // Two views per mesh, index then vertex, since neither mesh is skinned.
  ASSERT_EQ(e._bufferViews.size(), 4u);
  EXPECT_EQ(e._buffers.size(), options._binary ? 0u : 2u);
  int64_t end = 0;
  for (size_t v = 0; v < e._bufferViews.size(); ++v)
  {
    const vlm::DataDictionary& view = Entry(e._bufferViews, v);
    const int64_t offset = Integer(view, GLTFKeys::byteOffset);
    if (options._binary)
    {
      EXPECT_EQ(Integer(view, GLTFKeys::buffer), 0);
      // In .glb, views may leave padding between them but never overlap or go back.
      EXPECT_GE(offset, end) << "view " << v;
    }
    else
    {
      // In .gltf, views 0 and 1 belong to the first mesh's buffer and views 2 and 3 to the
      // second's.
      EXPECT_EQ(Integer(view, GLTFKeys::buffer), int64_t(v / 2));
      // Each mesh's index view starts its buffer.
      EXPECT_EQ(offset == 0, v % 2 == 0) << "view " << v;
    }
    // The end of this view, which bounds the next view's offset.
    end = offset + Integer(view, GLTFKeys::byteLength);
  }
  if (options._binary)
  {
    EXPECT_EQ(e._glbBuffer._byteLength, int64_t(e._glbBuffer._data.size()));
    // The last view ends exactly at the end of the binary buffer.
    EXPECT_EQ(end, e._glbBuffer._byteLength);
    return;
  }
  for (const GLTFMesh* mesh : {&first, &second})
  {
    // Buffers are in mesh order.
    const size_t index = mesh == &first ? 0 : 1;
    const vlm::DataDictionary& buffer = Entry(e._buffers, index);
    EXPECT_EQ(Integer(buffer, GLTFKeys::byteLength), int64_t(mesh->_buffer._data.size()));
    vlm::String base64;
    ASSERT_TRUE(EncodeBase64(mesh->_buffer._data, base64).IsOk());
    // The URI embeds the mesh's bytes as base64.
    EXPECT_EQ(buffer.Find(GLTFKeys::uri)->As<vlm::String>().Std(),
              "data:application/octet-stream;base64," + base64.Std());
  }
}

INSTANTIATE_TEST_SUITE_P(Mesh, BufferTest, ::testing::Bool());

// ---------------------------------------------------------------------------------------------------------------
// Joints and weights

TEST(JointWeightTest, EqualWeightsPutLaterJointsFirst)
{
  // The list holds at most four pairs. Each equal weight goes in front, so joint 0, inserted
  // first, ends last and is dropped by the fifth insert.
  JointWeightList list;
  for (int32_t joint = 0; joint < 5; ++joint)
    InsertJointWeight(list, {0.2, joint});
  ASSERT_EQ(list.count, 4);
  std::vector<int32_t> joints;
  for (int32_t i = 0; i < list.count; ++i)
    joints.push_back(list.pairs[size_t(i)].joint);
  EXPECT_EQ(joints, (std::vector<int32_t>{4, 3, 2, 1}));
}

TEST(JointWeightTest, KeepsTheFourStrongestInOrder)
{
  struct Case
  {
    std::vector<double> weights;
    std::vector<int32_t> joints;
  };
  // {0.1, 0.3, 0.05, 0.2, 0.25, 0.15} keeps 0.3, 0.25, 0.2 and 0.15, which are joints 1, 4, 3 and
  // 5.
  const Case cases[] = {
      {{0.1, 0.3, 0.05, 0.2, 0.25, 0.15}, {1, 4, 3, 5}},
      // Equal to a middle weight: before the earlier joint; equal to the last: after it.
      {{0.5, 0.2, 0.1, 0.2}, {0, 3, 1, 2}},
      {{0.5, 0.2, 0.2}, {0, 1, 2}},
      {{0.0, 0.0}, {1, 0}},
  };
  for (const Case& c : cases)
  {
    JointWeightList list;
    for (size_t j = 0; j < c.weights.size(); ++j)
      InsertJointWeight(list, {c.weights[j], int32_t(j)});
    std::vector<int32_t> joints;
    for (int32_t i = 0; i < list.count; ++i)
      joints.push_back(list.pairs[size_t(i)].joint);
    EXPECT_EQ(joints, c.joints) << ::testing::PrintToString(c.weights);
  }
}

// The search for a weight's place is bounded by the list, so a NaN in it cannot send it past the pairs.
TEST(JointWeightTest, NaNInTheListStaysWithinIt)
{
  JointWeightList list;
  const double weights[] = {std::numeric_limits<double>::quiet_NaN(), 0.5, 0.7, 0.9, 0.2};
  for (size_t j = 0; j < std::size(weights); ++j)
    InsertJointWeight(list, {weights[j], int32_t(j)});
  // Five inserts still leave four pairs.
  ASSERT_EQ(list.count, 4);
  std::vector<int32_t> joints;
  for (int32_t i = 0; i < list.count; ++i)
    joints.push_back(list.pairs[size_t(i)].joint);
  // Every comparison with NaN is false, so here the list keeps insertion order; the fifth weight,
  // 0.2, is not kept.
  EXPECT_EQ(joints, (std::vector<int32_t>{0, 1, 2, 3}));
}

// The joints and weights of every vertex, read back from the bytes.
struct SkinData
{
  // Four JOINTS_0 indices per vertex.
  std::vector<uint16_t> joints;
  // Four WEIGHTS_0 values per vertex.
  std::vector<float> weights;
};

class SkinWeightTest : public MeshTest
{
protected:
  HostObject& AddJoint(int32_t type, const char* name)
  {
    // Added to doc under the given type and name, so the skin can resolve it.
    HostObject* joint = doc.InsertObject(std::make_unique<HostObject>(type));
    joint->SetName(name);
    return *joint;
  }

  SkinData Skin(const GLTFMesh& mesh)
  {
    const GLTFPrimitive& p = mesh._primitive;
    // Both attributes hold four elements per vertex and have views of their own.
    return {ReadElements<uint16_t>(Bytes(mesh), p._jointView, p._jointAccessor, 4),
            ReadElements<float>(Bytes(mesh), p._weightView, p._weightAccessor, 4)};
  }
};

// Null objects and joints that resolve to nothing are not in the skin, so they give no weight, and the other joints
// are numbered as the skin lists them. The four kept weights sum to 1; a point without weight (point 1: its only
// weight is on the null object) follows the skin's first joint fully, and a slot without weight names joint 0.
TEST_F(SkinWeightTest, JointsNumberedInSkinOrderWithNormalisedWeights)
{
  HostObject& op = AddHardCube();
  op.SetName("Legs");
  HostObject& nullJoint = AddJoint(vlm::ObjectType::Null, "Null");
  HostObject& hip = AddJoint(vlm::ObjectType::Joint, "Hip");
  HostObject& knee = AddJoint(vlm::ObjectType::Joint, "Knee");
  // Never inserted into doc, so it resolves to nothing, and its 0.9 at point 0 is dropped.
  HostObject elsewhere(vlm::ObjectType::Joint);
  auto tag = std::make_unique<host::WeightTag>();
  //                  points:   0    1    2    3    4    5    6    7
  tag->AddJoint(nullJoint, {0.9, 0.7, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
  tag->AddJoint(hip, /*    */ {0.3, 0.0, 1.0, 0.2, 0.5, 0.5, 0.5, 0.5});
  tag->AddJoint(elsewhere, {0.9, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
  tag->AddJoint(knee, /*   */ {0.1, 0.0, 0.0, 0.6, 0.5, 0.5, 0.5, 0.5});
  op.AddTag(std::move(tag));
  GLTFMesh mesh;
  AddMesh(op, mesh);

  const SkinData skin = Skin(mesh);
  const VertexDuplicates& duplicates = mesh._primitive._vertexDuplicates;
  ASSERT_EQ(skin.joints.size(), size_t(4 * duplicates.GetVertexCount()));
  // Point 0 keeps hip 0.3 and knee 0.1, giving 0.75 and 0.25. Point 3 has knee 0.6 and hip 0.2, so
  // knee (1) comes first. Points 4 to 7 tie at 0.5, and the later joint, knee, goes first. Points
  // 1 and 2 both follow hip, joint 0, fully.
  const std::vector<std::pair<std::vector<uint16_t>, std::vector<float>>> expected{
      {{0, 1, 0, 0}, {0.75f, 0.25f, 0, 0}}, {{0, 0, 0, 0}, {1, 0, 0, 0}},       {{0, 0, 0, 0}, {1, 0, 0, 0}},
      {{1, 0, 0, 0}, {0.75f, 0.25f, 0, 0}}, {{1, 0, 0, 0}, {0.5f, 0.5f, 0, 0}}, {{1, 0, 0, 0}, {0.5f, 0.5f, 0, 0}},
      {{1, 0, 0, 0}, {0.5f, 0.5f, 0, 0}},   {{1, 0, 0, 0}, {0.5f, 0.5f, 0, 0}}};
  for (int32_t v = 0; v < duplicates.GetVertexCount(); ++v)
  {
    // Copies of a point carry the point's skin, so expectations are looked up by point.
    const auto& [joints, weights] = expected[size_t(duplicates.GetPoint(v))];
    const size_t at = size_t(4 * v);
    EXPECT_EQ((std::vector<uint16_t>(skin.joints.begin() + at, skin.joints.begin() + at + 4)), joints) << v;
    EXPECT_EQ((std::vector<float>(skin.weights.begin() + at, skin.weights.begin() + at + 4)), weights) << v;
  }
  // One diagnostic counts all points without weight; here only point 1.
  EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(),
                       "Skinned object \"Legs\": 1 point(s) without weight follow the skin's first joint"),
            1);
}

TEST_F(SkinWeightTest, SixJointsKeepTheFourStrongestScaledToOne)
{
  HostObject& op = AddObject({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2, 2}});
  auto tag = std::make_unique<host::WeightTag>();
  const double weights[] = {0.1, 0.3, 0.05, 0.2, 0.25, 0.15};
  for (double weight : weights)
    tag->AddJoint(AddJoint(vlm::ObjectType::Joint, "Joint"), {weight, weight, weight});
  op.AddTag(std::move(tag));
  GLTFMesh mesh;
  AddMesh(op, mesh);

  const SkinData skin = Skin(mesh);
  ASSERT_EQ(skin.joints.size(), 12u);
  // The four kept weights sum to 0.9, so 0.3 becomes 1/3, 0.25 becomes 0.25/0.9, and so on.
  const double sum = 0.3 + 0.25 + 0.2 + 0.15;
  for (size_t v = 0; v < 3; ++v)
  {
    // Joints 1, 4, 3 and 5 are the four strongest, in falling order.
    EXPECT_EQ((std::vector<uint16_t>(skin.joints.begin() + 4 * v, skin.joints.begin() + 4 * v + 4)),
              (std::vector<uint16_t>{1, 4, 3, 5}));
    EXPECT_EQ((std::vector<float>(skin.weights.begin() + 4 * v, skin.weights.begin() + 4 * v + 4)),
              (std::vector<float>{float(0.3 / sum), float(0.25 / sum), float(0.2 / sum), float(0.15 / sum)}));
  }
}

// Weights whose sum overflows, or so small that they are subnormal, still give their shares, summing to 1.
TEST_F(SkinWeightTest, ExtremeWeightsKeepTheirShares)
{
  // Four weights of 1e308 overflow when summed, yet each gets 0.25. The max and its half give 2/3
  // and 1/3. Subnormals 1e-310 and 3e-310 give 0.75 to joint 1 and 0.25 to joint 0. Two of the
  // smallest subnormal, 5e-324, split evenly.
  const double big = std::numeric_limits<double>::max();
  const struct
  {
    std::vector<double> weights; // of joints 0, 1, ...
    std::vector<float> shares;   // strongest first
  } cases[] = {{{1e308, 1e308, 1e308, 1e308}, {0.25f, 0.25f, 0.25f, 0.25f}},
               {{big, big / 2}, {2.0f / 3.0f, 1.0f / 3.0f, 0, 0}},
               {{1e-310, 3e-310}, {0.75f, 0.25f, 0, 0}},
               {{5e-324, 5e-324}, {0.5f, 0.5f, 0, 0}}};
  for (const auto& c : cases)
  {
    exporter.reset(); // a new copy of the document, with this case's joints
    // doc keeps the objects of earlier cases; each case's mesh reads only its own tag.
    HostObject& op = AddObject({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2, 2}});
    auto tag = std::make_unique<host::WeightTag>();
    for (double weight : c.weights)
      tag->AddJoint(AddJoint(vlm::ObjectType::Joint, "Joint"), {weight, weight, weight});
    op.AddTag(std::move(tag));
    GLTFMesh mesh;
    AddMesh(op, mesh);
    const SkinData skin = Skin(mesh);
    ASSERT_EQ(skin.weights.size(), 12u);
    // Only the first vertex is checked; all three points carry the same weights.
    for (size_t i = 0; i < 4; ++i)
      EXPECT_FLOAT_EQ(skin.weights[i], c.shares[i]) << c.weights[0] << " slot " << i;
  }
}

TEST_F(SkinWeightTest, NegativeOrNonFiniteWeightFailsNamingObjectAndPoint)
{
  const struct
  {
    double weight;
    const char* text;
  } cases[] = {{-0.5, "-0.5"},
               {std::numeric_limits<double>::quiet_NaN(), "nan"},
               {std::numeric_limits<double>::infinity(), "inf"},
               {-std::numeric_limits<double>::infinity(), "-inf"}};
  for (const auto& c : cases)
  {
    HostObject& op = AddObject({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2, 2}});
    op.SetName("Bad");
    auto tag = std::make_unique<host::WeightTag>();
    tag->AddJoint(AddJoint(vlm::ObjectType::Joint, "Bone"), {1.0, 1.0, 1.0});
    // Point 2's weight for the second joint (joint 1) is the bad one. The first joint's weights
    // are all valid, so the error must come from this entry.
    tag->AddJoint(AddJoint(vlm::ObjectType::Joint, "Other"), {0.0, 0.0, c.weight});
    op.AddTag(std::move(tag));
    GLTFMesh mesh;
    // Extracted directly, without the exporter, so the failure surfaces as the result.
    vlm::Result<void> result = mesh.Extract(mesh._buffer, &op, &doc, options);
    ASSERT_FALSE(result.IsOk()) << c.text;
    EXPECT_EQ(result.GetError().GetMessage(), std::string("Skinned object \"Bad\": point 2 has the weight ") + c.text +
                                                  " for joint 1; weights must be finite and not negative");
  }
}

struct JointCountCase
{
  // Number of entries in the skin.
  int32_t jointCount;
  // Whether extraction should succeed.
  bool fits;
};

class JointCountTest : public InProcessHostWithParam<JointCountCase>
{
};

// JOINTS_0 holds UInt16 indices: a skin of 65536 joints still fits, its last joint written as 65535.
TEST_P(JointCountTest, SkinsBeyondUInt16JointIndicesFailNamingTheObject)
{
  const JointCountCase& c = GetParam();
  host::HostDocument doc;
  const HostObject& joint = *doc.InsertObject(std::make_unique<HostObject>(vlm::ObjectType::Joint));
  HostObject& op = *doc.InsertObject(std::make_unique<HostObject>(vlm::ObjectType::Polygon));
  op.SetName("Crowd");
  op.SetPoints({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  op.SetPolygons({{0, 1, 2, 2}});
  auto tag = std::make_unique<host::WeightTag>();
  // Every entry names the same joint object. Only entry 65535 carries weights, so all three points
  // follow it fully and its index, 65535, is the largest that JOINTS_0 holds.
  for (int32_t j = 0; j < c.jointCount; ++j)
    tag->AddJoint(joint, j == 65535 ? std::vector<double>{1, 1, 1} : std::vector<double>{});
  op.AddTag(std::move(tag));
  GLTFMesh mesh;
  // Default options are enough; the joint count alone decides success.
  vlm::Result<void> result = mesh.Extract(mesh._buffer, &op, &doc, GLTFOptions{});
  if (!c.fits)
  {
    ASSERT_FALSE(result.IsOk());
    EXPECT_EQ(result.GetError().GetMessage(), "Skinned object \"Crowd\": its skin has " + std::to_string(c.jointCount) +
                                                  " joints, more than the 65536 that JOINTS_0 can number");
    return;
  }
  ASSERT_TRUE(result.IsOk()) << result.GetError().ToString();
  const GLTFPrimitive& p = mesh._primitive;
  // Each point's only weight is on joint 65535; the unused slots name joint 0.
  EXPECT_EQ(ReadElements<uint16_t>(mesh._buffer._data, p._jointView, p._jointAccessor, 4),
            (std::vector<uint16_t>{65535, 0, 0, 0, 65535, 0, 0, 0, 65535, 0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Mesh, JointCountTest,
                         ::testing::Values(JointCountCase{65536, true}, JointCountCase{65537, false}));

TEST_F(SkinWeightTest, NoSkinJointNoJointsOrWeights)
{
  HostObject& op = AddObject({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2, 2}});
  auto tag = std::make_unique<host::WeightTag>();
  // A null object is the only entry, so the skin has no joints.
  tag->AddJoint(AddJoint(vlm::ObjectType::Null, "Null"), {1, 1, 1});
  op.AddTag(std::move(tag));
  GLTFMesh mesh;
  AddMesh(op, mesh);

  EXPECT_FALSE(mesh._primitive._jointAccessor._isUsed);
  EXPECT_FALSE(mesh._primitive._weightAccessor._isUsed);
  // Only the index and vertex views remain, with no joint or weight views.
  EXPECT_EQ(Exporter()._bufferViews.size(), 2u);
}

// A file that holds the mesh edge cases glTF is strict about, for the validator: index 65535, an unused point and a
// degenerate triangle (no normal of their own), a point without weight and one weighted by a null object only.
TEST_F(SkinWeightTest, EdgeCasesWriteAValidFile)
{
  // 65536 points force the index 65535, and with it 32-bit indices. The y values alternate between
  // 0 and 1, so the triangle (0, 1, 65535) has area.
  std::vector<vlm::Vector> line(65536);
  for (size_t i = 0; i < line.size(); ++i)
    line[i] = {double(i), double(i % 2), 0};
  AddObject(std::move(line), {{0, 1, 65535, 65535}}).SetName("Line");
  // Triangle (1, 3, 3) is degenerate and point 4 is unused; neither gets a face normal. Points 3
  // and 4 have no weight at all.
  HostObject& legs = AddObject({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {5, 5, 5}}, {{0, 1, 2, 2}, {1, 3, 3, 3}});
  legs.SetName("Legs");
  legs.AddTag(std::make_unique<host::PhongTag>());
  auto tag = std::make_unique<host::WeightTag>();
  //                                       points:  0    1    2    3    4
  tag->AddJoint(AddJoint(vlm::ObjectType::Null, "Marker"), {0.0, 0.0, 1.0, 0.0, 0.0});
  tag->AddJoint(AddJoint(vlm::ObjectType::Joint, "Bone"), /**/ {1.0, 0.5, 0.0, 0.0, 0.0});
  legs.AddTag(std::move(tag));

  options._binary = true;
  const std::string path = vlmtest::OutputPath("mesh/edge_cases.glb");
  exporter = GLTFExporter::Create(&doc, vlm::Filename(vlm::String(path)), options);
  vlm::Result<void> result = exporter->Export();
  // WriteGLB runs only after Export succeeds, so the first error is the one reported.
  if (result)
    result = exporter->WriteGLB();
  ASSERT_TRUE(result.IsOk()) << result.GetError().ToString();
  tinygltf::Model model;
  ASSERT_TRUE(vlmtest::LoadGltf(path, model));

  for (const tinygltf::Node& node : model.nodes)
  {
    if (node.mesh < 0)
      continue;
    SCOPED_TRACE(node.name);
    const tinygltf::Primitive& primitive = model.meshes.at(size_t(node.mesh)).primitives.at(0);
    const tinygltf::Accessor& indices = model.accessors.at(size_t(primitive.indices));
    // The long line needs 32-bit indices, while the small objects keep 16-bit ones.
    EXPECT_EQ(indices.componentType, node.name == "Line" ? UNSIGNED_INT : UNSIGNED_SHORT);
    if (node.name != "Legs")
      continue;
    const std::vector<float> normals = vlmtest::AccessorFloats(model, primitive.attributes.at("NORMAL"));
    // Every normal, including those of the unused point and the degenerate triangle, must have
    // unit length.
    for (size_t n = 0; n < normals.size(); n += 3)
      EXPECT_NEAR(std::hypot(normals[n], normals[n + 1], normals[n + 2]), 1.0, 1e-6) << "normal " << n / 3;
    const std::vector<float> weights = vlmtest::AccessorFloats(model, primitive.attributes.at("WEIGHTS_0"));
    for (size_t w = 0; w < weights.size(); w += 4)
      EXPECT_FLOAT_EQ(weights[w] + weights[w + 1] + weights[w + 2] + weights[w + 3], 1.0f) << "vertex " << w / 4;
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Materials

struct MaterialCase
{
  // Value passed to SetMode for the quad.
  int32_t mode;
  bool doubleSided;
  // Expected alphaMode string.
  const char* alphaMode;
  // Expected alpha of baseColorFactor.
  double alpha;
};

class MaterialTest : public MeshTest, public ::testing::WithParamInterface<MaterialCase>
{
};

TEST_P(MaterialTest, DefaultMaterialAndModeQuery)
{
  const MaterialCase& param = GetParam();
  options._doubleSided = param.doubleSided;
  HostObject& op = AddQuad();
  // Mode 1 turns the default material into BLEND with alpha 0; modes 0 and 2 leave it opaque.
  op.SetMode(0, param.mode);
  GLTFMesh mesh;
  AddMesh(op, mesh);

  ASSERT_EQ(Exporter()._materials.size(), 1u);
  const vlm::DataDictionary& material = Entry(Exporter()._materials, 0);
  const vlm::DataDictionary& pbr = *material.Find(GLTFKeys::pbrMetallicRoughness)->As<vlm::DictionaryRef>();
  // The default material is white with metallic and roughness 1, no emission, no cutoff and an
  // empty name.
  EXPECT_EQ(Numbers(pbr, GLTFKeys::baseColorFactor), (std::vector<double>{1, 1, 1, param.alpha}));
  EXPECT_EQ(pbr.Find(GLTFKeys::metallicFactor)->As<double>(), 1.0);
  EXPECT_EQ(pbr.Find(GLTFKeys::roughnessFactor)->As<double>(), 1.0);
  EXPECT_EQ(Numbers(material, GLTFKeys::emissiveFactor), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(material.Find(GLTFKeys::alphaMode)->As<vlm::String>(), param.alphaMode);
  EXPECT_EQ(material.Find(GLTFKeys::alphaCutoff), nullptr);
  EXPECT_EQ(material.Find(GLTFKeys::doubleSided)->As<bool>(), param.doubleSided);
  EXPECT_EQ(material.Find(GLTFKeys::name)->As<vlm::String>(), "");
}

INSTANTIATE_TEST_SUITE_P(Mesh, MaterialTest,
                         ::testing::Values(MaterialCase{0, false, "OPAQUE", 1.0}, MaterialCase{1, true, "BLEND", 0.0},
                                           MaterialCase{2, false, "OPAQUE", 1.0}));

// Host materials arrive with texture tags; here the descriptor's material is set as the texture tag would set it.
TEST_F(MeshTest, MeshesOfOneHostMaterialShareItsEntry)
{
  host::HostMaterial hostMaterial;
  const int32_t hostMaterials[] = {1, 1, 0, 0};
  std::vector<int64_t> materialOfMesh;
  for (int32_t usesHostMaterial : hostMaterials)
  {
    GLTFMesh mesh;
    MaterialDescriptor descriptor = MaterialDescriptor::MakeDefault();
    if (usesHostMaterial)
    {
      descriptor._material = &hostMaterial;
      // The test does the lookup the texture tag would do. The first mesh finds no entry and
      // creates material 0; the second finds it and reuses that index.
      auto known = Exporter()._materialIndices.find(&hostMaterial);
      if (known != Exporter()._materialIndices.end())
        descriptor._materialIndex = known->second;
    }
    Extract(AddQuad(), mesh, descriptor);
    vlm::Result<int32_t> meshIndex = Exporter().AddMesh(mesh, descriptor);
    ASSERT_TRUE(meshIndex.IsOk());
    const vlm::DataDictionary& entry = Entry(Exporter()._meshes, size_t(meshIndex.GetValue()));
    materialOfMesh.push_back(
        Integer(Entry(*entry.Find(GLTFKeys::primitives)->As<vlm::ArrayRef>(), 0), GLTFKeys::material));
  }
  // Meshes without a host material each get an entry of their own.
  EXPECT_EQ(materialOfMesh, (std::vector<int64_t>{0, 0, 1, 2}));
  EXPECT_EQ(Exporter()._materials.size(), 3u);
  // Only the host material is recorded for sharing.
  EXPECT_EQ(Exporter()._materialIndices.size(), 1u);
}

TEST_F(MeshTest, AlphaCutoffOnlyForMask)
{
  for (const char* mode : {"MASK", "BLEND", "OPAQUE"})
  {
    // Colour, metallic 0.2, roughness 0.7, emission, the alpha mode, and the cutoff 0.3.
    MaterialDescriptor descriptor(ColorAlpha{0.5, 0.25, 1, 1}, 0.2, 0.7, vlm::Vector{0.1, 0, 0}, mode, 0.3);
    vlm::Result<int32_t> index = Exporter().AddMaterial(descriptor);
    ASSERT_TRUE(index.IsOk());
    const vlm::DataDictionary& material = Entry(Exporter()._materials, size_t(index.GetValue()));
    const vlm::DataValue* cutoff = material.Find(GLTFKeys::alphaCutoff);
    EXPECT_EQ(cutoff != nullptr, std::string(mode) == "MASK") << mode;
    // When the cutoff is absent, 0.3 is compared with itself, so only a written cutoff is checked.
    EXPECT_EQ(cutoff ? cutoff->As<double>() : 0.3, 0.3);
    const vlm::DataDictionary& pbr = *material.Find(GLTFKeys::pbrMetallicRoughness)->As<vlm::DictionaryRef>();
    EXPECT_EQ(Numbers(pbr, GLTFKeys::baseColorFactor), (std::vector<double>{0.5, 0.25, 1, 1}));
    EXPECT_EQ(pbr.Find(GLTFKeys::metallicFactor)->As<double>(), 0.2);
    EXPECT_EQ(Numbers(material, GLTFKeys::emissiveFactor), (std::vector<double>{0.1, 0, 0}));
  }
}

// ---------------------------------------------------------------------------------------------------------------
// The walk and errors

TEST_F(MeshTest, PolygonObjectWithoutPolygonsGetsNoMesh)
{
  // This object has points but no polygons, so it gets neither a mesh nor a node.
  AddObject({{0, 0, 0}, {1, 0, 0}}, {});
  AddQuad();
  ASSERT_TRUE(Exporter().Export().IsOk());
  EXPECT_EQ(Exporter()._meshes.size(), 1u);
  const vlm::DataValue* nodes = Exporter()._jsonDoc->Find(GLTFKeys::nodes);
  ASSERT_NE(nodes, nullptr);
  EXPECT_EQ(nodes->As<vlm::ArrayRef>()->size(), 1u);
}

TEST_F(MeshTest, Errors)
{
  GLTFMesh mesh;
  MaterialDescriptor descriptor = MaterialDescriptor::MakeDefault();
  // A null object fails the argument check before any extraction.
  vlm::Result<void> noObject = Exporter().ExtractMesh(nullptr, mesh, descriptor);
  ASSERT_FALSE(noObject.IsOk());
  EXPECT_EQ(noObject.GetError().GetMessage(), "Illegal argument: Condition op not fulfilled. ");

  HostObject& noPolygons = AddObject({{0, 0, 0}}, {});
  // Points without polygons fail with the NULLPTR class.
  vlm::Result<void> noGeometry = GLTFMesh().Extract(mesh._buffer, &noPolygons, &doc, options);
  ASSERT_FALSE(noGeometry.IsOk());
  EXPECT_EQ(noGeometry.GetError().GetClass(), vlm::ErrorClass::NULLPTR);
  EXPECT_EQ(noGeometry.GetError().GetMessage(), "No Geometry Data.");

  HostObject& fewUVs = AddObject({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2, 2}, {2, 1, 0, 0}});
  // One UVW entry for two polygons.
  fewUVs.AddTag(std::make_unique<host::UVWTag>(std::vector<vlm::PolygonUVW>(1)));
  vlm::Result<void> uvs = GLTFMesh().Extract(mesh._buffer, &fewUVs, &doc, options);
  ASSERT_FALSE(uvs.IsOk());
  EXPECT_EQ(uvs.GetError().GetMessage(), "GLTFPrimitive::SplitVertices Fewer UVW entries than polygons.");

  GLTFPrimitive primitive;
  // Already holding one entry, so the precondition that the joints are not yet populated fails.
  std::vector<JointIndices> joints(1);
  std::vector<JointWeights> weights;
  vlm::Result<void> populated = primitive.CollectJointWeights(&fewUVs, &doc, 0, joints, weights);
  ASSERT_FALSE(populated.IsOk());
  EXPECT_EQ(populated.GetError().GetMessage(), "Illegal argument: Condition !joints.IsPopulated() not fulfilled. ");

  const vlm::Vector position{};
  VertexData vertexData(1, false, false, &position);
  std::vector<vlm::Vector> initPositions(1);
  // One initial position while the last argument is false breaks the pairing rule in the message:
  // no positions unless a morph target, and then one per vertex.
  vlm::Result<void> written =
      primitive.WriteVertexAttributes(mesh._buffer, vertexData, initPositions, 1.0, false, false);
  ASSERT_FALSE(written.IsOk());
  EXPECT_EQ(written.GetError().GetMessage(),
            "Illegal argument: Condition (init_positions.GetCount() == 0 && !isTarget) || "
            "(init_positions.GetCount() == vertex_data.GetCount() && isTarget) not fulfilled. ");
}

} // namespace
