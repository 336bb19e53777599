// Decoding image files into pixels: PNG (libpng), JPEG (libjpeg-turbo), and BMP and TGA by readers of our own. Every
// reader looks at the header first and reads no more than its format needs; broken or cut-short data is an error,
// never a picture filled with grey.
#pragma once

#include "vlm/bitmap.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host
{

// Bounds that keep a file's header from asking for absurd amounts of memory.
constexpr int64_t MAX_IMAGE_SIDE = 65535;
constexpr int64_t MAX_IMAGE_PIXELS = int64_t(1) << 28;

bool ImageSizeAllowed(int64_t width, int64_t height);

// Where an image's bytes come from: a file or, for the fuzz target, memory.
class ImageSource
{
public:
  virtual ~ImageSource() = default;
  virtual uint64_t Size() const = 0;
  // Reads exactly size bytes at offset; false when they are not all there. Never throws.
  virtual bool ReadAt(uint64_t offset, void* data, size_t size) const = 0;
};

class MemoryImageSource final : public ImageSource
{
public:
  MemoryImageSource(const uint8_t* data, size_t size) : _data(data), _size(size) {}
  uint64_t Size() const override { return _size; }
  bool ReadAt(uint64_t offset, void* data, size_t size) const override;

private:
  const uint8_t* _data;
  size_t _size;
};

// A regular file opened for reading. Opening never blocks: a FIFO or a device at the name is refused, not waited on.
class FileImageSource final : public ImageSource
{
public:
  FileImageSource() = default;
  ~FileImageSource() override;
  FileImageSource(const FileImageSource&) = delete;
  FileImageSource& operator=(const FileImageSource&) = delete;

  vlm::IMAGERESULT Open(const std::string& path);
  uint64_t Size() const override { return _size; }
  bool ReadAt(uint64_t offset, void* data, size_t size) const override;

private:
  int _fd = -1;
  uint64_t _size = 0;
};

// Reads a source front to back in chunks, for data read a few bytes at a time.
class ChunkReader
{
public:
  ChunkReader(const ImageSource& source, uint64_t offset) : _source(source), _offset(offset) {}

  // The next size bytes, or null when the data ends first. The bytes stay valid until the next call.
  const uint8_t* Next(size_t size);
  void Skip(uint64_t size);
  // Where the next byte is read.
  uint64_t Position() const { return _offset - (_chunk.size() - _used); }

private:
  const ImageSource& _source;
  uint64_t _offset;
  std::vector<uint8_t> _chunk;
  size_t _used = 0;
};

// Decoded pixels, rows top first: `components` bytes per pixel, 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA.
struct DecodedImage
{
  int32_t width = 0;
  int32_t height = 0;
  int32_t components = 3;
  std::vector<uint8_t> pixels;
};

// Decodes the image in source: the format is told by its content. 16-bit samples become 8 bits by rounding
// v * 255 / 65535; stored values are kept as they are, whatever gamma or colour profile a file declares.
vlm::IMAGERESULT DecodeImage(const ImageSource& source, DecodedImage& out);

vlm::IMAGERESULT DecodeBmp(const ImageSource& source, DecodedImage& out);
// TGA has no signature: false when the header is not a TGA header, out untouched.
bool LooksLikeTga(const ImageSource& source);
vlm::IMAGERESULT DecodeTga(const ImageSource& source, DecodedImage& out);

// Sizes out for width x height pixels of `components` bytes; false when out of memory.
bool AllocateImage(DecodedImage& out, int32_t width, int32_t height, int32_t components);

// Little-endian numbers in a header.
inline uint32_t ReadLe16(const uint8_t* p)
{
  return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
inline uint32_t ReadLe32(const uint8_t* p)
{
  return ReadLe16(p) | ReadLe16(p + 2) << 16;
}

} // namespace host
