/*
 * Unit tests for VertexData, which turns each mesh corner (a point index with a normal and a UV)
 * into a vertex index. CompareVertex gives a point its own index for the first key seen there, and
 * appends a new vertex, numbered after all points, for each further distinct key at that point.
 * The tests cover this numbering, bitwise key equality for signed zeros and NaNs, growth under
 * many keys, and the normal and UV flags chosen at construction. They also cover the errors for
 * out-of-range indices and for failed construction.
 */
#include "vertexdata.h"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace
{

using vlm::Vector;

// Puts NaN components into keys. A NaN never compares equal, so such a key can never be found
// again.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// The ASSERT leaves only this helper, not the calling test. Its purpose is to skip the GetError
// calls when the result holds a value.
template <typename T> void ExpectError(const vlm::Result<T>& result, vlm::ErrorClass cls, const std::string& message)
{
  ASSERT_FALSE(result.IsOk());
  EXPECT_EQ(result.GetError().GetClass(), cls);
  EXPECT_EQ(result.GetError().GetMessage(), message);
}

// == alone treats 0.0 and -0.0 as equal, so the sign bits are checked too. Any NaN component makes
// the result false.
bool SameBits(const Vector32& a, const Vector32& b)
{
  return std::signbit(a.x) == std::signbit(b.x) && std::signbit(a.y) == std::signbit(b.y) &&
         std::signbit(a.z) == std::signbit(b.z) && a.x == b.x && a.y == b.y && a.z == b.z;
}

// On failure the EXPECT records the error and -1 is returned, so the calling loop keeps running.
// No valid vertex index can equal -1.
int32_t Split(VertexData& data, int32_t point, Vector32 normal, Vector32 uv = {})
{
  vlm::Result<int32_t> vertex = data.CompareVertex(point, normal, uv);
  EXPECT_TRUE(vertex.IsOk());
  return vertex.IsOk() ? vertex.GetValue() : -1;
}

TEST(VertexDataTest, KeyHashes)
{
  // Pins exact hash values, so any change to the hash formula shows up here.
  EXPECT_EQ((VertexKey{1, {0, 0, 0}, {0, 0, 0}}.GetHashCode()), 961u);
  EXPECT_EQ((VertexKey{0, {0, 0, 1.0f}, {0, 0, 0}}.GetHashCode()), 31215301200u);
  // The hash depends on the sign of zero, matching the bitwise equality the later tests expect.
  EXPECT_NE((VertexKey{0, {0, 0, 1}, {0, 0, 0}}.GetHashCode()), (VertexKey{0, {-0.0f, 0, 1}, {0, 0, 0}}.GetHashCode()));
}

// Two triangles over four points, every corner of a point with the same normal and UV, plus a fifth unused point.
TEST(VertexDataTest, MatchingCornersKeepTheirPoints)
{
  // Point 4 is never referenced by a corner, so it keeps the default normal and UV.
  const std::vector<Vector> positions{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 5, 5}};
  const std::array<int32_t, 6> corners{0, 1, 2, 0, 2, 3};
  VertexData data(5, true, true, positions.data());
  ASSERT_FALSE(data.GetError());

  for (int32_t point : corners)
  {
    // The UV is taken from the position, so every corner of a point brings the same key; for
    // example point 2 always gets UV (1, 1, 0).
    Vector32 uv{float(positions[point].x), float(positions[point].y), 0};
    EXPECT_EQ(Split(data, point, {0, 0, 1}, uv), point);
  }
  // No corner introduced a second key, so no vertex was appended; the unused point is still
  // counted.
  EXPECT_EQ(data.GetCount(), 5);
  for (int32_t point = 0; point < 4; ++point)
  {
    EXPECT_TRUE(SameBits(data.GetVertexNormal(point).GetValue(), Vector32{0, 0, 1}));
    EXPECT_EQ(data.GetVertexUV(point).GetValue().get().x, float(positions[point].x));
  }
  const Vector& unused = data.GetVertexPosition(4).GetValue();
  EXPECT_EQ(unused.x, 5.0);
  // A vertex never set reads back as all zeros with positive signs.
  EXPECT_TRUE(SameBits(data.GetVertexNormal(4).GetValue(), Vector32{}));
  EXPECT_TRUE(SameBits(data.GetVertexUV(4).GetValue(), Vector32{}));
}

