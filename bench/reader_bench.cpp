// Scene-document reading and `velmora export` end to end, beside Assimp's conversion of the same grid from OBJ.
//
// For a wavy grid of quads with smooth normals and UVs (1M and 4M triangles), for 10,000 small polygon objects (flat,
// and in chains 1000 deep) and for documents heavy with keys (100 objects with two curves of 2,500, 5,000 and 10,000
// keys, and curves keyed on alternate half frames): the scene document's reading alone (in this process), the save
// alone, `velmora export --binary` end to end and its peak memory, and, for the grids when the `assimp` command is
// there, `assimp export grid.obj grid.glb -fglb2` timed in the same run.
//
// Usage: reader_bench [runs]   (default 3; each figure is the median of the runs)
//        reader_bench keys [runs]   (the key documents and the 1M grid only)
//        reader_bench --measure RESULT PROGRAM [ARGS...]   (used by itself)
#include "application.h"
#include "bench_support.h"
#include "scene.h"
#include "scenefile.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{

using bench::CpuSeconds;
using bench::GLTF_SAVER_ID;
using bench::LoadHost;
using bench::MakeFolder;
using bench::Median;
using bench::Text;

struct Grid
{
  int columns;
  int rows;

  int PointCount() const { return (columns + 1) * (rows + 1); }
  int Point(int i, int j) const { return j * (columns + 1) + i; }
  // A gentle height field, so that every point has its own smooth normal.
  double Height(double i, double j) const { return 5.0 * std::sin(i * 0.05) * std::cos(j * 0.07); }
  std::array<double, 3> Position(int i, int j) const { return {double(i), Height(i, j), double(j)}; }
  std::array<double, 2> UV(int i, int j) const { return {double(i) / columns, double(j) / rows}; }
  // The height field's normal, for the OBJ file (the scene document's Phong tag makes the host's own).
  std::array<double, 3> Normal(int i, int j) const
  {
    const double dx = 0.25 * std::cos(i * 0.05) * std::cos(j * 0.07);
    const double dz = -0.35 * std::sin(i * 0.05) * std::sin(j * 0.07);
    const double length = std::sqrt(dx * dx + 1.0 + dz * dz);
    return {-dx / length, 1.0 / length, -dz / length};
  }
  // The corners of quad (i, j), counter-clockwise seen from above.
  std::array<std::pair<int, int>, 4> Corners(int i, int j) const
  {
    return {{{i, j}, {i, j + 1}, {i + 1, j + 1}, {i + 1, j}}};
  }
};

