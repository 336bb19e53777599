// Texture bitmaps of materials: loading, merging, and the image files they become.
#include "gltfmaterial.h"
#include "inprocess.h"
#include "material.h"

#include <filesystem>
#include <fstream>
#include <stb_image.h>

namespace
{

namespace fs = std::filesystem;

// ints, so that bitmap values (uint16_t) and decoded bytes compare and print the same way.
struct Rgb
{
  int r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Lets gtest print an Rgb in failure messages.
std::ostream& operator<<(std::ostream& out, const Rgb& c)
{
  return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// Reads a pixel through the bitmap itself rather than through an encoded file.
Rgb PixelOf(const vlm::Bitmap& bitmap, int32_t x, int32_t y)
{
  uint16_t r = 0, g = 0, b = 0;
  bitmap.GetPixel(x, y, r, g, b);
  return {r, g, b};
}

// An image file's pixels, decoded by an independent reader.
struct Picture
{
  int width = 0, height = 0, components = 0;
  std::vector<unsigned char> pixels;

  // Pixels are stored row by row, with components bytes each. At(511, 255) on a 512-wide RGBA
  // picture reads from byte (255 × 512 + 511) × 4.
  Rgb At(int x, int y) const
  {
    const unsigned char* p = &pixels[(size_t(y) * width + x) * components];
    return {p[0], p[1], p[2]};
  }
  // The fourth byte of the pixel, meaningful only when components is 4.
  int AlphaAt(int x, int y) const { return pixels[(size_t(y) * width + x) * components + 3]; }
};

Picture Decode(const GLTFImage& image)
{
  Picture picture;
  // A desired channel count of 0 keeps the file's own count, which the tests check as components.
  stbi_uc* pixels = stbi_load_from_memory(image._data.data(), int(image._data.size()), &picture.width, &picture.height,
                                          &picture.components, 0);
  EXPECT_NE(pixels, nullptr) << "the image bytes don't decode";
  // On a failed decode, pixels stays empty and only the failure is recorded.
  if (pixels)
    picture.pixels.assign(pixels, pixels + size_t(picture.width) * picture.height * picture.components);
  stbi_image_free(pixels);
  return picture;
}

void ExpectNear(const Rgb& got, const Rgb& expected, int tolerance, const std::string& what)
{
  // Used where lossy JPEG may move each channel a little.
  EXPECT_NEAR(got.r, expected.r, tolerance) << what << ": " << got << " against " << expected;
  EXPECT_NEAR(got.g, expected.g, tolerance) << what << ": " << got << " against " << expected;
  EXPECT_NEAR(got.b, expected.b, tolerance) << what << ": " << got << " against " << expected;
}

// Each test gets a folder in the system temp directory, named after the process id, and one
// material. The folder is set as the document's folder so relative texture names resolve inside
// it, and the destructor deletes it.
class TextureTest : public vlmtest::InProcessHost
{
protected:
  TextureTest()
  {
    folder = fs::temp_directory_path() / ("vlm-texture-test-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    doc.GetSettings()->SetFilename(vlm::DocumentParameter::Folder, vlm::Filename(vlm::String(folder.string())));
    // doc owns the material; the pointer stays in use for the whole test.
    material = doc.InsertMaterial(std::make_unique<host::HostMaterial>());
  }
  ~TextureTest() override { fs::remove_all(folder); }

  // A bitmap of one colour; with alpha >= 0 it has an alpha channel of that value.
  BitmapRef Make(int32_t width, int32_t height, Rgb color, int alpha = -1)
  {
    BitmapRef bitmap(vlm::Host()->bitmaps->AllocBitmap());
    EXPECT_EQ(bitmap->Init(width, height, 24, 0), vlm::IMAGERESULT::OK);
    // With alpha < 0 no channel is added, and the bitmap has colour only.
    vlm::Bitmap* channel = alpha >= 0 ? bitmap->AddAlphaChannel() : nullptr;
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x)
      {
        bitmap->SetPixel(x, y, color.r, color.g, color.b);
        if (channel)
          channel->SetPixel(x, y, alpha, alpha, alpha);
      }
    return bitmap;
  }

  // Writes a bitmap as a texture file in the document's folder; its full name.
  std::string WriteTexture(const std::string& name, vlm::Bitmap& bitmap)
  {
    const std::string path = (folder / name).string();
    // Creates any subfolders first, such as maps for "maps/suggested.png".
    fs::create_directories(fs::path(path).parent_path());
    EXPECT_EQ(bitmap.Save(vlm::Filename(vlm::String(path)), vlm::ImageFormat::PNG, vlm::SAVEBIT::ALPHA),
              vlm::IMAGERESULT::OK);
    // The full path, which the loaders must report back as the file name they found.
    return path;
  }

  // The files in the host's temporary folder.
  static std::vector<std::string> TemporaryFiles()
  {
    // A fresh temporary name only reveals where the host's temporary folder is. Deleting it keeps
    // the probe itself out of the listing.
    const vlm::Filename probe = MakeTempFilename();
    vlm::Host()->files->DeleteFile(probe);
    std::vector<std::string> files;
    // Every entry counts, so the tests expect each save to leave the temporary folder empty.
    for (const auto& entry : fs::directory_iterator(probe.GetDirectory().GetString().Std()))
      files.push_back(entry.path().string());
    return files;
  }

  static MaterialDescriptor Descriptor() { return MaterialDescriptor::MakeDefault(); }

  fs::path folder;
  host::HostDocument doc;
  host::HostMaterial* material = nullptr;
};

// ---------------------------------------------------------------------------------------------------------------
// Merging colour and alpha

TEST_F(TextureTest, ColorWithSmallerAlphaGivesAPngOfTheColoursSize)
{
  BitmapRef color = Make(512, 256, {200, 100, 50});
  // Alpha: left half 40, right half 220.
  BitmapRef alpha = Make(64, 64, {40, 40, 40});
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 32; x < 64; ++x)
      alpha->SetPixel(x, y, 220, 220, 220);
  MaterialDescriptor d = Descriptor();
  // The colour is 512 × 256 and the alpha 64 × 64, so the alpha is stretched 8 times across and 4
  // times down to the colour's size.
  ASSERT_TRUE(d.MergeColorAlpha(color.get(), alpha.get(), 1.0, true).IsOk());
  const GLTFImage& image = d._baseColorTexture._image;
  EXPECT_TRUE(image._isValid);
  EXPECT_EQ(image._format, vlm::ImageFormat::PNG);
  EXPECT_EQ(image._mimeType, "image/png");
  // With the last argument true the image keeps no URI; the single-image test passes false and
  // gets a data URI.
  EXPECT_TRUE(image._uri.IsEmpty());
  // Mix 1.0 leaves the colour as it is, so the texture is not marked modified.
  EXPECT_FALSE(d._baseColorTexture._isModified);
  const Picture picture = Decode(image);
  ASSERT_EQ(picture.width, 512);
  ASSERT_EQ(picture.height, 256);
  ASSERT_EQ(picture.components, 4);
  EXPECT_EQ(picture.At(511, 255), (Rgb{200, 100, 50}));
  // (10, 200) lies in the left half of the stretched alpha, and (500, 3) in the right half.
  EXPECT_EQ(picture.AlphaAt(10, 200), 40);
  EXPECT_EQ(picture.AlphaAt(500, 3), 220);
  // The alpha's edge, scaled up 8 times, lies between x 255 and 256.
  EXPECT_LT(picture.AlphaAt(250, 100), picture.AlphaAt(262, 100));
}

TEST_F(TextureTest, AlphaAloneGivesWhiteWithTheAlpha)
{
  // An alpha bitmap with an alpha channel of its own gives that channel, not its colours.
  BitmapRef fromColours = Make(30, 20, {90, 90, 90});
  BitmapRef fromChannel = Make(30, 20, {90, 90, 90}, 170);
  // With no colour the image is white. Its alpha comes from the bitmap's alpha channel when it has
  // one, and otherwise from its colours.
  for (auto [alpha, expected] : {std::pair{fromColours.get(), 90}, {fromChannel.get(), 170}})
  {
    MaterialDescriptor d = Descriptor();
    ASSERT_TRUE(d.MergeColorAlpha(nullptr, alpha, 1.0, true).IsOk());
    const Picture picture = Decode(d._baseColorTexture._image);
    ASSERT_EQ(picture.components, 4);
    EXPECT_EQ(picture.width, 30);
    EXPECT_EQ(picture.height, 20);
    EXPECT_EQ(picture.At(29, 19), (Rgb{255, 255, 255}));
    EXPECT_EQ(picture.AlphaAt(0, 0), expected);
    EXPECT_FALSE(d._baseColorTexture._isModified);
  }
}

// The texture mix: from one half up the colour texture stays as it is, below it is lightened towards white.
TEST_F(TextureTest, MixBelowOneHalfLightensTheColour)
{
  struct Case
  {
    double mix;
    Rgb expected;
    bool modified;
  };
  // Mix 0.25: S 0.75 becomes 0.375, V 200/255 moves halfway to 1. Mix 0.375 gives 213.75, 133.59 and 93.52, each
  // clear of a whole number, so that the truncation of every component shows.
  const Case cases[] = {{1.0, {200, 100, 50}, false},
                        {0.5, {200, 100, 50}, false},
                        {0.375, {213, 133, 93}, true},
                        {0.25, {227, 170, 142}, true},
                        {0.0, {255, 255, 255}, true}};
  // The expected values follow from scaling S by mix / 0.5 and moving V towards 1 by 1 − mix /
  // 0.5, keeping the hue. For mix 0.25: V is 200 + 55 × 0.5 = 227.5 and S is 0.375. Blue is then
  // 227.5 × 0.625 = 142.19. Green, a third of the way up from blue, is 142.19 + 85.31 / 3 =
  // 170.63. Truncated, these give 227, 170 and 142.
  for (const Case& c : cases)
  {
    BitmapRef color = Make(8, 4, {200, 100, 50});
    // A full alpha, so only the mix changes the colour.
    BitmapRef alpha = Make(8, 4, {255, 255, 255});
    MaterialDescriptor d = Descriptor();
    ASSERT_TRUE(d.MergeColorAlpha(color.get(), alpha.get(), c.mix, true).IsOk()) << c.mix;
    const Picture picture = Decode(d._baseColorTexture._image);
    EXPECT_EQ(picture.At(7, 3), c.expected) << c.mix;
    // Only mixes below 0.5 change the pixels, and only those mark the texture modified.
    EXPECT_EQ(d._baseColorTexture._isModified, c.modified) << c.mix;
    EXPECT_EQ(PixelOf(*color, 7, 3), (Rgb{200, 100, 50})) << "the loaded bitmap stays as it is";
  }
}

TEST_F(TextureTest, ColourAloneGivesAJpegOfItsPixels)
{
  BitmapRef color = Make(48, 40, {30, 140, 220});
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 24; x < 48; ++x)
      color->SetPixel(x, y, 250, 240, 10);
  // The colour carries an alpha channel of its own, which the merge must not use when no alpha
  // bitmap is given.
  ASSERT_NE(color->AddAlphaChannel(), nullptr);
  MaterialDescriptor d = Descriptor();
  // Mix 0.5 leaves the colours unchanged.
  ASSERT_TRUE(d.MergeColorAlpha(color.get(), nullptr, 0.5, true).IsOk());
  const GLTFImage& image = d._baseColorTexture._image;
  EXPECT_EQ(image._format, vlm::ImageFormat::JPEG);
  EXPECT_EQ(image._mimeType, "image/jpeg");
  const Picture picture = Decode(image);
  ASSERT_EQ(picture.components, 3) << "the colour's own alpha channel is dropped";
  EXPECT_EQ(picture.width, 48);
  EXPECT_EQ(picture.height, 40);
  // Samples are taken well away from the seam at x 24 and allowed 3 of JPEG error.
  ExpectNear(picture.At(4, 20), {30, 140, 220}, 3, "left half");
  ExpectNear(picture.At(44, 20), {250, 240, 10}, 3, "right half");
}

TEST_F(TextureTest, NoBitmapsGiveNoImage)
{
  MaterialDescriptor d = Descriptor();
  // With nothing to merge or save, each call succeeds and leaves its slot without an image.
  EXPECT_TRUE(d.MergeColorAlpha(nullptr, nullptr, 1.0, true).IsOk());
  EXPECT_TRUE(d.MergeRoughnessMetallic(nullptr, nullptr, true).IsOk());
  EXPECT_TRUE(d.SaveNormalImage(true).IsOk());
  EXPECT_TRUE(d.SaveOcclusionImage(true).IsOk());
  EXPECT_TRUE(d.SaveEmissiveImage(true).IsOk());
  for (const GLTFTexture* slot : {&d._baseColorTexture, &d._metallicRoughnessTexture, &d._normalTexture,
                                  &d._occlusionTexture, &d._emissiveTexture})
  {
    EXPECT_FALSE(slot->_image._isValid);
    EXPECT_TRUE(slot->_image._data.empty());
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Merging roughness and metallic

TEST_F(TextureTest, RoughnessGoesToGreenAndMetallicToBlue)
{
  struct Case
  {
    const char* what;
    bool roughness, metallic;
    Rgb expected;
  };
  // Roughness (10, 200, 30) is 200 bright, metallic (90, 60, 130) 130; a missing one gives 255.
  const Case cases[] = {{"both", true, true, {255, 200, 130}},
                        {"metallic alone", false, true, {255, 255, 130}},
                        {"roughness alone", true, false, {255, 200, 255}}};
  for (const Case& c : cases)
  {
    // Roughness (64 × 32) and metallic (128 × 128) differ in size; the result takes the
    // roughness's size whenever it is given.
    BitmapRef roughness = c.roughness ? Make(64, 32, {10, 200, 30}) : nullptr;
    BitmapRef metallic = c.metallic ? Make(128, 128, {90, 60, 130}) : nullptr;
    MaterialDescriptor d = Descriptor();
    ASSERT_TRUE(d.MergeRoughnessMetallic(roughness.get(), metallic.get(), true).IsOk()) << c.what;
    const GLTFImage& image = d._metallicRoughnessTexture._image;
    EXPECT_EQ(image._format, vlm::ImageFormat::JPEG) << c.what;
    const Picture picture = Decode(image);
    EXPECT_EQ(picture.width, c.roughness ? 64 : 128) << c.what;
    EXPECT_EQ(picture.height, c.roughness ? 32 : 128) << c.what;
    // Red is always 255; the tolerance of 2 allows for JPEG loss.
    ExpectNear(picture.At(picture.width - 1, picture.height / 2), c.expected, 2, c.what);
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Single images

TEST_F(TextureTest, NormalOcclusionAndEmissiveAreJpegWithoutAlpha)
{
  MaterialDescriptor d = Descriptor();
  // Normal and Luminance carry alpha channels (100 and 0), which the JPEG drops. Diffusion feeds
  // the occlusion texture, and Luminance the emissive one.
  d._bitmaps[BitmapSlot::Normal] = Make(16, 8, {128, 128, 255}, 100);
  d._bitmaps[BitmapSlot::Diffusion] = Make(8, 16, {60, 60, 60});
  d._bitmaps[BitmapSlot::Luminance] = Make(4, 4, {250, 120, 0}, 0);
  ASSERT_TRUE(d.SaveNormalImage(false).IsOk());
  ASSERT_TRUE(d.SaveOcclusionImage(false).IsOk());
  ASSERT_TRUE(d.SaveEmissiveImage(false).IsOk());
  const std::pair<const GLTFTexture*, Rgb> slots[] = {
      {&d._normalTexture, {128, 128, 255}}, {&d._occlusionTexture, {60, 60, 60}}, {&d._emissiveTexture, {250, 120, 0}}};
  for (const auto& [slot, color] : slots)
  {
    const GLTFImage& image = slot->_image;
    EXPECT_EQ(image._format, vlm::ImageFormat::JPEG);
    EXPECT_EQ(image._mimeType, "image/jpeg");
    const std::string prefix = "data:image/jpeg;base64,";
    EXPECT_EQ(image._uri.Std().substr(0, prefix.size()), prefix);
    // A data URI: Base64 turns each started group of three bytes into four characters, so 100
    // bytes become 136.
    EXPECT_EQ(image._uri.Std().size(), prefix.size() + (image._data.size() + 2) / 3 * 4);
    const Picture picture = Decode(image);
    EXPECT_EQ(picture.components, 3);
    ExpectNear(picture.At(1, 1), color, 2, "single image");
  }
  // Saving removed the alpha channel from the descriptor's own bitmap but kept the bitmap.
  EXPECT_EQ(d._bitmaps[BitmapSlot::Normal]->GetAlphaChannel(), nullptr);
  EXPECT_EQ(d._bitmaps[BitmapSlot::Normal]->GetWidth(), 16) << "the descriptor keeps its bitmap";
}

// ---------------------------------------------------------------------------------------------------------------
// Temporary files

// A file service that fails one step of reading an image back, or the deletion.
class FailingFiles final : public vlm::FileInterface
{
public:
  // Step picks the one operation that fails; None forwards everything.
  enum class Step
  {
    None,
    Alloc,
    Open,
    Read,
    ReadThrows,
    Delete,
  };

  FailingFiles(vlm::FileInterface& real, Step step) : _real(real), _step(step) {}

  vlm::BaseFile* AllocBaseFile() override
  {
    // In the Alloc step there is no file object at all; otherwise each real file is wrapped.
    if (_step == Step::Alloc)
      return nullptr;
    return new FailingFile(_real.AllocBaseFile(), _step);
  }
  void FreeBaseFile(vlm::BaseFile* file) override
  {
    // Every file handed out here is a FailingFile, so the cast recovers the wrapper, and the real
    // file inside is freed before the wrapper.
    auto* wrapper = static_cast<FailingFile*>(file);
    _real.FreeBaseFile(wrapper->real);
    delete wrapper;
  }
  bool FileExists(const vlm::Filename& name, bool folder) override { return _real.FileExists(name, folder); }
  // With Step::Delete the deletion is reported as failed and the file stays on disk.
  bool DeleteFile(const vlm::Filename& name) override { return _step != Step::Delete && _real.DeleteFile(name); }
  vlm::Filename GetTempUrl(const char* suffix) override { return _real.GetTempUrl(suffix); }
  vlm::Result<void> WriteUtfFile(const vlm::Filename& name, const vlm::String& text, vlm::TEXTENCODING encoding,
                                 bool bom) override
  {
    return _real.WriteUtfFile(name, text, encoding, bom);
  }

private:
  // Forwards to the real file except where its step says to fail.
  struct FailingFile final : vlm::BaseFile
  {
    FailingFile(vlm::BaseFile* file, Step failing) : real(file), step(failing) {}
    bool Open(const vlm::Filename& name, vlm::FILEOPEN mode) override
    {
      // In the Open step the real file is never opened.
      return step != Step::Open && real->Open(name, mode);
    }
    bool WriteBytes(const void* data, int64_t size) override { return real->WriteBytes(data, size); }
    int64_t ReadBytes(void* data, int64_t size) override
    {
      if (step == Step::ReadThrows)
        throw std::bad_alloc();
      // In the Read step no bytes are read at all.
      return step == Step::Read ? 0 : real->ReadBytes(data, size);
    }
    int64_t GetLength() const override { return real->GetLength(); }
    bool Close() override { return real->Close(); }
    bool Commit() override { return real->Commit(); }
    // In the Open step there is an open error with empty text, which the expected message ends on.
    vlm::FILEERROR GetError() const override { return step == Step::Open ? vlm::FILEERROR::OPEN : real->GetError(); }
    vlm::String GetErrorText() const override { return step == Step::Open ? vlm::String() : real->GetErrorText(); }

    vlm::BaseFile* real;
    Step step;
  };

  vlm::FileInterface& _real;
  Step _step;
};

// A bitmap whose save breaks off after writing part of the file.
class BrokenSaveBitmap final : public vlm::Bitmap
{
public:
  // Only Save matters; the rest describes a 1 × 1 black bitmap without alpha.
  vlm::IMAGERESULT Init(int32_t, int32_t, int32_t, int32_t) override { return vlm::IMAGERESULT::OK; }
  vlm::IMAGERESULT Load(const vlm::Filename&, int32_t) override { return vlm::IMAGERESULT::UNSUPPORTED; }
  vlm::IMAGERESULT Save(const vlm::Filename& name, int32_t, vlm::SAVEBIT) const override
  {
    // Leaves a partial file at the target name before reporting failure, so the caller must remove
    // it.
    std::ofstream(name.GetString().Std()) << "half an image";
    return vlm::IMAGERESULT::FILE_UNWRITABLE;
  }
  int32_t GetWidth() const override { return 1; }
  int32_t GetHeight() const override { return 1; }
  void GetPixel(int32_t, int32_t, uint16_t& r, uint16_t& g, uint16_t& b) const override { r = g = b = 0; }
  bool SetPixel(int32_t, int32_t, int32_t, int32_t, int32_t) override { return true; }
  void ScaleInto(vlm::Bitmap&, int32_t) const override {}
  vlm::Bitmap* GetAlphaChannel() const override { return nullptr; }
  vlm::Bitmap* AddAlphaChannel() override { return nullptr; }
  void RemoveChannel(vlm::Bitmap*) override {}
};

TEST_F(TextureTest, NoTemporaryFileSurvivesASave)
{
  struct Case
  {
    const char* what;
    FailingFiles::Step step;
    bool brokenSave;
    std::string message; // empty: success
  };
  // Each message is matched as a prefix of the error's message.
  const Case cases[] = {
      {"success", FailingFiles::Step::None, false, ""},
      {"no file object", FailingFiles::Step::Alloc, false, "Could not Alloc BaseFile"},
      {"open fails", FailingFiles::Step::Open, false, "Error (-1): Failed to open the file for reading: "},
      {"read fails", FailingFiles::Step::Read, false, "Could not read file"},
      {"save breaks off", FailingFiles::Step::None, true, "Could not save Bitmap"},
  };
  // The real file service, restored after each case.
  vlm::FileInterface* real = app.GetTable()->files;
  for (const Case& c : cases)
  {
    FailingFiles files(*real, c.step);
    // Swapped into the host's table, so that SaveBitmapImage's file calls go through FailingFiles.
    app.GetTable()->files = &files;
    BitmapRef good = Make(4, 4, {1, 2, 3});
    BrokenSaveBitmap broken;
    GLTFImage image;
    const vlm::Filename name = MakeTempFilename();
    ASSERT_FALSE(name.IsEmpty());
    vlm::Result<void> result = SaveBitmapImage(c.brokenSave ? &broken : good.get(), name, image, false);
    // Restored before the results are checked.
    app.GetTable()->files = real;
    if (c.message.empty())
    {
      EXPECT_TRUE(result.IsOk()) << c.what << ": " << result.GetError().GetMessage();
      EXPECT_TRUE(image._isValid) << c.what;
    }
    else
    {
      ASSERT_FALSE(result.IsOk()) << c.what;
      EXPECT_EQ(result.GetError().GetMessage().substr(0, c.message.size()), c.message) << c.what;
      EXPECT_FALSE(image._isValid) << c.what;
    }
    // Whether the save succeeds or fails, no temporary file remains, including the half-written
    // one from BrokenSaveBitmap.
    EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{}) << c.what;
  }
}

TEST_F(TextureTest, AnExceptionWhileReadingBackLeavesNoTemporaryFile)
{
  vlm::FileInterface* real = app.GetTable()->files;
  FailingFiles files(*real, FailingFiles::Step::ReadThrows);
  app.GetTable()->files = &files;
  BitmapRef bitmap = Make(4, 4, {1, 2, 3});
  GLTFImage image;
  // The bad_alloc passes out of SaveBitmapImage, yet the temporary file is gone, so the cleanup
  // also runs while an exception unwinds.
  EXPECT_THROW((void)SaveBitmapImage(bitmap.get(), MakeTempFilename(), image, true), std::bad_alloc);
  app.GetTable()->files = real;
  EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{});
}

TEST_F(TextureTest, AFailedDeleteIsAnError)
{
  vlm::FileInterface* real = app.GetTable()->files;
  FailingFiles files(*real, FailingFiles::Step::Delete);
  app.GetTable()->files = &files;
  BitmapRef bitmap = Make(4, 4, {1, 2, 3});
  GLTFImage image;
  const vlm::Filename name = MakeTempFilename();
  // The save itself works; only removing the temporary file fails, and that alone fails the call.
  vlm::Result<void> result = SaveBitmapImage(bitmap.get(), name, image, true);
  app.GetTable()->files = real;
  ASSERT_FALSE(result.IsOk());
  EXPECT_EQ(result.GetError().GetMessage(), "Could not delete temp file.");
  EXPECT_EQ(result.GetError().GetClass(), vlm::ErrorClass::ILLEGALSTATE);
  // FailingFiles left the file in place, so the test removes it with the real service.
  real->DeleteFile(name);
}

// ---------------------------------------------------------------------------------------------------------------
// Finding and loading texture files

TEST_F(TextureTest, ChannelTexturesLoadWhenFoundAndAreNoErrorWhenNot)
{
  BitmapRef picture = Make(6, 3, {10, 20, 30});
  const std::string good = WriteTexture("good.png", *picture);
  const std::string suggested = WriteTexture("maps/suggested.png", *picture);
  // Starts with the PNG signature followed by text, so it reads as a PNG that breaks off.
  std::ofstream((folder / "corrupt.png").string()) << "\x89PNG\r\n\x1a\n and then nothing of use";

  struct Case
  {
    std::string textureName;
    std::string suggestedFolder;
    std::string expectedFile; // empty: no bitmap
    std::string error;        // empty: success
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"missing.png", "", "", ""},
      {"good.png", "", good, ""},
      {"suggested.png", (folder / "maps").string(), suggested, ""},
      {"corrupt.png", "", "",
       "Could not Init Texture Bitmap. " + (folder / "corrupt.png").string() +
           ": the image data is corrupt or cut short"},
  };
  // An empty name or a missing file gives no bitmap and no error. suggested.png exists only in
  // maps and is found through the suggested folder. A corrupt file is an error of class
  // OUTOFMEMORY.
  for (const Case& c : cases)
  {
    // The same material's alpha channel is reused, and each case overwrites both of its settings.
    vlm::Settings& channel = material->EditChannel(vlm::ChannelId::Alpha)->EditSettings();
    channel.SetString(vlm::ChannelParameter::TextureName, vlm::String(c.textureName));
    channel.SetFilename(vlm::ChannelParameter::SuggestedFolder, vlm::Filename(vlm::String(c.suggestedFolder)));
    BitmapRef slot;
    vlm::Filename fileName;
    // -1 marks that nothing was loaded; a found file sets source to the channel it came from.
    int32_t source = -1;
    vlm::Result<void> result = LoadChannelBitmap(material, vlm::ChannelId::Alpha, slot, fileName, &source);
    if (!c.error.empty())
    {
      ASSERT_FALSE(result.IsOk()) << c.textureName;
      EXPECT_EQ(result.GetError().GetMessage(), c.error);
      EXPECT_EQ(result.GetError().GetClass(), vlm::ErrorClass::OUTOFMEMORY);
      // After an error, source is left untouched.
      EXPECT_EQ(source, -1);
      continue;
    }
    ASSERT_TRUE(result.IsOk()) << c.textureName << ": " << result.GetError().GetMessage();
    EXPECT_EQ(slot != nullptr, !c.expectedFile.empty()) << c.textureName;
    EXPECT_EQ(fileName.GetString().Std(), c.expectedFile) << c.textureName;
    EXPECT_EQ(source, c.expectedFile.empty() ? -1 : vlm::ChannelId::Alpha) << c.textureName;
    if (slot)
    {
      // The picture is 6 × 3, so (5, 2) is its last pixel.
      EXPECT_EQ(PixelOf(*slot, 5, 2), (Rgb{10, 20, 30}));
    }
  }
}

TEST_F(TextureTest, LayerTexturesComeFromTheLinkedShader)
{
  BitmapRef picture = Make(5, 5, {200, 10, 10});
  const std::string found = WriteTexture("layer/rough.png", *picture);
  std::ofstream((folder / "broken.png").string()) << "not an image at all";
  // Layer 7's parameters are offsets from its base.
  const int32_t base = vlm::LayerBase(7);
  // The relative folder "layer" resolves against the document folder, which leads to
  // folder/layer/rough.png.
  material->EditChannel(vlm::ChannelId::Reflection)
      ->EditSettings()
      .SetFilename(vlm::ChannelParameter::SuggestedFolder, vlm::Filename(vlm::String("layer")));
  material->LinkBitmapShader(base + vlm::LayerParameter::RoughnessTexture, vlm::Filename(vlm::String("rough.png")));
  // broken.png lies in the document folder itself, not in layer, and is still found, as its error
  // message shows.
  material->LinkBitmapShader(base + vlm::LayerParameter::MetallicTexture, vlm::Filename(vlm::String("broken.png")));

  BitmapRef slot;
  vlm::Filename fileName;
  int32_t source = -1;
  ASSERT_TRUE(LoadLayerBitmap(material, base, vlm::LayerParameter::RoughnessTexture, slot, fileName, &source).IsOk());
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(fileName.GetString().Std(), found);
  EXPECT_EQ(source, 3);

  // No link: nothing found, no error.
  BitmapRef none;
  // A null source pointer is accepted.
  ASSERT_TRUE(LoadLayerBitmap(material, base, vlm::LayerParameter::NormalTexture, none, fileName, nullptr).IsOk());
  EXPECT_EQ(none, nullptr);

  vlm::Result<void> broken =
      LoadLayerBitmap(material, base, vlm::LayerParameter::MetallicTexture, none, fileName, &source);
  // Contents that are no image at all give a format error, unlike the truncated PNG above.
  ASSERT_FALSE(broken.IsOk());
  EXPECT_EQ(broken.GetError().GetMessage(), "Could not Init Texture Bitmap " + (folder / "broken.png").string() +
                                                ": format not supported (the host reads PNG, JPEG, BMP and TGA)");

  // A null material fails both loaders as an illegal argument.
  for (vlm::Result<void> result : {LoadLayerBitmap(nullptr, base, 40, slot, fileName, nullptr),
                                   LoadChannelBitmap(nullptr, vlm::ChannelId::Color, slot, fileName, nullptr)})
  {
    ASSERT_FALSE(result.IsOk());
    EXPECT_EQ(result.GetError().GetMessage(), "Null Argument.");
    EXPECT_EQ(result.GetError().GetClass(), vlm::ErrorClass::ILLEGALARGUMENT);
  }
}

} // namespace
