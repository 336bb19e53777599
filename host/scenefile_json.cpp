/*
 * Holds JSON text and reads it with simdjson's on-demand parser, turning every fault into a
 * JsonFault. JsonText keeps text in an anonymous mapping aligned to a huge page, with padding
 * after it. DocumentText keeps the original text and, if arrays were cut, a parsed copy with each
 * cut array replaced by "[]", which CutAt maps back to the original. JsonReader parses either the
 * whole parsed text or one object's text and tracks a JsonPath, so faults name a JSON pointer.
 * Before reporting a wrong type, Refuse walks the value, so any invalid JSON inside it is reported
 * first, at its line and column.
 */
#include "scenefile_json.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace host
{

namespace
{

using simdjson::error_code;
using JsonType = simdjson::ondemand::json_type;

// Deep enough for the deepest valid document: objects nest 1000 levels, each level two containers deep.
constexpr size_t kParserDepth = 4096;

// "line 3, column 7"; columns count characters, not bytes.
std::string LineAndColumn(std::string_view text, const char* at)
{
  // The offset is clamped to the text, so a place past the end counts as the end. memchr finds
  // each newline before the offset, and the last one marks the start of the line.
  const size_t offset = std::min(static_cast<size_t>(at - text.data()), text.size());
  size_t line = 1;
  size_t lineStart = 0;
  for (const char* c = text.data(); (c = static_cast<const char*>(std::memchr(c, '\n', text.data() + offset - c)));)
  {
    ++line;
    lineStart = static_cast<size_t>(++c - text.data());
  }
  // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx). For "éx" with at on x, the two
  // bytes of é count once, so x is at column 2.
  const size_t column = 1 + static_cast<size_t>(std::count_if(text.data() + lineStart, text.data() + offset,
                                                              [](char c) { return (c & 0xC0) != 0x80; }));
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The first byte of text that does not start or continue a valid UTF-8 sequence, or null.
const char* FindInvalidUtf8(std::string_view text)
{
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  for (size_t i = 0; i < size;)
  {
    // Lead bytes C0, C1 and F5 to FF, as well as a stray continuation byte, keep length 0 and are
    // returned as invalid.
    const unsigned char lead = bytes[i];
    if (lead < 0x80)
    {
      ++i;
      continue;
    }
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF)
      length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
      length = 3;
      low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
      high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
      length = 4;
      low = lead == 0xF0 ? 0x90 : 0x80;
      high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    }
    // Only the second byte has a range narrower than any continuation byte. For example, ED A0 80
    // fails because A0 is above 9F. A sequence cut short by the end of the text is reported at its
    // lead byte.
    if (length == 0 || i + length > size || bytes[i + 1] < low || bytes[i + 1] > high)
      return text.data() + i;
    for (size_t k = 2; k < length; ++k)
      if ((bytes[i + k] & 0xC0) != 0x80)
        return text.data() + i;
    i += length;
  }
  return nullptr;
}

// The first control character inside a string, or the opening quote of a string that is never closed, or null.
const char* FindStringFault(std::string_view text)
{
  const char* opening = nullptr;
  // A backslash inside a string skips the next byte, so an escaped quote does not end the string.
  for (const char* c = text.data(); c < text.data() + text.size(); ++c)
  {
    if (!opening)
    {
      if (*c == '"')
        opening = c;
    }
    else if (*c == '\\')
      ++c;
    else if (*c == '"')
      opening = nullptr;
    else if (static_cast<unsigned char>(*c) < 0x20)
      return c;
  }
  return opening;
}

constexpr const char* kWhiteSpace = " \t\r\n";

// What the brackets of a text show, in the order of the text: the first closing bracket that does not match the open
// one, or the end of a text that leaves brackets open; or else, once the array or object the text starts with is
// closed, the first byte after it that is not white space. Both null when there is no such fault.
struct BracketFault
{
  const char* unmatched = nullptr;
  const char* afterDocument = nullptr;
};

// Keeps a stack of open brackets and skips brackets inside strings. "[}" reports the '}', and "{["
// reports the end of the text. For "{} x" the object closes first, so afterDocument points at the
// x. A root that is not an array or object is never checked for text after it.
BracketFault FindBracketFault(std::string_view text)
{
  const char* const end = text.data() + text.size();
  const size_t first = text.find_first_not_of(kWhiteSpace);
  const bool container = first != std::string_view::npos && (text[first] == '[' || text[first] == '{');
  std::string open;
  bool inString = false;
  for (const char* c = text.data(); c < end; ++c)
  {
    if (inString)
    {
      if (*c == '\\')
        ++c;
      else if (*c == '"')
        inString = false;
    }
    else if (*c == '"')
      inString = true;
    else if (*c == '[' || *c == '{')
      open += *c;
    else if (*c == ']' || *c == '}')
    {
      if (open.empty() || open.back() != (*c == ']' ? '[' : '{'))
        return {c, nullptr};
      open.pop_back();
      if (open.empty() && container)
      {
        const size_t after = text.find_first_not_of(kWhiteSpace, static_cast<size_t>(c + 1 - text.data()));
        return {nullptr, after == std::string_view::npos ? nullptr : text.data() + after};
      }
    }
  }
  return {open.empty() ? nullptr : end, nullptr};
}

// The text of the token that starts at at: up to the next white space or structural character.
std::string_view TokenAt(std::string_view text, const char* at)
{
  const char* end = at;
  const char* last = text.data() + text.size();
  // Used to quote a number or literal in messages; it stops at white space, a comma, a colon or a
  // bracket.
  while (end < last && !std::strchr(" \t\r\n,:[]{}", *end))
    ++end;
  return {at, static_cast<size_t>(end - at)};
}

// The machine's best stage 1 of simdjson, whose index of structural characters (four bytes per token of the text,
// the largest buffer a read fills) lies on transparent huge pages.
class HugePageStage1 final : public simdjson::implementation
{
public:
  explicit HugePageStage1(const simdjson::implementation& best)
      : implementation(best.name(), best.description(), best.required_instruction_sets()), _best(best)
  {
  }

  // Forwards to the best implementation, then advises huge pages for its structural index of
  // capacity four-byte entries.
  error_code create_dom_parser_implementation(
      size_t capacity, size_t maxDepth,
      std::unique_ptr<simdjson::internal::dom_parser_implementation>& made) const noexcept override
  {
    const error_code error = _best.create_dom_parser_implementation(capacity, maxDepth, made);
    if (error == simdjson::SUCCESS)
      vlm::AdviseHugePages(made->structural_indexes.get(), capacity * sizeof(uint32_t));
    return error;
  }
  error_code minify(const uint8_t* text, size_t size, uint8_t* out, size_t& outSize) const noexcept override
  {
    return _best.minify(text, size, out, outSize);
  }
  bool validate_utf8(const char* text, size_t size) const noexcept override { return _best.validate_utf8(text, size); }

private:
  const simdjson::implementation& _best;
};

void UseHugePageStage1()
{
  // The static initializer runs once per process. stage1 is static as well, so the pointer
  // installed in simdjson stays valid for every parser created afterwards.
  static const bool installed = []
  {
    // Naming the active implementation makes simdjson pick the machine's best one first.
    (void)simdjson::get_active_implementation()->name();
    static const HugePageStage1 stage1(*simdjson::get_active_implementation());
    simdjson::get_active_implementation() = &stage1;
    return true;
  }();
  (void)installed;
}

} // namespace

