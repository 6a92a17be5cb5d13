#include "tolqprotocol/story/names.h"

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

}  // namespace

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
  std::string_view s = base::TrimWhiteSpace(name);
  for (;;) {
    size_t open = s.rfind('(');
    if (open == std::string_view::npos || open == 0 || s.empty() || s.back() != ')') break;
    s = base::TrimWhiteSpace(s.substr(0, open));
  }
  return NFC(canonicalFold(s));
}

}  // namespace tolq
