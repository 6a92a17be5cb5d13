/*
 * Converts JsonValue trees to and from JSON text on top of the jsonx streaming writer and reader.
 * MarshalJSON and UnmarshalJSON each set up one writer or reader and pass it to a recursive walk,
 * Encode or Decode, which handles one value per call. The walks return nothing: a failure is kept
 * in the writer or reader, the loops poll it through failed(), and the public methods return it at
 * the end.
 */
#include "tolqprotocol/story/json_value.h"

#include <utility>

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

namespace {

void Encode(jsonx::Writer& w, const JsonValue& v) {
  switch (v.kind) {
    case JsonValue::Kind::kNull:
      w.Null();
      return;
    case JsonValue::Kind::kBool:
      w.Bool(v.boolean);
      return;
    case JsonValue::Kind::kNumber:
      w.Double(v.number);
      return;
    case JsonValue::Kind::kString:
      w.String(v.string);
      return;
    case JsonValue::Kind::kArray:
      w.BeginArray();
      for (const JsonValue& e : v.array) {
        Encode(w, e);
        // Leaves the loop, not the function, so that EndArray still pairs with BeginArray after a
        // failure.
        if (w.failed()) break;
      }
      w.EndArray();
      return;
    case JsonValue::Kind::kObject:
      w.BeginObject();
      for (const auto& [name, e] : v.object) {
        w.Key(name);
        Encode(w, e);
        if (w.failed()) break;
      }
      w.EndObject();
      return;
  }
}

// Clears the target first, so nothing of its former value survives. On failure v keeps whatever
// was decoded up to that point.
void Decode(jsonx::Reader& r, JsonValue* v) {
  *v = JsonValue();
  switch (r.Peek()) {
    case jsonx::Token::kNull:
      r.ReadNull();
      return;
    case jsonx::Token::kFalse:
    case jsonx::Token::kTrue:
      v->kind = JsonValue::Kind::kBool;
      r.ReadBool(&v->boolean);
      return;
    case jsonx::Token::kNumber: {
      std::string_view lexeme;
      if (!r.ReadNumber(&lexeme)) return;
      // The kind is set only once the conversion has succeeded, so a number such as 1e400, well
      // formed but too large for a double, leaves v null and fails the reader.
      base::Result<double> n = jsonx::ParseFloat(lexeme);
      if (!n.ok()) {
        r.Fail(base::Sprintf("number %s does not fit a double", lexeme));
        return;
      }
      v->kind = JsonValue::Kind::kNumber;
      v->number = *n;
      return;
    }
    case jsonx::Token::kString:
      v->kind = JsonValue::Kind::kString;
      r.ReadString(&v->string);
      return;
    case jsonx::Token::kArray:
      v->kind = JsonValue::Kind::kArray;
      if (!r.BeginArray()) return;
      while (r.NextElement()) {
        v->array.emplace_back();
        // Decodes into the slot just appended, which avoids copying subtrees. The reference stays
        // good because the nested call grows only that element's own containers.
        Decode(r, &v->array.back());
        if (r.failed()) return;
      }
      return;
    case jsonx::Token::kObject: {
      v->kind = JsonValue::Kind::kObject;
      if (!r.BeginObject()) return;
      std::string name;
      while (r.NextMember(&name)) {
        Decode(r, &v->object[name]);
        if (r.failed()) return;
      }
      return;
    }
    case jsonx::Token::kEnd:
    case jsonx::Token::kInvalid:
      r.Skip();  // records the reader's own complaint
      return;
  }
}

}  // namespace

JsonValue JsonValue::Bool(bool b) {
  JsonValue v;
  v.kind = Kind::kBool;
  v.boolean = b;
  return v;
}

JsonValue JsonValue::Number(double n) {
  JsonValue v;
  v.kind = Kind::kNumber;
  v.number = n;
  return v;
}

JsonValue JsonValue::String(std::string s) {
  JsonValue v;
  v.kind = Kind::kString;
  v.string = std::move(s);
  return v;
}

JsonValue JsonValue::Array(std::vector<JsonValue> elements) {
  JsonValue v;
  v.kind = Kind::kArray;
  v.array = std::move(elements);
  return v;
}

JsonValue JsonValue::Object(std::map<std::string, JsonValue> members) {
  JsonValue v;
  v.kind = Kind::kObject;
  v.object = std::move(members);
  return v;
}

base::Error JsonValue::MarshalJSON(std::string* out) const {
  const jsonx::EncodeOptions options;
  jsonx::Writer w(out, options);
  Encode(w, *this);
  return w.error();
}

base::Error JsonValue::UnmarshalJSON(std::string_view text, const jsonx::DecodeOptions& options) {
  jsonx::Reader r(text, options);
  Decode(r, this);
  // Runs only after a clean decode, so the first error is the one reported. It is what refuses
  // text with something after the value, such as "1 2".
  if (!r.failed()) r.ExpectEnd();
  return r.error();
}

}  // namespace tolq
