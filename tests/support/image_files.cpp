/*
 * Builds in memory PNG, JPEG, BMP and TGA files from generated pixel patterns, and pairs each with
 * the pixels a decoder should produce. It also builds broken files, each paired with the
 * IMAGERESULT a reader should return. Picture holds the expected pixels, filled by Pattern,
 * Paletted or Gradient, and the per-format encoders write those same pixels, so each valid
 * ImageFile's bytes and pixels describe one image. BrokenImageFiles first calls ValidImageFiles.
 * From each valid file it makes a halved copy, a copy one byte short and a copy with oversized
 * dimensions, then adds hand-made malformed files and formats that are refused.
 */
#include "image_files.h"

#include <algorithm>
#include <stdexcept>
#include <turbojpeg.h>
#include <zlib.h>

namespace vlmtest
{

namespace
{

using vlm::IMAGERESULT;

// An odd width forces row padding. 13 pixels of 24 bits are 39 bytes, padded to a 40-byte BMP row,
// and 13 one-bit pixels fill a 4-byte row.
constexpr int32_t WIDTH = 13;
constexpr int32_t HEIGHT = 7;
// What the broken files declare: far more pixels than their bytes can give.
constexpr uint32_t DECLARED_SIDE = 4000;

struct Picture
{
  int32_t width = WIDTH;
  int32_t height = HEIGHT;
  std::vector<Rgba> pixels;
  // Row-major with no bounds check; x and y must lie inside the picture.
  const Rgba& At(int32_t x, int32_t y) const { return pixels[size_t(y) * width + x]; }
};

// A colour that differs in every component from its neighbours; blocks of `run` equal pixels along each row.
Picture Pattern(bool alpha, bool grey, int32_t run = 1, int32_t width = WIDTH, int32_t height = HEIGHT)
{
  Picture picture;
  picture.width = width;
  picture.height = height;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
    {
      // With run 4, x = 0 to 3 share one colour and x = 4 starts the next.
      const int32_t u = x / run;
      // At x = 0, y = 0 the colour is (0, 0, 7) with alpha 3, or 255 when alpha is off.
      Rgba c{(u * 37 + y * 11) % 256, (u * 5 + y * 53) % 256, (u * 91 + y * 29 + 7) % 256,
             alpha ? (u * 13 + y * 71 + 3) % 256 : 255};
      // Red and blue copy green, so readers that keep one grey channel from green lose nothing.
      if (grey)
        c.r = c.b = c.g;
      picture.pixels.push_back(c);
    }
  return picture;
}

// Colours from a palette of `colours` entries; index(x, y) picks them.
std::vector<Rgba> Palette(int colours)
{
  std::vector<Rgba> palette;
  for (int i = 0; i < colours; ++i)
    palette.push_back({(i * 67 + 5) % 256, (i * 151 + 90) % 256, (i * 29 + 200) % 256});
  return palette;
}

int PaletteIndex(int32_t x, int32_t y, int colours)
{
  // For example, x = 4, y = 1 with 5 colours gives 13 % 5 = 3.
  return (x * 3 + y) % colours;
}

// Always WIDTH × HEIGHT, with each pixel set to the palette entry that PaletteIndex chooses.
Picture Paletted(int colours)
{
  const std::vector<Rgba> palette = Palette(colours);
  Picture picture;
  for (int32_t y = 0; y < HEIGHT; ++y)
    for (int32_t x = 0; x < WIDTH; ++x)
      picture.pixels.push_back(palette[PaletteIndex(x, y, colours)]);
  return picture;
}

void Put8(std::string& out, uint32_t v)
{
  // Keeps only the low byte; the wider writers below build on it.
  out.push_back(char(v & 0xff));
}
void PutLe16(std::string& out, uint32_t v)
{
  Put8(out, v);
  Put8(out, v >> 8);
}
void PutLe32(std::string& out, uint32_t v)
{
  PutLe16(out, v);
  PutLe16(out, v >> 16);
}
void PutBe16(std::string& out, uint32_t v)
{
  Put8(out, v >> 8);
  Put8(out, v);
}
void PutBe32(std::string& out, uint32_t v)
{
  PutBe16(out, v >> 16);
  PutBe16(out, v);
}
void SetLe32(std::string& bytes, size_t at, uint32_t v)
{
  std::string le;
  PutLe32(le, v);
  // Overwrites the 4 bytes at `at` in place, leaving the size unchanged.
  bytes.replace(at, 4, le);
}

ImageFile Valid(std::string name, std::string bytes, const Picture& picture, bool alpha)
{
  ImageFile file;
  file.name = std::move(name);
  file.bytes = std::move(bytes);
  file.width = picture.width;
  file.height = picture.height;
  file.pixels = picture.pixels;
  file.alpha = alpha;
  return file;
}

// Only the name, bytes, expected result and declared size are set; a declaredBytes of 0 is the
// default.
ImageFile Broken(std::string name, std::string bytes, IMAGERESULT expected, uint64_t declaredBytes = 0)
{
  ImageFile file;
  file.name = std::move(name);
  file.bytes = std::move(bytes);
  file.expected = expected;
  file.declaredBytes = declaredBytes;
  return file;
}

// ---- PNG ----

std::string PngChunkBytes(const std::string& type, const std::string& data)
{
  std::string out;
  PutBe32(out, uint32_t(data.size()));
  const std::string body = type + data;
  out += body;
  // The CRC covers the type and the data but not the length, as PNG requires.
  PutBe32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
  return out;
}

std::string PngFromPicture(const Picture& picture, int colourType)
{
  // Colour type 0 has one channel (grey), 2 has three (RGB), 4 has two (grey and alpha); any other
  // type is treated as four channels (RGBA).
  const int channels = colourType == 0 ? 1 : colourType == 2 ? 3 : colourType == 4 ? 2 : 4;
  std::vector<uint16_t> samples;
  for (const Rgba& c : picture.pixels)
  {
    const int values[4] = {c.r, c.g, c.b, c.a};
    // A grey channel takes the green value.
    if (channels <= 2)
      samples.push_back(uint16_t(c.g));
    else
      samples.insert(samples.end(), {uint16_t(c.r), uint16_t(c.g), uint16_t(c.b)});
    if (channels == 2 || channels == 4)
      samples.push_back(uint16_t(values[3]));
  }
  return MakePng(picture.width, picture.height, 8, colourType, samples);
}

// A palette PNG whose last entry is transparent through tRNS.
std::string PalettePng(int colours)
{
  const std::vector<Rgba> palette = Palette(colours);
  // All entries but the last are opaque; with 5 colours, tRNS holds 255, 255, 255, 255, 0.
  std::string plte, trns(size_t(colours - 1), char(255)), raw;
  trns.push_back(char(0));
  for (const Rgba& c : palette)
    plte += {char(c.r), char(c.g), char(c.b)};
  for (int32_t y = 0; y < HEIGHT; ++y)
  {
    // Each row begins with filter type 0, so the row's bytes are stored unfiltered.
    raw.push_back(0);
    for (int32_t x = 0; x < WIDTH; ++x)
      raw.push_back(char(PaletteIndex(x, y, colours)));
  }
  std::string ihdr;
  PutBe32(ihdr, WIDTH);
  PutBe32(ihdr, HEIGHT);
  // Bit depth 8 and colour type 3 (palette), followed by compression, filter and interlace
  // methods, all 0.
  ihdr += {8, 3, 0, 0, 0};
  uLongf size = compressBound(uLong(raw.size()));
  std::string compressed(size, '\0');
  compress(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
           uLong(raw.size()));
  compressed.resize(size);
  return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunkBytes("IHDR", ihdr) + PngChunkBytes("PLTE", plte) +
         PngChunkBytes("tRNS", trns) + PngChunkBytes("IDAT", compressed) + PngChunkBytes("IEND", "");
}

// ---- JPEG ----

std::string Jpeg(const Picture& picture, bool progressive)
{
  std::vector<unsigned char> rgb;
  for (const Rgba& c : picture.pixels)
    rgb.insert(rgb.end(), {(unsigned char)c.r, (unsigned char)c.g, (unsigned char)c.b});
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int flags = progressive ? TJFLAG_PROGRESSIVE : 0;
  // Full-resolution chroma (4:4:4) at quality 95 keeps colour errors small. A pitch of 0 means
  // rows are width × 3 bytes apart.
  if (tjCompress2(handle, rgb.data(), picture.width, 0, picture.height, TJPF_RGB, &jpeg, &size, TJSAMP_444, 95,
                  flags) != 0)
    throw std::runtime_error("the test's JPEG could not be made");
  std::string bytes(reinterpret_cast<char*>(jpeg), size);
  tjFree(jpeg);
  tjDestroy(handle);
  return bytes;
}

// Smooth content, which JPEG keeps within a few steps.
Picture Gradient()
{
  Picture picture;
  picture.width = 24;
  picture.height = 16;
  for (int32_t y = 0; y < picture.height; ++y)
    for (int32_t x = 0; x < picture.width; ++x)
      picture.pixels.push_back({40 + 4 * x, 200 - 5 * y, 120 + 2 * x - y});
  return picture;
}

// ---- BMP ----

struct BmpForm
{
  // 12 selects the short core header; 40 or more selects the info header with its longer fields.
  uint32_t headerSize = 40;
  uint32_t bits = 24;
  bool topDown = false;
  // 32 bits: bit fields with alpha.
  bool alphaFields = false;
  // The number of palette entries; 0 writes no palette.
  int colours = 0;
};

uint8_t Quantise5(int v)
{
  // Keeps the top 5 bits and spreads them back over 0 to 255 with rounding. For v = 200: 25 × 255
  // + 15 = 6390, and 6390 / 31 = 206.
  return uint8_t(((v >> 3) * 255 + 15) / 31);
}

std::string Bmp(const Picture& picture, const BmpForm& form)
{
  // Rows are padded to whole 4-byte words: 13 pixels × 24 bits = 312 bits, and (312 + 31) / 32 × 4
  // = 40 bytes.
  const uint32_t stride = (uint32_t(picture.width) * form.bits + 31) / 32 * 4;
  const std::vector<Rgba> palette = Palette(form.colours);
  // Core-header palette entries are 3 bytes; the other headers use 4, the fourth byte being zero.
  const uint32_t entry = form.headerSize == 12 ? 3 : 4;
  // Masks take 16 extra bytes only after a 40-byte header; longer headers already hold them
  // inside.
  const uint32_t masks = form.alphaFields && form.headerSize == 40 ? 16 : 0;
  const uint32_t offset = 14 + form.headerSize + masks + uint32_t(palette.size()) * entry;
  std::string out = "BM";
  PutLe32(out, offset + stride * uint32_t(picture.height));
  PutLe32(out, 0);
  PutLe32(out, offset);
  PutLe32(out, form.headerSize);
  if (form.headerSize == 12)
  {
    // The core header stores width, height, planes and bits as 16-bit fields, so it has no
    // top-down flag.
    PutLe16(out, uint32_t(picture.width));
    PutLe16(out, uint32_t(picture.height));
    PutLe16(out, 1);
    PutLe16(out, form.bits);
  }
  else
  {
    PutLe32(out, uint32_t(picture.width));
    // A negative height marks rows stored top-down.
    PutLe32(out, uint32_t(form.topDown ? -picture.height : picture.height));
    PutLe16(out, 1);
    PutLe16(out, form.bits);
    // Four masks after a 40-byte header take compression 6; the longer headers hold them with compression 3.
    PutLe32(out, form.alphaFields ? (form.headerSize == 40 ? 6 : 3) : 0);
    PutLe32(out, stride * uint32_t(picture.height));
    // Horizontal and vertical resolution, 2835 pixels per metre each.
    PutLe32(out, 2835);
    PutLe32(out, 2835);
    PutLe32(out, uint32_t(palette.size()));
    PutLe32(out, 0);
    std::string rest;
    if (form.alphaFields)
      for (uint32_t mask : {0x00ff0000u, 0x0000ff00u, 0x000000ffu, 0xff000000u})
        PutLe32(rest, mask);
    // Pads the header to its declared size. With 124 bytes and no separate masks, the 16 mask
    // bytes grow to 84 bytes.
    rest.resize(std::max<size_t>(rest.size(), form.headerSize - 40 + masks), '\0');
    out += rest;
  }
  for (const Rgba& c : palette)
  {
    out += {char(c.b), char(c.g), char(c.r)};
    if (entry == 4)
      out.push_back(0);
  }
  for (int32_t row = 0; row < picture.height; ++row)
  {
    // Bottom-up files store the picture's last row first.
    const int32_t y = form.topDown ? row : picture.height - 1 - row;
    std::string line(stride, '\0');
    for (int32_t x = 0; x < picture.width; ++x)
    {
      const Rgba& c = picture.At(x, y);
      if (form.bits <= 8)
      {
        const uint32_t perByte = 8 / form.bits;
        // Indices are packed from the high bits down. With 4 bits, x = 0 shifts by 4 and x = 1 by
        // 0; with 1 bit, x = 0 shifts by 7.
        const uint32_t shift = 8 - form.bits * (1 + uint32_t(x) % perByte);
        line[size_t(x) / perByte] =
            char(uint8_t(line[size_t(x) / perByte]) | uint32_t(PaletteIndex(x, y, form.colours)) << shift);
      }
      else if (form.bits == 16)
      {
        std::string v;
        // 5-5-5 with the top bit zero, which is why the expected pixels are the Quantise5 values.
        PutLe16(v, uint32_t(c.r >> 3) << 10 | uint32_t(c.g >> 3) << 5 | uint32_t(c.b >> 3));
        line.replace(size_t(x) * 2, 2, v);
      }
      else
      {
        const size_t bytes = form.bits / 8;
        // Writes the first 3 or 4 bytes of B, G, R, A. A 32-bit file without alpha fields carries
        // the picture's alpha, which Pattern sets to 255 when alpha is off.
        line.replace(size_t(x) * bytes, bytes, std::string{char(c.b), char(c.g), char(c.r), char(c.a)}, 0, bytes);
      }
    }
    out += line;
  }
  return out;
}

// ---- TGA ----

struct TgaForm
{
  // 1 is colour-mapped, 2 is true colour and 3 is grey.
  int type = 2;
  // Adds 8 to the image type to select run-length encoding.
  bool rle = false;
  uint32_t bits = 24;
  bool topDown = false;
  bool rightToLeft = false;
  int colours = 0;
};

std::string TgaPixel(const Picture& picture, const TgaForm& form, int32_t x, int32_t y)
{
  const Rgba& c = picture.At(x, y);
  if (form.type == 1)
    return std::string(1, char(PaletteIndex(x, y, form.colours)));
  if (form.type == 3)
    return std::string(1, char(c.g));
  if (form.bits == 16)
  {
    std::string v;
    PutLe16(v, uint32_t(c.r >> 3) << 10 | uint32_t(c.g >> 3) << 5 | uint32_t(c.b >> 3));
    return v;
  }
  // Blue, green, red and alpha, cut to the pixel's byte count: 3 for 24 bits, 4 for 32.
  return std::string{char(c.b), char(c.g), char(c.r), char(c.a)}.substr(0, form.bits / 8);
}

std::string Tga(const Picture& picture, const TgaForm& form)
{
  const std::vector<Rgba> palette = Palette(form.colours);
  std::string out;
  Put8(out, 3); // an image id
  // Colour map type 1 is written only for colour-mapped images.
  Put8(out, form.type == 1 ? 1 : 0);
  Put8(out, uint32_t(form.type + (form.rle ? 8 : 0)));
  // The first map entry index is 0, then the map length and its entry size of 24 bits, or 0
  // without a map.
  PutLe16(out, 0);
  PutLe16(out, uint32_t(palette.size()));
  Put8(out, palette.empty() ? 0 : 24);
  // Origin x and y, both zero.
  PutLe16(out, 0);
  PutLe16(out, 0);
  PutLe16(out, uint32_t(picture.width));
  PutLe16(out, uint32_t(picture.height));
  Put8(out, form.bits);
  // Bit 5 marks top-down, bit 4 right-to-left, and the low bits give 8 alpha bits for 32-bit
  // pixels.
  Put8(out, (form.topDown ? 0x20 : 0) | (form.rightToLeft ? 0x10 : 0) | (form.bits == 32 ? 8 : 0));
  // Three id bytes, matching the id length written first.
  out += "id!";
  for (const Rgba& c : palette)
    out += {char(c.b), char(c.g), char(c.r)};
  // Pixels are collected in file order, reversing columns or rows as the flags require, so the
  // packets below never need to know the orientation.
  std::vector<std::string> pixels;
  for (int32_t row = 0; row < picture.height; ++row)
    for (int32_t column = 0; column < picture.width; ++column)
      pixels.push_back(TgaPixel(picture, form, form.rightToLeft ? picture.width - 1 - column : column,
                                form.topDown ? row : picture.height - 1 - row));
  if (!form.rle)
  {
    for (const std::string& p : pixels)
      out += p;
    return out;
  }
  // Runs of equal pixels as repeat packets, the others one raw packet each; runs cross rows.
  for (size_t i = 0; i < pixels.size();)
  {
    size_t run = 1;
    // A run is capped at 128 because the count field holds run − 1 in 7 bits.
    while (i + run < pixels.size() && run < 128 && pixels[i + run] == pixels[i])
      ++run;
    // A run of 4 gets header 0x83; a single pixel goes as a raw packet of one, header 0.
    Put8(out, run > 1 ? 0x80 | uint32_t(run - 1) : 0);
    out += pixels[i];
    i += run;
  }
  return out;
}

// Run-length encoded with the last packet, a run of white, claiming 128 pixels where fewer are left: only those are
// made. White bytes written past the pixels would turn the heap's records after them into sizes the allocator
// refuses, and the picture is too large for the allocator's caches, which check nothing.
ImageFile TgaWithLastRunTooLong()
{
  Picture picture = Pattern(true, false, 4, 24, 12);
  // Row 0 is written last because the file is bottom-up, so the file ends with x = 16 to 23 as one
  // white run of 8, header 0x87.
  for (int32_t x = 16; x < picture.width; ++x)
    picture.pixels[size_t(x)] = {255, 255, 255, 255};
  std::string bytes = Tga(picture, {.rle = true, .bits = 32});
  // The last packet is a header byte plus one 4-byte BGRA pixel.
  const size_t lastPacket = bytes.size() - 5;
  if (uint8_t(bytes[lastPacket]) != 0x80 + 7)
    throw std::logic_error("the last packet is not the run of white");
  // Now claims 128 pixels. The expected picture is unchanged, so a decoder must stop at the
  // image's end.
  bytes[lastPacket] = char(0xff);
  return Valid("rle-last-run-too-long.tga", bytes, picture, true);
}

// ---- Broken forms ----

// The file with its size fields set to DECLARED_SIDE, or empty when the format has no place for them.
std::string DeclareHuge(const std::string& name, std::string bytes)
{
  const std::string big = []
  {
    std::string v;
    PutBe32(v, DECLARED_SIDE);
    return v;
  }();
  if (name.ends_with(".png"))
  {
    // IHDR width and height sit at 16 and 20; the CRC over its 17 type and data bytes from 12 is
    // rewritten at 29 so only the sizes look wrong.
    bytes.replace(16, 4, big);
    bytes.replace(20, 4, big);
    const std::string ihdr = bytes.substr(12, 17);
    std::string crc;
    PutBe32(crc, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), uInt(ihdr.size()))));
    bytes.replace(29, 4, crc);
  }
  else if (name.ends_with(".jpg"))
  {
    // Height, then width, follow the SOF0 or SOF2 marker, its length and its precision byte, as
    // 16-bit big-endian values, hence sof + 5.
    const size_t sof = std::min(bytes.find("\xff\xc0"), bytes.find("\xff\xc2"));
    bytes.replace(sof + 5, 4, big.substr(2) + big.substr(2));
  }
  else if (name.ends_with(".bmp") && bytes[14] == 12)
  {
    // The core header stores 16-bit little-endian sizes, so each big-endian pair is swapped.
    bytes.replace(18, 4, big.substr(2) + big.substr(2));
    std::swap(bytes[18], bytes[19]);
    std::swap(bytes[20], bytes[21]);
  }
  else if (name.ends_with(".bmp"))
  {
    // Info header width at 18, height at 22.
    SetLe32(bytes, 18, DECLARED_SIDE);
    SetLe32(bytes, 22, DECLARED_SIDE);
  }
  else if (name.ends_with(".tga"))
  {
    // TGA width and height are 16-bit little-endian values at 12 and 14.
    bytes[12] = bytes[14] = char(DECLARED_SIDE & 0xff);
    bytes[13] = bytes[15] = char(DECLARED_SIDE >> 8);
  }
  return bytes;
}

