// Error is the one error value of the system: a message, the errors it wraps
// and, optionally, a typed payload. A default-constructed Error means "no
// error"; every operation that can fail returns one (or a Result, see
// result.h). Errors are immutable and cheap to copy; copies share identity, so
// a sentinel made once and returned everywhere can be recognised with Is()
// after any amount of wrapping. Safe to use from several threads.
//
// Typical use:
//
//   const base::Error& ErrNotFound();           // a sentinel, made once
//   base::Error err = base::Errorf("load %s: %w", path, ErrNotFound());
//   if (base::Is(err, ErrNotFound())) { ... }   // true
//   err.message();                               // "load x: tolq: document not found"
#ifndef BASE_ERROR_H_
#define BASE_ERROR_H_

#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace base {

class [[nodiscard]] Error {
 public:
  // No error.
  Error() = default;

  // A new error with its own identity and no cause; use it for sentinels.
  static Error New(std::string message);

  // A new error with the given message that wraps the given causes (errors
  // without an error in them are dropped).
  static Error Wrapping(std::string message, std::vector<Error> causes);

  // A new error carrying a payload of type T that As<T>() finds.
  template <class T>
  static Error WithPayload(std::string message, T payload, std::vector<Error> causes = {}) {
    auto p = std::make_shared<const T>(std::move(payload));
    return Make(std::move(message), std::move(causes), p, &typeid(T));
  }

  // True when this holds an error (Go's err != nil).
  explicit operator bool() const { return rep_ != nullptr; }
  // True when this holds no error.
  bool ok() const { return rep_ == nullptr; }

  // The full text of the error; empty when there is no error.
  const std::string& message() const;
  // The errors this one wraps directly.
  const std::vector<Error>& causes() const;
  // True when both are the same error value (the same sentinel).
  bool SameAs(const Error& other) const { return rep_ == other.rep_; }

  // The payload if it is of exactly the given type, else null.
  const void* payload(const std::type_info& type) const;

 private:
  struct Rep {
    std::string message;
    std::vector<Error> causes;
    std::shared_ptr<const void> payload;
    const std::type_info* payload_type = nullptr;
  };
  static Error Make(std::string message, std::vector<Error> causes, std::shared_ptr<const void> payload,
                    const std::type_info* type);

  std::shared_ptr<const Rep> rep_;
};

// Whether err is target or wraps it at any depth (depth-first, in order).
bool Is(const Error& err, const Error& target);

// The first payload of type T found in err's tree (depth-first), or null.
template <class T>
const T* As(const Error& err) {
  if (!err) return nullptr;
  if (const void* p = err.payload(typeid(T))) return static_cast<const T*>(p);
  for (const Error& cause : err.causes()) {
    if (const T* found = As<T>(cause)) return found;
  }
  return nullptr;
}

// "prefix: cause", wrapping cause. Returns no error when cause is none.
Error Wrap(const Error& cause, std::string_view prefix);

// The two errors joined in order: both are causes (Is and As find either),
// and the text is their texts on two lines. When one of them is none, the
// other is returned as it is.
Error Join(const Error& first, const Error& second);

}  // namespace base

#endif  // BASE_ERROR_H_
