// Reading scene-document JSON with simdjson's on-demand parser: each value is checked as it is read, straight into the
// caller's structures, with no tree in between. A faulty value is named by its JSON pointer, built only when the fault
// is reported; malformed text also by its line and column.
#pragma once

#include "jsonpath.h"
#include "vlm/containers.h"
#include "vlm/types.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <simdjson.h>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host
{

// Text for the parser, followed by the zeroed padding it reads past the end. A large text lies on transparent huge
// pages, which a fresh buffer of many megabytes fills with a fraction of the page faults.
class JsonText
{
public:
  // Room for size bytes, to be filled through Data().
  explicit JsonText(size_t size);
  explicit JsonText(std::string_view text);
  JsonText(const JsonText&) = delete;
  JsonText& operator=(const JsonText&) = delete;
  ~JsonText();

  char* Data() { return _text; }
  operator std::string_view() const { return {_text, _size}; }

private:
  char* _mapping;
  size_t _mappingSize;
  char* _text;
  size_t _size;
};

// An array in a text: where it starts, its size from bracket to bracket, and its rows (the elements that are arrays).
struct ArrayText
{
  size_t offset;
  size_t size;
  size_t count;
};

// A document's text as the parser reads it: the original, or the original with some large arrays cut out down to
// their brackets, as the parser's index of a text takes four bytes per token, more than the text itself. The cut
// arrays are read from the original. Places in the cut text are not those of the file: a fault found there is looked
// for again in the whole text, which names it.
class DocumentText
{
public:
  // original is followed by simdjson::SIMDJSON_PADDING readable bytes; cuts are in text order and apart.
  DocumentText(std::string_view original, std::span<const ArrayText> cuts);

  // Followed by simdjson::SIMDJSON_PADDING readable bytes.
  std::string_view Parsed() const { return _parsed ? std::string_view(*_parsed) : _original; }

  struct CutArray
  {
    std::string_view text; // in the original, from bracket to bracket
    size_t count;          // of rows
  };
  // The array cut out between the brackets at at in the parsed text, if any.
  std::optional<CutArray> CutAt(const char* at) const;

  // "line 3, column 7" in the text at lies in; columns count characters, not bytes.
  std::string LineAndColumn(const char* at) const;

private:
  struct Cut
  {
    size_t parsedOffset;
    ArrayText array;
  };

  std::string_view _original;
  std::unique_ptr<JsonText> _parsed; // none when nothing is cut
  std::vector<Cut> _cuts;
};

using JsonValue = simdjson::ondemand::value;
using JsonArray = simdjson::ondemand::array;
using JsonObject = simdjson::ondemand::object;

class JsonReader
{
public:
  // Reads part, which lies within text's parsed text or is one of its cut arrays; path is where part lies in the
  // document. A container more than maxNesting levels below the nesting base (see SetNestingBase) is a fault wherever
  // a value is refused.
  JsonReader(const DocumentText& text, std::string_view part, JsonPath path, size_t maxNesting);

  // --- where the reader is
  JsonPath& Path() { return _path; }
  // Values count their nesting from this path length on; returns the one before.
  size_t SetNestingBase(size_t pathSize) { return std::exchange(_nestingBase, pathSize); }
  size_t NestingBase() const { return _nestingBase; }
  [[noreturn]] void Fail(std::string problem) const;
  // At a member of the value the path is at.
  [[noreturn]] void Fail(std::string_view key, std::string problem);
  [[noreturn]] void Fail(size_t index, std::string problem);

  // --- the document
  // The root value, which must be an object.
  JsonObject Root();
  // The root of a cut array's reader.
  JsonArray RootArray();
  // After the root: nothing but white space may follow it.
  void ExpectEnd();

  // --- values; a value of the wrong kind is a fault at the path
  JsonObject Object(JsonValue& value);
  JsonArray Array(JsonValue& value);
  double Number(JsonValue& value);
  // False when the value is no number (malformed text is still a fault).
  bool TryNumber(JsonValue& value, double& out);
  int64_t Integer(JsonValue& value);
  int32_t IntegerIn(JsonValue& value, int64_t min, int64_t max);
  bool Bool(JsonValue& value);
  // Valid while this reader lives.
  std::string_view String(JsonValue& value);
  // A string that names one of the choices.
  template <typename T, size_t N> T Choice(JsonValue& value, const std::pair<std::string_view, T> (&choices)[N]);
  // An array of minCount to maxCount numbers into out; returns the count. A wrong count or an element that is not a
  // number is a fault of the array.
  size_t Numbers(JsonValue& value, size_t minCount, size_t maxCount, double* out);
  // The same without a fault: false when the value is not such an array (malformed text is still a fault).
  bool TryNumbers(JsonValue& value, size_t minCount, size_t maxCount, double* out, size_t& count);
  vlm::Vector Vector(JsonValue& value);
  // An integer in the range of int64_t; false when the value is none, with problem set to say why.
  bool TryInteger(JsonValue& value, int64_t& out, std::string& problem);
  // The text of an object, passed over here to be read later by a reader of its own.
  std::string_view ObjectText(JsonValue& value);
  // The array the value stands for when it was cut out of the parsed text, the value left unread: it is read from
  // its text, or by a reader of its own.
  std::optional<DocumentText::CutArray> Cut(JsonValue& value);
  // True when the value is an array, the value left unread.
  bool IsArray(JsonValue& value);

  // --- containers
  // Calls read(value, index) for each element, with the path at the element; returns the count.
  template <typename Read> size_t Elements(JsonArray& array, Read&& read);
  // The elements of a row of at most maxCount values: read(value, index) -> bool is called for each element until one
  // returns false; the elements are counted on, as far as maxCount + 1, so that a wrong count can be reported first.
  struct RowCount
  {
    size_t count;
    size_t refused; // the element read refused, or kNone
  };
  static constexpr size_t kNone = std::numeric_limits<size_t>::max();
  template <typename Read> RowCount Row(JsonArray& array, size_t maxCount, Read&& read);
  // The number of elements, the array left at its start.
  size_t Count(JsonArray& array);
  // Calls read(index, value) for each member in document order, index into names, with the path at the member. A
  // member not in names, or given twice, is a fault. A member read leaves untouched is passed over.
  template <typename Read> void Members(JsonObject& object, std::span<const std::string_view> names, Read&& read);
  // Finds a member before or after the others are read (the object is left at that member: Rewind it before reading
  // it again); false when it is not there.
  bool Find(JsonObject& object, std::string_view name, JsonValue& value);
  void Rewind(JsonObject& object);

  // Refuses a value: before its kind is reported as wrong, a malformed scalar in it or a container nested too deep is
  // reported instead, as that is the real fault.
  void Refuse(JsonValue& value);
  // The same for an array taken from its value, read from its start.
  void Refuse(JsonArray& array) { RefuseContainer(array); }
  // Malformed text at the parser's place.
  [[noreturn]] void Malformed(simdjson::error_code error);
  // Malformed text in a value.
  [[noreturn]] void Malformed(simdjson::error_code error, JsonValue& value);

private:
  void RefuseContainer(JsonArray& array);
  void RefuseContainer(JsonObject& object);
  void CheckNesting() const;
  [[noreturn]] void Malformed(simdjson::error_code error, const char* at);
  // A value read refused: a fault if its text is no JSON value.
  void CheckRefused(JsonValue& value);
  // A scalar of a kind the reader did not ask for: a fault if its text is no JSON value.
  void CheckScalar(JsonValue& value, simdjson::ondemand::json_type type);
  [[noreturn]] void UnknownMember(std::string_view key, JsonValue& value, std::span<const std::string_view> names);
  [[noreturn]] void Repeated(std::string_view key, const char* at);
  [[noreturn]] void FailText(const char* at, std::string problem) const;
  // at is the first byte after the document that is not white space.
  [[noreturn]] void FailAfterDocument(const char* at) const;
  [[noreturn]] void ChoiceFault(std::span<const std::string_view> names);

  const DocumentText& _text;
  std::string_view _part;
  JsonPath _path;
  size_t _maxNesting;
  size_t _nestingBase = 0;
  simdjson::ondemand::parser _parser;
  simdjson::ondemand::document _document;
};

// --- templates

template <typename T, size_t N>
T JsonReader::Choice(JsonValue& value, const std::pair<std::string_view, T> (&choices)[N])
{
  std::string_view text;
  if (value.get_string().get(text) == simdjson::SUCCESS)
  {
    for (const auto& [name, choice] : choices)
      if (text == name)
        return choice;
  }
  else
  {
    Refuse(value);
  }
  std::string_view names[N];
  for (size_t i = 0; i < N; ++i)
    names[i] = choices[i].first;
  ChoiceFault(names);
}

template <typename Read> size_t JsonReader::Elements(JsonArray& array, Read&& read)
{
  _path.Push(size_t(0));
  size_t index = 0;
  for (auto element : array)
  {
    JsonValue value;
    if (const auto error = element.get(value))
      Malformed(error);
    _path.SetIndex(index);
    read(value, index);
    ++index;
  }
  _path.Pop();
  return index;
}

template <typename Read> JsonReader::RowCount JsonReader::Row(JsonArray& array, size_t maxCount, Read&& read)
{
  RowCount row{0, kNone};
  for (auto element : array)
  {
    JsonValue value;
    if (const auto error = element.get(value))
      Malformed(error);
    if (row.refused == kNone && row.count < maxCount && !read(value, row.count))
      row.refused = row.count;
    if (++row.count > maxCount)
      break;
  }
  return row;
}

template <typename Read>
void JsonReader::Members(JsonObject& object, std::span<const std::string_view> names, Read&& read)
{
  uint64_t seen = 0;
  for (auto member : object)
  {
    simdjson::ondemand::field field;
    std::string_view key;
    if (auto error = std::move(member).get(field))
      Malformed(error);
    const char* keyAt = field.key().raw() - 1; // before unescaping, which consumes the key
    if (auto error = field.unescaped_key().get(key))
      Malformed(error);
    JsonValue& value = field.value();
    size_t index = 0;
    while (index < names.size() && names[index] != key)
      ++index;
    if (index == names.size())
      UnknownMember(key, value, names);
    if (seen & (uint64_t(1) << index))
      Repeated(names[index], keyAt);
    seen |= uint64_t(1) << index;
    _path.Push(names[index]);
    read(index, value);
    _path.Pop();
  }
}

} // namespace host