std::string Stem(const std::string& name)
{
  // Every name here contains a dot; Stem drops the extension and Extension keeps it, dot included.
  return name.substr(0, name.rfind('.'));
}

std::string Extension(const std::string& name)
{
  return name.substr(name.rfind('.'));
}

} // namespace

// Takes width × height × channels samples row by row, written high byte first at depth 16. Extra
// chunks go between IHDR and IDAT.
std::string MakePng(int32_t width, int32_t height, int bitDepth, int colourType, const std::vector<uint16_t>& samples,
                    const std::vector<PngChunk>& chunks)
{
  const int channels = colourType == 0 ? 1 : colourType == 2 ? 3 : colourType == 4 ? 2 : 4;
  std::string raw;
  size_t next = 0;
  for (int32_t y = 0; y < height; ++y)
  {
    raw.push_back(0);
    for (int32_t i = 0; i < width * channels; ++i, ++next)
    {
      if (bitDepth == 16)
        raw.push_back(char(samples[next] >> 8));
      raw.push_back(char(samples[next] & 0xff));
    }
  }
  std::string ihdr;
  PutBe32(ihdr, uint32_t(width));
  PutBe32(ihdr, uint32_t(height));
  ihdr += {char(bitDepth), char(colourType), 0, 0, 0};
  uLongf size = compressBound(uLong(raw.size()));
  std::string compressed(size, '\0');
  compress(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
           uLong(raw.size()));
  compressed.resize(size);
  std::string out = std::string("\x89PNG\r\n\x1a\n", 8) + PngChunkBytes("IHDR", ihdr);
  for (const PngChunk& chunk : chunks)
    out += PngChunkBytes(chunk.type, chunk.data);
  return out + PngChunkBytes("IDAT", compressed) + PngChunkBytes("IEND", "");
}

