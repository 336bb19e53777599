// Texture bitmaps and image files: finding and loading the texture files of a material, merging them into the
// images of the glTF texture slots, and turning those into PNG or JPEG bytes through a temporary file.
#include "glb.h"
#include "gltfmaterial.h"
#include "vlm/plugin.h"

#include <algorithm>
#include <string>

namespace
{

using vlm::IMAGERESULT;

constexpr int32_t BITMAP_DEPTH = 24;
constexpr int32_t FULL_INTENSITY = 256;
constexpr int32_t FIRST_FRAME = -1;
constexpr int32_t LAYER_SOURCE = 3;
// The most pixels a side of an image written as JPEG.
constexpr int32_t JPEG_MAX_SIDE = 65500;

// An image without alpha is written as JPEG, which holds at most JPEG_MAX_SIDE pixels a side: a larger one fails
// naming the texture file it comes from.
vlm::Result<void> CheckJpegSize(const vlm::Bitmap* image, const vlm::Filename& source)
{
  if (!image || image->GetAlphaChannel() || (image->GetWidth() <= JPEG_MAX_SIDE && image->GetHeight() <= JPEG_MAX_SIDE))
    return {};
  return VLM_ERROR(OUTOFMEMORY, "Could not save Bitmap " + source.GetString().Std() + ": " +
                                    std::to_string(image->GetWidth()) + " x " + std::to_string(image->GetHeight()) +
                                    " pixels, more than the " + std::to_string(JPEG_MAX_SIDE) +
                                    " a side that a JPEG image holds");
}

// Why the host could not load a file, for the error that names it.
const char* LoadFailureText(IMAGERESULT result)
{
  switch (result)
  {
  case IMAGERESULT::FILE_UNREADABLE: return "the file can't be read";
  case IMAGERESULT::UNKNOWN_FORMAT: return "format not supported (the host reads PNG, JPEG, BMP and TGA)";
  case IMAGERESULT::CORRUPT_DATA: return "the image data is corrupt or cut short";
  case IMAGERESULT::OUT_OF_MEMORY: return "out of memory";
  case IMAGERESULT::UNSUPPORTED: return "the image's size, colour space or frame is not supported";
  default: return "the host could not load it";
  }
}

// Loads the file into the slot's bitmap, which the slot keeps also when the load fails.
vlm::Result<void> LoadTextureFile(const vlm::Filename& name, BitmapRef& slot, const char* loadFailure)
{
  slot.reset(vlm::Host()->bitmaps->AllocBitmap());
  if (!slot)
    return VLM_ERROR(OUTOFMEMORY, "Could not Alloc BaseBitmap");
  const IMAGERESULT result = slot->Load(name, FIRST_FRAME);
  if (result == IMAGERESULT::OK)
    return {};
  // The file's name and the reason follow the message, so that a user knows which texture to mend.
  return VLM_ERROR(OUTOFMEMORY,
                   std::string(loadFailure) + " " + name.GetString().Std() + ": " + LoadFailureText(result));
}

vlm::Filename DocumentLocation(const vlm::Material& material)
{
  const vlm::Document* doc = material.GetDocument();
  return doc ? doc->GetSettings()->GetFilename(vlm::DocumentParameter::Folder) : vlm::Filename();
}

bool FindTextureFile(const vlm::Material& material, const vlm::String& textureName, const vlm::Filename& suggested,
                     vlm::Filename& fileName)
{
  if (textureName.IsEmpty())
    return false;
  return vlm::Host()->bitmaps->FindTextureFile(DocumentLocation(material), vlm::Filename(textureName), suggested,
                                               fileName);
}

void RemoveAlphaChannel(vlm::Bitmap& bitmap)
{
  if (vlm::Bitmap* alpha = bitmap.GetAlphaChannel())
    bitmap.RemoveChannel(alpha);
}

// A new bitmap of the size, or the error of the allocation or of the initialisation.
vlm::Result<void> NewBitmap(BitmapRef& bitmap, int32_t width, int32_t height, vlm::ErrorClass initClass,
                            const char* initFailure)
{
  bitmap.reset(vlm::Host()->bitmaps->AllocBitmap());
  if (!bitmap)
    return VLM_ERROR(OUTOFMEMORY, "Could not Alloc Bitmap.");
  if (bitmap->Init(width, height, BITMAP_DEPTH, 0) != IMAGERESULT::OK)
    return vlm::Error(initClass, initFailure, __FILE__, __LINE__);
  return {};
}

// The size of a merge: the first bitmap's where it has one, else the second's.
void MergeSize(const vlm::Bitmap* first, const vlm::Bitmap* second, int32_t& width, int32_t& height)
{
  const auto side = [&](int32_t (vlm::Bitmap::*get)() const)
  {
    const int32_t a = first ? (first->*get)() : 0;
    return a > 0 ? a : second ? (second->*get)() : 0;
  };
  width = side(&vlm::Bitmap::GetWidth);
  height = side(&vlm::Bitmap::GetHeight);
}

// Deletes a temporary file when it goes out of scope, unless Delete did so already: no temporary image survives
// an export, whichever step fails.
class TemporaryFile
{
public:
  explicit TemporaryFile(const vlm::Filename& name) : _name(name) {}
  ~TemporaryFile()
  {
    if (!_deleted && !_name.IsEmpty())
      vlm::Host()->files->DeleteFile(_name);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool Delete()
  {
    _deleted = true;
    return vlm::Host()->files->DeleteFile(_name);
  }

private:
  const vlm::Filename& _name;
  bool _deleted = false;
};

} // namespace

void BitmapDeleter::operator()(vlm::Bitmap* bitmap) const
{
  vlm::Host()->bitmaps->FreeBitmap(bitmap);
}

bool FindChannelTextureFile(const vlm::Material* material, int32_t channel, vlm::Filename& fileName)
{
  if (!material)
    return false;
  const vlm::MaterialChannel* found = material->GetChannel(channel);
  if (!found)
    return false;
  const vlm::Settings& settings = *found->GetSettings();
  return FindTextureFile(*material, settings.GetString(vlm::ChannelParameter::TextureName),
                         settings.GetFilename(vlm::ChannelParameter::SuggestedFolder), fileName);
}

bool FindLayerTextureFile(const vlm::Material* material, int32_t layerBase, int32_t offset, vlm::Filename& fileName)
{
  if (!material)
    return false;
  // A link is addressed by its id alone.
  const vlm::Node* shader =
      material->GetParameterLink(vlm::ParameterId({layerBase + offset, 0}), material->GetDocument());
  if (!shader)
    return false;
  const vlm::MaterialChannel* reflection = material->GetChannel(vlm::ChannelId::Reflection);
  const vlm::Filename suggested =
      reflection ? reflection->GetSettings()->GetFilename(vlm::ChannelParameter::SuggestedFolder) : vlm::Filename();
  return FindTextureFile(*material, shader->GetSettings()->GetFilename(vlm::ShaderParameter::FileName).GetString(),
                         suggested, fileName);
}

vlm::Result<void> LoadChannelBitmap(const vlm::Material* material, int32_t channel, BitmapRef& slot,
                                    vlm::Filename& fileName, int32_t* sourceId)
{
  if (!material)
    return VLM_ERROR(ILLEGALARGUMENT, "Null Argument.");
  if (!FindChannelTextureFile(material, channel, fileName))
    return {};
  VLM_TRY(LoadTextureFile(fileName, slot, "Could not Init Texture Bitmap."));
  if (sourceId)
    *sourceId = channel;
  return {};
}

vlm::Result<void> LoadLayerBitmap(const vlm::Material* material, int32_t layerBase, int32_t offset, BitmapRef& slot,
                                  vlm::Filename& fileName, int32_t* sourceId)
{
  if (!material)
    return VLM_ERROR(ILLEGALARGUMENT, "Null Argument.");
  if (!FindLayerTextureFile(material, layerBase, offset, fileName))
    return {};
  VLM_TRY(LoadTextureFile(fileName, slot, "Could not Init Texture Bitmap"));
  if (sourceId)
    *sourceId = LAYER_SOURCE;
  return {};
}

vlm::Result<void> MaterialDescriptor::MergeColorAlpha(vlm::Bitmap* color, vlm::Bitmap* alpha, double mix, bool glb)
{
  if (!color && !alpha)
    return {};
  int32_t width = 0, height = 0;
  MergeSize(color, alpha, width, height);
  BitmapRef merged;
  VLM_TRY(NewBitmap(merged, width, height, vlm::ErrorClass::OUTOFMEMORY, "Could not Init Merge Bitmap."));
  if (color)
  {
    color->ScaleInto(*merged, FULL_INTENSITY);
    RemoveAlphaChannel(*merged);
  }
  if (alpha)
  {
    vlm::Bitmap* channel = merged->AddAlphaChannel();
    if (!channel)
      return VLM_ERROR(OUTOFMEMORY, "Could not Init Alpha Bitmap.");
    const vlm::Bitmap* source = alpha->GetAlphaChannel() ? alpha->GetAlphaChannel() : alpha;
    source->ScaleInto(*channel, FULL_INTENSITY);
  }
  // A texture that covers the colour by half or more stays as it is; below, it is lightened towards white.
  if (!color || mix < 0.5)
  {
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x)
      {
        int32_t r = 255, g = 255, b = 255;
        if (color)
        {
          uint16_t r0 = 0, g0 = 0, b0 = 0;
          merged->GetPixel(x, y, r0, g0, b0);
          vlm::Vector hsv = RGBToHSV(r0 / 255.0, g0 / 255.0, b0 / 255.0);
          hsv.y *= 2.0 * mix;
          hsv.z += (1.0 - hsv.z) * (1.0 - 2.0 * mix);
          const vlm::Vector rgb = HSVToRGB(hsv.x, hsv.y, hsv.z);
          r = static_cast<int32_t>(rgb.x * 255.0);
          g = static_cast<int32_t>(rgb.y * 255.0);
          b = static_cast<int32_t>(rgb.z * 255.0);
        }
        if (!merged->SetPixel(x, y, r, g, b))
          return VLM_ERROR(ILLEGALSTATE, "Could not Set RGB Pixel.");
      }
    if (color)
      _baseColorTexture._isModified = true;
  }
  VLM_TRY(CheckJpegSize(merged.get(), _bitmapFilenames[BitmapSlot::Color]));
  // Copied into the merge, the descriptor's own bitmaps are done with: freed before the image is encoded.
  if (color == _bitmaps[BitmapSlot::Color].get() && alpha == _bitmaps[BitmapSlot::Alpha].get())
    ReleaseBitmaps({BitmapSlot::Color, BitmapSlot::Alpha});
  return SaveBitmapImage(merged.get(), MakeTempFilename(), _baseColorTexture._image, glb);
}

