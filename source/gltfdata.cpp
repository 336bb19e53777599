// Buffers, buffer views and accessors of the glTF document, and the values of its JSON entries.
#include "gltfdata.h"

#include "vlm/plugin.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace GLTFKeys
{
vlm::InternedId index("index");
vlm::InternedId asset("asset");
vlm::InternedId version("version");
vlm::InternedId generator("generator");
vlm::InternedId scenes("scenes");
vlm::InternedId nodes("nodes");
vlm::InternedId meshes("meshes");
vlm::InternedId cameras("cameras");
vlm::InternedId skins("skins");
vlm::InternedId buffers("buffers");
vlm::InternedId bufferViews("bufferViews");
vlm::InternedId accessors("accessors");
vlm::InternedId images("images");
vlm::InternedId samplers("samplers");
vlm::InternedId textures("textures");
vlm::InternedId materials("materials");
vlm::InternedId animations("animations");
vlm::InternedId matrix("matrix");
vlm::InternedId translation("translation");
vlm::InternedId rotation("rotation");
vlm::InternedId scale("scale");
vlm::InternedId children("children");
vlm::InternedId skin("skin");
vlm::InternedId name("name");
vlm::InternedId mesh("mesh");
vlm::InternedId primitives("primitives");
vlm::InternedId attributes("attributes");
vlm::InternedId targets("targets");
vlm::InternedId POSITION("POSITION");
vlm::InternedId JOINTS_0("JOINTS_0");
vlm::InternedId WEIGHTS_0("WEIGHTS_0");
vlm::InternedId TEXCOORD_0("TEXCOORD_0");
vlm::InternedId NORMAL("NORMAL");
vlm::InternedId indices("indices");
vlm::InternedId material("material");
vlm::InternedId weights("weights");
vlm::InternedId camera("camera");
vlm::InternedId perspective("perspective");
vlm::InternedId orthographic("orthographic");
vlm::InternedId aspectRatio("aspectRatio");
vlm::InternedId yfov("yfov");
vlm::InternedId zfar("zfar");
vlm::InternedId znear("znear");
vlm::InternedId xmag("xmag");
vlm::InternedId ymag("ymag");
vlm::InternedId inverseBindMatrices("inverseBindMatrices");
vlm::InternedId joints("joints");
vlm::InternedId pbrMetallicRoughness("pbrMetallicRoughness");
vlm::InternedId normalTexture("normalTexture");
vlm::InternedId occlusionTexture("occlusionTexture");
vlm::InternedId emissiveTexture("emissiveTexture");
vlm::InternedId emissiveFactor("emissiveFactor");
vlm::InternedId alphaMode("alphaMode");
vlm::InternedId alphaCutoff("alphaCutoff");
vlm::InternedId doubleSided("doubleSided");
vlm::InternedId baseColorFactor("baseColorFactor");
vlm::InternedId baseColorTexture("baseColorTexture");
vlm::InternedId metallicFactor("metallicFactor");
vlm::InternedId roughnessFactor("roughnessFactor");
vlm::InternedId metallicRoughnessTexture("metallicRoughnessTexture");
vlm::InternedId mimeType("mimeType");
vlm::InternedId source("source");
vlm::InternedId sampler("sampler");
vlm::InternedId magFilter("magFilter");
vlm::InternedId minFilter("minFilter");
vlm::InternedId wrapS("wrapS");
vlm::InternedId wrapT("wrapT");
// textureScale and channelTarget share the JSON text of scale and target; separate C++ names serve
// the same key in different kinds of objects.
vlm::InternedId textureScale("scale");
vlm::InternedId strength("strength");
vlm::InternedId uri("uri");
vlm::InternedId byteLength("byteLength");
vlm::InternedId buffer("buffer");
vlm::InternedId byteOffset("byteOffset");
vlm::InternedId target("target");
vlm::InternedId byteStride("byteStride");
vlm::InternedId bufferView("bufferView");
vlm::InternedId type("type");
vlm::InternedId componentType("componentType");
vlm::InternedId count("count");
vlm::InternedId min("min");
vlm::InternedId max("max");
vlm::InternedId channels("channels");
vlm::InternedId node("node");
vlm::InternedId path("path");
vlm::InternedId channelTarget("target");
vlm::InternedId input("input");
vlm::InternedId interpolation("interpolation");
vlm::InternedId output("output");
} // namespace GLTFKeys