std::vector<ImageFile> ValidImageFiles()
{
  const Picture colour = Pattern(false, false), withAlpha = Pattern(true, false), grey = Pattern(false, true);
  const Picture blocks = Pattern(true, false, 4);
  // The 16-bit BMP and TGA files keep 5 bits per channel, so their expected pixels are these
  // rounded values.
  Picture quantised = colour;
  for (Rgba& c : quantised.pixels)
    c = {Quantise5(c.r), Quantise5(c.g), Quantise5(c.b)};
  Picture palette16 = Paletted(16), palette2 = Paletted(2), palette5 = Paletted(5);
  Picture palette5Alpha = palette5;
  // Index 4, the last of 5, is the entry that tRNS makes transparent.
  for (int32_t y = 0; y < HEIGHT; ++y)
    for (int32_t x = 0; x < WIDTH; ++x)
      if (PaletteIndex(x, y, 5) == 4)
        palette5Alpha.pixels[size_t(y) * WIDTH + x].a = 0;
  ImageFile jpeg = Valid("baseline.jpg", Jpeg(Gradient(), false), Gradient(), false);
  ImageFile progressive = Valid("progressive.jpg", Jpeg(Gradient(), true), Gradient(), false);
  // Marks files whose pixels are expected to match only approximately.
  jpeg.lossy = progressive.lossy = true;
  return {
      Valid("rgb.png", PngFromPicture(colour, 2), colour, false),
      Valid("rgba.png", PngFromPicture(withAlpha, 6), withAlpha, true),
      Valid("grey.png", PngFromPicture(grey, 0), grey, false),
      Valid("palette.png", PalettePng(5), palette5Alpha, true),
      jpeg,
      progressive,
      Valid("bottom-up.bmp", Bmp(colour, {}), colour, false),
      Valid("top-down.bmp", Bmp(colour, {.topDown = true}), colour, false),
      Valid("core.bmp", Bmp(colour, {.headerSize = 12}), colour, false),
      Valid("palette8.bmp", Bmp(palette16, {.bits = 8, .colours = 16}), palette16, false),
      Valid("palette4.bmp", Bmp(palette16, {.bits = 4, .colours = 16}), palette16, false),
      Valid("palette1.bmp", Bmp(palette2, {.bits = 1, .topDown = true, .colours = 2}), palette2, false),
      Valid("rgb555.bmp", Bmp(colour, {.bits = 16}), quantised, false),
      Valid("rgbx.bmp", Bmp(colour, {.bits = 32}), colour, false),
      Valid("fields.bmp", Bmp(withAlpha, {.bits = 32, .alphaFields = true}), withAlpha, true),
      Valid("v5.bmp", Bmp(withAlpha, {.headerSize = 124, .bits = 32, .topDown = true, .alphaFields = true}), withAlpha,
            true),
      Valid("bottom-up.tga", Tga(colour, {}), colour, false),
      Valid("top-down.tga", Tga(withAlpha, {.bits = 32, .topDown = true}), withAlpha, true),
      Valid("right-to-left.tga", Tga(colour, {.rightToLeft = true}), colour, false),
      Valid("rle.tga", Tga(blocks, {.rle = true, .bits = 32}), blocks, true),
      Valid("grey.tga", Tga(grey, {.type = 3, .bits = 8}), grey, false),
      Valid("rgb555.tga", Tga(colour, {.bits = 16, .topDown = true}), quantised, false),
      Valid("mapped.tga", Tga(palette16, {.type = 1, .bits = 8, .colours = 16}), palette16, false),
      Valid("mapped-rle.tga", Tga(palette16, {.type = 1, .rle = true, .bits = 8, .colours = 16}), palette16, false),
      TgaWithLastRunTooLong(),
  };
}

