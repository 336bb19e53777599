/*
 * Checks vlm::Bitmap through host::BitmapServices: pixels set by hand, PNG and JPEG saved and
 * loaded again, PNG, TGA and BMP files from stb or vlmtest::MakePng read in, failures on bad
 * input, Init limits, alpha channels, scaled copies and the texture file search. SetUp gives each
 * test a fresh folder under the system temp directory, named after the process id, and TearDown
 * deletes it with everything in it. Pattern and AlphaPattern give every pixel a colour and alpha
 * that can be recomputed, so each round trip compares every loaded pixel against the formula.
 * stb_image reads and writes files on its own, which checks them from outside the code under test.
 */
#include "bitmap.h"
#include "image_files.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <stb_image.h>
#include <stb_image_write.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using vlm::IMAGERESULT;

// Holds components as int so gtest compares and prints them as numbers, through the defaulted
// operator== and the operator<< below.
struct Rgb
{
  int r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Lets gtest print a failing Rgb as "(r, g, b)".
std::ostream& operator<<(std::ostream& out, const Rgb& c)
{
  return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// Reads one pixel through GetPixel's out-parameters. They start at 0, so a coordinate where
// GetPixel writes nothing reads as black; the out-of-range checks in
// InitTakes24BitsAndSensibleSizes cannot tell that apart from GetPixel writing zeros.
Rgb PixelAt(const vlm::Bitmap& bitmap, int32_t x, int32_t y)
{
  uint16_t r = 0, g = 0, b = 0;
  bitmap.GetPixel(x, y, r, g, b);
  return {r, g, b};
}

// A colour that differs in every component from its neighbours.
Rgb Pattern(int32_t x, int32_t y)
{
  // For example (0, 0) gives (0, 0, 7) and (1, 0) gives (37, 5, 98); the modulo keeps every
  // component within 0..255.
  return {(x * 37 + y * 11) % 256, (x * 5 + y * 53) % 256, (x * 91 + y * 29 + 7) % 256};
}

// At (5, 3) this is (65 + 213 + 3) % 256 = 25, the byte the PNG test reads from the raw stb
// decode.
int AlphaPattern(int32_t x, int32_t y)
{
  return (x * 13 + y * 71 + 3) % 256;
}

class BitmapTest : public testing::Test
{
protected:
  void SetUp() override
  {
    // The process id gives test processes running at once separate folders.
    folder = fs::temp_directory_path() / ("vlm-bitmap-test-" + std::to_string(::getpid()));
    fs::create_directories(folder);
  }
  // remove_all deletes the folder with every file a test wrote, so each test starts from an empty
  // folder, which SavesThatFailLeaveNoFile relies on.
  void TearDown() override { fs::remove_all(folder); }

  std::string PathOf(const std::string& name) const { return (folder / name).string(); }
  static vlm::Filename NameOf(const std::string& path) { return vlm::Filename(vlm::String(path)); }

  // A new bitmap of the size, filled with Pattern; with alpha, its alpha channel holds AlphaPattern.
  std::unique_ptr<vlm::Bitmap> MakePatterned(int32_t width, int32_t height, bool alpha)
  {
    std::unique_ptr<vlm::Bitmap> bitmap(services.AllocBitmap());
    // Depth 24 with flags 0 is the only form InitTakes24BitsAndSensibleSizes accepts; EXPECT
    // rather than ASSERT because gtest's ASSERT macros only work in functions returning void.
    EXPECT_EQ(bitmap->Init(width, height, 24, 0), IMAGERESULT::OK);
    for (int32_t x = 0; x < width; ++x)
      for (int32_t y = 0; y < height; ++y)
      {
        Rgb c = Pattern(x, y);
        EXPECT_TRUE(bitmap->SetPixel(x, y, c.r, c.g, c.b));
      }
    if (alpha)
    {
      // The channel stays owned by the bitmap, as AlphaChannelBelongsToItsBitmap shows, so it is
      // only used through this raw pointer and never freed here.
      vlm::Bitmap* channel = bitmap->AddAlphaChannel();
      EXPECT_NE(channel, nullptr);
      for (int32_t x = 0; x < width; ++x)
        for (int32_t y = 0; y < height; ++y)
        {
          const int a = AlphaPattern(x, y);
          // The same value goes into all three components, which the round trip tests read back as
          // the channel's grey.
          channel->SetPixel(x, y, a, a, a);
        }
    }
    return bitmap;
  }

  // Passes -1 as the second Load argument, as every load here does, and names the path in a failed
  // check; the bitmap is returned even when the result differs, so callers can look at what a
  // failed load left.
  std::unique_ptr<vlm::Bitmap> LoadFile(const std::string& path, IMAGERESULT expected = IMAGERESULT::OK)
  {
    std::unique_ptr<vlm::Bitmap> bitmap(services.AllocBitmap());
    EXPECT_EQ(bitmap->Load(NameOf(path), -1), expected) << path;
    return bitmap;
  }

  // operator<< on std::string writes size() characters, so NUL bytes in PNG chunks and the ICC
  // profile reach the file; the temporary stream flushes and closes at the end of the statement.
  void WriteBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

  // Allocates every bitmap the tests use and runs the texture file search.
  host::BitmapServices services;
  fs::path folder;
};

TEST_F(BitmapTest, PngKeepsEveryPixelAndTheAlphaChannelOnlyWhenAsked)
{
  // 19 by 7 pixels with alpha; the same source is saved twice, differing only in the SAVEBIT flag.
  auto source = MakePatterned(19, 7, true);
  const std::string withAlpha = PathOf("alpha.png");
  const std::string withoutAlpha = PathOf("opaque.png");
  ASSERT_EQ(source->Save(NameOf(withAlpha), vlm::ImageFormat::PNG, vlm::SAVEBIT::ALPHA), IMAGERESULT::OK);
  ASSERT_EQ(source->Save(NameOf(withoutAlpha), vlm::ImageFormat::PNG, vlm::SAVEBIT::NONE), IMAGERESULT::OK);

  // An independent decoder sees the file as written.
  int width = 0, height = 0, components = 0;
  // Requesting 0 components makes stb report the file's own channel count, so components shows
  // whether alpha was written; the deleter hands the buffer to stbi_image_free.
  std::unique_ptr<stbi_uc, void (*)(void*)> decoded(stbi_load(withAlpha.c_str(), &width, &height, &components, 0),
                                                    stbi_image_free);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(width, 19);
  EXPECT_EQ(height, 7);
  EXPECT_EQ(components, 4);
  // stb returns pixels row by row, 4 bytes each, so the alpha byte of (5, 3) sits at (3 * 19 + 5)
  // * 4 + 3 = 251.
  EXPECT_EQ(decoded.get()[(3 * 19 + 5) * 4 + 3], AlphaPattern(5, 3));

  auto loaded = LoadFile(withAlpha);
  auto opaque = LoadFile(withoutAlpha);
  ASSERT_EQ(loaded->GetWidth(), 19);
  ASSERT_EQ(loaded->GetHeight(), 7);
  ASSERT_NE(loaded->GetAlphaChannel(), nullptr);
  // Saved with SAVEBIT::NONE, the file loads with no channel, though its source had one.
  EXPECT_EQ(opaque->GetAlphaChannel(), nullptr);
  for (int32_t x = 0; x < 19; ++x)
    for (int32_t y = 0; y < 7; ++y)
    {
      ASSERT_EQ(PixelAt(*loaded, x, y), Pattern(x, y)) << x << ", " << y;
      ASSERT_EQ(PixelAt(*opaque, x, y), Pattern(x, y)) << x << ", " << y;
      const int a = AlphaPattern(x, y);
      // The loaded channel holds alpha as grey, equal in all three components.
      ASSERT_EQ(PixelAt(*loaded->GetAlphaChannel(), x, y), (Rgb{a, a, a}));
    }
}

TEST_F(BitmapTest, JpegIsCloseToTheSourceAndHasNoAlpha)
{
  // Smooth content: JPEG is lossy, but at quality 90 a gentle gradient comes back within a few steps.
  std::unique_ptr<vlm::Bitmap> source(services.AllocBitmap());
  ASSERT_EQ(source->Init(64, 32, 24, 0), IMAGERESULT::OK);
  // Red runs from 40 to 166 across x and green from 200 down to 107 along y, all inside 0..255, so
  // no clamping alters the source.
  for (int32_t x = 0; x < 64; ++x)
    for (int32_t y = 0; y < 32; ++y)
      source->SetPixel(x, y, 40 + 2 * x, 200 - 3 * y, 128);
  // The source has alpha and SAVEBIT::ALPHA is passed, yet the loaded file must have no channel,
  // since JPEG carries none.
  ASSERT_NE(source->AddAlphaChannel(), nullptr);
  const std::string path = PathOf("smooth.jpg");
  ASSERT_EQ(source->Save(NameOf(path), vlm::ImageFormat::JPEG, vlm::SAVEBIT::ALPHA), IMAGERESULT::OK);

  std::ifstream file(path, std::ios::binary);
  std::array<unsigned char, 3> magic{};
  file.read(reinterpret_cast<char*>(magic.data()), 3);
  // FF D8 FF opens every JPEG file: the start-of-image marker and the lead byte of the next
  // marker.
  EXPECT_EQ(magic, (std::array<unsigned char, 3>{0xff, 0xd8, 0xff}));

  auto loaded = LoadFile(path);
  ASSERT_EQ(loaded->GetWidth(), 64);
  ASSERT_EQ(loaded->GetHeight(), 32);
  EXPECT_EQ(loaded->GetAlphaChannel(), nullptr);
  for (int32_t x = 0; x < 64; ++x)
    for (int32_t y = 0; y < 32; ++y)
    {
      // The expected colour is read back from the source rather than recomputed, and each
      // component may differ by up to 4.
      Rgb expected = PixelAt(*source, x, y), got = PixelAt(*loaded, x, y);
      ASSERT_NEAR(got.r, expected.r, 4) << x << ", " << y;
      ASSERT_NEAR(got.g, expected.g, 4) << x << ", " << y;
      ASSERT_NEAR(got.b, expected.b, 4) << x << ", " << y;
    }
}

// Stored sample values come through as they are, whatever gamma or colour profile the file declares; 16-bit samples
// are rounded to 8 bits.
TEST_F(BitmapTest, PngSamplesKeepTheirStoredValues)
{
  // Sixteen distinct values: both ends, multiples of 257 that map to 8 bits exactly, and pairs
  // such as 100 * 257 + 128 and + 129, or 65535 - 129 and - 128, that fall on either side of a
  // rounding step.
  const std::vector<uint16_t> values = {
      0,   32 * 257, 64 * 257, 128 * 257, 192 * 257,       65535,           1,           128,
      129, 1000,     7 * 257,  40000,     100 * 257 + 128, 100 * 257 + 129, 65535 - 128, 65535 - 129};
  // An ICC profile that is no valid profile: readers that honour one must ignore it.
  const std::string profile = std::string("icc\0\0", 5) + std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9);
  // Each form is written once with every tag set, and all variants must load to the same expected
  // samples.
  const std::vector<std::pair<std::string, std::vector<vlmtest::PngChunk>>> tags = {
      {"untagged", {}},
      {"gAMA 1.0", {{"gAMA", std::string("\x00\x01\x86\xa0", 4)}}},
      {"gAMA 1/2.2", {{"gAMA", std::string("\x00\x00\xb1\x8f", 4)}}},
      {"sRGB", {{"sRGB", std::string(1, '\0')}}},
      {"iCCP", {{"iCCP", profile}}},
  };
  // colourType is the PNG colour type (0 grey, 4 grey with alpha, 2 RGB, 6 RGBA), channels the
  // samples per pixel it implies.
  struct Form
  {
    const char* name;
    int colourType, channels;
  };
  const std::vector<Form> forms = {{"grey", 0, 1}, {"grey+alpha", 4, 2}, {"RGB", 2, 3}, {"RGBA", 6, 4}};
  // 2 depths times 4 forms times 5 tag sets give 40 files, each overwriting samples.png.
  for (int depth : {16, 8})
    for (const Form& form : forms)
      for (const auto& [tag, chunks] : tags)
      {
        SCOPED_TRACE(std::to_string(depth) + "-bit " + form.name + ", " + tag);
        // One pixel per value; each channel of a pixel takes a different value.
        const int32_t width = int32_t(values.size());
        std::vector<uint16_t> samples;
        std::vector<std::array<int, 4>> expected;
        for (int32_t x = 0; x < width; ++x)
        {
          std::array<int, 4> pixel{};
          for (int c = 0; c < form.channels; ++c)
          {
            // Channel c starts 5 values further along, so pixel 0 takes values[0], [5], [10] and
            // [15]: no two channels of one pixel share a value.
            const uint16_t v = values[size_t(x + 5 * c) % values.size()];
            // At depth 8 only the high byte is stored, e.g. 40000 >> 8 = 156, and that byte must
            // come back unchanged.
            const uint16_t stored = depth == 16 ? v : uint16_t(v >> 8);
            samples.push_back(stored);
            // 16-bit samples must round to the nearest 8-bit value: 25828 (100 * 257 + 128) gives
            // (6586140 + 32767) / 65535 = 100, while 25829 gives 101.
            pixel[size_t(c)] = depth == 16 ? int((uint32_t(stored) * 255 + 32767) / 65535) : stored;
          }
          expected.push_back(pixel);
        }
        const std::string path = PathOf("samples.png");
        // One row of width pixels, samples in channel order, plus the tag's extra chunks.
        WriteBytes(path, vlmtest::MakePng(width, 1, depth, form.colourType, samples, chunks));
        auto loaded = LoadFile(path);
        ASSERT_EQ(loaded->GetWidth(), width);
        const bool alpha = form.channels == 2 || form.channels == 4;
        // A channel must exist exactly when the colour type carries alpha.
        ASSERT_EQ(loaded->GetAlphaChannel() != nullptr, alpha);
        for (int32_t x = 0; x < width; ++x)
        {
          const std::array<int, 4>& e = expected[size_t(x)];
          // Grey forms load as colour with their one sample in all three components.
          const Rgb colour = form.channels <= 2 ? Rgb{e[0], e[0], e[0]} : Rgb{e[0], e[1], e[2]};
          EXPECT_EQ(PixelAt(*loaded, x, 0), colour) << "pixel " << x;
          if (alpha)
          {
            // In every form the alpha sample is the last channel.
            EXPECT_EQ(PixelAt(*loaded->GetAlphaChannel(), x, 0).r, e[size_t(form.channels - 1)]) << "pixel " << x;
          }
        }
      }
}

// A TGA with alpha and a grey BMP written by another library load too.
TEST_F(BitmapTest, TgaAndBmpOfAnotherWriterLoad)
{
  // Both buffers are filled row by row, x inside y, the order the stb writers take; grey keeps
  // each pixel's green component.
  std::vector<unsigned char> rgba, grey;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x)
    {
      Rgb c = Pattern(x, y);
      rgba.insert(rgba.end(), {static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g),
                               static_cast<unsigned char>(c.b), static_cast<unsigned char>(AlphaPattern(x, y))});
      grey.push_back(static_cast<unsigned char>(c.g));
    }
  const std::string tga = PathOf("image.tga"), bmp = PathOf("grey.bmp");
  // The stb writers return 0 on failure; 4 components give a TGA with alpha, 1 component a grey
  // BMP.
  ASSERT_TRUE(stbi_write_tga(tga.c_str(), 6, 5, 4, rgba.data()));
  ASSERT_TRUE(stbi_write_bmp(bmp.c_str(), 6, 5, 1, grey.data()));

  auto fromTga = LoadFile(tga);
  auto fromBmp = LoadFile(bmp);
  ASSERT_NE(fromTga->GetAlphaChannel(), nullptr);
  EXPECT_EQ(fromBmp->GetAlphaChannel(), nullptr);
  for (int32_t x = 0; x < 6; ++x)
    for (int32_t y = 0; y < 5; ++y)
    {
      EXPECT_EQ(PixelAt(*fromTga, x, y), Pattern(x, y));
      EXPECT_EQ(PixelAt(*fromTga->GetAlphaChannel(), x, y).r, AlphaPattern(x, y));
      const int g = Pattern(x, y).g;
      // The grey BMP loads as colour with all three components equal to the stored grey.
      EXPECT_EQ(PixelAt(*fromBmp, x, y), (Rgb{g, g, g}));
    }
}