namespace
{

// Prefix of an embedded buffer's uri; the base64 text of the bytes follows it.
constexpr const char* DATA_URI_PREFIX = "data:application/octet-stream;base64,";

// Components of an element of an accessor type; 0 for a type string that is not checked.
size_t ComponentCount(std::string_view type)
{
  // The known types map to their component counts, for example "VEC3" to 3 and "MAT4" to 16.
  if (type == "SCALAR")
    return 1;
  if (type == "VEC2")
    return 2;
  if (type == "VEC3")
    return 3;
  if (type == "VEC4")
    return 4;
  if (type == "MAT4")
    return 16;
  return 0;
}

// Checks and records the element in the accessor's bounds before its bytes go into the buffer, so that a
// refused element changes nothing.
template <typename Bound, typename Component, size_t N>
vlm::Result<void> AppendElement(GLTFBuffer& buffer, GLTFBufferView& view, GLTFAccessor& accessor,
                                const std::array<Component, N>& components)
{
  // size is the element's byte count; a VEC3 of float takes 3 * 4 = 12 bytes.
  constexpr size_t size = N * sizeof(Component);
  // Bounds are kept in Bound: unsigned 16- and 32-bit values widen into int64_t, so one integer
  // path serves both widths.
  std::array<Bound, N> bounds;
  for (size_t i = 0; i < N; ++i)
    bounds[i] = static_cast<Bound>(components[i]);
  // UpdateMinMax runs first. If it fails, the buffer, the view length and the count stay
  // unchanged.
  VLM_TRY(accessor.UpdateMinMax(std::span<const Bound>(bounds)));
  const size_t start = buffer._data.size();
  buffer._data.resize(start + size);
  for (size_t i = 0; i < N; ++i)
    StoreLittleEndian(buffer._data.data() + start + i * sizeof(Component), components[i]);
  // The buffer length, the view length and the accessor count grow together on every append, so
  // they stay consistent with the bytes stored.
  buffer._byteLength += static_cast<int64_t>(size);
  view._byteLength += static_cast<int64_t>(size);
  ++accessor._count;
  return {};
}

} // namespace

// Component types other than the three named ones come out as their decimal number.
std::string GLTFTypeName(int32_t componentType)
{
  switch (componentType)
  {
  case UNSIGNED_SHORT: return "UNSIGNED_SHORT";
  case UNSIGNED_INT: return "UNSIGNED_INT";
  case FLOAT: return "FLOAT";
  }
  return std::to_string(componentType);
}

// ---------------------------------------------------------------------------------------------------------------
// Accessor bounds

GLTFAccessor::GLTFAccessor(vlm::String type, int32_t componentType, bool isUsed)
    : _isUsed(isUsed), _type(std::move(type)), _componentType(componentType)
{
}

// Integer and float elements keep separate bounds. The first element appended decides which kind
// the accessor holds.
vlm::Result<void> GLTFAccessor::UpdateMinMax(std::span<const int64_t> values)
{
  return Update(values, BoundKind::INT64, _intBounds);
}

vlm::Result<void> GLTFAccessor::UpdateMinMax(std::span<const float> values)
{
  return Update(values, BoundKind::FLOAT32, _floatBounds);
}

