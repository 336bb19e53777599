// Faults in JSON documents the host reads (scene documents, description resources), named by their JSON pointer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace host
{

// A JSON pointer (RFC 6901) to a value of a document.
class JsonPointer
{
public:
  // The document's root.
  JsonPointer() = default;
  // A member; "~" and "/" in the key are escaped as "~0" and "~1".
  JsonPointer operator/(std::string_view key) const;
  JsonPointer operator/(size_t index) const;
  // The root shows as "/".
  std::string Shown() const;

private:
  explicit JsonPointer(std::string text) : _text(std::move(text)) {}
  std::string _text;
};

// Where a reader is in a document, as the keys and indices it went through. Cheap to change on every value; the
// pointer text is made only when a fault is reported. Keys are not copied: each must outlive its place in the path.
class JsonPath
{
public:
  void Push(std::string_view key) { _steps.push_back({key, 0}); }
  void Push(size_t index) { _steps.push_back({{}, index}); }
  void Pop() { _steps.pop_back(); }
  // Moves the innermost index on to the next element.
  void SetIndex(size_t index) { _steps.back().index = index; }
  size_t Size() const { return _steps.size(); }
  // The key of the innermost step, a member.
  std::string_view LastKey() const { return _steps.back().key; }
  JsonPointer Pointer() const;

private:
  struct Step
  {
    std::string_view key; // empty data() for an index
    size_t index;
  };
  std::vector<Step> _steps;
};

// What is wrong with a value and where it is; thrown while a document is read and caught where reading began.
struct JsonFault
{
  std::string where; // empty for faults of the text that no value can be blamed for
  std::string problem;

  // "name: /pointer: problem", with name standing for the document. Control characters, which a document's keys and
  // broken text can hold, are shown as escapes ("\u0000").
  std::string Message(const std::string& name) const;
};

[[noreturn]] void Fail(const JsonPointer& at, std::string problem);

} // namespace host
