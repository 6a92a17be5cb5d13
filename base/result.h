// Result<T> holds either a value of type T or an Error. Operations that produce
// a value return one; callers test ok() before reading the value.
//
//   base::Result<std::string> r = ReadFile(path);
//   if (!r.ok()) return base::Wrap(r.error(), "read config");
//   Use(*r);
#ifndef BASE_RESULT_H_
#define BASE_RESULT_H_

#include <cassert>
#include <optional>
#include <utility>

#include "base/error.h"

namespace base {

template <class T>
class [[nodiscard]] Result {
 public:
  // A result holding a value.
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  // A result holding an error; err must hold an error.
  Result(Error err) : error_(std::move(err)) {  // NOLINT: implicit on purpose
    assert(error_);
  }

  // True when the result holds a value.
  bool ok() const { return !error_; }
  // The error; no error when ok().
  const Error& error() const { return error_; }

  // The value; only when ok().
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  Error error_;
};

}  // namespace base

#endif  // BASE_RESULT_H_