vlm::Result<void> GLTFAccessor::CheckValueCount(size_t valueCount) const
{
  // A known type needs an exact value count, for example exactly 3 for "VEC3". A wrong count fails
  // with an error that has no message text.
  const size_t expected = ComponentCount(_type.View());
  if (expected != 0)
  {
    if (valueCount != expected)
      return VLM_ERROR(ILLEGALARGUMENT, std::string());
    return {};
  }
  // A type string of its own: its first element fixes the component count.
  const bool fits =
      _boundKind == BoundKind::NONE ? valueCount > 0 && valueCount <= MAX_COMPONENTS : valueCount == _boundCount;
  if (!fits)
    return VLM_ERROR(ILLEGALARGUMENT, "GLTFAccessor::UpdateMinMax Value count " + std::to_string(valueCount) +
                                          " does not fit accessor type " + _type.Std() + ".");
  return {};
}

template <typename T>
vlm::Result<void> GLTFAccessor::Update(std::span<const T> values, BoundKind kind, Bounds<T>& bounds)
{
  // The count is checked before the kind, so a wrong count is reported even when the kind also
  // differs.
  VLM_TRY(CheckValueCount(values.size()));
  if (_boundKind == BoundKind::NONE)
  {
    // The first element becomes both min and max, and its count fixes _boundCount for every later
    // element of a custom type.
    std::copy(values.begin(), values.end(), bounds.min.begin());
    std::copy(values.begin(), values.end(), bounds.max.begin());
    _boundKind = kind;
    _boundCount = values.size();
    return {};
  }
  // Mixing kinds fails, for example an AppendUInt16 after an AppendFloat on the same accessor.
  if (_boundKind != kind)
    return VLM_ERROR(ILLEGALARGUMENT, "GLTFAccessor::UpdateMinMax Integer and float elements in one accessor.");
  // Plain comparisons: equal values and NaN on either side keep the stored bound.
  for (size_t i = 0; i < values.size(); ++i)
  {
    // For example, min (0, 0, 0) and max (1, 1, 1) updated with (2, -1, 0.5) become min (0, -1, 0)
    // and max (2, 1, 1).
    if (values[i] < bounds.min[i])
      bounds.min[i] = values[i];
    if (values[i] > bounds.max[i])
      bounds.max[i] = values[i];
  }
  return {};
}

// Values are appended to list without clearing it. GetMax does the same.
vlm::Result<void> GLTFAccessor::GetMin(vlm::ValueArray& list) const
{
  return CopyBounds(false, list);
}

vlm::Result<void> GLTFAccessor::GetMax(vlm::ValueArray& list) const
{
  return CopyBounds(true, list);
}

vlm::Result<void> GLTFAccessor::CopyBounds(bool useMax, vlm::ValueArray& list) const
{
  // Never more values than the type has components.
  const size_t components = ComponentCount(_type.View());
  // For a known type, n never exceeds its component count, for example 3 for "VEC3". A custom type
  // uses the count its first element fixed.
  const size_t n = components != 0 ? std::min(_boundCount, components) : _boundCount;
  list.reserve(list.size() + n);
  for (size_t i = 0; i < n; ++i)
  {
    if (_boundKind == BoundKind::INT64)
      list.emplace_back(useMax ? _intBounds.max[i] : _intBounds.min[i]);
    else
      list.emplace_back(useMax ? _floatBounds.max[i] : _floatBounds.min[i]);
  }
  return {};
}

// ---------------------------------------------------------------------------------------------------------------
// Buffer appends

vlm::Result<void> GLTFBuffer::AppendUInt16(GLTFBufferView& view, GLTFAccessor& accessor, uint16_t value)
{
  // The bytes are written at the argument's own width, 2 bytes for uint16_t and 4 for uint32_t,
  // while the bounds are tracked as int64_t.
  return AppendElement<int64_t>(*this, view, accessor, std::array{value});
}

vlm::Result<void> GLTFBuffer::AppendUInt16Vec4(GLTFBufferView& view, GLTFAccessor& accessor, uint16_t x, uint16_t y,
                                               uint16_t z, uint16_t w)
{
  // Four uint16_t values append 8 bytes as one element.
  return AppendElement<int64_t>(*this, view, accessor, std::array{x, y, z, w});
}