vlm::Result<void> MaterialDescriptor::MergeRoughnessMetallic(vlm::Bitmap* roughness, vlm::Bitmap* metallic, bool glb)
{
  if (!roughness && !metallic)
    return {};
  int32_t width = 0, height = 0;
  MergeSize(roughness, metallic, width, height);
  BitmapRef merged;
  VLM_TRY(NewBitmap(merged, width, height, vlm::ErrorClass::ILLEGALSTATE, "Could not Init Bitmap."));
  // The metallic bitmap is brought to the merge's size; the roughness bitmap sets that size, so it is read as it is.
  BitmapRef scaledMetallic;
  if (metallic)
  {
    VLM_TRY(NewBitmap(scaledMetallic, width, height, vlm::ErrorClass::ILLEGALSTATE, "Could not Init Bitmap."));
    metallic->ScaleInto(*scaledMetallic, FULL_INTENSITY);
  }
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
    {
      const int32_t g = GetPixelBrightness(roughness, x, y, 255);
      const int32_t b = GetPixelBrightness(scaledMetallic.get(), x, y, 255);
      if (!merged->SetPixel(x, y, 255, g, b))
        return VLM_ERROR(ILLEGALSTATE, "Could not set RGB Pixel.");
    }
  RemoveAlphaChannel(*merged);
  VLM_TRY(CheckJpegSize(merged.get(), _bitmapFilenames[roughness ? BitmapSlot::Roughness : BitmapSlot::Metallic]));
  scaledMetallic.reset();
  if (roughness == _bitmaps[BitmapSlot::Roughness].get() && metallic == _bitmaps[BitmapSlot::Metallic].get())
    ReleaseBitmaps({BitmapSlot::Roughness, BitmapSlot::Metallic});
  return SaveBitmapImage(merged.get(), MakeTempFilename(), _metallicRoughnessTexture._image, glb);
}

