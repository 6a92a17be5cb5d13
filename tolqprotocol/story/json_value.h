// JsonValue is a generic JSON value: null, a boolean, a number, a string, an
// array or an object. It holds the free-form parts of story documents that
// the library carries without interpreting them (analysis bodies, media
// production contexts, layout defaults, feedback payloads). It is decoded
// strictly (repeated member names and invalid UTF-8 refused) and written in
// the one deterministic encoding, object members in byte order of their
// names. A number is held as a double, so an integer beyond 2^53 does not
// survive a read and a write unchanged.
//
// A plain value; safe to copy, and safe to read from several threads while
// no one changes it.
//
//   tolq::JsonObject body;
//   body["mood"] = tolq::JsonValue::String("tense");
//   body["beats"] = tolq::JsonValue::Number(3);
#ifndef TOLQPROTOCOL_STORY_JSON_VALUE_H_
#define TOLQPROTOCOL_STORY_JSON_VALUE_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace jsonx {
struct DecodeOptions;
}

namespace tolq {

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  Kind kind = Kind::kNull;
  bool boolean = false;                     // kBool
  double number = 0;                        // kNumber
  std::string string;                       // kString
  std::vector<JsonValue> array;             // kArray
  std::map<std::string, JsonValue> object;  // kObject

  // Values of each kind.
  static JsonValue Null() { return JsonValue(); }
  static JsonValue Bool(bool b);
  static JsonValue Number(double n);
  static JsonValue String(std::string s);
  static JsonValue Array(std::vector<JsonValue> elements);
  static JsonValue Object(std::map<std::string, JsonValue> members);

  // The compact deterministic text of the value; fails for a number that
  // is not finite and for a string that is not valid UTF-8.
  base::Error MarshalJSON(std::string* out) const;
  // Replaces the value with the one JSON value in text; fails for anything
  // else, and for a number beyond the range of a double.
  base::Error UnmarshalJSON(std::string_view text, const jsonx::DecodeOptions& options);

  bool operator==(const JsonValue&) const = default;
};

// A free-form JSON object: member name to value.
using JsonObject = std::map<std::string, JsonValue>;

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORY_JSON_VALUE_H_