vlm::Result<void> GLTFBuffer::AppendUInt32(GLTFBufferView& view, GLTFAccessor& accessor, uint32_t value)
{
  return AppendElement<int64_t>(*this, view, accessor, std::array{value});
}

vlm::Result<void> GLTFBuffer::AppendFloat(GLTFBufferView& view, GLTFAccessor& accessor, float value)
{
  return AppendElement<float>(*this, view, accessor, std::array{value});
}

vlm::Result<void> GLTFBuffer::AppendVec2(GLTFBufferView& view, GLTFAccessor& accessor, float x, float y)
{
  return AppendElement<float>(*this, view, accessor, std::array{x, y});
}

vlm::Result<void> GLTFBuffer::AppendVec3(GLTFBufferView& view, GLTFAccessor& accessor, float x, float y, float z)
{
  return AppendElement<float>(*this, view, accessor, std::array{x, y, z});
}

vlm::Result<void> GLTFBuffer::AppendVec4(GLTFBufferView& view, GLTFAccessor& accessor, float x, float y, float z,
                                         float w)
{
  return AppendElement<float>(*this, view, accessor, std::array{x, y, z, w});
}

vlm::Result<void> GLTFBuffer::AppendMat4(GLTFBufferView& view, GLTFAccessor& accessor,
                                         const std::array<float, 16>& values)
{
  // A MAT4 appends 16 floats, 64 bytes, as one element.
  return AppendElement<float>(*this, view, accessor, values);
}

void GLTFBuffer::Reserve(size_t extra)
{
  // 16 MiB: a buffer at least this large starts a new piece instead of reallocating.
  constexpr size_t PIECE_SIZE = size_t(16) << 20;
  const size_t needed = _data.size() + extra;
  // When the capacity already covers the extra bytes, nothing changes.
  if (needed <= _data.capacity())
    return;
  // A large buffer goes on in a piece of its own instead of being copied into a larger array; on four bytes, as the
  // padding of later appends expects.
  if (_data.size() >= PIECE_SIZE && _data.size() % 4 == 0)
  {
    // The full _data moves whole into _earlierPieces, and the new _data gets at least PIECE_SIZE.
    // For example, a 20 MiB buffer plus 100 bytes yields a fresh 16 MiB reservation.
    _earlierPieces.push_back(std::exchange(_data, {}));
    vlm::ReserveOnHugePages(_data, std::max(extra, PIECE_SIZE));
    return;
  }
  // Otherwise the capacity at least doubles: capacity 1000 with 1500 needed reserves 2000.
  vlm::ReserveOnHugePages(_data, std::max(needed, _data.capacity() * 2));
}

vlm::Result<void> GLTFBuffer::PadToFourBytes()
{
  int32_t padding = 0;
  // Padding is counted on _data.size() alone. This matches the whole buffer's length only because
  // Reserve splits on four bytes and AppendTakenBytes pads its pieces to four.
  VLM_TRY_ASSIGN(padding, PadToAlignment(_data, 4, 0x20));
  _byteLength += padding;
  return {};
}

int64_t GLTFBuffer::AppendTakenBytes(vlm::ByteArray&& bytes)
{
  // The returned offset is where the taken bytes begin in the whole buffer.
  const int64_t offset = _byteLength;
  if (!_data.empty())
    _earlierPieces.push_back(std::exchange(_data, {}));
  _byteLength += static_cast<int64_t>(bytes.size());
  _earlierPieces.push_back(std::move(bytes));
  // A piece of its own, so that the taken array never grows and _data starts on four bytes, as the padding of later
  // appends expects.
  if (const auto padding = static_cast<size_t>((4 - _byteLength % 4) % 4); padding > 0)
  {
    _earlierPieces.emplace_back(padding, 0x20);
    _byteLength += static_cast<int64_t>(padding);
  }
  return offset;
}

