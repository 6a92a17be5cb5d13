// Writer appends JSON text to a string, compact or indented, in the one
// deterministic layout the system writes. The first failure (invalid UTF-8 in
// a string, a non-finite number, an own-form text that is not JSON) is kept
// and later calls do nothing; the caller checks error() once at the end.
// A Writer is used by one thread at a time.
#ifndef TOLQPROTOCOL_JSONX_WRITER_H_
#define TOLQPROTOCOL_JSONX_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace jsonx {

class Reader;

// How values are written.
struct EncodeOptions {
  // Indent text per nesting level; empty means compact output.
  std::string indent;
  // The standard encoding: <, >, & and U+2028, U+2029 escaped, an absent list
  // or map written as null, omitted-when-empty also leaving out 0 and false,
  // invalid UTF-8 replaced by U+FFFD instead of failing.
  bool standard = false;
};

class Writer {
 public:
  // The writer keeps a reference to options, which must outlive it; a
  // temporary is refused at compile time.
  Writer(std::string* out, const EncodeOptions& options);
  Writer(std::string* out, EncodeOptions&& options) = delete;

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // Writes a member name; the member's value must follow.
  void Key(std::string_view name);
  // As Key, for a name already written as a JSON string that needs no
  // escape (quotes included).
  void QuotedKey(std::string_view quoted);

  void String(std::string_view s);
  void Int(int64_t v);
  void Uint(uint64_t v);
  // Shortest round-trip text in ECMAScript form; NaN and infinities fail.
  void Double(double v);
  void Bool(bool v);
  void Null();
  // Writes a complete JSON text, validated and re-laid out to match the
  // surrounding output; member order, the texts of member names and strings
  // (escapes included) and number digits are kept as they are.
  void Raw(std::string_view json);

  // Records a failure; the first one wins.
  void Fail(base::Error err);
  bool failed() const { return static_cast<bool>(error_); }
  const base::Error& error() const { return error_; }
  bool standard() const { return options_.standard; }

 private:
  void BeforeValue();
  void NewLine();
  void Relay(Reader& r, std::string_view text);

  std::string* out_;
  const EncodeOptions& options_;
  // One entry per open container: whether it already holds an item.
  std::vector<bool> has_items_;
  // "\n" followed by the indent repeated; NewLine writes a prefix of it.
  std::string newline_;
  bool after_key_ = false;
  base::Error error_;
};

}  // namespace jsonx

#endif  // TOLQPROTOCOL_JSONX_WRITER_H_