JsonText::JsonText(size_t size) : _size(size)
{
  // One extra huge page lets the text start on a huge-page boundary inside the mapping. The
  // anonymous mapping is zero-filled, so the padding bytes after the text are zeros.
  _mappingSize = size + simdjson::SIMDJSON_PADDING + vlm::HUGE_PAGE_SIZE;
  void* mapping = mmap(nullptr, _mappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED)
    throw std::bad_alloc();
  _mapping = static_cast<char*>(mapping);
  // Rounds the mapping's address up to the next multiple of HUGE_PAGE_SIZE, which must be a power
  // of two for this mask to work.
  _text = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(_mapping) + vlm::HUGE_PAGE_SIZE - 1) &
                                  ~(vlm::HUGE_PAGE_SIZE - 1));
  vlm::AdviseHugePages(_text, size + simdjson::SIMDJSON_PADDING);
}

JsonText::JsonText(std::string_view text) : JsonText(text.size())
{
  std::memcpy(_text, text.data(), text.size());
}

JsonText::~JsonText()
{
  // The whole mapping is unmapped, from _mapping, not from the aligned _text.
  munmap(_mapping, _mappingSize);
}

DocumentText::DocumentText(std::string_view original, std::span<const ArrayText> cuts) : _original(original)
{
  // With no cuts there is no parsed copy, and CutAt finds nothing.
  if (cuts.empty())
    return;
  // Each cut shrinks to the two bytes "[]": a 1000-byte array at offset 50 leaves bytes 0 to 49 in
  // place, puts "[]" at 50, and shifts everything after it back by 998. The cuts must be in
  // ascending order and must not overlap.
  size_t removed = 0;
  for (const ArrayText& cut : cuts)
    removed += cut.size - 2;
  _parsed = std::make_unique<JsonText>(original.size() - removed);
  char* out = _parsed->Data();
  size_t copied = 0; // of the original
  _cuts.reserve(cuts.size());
  for (const ArrayText& cut : cuts)
  {
    out = std::copy(original.data() + copied, original.data() + cut.offset, out);
    // parsedOffset is the place of the '[' in the parsed text. These offsets ascend with the cuts,
    // which CutAt's lower_bound relies on.
    _cuts.push_back({static_cast<size_t>(out - _parsed->Data()), cut});
    *out++ = '[';
    *out++ = ']';
    copied = cut.offset + cut.size;
  }
  std::copy(original.data() + copied, original.data() + original.size(), out);
}

