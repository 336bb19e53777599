/*
 * Provides the host's core services: it interns texts in one process-wide set, writes a data
 * dictionary as JSON, encodes bytes as Base64, formats diagnostics and sends them on, and loads
 * string resources from JSON. ConvertToJSON first sizes the text with DictionaryBound so that
 * JsonWriter appends into a single allocation. When JsonWriter fails, it records the message, and
 * each level it unwinds through adds its step to the error path. InitResource returns the address
 * of a table that _resources owns. LoadString and FreeResource find tables by comparing against
 * that address.
 */
#include "core.h"

#include "vlm/containers.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace host
{

namespace
{

// ---- interned texts ----

struct InternHash
{
  using is_transparent = void;
  // Hashes the plain view, so looking up a string_view needs no InternedText. The transparent hash
  // and equality together allow that mixed lookup.
  size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  size_t operator()(const vlm::InternedText& text) const noexcept { return (*this)(std::string_view(text.text)); }
};

struct InternEqual
{
  using is_transparent = void;
  static std::string_view View(std::string_view text) { return text; }
  // Either argument may be a view or an element, so the template below compares any mix of the
  // two.
  static std::string_view View(const vlm::InternedText& text) { return text.text; }
  template <typename A, typename B> bool operator()(const A& a, const B& b) const noexcept
  {
    return View(a) == View(b);
  }
};

// Set elements never move, so their addresses serve as identifiers.
struct InternTable
{
  // Guards texts. Intern holds it across both the find and the insert, so two threads cannot add
  // the same text twice.
  std::mutex mutex;
  std::unordered_set<vlm::InternedText, InternHash, InternEqual> texts;
};

InternTable& Interned()
{
  // A function-local static is built on first use, and the language makes its initialization
  // thread-safe. Every CoreServices instance shares it.
  static InternTable table;
  return table;
}

// ---- JSON text ----

constexpr int kMaxJsonDepth = 256;

bool NeedsEscape(unsigned char c)
{
  return c < 0x20 || c == '"' || c == '\\';
}

// The first of the 16 bytes at block that JSON text must escape, or 16; long texts (data URIs) are scanned a block at a
// time.
size_t FirstEscapeInBlock(const char* block)
{
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
  // The unsigned minimum with 0x1F equals the byte exactly when the byte is 0x1F or below, which
  // marks control characters.
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
  const __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
  // movemask gives one bit per byte, with the lowest bit for the first byte. For example, a quote
  // at byte 3 gives 0b1000, and countr_zero returns 3.
  const auto found = static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash))));
  return found ? static_cast<size_t>(std::countr_zero(found)) : 16;
#else
  // Portable path that checks the block one byte at a time.
  for (size_t i = 0; i < 16; ++i)
    if (NeedsEscape(static_cast<unsigned char>(block[i])))
      return i;
  return 16;
#endif
}

// The position of the first byte from start on that JSON text must escape, or the text's size.
size_t FindEscape(std::string_view text, size_t start)
{
  size_t i = start;
  // Whole 16-byte blocks come first, and the leftover tail is checked byte by byte. For a 20-byte
  // text, one block covers 0..15 and the loop below covers 16..19.
  for (; i + 16 <= text.size(); i += 16)
    if (const size_t found = FirstEscapeInBlock(text.data() + i); found < 16)
      return i + found;
  for (; i < text.size(); ++i)
    if (NeedsEscape(static_cast<unsigned char>(text[i])))
      return i;
  return text.size();
}

// At least the length of the text that JsonWriter makes of a value at a depth, so that the text is allocated once: a
// data URI of hundreds of megabytes would otherwise be copied whole when the text outgrows its allocation.
size_t TextBound(const vlm::DataValue& value, int depth, bool pretty);

size_t NewLineBound(int depth, bool pretty)
{
  // Matches NewLine: one '\n' and two spaces per level when pretty, and nothing when compact.
  return pretty ? 1 + 2 * static_cast<size_t>(depth) : 0;
}

