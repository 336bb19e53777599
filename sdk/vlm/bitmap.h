// The host's bitmaps: 24-bit images with an optional internal alpha channel, loaded from and saved to image files,
// and the search for a material's texture files.
#pragma once

#include "vlm/types.h"

#include <cstdint>

namespace vlm
{

// Outcome of a bitmap operation.
enum class IMAGERESULT : int32_t
{
  OK = 1,
  // The file can't be opened or read: missing, a folder, no permission.
  FILE_UNREADABLE = -1,
  // The file is in no format the host decodes (PNG, JPEG, BMP, TGA).
  UNKNOWN_FORMAT = -2,
  // The format is known but the data is broken or cut short.
  CORRUPT_DATA = -3,
  OUT_OF_MEMORY = -4,
  // The file can't be created or written.
  FILE_UNWRITABLE = -5,
  // A size, depth, file format or frame the host does not support, or a call a bitmap of this kind does not take.
  UNSUPPORTED = -6,
};

// Flags of Bitmap::Save.
enum class SAVEBIT : uint32_t
{
  NONE = 0,
  // Write the internal alpha channel too, where the format can hold one.
  ALPHA = 1,
};

// File formats of Bitmap::Save.
namespace ImageFormat
{
constexpr int32_t PNG = 1023671;
// Written at quality 90.
constexpr int32_t JPEG = 1104;
} // namespace ImageFormat

// A picture of 8-bit R, G, B pixels, x from 0 to width - 1 (left to right), y from 0 to height - 1 (top to bottom).
// It may carry an internal alpha channel: a bitmap of one component that belongs to it, reads as (a, a, a) and is
// written with it.
class Bitmap
{
public:
  virtual ~Bitmap() = default;

  // Makes the bitmap width x height, black, without alpha channel. Only depth 24 exists; flags must be 0.
  virtual IMAGERESULT Init(int32_t width, int32_t height, int32_t depth, int32_t flags) = 0;
  // Replaces the content by the image in the file: PNG, JPEG, BMP or TGA (other formats are UNKNOWN_FORMAT). An
  // image with transparency gets an alpha channel; samples are kept as stored, 16-bit ones rounded to 8 bits. frame
  // -1 or 0 is the first frame, the only one the host reads. On failure the bitmap is left empty (size 0).
  virtual IMAGERESULT Load(const Filename& name, int32_t frame) = 0;
  // Writes the bitmap in an ImageFormat, replacing the file; with SAVEBIT::ALPHA a PNG keeps the alpha channel. A
  // failed save leaves no file.
  virtual IMAGERESULT Save(const Filename& name, int32_t format, SAVEBIT flags) const = 0;

  virtual int32_t GetWidth() const = 0;
  virtual int32_t GetHeight() const = 0;
  // The pixel's components, 0 to 255; (0, 0, 0) outside the bitmap.
  virtual void GetPixel(int32_t x, int32_t y, uint16_t& r, uint16_t& g, uint16_t& b) const = 0;
  // Components are clamped to 0 to 255; false outside the bitmap. An alpha channel takes the grey of the colour.
  virtual bool SetPixel(int32_t x, int32_t y, int32_t r, int32_t g, int32_t b) = 0;
  // Fills all of target with this picture stretched to its size, each component multiplied by intensity / 256
  // (256 copies as it is). Colour into an alpha channel gives the grey, an alpha channel into colour gives grey
  // pixels. The alpha channels of both stay as they are.
  virtual void ScaleInto(Bitmap& target, int32_t intensity) const = 0;

  // The internal alpha channel, or null.
  virtual Bitmap* GetAlphaChannel() const = 0;
  // The internal alpha channel, made fully transparent (0) when there was none; null when it can't be made (out of
  // memory, or this bitmap is itself a channel). Colours stay as they are: they are never premultiplied.
  virtual Bitmap* AddAlphaChannel() = 0;
  // Removes and frees a channel of this bitmap; any other pointer is ignored.
  virtual void RemoveChannel(Bitmap* channel) = 0;
};

class BitmapInterface
{
public:
  virtual ~BitmapInterface() = default;
  // A new empty bitmap (size 0); null when out of memory.
  virtual Bitmap* AllocBitmap() = 0;
  virtual void FreeBitmap(Bitmap* bitmap) = 0;
  // Resolves a material's texture name to an existing file: an absolute name as it is; a relative one in the
  // document's folder, then in the suggested folder (relative to the document's folder unless absolute), then in the
  // folder "tex" beside the document. False when the name is empty or no file is found; found is set only on success.
  virtual bool FindTextureFile(const Filename& documentFolder, const Filename& textureName,
                               const Filename& suggestedFolder, Filename& found) = 0;
};

} // namespace vlm