void WriteGridDocument(const Grid& grid, const std::filesystem::path& path)
{
  Text json;
  json << R"({"document": {"fps": 30, "unit": {"scale": 1, "unit": "cm"}},
"objects": [{"type": "polygon", "name": "Grid", "phong": 80,
"points": [)";
  for (int j = 0; j <= grid.rows; ++j)
    for (int i = 0; i <= grid.columns; ++i)
    {
      const auto p = grid.Position(i, j);
      json << (i + j == 0 ? "[" : ",\n[") << p[0] << "," << p[1] << "," << p[2] << "]";
    }
  json << "],\n\"polygons\": [";
  for (int j = 0; j < grid.rows; ++j)
    for (int i = 0; i < grid.columns; ++i)
    {
      json << (i + j == 0 ? "[" : ",\n[");
      for (const auto& [ci, cj] : grid.Corners(i, j))
        json << (ci == i && cj == j ? "" : ",") << grid.Point(ci, cj);
      json << "]";
    }
  json << "],\n\"uvs\": [";
  for (int j = 0; j < grid.rows; ++j)
    for (int i = 0; i < grid.columns; ++i)
    {
      json << (i + j == 0 ? "[" : ",\n[");
      for (const auto& [ci, cj] : grid.Corners(i, j))
      {
        const auto uv = grid.UV(ci, cj);
        json << (ci == i && cj == j ? "[" : ",[") << uv[0] << "," << uv[1] << "]";
      }
      json << "]";
    }
  json << "]}]}\n";
  json.WriteTo(path);
}

// The same grid as OBJ: one position, UV and normal per point, two triangles per quad.
void WriteGridObj(const Grid& grid, const std::filesystem::path& path)
{
  Text obj;
  obj << "o Grid\n";
  for (int j = 0; j <= grid.rows; ++j)
    for (int i = 0; i <= grid.columns; ++i)
    {
      const auto p = grid.Position(i, j);
      obj << "v " << p[0] << " " << p[1] << " " << p[2] << "\n";
    }
  for (int j = 0; j <= grid.rows; ++j)
    for (int i = 0; i <= grid.columns; ++i)
    {
      const auto uv = grid.UV(i, j);
      obj << "vt " << uv[0] << " " << uv[1] << "\n";
    }
  for (int j = 0; j <= grid.rows; ++j)
    for (int i = 0; i <= grid.columns; ++i)
    {
      const auto n = grid.Normal(i, j);
      obj << "vn " << n[0] << " " << n[1] << " " << n[2] << "\n";
    }
  const auto corner = [&](std::pair<int, int> c) -> Text&
  {
    const int index = grid.Point(c.first, c.second) + 1;
    return obj << " " << index << "/" << index << "/" << index;
  };
  for (int j = 0; j < grid.rows; ++j)
    for (int i = 0; i < grid.columns; ++i)
    {
      const auto c = grid.Corners(i, j);
      for (const auto& triangle : {std::array{c[0], c[1], c[2]}, std::array{c[0], c[2], c[3]}})
      {
        obj << "f";
        for (const auto& point : triangle)
          corner(point);
        obj << "\n";
      }
    }
  obj.WriteTo(path);
}

// count small polygon objects (a quad each, with UVs and a transform), top-level or in chains depth objects deep.
void WriteObjectsDocument(int count, int depth, const std::filesystem::path& path)
{
  Text json;
  json << R"({"document": {"fps": 30}, "objects": [)";
  for (int k = 0; k < count; ++k)
  {
    const bool chainStart = k % depth == 0;
    if (k > 0)
      json << (chainStart ? "\n," : ",\n\"children\": [");
    json << R"({"type": "polygon", "name": "Object )" << k << R"(", "position": [)" << k % 7 << ", " << 0.5 * (k % 5)
         << R"(, 1], "rotationDegrees": [)" << k % 90 << R"(, 0, 0],
"points": [[0,0,0],[0,0,1],[1,0,1],[1,0,0]], "polygons": [[0,1,2,3]], "uvs": [[[0,0],[0,1],[1,1],[1,0]]])";
    const bool chainEnd = k % depth == depth - 1 || k + 1 == count;
    if (chainEnd)
      for (int level = k % depth; level >= 0; --level)
        json << (level ? "}]" : "}");
  }
  json << "]}\n";
  json.WriteTo(path);
}

// objects null objects, each with position X and Y keyed at the frames 0 to keys - 1 (smooth values, spline keys, one
// key a line, as a motion capture writes them); none keyed when keys is 0. The document's range spans the keys.
void WriteKeysDocument(int objects, int keys, const std::filesystem::path& path)
{
  Text json;
  json << R"({"document": {"fps": 30, "minFrame": 0, "maxFrame": )" << std::max(keys - 1, 0) << "},\n\"objects\": [";
  for (int k = 0; k < objects; ++k)
  {
    json << (k ? ",\n" : "") << R"({"type": "null", "name": "Object )" << k << R"(")";
    if (keys > 0)
    {
      json << R"(, "tracks": [)";
      for (int c = 0; c < 2; ++c)
      {
        json << (c ? ", " : "") << R"({"parameter": "position", "component": ")" << (c ? "y" : "x")
             << R"(", "keys": [)";
        for (int f = 0; f < keys; ++f)
          json << (f ? ",\n" : "") << R"({"frame": )" << f << R"(, "value": )"
               << std::round(1e4 * 10.0 * std::sin(f * 0.01 + k + c)) / 1e4 << "}";
        json << "]}";
      }
      json << "]";
    }
    json << "}";
  }
  json << "]}\n";
  json.WriteTo(path);
}

