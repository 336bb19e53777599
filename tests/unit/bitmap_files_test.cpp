// Loading texture files of every form the host reads, whole, broken and huge. Each file loads in a child process, so
// that a crash or a hang fails its own case (a load gives up after 10 s), and the child's peak memory shows whether
// it made pixels that the file's data cannot fill.
#include "bitmap.h"
#include "image_files.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using vlm::IMAGERESULT;
using vlmtest::ImageFile;
using vlmtest::Rgba;

constexpr auto LOAD_TIMEOUT = std::chrono::seconds(10);
// Peak memory growth a load may show when it makes no large pixel buffer (decoder state, one row, a JPEG's bytes).
constexpr int64_t SMALL_GROWTH = int64_t(32) << 20;

// The peak resident memory of this process, in bytes.
int64_t PeakMemory()
{
  std::ifstream status("/proc/self/status");
  std::string key;
  int64_t kb = 0;
  while (status >> key)
    if (key == "VmHWM:" && status >> kb)
      return kb * 1024;
  return 0;
}

struct Loaded
{
  bool finished = false;
  std::string failure;
  IMAGERESULT result = IMAGERESULT::OK;
  int64_t growth = 0;
  int32_t width = 0, height = 0;
  bool alpha = false;
  std::vector<Rgba> pixels;
};

// Brings the peak down to what the process holds now: a forked child starts with its parent's peak, which would hide
// what the load alone takes.
void ResetPeakMemory()
{
  std::ofstream("/proc/self/clear_refs") << "5";
}

// In the child: loads the file and writes what came out to fd.
[[noreturn]] void LoadAndReport(const std::string& path, int fd)
{
  ResetPeakMemory();
  const int64_t before = PeakMemory();
  host::BitmapServices services;
  std::unique_ptr<vlm::Bitmap> bitmap(services.AllocBitmap());
  Loaded loaded;
  loaded.result = bitmap->Load(vlm::Filename(vlm::String(path)), -1);
  loaded.growth = PeakMemory() - before;
  loaded.width = bitmap->GetWidth();
  loaded.height = bitmap->GetHeight();
  const vlm::Bitmap* alpha = bitmap->GetAlphaChannel();
  std::ostringstream out;
  out << int(loaded.result) << ' ' << loaded.growth << ' ' << loaded.width << ' ' << loaded.height << ' '
      << (alpha != nullptr);
  for (int32_t y = 0; y < loaded.height; ++y)
    for (int32_t x = 0; x < loaded.width; ++x)
    {
      uint16_t r = 0, g = 0, b = 0, a = 255, ignored = 0;
      bitmap->GetPixel(x, y, r, g, b);
      if (alpha)
        alpha->GetPixel(x, y, a, ignored, ignored);
      out << ' ' << r << ' ' << g << ' ' << b << ' ' << a;
    }
  const std::string report = out.str();
  for (size_t done = 0; done < report.size();)
  {
    const ssize_t written = ::write(fd, report.data() + done, report.size() - done);
    if (written <= 0)
      ::_exit(1);
    done += size_t(written);
  }
  ::_exit(0);
}

Loaded LoadInChild(const std::string& path)
{
  Loaded loaded;
  int fds[2];
  if (::pipe(fds) != 0)
  {
    loaded.failure = "no pipe";
    return loaded;
  }
  const pid_t child = ::fork();
  if (child == 0)
  {
    ::close(fds[0]);
    LoadAndReport(path, fds[1]);
  }
  ::close(fds[1]);
  std::string report;
  const auto deadline = std::chrono::steady_clock::now() + LOAD_TIMEOUT;
  bool timedOut = false;
  for (;;)
  {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd wait{fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&wait, 1, int(left.count())) == 0)
    {
      timedOut = true;
      ::kill(child, SIGKILL);
      break;
    }
    char buffer[4096];
    const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    if (got <= 0)
      break;
    report.append(buffer, size_t(got));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (timedOut)
    loaded.failure = "still loading after 10 s";
  else if (WIFSIGNALED(status))
    loaded.failure = "killed by signal " + std::to_string(WTERMSIG(status));
  else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    loaded.failure = "the child failed";
  if (!loaded.failure.empty())
    return loaded;
  std::istringstream in(report);
  int result = 0;
  in >> result >> loaded.growth >> loaded.width >> loaded.height >> loaded.alpha;
  loaded.result = IMAGERESULT(result);
  for (Rgba c; in >> c.r >> c.g >> c.b >> c.a;)
    loaded.pixels.push_back(c);
  loaded.finished = true;
  return loaded;
}

