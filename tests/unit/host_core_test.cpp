/*
 * Tests the host's core services (text interning, dictionary-to-JSON conversion, Base64,
 * diagnostic formatting and string resources) and its file services (base files, existence checks,
 * deletion, UTF text writes, temporary names and the temporary folder). Before each test,
 * HostCoreTest binds the process-wide key objects to the core's interned texts. It also collects
 * every diagnostic line in lines, which several tests count or read by index. File tests work
 * inside a TestFolder that is made under gtest's temp directory and removed when the test ends.
 */
#include "core.h"
#include "files.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>

namespace
{

namespace fs = std::filesystem;

// Key objects live as long as the process: they join the module's key registry.
vlm::InternedId kAsset("asset");
vlm::InternedId kVersion("version");
vlm::InternedId kNodes("nodes");
vlm::InternedId kName("name");
vlm::InternedId kTranslation("translation");
vlm::InternedId kCount("count");
vlm::InternedId kFlag("flag");
vlm::InternedId kEmpty("empty");
vlm::InternedId kList("list");
vlm::InternedId kValue("v");
// This key is left out of the binding in SetUp; the invalid-document test sets it to null to build
// a member without a key.
vlm::InternedId kUnset("unset");

class HostCoreTest : public testing::Test
{
protected:
  void SetUp() override
  {
    // Each key is bound to the object that core.Intern returns for its text, so dictionaries built
    // with these keys print those texts as member names.
    for (vlm::InternedId* key :
         {&kAsset, &kVersion, &kNodes, &kName, &kTranslation, &kCount, &kFlag, &kEmpty, &kList, &kValue})
      key->Set(core.Intern(key->GetText()));
    core.SetDiagnosticSink([this](const std::string& line) { lines.push_back(line); });
  }

  std::string Json(const vlm::DataDictionary& dict, bool pretty)
  {
    vlm::String out;
    auto result = core.ConvertToJSON(dict, pretty, out);
    EXPECT_TRUE(result.IsOk()) << result.GetError().GetMessage();
    return out.Std();
  }

  // The compact text of {"v": value}.
  std::string ValueJson(vlm::DataValue value)
  {
    vlm::DataDictionary dict;
    dict.SetData(kValue, std::move(value));
    return Json(dict, false);
  }

