// Mesh export speed: a wavy grid of quads with smooth normals and UVs, saved through the loaded plug-in as ".glb" and
// ".gltf", and the same grid as a scene document exported by `velmora export`; and how the costs grow with the work.
//
// Usage:
//   mesh_bench [columns rows [runs]]  the grid (default 1000 x 500 quads = 1,000,000 triangles, 3 runs per format)
//   mesh_bench scaling [runs]         ".glb" and ".gltf" of grids of 1M and 4M triangles (5 runs unless given)
//   mesh_bench morphs [runs]          a grid of 100k triangles with 0, 5 and 40 morph targets (11 rounds unless
//                                     given); a quad with 8,000 and 20,000 morph targets, still and with animated
//                                     strengths
//   mesh_bench fan [runs]             a fan of 20k and 80k triangles around one point, with and without normals: flat
//                                     (the point is smooth) and folded along a diameter (the point is sharp)
//   mesh_bench split                  vertex splitting of 10k and 40k corners whose normal is NaN, on one point
// The sections print the load average, and CPU times (the process's) beside the wall times: the machine is shared.
#include "application.h"
#include "bench_support.h"
#include "scene.h"
#include "scene_morph.h"
#include "vertexdata.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

// Handed to posix_spawn in RunChild, so the spawned exporter runs with this process's environment.
extern char** environ;

namespace
{

using bench::CpuSeconds;
using bench::GLTF_SAVER_ID;
using bench::LoadHost;
using bench::MakeFolder;
using bench::Median;

// The Phong angle limit in degrees. The in-memory documents get it in radians, about 1.396, while
// the scene document writes 80 as it stands. BuildFan's folded disc meets at 90 degrees, which
// exceeds this limit.
constexpr double PHONG_DEGREES = 80.0;

// The defaults give 1000 x 500 = 500,000 quads, 1,000,000 triangles and 1001 x 501 = 501,501
// points.
struct Grid
{
  int columns = 1000;
  int rows = 500;

