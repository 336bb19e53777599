// Texture files as downloads come, through velmora: every file that can't be read fails the export with an error
// naming it, within 10 s, leaving neither an output file nor a temporary file.
#include "image_files.h"
#include "support.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
using vlmtest::ImageFile;
using vlmtest::ProcessResult;

// coreutils' timeout exits with this when it had to stop the program.
constexpr int TIMED_OUT = 124;

class TextureFilesTest : public testing::Test
{
protected:
  void SetUp() override
  {
    folder = fs::temp_directory_path() / ("vlm-texture-files-" + std::to_string(::getpid()));
    temporary = folder / "tmp";
    fs::create_directories(temporary);
  }
  void TearDown() override { fs::remove_all(folder); }

  // A quad whose material's colour texture is the file, with an alpha texture when one is given.
  std::string WriteScene(const std::string& texture, const std::string& alpha = "")
  {
    const std::string scene = (folder / "scene.json").string();
    const std::string alphaChannel = alpha.empty() ? "" : R"(, "alpha": {"texture": ")" + alpha + "\"}";
    std::ofstream(scene) << R"({"materials": [{"name": "Textured", "color": {"texture": ")" << texture << "\"}"
                         << alphaChannel << R"(}],
      "objects": [{"type": "polygon", "name": "Quad", "materials": ["Textured"],
        "points": [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]], "polygons": [[0, 1, 2, 3]],
        "uvs": [[[0, 1], [1, 1], [1, 0], [0, 0]]]}]})";
    return scene;
  }

  // Exports the scene with the textures to out, with the host's temporary files under `temporary`; gives up at 10 s.
  ProcessResult Export(const std::string& texture, const std::string& out, const std::string& alpha = "")
  {
    const std::string velmora = std::string(VLM_PLUGIN_DIR) + "/velmora";
    return vlmtest::RunProcess("/usr/bin/timeout", {"10", "/usr/bin/env", "TMPDIR=" + temporary.string(), velmora,
                                                    "export", WriteScene(texture, alpha), out, "--binary", "--yes"});
  }

  // The export fails naming the texture file and the reason, and leaves nothing behind.
  void ExpectFailureNaming(const std::string& texture, const std::string& reason)
  {
    const std::string out = (folder / "out.glb").string();
    const ProcessResult run = Export(texture, out);
    EXPECT_NE(run.exitCode, TIMED_OUT) << "still exporting after 10 s";
    EXPECT_NE(run.exitCode, 0);
    EXPECT_LT(run.exitCode, 128) << "killed by a signal";
    EXPECT_NE(run.err.find(texture + ": " + reason), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(fs::is_empty(temporary)) << "a temporary file is left";
  }

  fs::path folder, temporary;
};

std::string ReasonFor(vlm::IMAGERESULT result)
{
  switch (result)
  {
  case vlm::IMAGERESULT::UNKNOWN_FORMAT: return "format not supported";
  case vlm::IMAGERESULT::CORRUPT_DATA: return "the image data is corrupt or cut short";
  default: return "the image's size";
  }
}

// Each way of breaking and each format once; the bitmap tests load every broken file.
TEST_F(TextureFilesTest, BrokenFilesOfEveryFormatFailNamingTheFile)
{
  const std::set<std::string> names = {"rgb-half.png",
                                       "rgb-declares-more.png",
                                       "baseline-half.jpg",
                                       "progressive-cut-by-one.jpg",
                                       "baseline-declares-more.jpg",
                                       "top-down-half.bmp",
                                       "top-down-declares-more.bmp",
                                       "rle-half.tga",
                                       "top-down-declares-more.tga",
                                       "48-bytes.tga",
                                       "short-palette.bmp",
                                       "rle8.bmp",
                                       "empty.png",
                                       "cut.hdr",
                                       "cut.pic",
                                       "cut.gif",
                                       "cut.psd",
                                       "huge.ppm"};
  size_t tried = 0;
  for (const ImageFile& file : vlmtest::BrokenImageFiles())
  {
    if (!names.contains(file.name))
      continue;
    SCOPED_TRACE(file.name);
    const std::string path = (folder / file.name).string();
    std::ofstream(path, std::ios::binary) << file.bytes;
    ExpectFailureNaming(path, ReasonFor(file.expected));
    ++tried;
  }
  EXPECT_EQ(tried, names.size());
}

// The search takes only regular files, so a FIFO at the name is no texture (the bitmap tests load one directly,
// as when it replaces the file after the search): the export neither waits on it nor fails.
TEST_F(TextureFilesTest, AFifoAtTheTextureNameIsNoTexture)
{
  const std::string fifo = (folder / "paint.png").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string out = vlmtest::OutputPath("texture_files/fifo.glb");
  const ProcessResult run = Export(fifo, out);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  tinygltf::Model model;
  ASSERT_TRUE(vlmtest::LoadGltf(out, model));
  EXPECT_TRUE(model.images.empty());
  EXPECT_TRUE(fs::is_empty(temporary));
}

// A JPEG holds at most 65,500 pixels a side: an opaque colour texture wider or taller than that can't become one and
// fails naming its file and size. With an alpha texture the image is a PNG, which holds it.
TEST_F(TextureFilesTest, ImagesTooLargeForJpegFailNamingTheFileAndTheLimitUnlessWrittenAsPng)
{
  const struct
  {
    int32_t width, height;
    bool alpha;
    std::string failure; // empty when the export succeeds
  } cases[] = {
      {65500, 1, false, ""},
      {65501, 1, false, "65501 x 1 pixels, more than the 65500 a side that a JPEG image holds"},
      {1, 65501, false, "1 x 65501 pixels, more than the 65500 a side that a JPEG image holds"},
      {65501, 1, true, ""},
  };
  for (const auto& c : cases)
  {
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + (c.alpha ? "-alpha" : "");
    SCOPED_TRACE(name);
    const std::string texture = (folder / (name + ".png")).string();
    const int channels = c.alpha ? 4 : 3;
    std::ofstream(texture, std::ios::binary)
        << vlmtest::MakePng(c.width, c.height, 8, c.alpha ? 6 : 2,
                            std::vector<uint16_t>(size_t(c.width) * size_t(c.height) * channels, 90));
    if (!c.failure.empty())
    {
      ExpectFailureNaming(texture, c.failure);
      continue;
    }
    const std::string out = vlmtest::OutputPath("texture_files/" + name + ".glb");
    const ProcessResult run = Export(texture, out, c.alpha ? texture : "");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    tinygltf::Model model;
    ASSERT_TRUE(vlmtest::LoadGltf(out, model));
    ASSERT_EQ(model.images.size(), 1u);
    EXPECT_EQ(model.images[0].mimeType, c.alpha ? "image/png" : "image/jpeg");
    EXPECT_EQ(model.images[0].width, c.width);
    EXPECT_EQ(model.images[0].height, c.height);
    EXPECT_TRUE(fs::is_empty(temporary));
  }
}

} // namespace
