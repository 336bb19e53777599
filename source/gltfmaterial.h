// Materials: the glTF metallic-roughness material of a mesh, made from its host standard material, with its texture
// images, samplers and textures.
#pragma once

#include "gltfdata.h"
#include "vlm/bitmap.h"
#include "vlm/containers.h"
#include "vlm/host.h"
#include "vlm/material.h"
#include "vlm/scene.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>

// Frees a loaded bitmap through the host.
struct BitmapDeleter
{
  void operator()(vlm::Bitmap* bitmap) const;
};
using BitmapRef = std::unique_ptr<vlm::Bitmap, BitmapDeleter>;

// Texture types: the slots of a material.
namespace TextureType
{
constexpr uint16_t BaseColor = 0;
constexpr uint16_t MetallicRoughness = 1;
constexpr uint16_t Normal = 2;
constexpr uint16_t Occlusion = 3;
constexpr uint16_t Emissive = 4;
constexpr uint16_t Count = 5;
} // namespace TextureType

// Source bitmaps of the texture slots.
namespace BitmapSlot
{
constexpr int32_t Color = 0;
constexpr int32_t Alpha = 1;
constexpr int32_t Roughness = 2;
constexpr int32_t Metallic = 3;
constexpr int32_t Normal = 4;
constexpr int32_t Diffusion = 5;
constexpr int32_t Luminance = 6;
constexpr int32_t Count = 7;
} // namespace BitmapSlot

struct GLTFSampler
{
  // The minification filter follows the host's texture-filtering preference when the host is there.
  GLTFSampler();

  int32_t _magFilter = 9729;
  int32_t _minFilter = 9729;
  int32_t _wrapS = 10497;
  int32_t _wrapT = 10497;
};

// One texture image: the bytes of a PNG or JPEG file.
struct GLTFImage
{
  // Reads the file into _data, with its format and MIME type, and for ".gltf" output its data URI.
  vlm::Result<void> ReadImageFile(const vlm::Filename& name, int32_t format, bool glb);
  vlm::Result<void> ReadFileData(vlm::BaseFile& file);
  // _uri becomes the "data:image/" URI of _data, the Base64 text encoded straight into it.
  vlm::Result<void> EncodeDataUri();

  // The image was written and read back, or an equal image written earlier is re-used.
  bool _isValid = false;
  vlm::String _uri;
  vlm::ByteArray _data;
  int32_t _format = 0;
  vlm::String _mimeType;
};

// One texture slot of a material.
struct GLTFTexture
{
  GLTFImage _image;
  GLTFSampler _sampler;
  // "scale" of a normal texture, "strength" of an occlusion texture.
  double _factor = 1.0;
  // The base-colour image's pixels were lightened, so no other material may re-use it.
  bool _isModified = false;
};

// How an image was made from its source files; images are re-used only when they were made alike.
enum class ImageMaking : int32_t
{
  ColorAndAlpha,
  RoughnessAndMetallic,
  // One bitmap as it is: the normal, occlusion and emissive images.
  Single,
};

ImageMaking ImageMakingOf(uint16_t type);

// The images written so far, by the source files they were made from.
class DuplicationDetector
{
public:
  // The image index; an illegal-state error when there is no such image.
  vlm::Result<int32_t> FindTexture(const vlm::String& first, const vlm::String& second, ImageMaking making) const;
  // Records the image, or replaces the index of an equal key.
  vlm::Result<void> AddTexture(const vlm::String& first, const vlm::String& second, ImageMaking making, int32_t index);

private:
  struct Key
  {
    vlm::String first;
    vlm::String second;
    ImageMaking making = ImageMaking::Single;
    friend bool operator==(const Key& a, const Key& b)
    {
      return a.first == b.first && a.second == b.second && a.making == b.making;
    }
  };
  struct KeyHash
  {
    size_t operator()(const Key& key) const;
  };

  vlm::HashMap<Key, int32_t, KeyHash> _entries;
};

// Host material -> index of its "materials" entry.
using MaterialIndices = vlm::HashMap<const vlm::Material*, int32_t>;

// The glTF material being built for one mesh from its host material.
class MaterialDescriptor
{
public:
  MaterialDescriptor(const ColorAlpha& baseColor, double metallicFactor, double roughnessFactor,
                     const vlm::Vector& emissiveFactor, vlm::String alphaMode, double alphaCutoff);

  // The material every mesh starts from: white, fully metallic and rough, opaque, not emissive.
  static MaterialDescriptor MakeDefault();

  // materialIndices are the entries written so far for meshes like this descriptor's: with texture coordinates or
  // without (_meshHasTexCoords).
  vlm::Result<void> InitFromTextureTag(const vlm::Tag* texture_tag, bool exportTextures,
                                       const MaterialIndices& materialIndices, DuplicationDetector* dupdetect,
                                       bool glb);

  // slot refers to the texture's slot, or, with the error of an unknown type, to an unused default slot.
  vlm::Result<void> GetTexture(uint16_t type, const GLTFTexture*& slot) const;
  vlm::Result<vlm::Filename> GetBitmapFilename(uint16_t index) const;
  vlm::Result<bool> IsNeedsNewImage(uint16_t type) const;
  vlm::Result<int32_t> GetSourceIndex(uint16_t type) const;
  // Some texture file of the material was found.
  bool HasTextureFiles() const;

