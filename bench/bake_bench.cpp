// Baking speed: animated objects (half of them children of animated parents) baked frame by frame with sub-steps,
// saved through the loaded plug-in as ".glb"; and how the time grows with objects x frames.
//
// Usage:
//   bake_bench [runs]                            200 and 1,000 objects over 250 frames, and 200 objects over 1,000
//                                                frames, 2 sub-steps, median of runs saves each (default 3)
//   bake_bench objects frames substeps [runs]    one scene
#include "application.h"
#include "bench_support.h"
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

using bench::CpuSeconds;
using bench::GLTF_SAVER_ID;
using bench::LoadHost;
using bench::MakeFolder;
using bench::Median;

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

double LoadAverage()
{
  double load = -1.0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

// One scene's document and the wall and CPU seconds of its saves.
struct Case
{
  explicit Case(const Scene& s) : scene(s), doc(BuildDocument(s)) {}

  Scene scene;
  std::unique_ptr<host::HostDocument> doc;
  std::vector<double> wall, cpu;
  std::uintmax_t bytes = 0;
};

bool Save(host::Application& app, Case& c, const std::filesystem::path& path)
{
  app.SetActiveDocument(c.doc.get());
  const host::SettingTexts settings{{"GLTFEXPORTER_BINARY", "true"},
                                    {"GLTFEXPORTER_BAKE", "true"},
                                    {"GLTFEXPORTER_SUBSTEPS", std::to_string(c.scene.substeps)}};
  std::filesystem::remove(path);
  const double cpuStart = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const int32_t result = app.Save(GLTF_SAVER_ID, c.doc.get(), path.string(), settings);
  c.wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  c.cpu.push_back(CpuSeconds() - cpuStart);
  app.SetActiveDocument(nullptr);
  if (result != 0)
  {
    std::fprintf(stderr, "save of %s failed with %d\n", path.c_str(), result);
    return false;
  }
  c.bytes = std::filesystem::file_size(path);
  return true;
}

void Print(const Case& c)
{
  const double seconds = Median(c.wall);
  std::printf("%5d objects x %5d frames, %d sub-steps: save %7.3f s (CPU %7.3f s)  %6.2f us per object-frame  %9ju "
              "bytes  load average %.1f\n",
              c.scene.objects, c.scene.frames, c.scene.substeps, seconds, Median(c.cpu),
              seconds * 1e6 / (double(c.scene.objects) * c.scene.frames), c.bytes, LoadAverage());
}

// log(tb / ta) / log(wb / wa) for the work w = objects x frames: 1 when the time grows like the work, 2 when
// quadratically. The ratio is taken save by save, one of each scene after the other, and its median used, so that
// the machine's changing speed moves both times of a pair alike.
double Exponent(const Case& a, const Case& b, const std::vector<double> Case::*times)
{
  std::vector<double> ratios;
  for (size_t run = 0; run < (a.*times).size() && run < (b.*times).size(); ++run)
    ratios.push_back((b.*times)[run] / (a.*times)[run]);
  const double wa = double(a.scene.objects) * a.scene.frames;
  const double wb = double(b.scene.objects) * b.scene.frames;
  return std::log(Median(ratios)) / std::log(wb / wa);
}

} // namespace

int main(int argc, char** argv)
{
  std::unique_ptr<host::Application> app = LoadHost();
  const std::filesystem::path folder = MakeFolder();
  if (!app || folder.empty())
    return 1;
  std::vector<Case> cases;
  int runs = 3;
  if (argc >= 4)
  {
    cases.emplace_back(
        Scene{std::max(1, std::atoi(argv[1])), std::max(1, std::atoi(argv[2])), std::max(0, std::atoi(argv[3]))});
    runs = argc >= 5 ? std::max(1, std::atoi(argv[4])) : runs;
  }
  else
  {
    cases.emplace_back(Scene{200, 250, 2});
    cases.emplace_back(Scene{1000, 250, 2});
    cases.emplace_back(Scene{200, 1000, 2});
    runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : runs;
  }
  std::printf("baking: median of %d saves of each scene as .glb, the scenes saved in turn; wall and CPU time\n", runs);
  for (int run = 0; run < runs; ++run)
    for (Case& c : cases)
      if (!Save(*app, c, folder / "bake.glb"))
        return 1;
  for (const Case& c : cases)
    Print(c);
  if (cases.size() == 3)
    std::printf("exponent of time against objects x frames, median of the save-by-save ratios: %.3f over objects "
                "(200 -> 1,000; CPU %.3f), %.3f over frames (250 -> 1,000; CPU %.3f)\n",
                Exponent(cases[0], cases[1], &Case::wall), Exponent(cases[0], cases[1], &Case::cpu),
                Exponent(cases[0], cases[2], &Case::wall), Exponent(cases[0], cases[2], &Case::cpu));
  std::filesystem::remove_all(folder);
  return 0;
}
