// The scene-document reader on malformed text, faults deep in large documents, members in any order, and paths that
// are no files.
#include "scene.h"
#include "scene_morph.h"
#include "scenefile.h"
#include "scenefile_json.h"
#include "scenefile_reader.h"
#include "scenefile_rows.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using host::HostDocument;
using host::HostObject;

// Every test reads through here with the same file name, so each expected message below begins
// with "bad.json: ".
vlm::Result<std::unique_ptr<HostDocument>> Parse(const std::string& text)
{
  return host::ParseSceneDocument(text, "bad.json", "/tmp");
}

// Returns the reader's error message, or a fixed sentinel text when the document reads without a
// fault. A case that wrongly succeeds then fails its string comparison with a readable value
// instead of calling GetError on a success.
std::string MessageOf(const std::string& text)
{
  auto result = Parse(text);
  return result.IsOk() ? "(read without a fault)" : result.GetError().GetMessage();
}

// "line L, column C" of a byte offset, counted here independently: columns count characters.
std::string Place(const std::string& text, size_t offset)
{
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset; ++i)
  {
    // Only '\n' starts a line, so the '\r' of a CR LF pair counts as one column of the line it
    // ends.
    if (text[i] == '\n')
      ++line, column = 1;
    else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
      ++column;
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Malformed text is an error naming line and column (and, once reading has begun, the value being read).
TEST(SceneReader, MalformedTextNamesWhere)
{
  // The prefix stops just before the value of "name" on the third line. Each case appends a faulty
  // value and the rest of the document to it.
  const std::string prefix = "{\n  \"objects\": [\n    {\"type\": \"null\", \"name\": ";
  // Built with a count because a "\0" literal would end the std::string at the NUL.
  const std::string nul(1, '\0');
  // The three points span several lines, so a fault after this array lands on a later line. That
  // is only right if the skipped array's newlines are still counted. The trailing ", " lets each
  // case add one more member.
  const std::string polygon = "{\"objects\": [{\"type\": \"polygon\",\n\"points\": [[0,0,0],\n[1,0,0],\n[0,1,0]],\n"
                              "\"polygons\": [[0,1,2]], ";
  // Places are given as a marker and a skip rather than written out. Place() then works out the
  // expected line and column from the same text the reader sees.
  const struct
  {
    std::string text;
    std::string marker;  // the fault lies where this text first occurs (the end of the text when empty)...
    size_t skip;         // ...plus this many bytes
    std::string message; // with @ for where
  } cases[] = {
      {prefix + "\"a\xff\"}]}", "\xff", 0, "bad.json: invalid JSON at @: invalid UTF-8"},
      {prefix + "\"a\xed\xa0\x80\"}]}", "\xed", 0, "bad.json: invalid JSON at @: invalid UTF-8"},
      {prefix + "\"a\x01\"}]}", "\x01", 0,
       "bad.json: invalid JSON at @: a control character in a string must be escaped"},
      {prefix + "\"abc}]}", "\"abc", 0, "bad.json: invalid JSON at @: a string is not closed"},
      {prefix + "\"a\"", "", 0, "bad.json: invalid JSON at @: the text ends before the document does"},
      {prefix + "\"a\"}}]}", "}}", 1, "bad.json: invalid JSON at @: unexpected '}'"},
      {prefix + "\"a\" \"mode\": 1}]}", "\"mode\"", 0, "bad.json: /objects/0: invalid JSON at @: unexpected value"},
      {prefix + "\"a\", \"position\": [1, 2, 3,]}]}", "3,]", 2,
       "bad.json: /objects/0/position: invalid JSON at @: unexpected ']'"},
      {prefix + "\"a\", \"position\": [1, -, 3]}]}", "-,", 0,
       "bad.json: /objects/0/position: invalid JSON at @: invalid number"},
      {prefix + "\"a\", \"position\": [1, 2, 1e400]}]}", "1e400", 0,
       "bad.json: /objects/0/position: invalid JSON at @: number too large for a double"},
      {prefix + "\"a\", \"mode\": 01}]}", "01", 0, "bad.json: /objects/0/mode: invalid JSON at @: invalid number"},
      {prefix + "\"a\", \"mode\": tru}]}", "tru", 0,
       "bad.json: /objects/0/mode: invalid JSON at @: invalid literal tru"},
      {prefix + "\"a\\q\"}]}", "\"a\\q", 0, "bad.json: /objects/0/name: invalid JSON at @: invalid escape in a string"},
      {prefix + "\"a\"}]}\n}", "}\n}", 2, "bad.json: text after the end of the document at @"},
      {prefix + "\"a\"}]}\n  {}", "{}", 0, "bad.json: text after the end of the document at @"},
      // Text after a NUL byte is text after the document too.
      {prefix + "\"a\"}]}" + nul + "{}", nul, 0, "bad.json: text after the end of the document at @"},
      {"  \n ", "", 0, "bad.json: invalid JSON at @: no JSON value in the text"},
      // Duplicate keys are never last-wins.
      {prefix + "\"a\", \"name\": \"b\"}]}", "\"name\": \"b", 0,
       "bad.json: /objects/0/name: member given twice, again at @"},
      {R"({"objects": [], "objects": []})", "\"objects\": []}", 0,
       "bad.json: /objects: member given twice, again at @"},
      // After large arrays, which the parser passes over, places are still those of the file.
      {polygon + "\"mode\": tru}]}", "tru", 0, "bad.json: /objects/0/mode: invalid JSON at @: invalid literal tru"},
      {polygon + "\"points\": [[0,0,0]]}]}", "\"points\": [[0,0,0]]}", 0,
       "bad.json: /objects/0/points: member given twice, again at @"},
      {polygon + "\"mode\": 1}}]}", "}}", 1, "bad.json: invalid JSON at @: unexpected '}'"},
  };
  // For the "}}" case with skip 1, the offset is the first brace plus one, which is the second,
  // unexpected brace. For the case ending after "\"a\"", the empty marker puts the fault at the
  // end of the text.
  for (const auto& c : cases)
  {
    // find returns the first occurrence. Each marker is picked so that its first occurrence is the
    // fault itself: "\xff" occurs once, and "}\n}" first occurs at the closing of the document.
    const size_t offset = c.marker.empty() ? c.text.size() : c.text.find(c.marker);
    // Stops the case before Place would be handed npos as an offset.
    ASSERT_NE(offset, std::string::npos) << c.message;
    std::string expected = c.message;
    // Each message in the table holds exactly one '@', which is replaced by the computed "line L,
    // column C".
    expected.replace(expected.find('@'), 1, Place(c.text, offset + c.skip));
    // Streaming the text names the failing case, since the messages of several cases are
    // identical.
    EXPECT_EQ(MessageOf(c.text), expected) << c.text;
  }
}

// Text after the document is named where it starts; control bytes and DEL are shown as escapes; a leading byte order
// mark is passed over and places count from after it.
TEST(SceneReader, FaultsAtTheEdgesOfTheDocumentNameTheirPlace)
{
  // Here places are written out. In the first case `{"objects": []}` takes columns 1 to 15, the
  // space column 16, and the x column 17. The expected place is that of the x, where the extra
  // text starts, not of the space before it.
  const std::string nul(1, '\0');
  const std::string mark = "\xEF\xBB\xBF";
  // The three cases that start with the mark and contain a fault expect the same columns as
  // without the mark, so the mark's bytes add no column.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"objects": []} x)", "bad.json: text after the end of the document at line 1, column 17"},
      {R"({"objects": []})" + nul, "bad.json: text after the end of the document at line 1, column 16"},
      {"{\"objects\": []}\n\n  x", "bad.json: text after the end of the document at line 3, column 3"},
      {R"({"objects": []}})", "bad.json: text after the end of the document at line 1, column 16"},
      {R"({"objects": [1 2]} x)", "bad.json: text after the end of the document at line 1, column 20"},
      {R"({"objects": [}]} x)", "bad.json: invalid JSON at line 1, column 14: unexpected '}'"},
      {nul + nul + nul + nul, "bad.json: invalid JSON at line 1, column 1: unexpected '\\u0000'"},
      {"\x01", "bad.json: invalid JSON at line 1, column 1: unexpected '\\u0001'"},
      {"{\"objects\": [t\x01rue]}",
       "bad.json: /objects/0: invalid JSON at line 1, column 14: invalid literal t\\u0001rue"},
      {R"({"objects": [], "a\u0000": 1})",
       "bad.json: /a\\u0000: unknown member (known here: document, objects, materials)"},
      {mark + R"({"objects": []})", "(read without a fault)"},
      {mark + R"({"objects": [}])", "bad.json: invalid JSON at line 1, column 14: unexpected '}'"},
      {mark + R"({"objects": []} x)", "bad.json: text after the end of the document at line 1, column 17"},
      {mark + "\n" + R"({"objects": 1})", "bad.json: /objects: expected an array"},
      // Only one mark is passed over.
      {mark + mark + "{}", "bad.json: invalid JSON at line 1, column 1: unexpected value"},
      {mark, "bad.json: invalid JSON at line 1, column 1: no JSON value in the text"},
      // Lines ended by CR LF: the CR after the document is white space, not text after it.
      {"{\r\n  \"objects\": []\r\n}\r\n", "(read without a fault)"},
      {"{\r\n  \"objects\": [{\"type\": \"null\", \"name\": \"a\" \"mode\": 1}]\r\n}\r\n",
       "bad.json: /objects/0: invalid JSON at line 2, column 44: unexpected value"},
      {"{\"objects\": [t\x7frue]}",
       "bad.json: /objects/0: invalid JSON at line 1, column 14: invalid literal t\\u007frue"},
  };
  // Each pair is the text and the whole expected message, compared directly.
  for (const auto& [text, message] : cases)
    EXPECT_EQ(MessageOf(text), message) << text;
}