// One null object with keys position X at keys whole frames and Y at the keys half frames after them (interleaved), or
// X and Y at the same 2 x keys whole frames (shared): the export merges the curves to 2 x keys keys each either way.
void WriteMergeDocument(int keys, bool interleaved, const std::filesystem::path& path)
{
  const int last = interleaved ? keys : 2 * keys;
  Text json;
  json << R"({"document": {"fps": 30, "minFrame": 0, "maxFrame": )" << last << "},\n\"objects\": [";
  json << R"({"type": "null", "name": "Merged", "tracks": [)";
  for (int c = 0; c < 2; ++c)
  {
    json << (c ? ", " : "") << R"({"parameter": "position", "component": ")" << (c ? "y" : "x") << R"(", "keys": [)";
    for (int f = 0; f < (interleaved ? keys : 2 * keys); ++f)
      json << (f ? ",\n" : "") << R"({"frame": )" << (interleaved && c == 1 ? f + 0.5 : double(f)) << R"(, "value": )"
           << std::round(1e4 * std::sin(f * 0.01 + c)) / 1e4 << "}";
    json << "]}";
  }
  json << "]}]}\n";
  json.WriteTo(path);
}

double Seconds(std::chrono::steady_clock::duration d)
{
  return std::chrono::duration<double>(d).count();
}

struct ChildRun
{
  bool ok = false;
  double seconds = 0.0;
  double cpuSeconds = 0.0; // user and system
  double peakMiB = 0.0;
};

ChildRun SpawnAndWait(std::vector<std::string> words);

// Runs a program, its output discarded, and waits for it: wall time and peak memory. A child started by a large
// process inherits that process's high-water mark of memory at its exec; so the program is started by a small copy of
// this one (Measure), which reports the figures.
ChildRun RunChild(const std::vector<std::string>& words)
{
  char resultPath[] = "/tmp/vlm-reader-bench-run-XXXXXX";
  const int result = mkstemp(resultPath);
  if (result < 0)
    return {};
  close(result);
  std::vector<std::string> launcher{"/proc/self/exe", "--measure", resultPath};
  launcher.insert(launcher.end(), words.begin(), words.end());
  ChildRun run;
  int ok = 0;
  if (SpawnAndWait(launcher).ok)
    if (std::FILE* in = std::fopen(resultPath, "r"))
    {
      run.ok = std::fscanf(in, "%d %lf %lf %lf", &ok, &run.seconds, &run.cpuSeconds, &run.peakMiB) == 4 && ok == 1;
      std::fclose(in);
    }
  std::remove(resultPath);
  return run;
}

// The small process that starts a measured program: writes "ok seconds cpu-seconds peak-MiB" to resultPath.
int MeasureChild(const char* resultPath, char** words, int count)
{
  const ChildRun run = SpawnAndWait(std::vector<std::string>(words, words + count));
  std::FILE* out = std::fopen(resultPath, "w");
  if (!out)
    return 1;
  std::fprintf(out, "%d %.6f %.6f %.3f\n", run.ok ? 1 : 0, run.seconds, run.cpuSeconds, run.peakMiB);
  return std::fclose(out) == 0 ? 0 : 1;
}

ChildRun SpawnAndWait(std::vector<std::string> words)
{
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ChildRun run;
  int status = 0;
  rusage usage{};
  if (spawned != 0 || wait4(pid, &status, 0, &usage) < 0)
    return run;
  run.seconds = Seconds(std::chrono::steady_clock::now() - start);
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.cpuSeconds =
      usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1e-6;
  run.peakMiB = usage.ru_maxrss / 1024.0;
  return run;
}

