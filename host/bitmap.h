// The host's bitmaps, loaded through bitmap_decode.h and saved as PNG (libpng) or JPEG (libjpeg-turbo), and the
// texture-file search.
#pragma once

#include "vlm/bitmap.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace host
{

// Pixels are kept row by row, top row first, with 3 bytes (R, G, B) per pixel, or 1 for an alpha channel.
class HostBitmap final : public vlm::Bitmap
{
public:
  HostBitmap() = default;

  vlm::IMAGERESULT Init(int32_t width, int32_t height, int32_t depth, int32_t flags) override;
  vlm::IMAGERESULT Load(const vlm::Filename& name, int32_t frame) override;
  vlm::IMAGERESULT Save(const vlm::Filename& name, int32_t format, vlm::SAVEBIT flags) const override;

  int32_t GetWidth() const override { return _width; }
  int32_t GetHeight() const override { return _height; }
  void GetPixel(int32_t x, int32_t y, uint16_t& r, uint16_t& g, uint16_t& b) const override;
  bool SetPixel(int32_t x, int32_t y, int32_t r, int32_t g, int32_t b) override;
  void ScaleInto(vlm::Bitmap& target, int32_t intensity) const override;

  vlm::Bitmap* GetAlphaChannel() const override { return _alpha.get(); }
  vlm::Bitmap* AddAlphaChannel() override;
  void RemoveChannel(vlm::Bitmap* channel) override;

  bool IsChannel() const { return _components == 1; }
  int32_t GetComponents() const { return _components; }
  uint8_t* Row(int32_t y) { return _pixels.data() + RowOffset(y); }
  const uint8_t* Row(int32_t y) const { return _pixels.data() + RowOffset(y); }

private:
  explicit HostBitmap(int32_t components) : _components(components) {}

  // Takes over decoded pixels of 1 (grey), 2 (grey, alpha), 3 (R, G, B) or 4 (R, G, B, A) bytes each.
  void Assign(int32_t width, int32_t height, int32_t components, const uint8_t* pixels);

  size_t RowOffset(int32_t y) const { return static_cast<size_t>(y) * static_cast<size_t>(_width) * _components; }
  bool Contains(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < _width && y < _height; }
  void Clear();

  int32_t _width = 0;
  int32_t _height = 0;
  int32_t _components = 3;
  std::vector<uint8_t> _pixels;
  std::unique_ptr<HostBitmap> _alpha;
};

class BitmapServices final : public vlm::BitmapInterface
{
public:
  vlm::Bitmap* AllocBitmap() override;
  // Frees a bitmap from AllocBitmap; alpha channels belong to their bitmap and are left alone.
  void FreeBitmap(vlm::Bitmap* bitmap) override;
  bool FindTextureFile(const vlm::Filename& documentFolder, const vlm::Filename& textureName,
                       const vlm::Filename& suggestedFolder, vlm::Filename& found) override;
};

} // namespace host
