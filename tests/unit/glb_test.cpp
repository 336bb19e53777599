/*
 * Tests the GLB container: WriteGLBFile lays out a 12-byte header, a JSON chunk and an optional
 * BIN chunk, and SetGLBLengths checks the lengths for 4-byte alignment and the 32-bit limit.
 * MakeFileError turns a file object's error code and text into a result. The fixture gives each
 * test a fresh scratch folder that TearDown removes. Files that are valid glTF go to
 * vlmtest::OutputPath and are reloaded with tinygltf. File-step failures are simulated by swapping
 * the host's file interface for ScriptedFiles, whose ScriptedFile objects answer each step as
 * their Script says.
 */
#include "glb.h"
#include "gltfdata.h"
#include "inprocess.h"
#include "support.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

class GlbTest : public vlmtest::InProcessHost
{
protected:
  void SetUp() override
  {
    // Files that are no glTF documents stay out of the validated output folder.
    _scratch = fs::path(testing::TempDir()) / "vlm_glb_test";
    // Clearing leftovers first keeps the fs::exists checks in the refusal tests meaningful.
    fs::remove_all(_scratch);
    fs::create_directories(_scratch);
  }
  void TearDown() override { fs::remove_all(_scratch); }

  fs::path _scratch;
};

vlm::ByteArray ReadFile(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return vlm::ByteArray(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Builds a 32-bit value from four bytes, lowest byte first; for example, 02 00 00 00 gives 2.
uint32_t UInt32At(const vlm::ByteArray& data, size_t offset)
{
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i)
    value |= static_cast<uint32_t>(data[offset + i]) << (8 * i);
  return value;
}

// A glTF document of exactly length bytes of JSON, declaring a buffer when binLength > 0.
vlm::ByteArray MakeGltfJson(size_t length, size_t binLength)
{
  // The head leaves the generator string open so that the x filler finishes it. The filler is
  // length minus head and tail, so the result is exactly length bytes; length must be at least
  // head.size() plus tail.size().
  const std::string head = R"({"asset":{"version":"2.0","generator":")";
  // The declared buffer has a byteLength but no uri, so tinygltf takes its data from the BIN
  // chunk.
  const std::string tail =
      binLength > 0 ? R"("},"buffers":[{"byteLength":)" + std::to_string(binLength) + "}]}" : std::string(R"("}})");
  const std::string text = head + std::string(length - head.size() - tail.size(), 'x') + tail;
  return vlm::ByteArray(text.begin(), text.end());
}

vlm::Filename ToFilename(const fs::path& path)
{
  return vlm::Filename(vlm::String(path.string()));
}