// A cube with one normal per face: every point is split into three vertices, numbered as the corners bring them.
TEST(VertexDataTest, CubeWithFaceNormalsGivesTwentyFourVertices)
{
  std::vector<Vector> positions;
  for (int32_t i = 0; i < 8; ++i)
    positions.push_back({double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
  struct Face
  {
    std::array<int32_t, 4> quad;
    Vector32 normal;
  };
  const Face faces[] = {
      {{0, 2, 3, 1}, {0, 0, -1}}, {{4, 5, 7, 6}, {0, 0, 1}},  {{0, 1, 5, 4}, {0, -1, 0}},
      {{2, 6, 7, 3}, {0, 1, 0}},  {{0, 4, 6, 2}, {-1, 0, 0}}, {{1, 3, 7, 5}, {1, 0, 0}},
  };
  // Normals only. The final GetVertexUV therefore fails with ILLEGALSTATE.
  VertexData data(8, true, false, positions.data());
  ASSERT_FALSE(data.GetError());

  // reached marks the points already visited. firstNormal keeps the normal that each point's own
  // index ends up with.
  std::array<bool, 8> reached{};
  std::array<Vector32, 8> firstNormal{};
  int32_t nextAppended = 8;
  for (const Face& face : faces)
  {
    // Each quad is split into the triangles 0,1,2 and 0,2,3, so corners 0 and 2 are visited twice
    // per face.
    for (int32_t corner : {0, 1, 2, 0, 2, 3})
    {
      const int32_t point = face.quad[corner];
      const int32_t vertex = Split(data, point, face.normal);
      // A later corner of a point either takes the next appended index (a new normal) or reuses an
      // earlier vertex (its face's second visit).
      if (!reached[point])
      {
        EXPECT_EQ(vertex, point) << "the first corner of a point keeps its index";
        firstNormal[point] = face.normal;
      }
      else if (vertex >= 8 && vertex == nextAppended)
        ++nextAppended;
      reached[point] = true;
      EXPECT_LT(vertex, nextAppended) << "appended vertices are numbered in order of first use";
      EXPECT_TRUE(SameBits(data.GetVertexNormal(vertex).GetValue(), face.normal));
      const Vector& position = data.GetVertexPosition(vertex).GetValue();
      EXPECT_EQ(position.x, positions[point].x);
      EXPECT_EQ(position.y, positions[point].y);
      EXPECT_EQ(position.z, positions[point].z);
      // Asking again with an equal key must return the same vertex and must not append one.
      EXPECT_EQ(Split(data, point, face.normal), vertex) << "an equal key finds the same vertex";
    }
  }
  // Each of the 8 points lies on 3 faces, giving 3 vertices per point, so 16 vertices are appended
  // after the original 8.
  EXPECT_EQ(nextAppended, 24);
  EXPECT_EQ(data.GetCount(), 24);
  // Point 0, for example, is first reached by face 0, so vertex 0 keeps (0, 0, -1).
  for (int32_t point = 0; point < 8; ++point)
    EXPECT_TRUE(SameBits(data.GetVertexNormal(point).GetValue(), firstNormal[point])) << "point " << point;
  ExpectError(data.GetVertexUV(0), vlm::ErrorClass::ILLEGALSTATE, "");
}

// Keys are equal only when their hashes and their IEEE values are: ±0.0 differ, a NaN never matches.
TEST(VertexDataTest, SignedZerosAndNaNsMakeNewVertices)
{
  // Every case uses a single point, so index 0 is that point and indices 1 and up are appended.
  const Vector position{1, 2, 3};
  struct Case
  {
    const char* name;
    std::vector<Vector32> normals;
    std::vector<int32_t> expected;
    int32_t count;
  };
  // Signed zero: the -0.0 key is new but is found again later. NaN first: even the first key takes
  // index 0, and each repeat appends. NaN later: 0 is found again after the two NaN keys.
  const Case cases[] = {
      {"signed zero", {{0, 0, 1}, {-0.0f, 0, 1}, {0, 0, 1}, {-0.0f, 0, 1}}, {0, 1, 0, 1}, 2},
      {"NaN first", {{NaN, 0, 1}, {NaN, 0, 1}, {NaN, 0, 1}}, {0, 1, 2}, 3},
      {"NaN later", {{0, 0, 1}, {0, NaN, 1}, {0, NaN, 1}, {0, 0, 1}}, {0, 1, 2, 0}, 3},
  };
  for (const Case& c : cases)
  {
    // A fresh object per case keeps the counts of one case from adding to the next.
    VertexData data(1, true, false, &position);
    for (size_t i = 0; i < c.normals.size(); ++i)
      EXPECT_EQ(Split(data, 0, c.normals[i]), c.expected[i]) << c.name << ", corner " << i;
    EXPECT_EQ(data.GetCount(), c.count) << c.name;
  }
}

// Without normals the split follows the UVs alone.
TEST(VertexDataTest, UVsAloneSplitPoints)
{
  const std::vector<Vector> positions{{0, 0, 0}, {1, 0, 0}};
  // Normals off, UVs on.
  VertexData data(2, false, true, positions.data());
  EXPECT_EQ(Split(data, 0, {}, {0, 0, 0}), 0);
  // Trace: a new UV on point 0 appends vertex 2. Point 1 then takes its own index 1 even with the
  // same UV, because the key includes the point index.
  EXPECT_EQ(Split(data, 0, {}, {0.5f, 0, 0}), 2);
  EXPECT_EQ(Split(data, 1, {}, {0.5f, 0, 0}), 1);
  EXPECT_EQ(Split(data, 0, {}, {0, 0, 0}), 0);
  EXPECT_EQ(data.GetCount(), 3);
  EXPECT_EQ(data.GetVertexUV(2).GetValue().get().x, 0.5f);
  // The appended vertex copies the position of point 0.
  EXPECT_EQ(data.GetVertexPosition(2).GetValue().get().x, 0.0);

  ExpectError(data.SetVertexNormal(0, {0, 0, 1}), vlm::ErrorClass::ILLEGALARGUMENT,
              "VertexData::SetVertexNormal Normals unavailable.");
  // Without normals, setting one fails as an illegal argument and reading one fails as an illegal
  // state with no message.
  ExpectError(data.GetVertexNormal(0), vlm::ErrorClass::ILLEGALSTATE, "");
}

// Many points with four normals each: the keys beyond the first of each point grow the map many times.
TEST(VertexDataTest, ManySplitsKeepEveryKey)
{
  constexpr int32_t pointCount = 5000;
  // All positions are equal, so only the point index tells the keys apart.
  const std::vector<Vector> positions(pointCount, Vector{1, 1, 1});
  const Vector32 normals[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}};
  VertexData data(pointCount, true, false, positions.data());
  std::vector<int32_t> first;
  for (const Vector32& normal : normals)
    for (int32_t point = 0; point < pointCount; ++point)
      first.push_back(Split(data, point, normal));
  EXPECT_EQ(data.GetCount(), 4 * pointCount);

  // A second pass over the same keys must find every one of them and leave the count unchanged.
  size_t i = 0;
  for (const Vector32& normal : normals)
    for (int32_t point = 0; point < pointCount; ++point)
      ASSERT_EQ(Split(data, point, normal), first[i++]);
  EXPECT_EQ(data.GetCount(), 4 * pointCount);
}

TEST(VertexDataTest, IndicesOutOfRangeFail)
{
  const std::vector<Vector> positions{{0, 0, 0}, {1, 0, 0}};
  VertexData data(2, true, true, positions.data());
  // With 2 points, -1 and 2 lie just outside the valid range.
  for (int32_t index : {-1, 2})
  {
    ExpectError(data.CompareVertex(index, {}, {}), vlm::ErrorClass::ILLEGALARGUMENT,
                "VertexData::CompareVertex Index Out of Range");
    // SetVertexNormal and SetVertexUV share one message. The vertex getters for normal and UV
    // carry an empty message.
    ExpectError(data.SetVertexNormal(index, {}), vlm::ErrorClass::ILLEGALARGUMENT,
                "VertexData::SetData Index out of range.");
    ExpectError(data.SetVertexUV(index, {}), vlm::ErrorClass::ILLEGALARGUMENT,
                "VertexData::SetData Index out of range.");
    ExpectError(data.GetVertexPosition(index), vlm::ErrorClass::ILLEGALARGUMENT,
                "VertexData::GetVertexPosition Index out of range.");
    ExpectError(data.GetVertexNormal(index), vlm::ErrorClass::ILLEGALARGUMENT, "");
    ExpectError(data.GetVertexUV(index), vlm::ErrorClass::ILLEGALARGUMENT, "");
  }
  // Index 0 is valid here. This call fails only because the object was built without UVs.
  ExpectError(VertexData(2, true, false, positions.data()).SetVertexUV(0, {}), vlm::ErrorClass::ILLEGALARGUMENT, "");
}

TEST(VertexDataTest, FailedConstructionLeavesObjectUninitialized)
{
  // Null positions give an ILLEGALSTATE construction error. Every later call reports the object as
  // uninitialized.
  VertexData absent(3, true, true, nullptr);
  ASSERT_TRUE(absent.GetError());
  EXPECT_EQ(absent.GetError()->GetClass(), vlm::ErrorClass::ILLEGALSTATE);
  ExpectError(absent.CompareVertex(0, {}, {}), vlm::ErrorClass::ILLEGALSTATE,
              "VertexData::CompareVertex Object uninitialized");
  ExpectError(absent.SetVertexNormal(0, {}), vlm::ErrorClass::ILLEGALSTATE, "VertexData::SetData Object uninitialized");

  const Vector position{};
  // A negative count fails with ILLEGALARGUMENT. Later calls still report ILLEGALSTATE, the same
  // as for null positions.
  VertexData negative(-1, true, true, &position);
  ASSERT_TRUE(negative.GetError());
  EXPECT_EQ(negative.GetError()->GetClass(), vlm::ErrorClass::ILLEGALARGUMENT);
  EXPECT_EQ(negative.GetError()->GetMessage(), vlm::IllegalArgumentText("pointCount >= 0"));
  ExpectError(negative.CompareVertex(0, {}, {}), vlm::ErrorClass::ILLEGALSTATE,
              "VertexData::CompareVertex Object uninitialized");
}

} // namespace
