/*
 * Turns the tool's printed text into a JSON object and reads values out of it by path.
 * extractJSONPayload cuts the text, decodePayload decodes it, and the nested readers then walk the
 * result through lookup, the one place where a path is followed. The list readers build on one
 * another: names on object fields, and fields and pairs on the object list. Apart from decoding, a
 * miss yields an empty value, so callers cannot tell an absent member from one of the wrong kind.
 */
#include "zarnu-tui/internal/cli/payload.h"

#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tui::cli {

namespace {

// The value at the end of path, or null when the path misses.
const tolq::JsonValue* lookup(const tolq::JsonObject& root, const JsonPath& path) {
  // The root is an object and not a JsonValue, so an empty path has no value to point to.
  if (path.empty()) return nullptr;
  const tolq::JsonObject* current = &root;
  const tolq::JsonValue* value = nullptr;
  for (std::string_view name : path) {
    // The path goes on, but the value before was no object. For {"padded", "x"} with a string at
    // "padded", the first round finds the string and the second ends here.
    if (current == nullptr) return nullptr;
    auto it = current->find(std::string(name));
    if (it == current->end()) return nullptr;
    value = &it->second;
    current = value->kind == tolq::JsonValue::Kind::kObject ? &value->object : nullptr;
  }
  return value;
}

// Null stands for a missing list as well as for a value of another kind; an empty list gives a
// pointer to an empty vector.
const std::vector<tolq::JsonValue>* listAt(const tolq::JsonObject& root, const JsonPath& path) {
  const tolq::JsonValue* v = lookup(root, path);
  return v != nullptr && v->kind == tolq::JsonValue::Kind::kArray ? &v->array : nullptr;
}

// The trimmed string member of an object; "" when absent or not a string.
std::string memberString(const tolq::JsonObject& object, std::string_view member) {
  auto it = object.find(std::string(member));
  if (it == object.end() || it->second.kind != tolq::JsonValue::Kind::kString) return "";
  return std::string(base::TrimWhiteSpace(it->second.string));
}

}  // namespace

std::string_view extractJSONPayload(std::string_view bytes) {
  std::string_view trimmed = base::TrimWhiteSpace(bytes);
  if (trimmed.empty()) return bytes;
  if (trimmed.front() == '{') return trimmed;
  // The cut is made at the first brace, wherever it stands, so log text in front must not contain
  // one. A list of objects such as [{"a":1}] is cut to {"a":1}], which the strict decoder then
  // refuses because of the bracket left at the end.
  size_t brace = trimmed.find('{');
  if (brace == std::string_view::npos) return trimmed;
  return trimmed.substr(brace);
}

base::Result<tolq::JsonObject> decodePayload(std::string_view bytes) {
  tolq::JsonObject object;
  if (base::Error err = jsonx::Unmarshal(extractJSONPayload(bytes), &object)) return err;
  return object;
}

std::string nestedString(const tolq::JsonObject& root, const JsonPath& path) {
  const tolq::JsonValue* v = lookup(root, path);
  if (v == nullptr || v->kind != tolq::JsonValue::Kind::kString) return "";
  return std::string(base::TrimWhiteSpace(v->string));
}

std::vector<std::string> nestedStringList(const tolq::JsonObject& root, const JsonPath& path) {
  std::vector<std::string> out;
  const std::vector<tolq::JsonValue>* list = listAt(root, path);
  if (list == nullptr) return out;
  for (const tolq::JsonValue& e : *list) {
    if (e.kind != tolq::JsonValue::Kind::kString) continue;
    std::string_view s = base::TrimWhiteSpace(e.string);
    if (!s.empty()) out.emplace_back(s);
  }
  return out;
}

// The pointers are valid only while root lives and is not changed, so do not pass a temporary.
std::vector<const tolq::JsonObject*> nestedObjectList(const tolq::JsonObject& root, const JsonPath& path) {
  std::vector<const tolq::JsonObject*> out;
  const std::vector<tolq::JsonValue>* list = listAt(root, path);
  if (list == nullptr) return out;
  for (const tolq::JsonValue& e : *list) {
    if (e.kind == tolq::JsonValue::Kind::kObject) out.push_back(&e.object);
  }
  return out;
}

// Objects without a usable member leave no gap, so positions in the result do not match positions
// in the list.
std::vector<std::string> nestedObjectFieldList(const tolq::JsonObject& root, const JsonPath& path,
                                               std::string_view member) {
  std::vector<std::string> out;
  for (const tolq::JsonObject* object : nestedObjectList(root, path)) {
    std::string s = memberString(*object, member);
    if (!s.empty()) out.push_back(std::move(s));
  }
  return out;
}

std::vector<std::string> nestedNameList(const tolq::JsonObject& root, const JsonPath& path) {
  return nestedObjectFieldList(root, path, "name");
}

// With "name", "reason" and " - ", the object {"name": "Bo", "reason": "gagged"} gives "Bo -
// gagged", and {"reason": "asleep"} gives "asleep" without a separator. A blank member counts as
// absent.
std::vector<std::string> nestedObjectPairList(const tolq::JsonObject& root, const JsonPath& path,
                                              std::string_view first, std::string_view second,
                                              std::string_view separator) {
  std::vector<std::string> out;
  for (const tolq::JsonObject* object : nestedObjectList(root, path)) {
    std::string a = memberString(*object, first);
    std::string b = memberString(*object, second);
    if (!a.empty() && !b.empty()) {
      out.push_back(a + std::string(separator) + b);
    } else if (!a.empty()) {
      out.push_back(std::move(a));
    } else if (!b.empty()) {
      out.push_back(std::move(b));
    }
  }
  return out;
}

// For "ash, rope;;lantern;," the rounds yield "ash", "rope", nothing between the two semicolons,
// "lantern", and nothing before the final comma; the rest is then empty and the loop ends.
std::vector<std::string> splitDelimitedString(std::string_view text) {
  std::vector<std::string> out;
  std::string_view rest = base::TrimWhiteSpace(text);
  while (!rest.empty()) {
    size_t end = rest.find_first_of(";,");
    std::string_view item = base::TrimWhiteSpace(rest.substr(0, end));
    if (!item.empty()) out.emplace_back(item);
    // Without a separator the item above was the whole rest. The loop must stop here, because npos
    // + 1 wraps to 0 and would remove nothing, repeating the same item for ever.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace tui::cli
