// Texture bitmaps and image files. Stand-ins until the host's bitmaps are reachable: no texture file is ever found, so
// no bitmap is ever loaded and no image is made.
#include "gltfmaterial.h"
#include "vlm/plugin.h"

void BitmapDeleter::operator()(vlm::Bitmap* /*bitmap*/) const {}

bool FindChannelTextureFile(const vlm::Material* /*material*/, int32_t /*channel*/, vlm::Filename& /*fileName*/)
{
  return false;
}

bool FindLayerTextureFile(const vlm::Material* /*material*/, int32_t /*layerBase*/, int32_t /*offset*/,
                          vlm::Filename& /*fileName*/)
{
  return false;
}

vlm::Result<void> LoadChannelBitmap(const vlm::Material* material, int32_t channel, BitmapRef& /*slot*/,
                                    vlm::Filename& fileName, int32_t* /*sourceId*/)
{
  if (!material)
    return VLM_ERROR(ILLEGALARGUMENT, "Null Argument.");
  FindChannelTextureFile(material, channel, fileName);
  return {};
}

vlm::Result<void> LoadLayerBitmap(const vlm::Material* material, int32_t layerBase, int32_t offset, BitmapRef& /*slot*/,
                                  vlm::Filename& fileName, int32_t* /*sourceId*/)
{
  if (!material)
    return VLM_ERROR(ILLEGALARGUMENT, "Null Argument.");
  FindLayerTextureFile(material, layerBase, offset, fileName);
  return {};
}

vlm::Result<void> MaterialDescriptor::MergeColorAlpha(vlm::Bitmap* /*color*/, vlm::Bitmap* /*alpha*/, double /*mix*/,
                                                      bool /*glb*/)
{
  return {};
}

vlm::Result<void> MaterialDescriptor::MergeRoughnessMetallic(vlm::Bitmap* /*roughness*/, vlm::Bitmap* /*metallic*/,
                                                             bool /*glb*/)
{
  return {};
}

vlm::Result<void> MaterialDescriptor::SaveNormalImage(bool /*glb*/)
{
  return {};
}

vlm::Result<void> MaterialDescriptor::SaveOcclusionImage(bool /*glb*/)
{
  return {};
}

vlm::Result<void> MaterialDescriptor::SaveEmissiveImage(bool /*glb*/)
{
  return {};
}

vlm::Result<void> SaveBitmapImage(vlm::Bitmap* /*bitmap*/, const vlm::Filename& /*name*/, GLTFImage& /*image*/,
                                  bool /*glb*/)
{
  return {};
}

vlm::Result<void> GLTFImage::ReadImageFile(const vlm::Filename& /*name*/, int32_t /*format*/, bool /*glb*/)
{
  return VLM_ERROR(FUNCTIONNOTIMPLEMENTED, "Could not Alloc BaseFile");
}

vlm::Result<void> GLTFImage::ReadFileData(vlm::BaseFile& /*file*/)
{
  return VLM_ERROR(FUNCTIONNOTIMPLEMENTED, "Could not read file");
}

void GLTFImage::SetDataUri(const vlm::String& base64Text)
{
  _uri = vlm::String("data:image/").Append(_format == vlm::ImageFormat::JPEG ? "jpeg" : "png").Append(";base64,");
  _uri.Append(base64Text);
}

vlm::Filename MakeTempFilename()
{
  return {};
}

int32_t GetPixelBrightness(vlm::Bitmap* /*bitmap*/, int32_t /*x*/, int32_t /*y*/, int32_t preset)
{
  return preset;
}