std::optional<DocumentText::CutArray> DocumentText::CutAt(const char* at) const
{
  if (!_parsed)
    return std::nullopt;
  // Only an exact match with the '[' of a replaced array counts; a place inside or beside one
  // returns nothing.
  const auto offset = static_cast<size_t>(at - _parsed->Data());
  const auto cut = std::lower_bound(_cuts.begin(), _cuts.end(), offset,
                                    [](const Cut& c, size_t wanted) { return c.parsedOffset < wanted; });
  if (cut == _cuts.end() || cut->parsedOffset != offset)
    return std::nullopt;
  return CutArray{_original.substr(cut->array.offset, cut->array.size), cut->array.count};
}

std::string DocumentText::LineAndColumn(const char* at) const
{
  const std::string_view parsed = Parsed();
  // std::less_equal<> gives a total order even for pointers into different buffers. Places from a
  // pending reader's text lie outside the parsed copy and are counted in the original.
  const bool inParsed =
      std::less_equal<>()(parsed.data(), at) && std::less_equal<>()(at, parsed.data() + parsed.size());
  return host::LineAndColumn(inParsed ? parsed : _original, at);
}

JsonReader::JsonReader(const DocumentText& text, std::string_view part, JsonPath path, size_t maxNesting)
    : _text(text), _part(part), _path(std::move(path)), _maxNesting(maxNesting)
{
  // simdjson cannot index a text beyond SIMDJSON_MAXSIZE_BYTES.
  if (part.size() > simdjson::SIMDJSON_MAXSIZE_BYTES)
    throw JsonFault{{}, "too large to read: more than " + std::to_string(simdjson::SIMDJSON_MAXSIZE_BYTES) + " bytes"};
  UseHugePageStage1();
  if (_parser.allocate(part.size(), kParserDepth) == simdjson::MEMALLOC)
    throw std::bad_alloc();
  // The capacity tells simdjson that SIMDJSON_PADDING readable bytes follow part. For a pending
  // part, these are the rest of the text and then the padding.
  const error_code error =
      _parser.iterate(part.data(), part.size(), part.size() + simdjson::SIMDJSON_PADDING).get(_document);
  // simdjson reports only an error code at this stage, so each fault is located by scanning the
  // text again.
  switch (error)
  {
  case simdjson::SUCCESS: return;
  case simdjson::MEMALLOC: throw std::bad_alloc();
  case simdjson::EMPTY: FailText(part.data() + part.size(), "no JSON value in the text");
  case simdjson::UTF8_ERROR: FailText(FindInvalidUtf8(part), "invalid UTF-8");
  case simdjson::UNESCAPED_CHARS:
  case simdjson::UNCLOSED_STRING:
  {
    const char* at = FindStringFault(part);
    FailText(at, at && *at == '"' ? "a string is not closed" : "a control character in a string must be escaped");
  }
  default: FailText(part.data(), simdjson::error_message(error));
  }
}