TEST_F(BitmapTest, FilesThatCantBeLoadedLeaveAnEmptyBitmap)
{
  // Good 8 by 8 files whose bytes the cases below cut or spoil.
  auto good = MakePatterned(8, 8, false);
  const std::string png = PathOf("good.png"), jpeg = PathOf("good.jpg");
  ASSERT_EQ(good->Save(NameOf(png), vlm::ImageFormat::PNG, vlm::SAVEBIT::NONE), IMAGERESULT::OK);
  ASSERT_EQ(good->Save(NameOf(jpeg), vlm::ImageFormat::JPEG, vlm::SAVEBIT::NONE), IMAGERESULT::OK);
  std::string pngBytes, jpegBytes;
  {
    std::ifstream a(png, std::ios::binary), b(jpeg, std::ios::binary);
    pngBytes.assign(std::istreambuf_iterator<char>(a), {});
    jpegBytes.assign(std::istreambuf_iterator<char>(b), {});
  }
  struct Case
  {
    const char* name;
    std::string bytes;
    IMAGERESULT expected;
  };
  // Files without a known signature give UNKNOWN_FORMAT; files that keep the signature (the first
  // 8 PNG bytes or 3 JPEG bytes) but lose or spoil the rest give CORRUPT_DATA.
  const std::vector<Case> cases = {
      {"empty.png", "", IMAGERESULT::UNKNOWN_FORMAT},
      {"text.png", "this is not an image", IMAGERESULT::UNKNOWN_FORMAT},
      {"cut.png", pngBytes.substr(0, pngBytes.size() / 2), IMAGERESULT::CORRUPT_DATA},
      {"header.png", pngBytes.substr(0, 8) + std::string(64, 'x'), IMAGERESULT::CORRUPT_DATA},
      {"header.jpg", jpegBytes.substr(0, 3) + std::string(64, 'x'), IMAGERESULT::CORRUPT_DATA},
  };
  for (const Case& c : cases)
  {
    const std::string path = PathOf(c.name);
    WriteBytes(path, c.bytes);
    // Loading into a bitmap that already has 4 by 4 pixels and alpha shows that a failed load
    // clears both.
    auto bitmap = MakePatterned(4, 4, true);
    EXPECT_EQ(bitmap->Load(NameOf(path), -1), c.expected) << c.name;
    EXPECT_EQ(bitmap->GetWidth(), 0) << c.name;
    EXPECT_EQ(bitmap->GetAlphaChannel(), nullptr) << c.name;
  }
  // A missing file and a folder both count as unreadable, while the good PNG still loads.
  LoadFile(PathOf("missing.png"), IMAGERESULT::FILE_UNREADABLE);
  LoadFile(folder.string(), IMAGERESULT::FILE_UNREADABLE);
  LoadFile(png, IMAGERESULT::OK);
  // Only the first frame exists.
  std::unique_ptr<vlm::Bitmap> bitmap(services.AllocBitmap());
  // The second argument 1 asks for a frame beyond the one this PNG holds.
  EXPECT_EQ(bitmap->Load(NameOf(png), 1), IMAGERESULT::UNSUPPORTED);
}

