// Fuzz target: any text as a scene document is read or refused, and what is read exports (".glb" for inputs of odd
// length, ".gltf" for the others) into a folder in memory (/dev/shm where there is one), emptied after every input.
// Documents lie in the sample scenes' folder, so that their textures are found.
#include "application.h"
#include "scenefile.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unistd.h>

extern "C" int32_t vlm_main(int32_t action, void* p1, void* p2, void* p3);

namespace
{

constexpr int32_t GLTF_SAVER_ID = 1041129;

struct Exporter
{
  Exporter()
  {
    const std::filesystem::path memory = "/dev/shm";
    folder = (std::filesystem::is_directory(memory) ? memory : std::filesystem::temp_directory_path()) /
             ("vlm-scene-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    app.GetCore().SetDiagnosticSink([](const std::string&) {});
    static char library[] = VLM_PLUGIN_LIBRARY;
    if (vlm_main(1, app.GetTable(), nullptr, library) != 1 || vlm_main(2, nullptr, nullptr, nullptr) != 1)
      __builtin_trap();
  }
  ~Exporter()
  {
    vlm_main(3, nullptr, nullptr, nullptr);
    std::filesystem::remove_all(folder);
  }

  host::Application app;
  std::filesystem::path folder;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static Exporter exporter;
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto document = host::ParseSceneDocument(text, "fuzz.json", VLM_SCENES_DIR);
  if (!document)
    return 0;
  exporter.app.SetActiveDocument(document.GetValue().get());
  const bool binary = size % 2 == 1;
  exporter.app.Save(GLTF_SAVER_ID, document.GetValue().get(), (exporter.folder / "out.gltf").string(),
                    {{"GLTFEXPORTER_BINARY", binary ? "true" : "false"}});
  exporter.app.SetActiveDocument(nullptr);
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(exporter.folder, ignored))
    std::filesystem::remove_all(entry.path(), ignored);
  return 0;
}