namespace
{

// One loaded bitmap as the slot's image, without its alpha channel: these images are always JPEG.
vlm::Result<void> SaveOpaqueImage(vlm::Bitmap* bitmap, const vlm::Filename& source, GLTFTexture& slot, bool glb)
{
  if (bitmap)
    RemoveAlphaChannel(*bitmap);
  VLM_TRY(CheckJpegSize(bitmap, source));
  return SaveBitmapImage(bitmap, MakeTempFilename(), slot._image, glb);
}

} // namespace

vlm::Result<void> MaterialDescriptor::SaveNormalImage(bool glb)
{
  return SaveOpaqueImage(_bitmaps[BitmapSlot::Normal].get(), _bitmapFilenames[BitmapSlot::Normal], _normalTexture, glb);
}

vlm::Result<void> MaterialDescriptor::SaveOcclusionImage(bool glb)
{
  return SaveOpaqueImage(_bitmaps[BitmapSlot::Diffusion].get(), _bitmapFilenames[BitmapSlot::Diffusion],
                         _occlusionTexture, glb);
}

vlm::Result<void> MaterialDescriptor::SaveEmissiveImage(bool glb)
{
  return SaveOpaqueImage(_bitmaps[BitmapSlot::Luminance].get(), _bitmapFilenames[BitmapSlot::Luminance],
                         _emissiveTexture, glb);
}

