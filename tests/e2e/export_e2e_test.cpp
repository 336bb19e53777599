// Saves through the loaded plug-in: both file kinds, and failures that must leave the user's files alone.
#include "support.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

// Reads the whole file as bytes. A missing file leaves the stream failed, so the result is an
// empty string rather than an exception.
std::string ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Any ".part" entry in the folder counts as a leftover, so a save that stopped halfway shows up
// here. directory_iterator throws if the folder does not exist.
bool NoTemporaryFilesIn(const fs::path& folder)
{
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".part")
      return false;
  return true;
}

class ExportE2E : public ::testing::Test
{
protected:
  // Every test here needs the plug-in. An ASSERT in SetUp stops the test before its body runs.
  void SetUp() override { ASSERT_TRUE(host.IsLoaded()); }

  // Checks each line the host collected as diagnostics for the text as a substring, so a test can
  // require that an error names the file.
  bool DiagnosticsMention(const std::string& text) const
  {
    for (const std::string& line : host.diagnostics)
      if (line.find(text) != std::string::npos)
        return true;
    return false;
  }

  vlmtest::LoadedHost host;
  host::HostDocument doc;
};

TEST_F(ExportE2E, EmptyDocumentAsGltfAndGlb)
{
  const std::string gltf = vlmtest::OutputPath("empty/empty.gltf");
  const std::string glb = vlmtest::OutputPath("empty/empty.glb");
  fs::remove(gltf);
  fs::remove(glb);
  // The first save uses default settings, so it writes text glTF under the .gltf name.
  ASSERT_EQ(host.Export(&doc, gltf), 0);
  // The suffix follows the binary setting, whatever the name given.
  ASSERT_EQ(host.Export(&doc, gltf, {{"GLTFEXPORTER_BINARY", "true"}}), 0);
  // Both files must read back as glTF 2.0 with no nodes and no buffers, because the document is
  // empty.
  for (const std::string& path : {gltf, glb})
  {
    tinygltf::Model model;
    EXPECT_TRUE(vlmtest::LoadGltf(path, model));
    EXPECT_EQ(model.asset.version, "2.0");
    EXPECT_TRUE(model.nodes.empty());
    EXPECT_TRUE(model.buffers.empty());
  }
  // A GLB starts with a 12-byte header (magic, version, total length) followed by at least one
  // 8-byte chunk header, hence 20. Bytes 8 to 11 are the length, copied as little-endian, so the
  // host must be little-endian.
  const std::string bytes = ReadFile(glb);
  ASSERT_GE(bytes.size(), 20u);
  uint32_t length = 0;
  std::memcpy(&length, bytes.data() + 8, 4);
  EXPECT_EQ(length, bytes.size());
  EXPECT_TRUE(NoTemporaryFilesIn(fs::path(glb).parent_path()));
}

TEST_F(ExportE2E, MissingFolderFailsAndNamesFile)
{
  const std::string path = ::testing::TempDir() + "no-such-folder/out.gltf";
  EXPECT_EQ(host.Export(&doc, path), -7);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(DiagnosticsMention(path)) << "the diagnostic must name the file";
}

TEST_F(ExportE2E, TargetThatIsAFolderFailsAndStays)
{
  const fs::path folder = fs::path(::testing::TempDir()) / "export-folder-target";
  fs::remove_all(folder);
  // A directory sits exactly where the output file would go. The save must fail without removing
  // or replacing it.
  fs::create_directories(folder / "scene.gltf");
  EXPECT_EQ(host.Export(&doc, (folder / "scene.gltf").string()), -7);
  EXPECT_TRUE(fs::is_directory(folder / "scene.gltf"));
  EXPECT_TRUE(NoTemporaryFilesIn(folder));
}

// Makes a file unwritable for this process: permissions for a normal user, the immutable flag for root.
bool MakeReadOnly(const std::string& path)
{
  // For a normal user, chmod 0444 removes write access and access() confirms it. Root passes
  // access() whatever the mode, so root falls through to the immutable flag.
  chmod(path.c_str(), 0444);
  if (access(path.c_str(), W_OK) != 0)
    return true;
  // Reports success only if chattr worked and an append-open then fails. Without chattr, or on a
  // file system without the flag, it returns false and the test skips.
  return std::system(("chattr +i '" + path + "' 2>/dev/null").c_str()) == 0 &&
         !std::ofstream(path, std::ios::app).good();
}

// Clears the immutable flag if one is set, then restores mode 0644. chattr fails harmlessly on a
// file that is not immutable or does not exist.
void MakeWritable(const std::string& path)
{
  if (std::system(("chattr -i '" + path + "' 2>/dev/null").c_str()) != 0)
  {
    // Not immutable, or no chattr: permissions are enough.
  }
  chmod(path.c_str(), 0644);
}

TEST_F(ExportE2E, ReadOnlyFileIsLeftUnchanged)
{
  const fs::path folder = fs::path(::testing::TempDir()) / "export-read-only";
  fs::create_directories(folder);
  const std::string path = (folder / "locked.glb").string();
  // An earlier run may have left this file locked. Unlocking first lets the next line overwrite it
  // with known contents.
  MakeWritable(path);
  std::ofstream(path, std::ios::binary) << "the user's previous file";
  if (!MakeReadOnly(path))
    GTEST_SKIP() << "this machine cannot make a file read-only for this user";
  // The yes answer takes the save past any replace question, so the failure must come from the
  // file being unwritable.
  host.answer = vlm::GEMB_R_V_YES;
  const int32_t result = host.Export(&doc, path, {{"GLTFEXPORTER_BINARY", "true"}});
  // Unlocked right after the save and before any check, so the file stays writable and removable
  // whatever the checks find.
  MakeWritable(path);
  EXPECT_EQ(result, -7);
  EXPECT_EQ(ReadFile(path), "the user's previous file");
  EXPECT_TRUE(DiagnosticsMention(path));
  EXPECT_TRUE(NoTemporaryFilesIn(folder));
}

} // namespace
