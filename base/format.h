// Message formatting with the placeholders of the system's texts, in the style
// of Go's fmt: %s text, %q quoted text, %v a value (a list as "[a b]"),
// %+v a record with field names, %d a decimal integer, %w an error's text
// (Errorf also wraps it), plus %t, %x, %X, %o, %c, %e, %f, %g, %%, with flags
// "-+# 0", widths and precisions (%-28s, %02d, %.2f, %#q). Everything here
// is stateless and safe from several threads.
//
//   base::Sprintf("%q has %d lines", name, n);       // "\"a\" has 3 lines"
//   base::Errorf("tolq: cannot write %s: %w", p, e); // wraps e
#ifndef BASE_FORMAT_H_
#define BASE_FORMAT_H_

#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"

namespace base {

class Arg;

// One named field of a record printed with %v / %+v.
struct FormatField {
  std::string_view name;
  const Arg* value;
};

// A type prints as a record when it has
//   void FormatFields(base::FieldSink& sink) const;
// calling sink.Add("Name", member) for each field in order.
class FieldSink {
 public:
  template <class T>
  void Add(std::string_view name, const T& value);
  std::vector<std::pair<std::string_view, Arg>>& fields() { return fields_; }

 private:
  std::vector<std::pair<std::string_view, Arg>> fields_;
};

template <class T>
concept HasFormatFields = requires(const T& t, FieldSink& s) {
  t.FormatFields(s);
};
template <class T>
concept HasString = requires(const T& t) {
  { t.String() } -> std::convertible_to<std::string>;
};
// A type with String() may also give DebugString(), which %#v prints instead.
template <class T>
concept HasDebugString = requires(const T& t) {
  { t.DebugString() } -> std::convertible_to<std::string>;
};

// A type-erased formatting argument. Strings are held by reference, so an Arg
// lives no longer than the expression that made it.
class Arg {
 public:
  enum class Kind { kNil, kString, kInt, kUint, kFloat, kBool, kError, kDuration, kList, kRecord };

  Arg() : kind_(Kind::kNil) {}
  Arg(std::string_view s) : kind_(Kind::kString), str_(s) {}      // NOLINT
  Arg(const std::string& s) : kind_(Kind::kString), str_(s) {}    // NOLINT
  Arg(const char* s) : kind_(Kind::kString), str_(s ? s : "") {}  // NOLINT
  Arg(bool b) : kind_(Kind::kBool), int_(b) {}                    // NOLINT
  Arg(char c) : kind_(Kind::kInt), int_(c) {}                     // NOLINT
  template <std::signed_integral T>
  Arg(T v) : kind_(Kind::kInt), int_(v) {}  // NOLINT
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) Arg(T v) : kind_(Kind::kUint), uint_(v) {}  // NOLINT
  Arg(double v) : kind_(Kind::kFloat), float_(v) {}                            // NOLINT
  Arg(float v) : kind_(Kind::kFloat), float_(v) {}                             // NOLINT
  Arg(const Error& e) : kind_(Kind::kError), error_(&e) {}                     // NOLINT
  template <class Rep, class Period>
  Arg(std::chrono::duration<Rep, Period> d)  // NOLINT
      : kind_(Kind::kDuration), int_(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) {}
  template <class T>
  Arg(const std::vector<T>& list) : kind_(Kind::kList) {  // NOLINT
    list_.reserve(list.size());
    for (const T& e : list) list_.emplace_back(e);
  }
  template <class T, size_t N>
  Arg(const std::array<T, N>& list) : kind_(Kind::kList) {  // NOLINT
    list_.reserve(N);
    for (const T& e : list) list_.emplace_back(e);
  }
  template <class T>
  Arg(const std::optional<T>& v) : Arg() {  // NOLINT: absent prints as <nil>
    if (v) *this = Arg(*v);
  }
  template <HasFormatFields T>
  Arg(const T& record) : kind_(Kind::kRecord) {  // NOLINT
    FieldSink sink;
    record.FormatFields(sink);
    fields_ = std::move(sink.fields());
  }
  template <HasString T>
  requires(!HasFormatFields<T>) Arg(const T& v) : kind_(Kind::kString), owned_(v.String()) {  // NOLINT
    str_ = owned_;
    if constexpr (HasDebugString<T>) debug_ = v.DebugString();
  }
  Arg(const Arg& other) { *this = other; }
  Arg& operator=(const Arg& other);

  Kind kind() const { return kind_; }
  std::string_view str() const { return str_; }
  int64_t int_value() const { return int_; }
  uint64_t uint_value() const { return uint_; }
  double float_value() const { return float_; }
  const Error* error() const { return error_; }
  const std::vector<Arg>& list() const { return list_; }
  const std::vector<std::pair<std::string_view, Arg>>& fields() const { return fields_; }
  // The DebugString() of a value that has one, else empty.
  const std::string& debug() const { return debug_; }

 private:
  Kind kind_;
  std::string_view str_;
  std::string owned_;
  std::string debug_;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  double float_ = 0;
  const Error* error_ = nullptr;
  std::vector<Arg> list_;
  std::vector<std::pair<std::string_view, Arg>> fields_;
};

template <class T>
void FieldSink::Add(std::string_view name, const T& value) {
  fields_.emplace_back(name, Arg(value));
}

// Formats args into the format text; see the comment at the top.
std::string Format(std::string_view format, const std::vector<Arg>& args);

// Formats args; the variadic form of Format.
template <class... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  return Format(format, std::vector<Arg>{Arg(args)...});
}

// Formats like Format and wraps every error given to a %w verb.
Error FormatError(std::string_view format, const std::vector<Arg>& args);

// An error whose message is the formatted text and whose causes are the
// errors given to %w verbs, in order.
template <class... Args>
Error Errorf(std::string_view format, const Args&... args) {
  return FormatError(format, std::vector<Arg>{Arg(args)...});
}

// Text in double quotes with Go-style escapes: "tab\there é \x7f".
std::string Quote(std::string_view s);

// Shortest text that reads back to v, in exponent form when the decimal
// exponent is below -4 or at least 6 (Go's %v of a float): 1e+06, 0.5, 3.
std::string FormatFloat(double v);

// A duration as 2h5m0s, 1m30s, 500ms, 1.5µs, 0s.
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace base

#endif  // BASE_FORMAT_H_
