// The glTF document model: property keys, component types, buffers, buffer views and accessors.
#pragma once

#include "vlm/containers.h"
#include "vlm/data.h"
#include "vlm/result.h"
#include "vlm/string.h"
#include "vlm/types.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

// The member names of the glTF JSON, interned by the host when the module is initialised.
namespace GLTFKeys
{
extern vlm::InternedId index;
extern vlm::InternedId asset;
extern vlm::InternedId version;
extern vlm::InternedId generator;
extern vlm::InternedId scenes;
extern vlm::InternedId nodes;
extern vlm::InternedId meshes;
extern vlm::InternedId cameras;
extern vlm::InternedId skins;
extern vlm::InternedId buffers;
extern vlm::InternedId bufferViews;
extern vlm::InternedId accessors;
extern vlm::InternedId images;
extern vlm::InternedId samplers;
extern vlm::InternedId textures;
extern vlm::InternedId materials;
extern vlm::InternedId animations;
extern vlm::InternedId matrix;
extern vlm::InternedId translation;
extern vlm::InternedId rotation;
extern vlm::InternedId scale;
extern vlm::InternedId children;
extern vlm::InternedId skin;
extern vlm::InternedId name;
extern vlm::InternedId mesh;
extern vlm::InternedId primitives;
extern vlm::InternedId attributes;
extern vlm::InternedId targets;
extern vlm::InternedId POSITION;
extern vlm::InternedId JOINTS_0;
extern vlm::InternedId WEIGHTS_0;
extern vlm::InternedId TEXCOORD_0;
extern vlm::InternedId NORMAL;
extern vlm::InternedId indices;
extern vlm::InternedId material;
extern vlm::InternedId weights;
extern vlm::InternedId camera;
extern vlm::InternedId perspective;
extern vlm::InternedId orthographic;
extern vlm::InternedId aspectRatio;
extern vlm::InternedId yfov;
extern vlm::InternedId zfar;
extern vlm::InternedId znear;
extern vlm::InternedId xmag;
extern vlm::InternedId ymag;
extern vlm::InternedId inverseBindMatrices;
extern vlm::InternedId joints;
extern vlm::InternedId pbrMetallicRoughness;
extern vlm::InternedId normalTexture;
extern vlm::InternedId occlusionTexture;
extern vlm::InternedId emissiveTexture;
extern vlm::InternedId emissiveFactor;
extern vlm::InternedId alphaMode;
extern vlm::InternedId alphaCutoff;
extern vlm::InternedId doubleSided;
extern vlm::InternedId baseColorFactor;
extern vlm::InternedId baseColorTexture;
extern vlm::InternedId metallicFactor;
extern vlm::InternedId roughnessFactor;
extern vlm::InternedId metallicRoughnessTexture;
extern vlm::InternedId mimeType;
extern vlm::InternedId source;
extern vlm::InternedId sampler;
extern vlm::InternedId magFilter;
extern vlm::InternedId minFilter;
extern vlm::InternedId wrapS;
extern vlm::InternedId wrapT;
extern vlm::InternedId textureScale; // "scale" of a normal-texture reference
extern vlm::InternedId strength;
extern vlm::InternedId uri;
extern vlm::InternedId byteLength;
extern vlm::InternedId buffer;
extern vlm::InternedId byteOffset;
extern vlm::InternedId target;
extern vlm::InternedId byteStride;
extern vlm::InternedId bufferView;
extern vlm::InternedId type;
extern vlm::InternedId componentType;
extern vlm::InternedId count;
extern vlm::InternedId min;
extern vlm::InternedId max;
extern vlm::InternedId channels;
extern vlm::InternedId node;
extern vlm::InternedId path;
extern vlm::InternedId channelTarget; // "target" of an animation channel
extern vlm::InternedId input;
extern vlm::InternedId interpolation;
extern vlm::InternedId output;

// The getters of the key objects: each bears its key's name and returns the key object.
namespace Getters
{
#define VLM_GLTF_KEY_GETTER(key)                                                                                       \
  inline const vlm::InternedId& key()                                                                                  \
  {                                                                                                                    \
    return GLTFKeys::key;                                                                                              \
  }
VLM_GLTF_KEY_GETTER(index)
VLM_GLTF_KEY_GETTER(asset)
VLM_GLTF_KEY_GETTER(version)
VLM_GLTF_KEY_GETTER(generator)
VLM_GLTF_KEY_GETTER(scenes)
VLM_GLTF_KEY_GETTER(nodes)
VLM_GLTF_KEY_GETTER(meshes)
VLM_GLTF_KEY_GETTER(cameras)
VLM_GLTF_KEY_GETTER(skins)
VLM_GLTF_KEY_GETTER(buffers)
VLM_GLTF_KEY_GETTER(bufferViews)
VLM_GLTF_KEY_GETTER(accessors)
VLM_GLTF_KEY_GETTER(images)
VLM_GLTF_KEY_GETTER(samplers)
VLM_GLTF_KEY_GETTER(textures)
VLM_GLTF_KEY_GETTER(materials)
VLM_GLTF_KEY_GETTER(animations)
VLM_GLTF_KEY_GETTER(matrix)
VLM_GLTF_KEY_GETTER(translation)
VLM_GLTF_KEY_GETTER(rotation)
VLM_GLTF_KEY_GETTER(scale)
VLM_GLTF_KEY_GETTER(children)
VLM_GLTF_KEY_GETTER(skin)
VLM_GLTF_KEY_GETTER(name)
VLM_GLTF_KEY_GETTER(mesh)
VLM_GLTF_KEY_GETTER(primitives)
VLM_GLTF_KEY_GETTER(attributes)
VLM_GLTF_KEY_GETTER(targets)
VLM_GLTF_KEY_GETTER(POSITION)
VLM_GLTF_KEY_GETTER(JOINTS_0)
VLM_GLTF_KEY_GETTER(WEIGHTS_0)
VLM_GLTF_KEY_GETTER(TEXCOORD_0)
VLM_GLTF_KEY_GETTER(NORMAL)
VLM_GLTF_KEY_GETTER(indices)
VLM_GLTF_KEY_GETTER(material)
VLM_GLTF_KEY_GETTER(weights)
VLM_GLTF_KEY_GETTER(camera)
VLM_GLTF_KEY_GETTER(perspective)
VLM_GLTF_KEY_GETTER(orthographic)
VLM_GLTF_KEY_GETTER(aspectRatio)
VLM_GLTF_KEY_GETTER(yfov)
VLM_GLTF_KEY_GETTER(zfar)
VLM_GLTF_KEY_GETTER(znear)
VLM_GLTF_KEY_GETTER(xmag)
VLM_GLTF_KEY_GETTER(ymag)
VLM_GLTF_KEY_GETTER(inverseBindMatrices)
VLM_GLTF_KEY_GETTER(joints)
VLM_GLTF_KEY_GETTER(pbrMetallicRoughness)
VLM_GLTF_KEY_GETTER(normalTexture)
VLM_GLTF_KEY_GETTER(occlusionTexture)
VLM_GLTF_KEY_GETTER(emissiveTexture)
VLM_GLTF_KEY_GETTER(emissiveFactor)
VLM_GLTF_KEY_GETTER(alphaMode)
VLM_GLTF_KEY_GETTER(alphaCutoff)
VLM_GLTF_KEY_GETTER(doubleSided)
VLM_GLTF_KEY_GETTER(baseColorFactor)
VLM_GLTF_KEY_GETTER(baseColorTexture)
VLM_GLTF_KEY_GETTER(metallicFactor)
VLM_GLTF_KEY_GETTER(roughnessFactor)
VLM_GLTF_KEY_GETTER(metallicRoughnessTexture)
VLM_GLTF_KEY_GETTER(mimeType)
VLM_GLTF_KEY_GETTER(source)
VLM_GLTF_KEY_GETTER(sampler)
VLM_GLTF_KEY_GETTER(magFilter)
VLM_GLTF_KEY_GETTER(minFilter)
VLM_GLTF_KEY_GETTER(wrapS)
VLM_GLTF_KEY_GETTER(wrapT)
VLM_GLTF_KEY_GETTER(textureScale)
VLM_GLTF_KEY_GETTER(strength)
VLM_GLTF_KEY_GETTER(uri)
VLM_GLTF_KEY_GETTER(byteLength)
VLM_GLTF_KEY_GETTER(buffer)
VLM_GLTF_KEY_GETTER(byteOffset)
VLM_GLTF_KEY_GETTER(target)
VLM_GLTF_KEY_GETTER(byteStride)
VLM_GLTF_KEY_GETTER(bufferView)
VLM_GLTF_KEY_GETTER(type)
VLM_GLTF_KEY_GETTER(componentType)
VLM_GLTF_KEY_GETTER(count)
VLM_GLTF_KEY_GETTER(min)
VLM_GLTF_KEY_GETTER(max)
VLM_GLTF_KEY_GETTER(channels)
VLM_GLTF_KEY_GETTER(node)
VLM_GLTF_KEY_GETTER(path)
VLM_GLTF_KEY_GETTER(channelTarget)
VLM_GLTF_KEY_GETTER(input)
VLM_GLTF_KEY_GETTER(interpolation)
VLM_GLTF_KEY_GETTER(output)
#undef VLM_GLTF_KEY_GETTER
} // namespace Getters
} // namespace GLTFKeys