  host::CoreServices core;
  std::vector<std::string> lines;
};

// {"asset":{"version":"2.0"},"nodes":[{"name":"a","translation":[1,0.5,-2]}],...}
vlm::DataDictionary SmallDocument()
{
  vlm::DataDictionary doc;
  auto asset = vlm::NewDictionary();
  asset->SetData(kVersion, "2.0");
  doc.SetData(kAsset, asset);
  auto node = vlm::NewDictionary();
  node->SetData(kName, "a");
  node->SetData(kTranslation, vlm::ValueArray{1.0f, 0.5f, -2.0f});
  doc.SetData(kNodes, vlm::ValueArray{node});
  // 5000000000 is beyond the 32-bit range, so the output shows that a 64-bit integer is kept
  // whole.
  doc.SetData(kCount, int64_t{5000000000});
  doc.SetData(kFlag, false);
  doc.SetData(kEmpty, vlm::NewDictionary());
  doc.SetData(kList, vlm::ValueArray{});
  // A top-level version, separate from the asset's, holding an empty value that is written as
  // null.
  doc.SetData(kVersion, vlm::DataValue());
  return doc;
}

TEST_F(HostCoreTest, InternGivesOneObjectPerText)
{
  host::CoreServices other;
  const vlm::InternedText* a = core.Intern("accessors");
  EXPECT_EQ(a, core.Intern(std::string("accessors").c_str()));
  // Interning is shared across CoreServices objects: a second instance returns the same pointer
  // for the same text, and null text gives null.
  EXPECT_EQ(a, other.Intern("accessors"));
  EXPECT_NE(a, core.Intern("accessor"));
  EXPECT_EQ(a->text, "accessors");
  EXPECT_EQ(core.Intern(nullptr), nullptr);
}

TEST_F(HostCoreTest, CompactJsonIsExact)
{
  // Members come out in insertion order, and integral floats keep a fractional part, so 1.0f
  // prints as 1.0.
  EXPECT_EQ(Json(SmallDocument(), false),
            R"({"asset":{"version":"2.0"},"nodes":[{"name":"a","translation":[1.0,0.5,-2.0]}],)"
            R"("count":5000000000,"flag":false,"empty":{},"list":[],"version":null})");
}

TEST_F(HostCoreTest, PrettyJsonIsIndentedAndReadsBackTheSame)
{
  std::string pretty = Json(SmallDocument(), true);
  // Comparing the parsed trees shows that pretty printing changes only whitespace; the searches
  // then pin two-space indentation, numeric arrays kept on one line with ", " separators, and
  // arrays of dictionaries broken across lines.
  EXPECT_EQ(nlohmann::json::parse(pretty), nlohmann::json::parse(Json(SmallDocument(), false)));
  EXPECT_NE(pretty.find("{\n  \"asset\": {\n    \"version\": \"2.0\"\n  },\n"), std::string::npos) << pretty;
  EXPECT_NE(pretty.find("\"translation\": [1.0, 0.5, -2.0]\n"), std::string::npos) << pretty;
  EXPECT_NE(pretty.find("\"nodes\": [\n    {\n      \"name\""), std::string::npos) << pretty;
}

TEST_F(HostCoreTest, NumbersAreShortestText)
{
  struct Case
  {
    vlm::DataValue value;
    const char* text;
  };
  // Each value prints in the shortest form that reads back to it: 0.1f as 0.1 rather than its
  // double expansion, exponents with at least two digits, the sign of negative zero, and
  // 9007199254740993, which a double cannot hold, exactly as an integer.
  const Case cases[] = {
      {0.1f, "0.1"},
      {1e-7f, "1e-07"},
      {3.0f, "3.0"},
      {-0.0f, "-0.0"},
      {16777216.0f, "16777216.0"},
      {0.1, "0.1"},
      {1e300, "1e+300"},
      {int32_t{-2147483647 - 1}, "-2147483648"},
      {int64_t{9007199254740993}, "9007199254740993"},
      {std::numeric_limits<int64_t>::max(), "9223372036854775807"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ValueJson(c.value), std::string(R"({"v":)") + c.text + "}");
}

TEST_F(HostCoreTest, FloatsReadBackExactly)
{
  const float floats[] = {1.0f / 3.0f,
                          3.14159265f,
                          std::numeric_limits<float>::min(),
                          std::numeric_limits<float>::max(),
                          std::numeric_limits<float>::denorm_min(),
                          -123456.789f};
  for (float f : floats)
  {
    std::string json = ValueJson(f);
    // The wrapper {"v": takes 5 characters and the closing brace 1, so starting at 5 and dropping
    // 6 leaves only the number.
    std::string number = json.substr(5, json.size() - 6); // inside {"v":...}
    EXPECT_EQ(std::strtof(number.c_str(), nullptr), f) << number;
    // Even integral values such as the float maximum must keep a dot or an exponent, so that they
    // parse as floats.
    EXPECT_TRUE(nlohmann::json::parse(json)["v"].is_number_float()) << number;
  }
  const double d = 2.0 / 3.0;
  EXPECT_EQ(nlohmann::json::parse(ValueJson(d))["v"].get<double>(), d);
}

TEST_F(HostCoreTest, StringsAreEscaped)
{
  const std::string text = "q\"b\\n\nt\tc\x01\x1f/ \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  std::string json = ValueJson(vlm::String(text));
  EXPECT_EQ(json, "{\"v\":\"q\\\"b\\\\n\\nt\\tc\\u0001\\u001f/ \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}");
  EXPECT_EQ(nlohmann::json::parse(json)["v"].get<std::string>(), text);
}

// Long texts are scanned 16 bytes at a time: characters to escape at every place in a block and at both ends, beside
// bytes of UTF-8 sequences, which are never escaped.
TEST_F(HostCoreTest, LongStringsAreEscapedWhereverTheCharactersFall)
{
  // Positions 0 to 39 cover the first two 16-byte blocks and part of the third, and the three-byte
  // UTF-8 sequence at 40 to 42 follows the last tested position.
  for (size_t at = 0; at < 40; ++at)
    for (const char escaped : {'"', '\\', '\x01', '\x1f'})
    {
      std::string text(60, 'a');
      text.replace(40, 3, "\xE2\x82\xAC");
      text[at] = escaped;
      EXPECT_EQ(ValueJson(vlm::String(text)), R"({"v":)" + nlohmann::json(text).dump() + "}") << at;
    }
  // 100 bytes are six full blocks plus a 4-byte tail, so escapes in the first and the last byte
  // test both ends of the scan.
  std::string text(100, 'a');
  text[0] = '\x1f';
  text[99] = '"';
  EXPECT_EQ(ValueJson(vlm::String(text)), R"({"v":)" + nlohmann::json(text).dump() + "}");
}

TEST_F(HostCoreTest, InvalidDocumentsAreErrorsNamingThePath)
{
  auto withNodeValue = [](vlm::DataValue bad)
  {
    auto node = vlm::NewDictionary();
    node->SetData(kTranslation, vlm::ValueArray{0.0f, 1.0f, std::move(bad)});
    vlm::DataDictionary doc;
    doc.SetData(kNodes, vlm::ValueArray{node});
    return doc;
  };
  auto nullKey = vlm::NewDictionary();
  // Binds this key to a null interned object, which the writer must refuse rather than print.
  kUnset.Set(nullptr);
  nullKey->SetData(kUnset, 1);
  struct Case
  {
    vlm::DataDictionary doc;
    std::string message;
  };
  // Each bad value sits at index 2 of the translation array, hence /nodes/0/translation/2; null
  // dictionary and array references are errors rather than nulls, and a member without a key is
  // reported by its index in its dictionary.
  const Case cases[] = {
      {withNodeValue(std::nanf("")), "JSON: non-finite number at /nodes/0/translation/2"},
      {withNodeValue(std::numeric_limits<double>::infinity()), "JSON: non-finite number at /nodes/0/translation/2"},
      {withNodeValue(-std::numeric_limits<float>::infinity()), "JSON: non-finite number at /nodes/0/translation/2"},
      {withNodeValue(vlm::DictionaryRef()), "JSON: missing dictionary at /nodes/0/translation/2"},
      {withNodeValue(vlm::ArrayRef()), "JSON: missing array at /nodes/0/translation/2"},
      {withNodeValue(nullKey), "JSON: member 0 without a key at /nodes/0/translation/2"},
  };
  for (const Case& c : cases)
  {
    for (bool pretty : {false, true})
    {
      vlm::String out("unchanged");
      auto result = core.ConvertToJSON(c.doc, pretty, out);
      ASSERT_FALSE(result.IsOk());
      EXPECT_EQ(result.GetError().GetClass(), vlm::ErrorClass::ILLEGALARGUMENT);
      EXPECT_EQ(result.GetError().GetMessage(), c.message);
      // A failed conversion, compact or pretty, leaves the output string untouched.
      EXPECT_EQ(out.Std(), "unchanged");
    }
  }
}

TEST_F(HostCoreTest, SelfContainingDictionaryIsAnError)
{
  auto loop = vlm::NewDictionary();
  loop->SetData(kAsset, loop);
  vlm::String out;
  auto result = core.ConvertToJSON(*loop, false, out);
  loop->SetData(kAsset, vlm::DataValue()); // breaks the reference cycle
  ASSERT_FALSE(result.IsOk());
  // A dictionary that holds itself is stopped by the 256-level nesting limit, and the path printed
  // at that point is made of repeated /asset steps.
  EXPECT_NE(result.GetError().GetMessage().find("nesting deeper than 256 levels at /asset/asset/"), std::string::npos);
}

TEST_F(HostCoreTest, Base64MatchesRfc4648)
{
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFF\xFE\xFD", "//79"},
  };
  for (const auto& [bytes, text] : vectors)
  {
    // Starting with a prefix shows that the encoder appends to out rather than replacing its
    // contents.
    vlm::String out("data:,");
    ASSERT_TRUE(core.EncodeBase64(reinterpret_cast<const uint8_t*>(bytes.data()), int64_t(bytes.size()), out).IsOk());
    EXPECT_EQ(out.Std(), "data:," + text);
  }
}

// Every byte value at every place of a three-byte group, against the definition: six bits per character.
TEST_F(HostCoreTest, Base64OfEveryByteValue)
{
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> bytes;
  // 3 × 256 groups of three bytes make 2304 bytes, a multiple of 3, so there is no padding; in
  // each group the byte at place shift takes value and the other two take 255 - value.
  for (int shift = 0; shift < 3; ++shift)
    for (int value = 0; value < 256; ++value)
      for (int place = 0; place < 3; ++place)
        bytes.push_back(uint8_t(place == shift ? value : 255 - value));
  std::string expected;
  for (size_t i = 0; i < bytes.size(); i += 3)
  {
    // Each group is a 24-bit number split from high to low into four 6-bit alphabet indices; bytes
    // 0, 255, 255 give 0x00FFFF, indices 0, 15, 63, 63 and "AP//".
    const uint32_t group = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    for (int c = 3; c >= 0; --c)
      expected += alphabet[(group >> (6 * c)) & 0x3F];
  }
  vlm::String out;
  ASSERT_TRUE(core.EncodeBase64(bytes.data(), int64_t(bytes.size()), out).IsOk());
  EXPECT_EQ(out.Std(), expected);
}

TEST_F(HostCoreTest, Base64RejectsBadArguments)
{
  vlm::String out;
  const uint8_t byte = 0;
  // A negative size and a null buffer with bytes to read are refused, while null with size 0
  // succeeds and appends nothing.
  EXPECT_FALSE(core.EncodeBase64(&byte, -1, out).IsOk());
  EXPECT_FALSE(core.EncodeBase64(nullptr, 3, out).IsOk());
  EXPECT_TRUE(core.EncodeBase64(nullptr, 0, out).IsOk());
  EXPECT_TRUE(out.IsEmpty());
}

TEST_F(HostCoreTest, DiagnosticsReplacePlaceholdersInOrder)
{
  struct Case
  {
    const char* format;
    std::vector<vlm::String> args;
    std::string line;
  };
  // '@' and '&' are placeholders filled from the arguments in order of appearance; a placeholder
  // without an argument stays as written, substituted text is not scanned again, spare arguments
  // are ignored, and a null format still emits one empty line.
  const Case cases[] = {
      {"Zero normal detected, vertex index @", {"17"}, "Zero normal detected, vertex index 17"},
      {"a @ b & c", {"1", "2"}, "a 1 b 2 c"},
      {"@ & @", {"x"}, "x & @"},
      {"@", {"@&", "unused"}, "@&"},
      {nullptr, {"x"}, ""},
  };
  for (const Case& c : cases)
    core.Diagnostic(c.format, c.args, __FILE__, __LINE__);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i], cases[i].line);
}