// --- where

void JsonReader::Fail(std::string problem) const
{
  // Throws with the pointer of the current path, for example /document/fps.
  host::Fail(_path.Pointer(), std::move(problem));
}

// Pushes the member name first, so the pointer names the member itself, as in /document/maxFrame.
void JsonReader::Fail(std::string_view key, std::string problem)
{
  _path.Push(key);
  Fail(std::move(problem));
}

void JsonReader::Fail(size_t index, std::string problem)
{
  _path.Push(index);
  Fail(std::move(problem));
}

void JsonReader::FailText(const char* at, std::string problem) const
{
  // A null place, as when FindInvalidUtf8 finds nothing, is reported at the end of the part.
  const char* place = at ? at : _part.data() + _part.size();
  throw JsonFault{{}, "invalid JSON at " + _text.LineAndColumn(place) + ": " + problem};
}

void JsonReader::FailAfterDocument(const char* at) const
{
  throw JsonFault{{}, "text after the end of the document at " + _text.LineAndColumn(at)};
}

void JsonReader::Malformed(error_code error, JsonValue& value)
{
  Malformed(error, value.raw_json_token().data());
}

void JsonReader::Malformed(error_code error)
{
  const char* at = nullptr;
  // If the parser has no location left, the fault is placed at the end of the part.
  if (_document.current_location().get(at) != simdjson::SUCCESS)
    at = _part.data() + _part.size();
  Malformed(error, at);
}

void JsonReader::Malformed(error_code error, const char* at)
{
  bool atEnd = at >= _part.data() + _part.size();
  std::string problem;
  switch (error)
  {
  // from_chars tells the two cases apart: "1e999" is out of range and reported as too large, while
  // a token such as "01" parses without error and so is reported as an invalid number.
  case simdjson::NUMBER_ERROR:
  case simdjson::NUMBER_OUT_OF_RANGE:
  {
    const std::string_view token = TokenAt(_part, at);
    double number = 0.0;
    const auto parsed = std::from_chars(token.data(), token.data() + token.size(), number);
    problem = parsed.ec == std::errc::result_out_of_range ? "number too large for a double" : "invalid number";
    break;
  }
  case simdjson::STRING_ERROR: problem = "invalid escape in a string"; break;
  case simdjson::T_ATOM_ERROR:
  case simdjson::F_ATOM_ERROR:
  // The literal is quoted to at most 16 characters.
  case simdjson::N_ATOM_ERROR: problem = "invalid literal " + std::string(TokenAt(_part, at).substr(0, 16)); break;
  default:
  {
    // The parser finds unbalanced brackets and text after the document late, where it stands; they are reported where
    // they are.
    const BracketFault brackets = FindBracketFault(_part);
    if (brackets.afterDocument)
      FailAfterDocument(brackets.afterDocument);
    if (brackets.unmatched)
    {
      at = brackets.unmatched;
      atEnd = at >= _part.data() + _part.size();
    }
    // The byte is only read when at lies inside the part.
    const auto byte = static_cast<unsigned char>(atEnd ? 0 : *at);
    if (atEnd)
      problem = "the text ends before the document does";
    else if (byte < 0x20 || byte == 0x7F || std::strchr("{}[]:,", byte))
      problem = std::string("unexpected '") + *at + "'";
    else
      problem = "unexpected value";
  }
  }
  // A pointer is added only when the reader is inside some member or element.
  throw JsonFault{_path.Size() ? _path.Pointer().Shown() : std::string(),
                  "invalid JSON at " + _text.LineAndColumn(at) + ": " + problem};
}

// --- the document

