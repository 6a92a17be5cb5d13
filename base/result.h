// Result<T> holds either a value of type T or an Error. Operations that produce
// a value return one; callers test ok() before reading the value.
//
//   base::Result<std::string> r = ReadFile(path);
//   if (!r.ok()) return base::Wrap(r.error(), "read config");
//   Use(*r);
//
// A Result is checked in every build mode: building one from an empty Error,
// reading the value of an error result or the error of an ok one prints what
// happened to standard error and aborts the process. A Result is plain data:
// safe to copy, and to read from several threads while none writes it.
#ifndef BASE_RESULT_H_
#define BASE_RESULT_H_

#include <optional>
#include <utility>

#include "base/error.h"

namespace base {

namespace internal {
// Reports a Result used against its contract ("what", and err's message when
// there is one) on standard error and aborts.
[[noreturn]] void ResultMisuse(const char* what, const Error& err);
}  // namespace internal

template <class T>
class [[nodiscard]] Result {
 public:
  // A result holding a value.
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  // A result holding an error; err must hold an error (an empty one aborts).
  Result(Error err) : error_(std::move(err)) {  // NOLINT: implicit on purpose
    if (!error_) [[unlikely]]
      internal::ResultMisuse("built from an empty error", error_);
  }

  // True when the result holds a value.
  bool ok() const { return !error_; }
  // The error; only when !ok().
  const Error& error() const {
    if (!error_) [[unlikely]]
      internal::ResultMisuse("error() read on an ok result", error_);
    return error_;
  }

  // The value; only when ok().
  T& value() & { return checked(); }
  const T& value() const& { return checked(); }
  T&& value() && { return std::move(checked()); }
  T& operator*() & { return checked(); }
  const T& operator*() const& { return checked(); }
  T&& operator*() && { return std::move(checked()); }
  T* operator->() { return &checked(); }
  const T* operator->() const { return &checked(); }

 private:
  T& checked() {
    if (!value_) [[unlikely]]
      internal::ResultMisuse("value read on an error result", error_);
    return *value_;
  }
  const T& checked() const {
    if (!value_) [[unlikely]]
      internal::ResultMisuse("value read on an error result", error_);
    return *value_;
  }

  std::optional<T> value_;
  Error error_;
};

}  // namespace base

#endif  // BASE_RESULT_H_
