// Data values, data dictionaries and interned identifiers: the JSON value layer.
#pragma once

#include "vlm/string.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vlm
{

// A text interned by the host: equal texts share one object, so keys compare by address.
struct InternedText
{
  std::string text;
};

// A static key object of a plug-in. It registers itself when the library is loaded; the host fills its
// identifier when it initialises the module (ResolveInternedIds).
class InternedId
{
public:
  explicit InternedId(const char* text) : _text(text), _next(Registry()) { Registry() = this; }
  InternedId(const InternedId&) = delete;
  InternedId& operator=(const InternedId&) = delete;

  const char* GetText() const { return _text; }
  const InternedText* Get() const { return _id; }
  void Set(const InternedText* id) { _id = id; }

  // The module's list of key objects, newest first.
  static InternedId*& Registry()
  {
    static InternedId* head = nullptr;
    return head;
  }
  InternedId* Next() const { return _next; }

private:
  const char* _text;
  const InternedText* _id = nullptr;
  InternedId* _next;
};

class DataDictionary;
class DataValue;
using ValueArray = std::vector<DataValue>;
using DictionaryRef = std::shared_ptr<DataDictionary>;
using ArrayRef = std::shared_ptr<ValueArray>;

// One typed JSON value. Dictionaries and arrays are held by reference, as the host counts references.
class DataValue
{
public:
  using Storage = std::variant<std::monostate, int32_t, int64_t, float, double, bool, String, DictionaryRef, ArrayRef>;

  DataValue() = default;
  DataValue(int32_t v) : _v(v) {}
  DataValue(int64_t v) : _v(v) {}
  DataValue(float v) : _v(v) {}
  DataValue(double v) : _v(v) {}
  DataValue(bool v) : _v(v) {}
  DataValue(String v) : _v(std::move(v)) {}
  DataValue(const char* v) : _v(String(v)) {}
  DataValue(DictionaryRef v) : _v(std::move(v)) {}
  DataValue(ArrayRef v) : _v(std::move(v)) {}
  DataValue(ValueArray v) : _v(std::make_shared<ValueArray>(std::move(v))) {}

  const Storage& Get() const { return _v; }
  Storage& Get() { return _v; }

  template <typename T> bool Is() const { return std::holds_alternative<T>(_v); }
  template <typename T> const T& As() const { return std::get<T>(_v); }

private:
  Storage _v;
};

// A JSON object: members keep the order in which they were first set.
class DataDictionary
{
public:
  using Member = std::pair<const InternedText*, DataValue>;

  void SetData(const InternedId& key, DataValue value)
  {
    for (Member& member : _members)
    {
      if (member.first == key.Get())
      {
        member.second = std::move(value);
        return;
      }
    }
    _members.emplace_back(key.Get(), std::move(value));
  }

  const DataValue* Find(const InternedId& key) const
  {
    for (const Member& member : _members)
      if (member.first == key.Get())
        return &member.second;
    return nullptr;
  }

  const std::vector<Member>& Members() const { return _members; }

private:
  std::vector<Member> _members;
};

inline DictionaryRef NewDictionary()
{
  return std::make_shared<DataDictionary>();
}

inline ArrayRef NewArray()
{
  return std::make_shared<ValueArray>();
}

} // namespace vlm