// Rows are read straight into the host's arrays, each with its own pointer when it is at fault.
TEST(SceneReader, FaultsDeepInLargeArraysNameTheirRow)
{
  // Each point row is [i.5,1,-2], so the last x is 199999.5. Each polygon row is
  // [i,0,(i+1)%kRows], so the last polygon's third index wraps to 0. All indices stay below kRows.
  constexpr size_t kRows = 200'000;
  std::string points;
  std::string polygons;
  for (size_t i = 0; i < kRows; ++i)
  {
    // Only the first row has no leading comma, so the pieces join into valid JSON arrays.
    points.append(i ? ",[" : "[").append(std::to_string(i)).append(".5,1,-2]");
    polygons.append(i ? ",[" : "[").append(std::to_string(i)).append(",0,");
    // Appends the third index and closes the polygon row.
    polygons.append(std::to_string((i + 1) % kRows)).append("]");
  }
  // A null object comes first, so the polygon is the second object and every path in the messages
  // below starts with /objects/1.
  const auto document = [](const std::string& members)
  { return R"({"objects": [{"type": "null"}, {"type": "polygon", )" + members + "}]}"; };

  // A sound document first, to show that 200,000 rows read in full before faults are placed after
  // them.
  auto loaded = Parse(document(R"("points": [)" + points + R"(], "polygons": [)" + polygons + "]"));
  ASSERT_TRUE(loaded.IsOk()) << loaded.GetError().GetMessage();
  // The polygon is the object after the leading null object.
  const HostObject* mesh = loaded.GetValue()->FirstObject()->NextObject();
  const auto& read = mesh->FindTag<host::PointTag>(vlm::TagType::Points)->Data();
  ASSERT_EQ(read.size(), kRows);
  EXPECT_EQ(read[kRows - 1].x, double(kRows - 1) + 0.5);
  const auto& faces = mesh->FindTag<host::PolygonTag>(vlm::TagType::Polygons)->Data();
  ASSERT_EQ(faces.size(), kRows);
  EXPECT_EQ(faces[kRows - 1].c, 0);

  // Index of the last UV row, used in the message of the final check.
  const std::string last = std::to_string(kRows - 1);
  // In the first case one short row is appended at index kRows (200000). In the second case a
  // polygon uses index 200000, which equals the point count, one past the last valid index. In the
  // fourth case an empty uvs array meets 200000 polygons.
  const struct
  {
    std::string members;
    std::string message;
  } cases[] = {
      {R"("points": [)" + points + R"(,[1,2]])",
       "/objects/1/points/" + std::to_string(kRows) + ": expected an array of 3 numbers"},
      {R"("points": [)" + points + R"(], "polygons": [)" + polygons + ",[0,1," + std::to_string(kRows) + "]]",
       "/objects/1/polygons/" + std::to_string(kRows) + "/2: point index " + std::to_string(kRows) +
           " is out of range (the object has " + std::to_string(kRows) + " points)"},
      {R"("points": [)" + points + R"(], "polygons": [)" + polygons + ",[0,1,2.5]]",
       "/objects/1/polygons/" + std::to_string(kRows) + "/2: expected an integer"},
      {R"("points": [)" + points + R"(], "polygons": [)" + polygons + R"(], "uvs": [])",
       "/objects/1/uvs: expected an array of " + std::to_string(kRows) + " entries, one per polygon"},
  };
  // Each case is wrapped in the same two-object document, so only its members change.
  for (const auto& c : cases)
    EXPECT_EQ(MessageOf(document(c.members)), "bad.json: " + c.message);

  // The last of many UV rows.
  std::string uvs;
  // kRows - 1 sound three-corner rows, each followed by a comma. The last row, appended below,
  // holds "1" as a string in its third corner, so the fault is named /uvs/199999/2.
  for (size_t i = 0; i + 1 < kRows; ++i)
    uvs += "[[0,0],[1,0],[1,1]],";
  EXPECT_EQ(MessageOf(document(R"("points": [)" + points + R"(], "polygons": [)" + polygons + R"(], "uvs": [)" + uvs +
                               "[[0,0],[1,0],[1,\"1\"]]]")),
            "bad.json: /objects/1/uvs/" + last + "/2: expected an array of 2 or 3 numbers");
}

