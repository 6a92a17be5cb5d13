/*
 * Finds object members by name and decodes JSON text strictly into a value.
 */
#include "zarnu-tools/code/src/bot/prompts/json.h"

#include "tolqprotocol/jsonx/reader.h"

namespace tools::bot::prompts {

const Value* Find(const Value& v, std::string_view key) {
  if (v.kind != Value::Kind::kObject) return nullptr;
  auto it = v.object.find(std::string(key));
  // The pointer aims at the member inside v, so it must not outlive v.
  return it == v.object.end() ? nullptr : &it->second;
}

base::Result<Value> ParseJSON(std::string_view text) {
  Value v;
  if (base::Error err = v.UnmarshalJSON(text, jsonx::Strict())) return err;
  return v;
}

}  // namespace tools::bot::prompts
