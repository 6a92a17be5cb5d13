#include "zarnu-tools/code/src/bot/providers/jsontree.h"

#include "tolqprotocol/jsonx/reader.h"
#include "tolqprotocol/jsonx/writer.h"

namespace tools::bot::providers {

Value::Value() = default;
Value::~Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
namespace {

bool readValue(jsonx::Reader& r, Value* out) {
  switch (r.Peek()) {
    case jsonx::Token::kNull:
      out->kind = Value::Kind::kNull;
      return r.ReadNull();
    case jsonx::Token::kTrue:
    case jsonx::Token::kFalse:
      out->kind = Value::Kind::kBool;
      return r.ReadBool(&out->boolean);
    case jsonx::Token::kNumber: {
      std::string_view lexeme;
      out->kind = Value::Kind::kNumber;
      if (!r.ReadNumber(&lexeme)) return false;
      out->text = std::string(lexeme);
      return true;
    }
    case jsonx::Token::kString:
      out->kind = Value::Kind::kString;
      return r.ReadString(&out->text);
    case jsonx::Token::kArray:
      out->kind = Value::Kind::kArray;
      if (!r.BeginArray()) return false;
      while (r.NextElement()) {
        out->items.emplace_back();
        if (!readValue(r, &out->items.back())) return false;
      }
      return !r.failed();
    case jsonx::Token::kObject: {
      out->kind = Value::Kind::kObject;
      if (!r.BeginObject()) return false;
      std::string name;
      while (r.NextMember(&name)) {
        out->members.emplace_back(name, Value{});
        if (!readValue(r, &out->members.back().second)) return false;
      }
      return !r.failed();
    }
    default:
      r.Fail("unexpected input");
      return false;
  }
}

// Writes through the library's JSON writer, so strings are escaped as every
// other encoder of the system escapes them; numbers keep their text.
void write(jsonx::Writer& w, const Value& v) {
  switch (v.kind) {
    case Value::Kind::kNull:
      w.Null();
      break;
    case Value::Kind::kBool:
      w.Bool(v.boolean);
      break;
    case Value::Kind::kNumber:
      w.Raw(v.text);
      break;
    case Value::Kind::kString:
      w.String(v.text);
      break;
    case Value::Kind::kArray:
      w.BeginArray();
      for (const Value& item : v.items) write(w, item);
      w.EndArray();
      break;
    case Value::Kind::kObject:
      w.BeginObject();
      for (const auto& [name, item] : v.members) {
        w.Key(name);
        write(w, item);
      }
      w.EndObject();
      break;
  }
}

}  // namespace

Value Value::Bool(bool b) {
  Value v;
  v.kind = Kind::kBool;
  v.boolean = b;
  return v;
}

Value Value::String(std::string s) {
  Value v;
  v.kind = Kind::kString;
  v.text = std::move(s);
  return v;
}

Value Value::Int(int64_t n) {
  Value v;
  v.kind = Kind::kNumber;
  v.text = std::to_string(n);
  return v;
}

Value Value::Array(std::vector<Value> items) {
  Value v;
  v.kind = Kind::kArray;
  v.items = std::move(items);
  return v;
}

Value Value::Object(std::vector<std::pair<std::string, Value>> members) {
  Value v;
  v.kind = Kind::kObject;
  v.members = std::move(members);
  return v;
}

const Value* Value::Find(std::string_view key) const {
  if (kind != Kind::kObject) return nullptr;
  for (const auto& [name, value] : members) {
    if (name == key) return &value;
  }
  return nullptr;
}

base::Result<Value> ParseJSON(std::string_view text) {
  jsonx::Reader r(text, jsonx::Strict());
  Value v;
  if (!readValue(r, &v) || !r.ExpectEnd()) {
    if (r.failed()) return r.error();
    return base::Error::New("invalid JSON");
  }
  return v;
}

bool IsJSON(std::string_view text) {
  jsonx::Reader r(text, jsonx::Strict());
  return r.Skip() && r.ExpectEnd();
}

std::string ToJSON(const Value& v) {
  std::string out;
  const jsonx::EncodeOptions options;
  jsonx::Writer w(&out, options);
  write(w, v);
  return out;
}

}  // namespace tools::bot::providers