JsonObject JsonReader::Root()
{
  JsonObject object;
  const error_code error = _document.get_object().get(object);
  if (error == simdjson::SUCCESS)
    return object;
  // INCORRECT_TYPE means the root is valid JSON but not an object; any other error is malformed
  // text.
  if (error != simdjson::INCORRECT_TYPE)
    Malformed(error);
  JsonType type;
  if (const auto typeError = _document.type().get(type))
    Malformed(typeError);
  if (type == JsonType::array)
  {
    JsonArray array;
    if (const auto arrayError = _document.get_array().get(array))
      Malformed(arrayError);
    // An array root is walked for syntax faults before the type fault below.
    RefuseContainer(array);
  }
  else
  {
    // A scalar root: its text must be a JSON value all the same.
    std::string_view token;
    if (_document.raw_json_token().get(token) == simdjson::SUCCESS)
    {
      const bool literal = token.starts_with("true") || token.starts_with("false") || token.starts_with("null");
      double number = 0.0;
      // A scalar root is checked by its token, since nothing else will read it. A number that does
      // not parse, or a token that is not a number, string or literal, is reported as invalid JSON
      // instead of as the wrong type.
      if (type == JsonType::number && _document.get_double().get(number) != simdjson::SUCCESS)
        FailText(token.data(), "invalid number");
      if (type != JsonType::number && type != JsonType::string && !literal)
        FailText(token.data(), "unexpected value");
    }
  }
  Fail("expected an object");
}

JsonArray JsonReader::RootArray()
{
  JsonArray array;
  if (const auto error = _document.get_array().get(array))
    Malformed(error);
  return array;
}

void JsonReader::ExpectEnd()
{
  const char* at = nullptr;
  // A location is available only if tokens remain after the root value.
  if (_document.current_location().get(at) == simdjson::SUCCESS)
    FailAfterDocument(at);
}

// --- values

JsonObject JsonReader::Object(JsonValue& value)
{
  JsonObject object;
  const error_code error = value.get_object().get(object);
  if (error == simdjson::SUCCESS)
    return object;
  // The same pattern holds for each typed getter: any error other than a wrong type is invalid
  // JSON. A wrong type is first refused, so faults inside the value win, and then reported as the
  // type expected.
  if (error != simdjson::INCORRECT_TYPE)
    Malformed(error);
  Refuse(value);
  Fail("expected an object");
}

JsonArray JsonReader::Array(JsonValue& value)
{
  JsonArray array;
  const error_code error = value.get_array().get(array);
  if (error == simdjson::SUCCESS)
    return array;
  if (error != simdjson::INCORRECT_TYPE)
    Malformed(error);
  Refuse(value);
  Fail("expected an array");
}

double JsonReader::Number(JsonValue& value)
{
  double number = 0.0;
  if (!TryNumber(value, number))
  {
    Refuse(value);
    Fail("expected a number");
  }
  return number;
}

bool JsonReader::TryNumber(JsonValue& value, double& out)
{
  const error_code error = value.get_double().get(out);
  if (error == simdjson::SUCCESS)
    return true;
  if (error != simdjson::INCORRECT_TYPE)
    Malformed(error);
  // On a wrong type the caller may still refuse the value with a message of its own, so only a
  // scalar's own syntax is checked here.
  CheckRefused(value);
  return false;
}

bool JsonReader::TryInteger(JsonValue& value, int64_t& out, std::string& problem)
{
  const error_code error = value.get_int64().get(out);
  if (error == simdjson::SUCCESS)
    return true;
  if (error != simdjson::INCORRECT_TYPE)
    Malformed(error);
  CheckRefused(value);
  simdjson::ondemand::number_type type;
  // get_int64 fails on fractions and on integers above int64's range. The number type tells them
  // apart: 9223372036854775808 gives "integer too large", while 1.5 gives "expected an integer".
  const bool unsignedInteger = value.get_number_type().get(type) == simdjson::SUCCESS &&
                               type == simdjson::ondemand::number_type::unsigned_integer;
  problem = unsignedInteger ? "integer too large" : "expected an integer";
  return false;
}

int64_t JsonReader::Integer(JsonValue& value)
{
  int64_t number = 0;
  std::string problem;
  if (!TryInteger(value, number, problem))
  {
    Refuse(value);
    Fail(std::move(problem));
  }
  return number;
}