TEST_F(BitmapTest, SavesThatFailLeaveNoFile)
{
  auto bitmap = MakePatterned(4, 4, false);
  std::unique_ptr<vlm::Bitmap> empty(services.AllocBitmap());
  // A path below folders that don't exist, so opening it for writing fails for both formats.
  const std::string inMissingFolder = PathOf("no/such/folder.png");
  EXPECT_EQ(bitmap->Save(NameOf(inMissingFolder), vlm::ImageFormat::PNG, vlm::SAVEBIT::NONE),
            IMAGERESULT::FILE_UNWRITABLE);
  EXPECT_EQ(bitmap->Save(NameOf(inMissingFolder), vlm::ImageFormat::JPEG, vlm::SAVEBIT::NONE),
            IMAGERESULT::FILE_UNWRITABLE);
  // Format number 1101 is not one Save accepts.
  EXPECT_EQ(bitmap->Save(NameOf(PathOf("a.bmp")), 1101, vlm::SAVEBIT::NONE), IMAGERESULT::UNSUPPORTED);
  // A bitmap that was never initialised has nothing to save.
  EXPECT_EQ(empty->Save(NameOf(PathOf("b.png")), vlm::ImageFormat::PNG, vlm::SAVEBIT::NONE), IMAGERESULT::UNSUPPORTED);
  // The folder must still be empty: no failed save left a partial or empty file.
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(BitmapTest, InitTakes24BitsAndSensibleSizes)
{
  std::unique_ptr<vlm::Bitmap> bitmap(services.AllocBitmap());
  // Only depth 24 with flags 0 is accepted; width 0, width 70000 with height 2, and 60000 by 60000
  // are all refused.
  EXPECT_EQ(bitmap->Init(3, 2, 32, 0), IMAGERESULT::UNSUPPORTED);
  EXPECT_EQ(bitmap->Init(3, 2, 24, 1), IMAGERESULT::UNSUPPORTED);
  EXPECT_EQ(bitmap->Init(0, 2, 24, 0), IMAGERESULT::UNSUPPORTED);
  EXPECT_EQ(bitmap->Init(70000, 2, 24, 0), IMAGERESULT::UNSUPPORTED);
  EXPECT_EQ(bitmap->Init(60000, 60000, 24, 0), IMAGERESULT::UNSUPPORTED);
  ASSERT_EQ(bitmap->Init(3, 2, 24, 0), IMAGERESULT::OK);
  // A fresh Init fills with black.
  EXPECT_EQ(PixelAt(*bitmap, 2, 1), (Rgb{0, 0, 0}));
  // Components are clamped into 0..255: -5 becomes 0 and 300 becomes 255.
  EXPECT_TRUE(bitmap->SetPixel(2, 1, -5, 300, 77));
  EXPECT_EQ(PixelAt(*bitmap, 2, 1), (Rgb{0, 255, 77}));
  // One step outside each edge of the 3 by 2 bitmap: SetPixel refuses and reads give black.
  for (auto [x, y] : {std::pair{-1, 0}, {3, 0}, {0, -1}, {0, 2}})
  {
    EXPECT_FALSE(bitmap->SetPixel(x, y, 1, 2, 3));
    EXPECT_EQ(PixelAt(*bitmap, x, y), (Rgb{0, 0, 0}));
  }
}

TEST_F(BitmapTest, AlphaChannelBelongsToItsBitmap)
{
  std::unique_ptr<vlm::Bitmap> bitmap(services.AllocBitmap());
  EXPECT_EQ(bitmap->AddAlphaChannel(), nullptr) << "an empty bitmap has no pixels to give alpha";
  ASSERT_EQ(bitmap->Init(2, 2, 24, 0), IMAGERESULT::OK);
  vlm::Bitmap* channel = bitmap->AddAlphaChannel();
  ASSERT_NE(channel, nullptr);
  // A second call returns the existing channel instead of making another.
  EXPECT_EQ(bitmap->AddAlphaChannel(), channel);
  EXPECT_EQ(bitmap->GetAlphaChannel(), channel);
  EXPECT_EQ(PixelAt(*channel, 1, 1), (Rgb{255, 255, 255})) << "a new channel is opaque";
  // A channel takes no alpha of its own and cannot be initialised again.
  EXPECT_EQ(channel->AddAlphaChannel(), nullptr);
  EXPECT_EQ(channel->Init(2, 2, 24, 0), IMAGERESULT::UNSUPPORTED);
  // A colour set into a channel becomes its grey.
  EXPECT_TRUE(channel->SetPixel(0, 0, 255, 0, 0));
  // Pure red becomes (77 * 255 + 128) >> 8 = 77, the weighting ScaledCopies also expects for
  // colour into alpha.
  EXPECT_EQ(PixelAt(*channel, 0, 0), (Rgb{77, 77, 77}));
  services.FreeBitmap(channel);
  EXPECT_EQ(bitmap->GetAlphaChannel(), channel) << "the channel is its bitmap's to free";
  // RemoveChannel ignores nullptr and removes only the channel it is given.
  bitmap->RemoveChannel(nullptr);
  EXPECT_EQ(bitmap->GetAlphaChannel(), channel);
  bitmap->RemoveChannel(channel);
  EXPECT_EQ(bitmap->GetAlphaChannel(), nullptr);
  ASSERT_NE(bitmap->AddAlphaChannel(), nullptr);
  // Initialising again drops the channel.
  ASSERT_EQ(bitmap->Init(2, 2, 24, 0), IMAGERESULT::OK);
  EXPECT_EQ(bitmap->GetAlphaChannel(), nullptr) << "Init starts afresh";
}

// Scaled copies between bitmaps and channels of different sizes.
TEST_F(BitmapTest, ScaledCopies)
{
  // 2 x 2 source: black, white / (200, 100, 0), (0, 100, 200).
  std::unique_ptr<vlm::Bitmap> small(services.AllocBitmap());
  // Init leaves (0, 0) black, so only three pixels are set.
  ASSERT_EQ(small->Init(2, 2, 24, 0), IMAGERESULT::OK);
  small->SetPixel(1, 0, 255, 255, 255);
  small->SetPixel(0, 1, 200, 100, 0);
  small->SetPixel(1, 1, 0, 100, 200);

  struct Case
  {
    const char* what;
    // intensity 256 copies values unchanged; other values scale by intensity / 256.
    int32_t width, height, intensity;
    bool intoAlpha;
    int32_t x, y;
    Rgb expected;
  };
  // Traces: 128 halves (200, 100, 0) to (100, 50, 0); 512 doubles (0, 100, 200) to (0, 200, 400)
  // and clamps blue to 255. In a 4 by 2 target, (1, 1) takes 3/4 of source (0, 1) and 1/4 of (1,
  // 1): 0.75 * 200 = 150 red, 0.25 * 200 = 50 blue. The 1 by 4 target averages both columns, and
  // its row 3 is source row 1, giving (100, 100, 100). Colour into alpha gives (15400 + 15000 +
  // 128) >> 8 = 119.
  const std::vector<Case> cases = {
      {"same size copies", 2, 2, 256, false, 0, 1, {200, 100, 0}},
      {"intensity 128 halves", 2, 2, 128, false, 0, 1, {100, 50, 0}},
      {"intensity 512 doubles and clamps", 2, 2, 512, false, 1, 1, {0, 200, 255}},
      // Each component sums to 455 over the four pixels: 113.75, rounded.
      {"shrinking averages", 1, 1, 256, false, 0, 0, {114, 114, 114}},
      {"enlarging keeps corners", 8, 8, 256, false, 7, 7, {0, 100, 200}},
      {"enlarging interpolates", 4, 2, 256, false, 1, 1, {150, 100, 50}},
      {"shrinking one axis, enlarging the other", 1, 4, 256, false, 0, 3, {100, 100, 100}},
      {"colour into alpha gives grey",
       2,
       2,
       256,
       true,
       0,
       1,
       {(77 * 200 + 150 * 100 + 128) >> 8, (77 * 200 + 150 * 100 + 128) >> 8, (77 * 200 + 150 * 100 + 128) >> 8}},
  };
  for (const Case& c : cases)
  {
    std::unique_ptr<vlm::Bitmap> target(services.AllocBitmap());
    ASSERT_EQ(target->Init(c.width, c.height, 24, 0), IMAGERESULT::OK);
    // (0, 0) is set to 9, 9, 9 before scaling, so the alpha case can show that scaling into the
    // channel leaves the colour pixels alone.
    target->SetPixel(0, 0, 9, 9, 9);
    // A new channel of the target, with the target's own size.
    vlm::Bitmap* into = c.intoAlpha ? target->AddAlphaChannel() : target.get();
    small->ScaleInto(*into, c.intensity);
    EXPECT_EQ(PixelAt(*into, c.x, c.y), c.expected) << c.what;
    if (c.intoAlpha)
    {
      EXPECT_EQ(PixelAt(*target, 0, 0), (Rgb{9, 9, 9})) << c.what << ": colours stay";
    }
  }

  // An alpha channel into colour gives grey pixels.
  auto withAlpha = MakePatterned(3, 3, true);
  std::unique_ptr<vlm::Bitmap> grey(services.AllocBitmap());
  ASSERT_EQ(grey->Init(3, 3, 24, 0), IMAGERESULT::OK);
  // Channel into colour: each alpha value lands in all three components, and the target gets no
  // channel.
  withAlpha->GetAlphaChannel()->ScaleInto(*grey, 256);
  // (26 + 71 + 3) % 256 = 100.
  const int a = AlphaPattern(2, 1);
  EXPECT_EQ(PixelAt(*grey, 2, 1), (Rgb{a, a, a}));
  EXPECT_EQ(grey->GetAlphaChannel(), nullptr);
}

TEST_F(BitmapTest, TextureSearchTriesTheFoldersInOrder)
{
  // Files sit in the document folder, its tex and relative subfolders, and a separate suggested
  // folder; folder.png is made a directory, so a name can match something that is not a file.
  const fs::path document = folder / "scene";
  const fs::path suggested = folder / "suggested";
  fs::create_directories(document / "tex");
  fs::create_directories(document / "relative");
  fs::create_directories(suggested);
  for (const fs::path& file :
       {document / "both.png", document / "tex" / "both.png", suggested / "suggested.png",
        document / "tex" / "suggested.png", document / "tex" / "tex.png", document / "relative" / "rel.png"})
    WriteBytes(file.string(), "x");
  fs::create_directories(document / "folder.png");

  struct Case
  {
    std::string name;
    std::string suggestedFolder;
    std::string expected; // empty: not found
  };
  const std::string doc = document.string();
  // both.png exists in the document folder and in tex, and the document folder wins; suggested.png
  // exists in the suggested folder and in tex, and the suggested folder wins, while without a
  // suggested folder tex is used. A relative suggested folder is looked up inside the document
  // folder. An absolute name is returned as it is when it exists and is not found otherwise,
  // though both.png exists elsewhere. Expected paths are joined with '/'.
  const std::vector<Case> cases = {
      {"both.png", suggested.string(), doc + "/both.png"},
      {"suggested.png", suggested.string(), suggested.string() + "/suggested.png"},
      {"suggested.png", "", doc + "/tex/suggested.png"},
      {"tex.png", suggested.string(), doc + "/tex/tex.png"},
      {"rel.png", "relative", doc + "/relative/rel.png"},
      {"tex/tex.png", "", doc + "/tex/tex.png"},
      {(suggested / "suggested.png").string(), "", (suggested / "suggested.png").string()},
      {(folder / "elsewhere" / "both.png").string(), "", ""},
      {"missing.png", suggested.string(), ""},
      {"folder.png", "", ""},
      {"", suggested.string(), ""},
  };
  for (const Case& c : cases)
  {
    // found starts as "untouched", so a failed search can be shown to leave it unchanged.
    vlm::Filename found(vlm::String("untouched"));
    const bool ok = services.FindTextureFile(NameOf(doc), NameOf(c.name), NameOf(c.suggestedFolder), found);
    EXPECT_EQ(ok, !c.expected.empty()) << c.name;
    EXPECT_EQ(found.GetString().Std(), c.expected.empty() ? "untouched" : c.expected) << c.name;
  }
  // A document without a folder finds absolute names only.
  vlm::Filename found;
  // Even both.png, found in every search above, is not found with an empty document name.
  EXPECT_FALSE(services.FindTextureFile({}, NameOf("both.png"), {}, found));
}

} // namespace
