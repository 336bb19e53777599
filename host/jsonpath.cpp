/*
 * Builds RFC 6901 pointer text from a reader's path of keys and indices, and turns faults into
 * one-line messages. Fail throws the JsonFault that reading code catches.
 */
#include "jsonpath.h"

namespace host
{

JsonPointer JsonPointer::operator/(std::string_view key) const
{
  std::string text = _text;
  text.reserve(text.size() + key.size() + 1);
  text += '/';
  // The key "a/b~c" appends "/a~1b~0c".
  for (char c : key)
  {
    if (c == '~')
      text += "~0";
    else if (c == '/')
      text += "~1";
    else
      text += c;
  }
  return JsonPointer(std::move(text));
}

JsonPointer JsonPointer::operator/(size_t index) const
{
  return JsonPointer(_text + "/" + std::to_string(index));
}

std::string JsonPointer::Shown() const
{
  return _text.empty() ? "/" : _text;
}

JsonPointer JsonPath::Pointer() const
{
  JsonPointer at;
  for (const Step& step : _steps)
    at = step.key.data() ? at / step.key : at / step.index;
  return at;
}

std::string JsonFault::Message(const std::string& name) const
{
  const std::string text = where.empty() ? name + ": " + problem : name + ": " + where + ": " + problem;
  std::string shown;
  shown.reserve(text.size());
  for (unsigned char c : text)
  {
    if (c >= 0x20 && c != 0x7F)
    {
      shown += static_cast<char>(c);
      continue;
    }
    const char* digits = "0123456789abcdef";
    shown.append("\\u00").append(1, digits[c >> 4]).append(1, digits[c & 15]);
  }
  return shown;
}

void Fail(const JsonPointer& at, std::string problem)
{
  throw JsonFault{at.Shown(), std::move(problem)};
}

} // namespace host