size_t StringBound(std::string_view text)
{
  // Each escaped byte grows by at most five characters. For a, quote, b, the bound is 2 + 3 + 5 =
  // 10, while the written text has 6 characters.
  constexpr size_t LONGEST_ESCAPE = 6; // \u00XX
  size_t escapes = 0;
  for (size_t i = FindEscape(text, 0); i < text.size(); i = FindEscape(text, i + 1))
    ++escapes;
  return 2 + text.size() + escapes * (LONGEST_ESCAPE - 1);
}

size_t DictionaryBound(const vlm::DataDictionary& dict, int depth, bool pretty)
{
  // Each member allows three characters for the comma, the colon and the space after it. A missing
  // key adds nothing because the writer fails there.
  size_t size = 2 + NewLineBound(depth, pretty);
  for (const auto& [key, member] : dict.Members())
    size +=
        3 + NewLineBound(depth + 1, pretty) + (key ? StringBound(key->text) : 0) + TextBound(member, depth + 1, pretty);
  return size;
}

size_t TextBound(const vlm::DataValue& value, int depth, bool pretty)
{
  constexpr size_t LONGEST_NUMBER = 66; // to_chars into 64 characters, then ".0"
  // Deeper nesting fails the writer before it writes that far.
  if (depth > kMaxJsonDepth + 1)
    return 0;
  const auto bound = [&](const auto& v) -> size_t
  {
    using T = std::decay_t<decltype(v)>;
    if constexpr (std::is_same_v<T, vlm::String>)
      return StringBound(v.View());
    else if constexpr (std::is_same_v<T, vlm::DictionaryRef>)
      return v ? DictionaryBound(*v, depth, pretty) : 0;
    else if constexpr (std::is_same_v<T, vlm::ArrayRef>)
    {
      // Two characters per element cover the ", " separator. Newlines are counted even for
      // one-line arrays, so the bound can only be too large, never too small.
      size_t size = 2 + NewLineBound(depth, pretty);
      for (size_t i = 0; v && i < v->size(); ++i)
        size += 2 + NewLineBound(depth + 1, pretty) + TextBound((*v)[i], depth + 1, pretty);
      return size;
    }
    else
      return LONGEST_NUMBER; // also null, true and false
  };
  return std::visit(bound, value.Get());
}

// Writes JSON into one string. A failure records what went wrong; each enclosing level then prepends its step to the
// path, so the path costs nothing unless something fails.
class JsonWriter
{
public:
  // Appends straight to out. On failure, the partial text is left there for the caller to discard.
  JsonWriter(std::string& out, bool pretty) : _out(out), _pretty(pretty) {}

