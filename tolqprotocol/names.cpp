#include "tolqprotocol/names.h"

#include <utf8proc.h>

#include <cstdlib>

#include "base/utf8.h"

namespace tolq {

namespace {

// s with every byte of an ill-formed sequence replaced by U+FFFD; s itself
// when it is well-formed.
std::string WellFormed(std::string_view s) {
  if (base::ValidUTF8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  size_t i = 0;
  while (i < s.size()) {
    char32_t r;
    size_t n = base::DecodeRune(s.substr(i), &r);
    base::AppendRune(out, r);
    i += n;
  }
  return out;
}

// The last code point of s and its length in bytes; length 0 for an empty s.
size_t LastRune(std::string_view s, char32_t* rune) {
  // Step back over at most three continuation bytes to a lead byte.
  size_t start = s.size();
  for (int k = 0; k < 4 && start > 0; ++k) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  if (start == s.size()) return 0;
  size_t n = base::DecodeRune(s.substr(start), rune);
  if (start + n != s.size()) {
    // The tail is not one whole sequence: its last byte stands alone.
    *rune = 0xFFFD;
    return 1;
  }
  return n;
}

}  // namespace

bool IsWhiteSpace(char32_t r) {
  switch (r) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimWhiteSpace(std::string_view s) {
  while (!s.empty()) {
    char32_t r;
    size_t n = base::DecodeRune(s, &r);
    if (n == 1 && r == 0xFFFD) break;  // an ill-formed byte is not white space
    if (!IsWhiteSpace(r)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    char32_t r;
    size_t n = LastRune(s, &r);
    if (n == 1 && r == 0xFFFD) break;
    if (!IsWhiteSpace(r)) break;
    s.remove_suffix(n);
  }
  return s;
}

std::string NFC(std::string_view s) {
  std::string text = WellFormed(s);
  if (text.empty()) return text;
  // The options of utf8proc_NFC, with an explicit length so that a NUL code
  // point is kept rather than taken for the end of the text.
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                   &out, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (n < 0) {
    // Only an allocation failure is left once the text is well-formed.
    std::free(out);
    return text;
  }
  std::string result(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
  std::free(out);
  return result;
}

std::string canonicalFold(std::string_view s) {
  std::string composed = NFC(s);
  std::string out;
  out.reserve(composed.size());
  size_t i = 0;
  while (i < composed.size()) {
    char32_t r;
    i += base::DecodeRune(std::string_view(composed).substr(i), &r);
    base::AppendRune(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r))));
  }
  return out;
}

std::string NormalizeName(std::string_view name) {
  std::string_view s = TrimWhiteSpace(name);
  for (;;) {
    size_t open = s.rfind('(');
    if (open == std::string_view::npos || open == 0 || s.empty() || s.back() != ')') break;
    s = TrimWhiteSpace(s.substr(0, open));
  }
  return NFC(canonicalFold(s));
}

}  // namespace tolq
