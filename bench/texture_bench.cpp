// Texture export speed: 8 materials, each with its own 2048 x 2048 colour and alpha texture files of photograph-like
// content (noise over gradients), saved through the loaded plug-in as ".glb". Each run saves once and then measures
// the reference of the same work done by libpng alone: decoding each material's two files and encoding its merged
// image at zlib level 1 with a filter chosen per row. The save's time per image is compared with the reference's, and
// the save's peak memory with the encoded output plus three decoded images. Last, the PNG settings are compared on one
// merged image, which is how the host's encoder settings were chosen.
//
// Usage: texture_bench [size [runs]]   (default 2048 and 3 runs; figures are medians)
#include "application.h"
#include "bench_support.h"
#include "material.h"
#include "scene.h"

#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <png.h>
#include <random>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

using bench::GLTF_SAVER_ID;
// Number of materials in the scene; the save's and the reference's total times are both divided by
// it to give a time per image, as each material yields one merged image.
constexpr int MATERIALS = 8;
// A decoded image as the save may hold it: RGB with an alpha channel.
constexpr double DECODED_BYTES_PER_PIXEL = 4;

double Seconds(std::chrono::steady_clock::duration d)
{
  return std::chrono::duration<double>(d).count();
}

// Converts bytes to mebibytes; for example, a 2048 x 2048 RGBA image of 16,777,216 bytes gives
// 16.0.
double MiB(double bytes)
{
  return bytes / (1024.0 * 1024.0);
}

// KiB of a line of /proc/self/status ("VmRSS:", "VmHWM:"); -1 when Linux does not tell.
long StatusKiB(const std::string& field)
{
  // Reads the status file line by line and the first line starting with the field wins; strtol
  // skips the spaces after the colon and stops at " kB", so "VmRSS:   51200 kB" gives 51200.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field))
      return std::strtol(line.c_str() + field.size(), nullptr, 10);
  // Also reached when the file can't be opened, since getline then fails at once.
  return -1;
}

// Starts a new resident-set high-water mark.
bool ResetPeakRss()
{
  // On Linux, writing "5" to clear_refs resets VmHWM to the current resident size, so a later
  // VmHWM reading covers only what happens after this call.
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  // False when the write fails, for example on a kernel without this file.
  return bool(clear.flush());
}

// Interleaved 8-bit samples, row after row with no padding, so one row is width * channels bytes.
struct Image
{
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<uint8_t> pixels;
};