int32_t JsonReader::IntegerIn(JsonValue& value, int64_t min, int64_t max)
{
  const int64_t number = Integer(value);
  if (number < min || number > max)
    Fail("expected an integer from " + std::to_string(min) + " to " + std::to_string(max));
  // The cast keeps the value only if min and max lie within int32's range; the callers here pass
  // bounds inside it.
  return static_cast<int32_t>(number);
}

bool JsonReader::Bool(JsonValue& value)
{
  bool flag = false;
  const error_code error = value.get_bool().get(flag);
  if (error == simdjson::SUCCESS)
    return flag;
  if (error != simdjson::INCORRECT_TYPE)
    Malformed(error);
  Refuse(value);
  Fail("expected true or false");
}

std::string_view JsonReader::String(JsonValue& value)
{
  std::string_view text;
  const error_code error = value.get_string().get(text);
  if (error == simdjson::SUCCESS)
    return text;
  if (error != simdjson::INCORRECT_TYPE)
    Malformed(error, value);
  Refuse(value);
  Fail("expected a string");
}

// out must have room for maxCount numbers, and count is set only once the value is an array. The
// result is false for a non-array, for a non-number element, for a count below minCount, or for a
// count above maxCount: with maxCount 3, [1,2,3,4] stops at the fourth element after checking its
// syntax.
bool JsonReader::TryNumbers(JsonValue& value, size_t minCount, size_t maxCount, double* out, size_t& count)
{
  JsonArray array;
  const error_code error = value.get_array().get(array);
  if (error == simdjson::INCORRECT_TYPE)
  {
    CheckRefused(value);
    return false;
  }
  if (error)
    Malformed(error);
  count = 0;
  for (auto element : array)
  {
    JsonValue number;
    if (const auto elementError = element.get(number))
      Malformed(elementError);
    if (count == maxCount)
    {
      CheckRefused(number);
      return false;
    }
    if (!TryNumber(number, out[count]))
      return false;
    ++count;
  }
  return count >= minCount;
}

size_t JsonReader::Numbers(JsonValue& value, size_t minCount, size_t maxCount, double* out)
{
  size_t count = 0;
  if (!TryNumbers(value, minCount, maxCount, out, count))
  {
    // The message reads "3" when both counts are equal and "2 or 3" otherwise.
    const std::string counts =
        minCount == maxCount ? std::to_string(minCount) : std::to_string(minCount) + " or " + std::to_string(maxCount);
    Fail("expected an array of " + counts + " numbers");
  }
  return count;
}

vlm::Vector JsonReader::Vector(JsonValue& value)
{
  double xyz[3];
  Numbers(value, 3, 3, xyz);
  return {xyz[0], xyz[1], xyz[2]};
}

std::string_view JsonReader::ObjectText(JsonValue& value)
{
  JsonObject object = Object(value);
  std::string_view text;
  // raw_json gives the object's whole text and consumes it, so the caller does not read its
  // members here.
  if (const auto error = object.raw_json().get(text))
    Malformed(error);
  return text;
}

std::optional<DocumentText::CutArray> JsonReader::Cut(JsonValue& value)
{
  // The token of a cut array starts at the '[' of its "[]" in the parsed text, which is what CutAt
  // matches.
  return _text.CutAt(value.raw_json_token().data());
}

bool JsonReader::IsArray(JsonValue& value)
{
  JsonType type;
  if (const auto error = value.type().get(type))
    Malformed(error);
  return type == JsonType::array;
}

// --- containers

size_t JsonReader::Count(JsonArray& array)
{
  size_t count = 0;
  if (const auto error = array.count_elements().get(count))
    Malformed(error);
  return count;
}

bool JsonReader::Find(JsonObject& object, std::string_view name, JsonValue& value)
{
  // find_field_unordered may search past the cursor and wrap around, so callers rewind the object
  // before walking it again.
  const error_code error = object.find_field_unordered(name).get(value);
  if (error == simdjson::NO_SUCH_FIELD)
    return false;
  if (error)
    Malformed(error);
  return true;
}

void JsonReader::Rewind(JsonObject& object)
{
  bool started = false;
  if (const auto error = object.reset().get(started))
    Malformed(error);
}

