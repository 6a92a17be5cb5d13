/*
 * Turns schema text into strict structured-output envelopes by parsing it into a Value tree,
 * editing that tree in place and printing it with sorted keys. BuildResponseFormat and
 * BuildStructuredTool both get their schema from StrictSchema, which cleans first and applies the
 * strict rules second. That order matters: the strict pass recognises a free-form object by a
 * single string type, which cleaning produces from a type array. Each stage takes and returns
 * text, so it parses its input afresh, and errors gain a prefix at each public stage that wraps
 * them.
 */
#include "zarnu-tools/code/src/bot/providers/schema.h"

#include <algorithm>
#include <set>

#include "base/format.h"
#include "zarnu-tools/code/src/bot/providers/jsontree.h"

namespace tools::bot::providers {
namespace {

using providers::Value;

// Erased from the root object only, so a "description" inside a property survives, and so does a
// property that is itself called "title". Because "entity_type" goes too, SchemaName has to be
// given the raw schema, not the cleaned one.
const std::set<std::string, std::less<>> kMetadataKeys = {"$schema",     "$id",           "title",
                                                          "description", "version",       "entity_type",
                                                          "source",      "migrated_date", "compatible_prompt_versions",
                                                          "metadata"};
// Erased at each node strictNode visits. Value limits such as "minimum" are not listed and stay in
// the output.
const std::set<std::string, std::less<>> kSizeKeywords = {"minLength", "maxLength", "minItems", "maxItems"};

// Gives the first member of that name, or null when there is none or v is not an object. The
// pointer reaches into v.members, so look it up again after setMember or eraseIf has changed v.
Value* member(Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  for (auto& [name, value] : v.members) {
    if (name == key) return &value;
  }
  return nullptr;
}

// An existing member keeps its position and a new one goes to the end. The position does not show
// in the result, since the public functions that edit a schema finish with SortedJSON.
void setMember(Value& v, const std::string& key, Value value) {
  if (Value* m = member(v, key)) {
    *m = std::move(value);
    return;
  }
  v.members.emplace_back(key, std::move(value));
}

void eraseIf(Value& v, const std::set<std::string, std::less<>>& keys) {
  std::erase_if(v.members, [&](const auto& m) { return keys.count(m.first) > 0; });
}

// Sorts object members by name at every level, so ToJSON gives the
// deterministic encoding.
void sortKeys(Value& v) {
  if (v.is_object()) {
    // The stable sort keeps members with equal names in their original order. Arrays are descended
    // into but not reordered, because their order is part of the data.
    std::stable_sort(v.members.begin(), v.members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& m : v.members) sortKeys(m.second);
  } else if (v.is_array()) {
    for (Value& item : v.items) sortKeys(item);
  }
}

// Narrows type arrays at this node and below it through "properties", "items" and
// "additionalProperties". It does not enter "anyOf", "oneOf" or "allOf", so a type array inside
// those stays as written.
void normaliseTypes(Value& node) {
  if (Value* type = member(node, "type"); type != nullptr && type->is_array()) {
    // The first string other than "null" wins: ["null","string"] gives "string" and
    // ["integer","null"] gives "integer". An empty array or ["null"] falls back to "string". The
    // choice is copied out because the assignment below replaces the array that holds it.
    Value chosen = Value::String("string");
    for (const Value& t : type->items) {
      if (t.is_string() && t.text != "null") {
        chosen = t;
        break;
      }
    }
    *type = std::move(chosen);
  }
  if (Value* props = member(node, "properties"); props != nullptr && props->is_object()) {
    for (auto& [name, p] : props->members) {
      if (p.is_object()) normaliseTypes(p);
    }
  }
  // Both keywords may hold something other than an object, such as "additionalProperties": false;
  // those values are left alone.
  for (const char* key : {"items", "additionalProperties"}) {
    if (Value* child = member(node, key); child != nullptr && child->is_object()) normaliseTypes(*child);
  }
}

// Closes objects from this node downwards and makes all their declared properties required,
// whatever the schema required before. A root that required only "note" but declares free, note,
// pick and tags ends up requiring all four.
void strictNode(Value& node) {
  eraseIf(node, kSizeKeywords);
  Value* props = member(node, "properties");
  if (props != nullptr && props->is_object()) {
    // The names are copied out before setMember runs, since adding a member to node can move the
    // storage that props points into. Sorting and removing duplicates gives a stable list that
    // names each property once.
    std::vector<std::string> names;
    for (const auto& m : props->members) names.push_back(m.first);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::vector<Value> required;
    for (std::string& n : names) required.push_back(Value::String(std::move(n)));
    setMember(node, "additionalProperties", Value::Bool(false));
    setMember(node, "required", Value::Array(std::move(required)));
  } else if (const Value* type = member(node, "type"); type != nullptr && type->is_string() && type->text == "object") {
    // An object without declared properties is closed but gets no "required" list. A map such as
    // {"type":"object","additionalProperties":{"type":"string"}} therefore loses its value schema
    // and accepts no members.
    setMember(node, "additionalProperties", Value::Bool(false));
  }
  // Looked up again because the setMember calls above may have made the earlier pointer stale.
  if (props = member(node, "properties"); props != nullptr && props->is_object()) {
    for (auto& [name, p] : props->members) {
      if (p.is_object()) strictNode(p);
    }
  }
  if (Value* items = member(node, "items"); items != nullptr && items->is_object()) strictNode(*items);
  // Alternatives are full schemas of their own, so an object inside "anyOf" is closed just like
  // one under "properties".
  for (const char* key : {"anyOf", "oneOf", "allOf"}) {
    if (Value* list = member(node, key); list != nullptr && list->is_array()) {
      for (Value& v : list->items) {
        if (v.is_object()) strictNode(v);
      }
    }
  }
}

// Valid JSON that is not an object, such as [1], is refused here, so the callers can edit members
// without checking the root again.
base::Result<Value> parseObject(std::string_view text) {
  base::Result<Value> v = providers::ParseJSON(text);
  if (!v.ok()) return v.error();
  if (!v->is_object()) return base::Error::New("schema is not a JSON object");
  return v;
}

}  // namespace

// Takes v by value, so the sort works on this function's own tree.
std::string SortedJSON(Value v) {
  sortKeys(v);
  return providers::ToJSON(v);
}

std::string SchemaName(std::string_view schema) {
  base::Result<Value> v = providers::ParseJSON(schema);
  if (v.ok()) {
    if (const Value* e = v->Find("entity_type"); e != nullptr && e->is_string() && !e->text.empty()) return e->text;
  }
  return "analysis";
}

base::Result<std::string> CleanSchemaForStructuredOutput(std::string_view schema) {
  // Empty text means "no schema" and succeeds with empty text; StrictSchema turns that into an
  // empty optional.
  if (schema.empty()) return std::string();
  base::Result<Value> v = parseObject(schema);
  if (!v.ok()) return base::Errorf("cleanSchemaForStructuredOutput: invalid schema JSON: %w", v.error());
  eraseIf(*v, kMetadataKeys);
  normaliseTypes(*v);
  return SortedJSON(std::move(*v));
}

base::Result<std::string> ApplyStrictObjectConstraints(std::string_view cleaned) {
  base::Result<Value> v = parseObject(cleaned);
  if (!v.ok()) return base::Errorf("applyStrictObjectConstraints: failed to unmarshal cleaned schema: %w", v.error());
  strictNode(*v);
  return SortedJSON(std::move(*v));
}

// Has three outcomes: an error, success without a value for an empty schema, and success with the
// strict text. Callers must check ok() before has_value().
base::Result<std::optional<std::string>> StrictSchema(std::string_view schema) {
  if (schema.empty()) return std::optional<std::string>();
  base::Result<std::string> cleaned = CleanSchemaForStructuredOutput(schema);
  if (!cleaned.ok()) return cleaned.error();
  if (cleaned->empty()) return std::optional<std::string>();
  base::Result<std::string> strict = ApplyStrictObjectConstraints(*cleaned);
  if (!strict.ok()) return strict.error();
  return std::optional<std::string>(std::move(*strict));
}

base::Result<std::optional<std::string>> BuildResponseFormat(std::string_view schema) {
  base::Result<std::optional<std::string>> strict = StrictSchema(schema);
  if (!strict.ok()) return base::Errorf("buildResponseFormat: %w", strict.error());
  if (!strict->has_value()) return std::optional<std::string>();
  // The strict text is parsed back into a tree so that it nests as a JSON object rather than as a
  // quoted string.
  base::Result<Value> body = providers::ParseJSON(**strict);
  if (!body.ok()) return base::Errorf("buildResponseFormat: %w", body.error());
  // The envelope keeps its declared member order; the schema inside is sorted.
  Value js = Value::Object(
      {{"name", Value::String(SchemaName(schema))}, {"strict", Value::Bool(true)}, {"schema", std::move(*body)}});
  return std::optional<std::string>(
      providers::ToJSON(Value::Object({{"type", Value::String("json_schema")}, {"json_schema", std::move(js)}})));
}

base::Result<std::optional<std::string>> BuildStructuredTool(std::string_view schema) {
  base::Result<std::optional<std::string>> strict = StrictSchema(schema);
  if (!strict.ok()) return base::Errorf("buildStructuredTool: %w", strict.error());
  if (!strict->has_value()) return std::optional<std::string>();
  base::Result<Value> body = providers::ParseJSON(**strict);
  if (!body.ok()) return base::Errorf("buildStructuredTool: %w", body.error());
  // Read from the raw schema; the name serves both as the function's name and inside its
  // description.
  const std::string name = SchemaName(schema);
  Value fn = Value::Object(
      {{"name", Value::String(name)},
       {"description", Value::String("Return the structured " + name + " result as the function arguments.")},
       {"parameters", std::move(*body)},
       {"strict", Value::Bool(true)}});
  Value tool = Value::Object({{"type", Value::String("function")}, {"function", std::move(fn)}});
  // Printed with ToJSON and not SortedJSON, so the envelope keeps the member order written above
  // while the parameters inside are already sorted.
  return std::optional<std::string>(providers::ToJSON(Value::Array({std::move(tool)})));
}

}  // namespace tools::bot::providers