std::vector<ImageFile> BrokenImageFiles()
{
  std::vector<ImageFile> files;
  // 4000 × 4000 × 3 = 48,000,000 bytes of RGB that the oversized copies declare.
  const uint64_t declared = uint64_t(DECLARED_SIDE) * DECLARED_SIDE * 3;
  for (const ImageFile& valid : ValidImageFiles())
  {
    const std::string stem = Stem(valid.name), extension = Extension(valid.name);
    // Every valid file yields three broken forms, each expected to be reported as corrupt.
    files.push_back(
        Broken(stem + "-half" + extension, valid.bytes.substr(0, valid.bytes.size() / 2), IMAGERESULT::CORRUPT_DATA));
    files.push_back(Broken(stem + "-cut-by-one" + extension, valid.bytes.substr(0, valid.bytes.size() - 1),
                           IMAGERESULT::CORRUPT_DATA));
    files.push_back(Broken(stem + "-declares-more" + extension, DeclareHuge(valid.name, valid.bytes),
                           IMAGERESULT::CORRUPT_DATA, declared));
  }
  // Indices past the palette or the colour map.
  std::string shortPalette = Bmp(Paletted(16), {.bits = 8, .colours = 16});
  // Offset 46 is the info header's colours-used field, 14 + 32. With 4 entries, indices 4 to 15
  // fall outside the palette.
  SetLe32(shortPalette, 46, 4);
  files.push_back(Broken("short-palette.bmp", shortPalette, IMAGERESULT::CORRUPT_DATA));
  std::string shortMap = Tga(Paletted(16), {.type = 1, .bits = 8, .colours = 16});
  // The low byte of the colour map length becomes 4.
  shortMap[5] = 4;
  files.push_back(Broken("short-map.tga", shortMap, IMAGERESULT::CORRUPT_DATA));
  // The highest index used, 15, one past the last entry: a palette or colour map of 15 entries.
  std::string paletteOneShort = Bmp(Paletted(16), {.bits = 8, .colours = 16});
  SetLe32(paletteOneShort, 46, 15);
  files.push_back(Broken("palette-one-short.bmp", paletteOneShort, IMAGERESULT::CORRUPT_DATA));
  std::string mapOneShort = Tga(Paletted(16), {.type = 1, .bits = 8, .colours = 16});
  // Skips the 18-byte header and 3 id bytes, then removes the 16th 3-byte entry.
  mapOneShort.erase(18 + 3 + 15 * 3, 3);
  mapOneShort[5] = 15;
  files.push_back(Broken("map-one-short.tga", mapOneShort, IMAGERESULT::CORRUPT_DATA));
  // Pixels said to start a byte before the info header ends, with the file long enough for rows from there.
  std::string offsetInHeader = Bmp(Pattern(false, false), {});
  // 14 + 40 − 1 = 53, one byte inside the info header.
  SetLe32(offsetInHeader, 10, 14 + 40 - 1);
  files.push_back(Broken("offset-in-header.bmp", offsetInHeader, IMAGERESULT::CORRUPT_DATA));
  // 16000 x 16000 pixels of one bit declared, three rows of them given.
  constexpr uint32_t SQUARE_SIDE = 16000;
  std::string square = Bmp(Paletted(2), {.bits = 1, .colours = 2});
  SetLe32(square, 18, SQUARE_SIDE);
  SetLe32(square, 22, SQUARE_SIDE);
  // Pixels follow the two 4-byte palette entries: 14 + 40 + 8 = 62.
  const size_t pixelsAt = 14 + 40 + 2 * 4;
  // Each 16000-bit row is 2000 bytes, already a multiple of 4, so three rows are 6000 filler
  // bytes.
  square.resize(pixelsAt + size_t(SQUARE_SIDE) / 8 * 3, '\x5a');
  files.push_back(Broken("16000-square-three-rows.bmp", square, IMAGERESULT::CORRUPT_DATA,
                         uint64_t(SQUARE_SIDE) * SQUARE_SIDE * 3));
  // Compressed BMP (RLE 8) is not read.
  std::string rle = Bmp(Paletted(16), {.bits = 8, .colours = 16});
  // Offset 30 is the compression field; value 1 selects RLE 8.
  SetLe32(rle, 30, 1);
  files.push_back(Broken("rle8.bmp", rle, IMAGERESULT::UNKNOWN_FORMAT));
  // Too wide for the host.
  std::string wide = Bmp(Pattern(false, false), {});
  SetLe32(wide, 18, 70000);
  files.push_back(Broken("too-wide.bmp", wide, IMAGERESULT::UNSUPPORTED));
  // 48 bytes declaring 100 x 100 pixels.
  std::string tga = Tga(Pattern(false, false), {}).substr(0, 48);
  // Width and height both become 100 as little-endian 16-bit values.
  tga[12] = tga[14] = 100;
  tga[13] = tga[15] = 0;
  files.push_back(Broken("48-bytes.tga", tga, IMAGERESULT::CORRUPT_DATA, 100 * 100 * 3));
  // Formats the host does not read, cut short as the other decoders saw them.
  std::string pic("\x53\x80\xf6\x34", 4);
  pic += std::string(84, ' ') + std::string("\x00\x10\x00\x10", 4);
  pic.resize(120, '\x02');
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"empty.png", ""},
      {"text.tga", "this is not an image, just text"},
      {"cut.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 16 +X 16\n\x02\x02\x00\x10"},
      {"cut.pic", pic},
      {"cut.gif", std::string("GIF89a\x10\x00\x10\x00\x80\x00\x00", 13)},
      {"cut.psd", std::string("8BPS\x00\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x10\x00\x00\x00\x10", 22)},
      {"huge.ppm", "P6\n16384 16384\n255\n\x01\x02\x03"},
      {"huge.pgm", "P5 16384 16384 255 "},
  };
  // Every listed file, the empty PNG and the text TGA included, expects UNKNOWN_FORMAT.
  for (const auto& [name, bytes] : refused)
    files.push_back(Broken(name, bytes, IMAGERESULT::UNKNOWN_FORMAT));
  return files;
}

} // namespace vlmtest