vlm::Result<void> SaveBitmapImage(vlm::Bitmap* bitmap, const vlm::Filename& name, GLTFImage& image, bool glb)
{
  if (!bitmap)
    return {};
  const bool alpha = bitmap->GetAlphaChannel() != nullptr;
  const int32_t format = alpha ? vlm::ImageFormat::PNG : vlm::ImageFormat::JPEG;
  // A save that fails half-way may leave a file too.
  TemporaryFile temporary(name);
  if (bitmap->Save(name, format, alpha ? vlm::SAVEBIT::ALPHA : vlm::SAVEBIT::NONE) != IMAGERESULT::OK)
    return VLM_ERROR(OUTOFMEMORY, "Could not save Bitmap");
  VLM_TRY(image.ReadImageFile(name, format, glb));
  if (!temporary.Delete())
    return VLM_ERROR(ILLEGALSTATE, "Could not delete temp file.");
  return {};
}

vlm::Result<void> GLTFImage::ReadImageFile(const vlm::Filename& name, int32_t format, bool glb)
{
  FilePtr file(vlm::Host()->files->AllocBaseFile());
  if (!file)
    return VLM_ERROR(OUTOFMEMORY, "Could not Alloc BaseFile");
  if (!file->Open(name, vlm::FILEOPEN::READ))
    return MakeFileError(name, file.get(), "Failed to open the file for reading");
  VLM_TRY(ReadFileData(*file));
  file->Close();
  _format = format;
  _mimeType = format == vlm::ImageFormat::PNG ? "image/png" : "image/jpeg";
  if (!glb)
    VLM_TRY(EncodeDataUri());
  _isValid = true;
  return {};
}

vlm::Result<void> GLTFImage::ReadFileData(vlm::BaseFile& file)
{
  const int64_t length = file.GetLength();
  if (length < 0)
    return VLM_ERROR(OUTOFMEMORY, "Could not read file");
  // Fresh memory of an image's size: on huge pages, it takes a fraction of the page faults.
  vlm::AssignOnHugePages(_data, static_cast<size_t>(length));
  if (file.ReadBytes(_data.data(), length) != length)
    return VLM_ERROR(OUTOFMEMORY, "Could not read file");
  return {};
}

vlm::Result<void> GLTFImage::EncodeDataUri()
{
  vlm::String uri("data:image/");
  uri.Append(_format == vlm::ImageFormat::JPEG ? "jpeg" : "png").Append(";base64,");
  VLM_TRY(vlm::Host()->core->EncodeBase64(_data.data(), static_cast<int64_t>(_data.size()), uri));
  _uri = std::move(uri);
  return {};
}

vlm::Filename MakeTempFilename()
{
  return vlm::Host()->files->GetTempUrl("");
}

int32_t GetPixelBrightness(vlm::Bitmap* bitmap, int32_t x, int32_t y, int32_t preset)
{
  if (!bitmap)
    return preset;
  uint16_t r = 0, g = 0, b = 0;
  bitmap->GetPixel(x, y, r, g, b);
  return std::max({r, g, b});
}