TEST_F(GlbTest, WritesTheBinaryContainerByteForByte)
{
  struct Case
  {
    const char* file;
    size_t jsonLength;
    size_t binLength;
    uint32_t paddedJson;
    uint32_t total;
  };
  // 101 JSON bytes pad to 104, and 12 header bytes plus an 8-byte chunk header plus 104 give 124.
  // In the second case 120 is already aligned, and 12 + 8 + 120 + 8 + 64 = 212 = 92 + 120.
  const Case cases[] = {
      {"glb_json_only.glb", 101, 0, 104, 20 + 104},
      {"glb_json_and_bin.glb", 120, 64, 120, 92 + 120},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.file);
    vlm::ByteArray json = MakeGltfJson(c.jsonLength, c.binLength);
    vlm::ByteArray bin(c.binLength);
    for (size_t i = 0; i < bin.size(); ++i)
      bin[i] = static_cast<uint8_t>(i * 7);
    // Padding happens here because WriteGLBFile refuses unpadded JSON.
    ASSERT_TRUE(PadToAlignment(json, 4, 0x20).IsOk());
    const fs::path path = vlmtest::OutputPath(c.file);
    std::ofstream(path) << std::string(500, 'z'); // an earlier, longer file is replaced

    GLBHeader header;
    ASSERT_TRUE(WriteGLBFile(header, json, bin, ToFilename(path)).IsOk());
    EXPECT_EQ(header._length, c.total);
    EXPECT_EQ(header._jsonChunkLength, c.paddedJson);
    EXPECT_EQ(header._binChunkLength, c.binLength);

    const vlm::ByteArray file = ReadFile(path);
    ASSERT_EQ(file.size(), c.total);
    // The magic word, version 2 and total length make up the first 12 bytes. The JSON chunk's
    // length and type follow at offsets 12 and 16.
    EXPECT_EQ(UInt32At(file, 0), 0x46546C67u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "glTF");
    EXPECT_EQ(UInt32At(file, 4), 2u);
    EXPECT_EQ(UInt32At(file, 8), c.total);
    EXPECT_EQ(UInt32At(file, 12), c.paddedJson);
    EXPECT_EQ(std::string(file.begin() + 16, file.begin() + 20), "JSON");
    EXPECT_EQ((vlm::ByteArray(file.begin() + 20, file.begin() + 20 + c.paddedJson)), json);
    // Bytes from the unpadded end up to the padded end are the spaces added by PadToAlignment.
    for (size_t i = 20 + c.jsonLength; i < 20 + c.paddedJson; ++i)
    {
      EXPECT_EQ(file[i], 0x20) << i;
    }
    if (c.binLength > 0)
    {
      // The BIN chunk follows the padded JSON directly: a length word, the type BIN plus a zero
      // byte, then the data running to the end of the file.
      const size_t binStart = 20 + c.paddedJson;
      EXPECT_EQ(UInt32At(file, binStart), c.binLength);
      EXPECT_EQ((vlm::ByteArray(file.begin() + binStart + 4, file.begin() + binStart + 8)),
                (vlm::ByteArray{'B', 'I', 'N', 0}));
      EXPECT_EQ((vlm::ByteArray(file.begin() + binStart + 8, file.end())), bin);
    }

    tinygltf::Model model;
    // Reloading checks the whole file as GLB and shows the BIN chunk becoming buffer 0.
    ASSERT_TRUE(vlmtest::LoadGltf(path.string(), model));
    EXPECT_EQ(model.asset.version, "2.0");
    ASSERT_EQ(model.buffers.size(), c.binLength > 0 ? 1u : 0u);
    if (c.binLength > 0)
    {
      EXPECT_EQ(model.buffers[0].data, bin);
    }
  }
}

TEST_F(GlbTest, LengthsFitThirtyTwoBits)
{
  struct Case
  {
    uint64_t json;
    uint64_t bin;
    bool ok;
    uint32_t total;
  };
  const uint64_t limit = uint64_t(1) << 32;
  // The totals add 12 + 8 + json, plus 8 + bin when bin > 0. {4, 2^32 − 36} gives 2^32 − 4 =
  // 0xFFFFFFFC; four more bin bytes reach 2^32 exactly and are refused. 101 and 62 are refused
  // because they are not multiples of 4, and every refused case leaves _length at 0.
  const Case cases[] = {
      {104, 0, true, 124},       {104, 64, true, 196}, {4, limit - 36, true, 0xFFFFFFFCu},
      {4, limit - 32, false, 0},                     // exactly 4 GiB
      {limit, 0, false, 0},      {101, 0, false, 0}, // not padded
      {104, 62, false, 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.json << " + " << c.bin);
    GLBHeader header;
    vlm::Result<void> result = SetGLBLengths(header, c.json, c.bin);
    ASSERT_EQ(result.IsOk(), c.ok);
    EXPECT_EQ(header._length, c.total);
    if (c.ok)
    {
      EXPECT_EQ(header._jsonChunkLength, c.json);
      EXPECT_EQ(header._binChunkLength, c.bin);
    }
  }
  GLBHeader header;
  vlm::Result<void> tooLarge = SetGLBLengths(header, 4, limit - 32);
  ASSERT_FALSE(tooLarge.IsOk());
  EXPECT_NE(tooLarge.GetError().GetMessage().find("4 GiB"), std::string::npos);
}

