// BMP files: uncompressed, 1, 4 and 8 bits through a palette, 16 and 32 bits with or without bit fields, 24 bits;
// rows bottom-up or, with a negative height, top-down. Compressed ones (RLE, embedded JPEG or PNG) and OS/2's second
// header are formats the host does not read.
#include "bitmap_decode.h"

#include <algorithm>
#include <bit>

namespace host
{

namespace
{

using vlm::IMAGERESULT;

// Sizes of the BMP file header, the OS/2 core header and BITMAPINFOHEADER; 124 is BITMAPV5HEADER,
// the largest.
constexpr uint32_t FILE_HEADER_SIZE = 14;
constexpr uint32_t CORE_HEADER_SIZE = 12;
constexpr uint32_t INFO_HEADER_SIZE = 40;
constexpr uint32_t MAX_HEADER_SIZE = 124;
// The BMP compression codes BI_RGB, BI_BITFIELDS and BI_ALPHABITFIELDS.
constexpr uint32_t COMPRESSION_NONE = 0;
constexpr uint32_t COMPRESSION_BITFIELDS = 3;
constexpr uint32_t COMPRESSION_ALPHABITFIELDS = 6;

// One component packed into a 16- or 32-bit pixel, brought to 0 to 255.
struct BitField
{
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;

