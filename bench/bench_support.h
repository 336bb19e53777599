// What the benchmarks share: the saver's id, number text, medians, CPU time, a scratch folder and the plug-in loaded
// into a host.
#pragma once

#include "application.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bench
{

constexpr int32_t GLTF_SAVER_ID = 1041129;

// Appends JSON or OBJ text: numbers in the shortest text that reads back to the same double.
class Text
{
public:
  Text& operator<<(std::string_view text)
  {
    _text.append(text);
    return *this;
  }
  Text& operator<<(double value)
  {
    char buffer[32];
    _text.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
    return *this;
  }
  Text& operator<<(int value)
  {
    char buffer[16];
    _text.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
    return *this;
  }
  const std::string& Str() const { return _text; }
  void WriteTo(const std::filesystem::path& path) const { std::ofstream(path, std::ios::binary) << _text; }

private:
  std::string _text;
};

inline double Median(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// User and system seconds of this process so far.
inline double CpuSeconds()
{
  timespec time{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
  return double(time.tv_sec) + double(time.tv_nsec) * 1e-9;
}

// A new folder under the system's temporary folder; empty when it can't be made.
inline std::filesystem::path MakeFolder(const std::string& prefix = "vlm-bench")
{
  std::string folderTemplate = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!mkdtemp(folderTemplate.data()))
  {
    std::perror("mkdtemp");
    return {};
  }
  return folderTemplate;
}

// The plug-in loaded into a host whose diagnostic lines go to standard error; null when it can't be loaded.
inline std::unique_ptr<host::Application> LoadHost()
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

} // namespace bench