  int PointCount() const { return (columns + 1) * (rows + 1); }
  int QuadCount() const { return columns * rows; }
  int TriangleCount() const { return 2 * QuadCount(); }
  // Row-major point index, with rows of columns + 1 points. For columns 1000, point (2, 1) is 1 x
  // 1001 + 2 = 1003.
  int Point(int i, int j) const { return j * (columns + 1) + i; }
  // A gentle height field, so that every point has its own smooth normal.
  vlm::Vector Position(int i, int j) const
  {
    // X and Z are the grid indices themselves, and only the height Y varies, by at most 5 units.
    return {double(i), 5.0 * std::sin(i * 0.05) * std::cos(j * 0.07), double(j)};
  }
  // Spans 0 to 1 in both directions: point (columns, rows) gets (1, 1). The third component is
  // always 0.
  vlm::Vector UV(int i, int j) const { return {double(i) / columns, double(j) / rows, 0.0}; }
};

// The four corners of quad (i, j), counter-clockwise seen from above.
template <typename F> void ForEachQuad(const Grid& grid, F visit)
{
  // Rows outer and columns inner, the same order in which the points are laid out. So i + j == 0
  // only for the first quad, and i + 1 == columns only for the last quad of a row. SceneDocument
  // relies on both tests.
  for (int j = 0; j < grid.rows; ++j)
    for (int i = 0; i < grid.columns; ++i)
      visit(i, j, std::array<std::pair<int, int>, 4>{{{i, j}, {i, j + 1}, {i + 1, j + 1}, {i + 1, j}}});
}

std::unique_ptr<host::HostDocument> BuildDocument(const Grid& grid)
{
  // Pushed j-outer and i-inner, so vector position k equals Grid::Point for the same (i, j), and
  // the polygon indices below point at the right positions.
  std::vector<vlm::Vector> points;
  points.reserve(size_t(grid.PointCount()));
  for (int j = 0; j <= grid.rows; ++j)
    for (int i = 0; i <= grid.columns; ++i)
      points.push_back(grid.Position(i, j));
  std::vector<vlm::Polygon> polygons;
  std::vector<vlm::PolygonUVW> uvws;
  polygons.reserve(size_t(grid.QuadCount()));
  uvws.reserve(size_t(grid.QuadCount()));
  // One polygon and one UVW entry are pushed per quad in the same order, so entry k of each vector
  // comes from the same quad.
  ForEachQuad(grid,
              [&](int, int, const auto& corners)
              {
                int32_t index[4];
                vlm::Vector uv[4];
                for (int c = 0; c < 4; ++c)
                {
                  index[c] = grid.Point(corners[c].first, corners[c].second);
                  uv[c] = grid.UV(corners[c].first, corners[c].second);
                }
                polygons.push_back({index[0], index[1], index[2], index[3]});
                uvws.push_back({uv[0], uv[1], uv[2], uv[3]});
              });
  auto op = std::make_unique<host::HostObject>(vlm::ObjectType::Polygon);
  op->SetName("Grid");
  op->SetPoints(std::move(points));
  op->SetPolygons(std::move(polygons));
  op->AddTag(std::make_unique<host::UVWTag>(std::move(uvws)));
  // Converts PHONG_DEGREES to the radians the tag's limit takes: 80 x pi / 180.
  op->AddTag(std::make_unique<host::PhongTag>())->SetAngleLimit(PHONG_DEGREES * M_PI / 180.0);
  auto doc = std::make_unique<host::HostDocument>();
  doc->InsertObject(std::move(op));
  return doc;
}

// The same grid as the JSON scene document that `velmora export` reads: points, quads as four
// point indices, and UVs as four [u, v] pairs per quad. Each row ends with a newline to keep lines
// short. Numbers go through bench::Text, so each is the shortest text that reads back to the same
// double.
std::string SceneDocument(const Grid& grid)
{
  bench::Text json;
  json << R"({"objects": [{"type": "polygon", "name": "Grid", "phong": )" << PHONG_DEGREES << ",\n\"points\": [";
  for (int j = 0; j <= grid.rows; ++j)
  {
    for (int i = 0; i <= grid.columns; ++i)
    {
      const vlm::Vector p = grid.Position(i, j);
      // Only the very first point opens without a comma; every later point, even at a row start,
      // is preceded by one.
      json << (i + j == 0 ? "[" : ",[") << p.x << "," << p.y << "," << p.z << "]";
    }
    json << "\n";
  }
  json << "],\n\"polygons\": [";
  ForEachQuad(grid,
              [&](int i, int j, const auto& corners)
              {
                json << (i + j == 0 ? "[" : ",[");
                for (int c = 0; c < 4; ++c)
                  json << (c ? "," : "") << grid.Point(corners[c].first, corners[c].second);
                // The last quad of each row ends its line, so each text line holds one row of
                // quads.
                json << (i + 1 == grid.columns ? "]\n" : "]");
              });
  json << "],\n\"uvs\": [";
  ForEachQuad(grid,
              [&](int i, int j, const auto& corners)
              {
                json << (i + j == 0 ? "[" : ",[");
                for (int c = 0; c < 4; ++c)
                {
                  const vlm::Vector uv = grid.UV(corners[c].first, corners[c].second);
                  // UVs are written as [u, v] pairs only; the zero third component of Grid::UV is
                  // left out.
                  json << (c ? ",[" : "[") << uv.x << "," << uv.y << "]";
                }
                json << (i + 1 == grid.columns ? "]\n" : "]");
              });
  json << "]}]}\n";
  return json.Str();
}

double Seconds(std::chrono::steady_clock::duration d)
{
  return std::chrono::duration<double>(d).count();
}

// Converts KiB to MiB by dividing by 1024, so 2048 KiB prints as 2.0 MiB.
double MiB(long kibibytes)
{
  return kibibytes / 1024.0;
}

// getrusage reports the process's high-water mark over its whole life, in KiB on Linux. That is
// why main uses it for the figures after building and after all saves, rather than per save.
long PeakRssKiB()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The process's resident-set high-water mark since the last ResetPeakRss, in KiB; -1 when Linux does not tell.
long ReadHighWaterKiB()
{
  // A line reads like "VmHWM:   123456 kB". strtol skips the blanks after the six-character prefix
  // and stops at " kB".
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:"))
      return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// On Linux, writing "5" to clear_refs resets the process's peak resident set, so the VmHWM read
// afterwards covers only what follows. This returns false when the write does not get through.
bool ResetPeakRss()
{
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return bool(clear.flush());
}

void PrintLoad()
{
  double load[3] = {};
  if (getloadavg(load, 3) == 3)
    std::printf("load average %.2f, %.2f, %.2f\n", load[0], load[1], load[2]);
}

// Filled by SaveInMemory. peakKiB stays -1 when no run could reset and read the high-water mark.
struct SaveFigures
{
  double seconds = 0.0;      // median of the runs
  double cpuSeconds = 0.0;   // median of the runs
  double firstSeconds = 0.0; // the first run, whose memory is all fresh
  std::uintmax_t bytes = 0;
  long peakKiB = -1;
};

// Saves doc runs times in the chosen format. Each run deletes the previous output first, so every
// save writes a new file. The peak is the highest per-run high-water mark, bytes come from the
// last run's file, and the first failing save ends the runs with false.
bool SaveInMemory(host::Application& app, host::HostDocument& doc, const std::string& path, bool binary, int runs,
                  SaveFigures& figures)
{
  std::vector<double> times, cpuTimes;
  for (int run = 0; run < runs; ++run)
  {
    std::filesystem::remove(path);
    // The reset happens before the clocks start, so its cost stays out of the timings.
    const bool resetPeak = ResetPeakRss();
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds();
    const int32_t result = app.Save(GLTF_SAVER_ID, &doc, path, {{"GLTFEXPORTER_BINARY", binary ? "true" : "false"}});
    cpuTimes.push_back(CpuSeconds() - cpuStart);
    times.push_back(Seconds(std::chrono::steady_clock::now() - start));
    if (result != 0)
    {
      std::fprintf(stderr, "save of %s failed with %d\n", path.c_str(), result);
      return false;
    }
    // When the reset failed this compares against -1, so an earlier run's peak is kept rather than
    // replaced by a lifetime figure.
    figures.peakKiB = std::max(figures.peakKiB, resetPeak ? ReadHighWaterKiB() : -1);
  }
  figures.seconds = Median(times);
  figures.cpuSeconds = Median(cpuTimes);
  figures.firstSeconds = times.front();
  figures.bytes = std::filesystem::file_size(path);
  return true;
}

struct ChildFigures
{
  // Stays -1 when the spawn or wait fails, or when the child did not exit normally, for example on
  // a signal.
  int exitCode = -1;
  double seconds = 0.0;
  double cpuSeconds = 0.0; // user and system
  long peakKiB = 0;
};

// Runs the program and waits for it, with its wall time and peak memory.
ChildFigures RunChild(const std::vector<std::string>& words)
{
  ChildFigures figures;
  // argv needs non-const char*, so it points into this local copy, which outlives the posix_spawn
  // call.
  std::vector<std::string> copy = words;
  std::vector<char*> argv;
  for (std::string& word : copy)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  // The command's own report of where the file went is not part of the figures.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output goes to /dev/null; the child's standard error still reaches the terminal,
  // so its error messages stay visible.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so argv[0] must be a path; main passes pluginDir +
  // "/velmora".
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    return figures;
  int status = 0;
  rusage usage{};
  // wait4 also fills usage with the child's own resource use, so the peak and CPU figures below
  // are the child's, not this process's.
  if (wait4(pid, &status, 0, &usage) < 0)
    return figures;
  figures.seconds = Seconds(std::chrono::steady_clock::now() - start);
  figures.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  figures.peakKiB = usage.ru_maxrss;
  // Seconds and microseconds are summed separately. For example, user 1.2 s (1 s + 200000 us) and
  // system 0.9 s (0 s + 900000 us) give 1 + 1,100,000 x 1e-6 = 2.1 s.
  figures.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  return figures;
}

// Throughput is corners over the median wall time. When glb is given, the line adds this format's
// wall and CPU ratios to the .glb save's. A negative peak prints as 0.0 MiB.
void PrintSave(const char* label, const SaveFigures& f, int corners, const SaveFigures* glb)
{
  std::printf("%-22s %6.3f s (CPU %6.3f s, first run %6.3f s)  %9.0f corners/s  %9ju bytes  peak RSS during save "
              "%6.1f MiB",
              label, f.seconds, f.cpuSeconds, f.firstSeconds, corners / f.seconds, f.bytes,
              f.peakKiB < 0 ? 0.0 : MiB(f.peakKiB));
  if (glb)
    std::printf("  (%.2fx .glb, CPU %.2fx)", f.seconds / glb->seconds, f.cpuSeconds / glb->cpuSeconds);
  std::printf("\n");
}

// Wall and CPU seconds, each the median of the runs; negative when a save failed.
struct Timing
{
  double wall = -1.0;
  double cpu = -1.0;

  // Only wall is tested, because TimeSaves returns either both medians or the default pair of -1
  // values.
  bool Failed() const { return wall < 0.0; }
  Timing Minus(const Timing& other) const { return {wall - other.wall, cpu - other.cpu}; }
  Timing PerUnit(double count) const { return {wall / count, cpu / count}; }
  Timing Ratio(const Timing& other) const { return {wall / other.wall, cpu / other.cpu}; }
};

// Takes the medians of wall and CPU independently, so the result's wall and CPU may come from
// different runs.
Timing MedianTiming(const std::vector<Timing>& timings)
{
  std::vector<double> walls, cpus;
  for (const Timing& t : timings)
  {
    walls.push_back(t.wall);
    cpus.push_back(t.cpu);
  }
  return {Median(walls), Median(cpus)};
}

void PrintSeconds(const char* label, const Timing& t)
{
  std::printf("%s %7.3f s (CPU %7.3f s)", label, t.wall, t.cpu);
}

void PrintRatio(const char* label, const Timing& r)
{
  std::printf("%s %.2fx (CPU %.2fx)", label, r.wall, r.cpu);
}

// Saving doc as ".glb" (or ".gltf") runs times.
Timing TimeSaves(host::Application& app, host::HostDocument& doc, const std::filesystem::path& path, bool binary,
                 int runs, const host::SettingTexts& settings = {})
{
  app.SetActiveDocument(&doc);
  host::SettingTexts all = settings;
  all.emplace_back("GLTFEXPORTER_BINARY", binary ? "true" : "false");
  std::vector<double> walls, cpus;
  for (int run = 0; run < runs; ++run)
  {
    std::filesystem::remove(path);
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds();
    const int32_t result = app.Save(GLTF_SAVER_ID, &doc, path.string(), all);
    cpus.push_back(CpuSeconds() - cpuStart);
    walls.push_back(Seconds(std::chrono::steady_clock::now() - start));
    if (result != 0)
    {
      std::fprintf(stderr, "save of %s failed with %d\n", path.c_str(), result);
      return {};
    }
  }
  app.SetActiveDocument(nullptr);
  return {Median(walls), Median(cpus)};
}

// Grids of 1000 x 500 and 2000 x 1000 quads, 1M and 4M triangles. Each round makes one .glb save
// and then one .gltf save of the same document; the printed ratio is the .gltf median over the
// .glb median.
int RunScaling(int runs)
{
  std::unique_ptr<host::Application> app = LoadHost();
  const std::filesystem::path folder = MakeFolder();
  if (!app || folder.empty())
    return 1;
  std::printf("\".gltf\" against \".glb\" as the grid grows; median of %d saves each, in turns\n", runs);
  PrintLoad();
  // Each Grid is copied out of the initializer list; it holds only two ints.
  for (const Grid grid : {Grid{1000, 500}, Grid{2000, 1000}})
  {
    std::unique_ptr<host::HostDocument> doc = BuildDocument(grid);
    // In turns, so that the machine's drift falls on both formats alike.
    std::vector<Timing> glbs, gltfs;
    for (int run = 0; run < runs; ++run)
    {
      glbs.push_back(TimeSaves(*app, *doc, folder / "grid.glb", true, 1));
      gltfs.push_back(TimeSaves(*app, *doc, folder / "grid.gltf", false, 1));
      if (glbs.back().Failed() || gltfs.back().Failed())
        return 1;
    }
    const Timing glb = MedianTiming(glbs), gltf = MedianTiming(gltfs);
    std::printf("%9d triangles ", grid.TriangleCount());
    PrintSeconds(" .glb", glb);
    PrintSeconds("  .gltf", gltf);
    PrintRatio(" ", gltf.Ratio(glb));
    std::printf(" .glb\n");
  }
  std::filesystem::remove_all(folder);
  return 0;
}

// op gets a morph tag: the base, then count poses, pose t moving every point by its own small wave; animated, each
// pose's strength has a track from 0 to 1 over the first second.
void AddMorphs(host::HostObject& op, int count, bool animated = false)
{
  // The object must already carry its points in a point tag, as every document from BuildDocument
  // does.
  const std::vector<vlm::Vector>& points = op.FindTag<host::PointTag>(vlm::TagType::Points)->Data();
  auto tag = std::make_unique<host::PoseMorphTag>();
  // Morph 0 is the base, with strength 1 and the unchanged points. Poses 1 to count follow with
  // strength 0, so a morph's index equals its pose number t.
  tag->AddMorph("Base", 1.0);
  tag->SetMorphPoints(0, points);
  for (int t = 1; t <= count; ++t)
  {
    std::vector<vlm::Vector> shape = points;
    for (size_t k = 0; k < shape.size(); ++k)
      shape[k].y += 0.1 * std::sin(0.01 * double(k) * t);
    tag->AddMorph("Pose " + std::to_string(t), 0.0);
    tag->SetMorphPoints(t, std::move(shape));
    if (!animated)
      continue;
    // Pose t's strength track has keys at 0 s (value 0) and 1 s (value 1).
    host::HostCurve& curve = tag->AddTrack(host::MorphStrengthId(t))->EditCurve();
    curve.AddKey(vlm::Time(0.0), 0.0);
    curve.AddKey(vlm::Time(1.0), 1.0);
  }
  op.AddTag(std::move(tag));
}

int RunMorphs(int runs)
{
  std::unique_ptr<host::Application> app = LoadHost();
  const std::filesystem::path folder = MakeFolder();
  if (!app || folder.empty())
    return 1;
  // 250 x 200 quads: 100,000 triangles and 251 x 201 = 50,451 points.
  const Grid grid{250, 200};
  std::printf("morph targets on a grid of %d triangles (%d points), \".glb\"; %d rounds of one save each, in turns;\n"
              "medians of the saves and of each round's cost per target (the save less the one without targets)\n",
              grid.TriangleCount(), grid.PointCount(), runs);
  PrintLoad();
  const int targetCounts[] = {0, 5, 40};
  std::vector<std::unique_ptr<host::HostDocument>> docs;
  for (const int targets : targetCounts)
  {
    docs.push_back(BuildDocument(grid));
    AddMorphs(*docs.back()->FirstObject(), targets);
  }
  // In turns, so that the machine's drift falls on every count alike.
  std::vector<std::vector<Timing>> saves(docs.size());
  std::vector<std::vector<Timing>> perTarget(docs.size());
  for (int run = 0; run < runs; ++run)
    for (size_t i = 0; i < docs.size(); ++i)
    {
      saves[i].push_back(TimeSaves(*app, *docs[i], folder / "morphs.glb", true, 1));
      if (saves[i].back().Failed())
        return 1;
      // The cost is this round's save less the same round's save without targets, divided by the
      // target count. For example, 0.50 s with 40 targets against 0.30 s with none gives 5 ms per
      // target.
      if (i > 0)
        perTarget[i].push_back(saves[i].back().Minus(saves[0].back()).PerUnit(targetCounts[i]));
    }
  std::vector<Timing> cost(docs.size());
  for (size_t i = 0; i < docs.size(); ++i)
  {
    std::printf("%3d targets ", targetCounts[i]);
    PrintSeconds("", MedianTiming(saves[i]));
    if (i > 0)
    {
      cost[i] = MedianTiming(perTarget[i]);
      std::printf("  %.2f ms per target (CPU %.2f ms)", 1000.0 * cost[i].wall, 1000.0 * cost[i].cpu);
    }
    std::printf("\n");
  }
  // cost[2] is the per-target cost at 40 targets and cost[1] at 5; 1.00x means the cost per target
  // does not grow with the count.
  PrintRatio("cost per target at 40 targets:", cost[2].Ratio(cost[1]));
  std::printf(" the cost per target at 5\n");
  // The three grid documents are freed before the quad documents are built.
  docs.clear();

  // A single quad of 4 points, so the save time is dominated by the target data rather than the
  // mesh.
  const Grid cube{1, 1};
  for (const bool animated : {false, true})
  {
    std::vector<Timing> poses;
    for (const int targets : {8000, 20000})
    {
      std::unique_ptr<host::HostDocument> doc = BuildDocument(cube);
      AddMorphs(*doc->FirstObject(), targets, animated);
      // Unlike the grid rounds above, all runs of one document are made back to back.
      poses.push_back(TimeSaves(*app, *doc, folder / "poses.glb", true, runs));
      if (poses.back().Failed())
        return 1;
      std::printf("%5d targets on a quad of 4 points%s ", targets, animated ? ", strengths animated" : "");
      PrintSeconds("", poses.back());
      std::printf("\n");
    }
    PrintRatio("20,000 targets:", poses[1].Ratio(poses[0]));
    std::printf(" the time of 8,000 (2.5x is linear)\n");
  }
  std::filesystem::remove_all(folder);
  return 0;
}

// A disc of count triangles around point 0. Folded, its half beyond the X axis stands upright, so the faces around
// point 0 meet at a right angle: more than the Phong angle, so the point is sharp.
std::unique_ptr<host::HostDocument> BuildFan(int count, bool phong, bool folded)
{
  // Point 0 is the centre, and points 1 to count lie on the unit circle in the XZ plane. Each
  // triangle is written as a polygon whose last corner repeats its third.
  std::vector<vlm::Vector> points{{0.0, 0.0, 0.0}};
  std::vector<vlm::Polygon> polygons;
  for (int i = 0; i < count; ++i)
  {
    const double angle = 2.0 * M_PI * i / count;
    const double z = std::sin(angle);
    // When folded, a point with negative Z is moved to Y = -Z with Z set to 0. That half then
    // stands in the XY plane, at a right angle to the flat half.
    points.push_back(folded && z < 0.0 ? vlm::Vector{std::cos(angle), -z, 0.0} : vlm::Vector{std::cos(angle), 0.0, z});
    // Wraps the last triangle back to point 1. For count 4, i = 3 gives next = 1 + 0 = 1.
    const int32_t next = 1 + (i + 1) % count;
    polygons.push_back({0, next, 1 + i, 1 + i});
  }
  auto op = std::make_unique<host::HostObject>(vlm::ObjectType::Polygon);
  op->SetName("Fan");
  op->SetPoints(std::move(points));
  op->SetPolygons(std::move(polygons));
  if (phong)
    op->AddTag(std::make_unique<host::PhongTag>())->SetAngleLimit(PHONG_DEGREES * M_PI / 180.0);
  auto doc = std::make_unique<host::HostDocument>();
  doc->InsertObject(std::move(op));
  return doc;
}

int RunFan(int runs)
{
  std::unique_ptr<host::Application> app = LoadHost();
  const std::filesystem::path folder = MakeFolder();
  if (!app || folder.empty())
    return 1;
  std::printf("a fan of triangles around one point, \".glb\"; median of %d saves\n", runs);
  PrintLoad();
  for (const int count : {20000, 80000})
  {
    // A smooth fan, a folded (sharp) fan and a fan without a Phong tag, each built anew and saved
    // runs times.
    const Timing smooth = TimeSaves(*app, *BuildFan(count, true, false), folder / "fan.glb", true, runs);
    const Timing sharp = TimeSaves(*app, *BuildFan(count, true, true), folder / "fan.glb", true, runs);
    const Timing without = TimeSaves(*app, *BuildFan(count, false, false), folder / "fan.glb", true, runs);
    if (smooth.Failed() || sharp.Failed() || without.Failed())
      return 1;
    std::printf("%6d triangles ", count);
    PrintSeconds(" smooth point", smooth);
    PrintSeconds("  sharp point", sharp);
    PrintSeconds("  without normals", without);
    std::printf("\n");
  }
  std::filesystem::remove_all(folder);
  return 0;
}

// Times CompareVertex on a single point for 10,000 and then 40,000 corners that all carry a NaN
// first component. It prints how many vertices the data ends with.
int RunSplit()
{
  std::printf("vertex splitting of corners whose normal is NaN, all on one point\n");
  PrintLoad();
  const vlm::Vector origin{};
  // NaN compares unequal even to itself, which is the case this section times.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const int corners : {10000, 40000})
  {
    VertexData data(1, true, false, &origin);
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds();
    for (int c = 0; c < corners; ++c)
      if (!data.CompareVertex(0, Vector32{nan, 0.0f, 1.0f}, Vector32{}).IsOk())
        return 1;
    const Timing split{Seconds(std::chrono::steady_clock::now() - start), CpuSeconds() - cpuStart};
    std::printf("%6d corners ", corners);
    PrintSeconds("", split);
    std::printf("  %d vertices\n", data.GetCount());
  }
  return 0;
}

} // namespace

int main(int argc, char** argv)
{
  // An unrecognised first word falls through to the grid path, where it is read as a column count
  // only when a second word is present.
  const std::string section = argc >= 2 ? argv[1] : "";
  // The differences the morph section takes need more rounds than the other sections' medians.
  const int sectionRuns = argc >= 3 ? std::max(1, std::atoi(argv[2])) : section == "morphs" ? 11 : 5;
  if (section == "scaling")
    return RunScaling(sectionRuns);
  if (section == "morphs")
    return RunMorphs(sectionRuns);
  if (section == "fan")
    return RunFan(sectionRuns);
  if (section == "split")
    return RunSplit();
  Grid grid;
  int runs = 3;
  if (argc >= 3)
  {
    // atoi yields 0 for text that is not a number, and std::max raises it to 1 column or row.
    grid.columns = std::max(1, std::atoi(argv[1]));
    grid.rows = std::max(1, std::atoi(argv[2]));
  }
  if (argc >= 4)
    runs = std::max(1, std::atoi(argv[3]));
  const std::string pluginDir = VLM_PLUGIN_DIR;
  const std::filesystem::path folder = MakeFolder();
  std::unique_ptr<host::Application> loaded = LoadHost();
  if (folder.empty() || !loaded)
    return 1;
  host::Application& app = *loaded;
  // Three corners per triangle: the default grid has 3,000,000.
  const int corners = 3 * grid.TriangleCount();
  std::printf("grid of %d x %d quads: %d points, %d triangles, %d corners; median of %d runs\n", grid.columns,
              grid.rows, grid.PointCount(), grid.TriangleCount(), corners, runs);
  PrintLoad();

  std::unique_ptr<host::HostDocument> doc = BuildDocument(grid);
  app.SetActiveDocument(doc.get());
  // Taken after building and before any save, so it is the baseline that the later lifetime peak
  // can be set against.
  std::printf("scene built in memory: peak RSS %.1f MiB\n", MiB(PeakRssKiB()));

  SaveFigures glb, gltf;
  if (!SaveInMemory(app, *doc, (folder / "grid.glb").string(), true, runs, glb) ||
      !SaveInMemory(app, *doc, (folder / "grid.gltf").string(), false, runs, gltf))
    return 1;
  PrintSave("in-memory save .glb", glb, corners, nullptr);
  PrintSave("in-memory save .gltf", gltf, corners, &glb);
  // The lifetime peak, which also covers every in-memory save.
  std::printf("bench process peak RSS (getrusage): %.1f MiB\n", MiB(PeakRssKiB()));
  app.SetActiveDocument(nullptr);
  // The document is freed before the exporter runs, although a child's peak is measured separately
  // through wait4.
  doc.reset();

  const std::filesystem::path scene = folder / "grid.json";
  // The temporary stream is flushed and closed at the end of this statement, so file_size on the
  // next line sees the whole document.
  std::ofstream(scene, std::ios::binary) << SceneDocument(grid);
  std::printf("scene document: %ju bytes\n", std::filesystem::file_size(scene));
  for (const char* suffix : {"glb", "gltf"})
  {
    const std::filesystem::path out = folder / (std::string("cli.") + suffix);
    // The same scene is exported twice, once per suffix; only the .glb run adds --binary.
    std::vector<std::string> command{pluginDir + "/velmora", "export", scene.string(), out.string(), "--yes"};
    if (std::string(suffix) == "glb")
      command.push_back("--binary");
    const ChildFigures run = RunChild(command);
    if (run.exitCode != 0)
    {
      std::fprintf(stderr, "velmora export failed with exit code %d\n", run.exitCode);
      return 1;
    }
    // The time covers the child's whole run, including its reading of the JSON scene; the peak RSS
    // is the child's own, as reported by wait4.
    std::printf("velmora export .%-4s   %6.3f s end to end (CPU %6.3f s)  %9ju bytes  peak RSS %6.1f MiB\n", suffix,
                run.seconds, run.cpuSeconds, std::filesystem::file_size(out), MiB(run.peakKiB));
  }
  std::filesystem::remove_all(folder);
  return 0;
}
