// Value is a JSON value read into a tree with the strict reader (valid UTF-8,
// no repeated member names). The provider clients build wire bodies with it,
// whose members must stay in their declared order, and read answers and
// error bodies, whose numbers must keep their written digits (an error code
// of 404 is shown as written); the story library's generic value sorts
// members and holds numbers as doubles, so it serves neither. Plain data;
// safe to copy and share.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_JSONTREE_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_JSONTREE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tools::bot::providers {

struct Value {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  // The string's value, or the number's text.
  std::string text;
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;

  // Defined in the .cpp, where Value and its member pairs are complete
  // (clang would otherwise build them while the pair is not).
  Value();
  ~Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;

  static Value Null() { return Value{}; }
  static Value Bool(bool b);
  static Value String(std::string s);
  static Value Int(int64_t n);
  static Value Array(std::vector<Value> items);
  static Value Object(std::vector<std::pair<std::string, Value>> members);

  bool is_null() const { return kind == Kind::kNull; }
  bool is_string() const { return kind == Kind::kString; }
  bool is_object() const { return kind == Kind::kObject; }
  bool is_array() const { return kind == Kind::kArray; }
  bool is_bool() const { return kind == Kind::kBool; }
  // The member named key of an object, or null when absent (or not an object).
  const Value* Find(std::string_view key) const;
};

// Parses exactly one JSON value strictly.
base::Result<Value> ParseJSON(std::string_view text);

// Whether text is exactly one valid JSON value (nothing is built).
bool IsJSON(std::string_view text);

// The compact JSON text of v (members in their order).
std::string ToJSON(const Value& v);

}  // namespace tools::bot::providers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_JSONTREE_H_
