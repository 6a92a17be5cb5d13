// The JSON value the prompt package works on (the story-package library's
// generic JsonValue, decoded strictly), with the few lookups the manifest
// reader, the template variables and the evaluation fixtures need.
// Stateless helpers; safe from several threads.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_PROMPTS_JSON_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_PROMPTS_JSON_H_

#include <string_view>

#include "base/result.h"
#include "tolqprotocol/story/json_value.h"

namespace tools::bot::prompts {

using Value = tolq::JsonValue;

// The member named key of an object, or null when absent or v is no object.
const Value* Find(const Value& v, std::string_view key);

inline bool IsNull(const Value& v) { return v.kind == Value::Kind::kNull; }
inline bool IsBool(const Value& v) { return v.kind == Value::Kind::kBool; }
inline bool IsString(const Value& v) { return v.kind == Value::Kind::kString; }
inline bool IsArray(const Value& v) { return v.kind == Value::Kind::kArray; }
inline bool IsObject(const Value& v) { return v.kind == Value::Kind::kObject; }

// Exactly one JSON value, decoded strictly: valid UTF-8, no repeated member
// names.
base::Result<Value> ParseJSON(std::string_view text);

}  // namespace tools::bot::prompts

// The package bot reads manifests and fixtures through the same helpers.
namespace tools::bot {
using prompts::Find;
using prompts::IsArray;
using prompts::IsBool;
using prompts::IsNull;
using prompts::IsObject;
using prompts::IsString;
}  // namespace tools::bot

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_PROMPTS_JSON_H_