// Points, polygons and UVs are read straight from their text: every number as the JSON library reads a single value
// (position, read value by value) and as strtod reads its text, in any white space.
TEST(SceneReader, NumbersOfLargeArraysReadAsSingleValuesAre)
{
  // The numbers include signed zero, long mantissas, exponents with both letter cases and an
  // explicit sign, and values near the ends of the double range. Each is checked bit for bit
  // against strtod.
  const std::string numbers[] = {"0",
                                 "-0",
                                 "1",
                                 "-1.5",
                                 "0.1",
                                 "0.30000000000000004",
                                 "123456789012345",
                                 "1234567890123456",
                                 "9007199254740993",
                                 "12345678901234567890123",
                                 "1e5",
                                 "1E+5",
                                 "-2.5e-3",
                                 "2.2250738585072014e-308",
                                 "4.9e-324",
                                 "1.7976931348623157e308",
                                 "0.000001",
                                 "3.14159265358979323846264338327950288",
                                 "100000000000000000000000"};
  // Each point row holds its number as both x and z, with 0 between. Rows are separated by CR LF,
  // a tab and spaces, so the row reader is checked on all JSON white space.
  std::string points = "[";
  for (size_t i = 0; i < std::size(numbers); ++i)
    points += std::string(i ? ",\r\n\t[ " : "[") + numbers[i] + " , 0,\n" + numbers[i] + "]";
  points += "]";
  std::string uvs = "[";
  for (size_t k = 0; k + 1 < std::size(numbers); ++k)
    uvs += std::string(k ? ", [" : "[") + "[" + numbers[k] + ",1]" + ",[1," + numbers[k + 1] + ",2],[0,0]" + "]";
  uvs += "]";
  std::string polygons = "[";
  // Polygon k is [k, k+1, 0]. Every index is below the point count, and the list has one polygon
  // fewer than there are numbers, to match the UV rows.
  for (size_t k = 0; k + 1 < std::size(numbers); ++k)
    polygons += std::string(k ? " ,[" : "[") + std::to_string(k) + ", " + std::to_string(k + 1) + " ,0 ]";
  polygons += "]";
  auto loaded = Parse(R"({"objects": [{"type": "polygon", "points": )" + points + R"(, "polygons": )" + polygons +
                      R"(, "uvs": )" + uvs + "}]}");
  ASSERT_TRUE(loaded.IsOk()) << loaded.GetError().GetMessage();
  const HostObject* mesh = loaded.GetValue()->FirstObject();
  const auto& read = mesh->FindTag<host::PointTag>(vlm::TagType::Points)->Data();
  const auto& faces = mesh->FindTag<host::PolygonTag>(vlm::TagType::Polygons)->Data();
  const auto& corners = mesh->FindTag<host::UVWTag>(vlm::TagType::UVW)->Data();
  ASSERT_EQ(read.size(), std::size(numbers));
  ASSERT_EQ(faces.size(), std::size(numbers) - 1);
  ASSERT_EQ(corners.size(), std::size(numbers) - 1);
  // Comparing bit patterns tells -0 from 0 and catches any rounding difference, which == on
  // doubles would not.
  const auto bits = [](double value) { return std::bit_cast<uint64_t>(value); };
  for (size_t i = 0; i < std::size(numbers); ++i)
  {
    // strtod is the reference that both ways of reading must match.
    const double expected = std::strtod(numbers[i].c_str(), nullptr);
    // A lone position member takes the path that reads values one by one, not the row reader.
    auto single = Parse(R"({"objects": [{"type": "null", "position": [)" + numbers[i] + ", 0, 0]}]}");
    ASSERT_TRUE(single.IsOk()) << single.GetError().GetMessage();
    EXPECT_EQ(bits(single.GetValue()->FirstObject()->GetPosition().x), bits(expected)) << numbers[i];
    EXPECT_EQ(bits(read[i].x), bits(expected)) << numbers[i];
    EXPECT_EQ(bits(read[i].z), bits(expected)) << numbers[i];
    if (i + 1 < std::size(numbers))
    {
      EXPECT_EQ(bits(corners[i].a.x), bits(expected)) << numbers[i];
      EXPECT_EQ(bits(corners[i].b.y), bits(std::strtod(numbers[i + 1].c_str(), nullptr))) << numbers[i + 1];
      // The third number written in the middle corner is 2.
      EXPECT_EQ(corners[i].b.z, 2.0);
      // For these triangles the test expects the fourth corner d to carry the same x as c.
      EXPECT_EQ(bits(corners[i].d.x), bits(corners[i].c.x));
      EXPECT_EQ(faces[i].b, static_cast<int32_t>(i + 1));
      EXPECT_TRUE(faces[i].IsTriangle());
    }
  }
}