// Refuses the value before failing and lists every known name, as in "unknown member (known here:
// fps, frame, ...)".
void JsonReader::UnknownMember(std::string_view key, JsonValue& value, std::span<const std::string_view> names)
{
  _path.Push(key);
  Refuse(value);
  std::string list;
  for (std::string_view name : names)
    list.append(list.empty() ? "" : ", ").append(name);
  Fail("unknown member (known here: " + list + ")");
}

// The pointer names the member, and the message gives the line and column at.
void JsonReader::Repeated(std::string_view key, const char* at)
{
  _path.Push(key);
  Fail("member given twice, again at " + _text.LineAndColumn(at));
}

void JsonReader::ChoiceFault(std::span<const std::string_view> names)
{
  std::string list;
  // Quotes each name and puts "or" before the last: "a", "b" or "c"; a single name gives "a".
  for (size_t i = 0; i < names.size(); ++i)
    list.append(i == 0 ? "" : i + 1 == names.size() ? " or " : ", ").append(1, '"').append(names[i]).append(1, '"');
  Fail("expected " + list);
}

// --- refused values

void JsonReader::Refuse(JsonValue& value)
{
  // Walks arrays and objects recursively and checks every scalar in them, so the first invalid
  // JSON anywhere in the value is reported.
  JsonType type;
  if (const auto error = value.type().get(type))
    Malformed(error);
  if (type == JsonType::array)
  {
    JsonArray array;
    if (const auto error = value.get_array().get(array))
      Malformed(error);
    RefuseContainer(array);
  }
  else if (type == JsonType::object)
  {
    JsonObject object;
    if (const auto error = value.get_object().get(object))
      Malformed(error);
    RefuseContainer(object);
  }
  else
  {
    CheckScalar(value, type);
  }
}

void JsonReader::CheckNesting() const
{
  // Depth is the path's length beyond _nestingBase. SceneReader moves the base to each object, so
  // only values nested inside a single object count.
  if (_path.Size() - _nestingBase > _maxNesting)
    Fail("nested deeper than any value of a scene document");
}

void JsonReader::RefuseContainer(JsonArray& array)
{
  CheckNesting();
  Elements(array, [this](JsonValue& value, size_t) { Refuse(value); });
}

void JsonReader::RefuseContainer(JsonObject& object)
{
  CheckNesting();
  for (auto member : object)
  {
    simdjson::ondemand::field field;
    std::string_view key;
    if (auto error = std::move(member).get(field))
      Malformed(error);
    if (auto error = field.unescaped_key().get(key))
      Malformed(error);
    // Each key is pushed while its value is refused, so a deeper fault is named by its full
    // pointer.
    _path.Push(key);
    Refuse(field.value());
    _path.Pop();
  }
}

void JsonReader::CheckRefused(JsonValue& value)
{
  JsonType type;
  if (const auto error = value.type().get(type))
    Malformed(error);
  CheckScalar(value, type);
}

void JsonReader::CheckScalar(JsonValue& value, JsonType type)
{
  // A wrong type on a scalar whose json_type is already known means a bad token. It is turned into
  // the syntax error of that kind, so Malformed reports, for example, an invalid number or an
  // invalid literal.
  error_code error = simdjson::SUCCESS;
  switch (type)
  {
  case JsonType::number:
  {
    double number = 0.0;
    error = value.get_double().get(number);
    if (error == simdjson::INCORRECT_TYPE)
      error = simdjson::NUMBER_ERROR;
    break;
  }
  case JsonType::boolean:
  {
    bool flag = false;
    error = value.get_bool().get(flag);
    if (error == simdjson::INCORRECT_TYPE)
      error = simdjson::T_ATOM_ERROR;
    break;
  }
  case JsonType::null:
  {
    bool isNull = false;
    if (value.is_null().get(isNull) != simdjson::SUCCESS || !isNull)
      error = simdjson::N_ATOM_ERROR;
    break;
  }
  case JsonType::string:
  {
    std::string_view text;
    // Reading the string checks its escapes, and a bad one is reported as STRING_ERROR.
    error = value.get_string().get(text);
    break;
  }
  default: break;
  }
  if (error)
    Malformed(error, value);
}

} // namespace host
