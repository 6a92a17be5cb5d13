/*
 * Carries out the encoding and decoding that the Codec templates hand over, reaching record fields
 * through a RecordDesc and untyped pointers. A decoder peeks at the next token, then reads the
 * value or gives the reader to TypeMismatch; a record's fields come back in through their own ops.
 * Errors are stored in the Reader or Writer instead of being returned, so a caller tests failed()
 * before relying on a result. No state is kept between calls.
 */
#include "tolqprotocol/jsonx/codec.h"

#include "base/format.h"

namespace jsonx {
namespace internal {

namespace {

std::string_view TokenName(Token t) {
  switch (t) {
    case Token::kNull:
      return "null";
    case Token::kFalse:
    case Token::kTrue:
      return "boolean";
    case Token::kNumber:
      return "number";
    case Token::kString:
      return "string";
    case Token::kObject:
      return "object";
    case Token::kArray:
      return "array";
    // TypeMismatch sends these two to Skip before it asks for a name, so the empty name reaches no
    // message.
    case Token::kEnd:
    case Token::kInvalid:
      return "";
  }
  return "";
}

}  // namespace

void TypeMismatch(Reader& r, std::string_view what) {
  Token t = r.Peek();
  if (t == Token::kEnd || t == Token::kInvalid) {
    r.Skip();  // reports the syntax error or the truncation
    return;
  }
  r.Fail(base::Sprintf("cannot decode JSON %s into %s", TokenName(t), what));
}

// A field is left out when an omit mark is set and its test holds; kOmitEmpty depends on the
// writer's mode, kOmitZero does not. RecordIsEmpty repeats this test, so the two must change
// together.
void EncodeRecord(Writer& w, const RecordDesc& d, const void* record) {
  w.BeginObject();
  for (const RecordDesc::Leaf& leaf : d.leaves()) {
    const void* p = leaf.Address(record);
    if ((leaf.marks & kOmitEmpty) && leaf.ops->is_empty(p, w.standard())) continue;
    if ((leaf.marks & kOmitZero) && leaf.ops->is_zero(p)) continue;
    if (leaf.quoted.empty()) {
      w.Key(leaf.name);
    } else {
      w.QuotedKey(leaf.quoted);
    }
    leaf.ops->encode(w, p);
    if (w.failed()) break;
  }
  w.EndObject();
}

// Fields that no member names keep the value they had, so decoding into a filled record merges. A
// null is a mismatch here; the record Codec takes it beforehand.
void DecodeRecord(Reader& r, const RecordDesc& d, void* record) {
  if (r.Peek() != Token::kObject) return TypeMismatch(r, "a record");
  if (!r.BeginObject()) return;
  const auto& leaves = d.leaves();
  // Which fields were filled, to refuse two names that match one field.
  uint64_t seen_small = 0;
  std::vector<bool> seen_large;
  if (leaves.size() > 64) seen_large.resize(leaves.size());
  const DecodeOptions& o = r.options();
  std::string name;
  while (r.NextMember(&name)) {
    int i = d.Find(name);
    // An exact name wins over a folded one. With folding, two spellings can reach the same i, and
    // the second is then a duplicate.
    if (i < 0 && o.case_insensitive) i = d.FindFolded(name);
    if (i < 0) {
      if (o.reject_unknown) {
        r.Fail(base::Sprintf("unknown member %q", name));
        return;
      }
      if (!r.Skip()) return;
      continue;
    }
    bool again;
    // The vector is sized only above 64 leaves, so i fits the shift here: 64 leaves use bits 0 to
    // 63, 65 leaves use the vector.
    if (seen_large.empty()) {
      again = (seen_small >> i) & 1;
      seen_small |= uint64_t{1} << i;
    } else {
      again = seen_large[static_cast<size_t>(i)];
      seen_large[static_cast<size_t>(i)] = true;
    }
    if (again && !o.allow_duplicates) {
      r.Fail(base::Sprintf("duplicate member name %q", name));
      return;
    }
    const RecordDesc::Leaf& leaf = leaves[static_cast<size_t>(i)];
    leaf.ops->decode(r, leaf.Address(record));
    if (r.failed()) return;
  }
}

// True when EncodeRecord would write no field. One field without an omit mark makes the record
// non-empty whatever its value; a record with no fields is empty.
bool RecordIsEmpty(const RecordDesc& d, const void* record, bool standard) {
  for (const RecordDesc::Leaf& leaf : d.leaves()) {
    const void* p = leaf.Address(record);
    bool omitted = ((leaf.marks & kOmitEmpty) && leaf.ops->is_empty(p, standard)) ||
                   ((leaf.marks & kOmitZero) && leaf.ops->is_zero(p));
    if (!omitted) return false;
  }
  return true;
}

bool RecordIsZero(const RecordDesc& d, const void* record) {
  for (const RecordDesc::Leaf& leaf : d.leaves()) {
    if (!leaf.ops->is_zero(leaf.Address(record))) return false;
  }
  return true;
}

void DecodeString(Reader& r, std::string* out) {
  Token t = r.Peek();
  if (t == Token::kString) {
    r.ReadString(out);
  } else if (t == Token::kNull) {
    r.ReadNull();
    out->clear();
  } else {
    TypeMismatch(r, "a string");
  }
}

void DecodeBool(Reader& r, bool* out) {
  Token t = r.Peek();
  if (t == Token::kTrue || t == Token::kFalse) {
    r.ReadBool(out);
  } else if (t == Token::kNull) {
    r.ReadNull();
    *out = false;
  } else {
    TypeMismatch(r, "a boolean");
  }
}

namespace {
// Reads a number lexeme, or consumes a null (returning false, no failure).
bool NumberLexeme(Reader& r, std::string_view what, std::string_view* lexeme) {
  Token t = r.Peek();
  if (t == Token::kNull) {
    r.ReadNull();
    return false;
  }
  if (t != Token::kNumber) {
    TypeMismatch(r, what);
    return false;
  }
  return r.ReadNumber(lexeme);
}
}  // namespace

// False means a null or a failure, with *out untouched in both; the caller tells them apart with
// r.failed().
bool DecodeInt(Reader& r, int64_t min, int64_t max, int64_t* out) {
  std::string_view lexeme;
  if (!NumberLexeme(r, "an integer", &lexeme)) return false;
  auto v = ParseInt(lexeme, min, max);
  if (!v.ok()) {
    // The reader stands just past the lexeme, so taking off its length gives the start: "300" read
    // up to offset 12 is reported at 9.
    r.FailWith(base::Errorf("%w at byte offset %d", v.error(), r.offset() - lexeme.size()));
    return false;
  }
  *out = *v;
  return true;
}

bool DecodeUint(Reader& r, uint64_t max, uint64_t* out) {
  std::string_view lexeme;
  if (!NumberLexeme(r, "an unsigned integer", &lexeme)) return false;
  auto v = ParseUint(lexeme, max);
  if (!v.ok()) {
    r.FailWith(base::Errorf("%w at byte offset %d", v.error(), r.offset() - lexeme.size()));
    return false;
  }
  *out = *v;
  return true;
}

void DecodeDouble(Reader& r, double* out) {
  std::string_view lexeme;
  if (!NumberLexeme(r, "a number", &lexeme)) {
    // A null gives 0; after a failure *out keeps its old value.
    if (!r.failed()) *out = 0;
    return;
  }
  auto v = ParseFloat(lexeme);
  if (!v.ok()) {
    r.FailWith(base::Errorf("%w at byte offset %d", v.error(), r.offset() - lexeme.size()));
    return;
  }
  *out = *v;
}

void EncodeRaw(Writer& w, const RawValue& v) {
  if (v.text.empty()) {
    w.Null();
  } else {
    w.Raw(v.text);
  }
}

void DecodeRaw(Reader& r, RawValue* v) {
  std::string_view text;
  if (r.ReadRaw(&text)) v->text.assign(text);
}

bool TextIsEmpty(std::string_view text) {
  size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return true;
  size_t e = text.find_last_not_of(" \t\r\n");
  // Trimmed first, so " { } " becomes "{ }", whose inside is only a space: empty. "[0]", "0" and
  // "false" are not.
  std::string_view t = text.substr(b, e - b + 1);
  if (t == "null" || t == "\"\"") return true;
  if (t.size() >= 2 && ((t.front() == '{' && t.back() == '}') || (t.front() == '[' && t.back() == ']'))) {
    return t.substr(1, t.size() - 2).find_first_not_of(" \t\r\n") == std::string_view::npos;
  }
  return false;
}

bool RawIsEmpty(const RawValue& v) { return TextIsEmpty(v.text); }

void EncodeNumber(Writer& w, const Number& v) {
  Reader check(v.text, Strict());
  std::string_view lexeme;
  // The text must be one number and nothing else. The size test refuses text that is longer than
  // its lexeme, such as a number with a space beside it.
  if (v.text.empty() || check.Peek() != Token::kNumber || !check.ReadNumber(&lexeme) || !check.ExpectEnd() ||
      lexeme.size() != v.text.size()) {
    w.Fail(base::Error::New(base::Sprintf("jsonx: invalid number %q", v.text)));
    return;
  }
  w.Raw(v.text);
}

void DecodeNumber(Reader& r, Number* v) {
  std::string_view lexeme;
  // Unlike the other number decoders this one refuses null, as a Number has no value to stand for
  // it.
  if (r.Peek() != Token::kNumber) return TypeMismatch(r, "a number");
  if (r.ReadNumber(&lexeme)) v->text.assign(lexeme);
}

void EncodeOwnForm(Writer& w, const base::Error& err, const std::string& text) {
  if (err) {
    w.Fail(err);
    return;
  }
  w.Raw(text);
}

void DecodeOwnForm(Reader& r, std::string_view* text) { r.ReadRaw(text); }

}  // namespace internal
}  // namespace jsonx