TEST_F(GlbTest, RefusedLengthsWriteNothing)
{
  const fs::path path = _scratch / "unpadded.glb";
  GLBHeader header;
  const vlm::ByteArray json(101, '{');
  // The lengths check fails before any file is created, so nothing appears at the path.
  vlm::Result<void> result = WriteGLBFile(header, json, {}, ToFilename(path));
  ASSERT_FALSE(result.IsOk());
  EXPECT_EQ(result.GetError().GetClass(), vlm::ErrorClass::ILLEGALARGUMENT);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(GlbTest, MissingFolderFailsAtCreate)
{
  const fs::path path = _scratch / "missing" / "out.glb";
  GLBHeader header;
  // Eight bytes of JSON are already aligned, so only creating the file in the missing folder can
  // fail. The error class is UNEXPECTED, and no folder is made along the way.
  vlm::Result<void> result = WriteGLBFile(header, vlm::ByteArray(8, ' '), {}, ToFilename(path));
  ASSERT_FALSE(result.IsOk());
  const std::string& message = result.GetError().GetMessage();
  EXPECT_EQ(message.rfind("Error (", 0), 0u) << message;
  EXPECT_EQ(message, "Error (-1): Failed to create file: " + path.string() + " (No such file or directory)");
  EXPECT_EQ(result.GetError().GetClass(), vlm::ErrorClass::UNEXPECTED);
  EXPECT_FALSE(fs::exists(path));
}

// A file object that fails as told, with the error code told.
class ScriptedFile : public vlm::BaseFile
{
public:
  // The defaults describe a file whose every step succeeds with no error. The tables fill the
  // fields by position: open, write, commit, code, reason.
  struct Script
  {
    bool open = true;
    bool write = true;
    bool commit = true;
    vlm::FILEERROR code = vlm::FILEERROR::NONE;
    const char* reason = "";
  };
  explicit ScriptedFile(Script script) : _script(script) {}

  // Each step answers from the script and ignores its arguments. Reads and lengths return zero,
  // since these tests only write.
  bool Open(const vlm::Filename&, vlm::FILEOPEN) override { return _script.open; }
  bool WriteBytes(const void*, int64_t) override { return _script.write; }
  int64_t ReadBytes(void*, int64_t) override { return 0; }
  int64_t GetLength() const override { return 0; }
  // Close always succeeds, so a failure is attributed to open, write or commit.
  bool Close() override { return true; }
  bool Commit() override { return _script.commit; }
  vlm::FILEERROR GetError() const override { return _script.code; }
  vlm::String GetErrorText() const override { return _script.reason; }

private:
  Script _script;
};

class ScriptedFiles : public vlm::FileInterface
{
public:
  bool _alloc = true;
  ScriptedFile::Script _script;

  // Each allocation copies the current script into a new ScriptedFile, or returns null when _alloc
  // is false to act as a failed allocation. FreeBaseFile deletes what was allocated.
  vlm::BaseFile* AllocBaseFile() override { return _alloc ? new ScriptedFile(_script) : nullptr; }
  void FreeBaseFile(vlm::BaseFile* file) override { delete file; }
  bool FileExists(const vlm::Filename&, bool) override { return false; }
  bool DeleteFile(const vlm::Filename&) override { return false; }
  vlm::Filename GetTempUrl(const char*) override { return {}; }
  vlm::Result<void> WriteUtfFile(const vlm::Filename&, const vlm::String&, vlm::TEXTENCODING, bool) override
  {
    return {};
  }
};

TEST_F(GlbTest, FileErrorsCarryCodeMessageNameAndReason)
{
  struct Case
  {
    vlm::FILEERROR code;
    const char* reason;
    vlm::ErrorClass cls;
    const char* text;
  };
  // The class comes from the code: OUTOFMEMORY stays OUTOFMEMORY, an unknown value becomes
  // UNKNOWN, and the others, NONE included, become UNEXPECTED. The reason is appended in
  // parentheses only when it is not empty.
  const Case cases[] = {
      {vlm::FILEERROR::OUTOFMEMORY, "", vlm::ErrorClass::OUTOFMEMORY, "Error (-7): Failed to write to file: a.glb"},
      {vlm::FILEERROR::UNKNOWN_VALUE, "", vlm::ErrorClass::UNKNOWN, "Error (-105): Failed to write to file: a.glb"},
      {vlm::FILEERROR::WRITE, "No space left on device", vlm::ErrorClass::UNEXPECTED,
       "Error (-4): Failed to write to file: a.glb (No space left on device)"},
      {vlm::FILEERROR::NONE, "", vlm::ErrorClass::UNEXPECTED, "Error (0): Failed to write to file: a.glb"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    ScriptedFile file({false, false, false, c.code, c.reason});
    vlm::Result<void> result = MakeFileError(vlm::Filename("a.glb"), &file, "Failed to write to file");
    ASSERT_FALSE(result.IsOk());
    EXPECT_EQ(result.GetError().GetClass(), c.cls);
    EXPECT_EQ(result.GetError().GetMessage(), c.text);
  }
  // Without a file object there is no code to read, and the class is NULLPTR.
  vlm::Result<void> noFile = MakeFileError(vlm::Filename("a.glb"), nullptr, "Failed to write to file");
  ASSERT_FALSE(noFile.IsOk());
  EXPECT_EQ(noFile.GetError().GetClass(), vlm::ErrorClass::NULLPTR);
}

TEST_F(GlbTest, EveryFailedFileStepEndsTheWriting)
{
  struct Case
  {
    const char* name;
    bool alloc;
    ScriptedFile::Script script;
    vlm::ErrorClass cls;
    const char* text;
  };
  using Script = ScriptedFile::Script;
  // The cases follow the steps in order: allocation, open, then commit and write. An open failure
  // reports "create", while write and commit failures report "write", each carrying its own code
  // and reason.
  const Case cases[] = {
      {"no file object", false, Script{}, vlm::ErrorClass::OUTOFMEMORY, "Could not allocate BaseFile"},
      {"open fails without code", true, Script{false, true, true, vlm::FILEERROR::NONE}, vlm::ErrorClass::UNEXPECTED,
       "Error (0): Failed to create file: out.glb"},
      {"open fails with a reason", true, Script{false, true, true, vlm::FILEERROR::OPEN, "Permission denied"},
       vlm::ErrorClass::UNEXPECTED, "Error (-1): Failed to create file: out.glb (Permission denied)"},
      {"commit fails", true, Script{true, true, false, vlm::FILEERROR::WRITE, "Disk quota exceeded"},
       vlm::ErrorClass::UNEXPECTED, "Error (-4): Failed to write to file: out.glb (Disk quota exceeded)"},
      {"write fails without code", true, Script{true, false, true, vlm::FILEERROR::NONE}, vlm::ErrorClass::UNEXPECTED,
       "Error (0): Failed to write to file: out.glb"},
      {"write out of memory", true, Script{true, false, true, vlm::FILEERROR::OUTOFMEMORY},
       vlm::ErrorClass::OUTOFMEMORY, "Error (-7): Failed to write to file: out.glb"},
  };
  ScriptedFiles files;
  // The host's entry is saved and restored after the loop so that later tests write real files
  // again. While it is swapped, WriteGLBFile gets its file objects from files.
  vlm::FileInterface* hostFiles = app.GetTable()->files;
  app.GetTable()->files = &files;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    files._alloc = c.alloc;
    files._script = c.script;
    GLBHeader header;
    // Eight spaces are already aligned and the bin is empty, so only the scripted file steps can
    // fail.
    vlm::Result<void> result = WriteGLBFile(header, vlm::ByteArray(8, ' '), {}, vlm::Filename("out.glb"));
    ASSERT_FALSE(result.IsOk());
    EXPECT_EQ(result.GetError().GetClass(), c.cls);
    EXPECT_EQ(result.GetError().GetMessage(), c.text);
  }
  app.GetTable()->files = hostFiles;
}

} // namespace