class BitmapFilesTest : public testing::Test
{
protected:
  void SetUp() override
  {
    folder = fs::temp_directory_path() / ("vlm-bitmap-files-" + std::to_string(::getpid()));
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }

  std::string Write(const ImageFile& file)
  {
    const std::string path = (folder / file.name).string();
    std::ofstream(path, std::ios::binary) << file.bytes;
    return path;
  }

  fs::path folder;
};

bool Close(const Rgba& a, const Rgba& b, int tolerance)
{
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance &&
         a.a == b.a;
}

TEST_F(BitmapFilesTest, EveryFormLoadsItsPixelsUpright)
{
  for (const ImageFile& file : vlmtest::ValidImageFiles())
  {
    SCOPED_TRACE(file.name);
    const Loaded loaded = LoadInChild(Write(file));
    ASSERT_TRUE(loaded.finished) << loaded.failure;
    ASSERT_EQ(loaded.result, IMAGERESULT::OK);
    ASSERT_EQ(loaded.width, file.width);
    ASSERT_EQ(loaded.height, file.height);
    EXPECT_EQ(loaded.alpha, file.alpha);
    ASSERT_EQ(loaded.pixels.size(), file.pixels.size());
    for (size_t i = 0; i < file.pixels.size(); ++i)
      ASSERT_TRUE(Close(loaded.pixels[i], file.pixels[i], file.lossy ? 6 : 0))
          << "pixel " << i % size_t(file.width) << ", " << i / size_t(file.width);
  }
}

TEST_F(BitmapFilesTest, BrokenFilesFailWithoutPixelsTheirDataCantFill)
{
  for (const ImageFile& file : vlmtest::BrokenImageFiles())
  {
    SCOPED_TRACE(file.name);
    const Loaded loaded = LoadInChild(Write(file));
    ASSERT_TRUE(loaded.finished) << loaded.failure;
    EXPECT_EQ(loaded.result, file.expected);
    EXPECT_EQ(loaded.width, 0) << "a failed load leaves the bitmap empty";
    EXPECT_FALSE(loaded.alpha);
    if (file.declaredBytes > uint64_t(SMALL_GROWTH))
    {
      EXPECT_LT(loaded.growth, SMALL_GROWTH) << "declared " << file.declaredBytes << " bytes of pixels";
    }
  }
}

// A huge file whose image is small: only what the image needs is read, the rest never reaches memory.
TEST_F(BitmapFilesTest, HugeFilesAreReadNoFurtherThanTheirImage)
{
  const uint64_t huge = uint64_t(4600) << 20;
  for (const ImageFile& file : vlmtest::ValidImageFiles())
  {
    if (file.name.find("top-down") == std::string::npos && file.name.find("baseline") == std::string::npos &&
        file.name != "rgba.png" && file.name != "rle.tga")
      continue;
    SCOPED_TRACE(file.name);
    const std::string path = Write(file);
    fs::resize_file(path, huge);
    const Loaded loaded = LoadInChild(path);
    ASSERT_TRUE(loaded.finished) << loaded.failure;
    EXPECT_EQ(loaded.result, IMAGERESULT::OK);
    EXPECT_EQ(loaded.width, file.width);
    EXPECT_LT(loaded.growth, SMALL_GROWTH);
    fs::remove(path);
  }
}

// Something other than a regular file at the name (a FIFO put there after the search, a folder) is refused at once.
TEST_F(BitmapFilesTest, OnlyRegularFilesAreRead)
{
  const std::string fifo = (folder / "texture.png").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, folder.string(), (folder / "missing.png").string()})
  {
    const Loaded loaded = LoadInChild(path);
    ASSERT_TRUE(loaded.finished) << path << ": " << loaded.failure;
    EXPECT_EQ(loaded.result, IMAGERESULT::FILE_UNREADABLE) << path;
  }
}

} // namespace