// Accessor component types, valued as the glTF component-type codes.
enum GLTFTYPE : int32_t
{
  UNSIGNED_SHORT = 5123,
  UNSIGNED_INT = 5125,
  FLOAT = 5126,
};

// The member name of a component type ("FLOAT"), or the number as text for any other value.
std::string GLTFTypeName(int32_t componentType);

// Writes value's bytes to out, least significant first.
template <typename T> void StoreLittleEndian(uint8_t* out, T value)
{
  if constexpr (std::endian::native == std::endian::little)
  {
    std::memcpy(out, &value, sizeof(T));
  }
  else
  {
    using Bits = std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>;
    static_assert(sizeof(T) == sizeof(Bits));
    const Bits bits = std::bit_cast<Bits>(value);
    for (size_t i = 0; i < sizeof(T); ++i)
      out[i] = static_cast<uint8_t>(bits >> (8 * i));
  }
}

// A range of a buffer.
struct GLTFBufferView
{
  explicit GLTFBufferView(int32_t target) : _target(target) {}

  int64_t _byteOffset = 0;
  int64_t _byteLength = 0;
  int32_t _byteStride = 0;
  int32_t _target;
};

// Typed elements within a buffer view, with their count and per-component bounds.
struct GLTFAccessor
{
  static constexpr size_t MAX_COMPONENTS = 16;

