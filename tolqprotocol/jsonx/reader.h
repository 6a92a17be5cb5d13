// Reader is the strict JSON reader under every decode: a pull parser over a
// byte buffer that refuses invalid UTF-8, a leading byte-order mark, a member
// name repeated within one object (unless the options allow it), nesting
// deeper than kMaxDepth and anything that is not RFC 8259 JSON. The first
// failure is kept and later calls return false; callers check error() once.
// A Reader is used by one thread at a time; the buffer must outlive it.
#ifndef TOLQPROTOCOL_JSONX_READER_H_
#define TOLQPROTOCOL_JSONX_READER_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace jsonx {

// The deepest nesting of arrays and objects a reader accepts.
inline constexpr int kMaxDepth = 1000;

// How names are matched and repeated members treated.
struct DecodeOptions {
  // Match member names to fields without regard to letter case (an exact
  // match is preferred).
  bool case_insensitive = false;
  // Refuse members that match no field.
  bool reject_unknown = false;
  // Let a repeated member's last value win instead of failing.
  bool allow_duplicates = false;
};

// The default: exact names, unknown members ignored, repeats refused.
inline DecodeOptions Strict() { return {}; }
// Names without regard to case; members that match no field refused.
inline DecodeOptions CaseInsensitiveKnownOnly() { return {true, true, false}; }
// Names without regard to case; a repeated member's last value wins.
inline DecodeOptions Lenient() { return {true, false, true}; }

// The kind of the next value.
enum class Token { kNull, kFalse, kTrue, kNumber, kString, kObject, kArray, kEnd, kInvalid };

class Reader {
 public:
  Reader(std::string_view text, const DecodeOptions& options);
  ~Reader();

  // The kind of the next value, after white space; kEnd at the end of input.
  Token Peek();

  bool ReadNull();
  bool ReadBool(bool* out);
  // The number's text, checked against the JSON grammar.
  bool ReadNumber(std::string_view* lexeme);
  // The string's value, unescaped and checked for valid UTF-8.
  bool ReadString(std::string* out);

  // Starts an object; then call NextMember until it returns false.
  bool BeginObject();
  // Reads the next member name into *name, or returns false at the closing
  // brace (check failed() to tell an error from the end).
  bool NextMember(std::string* name);
  // Starts an array; then call NextElement until it returns false.
  bool BeginArray();
  // True when another element follows, false at the closing bracket.
  bool NextElement();

  // Reads and checks the next value, whatever it is, and discards it.
  bool Skip();
  // Reads and checks the next value and returns its exact text.
  bool ReadRaw(std::string_view* text);

  // Fails unless only white space is left.
  bool ExpectEnd();

  // Records a failure at the current offset; the first one wins.
  void Fail(std::string_view problem);
  void FailWith(base::Error err);
  bool failed() const { return static_cast<bool>(error_); }
  const base::Error& error() const { return error_; }
  // Whether the failure was running out of input in the middle of a value.
  bool truncated() const { return truncated_; }
  // The offset of the next unread byte.
  size_t offset() const { return pos_; }
  const DecodeOptions& options() const { return options_; }

 private:
  struct Frame;
  void SkipSpace();
  bool Expect(char c);
  bool Literal(std::string_view word);
  bool ScanString(std::string* out);
  bool Push(bool object);
  bool Unexpected();

  std::string_view text_;
  size_t pos_ = 0;
  DecodeOptions options_;
  std::vector<std::unique_ptr<Frame>> frames_;
  size_t depth_ = 0;
  base::Error error_;
  bool truncated_ = false;
};

}  // namespace jsonx

#endif  // TOLQPROTOCOL_JSONX_READER_H_