  bool WriteDictionary(const vlm::DataDictionary& dict, int depth)
  {
    // Checked before anything is written, so an overly deep document fails without recursing
    // further.
    if (depth > kMaxJsonDepth)
      return Fail("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    const auto& members = dict.Members();
    if (members.empty())
    {
      _out += "{}";
      return true;
    }
    _out += '{';
    for (size_t i = 0; i < members.size(); ++i)
    {
      const auto& [key, value] = members[i];
      if (!key)
        return Fail("member " + std::to_string(i) + " without a key");
      if (i > 0)
        _out += ',';
      NewLine(depth + 1);
      WriteString(key->text);
      _out += _pretty ? ": " : ":";
      // The inner failure has already added its own steps. For example, an error at element 2 of
      // array "a" first prepends "/2", then "/a", giving "/a/2".
      if (!WriteValue(value, depth + 1))
        return Prepend(key->text);
    }
    NewLine(depth);
    _out += '}';
    return true;
  }

  const std::string& ErrorText() const { return _error; }
  // An empty path means the top-level dictionary itself failed, such as a member without a key.
  std::string ErrorPath() const { return _path.empty() ? "the document root" : _path; }

private:
  bool WriteArray(const vlm::ValueArray& array, int depth)
  {
    if (depth > kMaxJsonDepth)
      return Fail("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    if (array.empty())
    {
      _out += "[]";
      return true;
    }
    // Arrays of plain values (long number lists) stay on one line.
    bool oneLine = !_pretty || std::none_of(array.begin(), array.end(), IsContainer);
    _out += '[';
    for (size_t i = 0; i < array.size(); ++i)
    {
      if (i > 0)
        _out += oneLine && _pretty ? ", " : ",";
      if (!oneLine)
        NewLine(depth + 1);
      if (!WriteValue(array[i], depth + 1))
        return Prepend(std::to_string(i));
    }
    if (!oneLine)
      NewLine(depth);
    _out += ']';
    return true;
  }

  bool WriteValue(const vlm::DataValue& value, int depth)
  {
    // std::visit calls the Write overload that matches the stored alternative.
    return std::visit([&](const auto& v) { return Write(v, depth); }, value.Get());
  }

  bool Write(std::monostate, int)
  {
    _out += "null";
    return true;
  }
  bool Write(bool v, int)
  {
    _out += v ? "true" : "false";
    return true;
  }
  bool Write(int32_t v, int) { return WriteNumber(v); }
  bool Write(int64_t v, int) { return WriteNumber(v); }
  bool Write(float v, int) { return WriteNumber(v); }
  bool Write(double v, int) { return WriteNumber(v); }
  bool Write(const vlm::String& v, int)
  {
    WriteString(v.View());
    return true;
  }
  bool Write(const vlm::DictionaryRef& v, int depth)
  {
    return v ? WriteDictionary(*v, depth) : Fail("missing dictionary");
  }
  bool Write(const vlm::ArrayRef& v, int depth) { return v ? WriteArray(*v, depth) : Fail("missing array"); }

  template <typename T> bool WriteNumber(T v)
  {
    if constexpr (std::is_floating_point_v<T>)
    {
      if (!std::isfinite(v))
        return Fail("non-finite number");
    }
    // std::to_chars without a format writes the shortest text that reads back to the same value,
    // and 64 characters hold every such integer or double.
    char text[64];
    char* end = std::to_chars(text, text + sizeof(text), v).ptr;
    _out.append(text, end);
    if constexpr (std::is_floating_point_v<T>)
    {
      // A whole float such as 2.0 would otherwise print as "2" and read back as an integer. Text
      // with an exponent, such as 1e+20, already reads as a float.
      if (std::none_of(text, end, [](char c) { return c == '.' || c == 'e'; }))
        _out += ".0";
    }
    return true;
  }

  void WriteString(std::string_view text)
  {
    _out += '"';
    size_t plain = 0; // start of the run not yet written
    // Copies the plain run before each escape in one append. For ab, quote, c, it appends "ab",
    // then the escape, and then "c".
    for (size_t i = FindEscape(text, 0); i < text.size(); i = FindEscape(text, i + 1))
    {
      _out.append(text.data() + plain, i - plain);
      WriteEscape(static_cast<unsigned char>(text[i]));
      plain = i + 1;
    }
    _out.append(text.data() + plain, text.size() - plain);
    _out += '"';
  }

  void WriteEscape(unsigned char c)
  {
    switch (c)
    {
    case '"': _out += "\\\""; return;
    case '\\': _out += "\\\\"; return;
    case '\b': _out += "\\b"; return;
    case '\f': _out += "\\f"; return;
    case '\n': _out += "\\n"; return;
    case '\r': _out += "\\r"; return;
    case '\t': _out += "\\t"; return;
    default: break;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
    _out.append(escape, sizeof(escape));
  }

  void NewLine(int depth)
  {
    if (!_pretty)
      return;
    _out += '\n';
    _out.append(static_cast<size_t>(depth) * 2, ' ');
  }

  static bool IsContainer(const vlm::DataValue& v) { return v.Is<vlm::DictionaryRef>() || v.Is<vlm::ArrayRef>(); }

  // Only the innermost failure sets the message; outer levels only add path steps through Prepend.
  bool Fail(std::string what)
  {
    _error = std::move(what);
    return false;
  }

  bool Prepend(std::string_view step)
  {
    _path.insert(0, step);
    _path.insert(0, 1, '/');
    return false;
  }

  std::string& _out;
  bool _pretty;
  std::string _error;
  std::string _path;
};

// ---- Base64 ----

size_t Base64Length(size_t size)
{
  // Four characters per started group of three bytes: 4 bytes make 2 groups, which is 8
  // characters.
  return (size + 2) / 3 * 4;
}

// The Base64 characters of every 12-bit value, two per entry, so that three bytes take two look-ups.
struct Base64Pairs
{
  // 4096 entries cover every 12-bit value. The first character comes from the high six bits and
  // the second from the low six.
  char pairs[4096][2];

  Base64Pairs()
  {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t v = 0; v < 4096; ++v)
    {
      pairs[v][0] = kAlphabet[v >> 6];
      pairs[v][1] = kAlphabet[v & 0x3F];
    }
  }
};

// Writes Base64Length(size) characters to out.
void EncodeBase64Into(const uint8_t* data, size_t size, char* out)
{
  // Built once, on the first call.
  static const Base64Pairs table;
  size_t i = 0;
  for (; i + 3 <= size; i += 3)
  {
    // Three bytes make 24 bits. The top 12 bits select the first two characters and the low 12
    // bits the last two, so group 0x4D616E uses entries 0x4D6 and 0x16E.
    const uint32_t group = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    std::memcpy(out, table.pairs[group >> 12], 2);
    std::memcpy(out + 2, table.pairs[group & 0xFFF], 2);
    out += 4;
  }
  const size_t rest = size - i;
  if (rest == 0)
    return;
  // Missing bytes count as zero. One leftover byte gives two characters and "==", and two leftover
  // bytes give three characters and "=".
  const uint32_t group = uint32_t(data[i]) << 16 | (rest == 2 ? uint32_t(data[i + 1]) << 8 : 0);
  std::memcpy(out, table.pairs[group >> 12], 2);
  out[2] = rest == 2 ? table.pairs[group & 0xFFF][0] : '=';
  out[3] = '=';
}

// ---- diagnostics ----

std::string FormatDiagnostic(const char* format, const std::vector<vlm::String>& args)
{
  std::string line;
  size_t next = 0;
  // A null format counts as empty. Each '@' or '&' takes the next argument; markers beyond the
  // last argument are kept as they are, and extra arguments are ignored.
  for (const char* c = format ? format : ""; *c; ++c)
  {
    if ((*c == '@' || *c == '&') && next < args.size())
      line += args[next++].View();
    else
      line += *c;
  }
  return line;
}

void WriteToStandardError(const std::string& line)
{
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

// ---- string resources ----

bool ParseResourceId(std::string_view text, int32_t& id)
{
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // The whole text must be the number, so "12a", " 12", "+12" and empty text are all rejected,
  // while "-3" is accepted.
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

} // namespace

struct CoreServices::StringTable
{
  std::unordered_map<int32_t, std::string> strings;
};

CoreServices::CoreServices() = default;
CoreServices::~CoreServices() = default;

const vlm::InternedText* CoreServices::Intern(const char* text)
{
  // A null text interns to null.
  if (!text)
    return nullptr;
  InternTable& table = Interned();
  std::lock_guard lock(table.mutex);
  auto found = table.texts.find(std::string_view(text));
  if (found != table.texts.end())
    return &*found;
  // Returns the element's address. That address stays valid across rehashing because elements of
  // an unordered_set never move.
  return &*table.texts.insert(vlm::InternedText{text}).first;
}

vlm::Result<void> CoreServices::ConvertToJSON(const vlm::DataDictionary& dict, bool pretty, vlm::String& out)
{
  try
  {
    std::string text;
    // Reserving the full bound up front means appends never reallocate, even for very long data
    // URIs.
    vlm::ReserveOnHugePages(text, DictionaryBound(dict, 0, pretty));
    JsonWriter writer(text, pretty);
    if (!writer.WriteDictionary(dict, 0))
      return VLM_ERROR(ILLEGALARGUMENT, "JSON: " + writer.ErrorText() + " at " + writer.ErrorPath());
    // out is replaced only on success, so a failed call leaves it unchanged.
    out = vlm::String(std::move(text));
    return {};
  }
  catch (const std::bad_alloc&)
  {
    return VLM_ERROR(OUTOFMEMORY, "JSON: out of memory");
  }
  catch (const std::length_error&)
  {
    return VLM_ERROR(OUTOFMEMORY, "JSON: text too long");
  }
}

vlm::Result<void> CoreServices::EncodeBase64(const uint8_t* data, int64_t size, vlm::String& out)
{
  // Rejects a negative size and null data with bytes to read. Null data with size zero is accepted
  // and only copies out.
  if (size < 0 || (!data && size > 0))
    return VLM_ILLEGAL_ARGUMENT("size >= 0 && (data || size == 0)");
  try
  {
    // One allocation for the text already there and the new characters.
    const size_t prefix = out.Std().size();
    // For example, a 5-character out and 4 bytes give length 8. The text is resized to 13, and the
    // encoder fills positions 5 to 12.
    const size_t length = Base64Length(static_cast<size_t>(size));
    std::string text;
    vlm::ReserveOnHugePages(text, prefix + length);
    text.append(out.View());
    // resize creates the space that EncodeBase64Into then overwrites.
    text.resize(prefix + length);
    EncodeBase64Into(data, static_cast<size_t>(size), text.data() + prefix);
    out = vlm::String(std::move(text));
    return {};
  }
  catch (const std::bad_alloc&)
  {
    return VLM_ERROR(OUTOFMEMORY, "Base64: out of memory");
  }
  catch (const std::length_error&)
  {
    return VLM_ERROR(OUTOFMEMORY, "Base64: text too long");
  }
}

// The file and line arguments are not used.
void CoreServices::Diagnostic(const char* format, const std::vector<vlm::String>& args, const char*, int)
{
  Emit(FormatDiagnostic(format, args));
}

void CoreServices::SetDiagnosticSink(std::function<void(const std::string&)> sink)
{
  // An empty sink sends lines back to standard error.
  _sink = std::move(sink);
}

void CoreServices::Emit(const std::string& line)
{
  if (_sink)
    _sink(line);
  else
    WriteToStandardError(line);
}

void* CoreServices::InitResource(const vlm::Filename& folder)
{
  const std::string path = (folder + "strings" + "strings.json").GetString().Std();
  std::ifstream file(path, std::ios::binary);
  if (!file)
  {
    Emit("Resource: cannot read " + path);
    return nullptr;
  }
  // Parsing with exceptions disabled yields a discarded value instead of throwing on malformed
  // JSON.
  nlohmann::json json = nlohmann::json::parse(file, nullptr, false);
  if (json.is_discarded() || !json.is_object())
  {
    Emit("Resource: " + path + ": expected a JSON object");
    return nullptr;
  }
  auto table = std::make_unique<StringTable>();
  // One bad entry rejects the whole file, and nothing is kept. If two keys parse to the same id,
  // such as "1" and "01", emplace keeps the first one met.
  for (const auto& [key, value] : json.items())
  {
    int32_t id = 0;
    if (!ParseResourceId(key, id) || !value.is_string())
    {
      Emit("Resource: " + path + ": /" + key + ": expected a string under a numeric id");
      return nullptr;
    }
    table->strings.emplace(id, value.get<std::string>());
  }
  _resources.push_back(std::move(table));
  // The handle is the table's address. It stays valid until FreeResource, because unique_ptr keeps
  // the table in place when the vector grows.
  return _resources.back().get();
}

vlm::String CoreServices::LoadString(void* resource, int32_t id)
{
  // Linear search by handle. An unknown or freed handle, or an id that is not present, yields an
  // empty String.
  for (const auto& table : _resources)
  {
    if (table.get() != resource)
      continue;
    auto found = table->strings.find(id);
    return found == table->strings.end() ? vlm::String() : vlm::String(found->second);
  }
  return {};
}

void CoreServices::FreeResource(void* resource)
{
  // Removes and destroys the matching table; a handle that is not found changes nothing.
  std::erase_if(_resources, [resource](const auto& table) { return table.get() == resource; });
}

} // namespace host