// libpng write callback: appends each block of output to the vector given as the io pointer, so
// the whole encoding stays in memory.
void AppendToVector(png_structp png, png_bytep data, png_size_t length)
{
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Flush callback with nothing to do, as every byte already sits in the vector.
void FlushNothing(png_structp) {}

// libpng's own encoding of image into out (grown from empty); level -1 and filters 0 are libpng's defaults.
bool EncodePng(const Image& image, int level, int filters, std::vector<uint8_t>& out)
{
  out.clear();
  // Reserves the raw size plus a sixty-fourth and 1 KiB, so even poorly compressing noise rarely
  // makes the vector grow; 16 MiB raw reserves about 16.25 MiB plus 1 KiB.
  out.reserve(image.pixels.size() + image.pixels.size() / 64 + 1024);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports errors by longjmp back to this setjmp; both structs are then destroyed and
  // false is returned, with out holding whatever bytes were written before the error.
  if (!info || setjmp(png_jmpbuf(png)))
  {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, AppendToVector, FlushNothing);
  // The channel count picks the colour type: 1 is grey, 3 is RGB, and any other count is written
  // as RGBA.
  const int type = image.channels == 1   ? PNG_COLOR_TYPE_GRAY
                   : image.channels == 3 ? PNG_COLOR_TYPE_RGB
                                         : PNG_COLOR_TYPE_RGBA;
  png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8, type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // A negative level leaves libpng's own compression level, and filters of 0 leave its own filter
  // choice.
  if (level >= 0)
    png_set_compression_level(png, level);
  if (filters != 0)
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
  png_write_info(png, info);
  // Rows go top to bottom from the packed buffer; a 2048-wide RGBA image has a stride of 8192
  // bytes.
  const size_t stride = size_t(image.width) * size_t(image.channels);
  for (int y = 0; y < image.height; ++y)
    png_write_row(png, image.pixels.data() + stride * size_t(y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// libpng's own decoding of an 8-bit file, as stored (grey, RGB or RGBA).
bool DecodePngFile(const fs::path& path, Image& image)
{
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file)
    return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<png_bytep> rows;
  // On a libpng error the read struct, info and file are all released and false is returned; image
  // may then keep header fields and a partly filled buffer.
  if (!info || setjmp(png_jmpbuf(png)))
  {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  image.width = int(png_get_image_width(png, info));
  image.height = int(png_get_image_height(png, info));
  // No transforms are requested, so the channel count is the file's own: 1 for grey, 3 for RGB, 4
  // for RGBA.
  image.channels = png_get_channels(png, info);
  image.pixels.resize(size_t(image.width) * size_t(image.height) * size_t(image.channels));
  rows.resize(size_t(image.height));
  for (size_t y = 0; y < rows.size(); ++y)
    rows[y] = image.pixels.data() + y * size_t(image.width) * size_t(image.channels);
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return true;
}

// Photograph-like content: smooth gradients under strong grain, which the encoders can't predict away.
Image MakePhoto(int32_t size, int channels, int material)
{
  Image image{size, size, channels, std::vector<uint8_t>(size_t(size) * size_t(size) * size_t(channels))};
  // The seed mixes material and channel count, so each material's colour and alpha files differ
  // and every run regenerates the same pixels; material 2's colour file uses seed 2003.
  std::mt19937 random(uint32_t(1000 * material + channels));
  std::normal_distribution<double> grain(0.0, 14.0);
  uint8_t* p = image.pixels.data();
  for (int32_t y = 0; y < size; ++y)
    for (int32_t x = 0; x < size; ++x)
    {
      const double u = double(x) / size, v = double(y) / size;
      for (int c = 0; c < channels; ++c, ++p)
      {
        // Since sin times cos stays within -1..1, the gradient stays within 27..227; grain with a
        // deviation of 14 can push it further, so the sum is clamped to 0..255 before truncation
        // to a byte.
        const double gradient = 127 + 100 * std::sin(3 * u + 2 * c + material) * std::cos(2 * v - c);
        *p = uint8_t(std::clamp(gradient + grain(random), 0.0, 255.0));
      }
    }
  return image;
}

bool WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes)
{
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out.flush());
}

fs::path ColorFile(const fs::path& folder, int material)
{
  // BuildScene stores only the file-name part of these paths in the channels, with this folder set
  // as the document's folder.
  return folder / ("color" + std::to_string(material) + ".png");
}

fs::path AlphaFile(const fs::path& folder, int material)
{
  return folder / ("alpha" + std::to_string(material) + ".png");
}

std::unique_ptr<host::HostDocument> BuildScene(const fs::path& folder)
{
  auto doc = std::make_unique<host::HostDocument>();
  doc->GetSettings()->SetFilename(vlm::DocumentParameter::Folder, vlm::Filename(vlm::String(folder.string())));
  for (int i = 0; i < MATERIALS; ++i)
  {
    host::HostMaterial* material = doc->InsertMaterial(std::make_unique<host::HostMaterial>());
    material->SetName(vlm::String("Textured " + std::to_string(i)));
    // Each material gets its colour and alpha channels enabled, each naming that material's file.
    for (auto [channel, file] :
         {std::pair{vlm::ChannelId::Color, ColorFile(folder, i)}, {vlm::ChannelId::Alpha, AlphaFile(folder, i)}})
    {
      host::HostChannel* found = material->EditChannel(channel);
      found->SetEnabled(true);
      found->EditSettings().SetString(vlm::ChannelParameter::TextureName, vlm::String(file.filename().string()));
    }
    // One unit quad per material, placed 2 units apart along x, with one UVW polygon covering the
    // whole texture and a texture tag that assigns the material.
    host::HostObject* op = doc->InsertObject(std::make_unique<host::HostObject>(vlm::ObjectType::Polygon));
    op->SetName(material->GetName());
    op->SetRelPos({2.0 * i, 0, 0});
    op->SetPoints({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    op->SetPolygons({{0, 1, 2, 3}});
    // The UVs run v from 1 to 0 as y goes up: point 0 at (0, 0) gets v 1.
    op->AddTag(
        std::make_unique<host::UVWTag>(std::vector<vlm::PolygonUVW>{{{0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}}}));
    op->AddTag(std::make_unique<host::TextureTag>())->SetMaterial(material);
  }
  return doc;
}

// The colour with the alpha as its fourth component, as the save merges them (both of one size here).
Image MergeRGBA(const Image& color, const Image& alpha)
{
  // Expects colour with 3 channels and alpha with 1, both of the same width and height.
  Image merged{color.width, color.height, 4, std::vector<uint8_t>(size_t(color.width) * size_t(color.height) * 4)};
  for (size_t i = 0; i < size_t(color.width) * size_t(color.height); ++i)
  {
    // Pixel i copies RGB bytes 3i..3i+2 to 4i..4i+2, and alpha byte i becomes byte 4i+3.
    std::copy_n(&color.pixels[i * 3], 3, &merged.pixels[i * 4]);
    merged.pixels[i * 4 + 3] = alpha.pixels[i];
  }
  return merged;
}

// Wall and CPU time of some work.
struct Timing
{
  double seconds = 0;
  double cpuSeconds = 0;
};

// Runs work once and returns the steady-clock seconds elapsed and the change in bench::CpuSeconds
// over the same span.
template <typename Work> Timing Time(Work&& work)
{
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = bench::CpuSeconds();
  work();
  return {Seconds(std::chrono::steady_clock::now() - start), bench::CpuSeconds() - cpuStart};
}

// The reference work of one material, timed: decoding both files and encoding the merged image (the merge itself is
// left out).
Timing Reference(const fs::path& folder, int material, size_t& encodedBytes)
{
  Image color, alpha;
  // Any decode failure ends the process with code 1, so a reference time never comes from a failed
  // decode.
  const Timing decoding = Time(
      [&]
      {
        if (!DecodePngFile(ColorFile(folder, material), color) || !DecodePngFile(AlphaFile(folder, material), alpha))
          std::exit(1);
      });
  // The merge runs outside both timings; the decoded images are then released, so the encode runs
  // with only the merged image held.
  const Image merged = MergeRGBA(color, alpha);
  color = {};
  alpha = {};
  std::vector<uint8_t> encoded;
  const Timing encoding = Time(
      [&]
      {
        // Level 1 with a filter chosen per row, the first setting that CompareSettings lists.
        if (!EncodePng(merged, 1, PNG_ALL_FILTERS, encoded))
          std::exit(1);
      });
  encodedBytes = encoded.size();
  // Wall and CPU times are each the sum of the decode and encode parts.
  return {decoding.seconds + encoding.seconds, decoding.cpuSeconds + encoding.cpuSeconds};
}

struct SaveRun : Timing
{
  // Resident memory the save added at its peak.
  double peakBytes = 0;
};

SaveRun Save(host::Application& app, host::HostDocument& doc, const fs::path& output)
{
  // Each save starts with no output file present.
  fs::remove(output);
  // Memory the C library keeps from earlier work would hide what the save needs.
  malloc_trim(0);
  // VmRSS is read before the reset, which sets VmHWM to the current size, so VmHWM minus this is
  // the growth during the save; 300000 kB before and a 420000 kB peak give 122,880,000 bytes.
  const long before = StatusKiB("VmRSS:");
  ResetPeakRss();
  int32_t result = 0;
  SaveRun run;
  static_cast<Timing&>(run) = Time(
      [&] {
        // The binary option matches the ".glb" output.
        result = app.Save(GLTF_SAVER_ID, &doc, output.string(), {{"GLTFEXPORTER_BINARY", "true"}});
      });
  run.peakBytes = double(StatusKiB("VmHWM:") - before) * 1024.0;
  if (result != 0)
  {
    std::fprintf(stderr, "save failed with %d\n", result);
    std::exit(1);
  }
  return run;
}

void PrintLoad(const char* when)
{
  // getloadavg returns how many samples it filled; the line prints only when all three, the 1-, 5-
  // and 15-minute averages, are there.
  double load[3] = {};
  if (getloadavg(load, 3) == 3)
    std::printf("load average %s: %.2f, %.2f, %.2f\n", when, load[0], load[1], load[2]);
}

// The host's parts of one image beside libpng's: loading the two files, and encoding the merged image into a file.
void CompareParts(host::Application& app, const fs::path& folder, const Image& merged, int runs)
{
  // Builds a host bitmap of the merged image: 24-bit colour plus an alpha-channel bitmap, filled
  // pixel by pixel with the alpha byte put into all three components.
  vlm::BitmapInterface& bitmaps = *app.GetTable()->bitmaps;
  vlm::Bitmap* color = bitmaps.AllocBitmap();
  vlm::Bitmap* alpha = bitmaps.AllocBitmap();
  vlm::Bitmap* host = bitmaps.AllocBitmap();
  host->Init(merged.width, merged.height, 24, 0);
  vlm::Bitmap* channel = host->AddAlphaChannel();
  for (int32_t y = 0; y < merged.height; ++y)
    for (int32_t x = 0; x < merged.width; ++x)
    {
      const uint8_t* p = &merged.pixels[(size_t(y) * size_t(merged.width) + size_t(x)) * 4];
      host->SetPixel(x, y, p[0], p[1], p[2]);
      channel->SetPixel(x, y, p[3], p[3], p[3]);
    }
  const vlm::Filename encodedName(vlm::String((folder / "merged.png").string()));
  std::vector<double> hostLoad, pngDecode, hostSave, pngEncode;
  std::vector<uint8_t> encoded;
  // Each run times four jobs in turn, keeping CPU seconds only: the host loading material 0's two
  // files, libpng decoding them, the host saving merged.png, and libpng encoding into memory.
  for (int run = 0; run < runs; ++run)
  {
    hostLoad.push_back(Time(
                           [&]
                           {
                             color->Load(vlm::Filename(vlm::String(ColorFile(folder, 0).string())), -1);
                             alpha->Load(vlm::Filename(vlm::String(AlphaFile(folder, 0).string())), -1);
                           })
                           .cpuSeconds);
    Image a, b;
    pngDecode.push_back(
        Time([&] { DecodePngFile(ColorFile(folder, 0), a) && DecodePngFile(AlphaFile(folder, 0), b); }).cpuSeconds);
    hostSave.push_back(Time([&] { host->Save(encodedName, vlm::ImageFormat::PNG, vlm::SAVEBIT::ALPHA); }).cpuSeconds);
    pngEncode.push_back(Time([&] { EncodePng(merged, 1, PNG_ALL_FILTERS, encoded); }).cpuSeconds);
  }
  for (vlm::Bitmap* bitmap : {color, alpha, host})
    bitmaps.FreeBitmap(bitmap);
  std::printf("\nOne image's parts, CPU time, median of %d:\n", runs);
  std::printf("  host loads the two files %7.1f ms   libpng decodes them %7.1f ms\n", bench::Median(hostLoad) * 1e3,
              bench::Median(pngDecode) * 1e3);
  std::printf("  host saves the merged PNG %6.1f ms   libpng encodes it   %7.1f ms (into memory)\n",
              bench::Median(hostSave) * 1e3, bench::Median(pngEncode) * 1e3);
}

// Encoding time and size of one merged image at several zlib levels and filters.
void CompareSettings(const Image& merged, int runs)
{
  struct Setting
  {
    const char* what;
    int level;
    int filters;
  };
  // The first entry is the reference's setting; the last passes -1 and 0, so EncodePng leaves
  // libpng's defaults.
  const Setting settings[] = {{"level 1, filter per row", 1, PNG_ALL_FILTERS},
                              {"level 1, Paeth", 1, PNG_FILTER_PAETH},
                              {"level 3, Paeth", 3, PNG_FILTER_PAETH},
                              {"level 3, filter per row", 3, PNG_ALL_FILTERS},
                              {"level 6, filter per row (libpng's default)", -1, 0}};
  std::printf("\nPNG settings on one merged image (%d x %d RGBA, %.1f MiB raw), median of %d, in turns:\n",
              merged.width, merged.height, MiB(double(merged.pixels.size())), runs);
  std::vector<std::vector<double>> times(std::size(settings)), cpuTimes(std::size(settings));
  std::vector<size_t> sizes(std::size(settings));
  std::vector<uint8_t> encoded;
  // Settings take turns within each run, so a change in machine load over time falls on all of
  // them alike; sizes keep the last run's value.
  for (int run = 0; run < runs; ++run)
    for (size_t i = 0; i < std::size(settings); ++i)
    {
      const Timing timing = Time([&] { EncodePng(merged, settings[i].level, settings[i].filters, encoded); });
      times[i].push_back(timing.seconds);
      cpuTimes[i].push_back(timing.cpuSeconds);
      sizes[i] = encoded.size();
    }
  for (size_t i = 0; i < std::size(settings); ++i)
    std::printf("  %-44s %7.1f ms (CPU %7.1f ms)  %10zu bytes\n", settings[i].what, bench::Median(times[i]) * 1e3,
                bench::Median(cpuTimes[i]) * 1e3, sizes[i]);
}

} // namespace

int main(int argc, char** argv)
{
  // A non-numeric size gives 0 from atoi; runs is at least 1.
  const int32_t size = argc > 1 ? std::atoi(argv[1]) : 2048;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const fs::path folder = bench::MakeFolder("vlm-texture-bench");
  if (folder.empty())
    return 1;

  size_t colorFileBytes = 0;
  // Writes each material's 3-channel colour file and 1-channel alpha file at libpng's defaults,
  // returning 1 on any encode or write failure; only the colour sizes are summed, for the average
  // printed.
  for (int i = 0; i < MATERIALS; ++i)
  {
    std::vector<uint8_t> encoded;
    for (const auto& [file, channels] : {std::pair{ColorFile(folder, i), 3}, {AlphaFile(folder, i), 1}})
      if (!EncodePng(MakePhoto(size, channels, i), -1, 0, encoded) || !WriteFile(file, encoded))
        return 1;
    colorFileBytes += fs::file_size(ColorFile(folder, i));
  }
  std::printf("%d materials, each with a %d x %d colour PNG (%.1f MB on average) and a grey alpha PNG, noise over "
              "gradients; saved as \".glb\", %d runs, medians\n",
              MATERIALS, size, size, colorFileBytes / 1e6 / MATERIALS, runs);

  const std::unique_ptr<host::Application> loaded = bench::LoadHost();
  if (!loaded)
    return 1;
  host::Application& app = *loaded;
  // Later runs replace the file of the first.
  app.SetQuestionHandler([](const std::string&, int32_t) { return vlm::GEMB_R_V_YES; });
  std::unique_ptr<host::HostDocument> doc = BuildScene(folder);
  const fs::path output = folder / "textured.glb";

  PrintLoad("before");
  std::vector<double> saves, saveCpu, references, referenceCpu, ratios, cpuRatios;
  double peakBytes = 0;
  size_t referenceBytes = 0;
  for (int run = 0; run < runs; ++run)
  {
    const SaveRun save = Save(app, *doc, output);
    // Per-image figures: the whole save covers all materials, one merged image each.
    saves.push_back(save.seconds / MATERIALS);
    saveCpu.push_back(save.cpuSeconds / MATERIALS);
    // The largest peak over all runs is the one checked against the budget.
    peakBytes = std::max(peakBytes, save.peakBytes);
    Timing reference;
    // Reset each run, so the printed total is the last run's.
    referenceBytes = 0;
    for (int i = 0; i < MATERIALS; ++i)
    {
      size_t bytes = 0;
      const Timing one = Reference(folder, i, bytes);
      reference.seconds += one.seconds;
      reference.cpuSeconds += one.cpuSeconds;
      referenceBytes += bytes;
    }
    references.push_back(reference.seconds / MATERIALS);
    referenceCpu.push_back(reference.cpuSeconds / MATERIALS);
    // Each run gets its own ratio, and the median of those ratios is reported rather than a ratio
    // of medians.
    ratios.push_back(saves.back() / references.back());
    cpuRatios.push_back(saveCpu.back() / referenceCpu.back());
  }
  PrintLoad("after");
  const double outputBytes = double(fs::file_size(output));
  // Output size plus three decoded RGBA images; at size 2048 that is 3 * 4 * 2048 * 2048 =
  // 50,331,648 bytes, 48 MiB, on top of the output.
  const double budget = outputBytes + 3 * DECODED_BYTES_PER_PIXEL * size * size;

  const double ratio = bench::Median(ratios);
  std::printf("whole .glb save                 %8.1f ms per image (CPU %.1f ms), %.0f bytes in all\n",
              bench::Median(saves) * 1e3, bench::Median(saveCpu) * 1e3, outputBytes);
  std::printf("reference (libpng: decode the two files, encode level 1 with a filter per row)\n"
              "                                %8.1f ms per image (CPU %.1f ms), %zu bytes of images in all\n",
              bench::Median(references) * 1e3, bench::Median(referenceCpu) * 1e3, referenceBytes);
  std::printf("save / reference per image      %8.2fx (CPU %.2fx; medians of the runs' ratios)\n", ratio,
              bench::Median(cpuRatios));
  std::printf("save's peak memory              %8.1f MiB; output %.1f MiB + 3 decoded images %.1f MiB = %.1f MiB\n",
              MiB(peakBytes), MiB(outputBytes), MiB(3 * DECODED_BYTES_PER_PIXEL * size * size), MiB(budget));
  // Exit code 0 needs both targets: a median ratio of at most 1.3, and the largest peak within the
  // budget.
  const bool fast = ratio <= 1.3;
  const bool small = peakBytes <= budget;
  std::printf("target: at most 1.3x the reference per image: %s; peak memory within the output plus 3 decoded "
              "images: %s\n",
              fast ? "met" : "NOT met", small ? "met" : "NOT met");

  Image color, alpha;
  // The part and setting comparisons use material 0 alone, run only when both of its files decode,
  // and have no effect on the exit code.
  if (DecodePngFile(ColorFile(folder, 0), color) && DecodePngFile(AlphaFile(folder, 0), alpha))
  {
    const Image merged = MergeRGBA(color, alpha);
    CompareParts(app, folder, merged, runs);
    CompareSettings(merged, runs);
  }
  // Removes the folder with every generated file and the output before returning.
  fs::remove_all(folder);
  return fast && small ? 0 : 1;
}
