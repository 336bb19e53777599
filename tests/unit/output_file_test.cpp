// The output file of a save through the host's file objects: what it does to the file it replaces, to links, to names
// planted where its temporary file goes, and what its errors say.
#include "files.h"
#include "glb.h"
#include "gltfdata.h"
#include "inprocess.h"
#include "support.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

namespace fs = std::filesystem;

// Reads the whole file as raw bytes; a missing or unreadable file gives an empty string, because
// the stream fails and the iterators meet at once.
std::string ReadFile(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& text)
{
  // Creates or truncates the file; the temporary stream is flushed and closed at the end of this
  // statement, so the text is on disk before the next step.
  std::ofstream(path, std::ios::binary) << text;
}

vlm::Filename ToFilename(const fs::path& path)
{
  return vlm::Filename(vlm::String(path.string()));
}

mode_t PermissionsOf(const fs::path& path)
{
  struct stat info;
  // stat follows links, so a link reports its target's mode; the 07777 mask keeps permission,
  // setuid, setgid and sticky bits and drops the file type; 0 means stat failed, e.g. no such
  // file.
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Names of files in folder that the tests did not make themselves.
std::vector<std::string> Leftovers(const fs::path& folder, const std::vector<std::string>& expected)
{
  // Only bare file names are compared, so the expected list must hold names, not paths.
  std::vector<std::string> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    if (std::find(expected.begin(), expected.end(), entry.path().filename().string()) == expected.end())
      found.push_back(entry.path().filename().string());
  return found;
}

// A small valid "glb" file with a buffer whose bytes tell the save apart.
vlm::Result<void> WriteGlb(const fs::path& path, uint8_t mark)
{
  // The JSON declares one buffer of 8 bytes, matching the ByteArray(8, mark) written as the binary
  // chunk below.
  const std::string text = R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":8}]})";
  vlm::ByteArray json(text.begin(), text.end());
  // The GLB format needs the JSON chunk padded with spaces (0x20) to a multiple of 4; this text is
  // 56 bytes, so no padding is added. A padding error is returned as the save's error.
  if (vlm::Result<int32_t> padded = PadToAlignment(json, 4, 0x20); !padded)
    return padded.GetError();
  GLBHeader header;
  // The path may be a link or a name whose save must fail; callers check the returned Result.
  return WriteGLBFile(header, json, vlm::ByteArray(8, mark), ToFilename(path));
}

// The mark of a valid file that WriteGlb wrote.
::testing::AssertionResult HasMark(const fs::path& path, uint8_t mark)
{
  tinygltf::Model model;
  if (::testing::AssertionResult loaded = vlmtest::LoadGltf(path.string(), model); !loaded)
    return loaded;
  // Mark 7, for example, must come back as exactly one buffer of eight 0x07 bytes; any other
  // buffer count or content fails.
  if (model.buffers.size() != 1 || model.buffers[0].data != std::vector<unsigned char>(8, mark))
    return ::testing::AssertionFailure() << path << " does not hold the bytes of save " << int(mark);
  return ::testing::AssertionSuccess();
}

class OutputFileTest : public vlmtest::InProcessHost
{
protected:
  void SetUp() override
  {
    // Links and files that are no glTF stay out of the validated output folder.
    _scratch = fs::path(testing::TempDir()) / "vlm_output_file_test";
    // Clearing first keeps leftovers of an earlier, aborted run out of the Leftovers checks.
    fs::remove_all(_scratch);
    fs::create_directories(_scratch);
    // OutputPath is given a dummy file name only to get its folder.
    _output = fs::path(vlmtest::OutputPath("output_file/x")).parent_path();
  }
  // Only the scratch folder is removed; files in the output folder remain after the test.
  void TearDown() override { fs::remove_all(_scratch); }

  fs::path _scratch;
  fs::path _output;
};

TEST_F(OutputFileTest, ReplacingKeepsPermissionsAndLinks)
{
  struct Case
  {
    const char* name;
    mode_t mode;      // of the existing file, 0 for none
    const char* link; // a link in the scratch folder to the file, "" for none
    bool relative;    // the link's text is relative to its folder
    bool chained;     // a second link leads to the first
  };
  // The cases cover a private and a group-writable file, a relative link, two links in a row, a
  // link to a file that does not exist yet, and a plain new file.
  const Case cases[] = {
      {"private.glb", 0600, "", false, false},
      {"shared.glb", 0664, "", false, false},
      {"linked.glb", 0640, "link.glb", true, false},
      {"chained.glb", 0600, "chain.glb", false, true},
      {"dangling.glb", 0, "dangling-link.glb", false, false},
      {"new.glb", 0, "", false, false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const fs::path file = _output / c.name;
    // Leftovers of an earlier run are removed so the "dangling" and "new" cases really start
    // without a file.
    fs::remove(file);
    if (c.mode != 0)
    {
      WriteFile(file, "the user's old file");
      // Permissions are set after writing so the mode is exact whatever the process umask is.
      fs::permissions(file, static_cast<fs::perms>(c.mode));
    }
    fs::path saveAs = file;
    if (*c.link)
    {
      saveAs = _scratch / c.link;
      // A relative link is resolved from its own folder, so the text is the path from _scratch to
      // the file.
      const fs::path text = c.relative ? fs::relative(file, _scratch) : file;
      fs::create_symlink(text, saveAs);
      if (c.chained)
      {
        // outer.glb leads to chain.glb, which leads to the file, so the save must follow two
        // links.
        fs::create_symlink(saveAs, _scratch / "outer.glb");
        saveAs = _scratch / "outer.glb";
      }
    }

    ASSERT_TRUE(WriteGlb(saveAs, 7).IsOk());
    // The mark is read from the real file, which shows the bytes reached the link's target.
    EXPECT_TRUE(HasMark(file, 7));
    if (c.mode != 0)
    {
      // Only checked when an old file existed; a new file's mode depends on the umask.
      EXPECT_EQ(PermissionsOf(file), c.mode);
    }
    if (*c.link)
    {
      // The link must still be a link, not a regular file put in its place.
      EXPECT_TRUE(fs::is_symlink(_scratch / c.link));
      EXPECT_TRUE(fs::equivalent(saveAs, file));
    }
  }
  // After every case the scratch folder must hold only the links the cases made.
  EXPECT_TRUE(Leftovers(_scratch, {"link.glb", "chain.glb", "outer.glb", "dangling-link.glb"}).empty());
  // No file with the .part extension, the one the planted temporary names below use, may remain.
  for (const fs::directory_entry& entry : fs::directory_iterator(_output))
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
}

TEST_F(OutputFileTest, HardLinkKeepsTheOldContent)
{
  const fs::path file = _output / "hard.glb";
  fs::remove(file);
  ASSERT_TRUE(WriteGlb(file, 1).IsOk());
  const fs::path other = _scratch / "other-name.glb";
  fs::create_hard_link(file, other);
  ASSERT_TRUE(WriteGlb(file, 2).IsOk());
  EXPECT_TRUE(HasMark(file, 2));
  // other keeps mark 1, so the save gave the name a new file instead of writing into the one both
  // names share.
  EXPECT_TRUE(HasMark(other, 1));
}

TEST_F(OutputFileTest, NameNearTheLengthLimit)
{
  // The longest file name allowed in the output folder; pathconf returns -1 when there is none or
  // on error, which the next check rejects.
  const long limit = ::pathconf(_output.c_str(), _PC_NAME_MAX);
  ASSERT_GT(limit, 4);
  // limit - 4 letters plus ".glb" is exactly limit long, e.g. 251 + 4 = 255.
  const fs::path file = _output / (std::string(static_cast<size_t>(limit) - 4, 'a') + ".glb");
  WriteFile(file, "old");
  ASSERT_TRUE(WriteGlb(file, 3).IsOk());
  EXPECT_TRUE(HasMark(file, 3));
  // Removed here because TearDown clears only the scratch folder.
  fs::remove(file);
}

// A host whose temporary names are the ones given, in turn, then fresh ones.
class PlantedNamesTest : public OutputFileTest
{
protected:
  // Installs a file service whose temporary names come from this list in order; after it,
  // repeatLast gives the last name forever, otherwise fresh random names. The host's service is
  // saved so TearDown can put it back.
  void UseNames(std::vector<std::string> names, bool repeatLast)
  {
    _names = std::move(names);
    _files = std::make_unique<host::FileServices>(
        [this, repeatLast]
        {
          // _next counts the listed names handed out, so tests can see how many were tried.
          if (_next < _names.size())
            return _names[_next++];
          return repeatLast ? _names.back() : host::FileServices::RandomTemporaryName();
        });
    _hostFiles = app.GetTable()->files;
    // The table keeps only a raw pointer; _files owns the service for the fixture's lifetime.
    app.GetTable()->files = _files.get();
  }
  void TearDown() override
  {
    // Restored only if UseNames ran, before the base class removes the scratch folder.
    if (_hostFiles)
      app.GetTable()->files = _hostFiles;
    OutputFileTest::TearDown();
  }

  std::vector<std::string> _names;
  size_t _next = 0;
  std::unique_ptr<host::FileServices> _files;
  vlm::FileInterface* _hostFiles = nullptr;
};

TEST_F(PlantedNamesTest, TakenNamesArePassedOverUntouched)
{
  const fs::path folder = _output / "planted";
  fs::remove_all(folder);
  // A folder, a link to a missing file and a foreign file take the first three names the save will
  // ask for.
  fs::create_directories(folder / ".vlm-folder.part");
  const fs::path victim = _scratch / "victim";
  fs::create_symlink(victim, folder / ".vlm-link.part");
  WriteFile(folder / ".vlm-file.part", "someone else's");
  const fs::path target = folder / "scene.glb";
  WriteFile(target, "old");
  UseNames({".vlm-link.part", ".vlm-folder.part", ".vlm-file.part"}, false);

  ASSERT_TRUE(WriteGlb(target, 5).IsOk());
  EXPECT_TRUE(HasMark(target, 5));
  // After all three names, a further request gets a fresh random name and leaves _next at 3.
  EXPECT_EQ(_next, 3u) << "every planted name was tried";
  // Had the save opened the planted link for writing, the missing victim would now exist.
  EXPECT_FALSE(fs::exists(fs::symlink_status(victim))) << "the link was followed";
  EXPECT_EQ(fs::read_symlink(folder / ".vlm-link.part"), victim);
  EXPECT_TRUE(fs::is_directory(folder / ".vlm-folder.part"));
  EXPECT_TRUE(fs::is_empty(folder / ".vlm-folder.part"));
  EXPECT_EQ(ReadFile(folder / ".vlm-file.part"), "someone else's");
  EXPECT_TRUE(Leftovers(folder, {".vlm-folder.part", ".vlm-link.part", ".vlm-file.part", "scene.glb"}).empty());
}

TEST_F(PlantedNamesTest, NoFreeNameFailsAndKeepsTheFile)
{
  const fs::path target = _scratch / "kept.glb";
  WriteFile(target, "old");
  fs::create_directories(_scratch / ".vlm-taken.part");
  // Every request gets the same taken name, so no temporary file can be made.
  UseNames({".vlm-taken.part"}, true);

  vlm::Result<void> result = WriteGlb(target, 5);
  ASSERT_FALSE(result.IsOk());
  // The message names the user's file and the reason for the last failed attempt, not the
  // temporary name.
  EXPECT_EQ(result.GetError().GetMessage(), "Error (-1): Failed to create file: " + target.string() + " (File exists)");
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_TRUE(Leftovers(_scratch, {"kept.glb", ".vlm-taken.part"}).empty());
}

// Writes beyond size bytes fail with "File too large" while it lives, as on a full disk.
class FileSizeLimit
{
public:
  // Exceeding RLIMIT_FSIZE sends SIGXFSZ, which by default ends the process; with it ignored, the
  // write fails with EFBIG, "File too large". The old handler and limit are kept for the
  // destructor.
  explicit FileSizeLimit(rlim_t size)
  {
    ::getrlimit(RLIMIT_FSIZE, &_saved);
    _handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = _saved;
    // Only the soft limit is lowered; the hard limit stays, so the destructor may raise it back.
    limited.rlim_cur = size;
    // Active reports whether the limit took effect; tests assert it before relying on it.
    _active = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit()
  {
    ::setrlimit(RLIMIT_FSIZE, &_saved);
    std::signal(SIGXFSZ, _handler);
  }
  bool Active() const { return _active; }

private:
  rlimit _saved{};
  void (*_handler)(int) = nullptr;
  bool _active = false;
};

TEST_F(OutputFileTest, FailuresNameTheUsersFileWithTheReasonAndKeepIt)
{
  struct Case
  {
    const char* name;
    std::string expected; // the message after "Error (": code, text, the name given and the reason
  };
  const fs::path kept = _scratch / "kept.glb";
  const fs::path folder = _scratch / "folder.glb";
  const fs::path loop = _scratch / "loop.glb";
  const fs::path link = _scratch / "link-to-kept.glb";
  fs::create_directories(folder);
  // loop.glb points to itself, so opening it fails with "Too many levels of symbolic links".
  fs::create_symlink(loop, loop);
  fs::create_symlink(kept, link);
  // The save file takes 92 bytes (12-byte header, two 8-byte chunk headers, 56 JSON and 8 buffer
  // bytes), over the 64-byte limit, so writing to a real file fails with -4; names that cannot be
  // opened fail with -1. The link case names the link as given, not its target.
  const Case cases[] = {
      {"kept.glb", "-4): Failed to write to file: " + kept.string() + " (File too large)"},
      {"link-to-kept.glb", "-4): Failed to write to file: " + link.string() + " (File too large)"},
      {"folder.glb", "-1): Failed to create file: " + folder.string() + " (Is a directory)"},
      {"loop.glb", "-1): Failed to create file: " + loop.string() + " (Too many levels of symbolic links)"},
      {"missing/out.glb",
       "-1): Failed to create file: " + (_scratch / "missing/out.glb").string() + " (No such file or directory)"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Rewritten each time, before the limit is set so it is not cut short, giving the check below
    // a known content.
    WriteFile(kept, "the user's old file");
    vlm::Result<void> result;
    {
      FileSizeLimit limit(64);
      ASSERT_TRUE(limit.Active());
      result = WriteGlb(_scratch / c.name, 9);
    }
    ASSERT_FALSE(result.IsOk());
    EXPECT_EQ(result.GetError().GetMessage(), "Error (" + c.expected);
    EXPECT_EQ(ReadFile(kept), "the user's old file");
    // The folder that blocked the save must not have been removed.
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(Leftovers(_scratch, {"kept.glb", "folder.glb", "loop.glb", "link-to-kept.glb"}).empty());
  }
}

} // namespace