// A folder of this test run, removed afterwards.
class TestFolder
{
public:
  TestFolder()
  {
    std::string pattern = fs::path(testing::TempDir()) / "vlm-core-XXXXXX";
    // mkdtemp replaces the X characters in place and creates the folder; on failure the path stays
    // empty.
    _path = ::mkdtemp(pattern.data()) ? pattern : "";
  }
  ~TestFolder() { fs::remove_all(_path); }
  const std::string& Path() const { return _path; }
  vlm::Filename operator/(const std::string& part) const { return vlm::Filename(vlm::String(_path + "/" + part)); }

private:
  std::string _path;
};

void WriteText(const fs::path& path, const std::string& text)
{
  fs::create_directories(path.parent_path());
  // Binary mode writes the bytes without any newline translation.
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const fs::path& path)
{
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST_F(HostCoreTest, ResourceStringsLoadById)
{
  TestFolder folder;
  WriteText(fs::path(folder.Path()) / "res/strings/strings.json", R"({"10000": "glTF", "10001": "caf\u00e9"})");
  void* resource = core.InitResource(folder / "res");
  ASSERT_NE(resource, nullptr);
  EXPECT_EQ(core.LoadString(resource, 10000).Std(), "glTF");
  EXPECT_EQ(core.LoadString(resource, 10001).Std(), "caf\xC3\xA9");
  EXPECT_TRUE(core.LoadString(resource, 10002).IsEmpty());
  core.FreeResource(resource);
  // After FreeResource, the same handle yields empty strings instead of entries from the freed
  // table.
  EXPECT_TRUE(core.LoadString(resource, 10000).IsEmpty());
}

TEST_F(HostCoreTest, UnreadableResourcesGiveNull)
{
  TestFolder folder;
  const std::pair<std::string, std::string> tables[] = {
      {"broken", "{\"10000\": "}, {"array", "[\"x\"]"}, {"name", R"({"ten": "x"})"}, {"number", R"({"10000": 5})"}};
  for (const auto& [name, text] : tables)
  {
    WriteText(fs::path(folder.Path()) / name / "strings/strings.json", text);
    EXPECT_EQ(core.InitResource(folder / name), nullptr) << name;
  }
  EXPECT_EQ(core.InitResource(folder / "missing"), nullptr);
  // Each refusal, the missing folder included, writes one diagnostic, so lines[2] belongs to the
  // third table, whose key "ten" is not numeric.
  ASSERT_EQ(lines.size(), std::size(tables) + 1);
  EXPECT_NE(lines[2].find("/ten: expected a string under a numeric id"), std::string::npos) << lines[2];
}

class HostFilesTest : public testing::Test
{
protected:
  std::string Read(const vlm::Filename& name) { return ReadText(name.GetString().Std()); }

  host::FileServices files;
  TestFolder folder;
};

TEST_F(HostFilesTest, BaseFileWritesAppendsAndReads)
{
  vlm::Filename name = folder / "data.bin";
  vlm::BaseFile* file = files.AllocBaseFile();
  // WRITE creates or truncates and APPEND adds at the end, so the file reads back as the five
  // bytes abcde.
  ASSERT_TRUE(file->Open(name, vlm::FILEOPEN::WRITE));
  EXPECT_TRUE(file->WriteBytes("abc", 3));
  EXPECT_TRUE(file->Close());
  ASSERT_TRUE(file->Open(name, vlm::FILEOPEN::APPEND));
  EXPECT_TRUE(file->WriteBytes("de", 2));
  EXPECT_TRUE(file->Close());

  ASSERT_TRUE(file->Open(name, vlm::FILEOPEN::READ));
  EXPECT_EQ(file->GetLength(), 5);
  char bytes[8] = {};
  EXPECT_EQ(file->ReadBytes(bytes, 5), 5);
  EXPECT_EQ(file->GetError(), vlm::FILEERROR::NONE);
  EXPECT_EQ(std::string(bytes), "abcde");
  // Reading past the end returns 0 and sets READ, while the successful read before it left NONE.
  EXPECT_EQ(file->ReadBytes(bytes, 1), 0);
  EXPECT_EQ(file->GetError(), vlm::FILEERROR::READ);
  EXPECT_TRUE(file->Close());

  ASSERT_TRUE(file->Open(name, vlm::FILEOPEN::WRITE));
  // Reopening with WRITE truncates the five bytes and resets the error code.
  EXPECT_EQ(file->GetLength(), 0);
  EXPECT_EQ(file->GetError(), vlm::FILEERROR::NONE);
  files.FreeBaseFile(file);
}

TEST_F(HostFilesTest, BaseFileFailuresHaveErrorCodes)
{
  fs::create_directories(folder.Path() + "/dir");
  WriteText(folder.Path() + "/file", "x");
  vlm::BaseFile* file = files.AllocBaseFile();
  // Opening in any mode fails with OPEN when the parent folder is missing.
  for (auto mode : {vlm::FILEOPEN::WRITE, vlm::FILEOPEN::APPEND, vlm::FILEOPEN::READ})
  {
    EXPECT_FALSE(file->Open(folder / "missing/out.glb", mode));
    EXPECT_EQ(file->GetError(), vlm::FILEERROR::OPEN);
  }
  EXPECT_FALSE(file->Open(folder / "dir", vlm::FILEOPEN::READ));
  EXPECT_EQ(file->GetError(), vlm::FILEERROR::OPEN);
  // After a failed Open no file is open, so writing and closing fail with INVALID.
  EXPECT_FALSE(file->WriteBytes("x", 1));
  EXPECT_EQ(file->GetError(), vlm::FILEERROR::INVALID);
  EXPECT_FALSE(file->Close());
  EXPECT_EQ(file->GetError(), vlm::FILEERROR::INVALID);

  ASSERT_TRUE(file->Open(folder / "file", vlm::FILEOPEN::READ));
  // A file opened for reading refuses writes with WRITE, and refuses a null buffer with
  // WRONG_VALUE.
  EXPECT_FALSE(file->WriteBytes("x", 1));
  EXPECT_EQ(file->GetError(), vlm::FILEERROR::WRITE);
  EXPECT_FALSE(file->WriteBytes(nullptr, 1));
  EXPECT_EQ(file->GetError(), vlm::FILEERROR::WRONG_VALUE);
  // /dev/full opens but reports no space on writes; it exists only on some systems, hence the
  // check.
  if (fs::exists("/dev/full"))
  {
    ASSERT_TRUE(file->Open(vlm::Filename(vlm::String("/dev/full")), vlm::FILEOPEN::APPEND));
    EXPECT_FALSE(file->WriteBytes("x", 1));
    EXPECT_EQ(file->GetError(), vlm::FILEERROR::WRITE);
  }
  files.FreeBaseFile(file);
}

TEST_F(HostFilesTest, ExistsAndDelete)
{
  vlm::Filename to = folder / "to.gltf";
  WriteText(to.GetString().Std(), "old text");
  EXPECT_TRUE(files.FileExists(to, false));
  // The second argument asks for a folder: a file is found only with false, and a folder only with
  // true.
  EXPECT_FALSE(files.FileExists(to, true));
  EXPECT_TRUE(files.FileExists(vlm::Filename(vlm::String(folder.Path())), true));
  EXPECT_FALSE(files.FileExists(vlm::Filename(vlm::String(folder.Path())), false));

  EXPECT_TRUE(files.DeleteFile(to));
  EXPECT_FALSE(files.FileExists(to, false));
  EXPECT_FALSE(files.DeleteFile(to));
}

TEST_F(HostFilesTest, WriteUtfFileWritesExactlyTheText)
{
  vlm::Filename name = folder / "text.gltf";
  const std::string text = "{\"a\": \"\xC3\xA9\xE2\x82\xAC\"}\r\n";
  // A longer file is written first, so equality shows the old content is replaced rather than
  // overwritten in place; the CR LF pair is kept as given.
  WriteText(name.GetString().Std(), std::string(100, 'x'));
  ASSERT_TRUE(files.WriteUtfFile(name, vlm::String(text), vlm::TEXTENCODING::UTF8, true).IsOk());
  EXPECT_EQ(Read(name), text);

  vlm::Filename missing = folder / "missing/text.gltf";
  auto result = files.WriteUtfFile(missing, vlm::String(text), vlm::TEXTENCODING::UTF8, true);
  ASSERT_FALSE(result.IsOk());
  EXPECT_EQ(result.GetError().GetMessage(),
            "Could not write file: " + missing.GetString().Std() + ": " + std::strerror(ENOENT));
}

TEST_F(HostFilesTest, TempNamesAreFreshWithTheirSuffix)
{
  vlm::Filename png = files.GetTempUrl("png");
  // A suffix given with or without a leading dot ends up after a single dot.
  vlm::Filename json = files.GetTempUrl(".json");
  EXPECT_EQ(png.GetSuffix(), "png");
  EXPECT_EQ(json.GetSuffix(), "json");
  EXPECT_EQ(json.GetString().Std().find(".."), std::string::npos);
  EXPECT_NE(png.GetString().Std(), files.GetTempUrl("png").GetString().Std());
  EXPECT_FALSE(files.FileExists(png, false));
  // A suffix containing a slash gives an empty Filename.
  EXPECT_TRUE(files.GetTempUrl("a/b").IsEmpty());
}

// A leading dot of the file part starts no suffix, as with std::filesystem::path::extension.
TEST(HostFilename, SuffixIsAfterTheLastDotOfTheFilePart)
{
  const struct
  {
    std::string path, suffix, replaced;
  } cases[] = {
      {"scene.gltf", "gltf", "scene.glb"},
      {"dir/scene.tar.gz", "gz", "dir/scene.tar.glb"},
      {"dir.v2/scene", "", "dir.v2/scene.glb"},
      {"scene.", "", "scene.glb"},
      {".hidden", "", ".hidden.glb"},
      {"dir/.hidden", "", "dir/.hidden.glb"},
      {"dir/.hidden.gltf", "gltf", "dir/.hidden.glb"},
      {"dir/..", "", "dir/...glb"},
      {"", "", ".glb"},
  };
  for (const auto& c : cases)
  {
    vlm::Filename name{vlm::String(c.path)};
    EXPECT_EQ(name.GetSuffix(), c.suffix) << c.path;
    // SetSuffix replaces an existing suffix and otherwise appends a dot and the new one, so
    // "scene." becomes "scene.glb" and "dir/.." becomes "dir/...glb".
    name.SetSuffix("glb");
    EXPECT_EQ(name.GetString().Std(), c.replaced) << c.path;
  }
}

TEST(HostTempFolderTest, IsPrivateUnderTmpdirAndRemoved)
{
  TestFolder base;
  const char* saved = std::getenv("TMPDIR");
  // The value is copied because a later setenv may overwrite the storage that getenv's pointer
  // refers to.
  const std::string restore = saved ? saved : "";
  ::setenv("TMPDIR", base.Path().c_str(), 1);
  std::string folder;
  {
    // Scoped in braces so that FileServices is destroyed before the final check.
    host::FileServices files;
    vlm::Filename name = files.GetTempUrl("png");
    folder = name.GetDirectory().GetString().Std();
    // The temporary folder is made directly inside TMPDIR with owner-only permissions, 0700.
    EXPECT_EQ(fs::path(folder).parent_path(), fs::path(base.Path()));
    struct stat info;
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_TRUE(files.WriteUtfFile(name, vlm::String("x"), vlm::TEXTENCODING::UTF8, false).IsOk());
  }
  if (saved)
    ::setenv("TMPDIR", restore.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  // Destroying FileServices removed the folder together with the file written into it.
  EXPECT_FALSE(fs::exists(folder));
}

} // namespace