  explicit BitField(uint32_t m = 0) : mask(m)
  {
    if (mask == 0)
      return;
    // shift is the mask's lowest set bit and max its field's largest value: 0x7c00 gives shift 10
    // and max 31.
    shift = std::countr_zero(mask);
    max = mask >> shift;
  }
  // True when the set bits form one run: max 31 gives 31 & 32 = 0, while a mask of 0b101 gives 5 &
  // 6 = 4.
  bool Contiguous() const { return (max & (max + 1)) == 0; }
  uint8_t Value(uint32_t pixel) const
  {
    // Rounds the field onto 0 to 255: a 5-bit 31 gives (31 * 255 + 15) / 31 = 255; an absent field
    // reads 0.
    return mask == 0 ? 0 : uint8_t((uint64_t((pixel & mask) >> shift) * 255 + max / 2) / max);
  }
};

struct BmpHeader
{
  uint32_t dataOffset = 0;
  uint32_t headerSize = 0;
  int64_t width = 0;
  int64_t height = 0;
  bool topDown = false;
  uint32_t bits = 0;
  uint32_t compression = 0;
  uint32_t paletteSize = 0;
  // Masks in order red, green, blue, alpha; a zero mask means the component is absent.
  BitField fields[4];
};

IMAGERESULT ReadHeader(const ImageSource& source, BmpHeader& header)
{
  // Large enough for the file header, the largest info header and 16 mask bytes, zeroed so any
  // unread mask stays 0.
  uint8_t bytes[FILE_HEADER_SIZE + MAX_HEADER_SIZE + 16] = {};
  // First only the file header and the 4-byte header size that follows it.
  if (!source.ReadAt(0, bytes, FILE_HEADER_SIZE + 4))
    return IMAGERESULT::CORRUPT_DATA;
  header.dataOffset = ReadLe32(bytes + 10);
  header.headerSize = ReadLe32(bytes + 14);
  const uint32_t size = header.headerSize;
  // Accepted info headers: 12, 40, 52, 56, 108 and 124 bytes; 64 is reported as an unknown format
  // and any other size as corrupt.
  if (size != CORE_HEADER_SIZE && size != INFO_HEADER_SIZE && size != 52 && size != 56 && size != 108 && size != 124)
    return size == 64 ? IMAGERESULT::UNKNOWN_FORMAT : IMAGERESULT::CORRUPT_DATA;
  // An info header is followed by its colour masks when they are not part of it.
  const uint32_t masks = size == INFO_HEADER_SIZE ? 16 : 0;
  // Masks after a 40-byte header are read only as far as the file reaches; missing ones stay zero.
  const uint64_t available = std::min<uint64_t>(source.Size(), FILE_HEADER_SIZE + size + masks);
  if (available < FILE_HEADER_SIZE + size || !source.ReadAt(0, bytes, size_t(available)))
    return IMAGERESULT::CORRUPT_DATA;
  const uint8_t* info = bytes + FILE_HEADER_SIZE;
  if (size == CORE_HEADER_SIZE)
  {
    // The core header has 16-bit unsigned sides and no compression field.
    header.width = ReadLe16(info + 4);
    header.height = ReadLe16(info + 6);
    header.bits = ReadLe16(info + 10);
    return IMAGERESULT::OK;
  }
  // Signed 32-bit sides; int64_t lets even the most negative height be negated.
  header.width = int32_t(ReadLe32(info + 4));
  header.height = int32_t(ReadLe32(info + 8));
  header.topDown = header.height < 0;
  header.height = header.topDown ? -header.height : header.height;
  header.bits = ReadLe16(info + 14);
  header.compression = ReadLe32(info + 16);
  header.paletteSize = ReadLe32(info + 32);
  if (header.compression == COMPRESSION_BITFIELDS || header.compression == COMPRESSION_ALPHABITFIELDS)
  {
    // Four masks with alpha bit fields or a header of 56 bytes or more, which holds the alpha
    // mask.
    const int count = header.compression == COMPRESSION_ALPHABITFIELDS || size >= 56 ? 4 : 3;
    for (int i = 0; i < count; ++i)
      header.fields[i] = BitField(ReadLe32(info + INFO_HEADER_SIZE + 4 * i));
  }
  return IMAGERESULT::OK;
}

// Fills in the fields a format gives when the header names none, and checks what the header says.
IMAGERESULT CheckHeader(BmpHeader& header)
{
  if (!ImageSizeAllowed(header.width, header.height))
    return header.width <= 0 || header.height <= 0 ? IMAGERESULT::CORRUPT_DATA : IMAGERESULT::UNSUPPORTED;
  const bool fielded = header.compression == COMPRESSION_BITFIELDS || header.compression == COMPRESSION_ALPHABITFIELDS;
  if (header.compression != COMPRESSION_NONE && !fielded)
    return IMAGERESULT::UNKNOWN_FORMAT;
  switch (header.bits)
  {
  case 1:
  case 4:
  case 8:
    if (fielded)
      return IMAGERESULT::CORRUPT_DATA;
    // A palette size of 0 or beyond what the bit depth can index becomes the full 2^bits entries.
    if (header.paletteSize == 0 || header.paletteSize > (1u << header.bits))
      header.paletteSize = 1u << header.bits;
    return IMAGERESULT::OK;
  case 24: return fielded ? IMAGERESULT::CORRUPT_DATA : IMAGERESULT::OK;
  case 16:
  case 32:
    if (!fielded)
    {
      // Without masks: 5-5-5 or 8-8-8 with the top bits unused, so no alpha.
      const bool wide = header.bits == 32;
      header.fields[0] = BitField(wide ? 0xff0000 : 0x7c00);
      header.fields[1] = BitField(wide ? 0xff00 : 0x3e0);
      header.fields[2] = BitField(wide ? 0xff : 0x1f);
      header.fields[3] = BitField();
    }
    for (const BitField& field : header.fields)
      if (!field.Contiguous() || (header.bits == 16 && field.mask > 0xffff))
        return IMAGERESULT::CORRUPT_DATA;
    return IMAGERESULT::OK;
  default: return IMAGERESULT::CORRUPT_DATA;
  }
}

IMAGERESULT ReadPalette(const ImageSource& source, const BmpHeader& header, std::vector<uint8_t>& palette)
{
  // Core headers store 3-byte palette entries, the others 4 bytes with one unused.
  const uint32_t entry = header.headerSize == CORE_HEADER_SIZE ? 3 : 4;
  std::vector<uint8_t> bytes(size_t(header.paletteSize) * entry);
  // The palette starts right after the info header.
  if (!source.ReadAt(FILE_HEADER_SIZE + header.headerSize, bytes.data(), bytes.size()))
    return IMAGERESULT::CORRUPT_DATA;
  palette.resize(size_t(header.paletteSize) * 3);
  for (size_t i = 0; i < header.paletteSize; ++i)
    for (size_t c = 0; c < 3; ++c)
      palette[i * 3 + c] = bytes[i * entry + 2 - c];
  return IMAGERESULT::OK;
}

// Converts one stored row into RGB or RGBA pixels; false when a palette index lies outside the palette.
bool ConvertRow(const BmpHeader& header, const std::vector<uint8_t>& palette, const uint8_t* row, uint8_t* out,
                int32_t components)
{
  for (int64_t x = 0; x < header.width; ++x, out += components)
  {
    if (header.bits <= 8)
    {
      const uint32_t perByte = 8 / header.bits;
      // Leftmost pixel in the high bits: at 4 bits, x = 0 shifts by 4 and x = 1 by 0.
      const uint32_t shift = 8 - header.bits * (1 + uint32_t(x) % perByte);
      const uint32_t index = (row[x / perByte] >> shift) & ((1u << header.bits) - 1);
      // Only a palette smaller than 2^bits can be indexed past its end.
      if (index >= header.paletteSize)
        return false;
      std::copy_n(&palette[index * 3], 3, out);
      continue;
    }
    if (header.bits == 24)
    {
      const uint8_t* in = row + x * 3;
      // 24-bit pixels are stored blue, green, red.
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      continue;
    }
    const uint32_t pixel = header.bits == 16 ? ReadLe16(row + x * 2) : ReadLe32(row + x * 4);
    // With 4 components the alpha comes from fields[3].
    for (int32_t c = 0; c < components; ++c)
      out[c] = header.fields[c].Value(pixel);
  }
  return true;
}

} // namespace

vlm::IMAGERESULT DecodeBmp(const ImageSource& source, DecodedImage& out)
{
  BmpHeader header;
  if (IMAGERESULT result = ReadHeader(source, header); result != IMAGERESULT::OK)
    return result;
  if (IMAGERESULT result = CheckHeader(header); result != IMAGERESULT::OK)
    return result;
  // Rows are padded to 4 bytes: 3 pixels of 24 bits give (72 + 31) / 32 * 4 = 12 bytes.
  const uint64_t stride = (uint64_t(header.width) * header.bits + 31) / 32 * 4;
  // Every stored row must be in the file before the pixels are made.
  if (header.dataOffset < FILE_HEADER_SIZE + header.headerSize ||
      uint64_t(header.dataOffset) + stride * uint64_t(header.height) > source.Size())
    return IMAGERESULT::CORRUPT_DATA;
  std::vector<uint8_t> palette;
  if (header.bits <= 8)
    if (IMAGERESULT result = ReadPalette(source, header, palette); result != IMAGERESULT::OK)
      return result;
  // Alpha output only when an alpha mask was read; palette and 24-bit images never get one.
  const int32_t components = header.fields[3].mask != 0 ? 4 : 3;
  if (!AllocateImage(out, int32_t(header.width), int32_t(header.height), components))
    return IMAGERESULT::OUT_OF_MEMORY;
  std::vector<uint8_t> row(stride);
  const size_t outStride = size_t(header.width) * components;
  for (int64_t stored = 0; stored < header.height; ++stored)
  {
    if (!source.ReadAt(header.dataOffset + stride * uint64_t(stored), row.data(), row.size()))
      return IMAGERESULT::CORRUPT_DATA;
    // Bottom-up files store the lowest row first, so it goes to the last output row.
    const int64_t y = header.topDown ? stored : header.height - 1 - stored;
    if (!ConvertRow(header, palette, row.data(), out.pixels.data() + outStride * size_t(y), components))
      return IMAGERESULT::CORRUPT_DATA;
  }
  return IMAGERESULT::OK;
}

} // namespace host