  vlm::Result<void> CollectBitmaps();
  void FindReusableImages();
  vlm::Result<void> ReadTransparency();
  vlm::Result<void> ReadLuminance(bool glb);
  vlm::Result<void> ReadColor(bool glb);
  vlm::Result<void> ReadDiffusion(bool glb);

  // Bitmaps into images, made by the bitmap code.
  vlm::Result<void> MergeColorAlpha(vlm::Bitmap* color, vlm::Bitmap* alpha, double mix, bool glb);
  vlm::Result<void> MergeRoughnessMetallic(vlm::Bitmap* roughness, vlm::Bitmap* metallic, bool glb);
  vlm::Result<void> SaveNormalImage(bool glb);
  vlm::Result<void> SaveOcclusionImage(bool glb);
  vlm::Result<void> SaveEmissiveImage(bool glb);

  ColorAlpha _baseColor;
  GLTFTexture _baseColorTexture;
  double _metallicFactor;
  double _roughnessFactor;
  GLTFTexture _metallicRoughnessTexture;
  GLTFTexture _normalTexture;
  GLTFTexture _occlusionTexture;
  GLTFTexture _emissiveTexture;
  vlm::Vector _emissiveFactor;
  vlm::String _alphaMode;
  // Written for the mode "MASK" only.
  double _alphaCutoff;
  double _transparency = 0.0;
  // The host material this descriptor was made from, the key of the exporter's material indices; null for a mesh
  // without one.
  const vlm::Material* _material = nullptr;
  vlm::String _name;
  // The index of the entry already written for _material; -1 until there is one.
  int32_t _materialIndex = -1;
  std::array<BitmapRef, BitmapSlot::Count> _bitmaps;
  // Where bitmap 0 came from: the colour channel (0) or the reflectance layer (3); -1 for nowhere.
  int32_t _colorSource = -1;
  // Where bitmap 4 came from: the normal (13) or bump (6) channel or the reflectance layer (3); -1 for nowhere.
  int32_t _normalSource = -1;
  DuplicationDetector* _dupDetector = nullptr;
  std::array<vlm::Filename, BitmapSlot::Count> _bitmapFilenames;
  std::array<bool, TextureType::Count> _needsNewImage{};
  std::array<int32_t, TextureType::Count> _sourceIndices{0xffff, 0xffff, 0xffff, 0xffff, 0xffff};
  // The mesh has texture coordinates. Without them no texture can be referenced: the texture files are only looked
  // for, so that the factors are those of the material with its textures, and no image is made.
  bool _meshHasTexCoords = true;

private:
  // The texture file of a channel or of a layer parameter into a bitmap slot: loaded, or only found without texture
  // coordinates. sourceId, when given, receives where a file was found.
  vlm::Result<void> CollectChannel(int32_t channel, int32_t slot, int32_t* sourceId);
  vlm::Result<void> CollectLayer(int32_t layerBase, int32_t offset, int32_t slot, int32_t* sourceId);
  // Frees source bitmaps whose image is made: a texture's pixels take tens of megabytes.
  void ReleaseBitmaps(std::initializer_list<int32_t> slots);
  // The colour texture mix that the base-colour image is made with.
  double ReadColorMix(bool layerInUse, int32_t layerBase) const;
  // Looks the slot's image up unless mayReuse is false; firstBitmap and secondBitmap (-1 for none) name the key.
  void FindReusableImage(uint16_t type, int32_t firstBitmap, int32_t secondBitmap, bool mayReuse);
};

// The nearest texture tag of the object or its ancestors: on each object the last one in tag order wins.
const vlm::Tag* FindTextureTag(const vlm::SceneObject* op);
// The first description id of the material's primary reflectance layer; -1 when it has none.
int32_t GetReflectanceLayerBase(const vlm::Material* material);
double ClampToOne(double x);
vlm::Vector ClampVectorToOne(const vlm::Vector& v);
vlm::Vector RGBToHSV(double r, double g, double b);
vlm::Vector HSVToRGB(double h, double s, double v);

// Texture files and bitmaps.
vlm::Result<void> LoadChannelBitmap(const vlm::Material* material, int32_t channel, BitmapRef& slot,
                                    vlm::Filename& fileName, int32_t* sourceId);
bool FindChannelTextureFile(const vlm::Material* material, int32_t channel, vlm::Filename& fileName);
vlm::Result<void> LoadLayerBitmap(const vlm::Material* material, int32_t layerBase, int32_t offset, BitmapRef& slot,
                                  vlm::Filename& fileName, int32_t* sourceId);
bool FindLayerTextureFile(const vlm::Material* material, int32_t layerBase, int32_t offset, vlm::Filename& fileName);
// Saves the bitmap to name and reads the file back into image; no bitmap leaves the image invalid.
vlm::Result<void> SaveBitmapImage(vlm::Bitmap* bitmap, const vlm::Filename& name, GLTFImage& image, bool glb);
// A fresh name in the host's temporary folder; empty when the host gives none.
vlm::Filename MakeTempFilename();
// The brightest of a pixel's components, 0 to 255; preset without a bitmap.
int32_t GetPixelBrightness(vlm::Bitmap* bitmap, int32_t x, int32_t y, int32_t preset);
