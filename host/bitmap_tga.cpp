// TGA files: colour-mapped (8-bit indices), true-colour (15, 16, 24 or 32 bits) and grey (8 bits), uncompressed or
// run-length encoded, in any of the four row and column orders. 32-bit pixels carry alpha.
#include "bitmap_decode.h"

#include <algorithm>

namespace host
{

namespace
{

using vlm::IMAGERESULT;

constexpr uint32_t HEADER_SIZE = 18;
constexpr uint32_t TYPE_MAPPED = 1;
constexpr uint32_t TYPE_TRUE_COLOUR = 2;
constexpr uint32_t TYPE_GREY = 3;
constexpr uint32_t TYPE_RLE = 8;
constexpr uint8_t RIGHT_TO_LEFT = 0x10;
constexpr uint8_t TOP_DOWN = 0x20;
// A run-length packet of one header byte and one pixel gives at most 128 pixels.
constexpr uint64_t RLE_MAX_PIXELS_PER_BYTE = 64;

struct TgaHeader
{
  uint32_t type = 0;
  bool rle = false;
  uint32_t mapFirst = 0;
  uint32_t mapLength = 0;
  uint32_t mapBits = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bits = 0;
  uint8_t descriptor = 0;
  uint64_t mapOffset = 0;
  uint64_t dataOffset = 0;
};

bool ColourBitsValid(uint32_t bits)
{
  return bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

bool ParseHeader(const ImageSource& source, TgaHeader& header)
{
  uint8_t bytes[HEADER_SIZE];
  if (!source.ReadAt(0, bytes, HEADER_SIZE))
    return false;
  const uint32_t mapType = bytes[1];
  header.type = bytes[2] & ~TYPE_RLE;
  header.rle = (bytes[2] & TYPE_RLE) != 0;
  header.mapFirst = ReadLe16(bytes + 3);
  header.mapLength = ReadLe16(bytes + 5);
  header.mapBits = bytes[7];
  header.width = ReadLe16(bytes + 12);
  header.height = ReadLe16(bytes + 14);
  header.bits = bytes[16];
  header.descriptor = bytes[17];
  header.mapOffset = HEADER_SIZE + bytes[0];
  header.dataOffset = header.mapOffset + uint64_t(header.mapLength) * ((header.mapBits + 7) / 8) * mapType;
  if (mapType > 1 || (bytes[2] & ~(TYPE_RLE | 3)) != 0 || header.width == 0 || header.height == 0)
    return false;
  switch (header.type)
  {
  case TYPE_MAPPED: return mapType == 1 && header.bits == 8 && ColourBitsValid(header.mapBits);
  case TYPE_TRUE_COLOUR: return ColourBitsValid(header.bits);
  case TYPE_GREY: return header.bits == 8;
  default: return false;
  }
}

// Pixels as stored (B, G, R, A, 5-5-5 or an index into the colour map) to grey, RGB or RGBA.
class PixelConverter
{
public:
  PixelConverter(const TgaHeader& header, const std::vector<uint8_t>& map, int32_t components)
      : _header(header), _map(map), _components(components)
  {
  }

  // False when an index lies outside the colour map.
  bool Convert(const uint8_t* in, uint8_t* out) const
  {
    if (_header.type == TYPE_MAPPED)
    {
      const uint32_t index = in[0];
      if (index < _header.mapFirst || index - _header.mapFirst >= _header.mapLength)
        return false;
      const uint32_t bytes = (_header.mapBits + 7) / 8;
      FromTrueColour(&_map[size_t(index - _header.mapFirst) * bytes], bytes, out);
    }
    else if (_components == 1)
      out[0] = in[0];
    else
      FromTrueColour(in, (_header.bits + 7) / 8, out);
    return true;
  }

private:
  void FromTrueColour(const uint8_t* in, uint32_t bytes, uint8_t* out) const
  {
    if (bytes == 2)
    {
      const uint32_t v = ReadLe16(in);
      for (int c = 0; c < 3; ++c)
        out[c] = uint8_t((((v >> (10 - 5 * c)) & 31) * 255 + 15) / 31);
      return;
    }
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    if (_components == 4)
      out[3] = in[3];
  }

  const TgaHeader& _header;
  const std::vector<uint8_t>& _map;
  int32_t _components;
};

// Fills out in stored order, which the caller turns upright; false when the data is cut short or wrong.
bool ReadPixels(const TgaHeader& header, const PixelConverter& convert, ChunkReader& reader, DecodedImage& out)
{
  const size_t bytes = (header.bits + 7) / 8;
  const size_t count = size_t(header.width) * header.height;
  uint8_t* target = out.pixels.data();
  const size_t components = size_t(out.components);
  for (size_t done = 0; done < count;)
  {
    size_t run = 1;
    bool repeat = false;
    if (header.rle)
    {
      const uint8_t* packet = reader.Next(1);
      if (!packet)
        return false;
      run = std::min<size_t>((packet[0] & 0x7f) + 1, count - done);
      repeat = (packet[0] & 0x80) != 0;
    }
    const uint8_t* pixel = nullptr;
    for (size_t i = 0; i < run; ++i, target += components)
    {
      if (!repeat || i == 0)
        pixel = reader.Next(bytes);
      if (!pixel || !convert.Convert(pixel, target))
        return false;
    }
    done += run;
  }
  return true;
}

// Stored rows run bottom-up unless the descriptor says top-down, and columns may run right to left.
void MakeUpright(const TgaHeader& header, DecodedImage& out)
{
  const size_t stride = size_t(out.width) * out.components;
  if ((header.descriptor & TOP_DOWN) == 0)
    for (int32_t y = 0; y < out.height / 2; ++y)
      std::swap_ranges(out.pixels.begin() + ptrdiff_t(stride * y), out.pixels.begin() + ptrdiff_t(stride * (y + 1)),
                       out.pixels.begin() + ptrdiff_t(stride * (out.height - 1 - y)));
  if ((header.descriptor & RIGHT_TO_LEFT) == 0)
    return;
  for (int32_t y = 0; y < out.height; ++y)
    for (int32_t x = 0; x < out.width / 2; ++x)
      std::swap_ranges(out.pixels.begin() + ptrdiff_t(stride * y + size_t(x) * out.components),
                       out.pixels.begin() + ptrdiff_t(stride * y + size_t(x + 1) * out.components),
                       out.pixels.begin() + ptrdiff_t(stride * y + size_t(out.width - 1 - x) * out.components));
}

} // namespace

bool LooksLikeTga(const ImageSource& source)
{
  TgaHeader header;
  return ParseHeader(source, header);
}

vlm::IMAGERESULT DecodeTga(const ImageSource& source, DecodedImage& out)
{
  TgaHeader header;
  if (!ParseHeader(source, header))
    return IMAGERESULT::UNKNOWN_FORMAT;
  if (!ImageSizeAllowed(header.width, header.height))
    return IMAGERESULT::UNSUPPORTED;
  if (header.dataOffset > source.Size())
    return IMAGERESULT::CORRUPT_DATA;
  // Stored pixels must be in the file, and run-length encoded ones at least in a number that can make them, before
  // the pixels are made.
  const uint64_t pixels = uint64_t(header.width) * header.height;
  const uint64_t data = source.Size() - header.dataOffset;
  if (header.rle ? pixels > data * RLE_MAX_PIXELS_PER_BYTE : pixels * ((header.bits + 7) / 8) > data)
    return IMAGERESULT::CORRUPT_DATA;
  std::vector<uint8_t> map;
  if (header.type == TYPE_MAPPED)
  {
    map.resize(size_t(header.mapLength) * ((header.mapBits + 7) / 8));
    if (!source.ReadAt(header.mapOffset, map.data(), map.size()))
      return IMAGERESULT::CORRUPT_DATA;
  }
  const uint32_t colourBits = header.type == TYPE_MAPPED ? header.mapBits : header.bits;
  const int32_t components = header.type == TYPE_GREY ? 1 : colourBits == 32 ? 4 : 3;
  if (!AllocateImage(out, int32_t(header.width), int32_t(header.height), components))
    return IMAGERESULT::OUT_OF_MEMORY;
  const PixelConverter convert(header, map, components);
  ChunkReader reader(source, header.dataOffset);
  if (!ReadPixels(header, convert, reader, out))
    return IMAGERESULT::CORRUPT_DATA;
  MakeUpright(header, out);
  return IMAGERESULT::OK;
}

} // namespace host
