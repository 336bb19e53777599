// Faults in JSON documents the host reads (scene documents, description resources), named by their JSON pointer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

// What is wrong with a value and where it is; thrown while a document is read and caught where reading began.
struct JsonFault
{
  std::string where;
  std::string problem;

  // "name: /pointer: problem", with name standing for the document.
  std::string Message(const std::string& name) const { return name + ": " + where + ": " + problem; }
};

[[noreturn]] void Fail(const JsonPointer& at, std::string problem);

} // namespace host
