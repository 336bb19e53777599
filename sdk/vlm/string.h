// The host's text type: UTF-8 inside, with the interface plug-ins are written against.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vlm
{

class String
{
public:
  String() = default;
  // A null pointer gives an empty string.
  String(const char* text) : _text(text ? text : "") {}
  String(std::string text) : _text(std::move(text)) {}
  String(std::string_view text) : _text(text) {}

  String& Append(std::string_view text)
  {
    _text.append(text);
    return *this;
  }
  String& Append(const String& text) { return Append(text.View()); }
  String& Append(const char* text) { return Append(std::string_view(text)); }
  String& Insert(size_t position, std::string_view text)
  {
    // A position past the end is clamped, so the insert becomes an append.
    _text.insert(position < _text.size() ? position : _text.size(), text);
    return *this;
  }
  int64_t GetLength() const { return static_cast<int64_t>(_text.size()); }
  bool IsEmpty() const { return _text.empty(); }

  // Compares text with this string's characters from position on, as far as text reaches; 0 when equal.
  int ComparePart(std::string_view text, int64_t count, int64_t position = 0) const
  {
    std::string_view self(_text);
    // std::string_view::substr throws std::out_of_range when position exceeds the length.
    self = self.substr(static_cast<size_t>(position));
    // A negative count compares the whole rest; otherwise at most count characters, e.g.
    // "abcdef".ComparePart("cd", 2, 2) compares "cd" with "cd" and returns 0.
    if (count >= 0 && static_cast<size_t>(count) < self.size())
      self = self.substr(0, static_cast<size_t>(count));
    return self.compare(text.substr(0, count >= 0 ? static_cast<size_t>(count) : text.size()));
  }
  uint32_t GetHashCode() const
  {
    uint32_t hash = 0;
    // Base-31 polynomial over the bytes, wrapping modulo 2^32, e.g. "ab" gives 97*31+98 = 3105.
    for (unsigned char c : _text)
      hash = hash * 31 + c;
    return hash;
  }

  void SetCString(const char* text, int64_t length = -1)
  {
    // A negative length reads up to the terminator; otherwise exactly length bytes are copied,
    // embedded zeros included.
    _text = length < 0 ? std::string(text ? text : "") : std::string(text, static_cast<size_t>(length));
  }
  const char* GetCString() const { return _text.c_str(); }

  std::string_view View() const { return _text; }
  const std::string& Std() const { return _text; }

  friend bool operator==(const String& a, const String& b) { return a._text == b._text; }
  friend bool operator==(const String& a, std::string_view b) { return a._text == b; }
  friend bool operator==(const String& a, const char* b) { return a._text == b; }

private:
  std::string _text;
};

} // namespace vlm
