// Texture export speed: 8 materials, each with its own 2048 x 2048 colour and alpha texture files, saved through the
// loaded plug-in as ".glb". Also times the host's parts of one image on their own: loading the two files, the
// colour-alpha merge (the host calls the merge makes: a new bitmap, a scaled copy of the colour, an alpha channel and a
// scaled copy of the alpha), the same merge with its per-pixel lightening (texture mix below one half), and the PNG
// encoding of the merged image.
//
// Usage: texture_bench [size [runs]]   (default 2048 and 3 runs; figures are medians)
#include "application.h"
#include "bench_support.h"
#include "material.h"
#include "scene.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

namespace fs = std::filesystem;

using bench::GLTF_SAVER_ID;
constexpr int MATERIALS = 8;

double Seconds(std::chrono::steady_clock::duration d)
{
  return std::chrono::duration<double>(d).count();
}

template <typename F> double Median(int runs, F&& run)
{
  std::vector<double> times;
  for (int i = 0; i < runs; ++i)
  {
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(Seconds(std::chrono::steady_clock::now() - start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

vlm::Filename NameOf(const fs::path& path)
{
  return vlm::Filename(vlm::String(path.string()));
}

// Photograph-like content: smooth shapes with a little grain, so that the encoders have realistic work.
void WriteTextures(vlm::BitmapInterface& bitmaps, const fs::path& folder, int material, int32_t size)
{
  vlm::Bitmap* color = bitmaps.AllocBitmap();
  vlm::Bitmap* alpha = bitmaps.AllocBitmap();
  color->Init(size, size, 24, 0);
  alpha->Init(size, size, 24, 0);
  for (int32_t y = 0; y < size; ++y)
    for (int32_t x = 0; x < size; ++x)
    {
      const double u = double(x) / size, v = double(y) / size;
      const int grain = int((uint32_t(x * 73856093u) ^ uint32_t(y * 19349663u) ^ uint32_t(material)) % 9) - 4;
      color->SetPixel(x, y, int(127 + 100 * std::sin(6 * u + material)) + grain,
                      int(127 + 100 * std::cos(5 * v - material)) + grain,
                      int(127 + 90 * std::sin(4 * (u + v))) + grain);
      const int a = int(255 * (0.5 + 0.5 * std::sin(3 * u) * std::cos(2 * v)));
      alpha->SetPixel(x, y, a, a, a);
    }
  color->Save(NameOf(folder / ("color" + std::to_string(material) + ".png")), vlm::ImageFormat::PNG,
              vlm::SAVEBIT::NONE);
  alpha->Save(NameOf(folder / ("alpha" + std::to_string(material) + ".png")), vlm::ImageFormat::PNG,
              vlm::SAVEBIT::NONE);
  bitmaps.FreeBitmap(color);
  bitmaps.FreeBitmap(alpha);
}

std::unique_ptr<host::HostDocument> BuildScene(const fs::path& folder)
{
  auto doc = std::make_unique<host::HostDocument>();
  doc->GetSettings()->SetFilename(vlm::DocumentParameter::Folder, NameOf(folder));
  for (int i = 0; i < MATERIALS; ++i)
  {
    host::HostMaterial* material = doc->InsertMaterial(std::make_unique<host::HostMaterial>());
    material->SetName(vlm::String("Textured " + std::to_string(i)));
    for (auto [channel, file] : {std::pair{vlm::ChannelId::Color, "color"}, {vlm::ChannelId::Alpha, "alpha"}})
    {
      host::HostChannel* found = material->EditChannel(channel);
      found->SetEnabled(true);
      found->EditSettings().SetString(vlm::ChannelParameter::TextureName,
                                      vlm::String(file + std::to_string(i) + ".png"));
    }
    host::HostObject* op = doc->InsertObject(std::make_unique<host::HostObject>(vlm::ObjectType::Polygon));
    op->SetName(material->GetName());
    op->SetRelPos({2.0 * i, 0, 0});
    op->SetPoints({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    op->SetPolygons({{0, 1, 2, 3}});
    op->AddTag(
        std::make_unique<host::UVWTag>(std::vector<vlm::PolygonUVW>{{{0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}}}));
    op->AddTag(std::make_unique<host::TextureTag>())->SetMaterial(material);
  }
  return doc;
}

// The host calls of one colour-alpha merge; with lighten, also the per-pixel calls of a texture mix below one half.
vlm::Bitmap* Merge(vlm::BitmapInterface& bitmaps, const vlm::Bitmap& color, const vlm::Bitmap& alpha, bool lighten)
{
  vlm::Bitmap* merged = bitmaps.AllocBitmap();
  merged->Init(color.GetWidth(), color.GetHeight(), 24, 0);
  color.ScaleInto(*merged, 256);
  alpha.ScaleInto(*merged->AddAlphaChannel(), 256);
  if (lighten)
    for (int32_t y = 0; y < merged->GetHeight(); ++y)
      for (int32_t x = 0; x < merged->GetWidth(); ++x)
      {
        uint16_t r = 0, g = 0, b = 0;
        merged->GetPixel(x, y, r, g, b);
        merged->SetPixel(x, y, (r + 255) / 2, (g + 255) / 2, (b + 255) / 2);
      }
  return merged;
}

} // namespace

int main(int argc, char** argv)
{
  const int32_t size = argc > 1 ? std::atoi(argv[1]) : 2048;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const fs::path folder = fs::temp_directory_path() / ("vlm-texture-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);

  const std::unique_ptr<host::Application> loaded = bench::LoadHost();
  if (!loaded)
    return 1;
  host::Application& app = *loaded;
  // Later runs replace the file of the first.
  app.SetQuestionHandler([](const std::string&, int32_t) { return vlm::GEMB_R_V_YES; });
  vlm::BitmapInterface& bitmaps = *app.GetTable()->bitmaps;
  for (int i = 0; i < MATERIALS; ++i)
    WriteTextures(bitmaps, folder, i, size);
  std::printf("%d materials, each with a %d x %d colour and alpha texture (PNG files); median of %d runs\n", MATERIALS,
              size, size, runs);

  // The host's parts of one image.
  vlm::Bitmap* color = bitmaps.AllocBitmap();
  vlm::Bitmap* alpha = bitmaps.AllocBitmap();
  const double load = Median(runs,
                             [&]
                             {
                               color->Load(NameOf(folder / "color0.png"), -1);
                               alpha->Load(NameOf(folder / "alpha0.png"), -1);
                             });
  const double merge = Median(runs, [&] { bitmaps.FreeBitmap(Merge(bitmaps, *color, *alpha, false)); });
  const double lightened = Median(runs, [&] { bitmaps.FreeBitmap(Merge(bitmaps, *color, *alpha, true)); });
  vlm::Bitmap* merged = Merge(bitmaps, *color, *alpha, false);
  const fs::path encoded = folder / "merged.png";
  const double encode =
      Median(runs, [&] { merged->Save(NameOf(encoded), vlm::ImageFormat::PNG, vlm::SAVEBIT::ALPHA); });
  const auto encodedBytes = fs::file_size(encoded);
  for (vlm::Bitmap* bitmap : {color, alpha, merged})
    bitmaps.FreeBitmap(bitmap);

  // The whole save.
  std::unique_ptr<host::HostDocument> doc = BuildScene(folder);
  const fs::path output = folder / "textured.glb";
  int32_t result = 0;
  const double save =
      Median(runs,
             [&] {
               result = app.Save(GLTF_SAVER_ID, doc.get(), output.string(), {{"GLTFEXPORTER_BINARY", "true"}});
             });
  if (result != 0)
  {
    std::fprintf(stderr, "save failed with %d\n", result);
    return 1;
  }
  const auto outputBytes = fs::file_size(output);
  fs::remove_all(folder);

  std::printf("load colour and alpha files   %8.1f ms\n", load * 1e3);
  std::printf("merge colour and alpha        %8.1f ms\n", merge * 1e3);
  std::printf("merge with lightening         %8.1f ms  (texture mix below one half: 2 pixel calls per pixel)\n",
              lightened * 1e3);
  std::printf("encode merged image as PNG    %8.1f ms  (%ju bytes)\n", encode * 1e3, uintmax_t(encodedBytes));
  std::printf("whole .glb save               %8.1f ms  = %.1f ms per image (%ju bytes)\n", save * 1e3,
              save * 1e3 / MATERIALS, uintmax_t(outputBytes));
  const bool met = merge < encode;
  std::printf("target: a merge costs less than encoding its image: %s (%.2fx)\n", met ? "met" : "NOT met",
              merge / encode);
  return met ? 0 : 1;
}