std::vector<std::span<const uint8_t>> GLTFBuffer::GetPieces() const
{
  // The spans follow buffer order, earlier pieces then the current _data. They point into the
  // buffer's own storage and stay valid only until it changes.
  std::vector<std::span<const uint8_t>> pieces(_earlierPieces.begin(), _earlierPieces.end());
  pieces.emplace_back(_data);
  return pieces;
}

void GLTFBuffer::SetDataUri(const vlm::String& base64Text)
{
  vlm::String uri(DATA_URI_PREFIX);
  uri.Append(base64Text);
  _uri = std::move(uri);
}

// After the join, _data holds the whole buffer and no earlier pieces remain.
vlm::Result<void> GLTFBuffer::EncodeDataUri()
{
  // Base64 runs across the pieces' seams, so the bytes are joined first.
  if (!_earlierPieces.empty())
  {
    vlm::ByteArray joined;
    vlm::ReserveOnHugePages(joined, static_cast<size_t>(_byteLength));
    for (const std::span<const uint8_t> piece : GetPieces())
      joined.insert(joined.end(), piece.begin(), piece.end());
    _data = std::move(joined);
    _earlierPieces.clear();
  }
  vlm::String uri(DATA_URI_PREFIX);
  // uri is built locally, so _uri is left unchanged if encoding fails.
  VLM_TRY(vlm::Host()->core->EncodeBase64(_data.data(), static_cast<int64_t>(_data.size()), uri));
  _uri = std::move(uri);
  return {};
}

// ---------------------------------------------------------------------------------------------------------------
// Byte arrays and value lists

vlm::Result<void> AppendBytes(vlm::ByteArray& data, const void* value, int64_t size)
{
  // A null value is refused even when size is 0. A size of zero or less appends nothing.
  if (!value)
    return VLM_ILLEGAL_ARGUMENT("value");
  if (size > 0)
  {
    const auto* bytes = static_cast<const uint8_t*>(value);
    data.insert(data.end(), bytes, bytes + size);
  }
  return {};
}

vlm::Result<int32_t> PadToAlignment(vlm::ByteArray& data, int32_t alignment, uint8_t fill)
{
  if (alignment <= 0)
    return VLM_ILLEGAL_ARGUMENT("alignment > 0");
  const auto length = static_cast<int64_t>(data.size());
  // For example, length 10 with alignment 4 gives (4 - 2) % 4 = 2 bytes, and length 12 gives (4 -
  // 0) % 4 = 0.
  const auto padding = static_cast<int32_t>((alignment - length % alignment) % alignment);
  data.insert(data.end(), static_cast<size_t>(padding), fill);
  return padding;
}

vlm::Result<void> EncodeBase64(const vlm::ByteArray& bytes, vlm::String& destination)
{
  vlm::String text;
  // destination is assigned only after encoding succeeds.
  VLM_TRY(vlm::Host()->core->EncodeBase64(bytes.data(), static_cast<int64_t>(bytes.size()), text));
  destination = std::move(text);
  return {};
}

vlm::Result<void> MakeVectorValues(const vlm::Vector& vector, vlm::ValueArray& list)
{
  // The three components are narrowed to Float32 and appended without clearing list.
  list.emplace_back(static_cast<float>(vector.x));
  list.emplace_back(static_cast<float>(vector.y));
  list.emplace_back(static_cast<float>(vector.z));
  return {};
}

vlm::Result<void> MakeColorValues(const vlm::Vector& color, vlm::ValueArray& list)
{
  // Unlike MakeVectorValues, this clears list first and stores the components without a cast to
  // float.
  list.clear();
  list.emplace_back(color.x);
  list.emplace_back(color.y);
  list.emplace_back(color.z);
  return {};
}

vlm::Result<void> MakeColorAlphaValues(const ColorAlpha& color, vlm::ValueArray& list)
{
  // The alpha is appended after the cleared list's three color values, giving four values.
  VLM_TRY(MakeColorValues(vlm::Vector{color.r, color.g, color.b}, list));
  list.emplace_back(color.a);
  return {};
}
