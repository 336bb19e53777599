// Baking speed: animated objects (half of them children of animated parents) baked frame by frame with sub-steps,
// saved through the loaded plug-in as ".glb"; and how the time grows with objects x frames.
//
// Usage:
//   bake_bench [runs]                            200 and 1,000 objects over 250 frames, and 200 objects over 1,000
//                                                frames, 2 sub-steps, median of runs saves each (default 3)
//   bake_bench objects frames substeps [runs]    one scene
#include "application.h"
#include "scene.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace
{

constexpr int32_t GLTF_SAVER_ID = 1041129;
constexpr int32_t FPS = 30;

struct Scene
{
  int objects = 200;
  int frames = 250;
  int substeps = 2;
};

// A key every 25 frames on a smooth path of its own, so that no two objects move alike.
void KeyPath(host::HostObject& op, int32_t parameter, int32_t component, int frames, double amplitude, double phase)
{
  host::HostCurve& curve = op.AddTrack(host::ComponentId(parameter, component))->EditCurve();
  for (int frame = 0; frame < frames; frame += 25)
    curve.AddKey(vlm::Time::FromPair(frame, FPS), amplitude * std::sin(frame * 0.05 + phase));
  curve.AddKey(vlm::Time::FromPair(frames - 1, FPS), amplitude * std::sin((frames - 1) * 0.05 + phase));
}

// Position and heading animated; a heading that turns twice over the range.
std::unique_ptr<host::HostObject> AnimatedObject(int index, int frames)
{
  auto op = std::make_unique<host::HostObject>(vlm::ObjectType::Polygon);
  op->SetName(vlm::String("Object " + std::to_string(index)));
  op->SetPoints({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  op->SetPolygons({{0, 1, 2, 2}});
  const double phase = index * 0.37;
  KeyPath(*op, vlm::ObjectParameter::Position, vlm::VectorComponent::X, frames, 50.0, phase);
  KeyPath(*op, vlm::ObjectParameter::Position, vlm::VectorComponent::Y, frames, 20.0, 2.0 * phase);
  host::HostCurve& heading =
      op->AddTrack(host::ComponentId(vlm::ObjectParameter::Rotation, vlm::VectorComponent::X))->EditCurve();
  heading.AddKey(vlm::Time::FromPair(0, FPS), phase, vlm::CINTERPOLATION::LINEAR);
  heading.AddKey(vlm::Time::FromPair(frames - 1, FPS), phase + 4.0 * std::numbers::pi, vlm::CINTERPOLATION::LINEAR);
  return op;
}

std::unique_ptr<host::HostDocument> BuildDocument(const Scene& scene)
{
  auto doc = std::make_unique<host::HostDocument>();
  doc->SetFps(FPS);
  doc->SetMinTime(vlm::Time::FromPair(0, FPS));
  doc->SetMaxTime(vlm::Time::FromPair(scene.frames - 1, FPS));
  for (int i = 0; i + 1 < scene.objects; i += 2)
  {
    host::HostObject* parent = doc->InsertObject(AnimatedObject(i, scene.frames));
    doc->InsertObject(AnimatedObject(i + 1, scene.frames), parent);
  }
  if (scene.objects % 2 == 1)
    doc->InsertObject(AnimatedObject(scene.objects - 1, scene.frames));
  return doc;
}

double Seconds(const timeval& t)
{
  return double(t.tv_sec) + double(t.tv_usec) * 1e-6;
}

double CpuSeconds()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

double LoadAverage()
{
  double load = -1.0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

double Median(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Figures
{
  double seconds = -1.0; // median wall time of a save; negative when a save failed
  double cpuSeconds = 0.0;
  std::uintmax_t bytes = 0;
};

Figures TimeBake(host::Application& app, const Scene& scene, const std::filesystem::path& path, int runs)
{
  std::unique_ptr<host::HostDocument> doc = BuildDocument(scene);
  app.SetActiveDocument(doc.get());
  const host::SettingTexts settings{{"GLTFEXPORTER_BINARY", "true"},
                                    {"GLTFEXPORTER_BAKE", "true"},
                                    {"GLTFEXPORTER_SUBSTEPS", std::to_string(scene.substeps)}};
  std::vector<double> wall, cpu;
  Figures figures;
  for (int run = 0; run < runs; ++run)
  {
    std::filesystem::remove(path);
    const double cpuStart = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = app.Save(GLTF_SAVER_ID, doc.get(), path.string(), settings);
    wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    cpu.push_back(CpuSeconds() - cpuStart);
    if (result != 0)
    {
      std::fprintf(stderr, "save of %s failed with %d\n", path.c_str(), result);
      app.SetActiveDocument(nullptr);
      return figures;
    }
  }
  app.SetActiveDocument(nullptr);
  figures.seconds = Median(wall);
  figures.cpuSeconds = Median(cpu);
  figures.bytes = std::filesystem::file_size(path);
  return figures;
}

void Print(const Scene& scene, const Figures& f)
{
  std::printf("%5d objects x %5d frames, %d sub-steps: save %7.3f s (CPU %7.3f s)  %8.2f us per object-frame  %9ju "
              "bytes  load average %.1f\n",
              scene.objects, scene.frames, scene.substeps, f.seconds, f.cpuSeconds,
              f.seconds * 1e6 / (double(scene.objects) * scene.frames), f.bytes, LoadAverage());
}

// log(t2 / t1) / log(w2 / w1): 1 when the time grows like the work, 2 when quadratically.
double Exponent(const Scene& a, double ta, const Scene& b, double tb)
{
  const double wa = double(a.objects) * a.frames;
  const double wb = double(b.objects) * b.frames;
  return std::log(tb / ta) / std::log(wb / wa);
}

std::unique_ptr<host::Application> LoadHost()
{
  auto app = std::make_unique<host::Application>();
  app->GetCore().SetDiagnosticSink([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  if (vlm::Result<void> loaded = app->LoadPlugin(std::string(VLM_PLUGIN_DIR) + "/vlm_gltfexporter.so"); !loaded)
  {
    std::fprintf(stderr, "%s\n", loaded.GetError().ToString().c_str());
    return nullptr;
  }
  return app;
}

std::filesystem::path MakeFolder()
{
  std::string folderTemplate = (std::filesystem::temp_directory_path() / "vlm-bench-XXXXXX").string();
  if (!mkdtemp(folderTemplate.data()))
  {
    std::perror("mkdtemp");
    return {};
  }
  return folderTemplate;
}

} // namespace

int main(int argc, char** argv)
{
  std::unique_ptr<host::Application> app = LoadHost();
  const std::filesystem::path folder = MakeFolder();
  if (!app || folder.empty())
    return 1;
  if (argc >= 4)
  {
    const Scene scene{std::max(1, std::atoi(argv[1])), std::max(1, std::atoi(argv[2])),
                      std::max(0, std::atoi(argv[3]))};
    const Figures f = TimeBake(*app, scene, folder / "bake.glb", argc >= 5 ? std::max(1, std::atoi(argv[4])) : 3);
    if (f.seconds < 0.0)
      return 1;
    Print(scene, f);
    std::filesystem::remove_all(folder);
    return 0;
  }
  const int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 3;
  std::printf("baking: median of %d saves as .glb, wall and CPU time\n", runs);
  const Scene base{200, 250, 2};
  const Scene moreObjects{1000, 250, 2};
  const Scene moreFrames{200, 1000, 2};
  std::vector<Figures> figures;
  for (const Scene& scene : {base, moreObjects, moreFrames})
  {
    figures.push_back(TimeBake(*app, scene, folder / "bake.glb", runs));
    if (figures.back().seconds < 0.0)
      return 1;
    Print(scene, figures.back());
  }
  std::printf("exponent of time against objects x frames: %.3f over objects (200 -> 1,000; CPU %.3f), %.3f over "
              "frames (250 -> 1,000; CPU %.3f)\n",
              Exponent(base, figures[0].seconds, moreObjects, figures[1].seconds),
              Exponent(base, figures[0].cpuSeconds, moreObjects, figures[1].cpuSeconds),
              Exponent(base, figures[0].seconds, moreFrames, figures[2].seconds),
              Exponent(base, figures[0].cpuSeconds, moreFrames, figures[2].cpuSeconds));
  std::filesystem::remove_all(folder);
  return 0;
}
