// Results and errors shared by the host and its plug-ins.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace vlm
{

// Error categories; ErrorClassName maps each one to the host's identifier string.
enum class ErrorClass
{
  ILLEGALARGUMENT,
  ILLEGALSTATE,
  OUTOFMEMORY,
  NULLPTR,
  FUNCTIONNOTIMPLEMENTED,
  UNKNOWN,
  UNEXPECTED,
};

// The host's identifier of an error class ("net.norvax.error.*").
inline const char* ErrorClassName(ErrorClass cls)
{
  switch (cls)
  {
  case ErrorClass::ILLEGALARGUMENT: return "net.norvax.error.illegalargument";
  case ErrorClass::ILLEGALSTATE: return "net.norvax.error.illegalstate";
  case ErrorClass::OUTOFMEMORY: return "net.norvax.error.outofmemory";
  case ErrorClass::NULLPTR: return "net.norvax.error.nullptr";
  case ErrorClass::FUNCTIONNOTIMPLEMENTED: return "net.norvax.error.functionnotimplemented";
  case ErrorClass::UNKNOWN: return "net.norvax.error.unknown";
  case ErrorClass::UNEXPECTED: return "net.norvax.error.unexpected";
  }
  // Reached only for a value outside the listed enumerators, e.g. one cast from an integer.
  return "net.norvax.error.unknown";
}

// An error's class, message and raising location. The file name is kept as a pointer, not copied,
// so it must outlive the Error; the __FILE__ literals the macros pass do.
class Error
{
public:
  Error(ErrorClass cls, std::string message, const char* file, int line)
      : _class(cls), _message(std::move(message)), _file(file), _line(line)
  {
  }

  ErrorClass GetClass() const { return _class; }
  const std::string& GetMessage() const { return _message; }
  const char* GetFile() const { return _file; }
  int GetLine() const { return _line; }

  void SetMessage(std::string message) { _message = std::move(message); }
  void SetLocation(const char* file, int line)
  {
    _file = file;
    _line = line;
  }

  // One line for diagnostics: "message [file:line]".
  std::string ToString() const
  {
    std::string text = _message.empty() ? ErrorClassName(_class) : _message;
    return text + " [" + (_file ? _file : "?") + ":" + std::to_string(_line) + "]";
  }

private:
  ErrorClass _class;
  std::string _message;
  const char* _file;
  int _line;
};

inline std::string IllegalArgumentText(const std::string& condition)
{
  // The condition is the one that should have held, e.g. "x > 0" gives "Illegal argument:
  // Condition x > 0 not fulfilled. " with its trailing space.
  return "Illegal argument: Condition " + condition + " not fulfilled. ";
}

inline std::string IllegalStateText(const std::string& condition)
{
  return "Illegal state: Condition " + condition + " not fulfilled. ";
}

// A value or an error. Result<void> holds only the error, if any.
template <typename T> class [[nodiscard]] Result
{
public:
  // Both constructors are implicit, so a function returning Result can return either a plain value
  // or an Error.
  Result(T value) : _data(std::move(value)) {}
  Result(Error error) : _data(std::move(error)) {}

  // Alternative 0 of the variant is the value, 1 the error.
  bool IsOk() const { return _data.index() == 0; }
  explicit operator bool() const { return IsOk(); }
  // std::get throws std::bad_variant_access when the result holds an error, as GetError does on a
  // success.
  T& GetValue() { return std::get<0>(_data); }
  const T& GetValue() const { return std::get<0>(_data); }
  const Error& GetError() const { return std::get<1>(_data); }

private:
  std::variant<T, Error> _data;
};

// The error sits behind a shared_ptr, so copies of a failed result share one Error; a
// default-constructed result, as from "return {}", is a success.
template <> class [[nodiscard]] Result<void>
{
public:
  Result() = default;
  Result(Error error) : _error(std::make_shared<Error>(std::move(error))) {}

  bool IsOk() const { return !_error; }
  explicit operator bool() const { return IsOk(); }
  // Only valid when IsOk() is false; a success holds a null pointer here.
  const Error& GetError() const { return *_error; }

private:
  std::shared_ptr<Error> _error;
};

using ResultOk = Result<void>;

} // namespace vlm

// Error construction with the raising source location.
#define VLM_ERROR(cls, message) ::vlm::Error(::vlm::ErrorClass::cls, (message), __FILE__, __LINE__)
// The condition text is the requirement that failed, e.g. VLM_ILLEGAL_ARGUMENT("size % 4 == 0").
#define VLM_ILLEGAL_ARGUMENT(condition) VLM_ERROR(ILLEGALARGUMENT, ::vlm::IllegalArgumentText(condition))
#define VLM_ILLEGAL_STATE(condition) VLM_ERROR(ILLEGALSTATE, ::vlm::IllegalStateText(condition))

// Returns the error of a failed result from the enclosing function.
#define VLM_TRY(expr)                                                                                                  \
  do                                                                                                                   \
  {                                                                                                                    \
    auto&& vlmTryResult_ = (expr);                                                                                     \
    if (!vlmTryResult_.IsOk())                                                                                         \
      return vlmTryResult_.GetError();                                                                                 \
  } while (false)

// Binds the value of a successful result to a new variable, or returns the error.
#define VLM_TRY_ASSIGN_IMPL(var, tmp, expr)                                                                            \
  auto tmp = (expr);                                                                                                   \
  if (!tmp.IsOk())                                                                                                     \
    return tmp.GetError();                                                                                             \
  var = std::move(tmp.GetValue())
// Two levels so that __LINE__ is expanded before pasting, giving a temporary named e.g. vlmTry_42;
// two VLM_TRY_ASSIGN on one line would therefore declare the same name twice.
#define VLM_CONCAT_INNER(a, b) a##b
#define VLM_CONCAT(a, b) VLM_CONCAT_INNER(a, b)
#define VLM_TRY_ASSIGN(var, expr) VLM_TRY_ASSIGN_IMPL(var, VLM_CONCAT(vlmTry_, __LINE__), expr)