// The arrays the scan cuts out of text: each one's text and its count of rows or keys.
std::vector<std::pair<std::string, size_t>> FoundArrays(const std::string& text)
{
  // Pairs each found array's text, cut out by offset and size, with its count. EXPECT_EQ can then
  // compare and print both at once.
  const host::JsonText json(text);
  std::vector<std::pair<std::string, size_t>> found;
  for (const host::ArrayText& array : host::FindRowArrays(json))
    found.emplace_back(text.substr(array.offset, array.size), array.count);
  return found;
}

// The arrays the parser leaves to the row readers: those of points, polygons and uvs that can hold no string and no
// object, found outside strings only, with their count of rows.
TEST(SceneReader, RowArraysAreFoundOutsideStrings)
{
  // In the first case "position" is not among the keys scanned for, while "polygons" with a space
  // before its colon is. In the second, key text inside a string and a string value of "points"
  // are not arrays. In the third, the escaped backslash closes the string, so "points" after it is
  // found.
  const struct
  {
    std::string text;
    std::vector<std::pair<std::string, size_t>> arrays; // text and rows
  } cases[] = {
      {R"({"points": [[0,0,0], [1,2,3]], "polygons" : [ [0,1,2] ], "uvs":[], "position": [1,2,3]})",
       {{"[[0,0,0], [1,2,3]]", 2}, {"[ [0,1,2] ]", 1}, {"[]", 0}}},
      {R"({"name": "\"points\": [[1,2,3]]", "points": "[[1,2,3]]"})", {}},
      {R"({"name": "a\\", "points": [[1,2,3]]})", {{"[[1,2,3]]", 1}}},
      {R"({"points": [[1,"2",3]], "uvs": [[{}]], "polygons": [[0,1,2])", {}},
      {"{\"points\": [[1,2,\xc3\xa9]]}", {}},
      {R"({"weights": {"joints": ["a"], "points": [[0.5],[1]]}, "points": [1, 2]})",
       {{"[[0.5],[1]]", 2}, {"[1, 2]", 0}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FoundArrays(c.text), c.arrays) << c.text;
  // Closing brackets at every place within the scan's blocks of bytes.
  for (size_t spaces = 0; spaces < 40; ++spaces)
  {
    const std::string array = "[[1,2,3]," + std::string(spaces, ' ') + "[4,5,6]]";
    const std::string document = R"({"points": )" + array + "}";
    const auto arrays = host::FindRowArrays(host::JsonText(document));
    ASSERT_EQ(arrays.size(), 1u);
    EXPECT_EQ(document.substr(arrays[0].offset, arrays[0].size), array);
  }
}

// The parser reads the document with those arrays cut down to their brackets; each is found again by its place.
TEST(SceneReader, CutArraysAreFoundByTheirPlace)
{
  // [1] is not a row array and stays in the parsed text. The points and uvs arrays are replaced by
  // empty brackets.
  const std::string original = R"({"a": [1], "points": [[1,2,3],[4,5,6]], "b": 2, "uvs": [[[0,0]]]})";
  const host::JsonText text(original);
  const host::DocumentText cut(text, host::FindRowArrays(text));
  EXPECT_EQ(cut.Parsed(), R"({"a": [1], "points": [], "b": 2, "uvs": []})");
  // The first "[]" in the parsed text is where the points array was cut.
  const char* points = cut.Parsed().data() + cut.Parsed().find("[]");
  // Lookup is by exact address, so one byte past the cut and the kept [1] both find nothing.
  const auto array = cut.CutAt(points);
  ASSERT_TRUE(array);
  EXPECT_EQ(array->text, "[[1,2,3],[4,5,6]]");
  EXPECT_EQ(array->count, 2u);
  EXPECT_EQ(cut.CutAt(cut.Parsed().data() + cut.Parsed().rfind("[]"))->text, "[[[0,0]]]");
  EXPECT_FALSE(cut.CutAt(points + 1));
  EXPECT_FALSE(cut.CutAt(cut.Parsed().data() + cut.Parsed().find("[1]")));
  // A pointer into the cut array's text maps back to its line and column in the original document,
  // as Place computes them.
  EXPECT_EQ(cut.LineAndColumn(array->text.data() + 3), Place(original, original.find("[[") + 3));

  // With nothing cut, the parsed view shares the original buffer's address, and no place in it is
  // a cut.
  const host::DocumentText whole(text, {});
  EXPECT_EQ(whole.Parsed().data(), std::string_view(text).data());
  EXPECT_FALSE(whole.CutAt(whole.Parsed().data() + original.find("[[")));
}

// A fault in an array read from its text is found and named as when the array is read value by value.
TEST(SceneReader, FaultsInArraysReadFromTheirText)
{
  // Shared prefixes: three points, two triangles over them, and uvs ending after one sound row and
  // a comma. Each case then appends the second UV row and the close.
  const std::string points = R"("points": [[0,0,0],[1,0,1],[1,1,0]])";
  const std::string triangles = points + R"(, "polygons": [[0,1,2],[0,1,2]])";
  const std::string uvs = triangles + R"(, "uvs": [[[0,0],[1,0],[1,1]],)";
  const struct
  {
    std::string members;
    std::string marker; // where the fault lies, for messages with @
    std::string message;
  } cases[] = {
      {R"("points": [[0,0,0],[1,0,NaN],[1,1,0]])", "NaN", "/points/1: invalid JSON at @: unexpected value"},
      {R"("points": [[0,0,0],[1,0,-Infinity],[1,1,0]])", "-Infinity", "/points/1: invalid JSON at @: invalid number"},
      {R"("points": [[0,0,0],[1,0,1e400],[1,1,0]])", "1e400",
       "/points/1: invalid JSON at @: number too large for a double"},
      {R"("points": [[0,0,0],[1,0],[1,1,0]])", "", "/points/1: expected an array of 3 numbers"},
      {R"("points": [[0,0,0],[1,0,0,0],[1,1,0]])", "", "/points/1: expected an array of 3 numbers"},
      {R"("points": [[0,0,0],[1,0,01],[1,1,0]])", "01]", "/points/1: invalid JSON at @: invalid number"},
      {R"("points": [[0,0,0],[1,0,1.],[1,1,0]])", "1.]", "/points/1: invalid JSON at @: invalid number"},
      {R"("points": [[0,0,0],[1,0,"1"],[1,1,0]])", "", "/points/1: expected an array of 3 numbers"},
      {R"("points": [[0,0,0],[1,0,1],[1,1,0],])", "}", "/points: invalid JSON at @: unexpected '}'"},
      {R"("points": [[0,0,0] [1,0,1],[1,1,0]])", "[1,0,1]", "/points: invalid JSON at @: unexpected '['"},
      {points + R"(, "polygons": [[0,1,2],[0,1,-1]])", "",
       "/polygons/1/2: point index -1 is out of range (the object has 3 points)"},
      {points + R"(, "polygons": [[0,1,2],[0,1,3]])", "",
       "/polygons/1/2: point index 3 is out of range (the object has 3 points)"},
      {points + R"(, "polygons": [[0,1,2],[0,1,99999999999999999999]])", "", "/polygons/1/2: integer too large"},
      {points + R"(, "polygons": [[0,1,2],[0,1,1e400]])", "1e400",
       "/polygons/1: invalid JSON at @: number too large for a double"},
      {points + R"(, "polygons": [[0,1,2],[0,1,2e0]])", "", "/polygons/1/2: expected an integer"},
      {points + R"(, "polygons": [[0,1,2],[0,1]])", "", "/polygons/1: expected an array of 3 or 4 point indices"},
      {points + R"(, "polygons": [[0,1,2],[0,1,2,0,1]])", "", "/polygons/1: expected an array of 3 or 4 point indices"},
      {uvs + R"([[0,0],[1,0],[1,NaN]]])", "NaN", "/uvs/1: invalid JSON at @: unexpected value"},
      {uvs + R"([[0,0],[1,0]]])", "", "/uvs/1: expected an array of 3 corners, as polygon 1 has"},
      {uvs + R"([[0,0],[1,0],[1,1,1,1]]])", "", "/uvs/1/2: expected an array of 2 or 3 numbers"},
      {uvs + R"([[0,0],[1,0],[1,1e999]]])", "1e999", "/uvs/1: invalid JSON at @: number too large for a double"},
      {uvs + R"([[0,0],[1,0],[1,1]],[[0,0],[1,0],[1,1]]])", "",
       "/uvs: expected an array of 2 entries, one per polygon"},
      {points + R"(, "morphs": {"poses": [{"points": [[0,0,0],[1,0,1],[1,1]]}]})", "",
       "/morphs/poses/0/points/2: expected an array of 3 numbers"},
      {points +
           R"(, "tracks": [{"parameter": "points", "keys": [{"frame": 0, "points": [[0,0,0],[1,0,1],[1,1,1e400]]}]}])",
       "1e400", "/tracks/0/keys/0/points/2: invalid JSON at @: number too large for a double"},
  };
  // Each case is wrapped in a single polygon object, so each path starts with /objects/0.
  for (const auto& c : cases)
  {
    const std::string text = R"({"objects": [{"type": "polygon", )" + c.members + "}]}";
    std::string expected = "bad.json: /objects/0" + c.message;
    // Only messages that hold '@' use the marker. An empty marker is never searched for.
    if (const size_t at = expected.find('@'); at != std::string::npos)
    {
      const size_t offset = text.find(c.marker);
      ASSERT_NE(offset, std::string::npos) << c.marker;
      expected.replace(at, 1, Place(text, offset));
    }
    EXPECT_EQ(MessageOf(text), expected) << text;
  }
}

// Arrays of keys are left to the key reader when they hold only objects of numbers and plain strings; anything nested
// deeper (the points of point keys, which are cut themselves), escapes and non-ASCII text stay with the parser.
TEST(SceneReader, KeyArraysAreCutWhenPlain)
{
  // In the first case the plain key list is cut with a count of 2. In the second, the keys are not
  // cut because they nest points, but those points are. In the third, brackets and braces inside a
  // string do not end the scan.
  const struct
  {
    std::string text;
    std::vector<std::pair<std::string, size_t>> arrays; // text and keys
  } cases[] = {
      {R"({"keys": [{"frame": 0, "value": 1}, {"frame": 2,"value":3, "interpolation": "step"}], "b": 1})",
       {{R"([{"frame": 0, "value": 1}, {"frame": 2,"value":3, "interpolation": "step"}])", 2}}},
      {R"({"keys": [{"frame": 0, "points": [[1,2,3]]}]})", {{"[[1,2,3]]", 1}}},
      {R"({"keys": [{"frame": 0, "name": "a [ b } c"}], "points": [[1,2,3]]})",
       {{R"([{"frame": 0, "name": "a [ b } c"}])", 1}, {"[[1,2,3]]", 1}}},
      {R"({"keys": [{"frame": 0, "name": "a\"b"}]})", {}},
      {"{\"keys\": [{\"frame\": 0, \"n\xc3\xa9\": 1}]}", {}},
      {R"({"keys": [{"frame": 0, "value": {"a": 1}}]})", {}},
      {R"({"keys": [[0, 1]], "tracks": [{"keys": [{"frame": 0]}]})", {}},
      {R"({"keys": [{"frame": 0, "value": 1})", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FoundArrays(c.text), c.arrays) << c.text;
}

