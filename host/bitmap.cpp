/*
 * Loads, holds, converts and saves 8-bit bitmaps. Each HostBitmap keeps its pixels row by row in
 * one vector, 3 bytes per pixel, and may own a second HostBitmap of 1 byte per pixel as its alpha
 * channel. Load goes through DecodeImage and takes over or converts the decoded pixels. Save hands
 * the pixels to TurboJPEG, or streams them row by row to libpng, and deletes the file when writing
 * fails. ScaleInto copies, converts or resamples into another HostBitmap, and BitmapServices
 * allocates and frees bitmaps and looks up texture files in a fixed order of folders.
 */
#include "bitmap.h"

#include "bitmap_decode.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <png.h>
#include <string>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <utility>

namespace host
{

namespace
{

using vlm::IMAGERESULT;

// Init accepts no other depth: the pixels are always 3 bytes of 8 bits.
constexpr int32_t DEPTH_RGB = 24;
// ConvertRow scales by intensity / 256, so this value leaves samples unchanged; ScaleInto copies
// rows byte for byte only at this intensity.
constexpr int32_t FULL_INTENSITY = 256;
// TurboJPEG quality, on its scale of 1 to 100.
constexpr int JPEG_QUALITY = 90;
constexpr int PNG_COMPRESSION_LEVEL = 1;
constexpr int PNG_FILTERS = PNG_ALL_FILTERS;
// Written in large blocks: the file of a texture is megabytes.
constexpr size_t PNG_FILE_BUFFER_SIZE = size_t(1) << 20;

uint8_t Clamp255(int64_t v)
{
  // Saturates rather than wrapping: 300 gives 255, -5 gives 0.
  return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
}

// The grey of a colour: Rec. 601 weights, which sum to 256, so a grey colour keeps its value.
uint8_t Grey(int32_t r, int32_t g, int32_t b)
{
  // Adding 128 before the shift rounds to nearest: (255, 255, 255) gives (256 * 255 + 128) >> 8 =
  // 255.
  return static_cast<uint8_t>((77 * r + 150 * g + 29 * b + 128) >> 8);
}

// Writes rows of 1 (grey) or 3 (RGB) bytes per pixel, or, with alpha, RGB pixels and alpha values joined row by row in
// rowBuffer (4 bytes per pixel) into RGBA. No C++ object may live in here: libpng reports errors by a long jump back
// to the setjmp.
bool WritePng(FILE* file, int32_t width, int32_t height, int32_t components, const uint8_t* pixels,
              const uint8_t* alpha, uint8_t* rowBuffer)
{
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // A failure of either create call lands here, and destroying frees whatever was made.
  if (!info)
  {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // Every libpng error jumps back here after setjmp first returns 0; both structures are freed and
  // the write reports failure.
  if (setjmp(png_jmpbuf(png)))
  {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  // Alpha takes precedence over components, so with alpha the pixels are read as 3 bytes each.
  const int type = alpha ? PNG_COLOR_TYPE_RGBA : components == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB;
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Measured on photograph-like textures (bench/texture_bench.cpp): zlib's fastest level with a filter chosen per row
  // is both quicker and smaller than the higher levels with one filter for all rows.
  png_set_compression_level(png, PNG_COMPRESSION_LEVEL);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTERS);
  png_write_info(png, info);
  // Pixels per row; the alpha plane's rows are this many bytes long, the colour rows stride bytes.
  const size_t pixelCount = static_cast<size_t>(width);
  const size_t stride = pixelCount * static_cast<size_t>(components);
  for (int32_t y = 0; y < height; ++y)
  {
    const uint8_t* row = pixels + stride * static_cast<size_t>(y);
    if (alpha)
    {
      // The alpha plane holds 1 byte per pixel, so its row offset uses pixelCount and not stride.
      const uint8_t* rowAlpha = alpha + pixelCount * static_cast<size_t>(y);
      for (size_t x = 0; x < pixelCount; ++x)
      {
        std::memcpy(rowBuffer + 4 * x, row + 3 * x, 3);
        rowBuffer[4 * x + 3] = rowAlpha[x];
      }
      // libpng is given the interleaved RGBA buffer in place of the RGB row.
      row = rowBuffer;
    }
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Replaces the file by size bytes; a failed write leaves no file.
IMAGERESULT WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
  // O_TRUNC empties an existing file first; 0666 is further narrowed by the process umask.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    return IMAGERESULT::FILE_UNWRITABLE;
  bool ok = true;
  while (ok && size > 0)
  {
    ssize_t written = ::write(fd, data, size);
    // An interrupted write is retried without counting as a failure.
    if (written < 0 && errno == EINTR)
      continue;
    // A write of 0 bytes also ends the loop as a failure, so a device that accepts nothing cannot
    // loop forever.
    ok = written > 0;
    if (ok)
    {
      data += written;
      size -= static_cast<size_t>(written);
    }
  }
  // close runs first, so the descriptor is closed even after a failed write; a failing close also
  // fails the result.
  ok = ::close(fd) == 0 && ok;
  if (ok)
    return IMAGERESULT::OK;
  ::unlink(path.c_str());
  return IMAGERESULT::FILE_UNWRITABLE;
}

// One axis of a scaled copy: the source samples that make target sample t, with their weights. Enlarging
// interpolates between the two nearest samples; shrinking averages all samples the target sample covers.
struct AxisTaps
{
  // Index of the first source sample; last is inclusive, and equals first when one sample
  // suffices.
  int32_t first = 0;
  int32_t last = 0;
  uint32_t firstWeight = 1;
  uint32_t lastWeight = 1;
  uint32_t innerWeight = 1;
  // Sum of all tap weights, which ScaleInto divides by: 256 when enlarging, the number of samples
  // when shrinking.
  uint32_t total = 1;

  // When first == last, firstWeight is the one used.
  uint32_t Weight(int32_t i) const { return i == first ? firstWeight : i == last ? lastWeight : innerWeight; }
};

AxisTaps TapsFor(int32_t t, int32_t targetSize, int32_t sourceSize)
{
  AxisTaps taps;
  // Equal sizes come here too and end with one tap of weight 256 each, since the position then
  // falls exactly on a sample.
  if (targetSize >= sourceSize)
  {
    // Sample centres line up: source position (t + 0.5) * s / n - 0.5, in 1/256 steps.
    const int64_t position = ((2 * int64_t(t) + 1) * sourceSize * 256) / (2 * int64_t(targetSize)) - 128;
    // Target samples beyond the outer source centres repeat the edge: t = 0 in that example gives
    // -64, clamped to 0.
    const int64_t clamped = std::clamp<int64_t>(position, 0, (int64_t(sourceSize) - 1) * 256);
    taps.first = static_cast<int32_t>(clamped >> 8);
    // At the last source sample there is no next one to blend with.
    taps.last = std::min(taps.first + 1, sourceSize - 1);
    const uint32_t fraction = static_cast<uint32_t>(clamped & 255);
    taps.total = 256;
    // One tap holds all 256 parts, so no zero-weighted neighbour is read.
    if (taps.first == taps.last || fraction == 0)
    {
      taps.last = taps.first;
      taps.firstWeight = 256;
    }
    else
    {
      taps.firstWeight = 256 - fraction;
      taps.lastWeight = fraction;
    }
    return taps;
  }
  // Shrinking 10 source samples to 4: t = 1 covers samples 2 to 20 / 4 - 1 = 4, so 3 samples each
  // weigh 1 and total is 3.
  taps.first = static_cast<int32_t>(int64_t(t) * sourceSize / targetSize);
  // The max keeps at least one sample, for when a target sample covers less than one source
  // sample.
  taps.last = std::max(taps.first, static_cast<int32_t>((int64_t(t) + 1) * sourceSize / targetSize) - 1);
  taps.total = static_cast<uint32_t>(taps.last - taps.first + 1);
  return taps;
}

// Converts one row of `from` components per pixel into `to` components, scaled by intensity / 256.
void ConvertRow(const uint8_t* source, int32_t from, uint8_t* target, int32_t to, int32_t width, int32_t intensity)
{
  for (int32_t x = 0; x < width; ++x, source += from, target += to)
  {
    // A grey source's one value is repeated into all three slots.
    int32_t values[3] = {source[0], source[from == 3 ? 1 : 0], source[from == 3 ? 2 : 0]};
    if (to == 1)
      values[0] = Grey(values[0], values[1], values[2]);
    for (int32_t c = 0; c < to; ++c)
      target[c] = Clamp255((int64_t(values[c]) * intensity) >> 8);
  }
}

} // namespace

void HostBitmap::Clear()
{
  _width = 0;
  _height = 0;
  _pixels.clear();
  // shrink_to_fit returns the memory; _components is untouched, so a channel stays a channel.
  _pixels.shrink_to_fit();
  _alpha.reset();
}

vlm::IMAGERESULT HostBitmap::Init(int32_t width, int32_t height, int32_t depth, int32_t flags)
{
  // Channels cannot be reinitialised; only 24 bits without flags and sizes ImageSizeAllowed
  // accepts are made.
  if (IsChannel() || depth != DEPTH_RGB || flags != 0 || !ImageSizeAllowed(width, height))
    return IMAGERESULT::UNSUPPORTED;
  // The old image is dropped before allocating, so a failed allocation leaves an empty bitmap of
  // width 0.
  Clear();
  try
  {
    _pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  }
  catch (const std::bad_alloc&)
  {
    return IMAGERESULT::OUT_OF_MEMORY;
  }
  _width = width;
  _height = height;
  return IMAGERESULT::OK;
}

void HostBitmap::Assign(int32_t width, int32_t height, int32_t components, const uint8_t* pixels)
{
  Clear();
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  // These resizes may throw std::bad_alloc; Load catches it.
  _pixels.resize(count * 3);
  if (components == 2 || components == 4)
  {
    // The private constructor gives the alpha plane 1 component.
    _alpha.reset(new HostBitmap(1));
    _alpha->_pixels.resize(count);
  }
  _width = width;
  _height = height;
  if (_alpha)
  {
    _alpha->_width = width;
    _alpha->_height = height;
  }
  // Grey sources (1 or 2 components) repeat their first byte into R, G and B.
  const int32_t colours = components >= 3 ? 3 : 1;
  for (size_t i = 0; i < count; ++i, pixels += components)
  {
    for (int32_t c = 0; c < 3; ++c)
      _pixels[i * 3 + c] = pixels[colours == 3 ? c : 0];
    if (_alpha)
      _alpha->_pixels[i] = pixels[components - 1];
  }
}

vlm::IMAGERESULT HostBitmap::Load(const vlm::Filename& name, int32_t frame)
{
  if (IsChannel())
    return IMAGERESULT::UNSUPPORTED;
  // Cleared before the frame check, so an unsupported frame also leaves the bitmap empty; only -1
  // and 0 pass, both giving the single image.
  Clear();
  if (frame != -1 && frame != 0)
    return IMAGERESULT::UNSUPPORTED;
  try
  {
    // The file is closed when it goes out of scope, on every return.
    FileImageSource file;
    IMAGERESULT result = file.Open(name.GetString().Std());
    if (result != IMAGERESULT::OK)
      return result;
    DecodedImage decoded;
    result = DecodeImage(file, decoded);
    if (result != IMAGERESULT::OK)
      return result;
    if (decoded.components == 3)
    {
      // RGB decodes already have this layout and are moved in without a copy.
      _pixels = std::move(decoded.pixels);
      _width = decoded.width;
      _height = decoded.height;
    }
    else
      Assign(decoded.width, decoded.height, decoded.components, decoded.pixels.data());
    return IMAGERESULT::OK;
  }
  catch (const std::bad_alloc&)
  {
    // Assign may have resized some vectors before running out of memory.
    Clear();
    return IMAGERESULT::OUT_OF_MEMORY;
  }
}

vlm::IMAGERESULT HostBitmap::Save(const vlm::Filename& name, int32_t format, vlm::SAVEBIT flags) const
{
  // An empty bitmap, or any format other than PNG and JPEG, is not written.
  if (_width == 0 || (format != vlm::ImageFormat::PNG && format != vlm::ImageFormat::JPEG))
    return IMAGERESULT::UNSUPPORTED;
  const std::string& path = name.GetString().Std();
  try
  {
    if (format == vlm::ImageFormat::JPEG)
    {
      tjhandle handle = tjInitCompress();
      if (!handle)
        return IMAGERESULT::OUT_OF_MEMORY;
      unsigned char* jpeg = nullptr;
      unsigned long size = 0;
      const bool grey = IsChannel();
      // Stays OUT_OF_MEMORY when compression fails.
      IMAGERESULT result = IMAGERESULT::OUT_OF_MEMORY;
      // Full chroma resolution: textures such as normal maps carry detail in every component.
      if (tjCompress2(handle, _pixels.data(), _width, 0, _height, grey ? TJPF_GRAY : TJPF_RGB, &jpeg, &size,
                      grey ? TJSAMP_GRAY : TJSAMP_444, JPEG_QUALITY, 0) == 0)
        result = WriteFile(path, jpeg, size);
      tjFree(jpeg);
      tjDestroy(handle);
      return result;
    }
    // Alpha is written only when the bitmap has one and the flags ask for it.
    const bool withAlpha = _alpha && (static_cast<uint32_t>(flags) & static_cast<uint32_t>(vlm::SAVEBIT::ALPHA));
    // One row at a time: a whole RGBA copy of a texture would be tens of megabytes, filled only to be encoded.
    std::vector<uint8_t> rowBuffer(withAlpha ? static_cast<size_t>(_width) * 4 : 0);
    // The "e" in the mode is glibc's flag for close-on-exec.
    FILE* file = std::fopen(path.c_str(), "wbe");
    if (!file)
      return IMAGERESULT::FILE_UNWRITABLE;
    // Must come before any I/O on the stream to take effect.
    std::setvbuf(file, nullptr, _IOFBF, PNG_FILE_BUFFER_SIZE);
    const bool written = WritePng(file, _width, _height, _components, _pixels.data(),
                                  withAlpha ? _alpha->_pixels.data() : nullptr, rowBuffer.data());
    // fclose runs even after a failed encode; a failed flush at close fails the save too.
    if (std::fclose(file) == 0 && written)
      return IMAGERESULT::OK;
    ::unlink(path.c_str());
    return IMAGERESULT::FILE_UNWRITABLE;
  }
  catch (const std::bad_alloc&)
  {
    return IMAGERESULT::OUT_OF_MEMORY;
  }
}

void HostBitmap::GetPixel(int32_t x, int32_t y, uint16_t& r, uint16_t& g, uint16_t& b) const
{
  if (!Contains(x, y))
  {
    // Outside the bitmap reads as black.
    r = g = b = 0;
    return;
  }
  const uint8_t* pixel = Row(y) + static_cast<size_t>(x) * _components;
  r = pixel[0];
  // A channel gives its one value as all three components.
  g = pixel[_components == 3 ? 1 : 0];
  b = pixel[_components == 3 ? 2 : 0];
}

bool HostBitmap::SetPixel(int32_t x, int32_t y, int32_t r, int32_t g, int32_t b)
{
  if (!Contains(x, y))
    return false;
  uint8_t* pixel = Row(y) + static_cast<size_t>(x) * _components;
  if (IsChannel())
  {
    // A channel stores the grey of the clamped colour.
    pixel[0] = Grey(Clamp255(r), Clamp255(g), Clamp255(b));
    return true;
  }
  pixel[0] = Clamp255(r);
  pixel[1] = Clamp255(g);
  pixel[2] = Clamp255(b);
  return true;
}

void HostBitmap::ScaleInto(vlm::Bitmap& target, int32_t intensity) const
{
  auto* to = dynamic_cast<HostBitmap*>(&target);
  // Only HostBitmap targets are filled; scaling into itself or with an empty side does nothing.
  if (!to || to == this || _width == 0 || to->_width == 0)
    return;
  const int32_t from = _components;
  const int32_t components = to->_components;
  if (to->_width == _width && to->_height == _height)
  {
    for (int32_t y = 0; y < _height; ++y)
    {
      // Raw copy only when the layout matches and no intensity change is asked.
      if (from == components && intensity == FULL_INTENSITY)
        std::memcpy(to->Row(y), Row(y), static_cast<size_t>(_width) * from);
      else
        ConvertRow(Row(y), from, to->Row(y), components, _width, intensity);
    }
    return;
  }
  uint8_t sample[3];
  for (int32_t ty = 0; ty < to->_height; ++ty)
  {
    // Row taps depend only on ty, so they are computed once per target row; column taps are
    // recomputed for every pixel.
    const AxisTaps rows = TapsFor(ty, to->_height, _height);
    uint8_t* out = to->Row(ty);
    for (int32_t tx = 0; tx < to->_width; ++tx, out += components)
    {
      const AxisTaps columns = TapsFor(tx, to->_width, _width);
      uint64_t sums[3] = {0, 0, 0};
      for (int32_t sy = rows.first; sy <= rows.last; ++sy)
      {
        const uint8_t* in = Row(sy) + static_cast<size_t>(columns.first) * from;
        for (int32_t sx = columns.first; sx <= columns.last; ++sx, in += from)
        {
          // Enlarging weighs at most 256 * 256 per tap and shrinking 1, so the 64-bit sums cannot
          // overflow.
          const uint64_t weight = uint64_t(rows.Weight(sy)) * columns.Weight(sx);
          for (int32_t c = 0; c < from; ++c)
            sums[c] += weight * in[c];
        }
      }
      const uint64_t total = uint64_t(rows.total) * columns.total;
      for (int32_t c = 0; c < from; ++c)
        sample[c] = static_cast<uint8_t>((sums[c] + total / 2) / total);
      // The averaged pixel goes through the same component and intensity conversion as the
      // equal-size path.
      ConvertRow(sample, from, out, components, 1, intensity);
    }
  }
}

vlm::Bitmap* HostBitmap::AddAlphaChannel()
{
  // A channel cannot carry its own channel, and an empty bitmap has no size to give one.
  if (IsChannel() || _width == 0)
    return nullptr;
  // An existing channel is returned as it is, keeping its values.
  if (_alpha)
    return _alpha.get();
  try
  {
    std::unique_ptr<HostBitmap> channel(new HostBitmap(1));
    // New channels start fully opaque.
    channel->_pixels.assign(static_cast<size_t>(_width) * static_cast<size_t>(_height), 255);
    channel->_width = _width;
    channel->_height = _height;
    _alpha = std::move(channel);
  }
  catch (const std::bad_alloc&)
  {
    return nullptr;
  }
  return _alpha.get();
}

void HostBitmap::RemoveChannel(vlm::Bitmap* channel)
{
  // Only this bitmap's own channel is dropped; any other pointer is ignored.
  if (channel && channel == _alpha.get())
    _alpha.reset();
}

vlm::Bitmap* BitmapServices::AllocBitmap()
{
  // Returns null instead of throwing when memory runs out.
  return new (std::nothrow) HostBitmap();
}

void BitmapServices::FreeBitmap(vlm::Bitmap* bitmap)
{
  auto* owned = dynamic_cast<HostBitmap*>(bitmap);
  // A channel is owned by its bitmap's _alpha, so deleting it here would leave that pointer
  // dangling.
  if (owned && !owned->IsChannel())
    delete owned;
}

bool BitmapServices::FindTextureFile(const vlm::Filename& documentFolder, const vlm::Filename& textureName,
                                     const vlm::Filename& suggestedFolder, vlm::Filename& found)
{
  const std::string& name = textureName.GetString().Std();
  if (name.empty())
    return false;
  auto isFile = [](const std::string& path)
  {
    struct stat info;
    // Only regular files count; folders and devices of that name are passed over.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  };
  auto accept = [&](std::string path)
  {
    if (!isFile(path))
      return false;
    // found is written only when a candidate exists.
    found = vlm::Filename(vlm::String(std::move(path)));
    return true;
  };
  // An absolute name is tried as it is, with no folder.
  if (name.front() == '/')
    return accept(name);
  const std::string& document = documentFolder.GetString().Std();
  const std::string& suggested = suggestedFolder.GetString().Std();
  // Search order: the document's folder, then the suggested folder, then the document's "tex"
  // folder; the first file that exists wins.
  if (!document.empty() && accept(document + "/" + name))
    return true;
  if (!suggested.empty())
  {
    // A relative suggested folder is taken under the document's folder: "/a" and "maps" give
    // "/a/maps/name".
    const std::string folder = suggested.front() == '/' || document.empty() ? suggested : document + "/" + suggested;
    if (accept(folder + "/" + name))
      return true;
  }
  return !document.empty() && accept(document + "/tex/" + name);
}

} // namespace host
