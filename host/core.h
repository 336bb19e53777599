// The host's core framework services: interned texts, JSON text, Base64, diagnostics and string resources.
#pragma once

#include "vlm/host.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace host
{

class CoreServices : public vlm::CoreInterface
{
public:
  CoreServices();
  ~CoreServices() override;
  CoreServices(const CoreServices&) = delete;
  CoreServices& operator=(const CoreServices&) = delete;

  // Equal texts give the same object for the life of the process, whichever CoreServices interned them, so key
  // objects of a plug-in stay valid across host instances. Null text gives null.
  const vlm::InternedText* Intern(const char* text) override;

  // Replaces out with the JSON text of dict. Members keep their order; floats are written in the shortest text that
  // reads back to the same value, always with a fraction or exponent ("1.0"), so they read back as floats; strings
  // are escaped per RFC 8259 and UTF-8 passes through. Pretty text is indented by two spaces, and an array without
  // dictionaries or arrays in it stays on one line. A non-finite number, a member without key, a missing dictionary
  // or array, or nesting deeper than 256 levels is an illegal-argument error naming the member's path; out is then
  // left unchanged.
  vlm::Result<void> ConvertToJSON(const vlm::DataDictionary& dict, bool pretty, vlm::String& out) override;

  // Appends the standard Base64 text (RFC 4648, '=' padding, no line breaks) of size bytes to out.
  vlm::Result<void> EncodeBase64(const uint8_t* data, int64_t size, vlm::String& out) override;

  // Each "@" or "&" of format takes the next argument; placeholders without argument stay as they are. The line goes
  // to the sink without the source location: lines of plug-in errors carry their own.
  void Diagnostic(const char* format, const std::vector<vlm::String>& args, const char* file, int line) override;
  // Receives every diagnostic line from now on; an empty sink restores the default, standard error.
  void SetDiagnosticSink(std::function<void(const std::string&)> sink);

  // The string table folder/strings/strings.json, an object {"10000": "text", ...}. Null when it is missing or not
  // such an object; the reason goes to the diagnostic output.
  void* InitResource(const vlm::Filename& folder) override;
  // The string with that id; empty when the table has none or the handle is not a live one of this host.
  vlm::String LoadString(void* resource, int32_t id) override;
  void FreeResource(void* resource) override;

private:
  struct StringTable;

  void Emit(const std::string& line);

  std::function<void(const std::string&)> _sink;
  std::vector<std::unique_ptr<StringTable>> _resources;
};

} // namespace host