bool HasCommand(const std::string& name)
{
  return SpawnAndWait({"sh", "-c", "command -v " + name}).ok;
}

// Median times and the highest peak of several runs.
ChildRun MedianRun(const std::vector<ChildRun>& runs)
{
  std::vector<double> seconds, cpu;
  double peak = 0.0;
  for (const ChildRun& run : runs)
  {
    seconds.push_back(run.seconds);
    cpu.push_back(run.cpuSeconds);
    peak = std::max(peak, run.peakMiB);
  }
  return {true, Median(seconds), Median(cpu), peak};
}

// User and system CPU time of this process so far: reading a large document spends much of its time in the kernel,
// which hands out and zeroes fresh memory.
struct CpuTimes
{
  double user = 0.0;
  double system = 0.0;
};

CpuTimes ProcessCpuTimes()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return {usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6, usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1e-6};
}

struct Figures
{
  double megabytes = 0.0;
  double readSeconds = 0.0;
  double readCpuSeconds = 0.0;
  double readUserSeconds = 0.0;
  double readSystemSeconds = 0.0;
  double saveSeconds = 0.0;
  ChildRun endToEnd;
  std::optional<ChildRun> assimp;
};

// Reading and saving in this process, then `velmora export` (and Assimp, given an OBJ file) as child processes.
std::optional<Figures> Measure(host::Application& app, const std::filesystem::path& scene,
                               const std::filesystem::path& obj, int runs)
{
  Figures figures;
  figures.megabytes = std::filesystem::file_size(scene) / 1e6;
  std::vector<double> reads, readsCpu, readsUser, readsSystem, saves;
  const std::string out = (scene.parent_path() / "out.glb").string();
  for (int run = 0; run < runs; ++run)
  {
    const auto start = std::chrono::steady_clock::now();
    const CpuTimes startCpu = ProcessCpuTimes();
    auto doc = host::LoadSceneDocument(scene.string());
    reads.push_back(Seconds(std::chrono::steady_clock::now() - start));
    const CpuTimes endCpu = ProcessCpuTimes();
    readsUser.push_back(endCpu.user - startCpu.user);
    readsSystem.push_back(endCpu.system - startCpu.system);
    readsCpu.push_back(readsUser.back() + readsSystem.back());
    if (!doc.IsOk())
    {
      std::fprintf(stderr, "%s\n", doc.GetError().GetMessage().c_str());
      return std::nullopt;
    }
    app.SetActiveDocument(doc.GetValue().get());
    std::filesystem::remove(out);
    const auto saveStart = std::chrono::steady_clock::now();
    const int32_t result = app.Save(GLTF_SAVER_ID, doc.GetValue().get(), out, {{"GLTFEXPORTER_BINARY", "true"}});
    saves.push_back(Seconds(std::chrono::steady_clock::now() - saveStart));
    app.SetActiveDocument(nullptr);
    if (result != 0)
    {
      std::fprintf(stderr, "save of %s failed with %d\n", scene.c_str(), result);
      return std::nullopt;
    }
  }
  figures.readSeconds = Median(reads);
  figures.readCpuSeconds = Median(readsCpu);
  figures.readUserSeconds = Median(readsUser);
  figures.readSystemSeconds = Median(readsSystem);
  figures.saveSeconds = Median(saves);
  // Paired runs: velmora and Assimp take turns, so that both meet the same load on the machine.
  std::vector<ChildRun> velmora, assimp;
  for (int run = 0; run < runs; ++run)
  {
    velmora.push_back(RunChild({VLM_PLUGIN_DIR "/velmora", "export", scene.string(),
                                (scene.parent_path() / "cli.glb").string(), "--binary", "--yes"}));
    if (!velmora.back().ok)
    {
      std::fprintf(stderr, "velmora export %s failed\n", scene.c_str());
      return std::nullopt;
    }
    if (obj.empty())
      continue;
    assimp.push_back(
        RunChild({"assimp", "export", obj.string(), (obj.parent_path() / "assimp.glb").string(), "-fglb2"}));
    if (!assimp.back().ok)
    {
      std::fprintf(stderr, "assimp export %s failed\n", obj.c_str());
      return std::nullopt;
    }
  }
  figures.endToEnd = MedianRun(velmora);
  if (!obj.empty())
    figures.assimp = MedianRun(assimp);
  return figures;
}