  GLTFAccessor(vlm::String type, int32_t componentType, bool isUsed);

  // Widens the bounds by one element: its values, one per component.
  vlm::Result<void> UpdateMinMax(std::span<const int64_t> values);
  vlm::Result<void> UpdateMinMax(std::span<const float> values);
  // Append the bounds to list, as Int64 or Float32 values like the appends that filled the accessor.
  vlm::Result<void> GetMin(vlm::ValueArray& list) const;
  vlm::Result<void> GetMax(vlm::ValueArray& list) const;

  bool _isUsed;
  vlm::String _type;
  int32_t _componentType;
  int64_t _count = 0;
  int64_t _byteOffset = 0;

private:
  enum class BoundKind : uint8_t
  {
    NONE,
    INT64,
    FLOAT32,
  };
  template <typename T> struct Bounds
  {
    std::array<T, MAX_COMPONENTS> min{};
    std::array<T, MAX_COMPONENTS> max{};
  };

  // Kept in plain arrays so that an append never allocates; value lists are made only on request.
  Bounds<int64_t> _intBounds;
  Bounds<float> _floatBounds;
  BoundKind _boundKind = BoundKind::NONE;
  size_t _boundCount = 0;

  template <typename T> vlm::Result<void> Update(std::span<const T> values, BoundKind kind, Bounds<T>& bounds);
  vlm::Result<void> CheckValueCount(size_t valueCount) const;
  vlm::Result<void> CopyBounds(bool useMax, vlm::ValueArray& list) const;
};

