#include "zarnu-tools/code/src/bot/providers/diagnostic.h"

#include "zarnu-tools/code/src/bot/providers/jsontree.h"

namespace tools::bot::providers {
namespace {

using providers::Value;

constexpr size_t kMaxFieldChars = 256;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The value's text when it is a string or a number (a number keeps its digits).
bool codeText(const Value* v, std::string* out) {
  if (v == nullptr) return false;
  if (v->kind == Value::Kind::kString || v->kind == Value::Kind::kNumber) {
    *out = v->text;
    return true;
  }
  return false;
}

}  // namespace

std::string DiagnosticField(std::string_view text, std::string_view secret) {
  std::string masked(text);
  if (!secret.empty()) {
    for (size_t at = masked.find(secret); at != std::string::npos; at = masked.find(secret, at)) {
      masked.replace(at, secret.size(), "[REDACTED]");
      at += 10;
    }
  }
  std::string clean;
  for (unsigned char c : masked) {
    if (c < 0x20 || c == 0x7f) continue;
    clean.push_back(static_cast<char>(c));
  }
  size_t b = 0, e = clean.size();
  while (b < e && isSpace(clean[b])) ++b;
  while (e > b && isSpace(clean[e - 1])) --e;
  clean = clean.substr(b, e - b);
  // Cut at 256 characters, counting UTF-8 sequences as one.
  size_t chars = 0;
  for (size_t i = 0; i < clean.size(); ++i) {
    if ((static_cast<unsigned char>(clean[i]) & 0xC0) != 0x80) {
      if (chars == kMaxFieldChars) return clean.substr(0, i);
      ++chars;
    }
  }
  return clean;
}

std::string ProviderErrorDiagnostic(std::string_view body, std::string_view secret) {
  if (body.size() > kMaxErrorBody) body = body.substr(0, kMaxErrorBody);
  if (body.empty()) return "";
  base::Result<Value> v = providers::ParseJSON(body);
  if (!v.ok() || !v->is_object()) return "";
  const Value* message = v->Find("message");
  const Value* detail = v->Find("detail");
  if ((message != nullptr && !message->is_string()) || (detail != nullptr && !detail->is_string())) return "";
  std::string code, text;
  bool have_code = false, have_text = false;
  if (const Value* err = v->Find("error"); err != nullptr && err->is_object()) {
    const Value* c = err->Find("code");
    const Value* m = err->Find("message");
    if (c != nullptr && m != nullptr && m->is_string()) {
      have_code = codeText(c, &code);
      text = m->text;
      have_text = !text.empty();
    }
  }
  if (!have_code) have_code = codeText(v->Find("code"), &code);
  if (!have_text) {
    if (message != nullptr && !message->text.empty()) {
      text = message->text;
    } else if (detail != nullptr) {
      text = detail->text;
    }
  }
  code = have_code ? DiagnosticField(code, secret) : "";
  text = DiagnosticField(text, secret);
  if (!code.empty() && !text.empty()) return "code=" + code + " message=" + text;
  if (!code.empty()) return "code=" + code;
  if (!text.empty()) return "message=" + text;
  return "";
}

}  // namespace tools::bot::providers
