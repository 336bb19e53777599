/*
 * Tests the glTF data helpers: interned keys, component type names, and the append path. On that
 * path GLTFBuffer writes little-endian elements, the GLTFBufferView grows its byte length, and the
 * GLTFAccessor updates its count and per-component min and max. The accessor's type fixes how many
 * components each element has, and a mismatched append is refused without changing buffer, view or
 * accessor. Also covered are padding, base64 and data URIs, a buffer that grows in pieces past 16
 * MiB, and the helpers that turn vectors and colors into value lists.
 */
#include "gltfdata.h"
#include "inprocess.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace
{

class GltfDataTest : public vlmtest::InProcessHost
{
};

std::vector<float> FloatValues(const vlm::ValueArray& list)
{
  std::vector<float> values;
  for (const vlm::DataValue& value : list)
    values.push_back(value.As<float>());
  return values;
}

std::vector<int64_t> IntValues(const vlm::ValueArray& list)
{
  std::vector<int64_t> values;
  for (const vlm::DataValue& value : list)
    values.push_back(value.As<int64_t>());
  return values;
}

// The EXPECT inside lets a failed GetMin still fail the test while the helper returns the list.
// MaxOf does the same for GetMax.
vlm::ValueArray MinOf(const GLTFAccessor& accessor)
{
  vlm::ValueArray list;
  EXPECT_TRUE(accessor.GetMin(list).IsOk());
  return list;
}

vlm::ValueArray MaxOf(const GLTFAccessor& accessor)
{
  vlm::ValueArray list;
  EXPECT_TRUE(accessor.GetMax(list).IsOk());
  return list;
}

// Reads a float as the buffer stores it, lowest byte first.
float FloatAt(const vlm::ByteArray& data, size_t offset)
{
  uint32_t bits = 0;
  for (size_t i = 0; i < 4; ++i)
    bits |= static_cast<uint32_t>(data[offset + i]) << (8 * i);
  return std::bit_cast<float>(bits);
}

TEST_F(GltfDataTest, KeysWithTheSameTextWriteTheSameMember)
{
  EXPECT_STREQ(GLTFKeys::textureScale.GetText(), "scale");
  EXPECT_STREQ(GLTFKeys::channelTarget.GetText(), "target");
  ASSERT_NE(GLTFKeys::scale.Get(), nullptr);
  // Keys are shared by text: textureScale and scale both have the text "scale", so Get returns the
  // same object for them. Keys with different text get different objects.
  EXPECT_EQ(GLTFKeys::textureScale.Get(), GLTFKeys::scale.Get());
  EXPECT_EQ(GLTFKeys::channelTarget.Get(), GLTFKeys::target.Get());
  EXPECT_NE(GLTFKeys::scale.Get(), GLTFKeys::target.Get());
  EXPECT_EQ(GLTFKeys::JOINTS_0.Get()->text, "JOINTS_0");
  EXPECT_EQ(GLTFKeys::bufferView.Get()->text, "bufferView");
}

TEST_F(GltfDataTest, GettersReturnTheirKeyObjects)
{
  const std::vector<std::pair<const vlm::InternedId*, const vlm::InternedId*>> cases = {
      {&GLTFKeys::Getters::index(), &GLTFKeys::index},
      {&GLTFKeys::Getters::scale(), &GLTFKeys::scale},
      {&GLTFKeys::Getters::textureScale(), &GLTFKeys::textureScale},
      {&GLTFKeys::Getters::target(), &GLTFKeys::target},
      {&GLTFKeys::Getters::channelTarget(), &GLTFKeys::channelTarget},
      {&GLTFKeys::Getters::output(), &GLTFKeys::output},
  };
  // Comparing addresses shows that each getter returns the key object itself, not a copy.
  for (const auto& [got, key] : cases)
    EXPECT_EQ(got, key) << key->GetText();
}

TEST_F(GltfDataTest, ComponentTypePrintsAsItsMemberName)
{
  EXPECT_EQ(GLTFTypeName(UNSIGNED_SHORT), "UNSIGNED_SHORT");
  EXPECT_EQ(GLTFTypeName(UNSIGNED_INT), "UNSIGNED_INT");
  EXPECT_EQ(GLTFTypeName(FLOAT), "FLOAT");
  // An unknown component value prints as its decimal number.
  EXPECT_EQ(GLTFTypeName(5121), "5121");
}

TEST_F(GltfDataTest, Vec3AppendsKeepBytesCountersAndFloatBounds)
{
  GLTFBuffer buffer;
  GLTFBufferView view(34962);
  GLTFAccessor accessor("VEC3", FLOAT, true);
  ASSERT_TRUE(buffer.AppendVec3(view, accessor, 1.0f, 2.0f, 3.0f).IsOk());
  EXPECT_EQ(FloatValues(MinOf(accessor)), (std::vector<float>{1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(FloatValues(MaxOf(accessor)), (std::vector<float>{1.0f, 2.0f, 3.0f}));

  // Bounds are kept per component. After (1, 2, 3) and then (0, 5, 3), min is (0, 2, 3) and max is
  // (1, 5, 3).
  ASSERT_TRUE(buffer.AppendVec3(view, accessor, 0.0f, 5.0f, 3.0f).IsOk());
  EXPECT_EQ(FloatValues(MinOf(accessor)), (std::vector<float>{0.0f, 2.0f, 3.0f}));
  EXPECT_EQ(FloatValues(MaxOf(accessor)), (std::vector<float>{1.0f, 5.0f, 3.0f}));

  EXPECT_EQ(accessor._count, 2);
  // Two VEC3 float elements are 2 × 3 × 4 = 24 bytes, counted alike in the view, the buffer and
  // its data.
  EXPECT_EQ(view._byteLength, 24);
  EXPECT_EQ(buffer._byteLength, 24);
  ASSERT_EQ(buffer._data.size(), 24u);
  EXPECT_EQ((std::vector<uint8_t>(buffer._data.begin(), buffer._data.begin() + 4)),
            (std::vector<uint8_t>{0x00, 0x00, 0x80, 0x3F})); // 1.0f, least significant byte first
  // Offset 16 is the second element's y: 12 bytes for the first element plus 4 for x.
  EXPECT_EQ(FloatAt(buffer._data, 16), 5.0f);
}

TEST_F(GltfDataTest, IntegerAppendsHaveInt64BoundsAndNativeWidthBytes)
{
  GLTFBuffer buffer;
  GLTFBufferView view(34963);
  GLTFAccessor accessor("SCALAR", UNSIGNED_SHORT, true);
  ASSERT_TRUE(buffer.AppendUInt16(view, accessor, 7).IsOk());
  ASSERT_TRUE(buffer.AppendUInt16(view, accessor, 2).IsOk());
  EXPECT_EQ(IntValues(MinOf(accessor)), (std::vector<int64_t>{2}));
  EXPECT_EQ(IntValues(MaxOf(accessor)), (std::vector<int64_t>{7}));
  // Each UNSIGNED_SHORT takes two bytes, low byte first, so 7 and 2 become 07 00 02 00.
  EXPECT_EQ(buffer._data, (vlm::ByteArray{0x07, 0x00, 0x02, 0x00}));

  GLTFAccessor wide("SCALAR", UNSIGNED_INT, true);
  // The new accessor shares the buffer and view, so its bytes start at offset 4.
  ASSERT_TRUE(buffer.AppendUInt32(view, wide, 0xFFFFFFFFu).IsOk());
  EXPECT_EQ(IntValues(MaxOf(wide)), (std::vector<int64_t>{0xFFFFFFFF})); // widened, not wrapped to -1
  EXPECT_EQ((vlm::ByteArray(buffer._data.begin() + 4, buffer._data.end())), (vlm::ByteArray{0xFF, 0xFF, 0xFF, 0xFF}));

  GLTFAccessor joints("VEC4", UNSIGNED_SHORT, true);
  ASSERT_TRUE(buffer.AppendUInt16Vec4(view, joints, 1, 0x0203, 3, 4).IsOk());
  // 0x0203 is stored as 03 02. The four components take 8 bytes, bringing both view and buffer to
  // 4 + 4 + 8 = 16.
  EXPECT_EQ((vlm::ByteArray(buffer._data.begin() + 8, buffer._data.end())),
            (vlm::ByteArray{0x01, 0x00, 0x03, 0x02, 0x03, 0x00, 0x04, 0x00}));
  EXPECT_EQ(view._byteLength, 16);
  EXPECT_EQ(buffer._byteLength, 16);
}

TEST_F(GltfDataTest, Mat4WritesSixteenFloatsInOrder)
{
  GLTFBuffer buffer;
  GLTFBufferView view(34962);
  GLTFAccessor accessor("MAT4", FLOAT, true);
  std::array<float, 16> values{};
  for (size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<float>(i) - 8.0f;
  ASSERT_TRUE(buffer.AppendMat4(view, accessor, values).IsOk());
  // Element component i lands at offset 4 × i, so one MAT4 element is 64 bytes and the accessor
  // keeps 16 bound components.
  ASSERT_EQ(buffer._data.size(), 64u);
  for (size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(FloatAt(buffer._data, 4 * i), values[i]) << i;
  EXPECT_EQ(MinOf(accessor).size(), 16u);
}

TEST_F(GltfDataTest, NegativeZeroAndNaNLeaveStoredBounds)
{
  GLTFBuffer buffer;
  GLTFBufferView view(34962);
  GLTFAccessor zero("SCALAR", FLOAT, true);
  ASSERT_TRUE(buffer.AppendFloat(view, zero, 0.0f).IsOk());
  ASSERT_TRUE(buffer.AppendFloat(view, zero, -0.0f).IsOk());
  // The results match a bound that changes only on a strictly smaller or larger value: -0 compares
  // equal to the stored +0, so +0 remains.
  EXPECT_FALSE(std::signbit(FloatValues(MinOf(zero))[0]));
  EXPECT_FALSE(std::signbit(FloatValues(MaxOf(zero))[0]));

  GLTFAccessor nan("VEC2", FLOAT, true);
  ASSERT_TRUE(buffer.AppendVec2(view, nan, std::numeric_limits<float>::quiet_NaN(), 1.0f).IsOk());
  ASSERT_TRUE(buffer.AppendVec2(view, nan, -5.0f, std::numeric_limits<float>::quiet_NaN()).IsOk());
  ASSERT_TRUE(buffer.AppendVec2(view, nan, 5.0f, 3.0f).IsOk());
  // Component 0 starts as NaN and keeps it, because -5 and 5 never compare less or greater than
  // NaN. Component 1 sees 1, NaN and 3, which gives min 1 and max 3.
  EXPECT_TRUE(std::isnan(FloatValues(MinOf(nan))[0]));
  EXPECT_TRUE(std::isnan(FloatValues(MaxOf(nan))[0]));
  EXPECT_EQ(FloatValues(MinOf(nan))[1], 1.0f);
  EXPECT_EQ(FloatValues(MaxOf(nan))[1], 3.0f);
}

TEST_F(GltfDataTest, GetMinAppendsOneValuePerComponent)
{
  GLTFAccessor empty("VEC3", FLOAT, false);
  // With no element appended, GetMin and GetMax add nothing to the list.
  EXPECT_TRUE(MinOf(empty).empty());
  EXPECT_TRUE(MaxOf(empty).empty());

  GLTFBuffer buffer;
  GLTFBufferView view(34962);
  GLTFAccessor uv("VEC2", FLOAT, true);
  ASSERT_TRUE(buffer.AppendVec2(view, uv, 0.25f, 0.75f).IsOk());
  vlm::ValueArray list{vlm::DataValue(int32_t{9})};
  ASSERT_TRUE(uv.GetMin(list).IsOk());
  ASSERT_EQ(list.size(), 3u); // what the list held stays in front
  EXPECT_EQ(list[0].As<int32_t>(), 9);
  EXPECT_EQ(list[1].As<float>(), 0.25f);
  EXPECT_EQ(list[2].As<float>(), 0.75f);

  GLTFAccessor copy = uv;
  ASSERT_TRUE(buffer.AppendVec2(view, uv, -1.0f, 0.0f).IsOk());
  // The copy holds its own count and bounds, so appending (-1, 0) to uv afterwards leaves the copy
  // at one element with min (0.25, 0.75).
  EXPECT_EQ(FloatValues(MinOf(copy)), (std::vector<float>{0.25f, 0.75f}));
  EXPECT_EQ(copy._count, 1);
}

TEST_F(GltfDataTest, RefusedElementChangesNothing)
{
  using Append = vlm::Result<void> (*)(GLTFBuffer&, GLTFBufferView&, GLTFAccessor&);
  struct Case
  {
    const char* type;
    Append fits;
    Append refused;
  };
  // Each lambda captures nothing, so it converts to the plain function pointer type Append.
  const Append vec2 = [](GLTFBuffer& b, GLTFBufferView& v, GLTFAccessor& a) { return b.AppendVec2(v, a, 1, 2); };
  const Append vec3 = [](GLTFBuffer& b, GLTFBufferView& v, GLTFAccessor& a) { return b.AppendVec3(v, a, 1, 2, 3); };
  const Append vec4 = [](GLTFBuffer& b, GLTFBufferView& v, GLTFAccessor& a) { return b.AppendVec4(v, a, 1, 2, 3, 4); };
  const Append scalar = [](GLTFBuffer& b, GLTFBufferView& v, GLTFAccessor& a) { return b.AppendFloat(v, a, 1); };
  const Append index = [](GLTFBuffer& b, GLTFBufferView& v, GLTFAccessor& a) { return b.AppendUInt16(v, a, 1); };
  const Append joints = [](GLTFBuffer& b, GLTFBufferView& v, GLTFAccessor& a)
  { return b.AppendUInt16Vec4(v, a, 1, 2, 3, 4); };
  const Append mat4 = [](GLTFBuffer& b, GLTFBufferView& v, GLTFAccessor& a) { return b.AppendMat4(v, a, {}); };
  // "vec3" is no glTF type: its first element fixes the component count.
  const Case cases[] = {{"VEC4", vec4, vec3},
                        {"VEC2", vec2, index},
                        {"SCALAR", scalar, joints},
                        {"VEC3", vec3, mat4},
                        {"vec3", vec3, vec2}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.type);
    GLTFBuffer buffer;
    GLTFBufferView view(34962);
    GLTFAccessor accessor(c.type, FLOAT, true);
    // Each refused append differs from the accessor's type in component count. For example, a MAT4
    // append into VEC3 carries 16 components against 3.
    ASSERT_TRUE(c.fits(buffer, view, accessor).IsOk());
    const vlm::ByteArray data = buffer._data;
    const std::vector<float> min = FloatValues(MinOf(accessor));

    vlm::Result<void> result = c.refused(buffer, view, accessor);
    ASSERT_FALSE(result.IsOk());
    EXPECT_EQ(result.GetError().GetClass(), vlm::ErrorClass::ILLEGALARGUMENT);
    // A refusal leaves the data, both byte lengths, the count and the bounds exactly as they were
    // after the first element.
    EXPECT_EQ(buffer._data, data);
    EXPECT_EQ(buffer._byteLength, static_cast<int64_t>(data.size()));
    EXPECT_EQ(view._byteLength, static_cast<int64_t>(data.size()));
    EXPECT_EQ(accessor._count, 1);
    EXPECT_EQ(FloatValues(MinOf(accessor)), min);
  }
}

TEST_F(GltfDataTest, TypeMismatchHasNoMessageText)
{
  GLTFBuffer buffer;
  GLTFBufferView view(34962);
  GLTFAccessor accessor("VEC4", FLOAT, true);
  vlm::Result<void> result = buffer.AppendVec3(view, accessor, 1, 2, 3);
  ASSERT_FALSE(result.IsOk());
  // The mismatch error carries no text, so only its class identifies it.
  EXPECT_EQ(result.GetError().GetMessage(), "");
}

TEST_F(GltfDataTest, IntegerAndFloatElementsDoNotMix)
{
  GLTFBuffer buffer;
  GLTFBufferView view(34962);
  GLTFAccessor accessor("SCALAR", FLOAT, true);
  ASSERT_TRUE(buffer.AppendFloat(view, accessor, 1.0f).IsOk());
  // A float accessor refuses an integer element even when the SCALAR shape matches. The data stays
  // at the single 4-byte float.
  vlm::Result<void> result = buffer.AppendUInt32(view, accessor, 2);
  ASSERT_FALSE(result.IsOk());
  EXPECT_EQ(result.GetError().GetClass(), vlm::ErrorClass::ILLEGALARGUMENT);
  EXPECT_EQ(accessor._count, 1);
  EXPECT_EQ(buffer._data.size(), 4u);
}

TEST_F(GltfDataTest, PadToFourBytesPadsWithSpacesAndCountsThem)
{
  struct Case
  {
    size_t length;
    size_t padded;
  };
  // Lengths are rounded up to a multiple of 4 with 0x20 bytes: 5 gets three bytes and 7 gets one,
  // while 8 and 0 stay as they are. _byteLength follows the data size.
  for (const Case c : {Case{5, 8}, Case{8, 8}, Case{0, 0}, Case{7, 8}})
  {
    SCOPED_TRACE(c.length);
    GLTFBuffer buffer;
    buffer._data.assign(c.length, 0xAB);
    buffer._byteLength = static_cast<int64_t>(c.length);
    ASSERT_TRUE(buffer.PadToFourBytes().IsOk());
    ASSERT_EQ(buffer._data.size(), c.padded);
    EXPECT_EQ(buffer._byteLength, static_cast<int64_t>(c.padded));
    for (size_t i = c.length; i < c.padded; ++i)
      EXPECT_EQ(buffer._data[i], 0x20);
  }
}

TEST_F(GltfDataTest, OddUInt16CountLeavesTwoBytesOver)
{
  GLTFBuffer buffer;
  GLTFBufferView view(34963);
  GLTFAccessor accessor("SCALAR", UNSIGNED_SHORT, true);
  for (uint16_t index : {0, 1, 2})
    ASSERT_TRUE(buffer.AppendUInt16(view, accessor, index).IsOk());
  // Three indexes of two bytes each make 6, which is 2 over a multiple of 4. Padding brings the
  // buffer to 8.
  EXPECT_EQ(buffer._byteLength % 4, 2);
  ASSERT_TRUE(buffer.PadToFourBytes().IsOk());
  EXPECT_EQ(buffer._byteLength, 8);
  EXPECT_EQ(view._byteLength, 6); // the padding belongs to the buffer, not to the view
}

TEST_F(GltfDataTest, AppendBytesAndPadToAlignment)
{
  vlm::ByteArray data;
  const uint8_t bytes[] = {1, 2, 3};
  vlm::Result<void> missing = AppendBytes(data, nullptr, 3);
  ASSERT_FALSE(missing.IsOk());
  EXPECT_EQ(missing.GetError().GetMessage(), "Illegal argument: Condition value not fulfilled. ");
  // A zero or negative count appends nothing and still succeeds; only a null pointer is refused.
  ASSERT_TRUE(AppendBytes(data, bytes, 0).IsOk());
  ASSERT_TRUE(AppendBytes(data, bytes, -1).IsOk());
  EXPECT_TRUE(data.empty());
  ASSERT_TRUE(AppendBytes(data, bytes, 3).IsOk());
  EXPECT_EQ(data, (vlm::ByteArray{1, 2, 3}));

  // PadToAlignment returns how many bytes it added: 3 bytes aligned to 8 need 5 zero bytes. Data
  // that is already aligned gets 0, and alignment 0 is refused.
  vlm::Result<int32_t> padding = PadToAlignment(data, 8, 0x00);
  ASSERT_TRUE(padding.IsOk());
  EXPECT_EQ(padding.GetValue(), 5);
  EXPECT_EQ(data, (vlm::ByteArray{1, 2, 3, 0, 0, 0, 0, 0}));
  EXPECT_EQ(PadToAlignment(data, 4, 0x20).GetValue(), 0);
  EXPECT_FALSE(PadToAlignment(data, 0, 0x20).IsOk());
}

TEST_F(GltfDataTest, EncodeBase64GivesStandardText)
{
  struct Case
  {
    const char* bytes;
    const char* text;
  };
  // RFC 4648, section 10.
  const Case cases[] = {{"", ""},
                        {"f", "Zg=="},
                        {"fo", "Zm8="},
                        {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="},
                        {"fooba", "Zm9vYmE="},
                        {"foobar", "Zm9vYmFy"}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.bytes);
    const vlm::ByteArray bytes(c.bytes, c.bytes + std::strlen(c.bytes));
    // The text starts non-empty, and the empty input yields the empty text, so EncodeBase64
    // replaces its output rather than appending to it.
    vlm::String text("previous text");
    ASSERT_TRUE(EncodeBase64(bytes, text).IsOk());
    EXPECT_EQ(text.Std(), c.text);
  }
}

TEST_F(GltfDataTest, DataUriIsPrefixAndBase64OfAllBytes)
{
  GLTFBuffer buffer;
  // FF 00 7F are 24 bits, which split into the 6-bit groups 63, 48, 1 and 63. That gives "/wB/"
  // with no padding, and SetDataUri puts the octet-stream base64 prefix in front.
  buffer._data = {0xFF, 0x00, 0x7F};
  vlm::String text;
  ASSERT_TRUE(EncodeBase64(buffer._data, text).IsOk());
  buffer.SetDataUri(text);
  EXPECT_EQ(buffer._uri.Std(), "data:application/octet-stream;base64,/wB/");
}

// A buffer past 16 MiB goes on in a new piece instead of being copied into a larger array: the pieces hold every byte
// in order, and the data URI is that of all of them.
TEST_F(GltfDataTest, LargeBufferGoesOnInPiecesThatKeepEveryByte)
{
  GLTFBuffer buffer;
  GLTFBufferView view(34962);
  GLTFAccessor accessor("MAT4", FLOAT, false);
  vlm::ByteArray expected;
  // 17 MiB in 64-byte matrices is 17 × 16384 = 278528 appends, enough to pass 16 MiB and start at
  // least one new piece.
  const size_t matrices = (size_t(17) << 20) / 64;
  for (size_t i = 0; i < matrices; ++i)
  {
    std::array<float, 16> values;
    for (size_t k = 0; k < values.size(); ++k)
      values[k] = static_cast<float>(i * values.size() + k);
    buffer.Reserve(sizeof values);
    ASSERT_TRUE(buffer.AppendMat4(view, accessor, values).IsOk());
    const auto* bytes = reinterpret_cast<const uint8_t*>(values.data());
    expected.insert(expected.end(), bytes, bytes + sizeof values);
  }
  const std::vector<std::span<const uint8_t>> pieces = buffer.GetPieces();
  EXPECT_GT(pieces.size(), 1u);
  vlm::ByteArray joined;
  for (const std::span<const uint8_t> piece : pieces)
    joined.insert(joined.end(), piece.begin(), piece.end());
  // Because EXPECT_TRUE is used over ==, a failure does not print both 17 MiB arrays.
  EXPECT_TRUE(joined == expected);
  EXPECT_EQ(buffer._byteLength, static_cast<int64_t>(expected.size()));
  vlm::String text;
  ASSERT_TRUE(EncodeBase64(expected, text).IsOk());
  // Comparing against the base64 of the expected bytes shows the data URI covers every piece in
  // order, with no change at the piece boundaries.
  ASSERT_TRUE(buffer.EncodeDataUri().IsOk());
  EXPECT_TRUE(buffer._uri.Std() == "data:application/octet-stream;base64," + text.Std());
}

TEST_F(GltfDataTest, ValueListsHaveTheirKinds)
{
  vlm::ValueArray vector{vlm::DataValue(int32_t{1})};
  // MakeVectorValues appends three floats after the existing entry, so the list grows from 1 to 4,
  // and 0.1 comes back as the float 0.1f.
  ASSERT_TRUE(MakeVectorValues(vlm::Vector{1.5, -2.0, 0.1}, vector).IsOk());
  ASSERT_EQ(vector.size(), 4u);
  EXPECT_EQ(vector[3].As<float>(), 0.1f);

  vlm::ValueArray color{vlm::DataValue(int32_t{1})};
  // The color helpers replace the list instead of appending to it. MakeColorValues leaves three
  // doubles, and MakeColorAlphaValues then leaves four.
  ASSERT_TRUE(MakeColorValues(vlm::Vector{0.1, 0.2, 0.3}, color).IsOk());
  ASSERT_EQ(color.size(), 3u);
  EXPECT_EQ(color[0].As<double>(), 0.1);

  ASSERT_TRUE(MakeColorAlphaValues(ColorAlpha{0.1, 0.2, 0.3, 0.4}, color).IsOk());
  ASSERT_EQ(color.size(), 4u);
  EXPECT_EQ(color[2].As<double>(), 0.3);
  EXPECT_EQ(color[3].As<double>(), 0.4);
}

} // namespace
