/*
 * Tells PNG, JPEG, BMP and TGA apart by their first bytes and decodes them into tightly packed
 * 8-bit pixels of 1 to 4 components. Every decoder reads through ImageSource, so a file or a
 * memory block serves alike, and each checks the claimed size against ImageSizeAllowed and against
 * what the file's size can hold before AllocateImage makes the pixels. PNG goes through libpng
 * with its reads and errors routed to this code, JPEG through TurboJPEG after a walk of the
 * headers with ChunkReader finds the frame size.
 */
#include "bitmap_decode.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <png.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

namespace host
{

namespace
{

using vlm::IMAGERESULT;

// Deflate turns one byte into at most 1032; a PNG whose file is smaller than its pixels allow is cut short.
constexpr uint64_t PNG_MAX_EXPANSION = 1100;
// A Huffman-coded JPEG spends at least one bit on every 8 x 8 block of its largest component.
constexpr uint64_t JPEG_MAX_PIXELS_PER_BYTE = 1024;
// What a JPEG may hold besides its picture (metadata, thumbnails), and at most per pixel.
constexpr uint64_t JPEG_MAX_HEADER_BYTES = uint64_t(16) << 20;
constexpr uint64_t JPEG_MAX_BYTES_PER_PIXEL = 32;
// How much ChunkReader reads ahead in one call, unless a larger piece is asked for.
constexpr size_t READ_CHUNK = 64 * 1024;

// ---- PNG --------------------------------------------------------------------------------------------------------

struct PngHeader
{
  // Sizes after libpng's transformations: 8-bit samples, channels 1 to 4.
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int channels = 0;
  size_t rowBytes = 0;
};

struct PngInput
{
  const ImageSource* source;
  // Where the next read starts; ReadPngBytes advances it.
  uint64_t offset;
};

void ReadPngBytes(png_structp png, png_bytep data, size_t size)
{
  auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
  // A read past the end raises a libpng error, which ends in FailPng's long jump.
  if (!input->source->ReadAt(input->offset, data, size))
    png_error(png, "cut short");
  input->offset += size;
}

[[noreturn]] void FailPng(png_structp png, png_const_charp)
{
  // Never returns to libpng: jumps to the setjmp of ReadPngHeader or ReadPngRows.
  png_longjmp(png, 1);
}

// Warnings are dropped; only errors stop a decode.
void IgnorePngWarning(png_structp, png_const_charp) {}

// libpng reports errors by a long jump back to the setjmp: the two steps below hold no C++ object.
// Palettes and low bit depths become 8-bit samples, tRNS an alpha channel, 16-bit samples 8-bit ones by rounding.
// No gamma is applied: the samples stay as stored.
bool ReadPngHeader(png_structp png, png_infop info, PngHeader* header)
{
  if (setjmp(png_jmpbuf(png)))
    return false;
  png_read_info(png, info);
  png_set_expand(png);
  png_set_scale_16(png);
  // Lets png_read_image fill every row through all passes of an interlaced image.
  png_set_interlace_handling(png);
  // Makes the queried channels and row bytes reflect the transformations set above.
  png_read_update_info(png, info);
  header->width = png_get_image_width(png, info);
  header->height = png_get_image_height(png, info);
  header->channels = png_get_channels(png, info);
  header->rowBytes = png_get_rowbytes(png, info);
  return true;
}

bool ReadPngRows(png_structp png, png_bytepp rows)
{
  if (setjmp(png_jmpbuf(png)))
    return false;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  return true;
}

class PngReader
{
public:
  PngReader()
  {
    _png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, FailPng, IgnorePngWarning);
    _info = _png ? png_create_info_struct(_png) : nullptr;
  }
  ~PngReader() { png_destroy_read_struct(&_png, &_info, nullptr); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  IMAGERESULT Decode(const ImageSource& source, DecodedImage& out)
  {
    // A null _info also covers a failed read structure, since _info is made only when _png exists.
    if (!_info)
      return IMAGERESULT::OUT_OF_MEMORY;
    PngInput input{&source, 0};
    png_set_read_fn(_png, &input, ReadPngBytes);
    // libpng rejects larger sides while reading the header.
    png_set_user_limits(_png, MAX_IMAGE_SIDE, MAX_IMAGE_SIDE);
    PngHeader header;
    if (!ReadPngHeader(_png, _info, &header))
      return IMAGERESULT::CORRUPT_DATA;
    if (!ImageSizeAllowed(header.width, header.height))
      return IMAGERESULT::UNSUPPORTED;
    // After the transformations a row must be exactly width times channels bytes, as the packed
    // output assumes.
    if (header.rowBytes != size_t(header.width) * size_t(header.channels) || header.channels > 4)
      return IMAGERESULT::CORRUPT_DATA;
    // Each row is stored with one filter byte, hence rowBytes + 1.
    if (source.Size() * PNG_MAX_EXPANSION < uint64_t(header.height) * (header.rowBytes + 1))
      return IMAGERESULT::CORRUPT_DATA;
    if (!AllocateImage(out, int32_t(header.width), int32_t(header.height), header.channels))
      return IMAGERESULT::OUT_OF_MEMORY;
    // Row pointers are made here, outside the function holding setjmp, so no C++ object lives
    // across the long jump.
    std::vector<png_bytep> rows(header.height);
    for (png_uint_32 y = 0; y < header.height; ++y)
      rows[y] = out.pixels.data() + size_t(y) * header.rowBytes;
    return ReadPngRows(_png, rows.data()) ? IMAGERESULT::OK : IMAGERESULT::CORRUPT_DATA;
  }

private:
  png_structp _png = nullptr;
  png_infop _info = nullptr;
};

// ---- JPEG -------------------------------------------------------------------------------------------------------

uint32_t ReadBe16(const uint8_t* p)
{
  return uint32_t(p[0]) << 8 | p[1];
}

struct JpegFrame
{
  uint32_t width = 0;
  uint32_t height = 0;
  bool arithmetic = false;
};

bool IsFrameMarker(uint8_t marker)
{
  // Start-of-frame codes C0 to CF, leaving out DHT (C4), JPG (C8) and DAC (CC), as the JPEG
  // standard assigns them.
  return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

// Finds the frame header by walking the segments before it, reading only their lengths.
IMAGERESULT ReadJpegFrame(const ImageSource& source, JpegFrame& frame)
{
  ChunkReader reader(source, 2);
  bool markerStarted = false;
  // A file whose frame header lies beyond JPEG_MAX_HEADER_BYTES is refused.
  while (reader.Position() < JPEG_MAX_HEADER_BYTES)
  {
    const uint8_t* byte = reader.Next(1);
    if (!byte)
      return IMAGERESULT::CORRUPT_DATA;
    // A marker is 0xff (repeated as fill), then its code.
    if (*byte == 0xff || !markerStarted)
    {
      if (*byte != 0xff)
        return IMAGERESULT::CORRUPT_DATA;
      markerStarted = true;
      continue;
    }
    markerStarted = false;
    const uint8_t marker = *byte;
    const uint8_t* length = reader.Next(2);
    // Start or end of image before any frame, or a length below the 2 bytes of itself, is corrupt.
    if (!length || marker == 0xd8 || marker == 0xd9 || ReadBe16(length) < 2)
      return IMAGERESULT::CORRUPT_DATA;
    if (IsFrameMarker(marker))
    {
      const uint8_t* header = reader.Next(6);
      if (!header)
        return IMAGERESULT::CORRUPT_DATA;
      // The frame header holds the sample precision, then height and width, each 16 bits
      // big-endian.
      frame.height = ReadBe16(header + 1);
      frame.width = ReadBe16(header + 3);
      // C9 and up (apart from the codes excluded above) are the arithmetic-coded frames.
      frame.arithmetic = marker >= 0xc9;
      return IMAGERESULT::OK;
    }
    // The segment's content is skipped; only its length was read.
    reader.Skip(ReadBe16(length) - 2);
  }
  return IMAGERESULT::CORRUPT_DATA;
}

IMAGERESULT DecodeJpeg(const ImageSource& source, DecodedImage& out)
{
  JpegFrame frame;
  if (IMAGERESULT result = ReadJpegFrame(source, frame); result != IMAGERESULT::OK)
    return result;
  if (!ImageSizeAllowed(frame.width, frame.height))
    return frame.width == 0 || frame.height == 0 ? IMAGERESULT::CORRUPT_DATA : IMAGERESULT::UNSUPPORTED;
  const uint64_t pixels = uint64_t(frame.width) * frame.height;
  // The bound holds only for Huffman coding, so arithmetic-coded files are not checked here.
  if (!frame.arithmetic && pixels > source.Size() * JPEG_MAX_PIXELS_PER_BYTE)
    return IMAGERESULT::CORRUPT_DATA;
  // Whatever follows the most a picture of this size can need is never read.
  const size_t size = size_t(std::min(source.Size(), JPEG_MAX_HEADER_BYTES + pixels * JPEG_MAX_BYTES_PER_PIXEL));
  std::vector<uint8_t> bytes;
  try
  {
    bytes.resize(size);
  }
  catch (const std::bad_alloc&)
  {
    return IMAGERESULT::OUT_OF_MEMORY;
  }
  if (!source.ReadAt(0, bytes.data(), size))
    return IMAGERESULT::FILE_UNREADABLE;
  tjhandle handle = tjInitDecompress();
  if (!handle)
    return IMAGERESULT::OUT_OF_MEMORY;
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  IMAGERESULT result = IMAGERESULT::OK;
  if (tjDecompressHeader3(handle, bytes.data(), size, &width, &height, &subsampling, &colorspace) != 0)
    result = IMAGERESULT::CORRUPT_DATA;
  else if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK || !ImageSizeAllowed(width, height))
    result = IMAGERESULT::UNSUPPORTED;
  else if (!AllocateImage(out, width, height, 3))
    result = IMAGERESULT::OUT_OF_MEMORY;
  // A warning (data cut short, a bad Huffman code) means missing or wrong pixels: it fails the decode too.
  else if (tjDecompress2(handle, bytes.data(), size, out.pixels.data(), width, 0, height, TJPF_RGB,
                         TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0)
    result = IMAGERESULT::CORRUPT_DATA;
  tjDestroy(handle);
  return result;
}

} // namespace

bool ImageSizeAllowed(int64_t width, int64_t height)
{
  // int64_t keeps width * height from overflowing before the limit is checked.
  return width > 0 && height > 0 && width <= MAX_IMAGE_SIDE && height <= MAX_IMAGE_SIDE &&
         width * height <= MAX_IMAGE_PIXELS;
}

bool AllocateImage(DecodedImage& out, int32_t width, int32_t height, int32_t components)
{
  try
  {
    // On failure out is left as it was, with only its pixels possibly changed.
    out.pixels.resize(size_t(width) * size_t(height) * size_t(components));
  }
  catch (const std::bad_alloc&)
  {
    return false;
  }
  out.width = width;
  out.height = height;
  out.components = components;
  return true;
}

const uint8_t* ChunkReader::Next(size_t size)
{
  // Not enough buffered: the consumed bytes are dropped and more is read.
  if (_used + size > _chunk.size())
  {
    _chunk.erase(_chunk.begin(), _chunk.begin() + ptrdiff_t(_used));
    _used = 0;
    const uint64_t left = _source.Size() > _offset ? _source.Size() - _offset : 0;
    // At least READ_CHUNK or the whole request, but no more than the file has left.
    const size_t more = size_t(std::min<uint64_t>(left, std::max(READ_CHUNK, size)));
    const size_t kept = _chunk.size();
    _chunk.resize(kept + more);
    if (!_source.ReadAt(_offset, _chunk.data() + kept, more))
      return nullptr;
    _offset += more;
    // Near the end of the file fewer bytes than asked may arrive, and then nothing is returned.
    if (size > _chunk.size())
      return nullptr;
  }
  const uint8_t* at = _chunk.data() + _used;
  _used += size;
  return at;
}

void ChunkReader::Skip(uint64_t size)
{
  // A skip within the buffer just moves past bytes; a longer one moves the file offset past the
  // rest and empties the buffer.
  const size_t buffered = _chunk.size() - _used;
  if (size <= buffered)
  {
    _used += size_t(size);
    return;
  }
  _offset += size - buffered;
  _chunk.clear();
  _used = 0;
}

bool MemoryImageSource::ReadAt(uint64_t offset, void* data, size_t size) const
{
  // Compared in this form so offset + size cannot overflow.
  if (offset > _size || size > _size - offset)
    return false;
  if (size > 0)
    std::memcpy(data, _data + offset, size);
  return true;
}

FileImageSource::~FileImageSource()
{
  if (_fd >= 0)
    ::close(_fd);
}

vlm::IMAGERESULT FileImageSource::Open(const std::string& path)
{
  // Without O_NONBLOCK a FIFO put at the name would block the open until a writer comes.
  _fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (_fd < 0)
    return errno == ENOMEM ? IMAGERESULT::OUT_OF_MEMORY : IMAGERESULT::FILE_UNREADABLE;
  struct stat info;
  // Devices, FIFOs and folders are refused: only regular files are read.
  if (::fstat(_fd, &info) != 0 || !S_ISREG(info.st_mode))
    return IMAGERESULT::FILE_UNREADABLE;
  _size = uint64_t(info.st_size);
  return IMAGERESULT::OK;
}

bool FileImageSource::ReadAt(uint64_t offset, void* data, size_t size) const
{
  auto* bytes = static_cast<uint8_t*>(data);
  while (size > 0)
  {
    // pread leaves the file offset alone, which is why ReadAt can be const.
    const ssize_t got = ::pread(_fd, bytes, size, off_t(offset));
    if (got < 0 && errno == EINTR)
      continue;
    // 0 bytes means the file ended early, which fails the read.
    if (got <= 0)
      return false;
    bytes += got;
    size -= size_t(got);
    offset += uint64_t(got);
  }
  return true;
}

vlm::IMAGERESULT DecodeImage(const ImageSource& source, DecodedImage& out)
{
  static const uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  static const uint8_t JPEG_SIGNATURE[3] = {0xff, 0xd8, 0xff};
  static const uint8_t BMP_SIGNATURE[2] = {'B', 'M'};
  uint8_t start[8] = {};
  // Files shorter than 8 bytes fill only part of start; startsWith checks the size, so the
  // untouched bytes never count as a match.
  source.ReadAt(0, start, std::min<uint64_t>(source.Size(), sizeof start));
  const auto startsWith = [&](const uint8_t* signature, size_t size)
  { return source.Size() >= size && std::memcmp(start, signature, size) == 0; };
  if (startsWith(PNG_SIGNATURE, sizeof PNG_SIGNATURE))
    return PngReader().Decode(source, out);
  if (startsWith(JPEG_SIGNATURE, sizeof JPEG_SIGNATURE))
    return DecodeJpeg(source, out);
  if (startsWith(BMP_SIGNATURE, sizeof BMP_SIGNATURE))
    return DecodeBmp(source, out);
  // TGA has no fixed signature, so it is tried only after the three formats that have one.
  if (LooksLikeTga(source))
    return DecodeTga(source, out);
  return IMAGERESULT::UNKNOWN_FORMAT;
}

} // namespace host