// Bytes under construction: meshes, skins and animations append little-endian elements to it.
struct GLTFBuffer
{
  // Each append adds one element to view and accessor; a refused element leaves all three unchanged.
  vlm::Result<void> AppendUInt16(GLTFBufferView& view, GLTFAccessor& accessor, uint16_t value);
  vlm::Result<void> AppendUInt16Vec4(GLTFBufferView& view, GLTFAccessor& accessor, uint16_t x, uint16_t y, uint16_t z,
                                     uint16_t w);
  vlm::Result<void> AppendUInt32(GLTFBufferView& view, GLTFAccessor& accessor, uint32_t value);
  vlm::Result<void> AppendFloat(GLTFBufferView& view, GLTFAccessor& accessor, float value);
  vlm::Result<void> AppendVec2(GLTFBufferView& view, GLTFAccessor& accessor, float x, float y);
  vlm::Result<void> AppendVec3(GLTFBufferView& view, GLTFAccessor& accessor, float x, float y, float z);
  vlm::Result<void> AppendVec4(GLTFBufferView& view, GLTFAccessor& accessor, float x, float y, float z, float w);
  // Sixteen values, written in the order given.
  vlm::Result<void> AppendMat4(GLTFBufferView& view, GLTFAccessor& accessor, const std::array<float, 16>& values);

  // Makes room for extra more bytes in _data, so the appends that follow never reallocate; geometric growth keeps many
  // small blocks in one buffer linear, and past 16 MiB the buffer goes on in a new piece.
  void Reserve(size_t extra);
  // Pads with 0x20 to a multiple of four bytes; the padding counts in the length.
  vlm::Result<void> PadToFourBytes();
  // Appends a whole file (an image), taken over rather than copied, and pads after it like PadToFourBytes; returns
  // its offset in the buffer.
  int64_t AppendTakenBytes(vlm::ByteArray&& bytes);
  // The buffer's bytes in order: the pieces taken over and those appended between them, then _data.
  std::vector<std::span<const uint8_t>> GetPieces() const;
  void SetDataUri(const vlm::String& base64Text);
  // _uri becomes the data URI of the buffer's bytes, as SetDataUri of their EncodeBase64 text would make it, with the
  // text encoded straight into the URI: a large buffer's text is not made twice. The pieces are joined into _data.
  vlm::Result<void> EncodeDataUri();

  vlm::String _uri;
  int64_t _byteLength = 0;
  // The bytes after the last piece taken over. A buffer without such pieces holds all its bytes here.
  vlm::ByteArray _data;
  // The bytes before _data, in order: image files are kept as they were read instead of being copied into one array
  // that grows by tens of megabytes at a time.
  std::vector<vlm::ByteArray> _earlierPieces;
};

// An RGB colour with alpha.
struct ColorAlpha
{
  double r = 0.0;
  double g = 0.0;
  double b = 0.0;
  double a = 1.0;
};

vlm::Result<void> AppendBytes(vlm::ByteArray& data, const void* value, int64_t size);
// Appends fill bytes up to the next multiple of alignment; returns how many.
vlm::Result<int32_t> PadToAlignment(vlm::ByteArray& data, int32_t alignment, uint8_t fill);
// destination becomes the standard Base64 text of all the bytes.
vlm::Result<void> EncodeBase64(const vlm::ByteArray& bytes, vlm::String& destination);

// Appends x, y and z as Float32 values.
vlm::Result<void> MakeVectorValues(const vlm::Vector& vector, vlm::ValueArray& list);
// list becomes R, G and B as Float64 values.
vlm::Result<void> MakeColorValues(const vlm::Vector& color, vlm::ValueArray& list);
// list becomes R, G, B and A as Float64 values.
vlm::Result<void> MakeColorAlphaValues(const ColorAlpha& color, vlm::ValueArray& list);