void Print(const char* label, const Figures& f)
{
  std::printf("%-30s %6.1f MB  read %6.3f s = %4.0f MB/s (CPU %6.3f s = %4.0f MB/s: user %6.3f s = %4.0f MB/s, "
              "system %6.3f s)  save %6.3f s\n",
              label, f.megabytes, f.readSeconds, f.megabytes / f.readSeconds, f.readCpuSeconds,
              f.megabytes / f.readCpuSeconds, f.readUserSeconds, f.megabytes / f.readUserSeconds, f.readSystemSeconds,
              f.saveSeconds);
  std::printf("%-30s velmora export %6.3f s (CPU %6.3f s), peak %6.1f MiB\n", "", f.endToEnd.seconds,
              f.endToEnd.cpuSeconds, f.endToEnd.peakMiB);
  if (f.assimp)
    std::printf("%-30s assimp export  %6.3f s (CPU %6.3f s), peak %6.1f MiB; velmora takes %.2fx Assimp's time "
                "(CPU %.2fx)\n",
                "", f.assimp->seconds, f.assimp->cpuSeconds, f.assimp->peakMiB, f.endToEnd.seconds / f.assimp->seconds,
                f.endToEnd.cpuSeconds / f.assimp->cpuSeconds);
}

// How the time of a figure grows with the work: the slope of log(seconds) over log(work), fitted to all the points.
double Exponent(const std::vector<std::pair<double, double>>& workAndSeconds)
{
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  const double n = double(workAndSeconds.size());
  for (const auto& [work, seconds] : workAndSeconds)
  {
    const double x = std::log(work), y = std::log(seconds);
    sx += x, sy += y, sxx += x * x, sxy += x * y;
  }
  return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// The documents heavy with keys, beside the 1M grid's export measured in the same run: the time against the grid's,
// the memory per key against the same objects without keys, the time exponent over three sizes, and curves merged
// from alternate half frames against curves keyed on the same frames.
bool MeasureKeys(host::Application& app, const std::filesystem::path& folder, int runs, const Figures& grid)
{
  constexpr int kObjects = 100;
  const std::filesystem::path scene = folder / "keys.json";
  WriteKeysDocument(kObjects, 0, scene);
  const auto bare = Measure(app, scene, {}, runs);
  if (!bare)
    return false;
  Print("100 objects, no keys", *bare);
  std::vector<std::pair<double, double>> wall, cpu;
  std::optional<Figures> largest;
  for (const int keys : {2'500, 5'000, 10'000})
  {
    WriteKeysDocument(kObjects, keys, scene);
    const auto figures = Measure(app, scene, {}, runs);
    if (!figures)
      return false;
    char label[64];
    std::snprintf(label, sizeof label, "100 objects x 2 x %d keys", keys);
    Print(label, *figures);
    const double keyCount = 2.0 * kObjects * keys;
    wall.emplace_back(keyCount, figures->endToEnd.seconds);
    cpu.emplace_back(keyCount, figures->endToEnd.cpuSeconds);
    largest = figures;
  }
  const double keyCount = wall.back().first;
  std::printf("%-30s end to end %.2fx the 1M grid's (CPU %.2fx); (peak - peak without keys) / keys = %.1f bytes\n",
              "2M keys", largest->endToEnd.seconds / grid.endToEnd.seconds,
              largest->endToEnd.cpuSeconds / grid.endToEnd.cpuSeconds,
              (largest->endToEnd.peakMiB - bare->endToEnd.peakMiB) * 1048576.0 / keyCount);
  std::printf("%-30s time exponent over 0.5M, 1M and 2M keys: %.3f (CPU %.3f); 0.5M to 2M alone %.3f\n", "",
              Exponent(wall), Exponent(cpu), Exponent({wall.front(), wall.back()}));

  constexpr int kMergeKeys = 80'000;
  std::optional<Figures> merged[2];
  for (const bool interleaved : {true, false})
  {
    WriteMergeDocument(kMergeKeys, interleaved, scene);
    merged[interleaved] = Measure(app, scene, {}, runs);
    if (!merged[interleaved])
      return false;
    Print(interleaved ? "80k + 80k keys on half frames" : "2 x 160k keys on shared frames", *merged[interleaved]);
  }
  std::printf("%-30s save of the interleaved curves %.2fx the shared ones' (end to end %.2fx)\n", "",
              merged[true]->saveSeconds / merged[false]->saveSeconds,
              merged[true]->endToEnd.seconds / merged[false]->endToEnd.seconds);
  return true;
}

} // namespace

int main(int argc, char** argv)
{
  if (argc >= 4 && std::string(argv[1]) == "--measure")
    return MeasureChild(argv[2], argv + 3, argc - 3);
  const bool keysOnly = argc >= 2 && std::string(argv[1]) == "keys";
  const int runArgument = keysOnly ? 2 : 1;
  const int runs = argc > runArgument ? std::max(1, std::atoi(argv[runArgument])) : 3;
  const std::filesystem::path folder = bench::MakeFolder("vlm-reader-bench");
  const std::unique_ptr<host::Application> loaded = bench::LoadHost();
  if (folder.empty() || !loaded)
    return 1;
  host::Application& app = *loaded;
  const bool assimp = !keysOnly && HasCommand("assimp");
  std::printf("median of %d runs; %s\n", runs,
              assimp ? "Assimp in the same runs" : "no assimp command: Assimp not compared");

  std::optional<Figures> oneMillion;
  for (const Grid& grid : {Grid{1000, 500}, Grid{2000, 1000}})
  {
    if (keysOnly && oneMillion)
      break;
    const std::filesystem::path scene = folder / "grid.json";
    const std::filesystem::path obj = folder / "grid.obj";
    WriteGridDocument(grid, scene);
    if (assimp)
      WriteGridObj(grid, obj);
    const auto figures = Measure(app, scene, assimp ? obj : std::filesystem::path(), runs);
    if (!figures)
      return 1;
    char label[64];
    std::snprintf(label, sizeof label, "grid, %.0fM triangles", 2.0 * grid.columns * grid.rows / 1e6);
    Print(label, *figures);
    if (!oneMillion)
      oneMillion = figures;
    else
      std::printf("%-30s end to end %.2fx the 1M grid's (CPU %.2fx)\n", "",
                  figures->endToEnd.seconds / oneMillion->endToEnd.seconds,
                  figures->endToEnd.cpuSeconds / oneMillion->endToEnd.cpuSeconds);
  }

  if (!MeasureKeys(app, folder, runs, *oneMillion))
    return 1;
  std::optional<Figures> flat;
  for (const int depth : {1, 1000})
  {
    if (keysOnly)
      break;
    const std::filesystem::path scene = folder / "objects.json";
    WriteObjectsDocument(10'000, depth, scene);
    const auto figures = Measure(app, scene, {}, runs);
    if (!figures)
      return 1;
    Print(depth == 1 ? "10k objects, flat" : "10k objects, chains 1000 deep", *figures);
    if (!flat)
      flat = figures;
    else
      std::printf("%-30s read %.2fx the flat objects' (CPU %.2fx)\n", "", figures->readSeconds / flat->readSeconds,
                  figures->readCpuSeconds / flat->readCpuSeconds);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
