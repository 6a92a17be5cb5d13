#include "tolqprotocol/jsonx/writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/floatfmt.h"
#include "base/format.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/reader.h"
#include "tolqprotocol/jsonx/scan.h"

namespace jsonx {

namespace {

const char kHex[] = "0123456789abcdef";

// Bytes that a JSON string cannot hold as they are: controls, the quotation
// mark, the reverse solidus and (for UTF-8 checking) every non-ASCII byte; the
// standard encoding adds <, > and &.
struct SpecialBytes {
  bool plain[256];
  bool standard[256];
};
constexpr SpecialBytes MakeSpecialBytes() {
  SpecialBytes t{};
  for (int c = 0; c < 256; ++c) {
    t.plain[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
    t.standard[c] = t.plain[c] || c == '<' || c == '>' || c == '&';
  }
  return t;
}
constexpr SpecialBytes kSpecial = MakeSpecialBytes();

// Appends s as a JSON string. Only what JSON requires is escaped, unless the
// standard encoding asks for HTML-safe output as well.
bool AppendQuoted(std::string* out, std::string_view s, bool standard) {
  out->push_back('"');
  const bool* special = standard ? kSpecial.standard : kSpecial.plain;
  const char* data = s.data();
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    size_t run = i;
    if (!standard) {
      while (run + 8 <= n) {
        uint64_t w;
        std::memcpy(&w, data + run, 8);
        if (internal::WordNeedsAttention(w)) break;
        run += 8;
      }
    }
    while (run < n && !special[static_cast<unsigned char>(data[run])]) ++run;
    out->append(data + i, run - i);
    i = run;
    if (i >= n) break;
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c >= 0x80) {
      char32_t r;
      size_t len = base::DecodeRune(s.substr(i), &r);
      if (r == 0xFFFD && len == 1) {
        if (!standard) return false;
        out->append("\\ufffd");
        i += 1;
        continue;
      }
      if (standard && (r == 0x2028 || r == 0x2029)) {
        out->append(r == 0x2028 ? "\\u2028" : "\\u2029");
      } else {
        out->append(data + i, len);
      }
      i += len;
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\b':
        out->append("\\b");
        break;
      case '\f':
        out->append("\\f");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      default:
        out->append("\\u00");
        out->push_back(kHex[c >> 4]);
        out->push_back(kHex[c & 0xf]);
    }
  }
  out->push_back('"');
  return true;
}

}  // namespace

Writer::Writer(std::string* out, const EncodeOptions& options) : out_(out), options_(options) {}

void Writer::Fail(base::Error err) {
  if (!error_) error_ = std::move(err);
}

void Writer::NewLine() {
  if (options_.indent.empty()) return;
  // A line feed and the indent of the current depth, from a prefix of one
  // string that grows as deeper levels are met.
  size_t want = 1 + has_items_.size() * options_.indent.size();
  while (newline_.size() < want) {
    if (newline_.empty()) newline_.push_back('\n');
    newline_.append(options_.indent);
  }
  out_->append(newline_.data(), want);
}

void Writer::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) out_->push_back(',');
  has_items_.back() = true;
  NewLine();
}

void Writer::BeginObject() {
  BeforeValue();
  out_->push_back('{');
  has_items_.push_back(false);
}

void Writer::EndObject() {
  bool had = has_items_.back();
  has_items_.pop_back();
  if (had) NewLine();
  out_->push_back('}');
}

void Writer::BeginArray() {
  BeforeValue();
  out_->push_back('[');
  has_items_.push_back(false);
}

void Writer::EndArray() {
  bool had = has_items_.back();
  has_items_.pop_back();
  if (had) NewLine();
  out_->push_back(']');
}

void Writer::Key(std::string_view name) {
  BeforeValue();
  if (!AppendQuoted(out_, name, options_.standard)) {
    Fail(base::Error::New(base::Sprintf("jsonx: invalid UTF-8 in member name %q", name)));
  }
  out_->push_back(':');
  if (!options_.indent.empty()) out_->push_back(' ');
  after_key_ = true;
}

void Writer::QuotedKey(std::string_view quoted) {
  BeforeValue();
  out_->append(quoted);
  out_->push_back(':');
  if (!options_.indent.empty()) out_->push_back(' ');
  after_key_ = true;
}

void Writer::String(std::string_view s) {
  BeforeValue();
  if (!AppendQuoted(out_, s, options_.standard)) {
    Fail(base::Error::New(base::Sprintf("jsonx: invalid UTF-8 in string %q", s)));
  }
}

void Writer::Int(int64_t v) {
  BeforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_->append(buf, r.ptr);
}

void Writer::Uint(uint64_t v) {
  BeforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_->append(buf, r.ptr);
}

void Writer::Double(double v) {
  BeforeValue();
  if (!std::isfinite(v)) {
    Fail(base::Error::New(base::Sprintf("jsonx: unsupported value: %v", v)));
    out_->push_back('0');
    return;
  }
  out_->append(base::FormatECMAScript(v));
}

void Writer::Bool(bool v) {
  BeforeValue();
  out_->append(v ? "true" : "false");
}

void Writer::Null() {
  BeforeValue();
  out_->append("null");
}

// Copies one value from r token by token, keeping the texts of member names,
// strings and numbers as they stand (escapes included).
void Writer::Relay(Reader& r, std::string_view text) {
  switch (r.Peek()) {
    case Token::kNull:
      if (r.ReadNull()) Null();
      return;
    case Token::kFalse:
    case Token::kTrue: {
      bool b;
      if (r.ReadBool(&b)) Bool(b);
      return;
    }
    case Token::kNumber:
    case Token::kString: {
      size_t start = r.offset();  // Peek left it at the value's first byte
      if (r.Skip()) {
        BeforeValue();
        out_->append(text.substr(start, r.offset() - start));
      }
      return;
    }
    case Token::kObject: {
      if (!r.BeginObject()) return;
      BeginObject();
      std::string name;
      size_t from = r.offset();
      while (r.NextMember(&name)) {
        // Only white space and a comma stand before the name's opening quote,
        // only white space between its closing quote and the colon just read.
        size_t open = text.find('"', from);
        size_t close = text.rfind('"', r.offset() - 1);
        QuotedKey(text.substr(open, close + 1 - open));
        Relay(r, text);
        if (r.failed()) return;
        from = r.offset();
      }
      if (!r.failed()) EndObject();
      return;
    }
    case Token::kArray: {
      if (!r.BeginArray()) return;
      BeginArray();
      while (r.NextElement()) {
        Relay(r, text);
        if (r.failed()) return;
      }
      if (!r.failed()) EndArray();
      return;
    }
    case Token::kEnd:
    case Token::kInvalid:
      r.Skip();  // records the error
      return;
  }
}

void Writer::Raw(std::string_view json) {
  Reader r(json, Strict());
  size_t depth = has_items_.size();
  Relay(r, json);
  if (!r.failed()) r.ExpectEnd();
  if (r.failed()) {
    has_items_.resize(depth);
    after_key_ = false;
    Fail(base::Errorf("jsonx: own-form value is not valid JSON: %w", r.error()));
  }
}

}  // namespace jsonx