// Keys read straight from their text are the keys read value by value, bit for bit: an escaped member name makes the
// parser read the same keys.
TEST(SceneReader, KeysReadFromTheirTextAreThoseReadValueByValue)
{
  // Frames run from -10000000 to 10000000, the ends of the allowed range. Member order and white
  // space vary between keys. Ten keys are listed, but each curve is expected to hold nine, because
  // the fifth joins the fourth.
  const std::string keys[] = {
      R"({"frame": -10000000, "value": 0})",
      R"({"frame": -1, "value": -0, "interpolation": "linear"})",
      R"({ "value" : 0.30000000000000004 ,"frame":2.5,"in":1e5 })",
      R"({"frame": 3.0001, "value": 9007199254740993, "out": -2.5e-3})",
      // The same millisecond as the key before: that key, which takes the tangents given.
      R"({"frame": 3.0004, "value": 2, "in": 7})",
      "{\"frame\":\t4,\r\n\"value\": 12345678901234567890123, \"in\": 1, \"out\": 2, \"interpolation\": \"step\"}",
      R"({"interpolation": "spline", "frame": 5, "value": 1.7976931348623157e308})",
      R"({"frame": 6, "value": 4.9e-324, "out": 0.1})",
      R"({"frame": 7, "value": 3.14159265358979323846264338327950288})",
      R"({"frame": 10000000, "value": 1E+5})",
  };
  std::string plain, escaped;
  for (const std::string& key : keys)
  {
    plain += (plain.empty() ? "" : ", ") + key;
    escaped += (escaped.empty() ? "" : ", ") + key;
  }
  escaped.replace(escaped.find("\"frame\""), 7, R"("fr\u0061me")");
  const auto document = [](const std::string& list)
  {
    // The same list is used twice: for the strength of pose P and for the z rotation track of the
    // same object.
    return R"({"document": {"fps": 24}, "objects": [{"type": "polygon", "points": [[0,0,0]], "morphs": {"poses":
      [{"name": "P", "points": [[0,0,1]]}], "tracks": [{"parameter": "strength", "pose": "P", "keys": [)" +
           list + R"(]}]}, "tracks": [{"parameter": "rotation", "component": "z", "keys": [)" + list + "]}]}]}";
  };
  const std::string fast = document(plain), slow = document(escaped);
  // With the escape, both key lists stay with the parser, leaving only the two point arrays cut.
  EXPECT_EQ(host::FindRowArrays(host::JsonText(fast)).size(), 4u); // points, pose points, both key lists
  EXPECT_EQ(host::FindRowArrays(host::JsonText(slow)).size(), 2u);
  auto fastRead = Parse(fast), slowRead = Parse(slow);
  ASSERT_TRUE(fastRead.IsOk()) << fastRead.GetError().GetMessage();
  ASSERT_TRUE(slowRead.IsOk()) << slowRead.GetError().GetMessage();
  // Returns the z rotation curve and the morph strength curve, in that order, so the same index
  // names the same curve in both documents.
  const auto curves = [](const HostDocument& doc)
  {
    const HostObject* op = doc.FirstObject();
    const auto* tag = op->FindTag<host::PoseMorphTag>(vlm::TagType::PoseMorph);
    return std::array{
        static_cast<const host::HostCurve*>(
            op->FindTrack(host::ComponentId(vlm::ObjectParameter::Rotation, vlm::VectorComponent::Z))->GetCurve()),
        static_cast<const host::HostCurve*>(tag->FindTrack(host::MorphStrengthId(1))->GetCurve())};
  };
  const auto bits = [](double value) { return std::bit_cast<uint64_t>(value); };
  const auto fastCurves = curves(*fastRead.GetValue());
  const auto slowCurves = curves(*slowRead.GetValue());
  for (size_t c = 0; c < fastCurves.size(); ++c)
  {
    const host::HostCurve& a = *fastCurves[c];
    const host::HostCurve& b = *slowCurves[c];
    // Nine keys: the duplicate-millisecond key has joined the one before it.
    ASSERT_EQ(a.GetKeyCount(), static_cast<int32_t>(std::size(keys)) - 1);
    ASSERT_EQ(b.GetKeyCount(), a.GetKeyCount());
    for (int32_t i = 0; i < a.GetKeyCount(); ++i)
    {
      const host::HostKey& x = *a.GetKey(i);
      const host::HostKey& y = *b.GetKey(i);
      EXPECT_EQ(bits(x.GetTime().GetNumerator()), bits(y.GetTime().GetNumerator())) << i;
      EXPECT_EQ(bits(x.GetTime().GetDenominator()), bits(y.GetTime().GetDenominator())) << i;
      EXPECT_EQ(bits(x.GetValue()), bits(y.GetValue())) << i;
      EXPECT_EQ(x.GetInterpolation(), y.GetInterpolation()) << i;
      EXPECT_EQ(x.HasAutomaticTangents(), y.HasAutomaticTangents()) << i;
      // timeIn and timeOut are shared by both calls and are not compared. Only the in and out
      // tangents are.
      double in[2] = {}, out[2] = {}, timeIn = 0, timeOut = 0;
      ASSERT_TRUE(a.GetTangents(i, in[0], out[0], timeIn, timeOut));
      ASSERT_TRUE(b.GetTangents(i, in[1], out[1], timeIn, timeOut));
      EXPECT_EQ(bits(in[0]), bits(in[1])) << i;
      EXPECT_EQ(bits(out[0]), bits(out[1])) << i;
    }
    // At 24 fps, frame -10000000 is the time -10000000/24. Key 3 is the frame 3.0001 key, which
    // has tangents given. Key 4 is the frame 4 key with step interpolation.
    EXPECT_EQ(a.GetKey(0)->GetTime(), vlm::Time(-10'000'000, 24));
    EXPECT_EQ(bits(a.GetKey(2)->GetValue()), bits(0.30000000000000004));
    EXPECT_FALSE(a.GetKey(3)->HasAutomaticTangents());
    EXPECT_EQ(a.GetKey(4)->GetInterpolation(), vlm::CINTERPOLATION::STEP);
  }
}

// The times of a document's keys are those of its other frames, field for field.
TEST(SceneReader, KeyTimesAreFrameTimes)
{
  // The frames include signed zeros, fractions below a millisecond, half frames, a band from
  // 2147000 to 2148000, and both ends of the ±10000000 range.
  std::vector<double> frames = {0.0,    -0.0,   0.0004,     -0.0005,   2.5, 3.0001,
                                59.999, 1001.5, -2147484.5, 1e7 - 0.5, 1e7, -1e7};
  for (int frame = -2500; frame <= 2500; ++frame)
    frames.push_back(frame);
  for (double frame = 2147000; frame < 2148000; ++frame)
    frames.push_back(frame);
  for (double frame = 1e7 - 2000; frame <= 1e7; ++frame)
    frames.push_back(-frame), frames.push_back(frame);
  const auto bits = [](double value) { return std::bit_cast<uint64_t>(value); };
  // 49 and 103 times their inverse are below one.
  for (const int32_t fps : {1, 24, 25, 30, 49, 60, 103, 997, 1000})
  {
    // The FrameTimes object is built once per rate and called for each frame. It must give the
    // same numerator and denominator bits as FrameTime computes for a single frame.
    const host::FrameTimes times(fps);
    for (const double frame : frames)
    {
      const vlm::Time time = times(frame);
      const vlm::Time reduced = host::FrameTime(frame, fps);
      ASSERT_EQ(bits(time.GetNumerator()), bits(reduced.GetNumerator())) << frame << " at " << fps;
      ASSERT_EQ(bits(time.GetDenominator()), bits(reduced.GetDenominator())) << frame << " at " << fps;
    }
  }
}

// Faults in arrays of keys, which are read straight from their text when they are sound, are named as the parser
// names them.
TEST(SceneReader, FaultsInKeyArraysAreNamedAsValueByValue)
{
  const struct
  {
    std::string keys;
    std::string message;
  } cases[] = {
      {R"([{"frame": 0, "value": 1}, {"value": 2}])", "/keys/1/frame: missing"},
      {R"([{"frame": 0, "value": 1}, {"frame": 0, "value": 2}])",
       "/keys/1/frame: expected a frame after the previous key's frame"},
      {R"([{"frame": 0, "value": 1}, {"frame": -0.0005, "value": 1}])",
       "/keys/1/frame: expected a frame after the previous key's frame"},
      {R"([{"frame": 0}])", "/keys/0/value: missing"},
      {R"([{"frame": 0, "value": 1}, {}])", "/keys/1/frame: missing"},
      {R"([{"frame": 0, "value": 1, "speed": 2}])",
       "/keys/0/speed: unknown member (known here: frame, value, interpolation, in, out)"},
      {R"([{"frame": 0, "value": 1, "ü": 1}])",
       "/keys/0/ü: unknown member (known here: frame, value, interpolation, in, out)"},
      {R"([{"frame": 0, "value": 1, "value": 2}])", "/keys/0/value: member given twice, again at line 2, column 35"},
      {R"([{"frame": 0, "value": 1, "interpolation": "cubic"}])",
       R"(/keys/0/interpolation: expected "spline", "linear" or "step")"},
      {R"([{"frame": 0, "value": 1, "interpolation": "linear\u0021"}])",
       R"(/keys/0/interpolation: expected "spline", "linear" or "step")"},
      {R"([{"frame": 0, "value": 1, "interpolation": 2}])",
       R"(/keys/0/interpolation: expected "spline", "linear" or "step")"},
      {R"([{"frame": 0, "value": "1"}])", "/keys/0/value: expected a number"},
      {R"([{"frame": 0, "value": [1]}])", "/keys/0/value: expected a number"},
      {R"([{"frame": 0.5, "value": 1, "in": true}])", "/keys/0/in: expected a number"},
      {R"([{"frame": 0, "value": 1e999}])",
       "/keys/0/value: invalid JSON at line 2, column 32: number too large for a double"},
      {R"([{"frame": 0, "value": NaN}])", "/keys/0/value: invalid JSON at line 2, column 32: unexpected value"},
      {R"([{"frame": 0, "value": 01}])", "/keys/0/value: invalid JSON at line 2, column 32: invalid number"},
      {R"([{"frame": 0, "value": 1, "out": -}])", "/keys/0/out: invalid JSON at line 2, column 42: invalid number"},
      {R"([{"frame": 20000000, "value": 1}])", "/keys/0/frame: expected a frame from -10000000 to 10000000"},
      {R"([])", "/keys: expected an array of at least one key"},
      {R"({"frame": 0})", "/keys: expected an array of at least one key"},
      {R"([1, 2])", "/keys/0: expected an object"},
      {R"([{"frame": 0, "value": 1},])", "/keys/1: invalid JSON at line 2, column 35: unexpected ']'"},
      {R"([{"frame": 0, "value": 1} {"frame": 1, "value": 2}])",
       "/keys/0: invalid JSON at line 2, column 35: unexpected '{'"},
      {R"([{"frame": 0, "value": 1])", "!invalid JSON at line 2, column 33: unexpected ']'"},
      {R"([{"frame": 0, "value": 1]})", "/keys/0: invalid JSON at line 2, column 33: unexpected ']'"},
      {R"([{"frame": 0, "value": 1})", "!invalid JSON at line 2, column 34: unexpected '}'"},
  };
  for (const auto& c : cases)
  {
    const std::string text = R"({"objects": [{"type": "null", "tracks": [{"parameter": "position", "component": "x",)"
                             "\n"
                             R"("keys": )" +
                             c.keys + "}]}]}";
    // A leading '!' marks a message with no path under the track. These are faults that break the
    // document's own brackets and are reported from the top.
    const std::string expected =
        c.message[0] == '!' ? "bad.json: " + c.message.substr(1) : "bad.json: /objects/0/tracks/0" + c.message;
    EXPECT_EQ(MessageOf(text), expected) << c.keys;
  }
}

// levels objects, each the only child of the one before; the deepest has the members given.
std::string Chain(int levels, const std::string& deepest)
{
  // levels - 1 null objects, named n1 and up, each hold the next in "children". The members given
  // go into the innermost object. With levels 1 there is no nesting.
  std::string text = R"({"objects": [)";
  for (int i = 1; i < levels; ++i)
    text += R"({"type": "null", "name": "n)" + std::to_string(i) + R"(", "children": [)";
  text += R"({"type": "null", )" + deepest + "}";
  // Each wrapper's children array is followed by a position member. Those positions belong to the
  // outer objects and must not be taken as the inner ones'.
  for (int i = 1; i < levels; ++i)
    text += R"(], "position": [1, 0, 0]})";
  return text + "]}";
}

TEST(SceneReader, FaultsInDeeplyNestedObjectsNameTheWholePath)
{
  // /objects/0 followed by 999 /children/0 steps, the path of the innermost of 1000 levels.
  std::string where = "/objects/0";
  for (int i = 1; i < 1000; ++i)
    where += "/children/0";
  const struct
  {
    std::string deepest;
    std::string message;
  } cases[] = {
      {R"("scale": [1, 1])", where + "/scale: expected an array of 3 numbers"},
      {R"("name": "x", "name": "y")", where + "/name: member given twice, again at "},
      {R"("mode": 1e999)", where + "/mode: invalid JSON at "},
      {R"("tracks": [{"parameter": "scale", "component": "x", "keys": [{"frame": 1, "value": 1}, {"frame": 0, "value": 2}]}])",
       where + "/tracks/0/keys/1/frame: expected a frame after the previous key's frame"},
  };
  for (const auto& c : cases)
  {
    const std::string message = MessageOf(Chain(1000, c.deepest));
    // "bad.json: " is 10 characters, so only the prefix up to the end of the expected message is
    // compared. The place after "again at " or "invalid JSON at " is left unchecked.
    EXPECT_EQ(message.substr(0, c.message.size() + 10), "bad.json: " + c.message) << c.deepest;
  }
  // The members after a long list of children still belong to their object.
  auto chain = Parse(Chain(1000, R"("name": "deepest")"));
  ASSERT_TRUE(chain.IsOk()) << chain.GetError().GetMessage();
  const HostObject* op = chain.GetValue()->FirstObject();
  // The outermost object's position follows its long children list and must still be read as its
  // own.
  EXPECT_EQ(op->GetPosition().x, 1.0);
  int levels = 1;
  // Walks down the first-child chain, counting levels down to the innermost object.
  for (; op->FirstChild(); op = op->FirstChild())
    ++levels;
  EXPECT_EQ(levels, 1000);
  EXPECT_EQ(op->GetName(), "deepest");
}

// A member that needs another one may come before it: the document reads as if they were in order.
TEST(SceneReader, MembersInAnyOrder)
{
  // Both texts hold the same scene. In the shuffled one, "document" with its fps and render size
  // comes last, and key members and object members are reordered.
  const std::string ordered = R"({"document": {"fps": 24, "render": {"width": 200, "height": 100}}, "objects": [
      {"type": "polygon", "name": "P", "points": [[0,0,0],[1,0,0],[1,1,0]], "polygons": [[0,1,2]],
       "uvs": [[[0,0],[1,0],[1,1]]], "tracks": [{"parameter": "points", "keys": [{"frame": 0, "points": [[0,0,0],[1,0,0],[1,1,0]]},
       {"frame": 24, "points": [[0,0,2],[1,0,2],[1,1,2]]}]}]},
      {"type": "camera", "camera": {"fov": 1}}]})";
  const std::string shuffled = R"({"objects": [
      {"tracks": [{"keys": [{"points": [[0,0,0],[1,0,0],[1,1,0]], "frame": 0},
       {"frame": 24, "points": [[0,0,2],[1,0,2],[1,1,2]]}], "parameter": "points"}], "uvs": [[[0,0],[1,0],[1,1]]],
       "polygons": [[0,1,2]], "name": "P", "points": [[0,0,0],[1,0,0],[1,1,0]], "type": "polygon"},
      {"camera": {"fov": 1}, "type": "camera"}], "document": {"render": {"height": 100, "width": 200}, "fps": 24}})";
  for (const std::string& text : {ordered, shuffled})
  {
    auto loaded = Parse(text);
    ASSERT_TRUE(loaded.IsOk()) << loaded.GetError().GetMessage();
    HostDocument& doc = *loaded.GetValue();
    EXPECT_EQ(doc.GetFrameRate(), 24);
    const HostObject* mesh = doc.FirstObject();
    EXPECT_EQ(mesh->GetName(), "P");
    EXPECT_EQ(mesh->GetTag(vlm::TagType::UVW)->GetElementCount(), 1);
    const vlm::Curve* curve = mesh->FindTrack(host::PointAnimationTrackId())->GetCurve();
    ASSERT_EQ(curve->GetKeyCount(), 2);
    // Frame 24 at 24 fps is time 1.0, which holds only if fps is applied although it is read after
    // the keys.
    EXPECT_EQ(curve->GetKey(1)->GetTime().Get(), 1.0);
    double vertical = 0.0;
    ASSERT_TRUE(mesh->NextObject()->GetParameterFloat(
        vlm::ParameterId({vlm::CameraParameter::VerticalFov, vlm::DataType::Real}), vertical));
    // With the 200 by 100 render, the expected tangent of half the vertical angle is half that of
    // fov 1's half angle. This needs the render size, which also comes last in the shuffled text.
    EXPECT_NEAR(std::tan(vertical / 2), std::tan(0.5) / 2, 1e-12);
  }
  // When the needed member is absent altogether, the dependent member is named as the fault.
  EXPECT_EQ(MessageOf(R"({"objects": [{"polygons": [[0,1,2]], "type": "polygon"}]})"),
            "bad.json: /objects/0/polygons: polygons need points");
  EXPECT_EQ(MessageOf(R"({"objects": [{"type": "polygon", "uvs": [], "points": []}]})"),
            "bad.json: /objects/0/uvs: uvs need polygons");
}

// A scene path that is no regular file says what it is; a FIFO is never opened for a blocking read.
TEST(SceneReader, PathsThatAreNoFilesSayWhatTheyAre)
{
  // A folder per process id keeps concurrent runs of this test apart.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("scene_reader_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string fifo = (folder / "scene.json").string();
  // The FIFO sits where a scene file would be, and the reader is expected to name it rather than
  // block reading it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct
  {
    std::string path;
    std::string problem;
  } cases[] = {
      {folder.string(), "is a folder, not a scene document"},
      {fifo, "is a FIFO (named pipe), not a scene document"},
      {"/dev/null", "is not a regular file"},
      {(folder / "missing.json").string(), "no such file"},
      {(folder / "scene.json" / "x.json").string(), "no such file"},
  };
  for (const auto& c : cases)
  {
    auto loaded = host::LoadSceneDocument(c.path);
    ASSERT_FALSE(loaded.IsOk()) << c.path;
    EXPECT_EQ(loaded.GetError().GetMessage(), c.path + ": " + c.problem);
  }
  // Removes the folder and FIFO. It is reached only when no ASSERT above stopped the test.
  std::filesystem::remove_all(folder);
}

} // namespace
