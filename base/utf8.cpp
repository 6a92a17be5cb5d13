/*
 * Decodes, checks, trims and encodes UTF-8. DecodeRune holds the rules for what is well formed,
 * and the validator, counter, backward decoder and trimmer all build on it. It consumes at least
 * one byte of any non-empty input, which is what lets their loops end.
 */
#include "base/utf8.h"

namespace base {

size_t DecodeRune(std::string_view s, char32_t* rune) {
  if (s.empty()) {
    *rune = 0xFFFD;
    return 0;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  unsigned char c = p[0];
  if (c < 0x80) {
    *rune = c;
    return 1;
  }
  // The bound is tested before the byte is read, so a truncated sequence fails without reading
  // past the end.
  auto cont = [&](size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    if (cont(1)) {
      *rune = (char32_t(c & 0x1F) << 6) | (p[1] & 0x3F);
      return 2;
    }
  } else if (c >= 0xE0 && c <= 0xEF) {
    if (cont(1) && cont(2)) {
      char32_t r = (char32_t(c & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
      // The lead byte alone does not rule these out: E0 80 AF yields 0x2F, an overlong "/", and ED
      // A0 80 yields the surrogate 0xD800.
      if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF)) {
        *rune = r;
        return 3;
      }
    }
  } else if (c >= 0xF0 && c <= 0xF4) {
    if (cont(1) && cont(2) && cont(3)) {
      char32_t r =
          (char32_t(c & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
      if (r >= 0x10000 && r <= 0x10FFFF) {
        *rune = r;
        return 4;
      }
    }
  }
  *rune = 0xFFFD;
  return 1;
}

bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    // Fast path over ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      __builtin_memcpy(&w, s.data() + i, 8);
      // The mask picks the top bit of each byte, so the test does not depend on byte order.
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t r;
    size_t len = DecodeRune(s.substr(i), &r);
    // The length tells an error from a genuine U+FFFD, which is well formed and three bytes long.
    if (r == 0xFFFD && len == 1) return false;
    i += len;
  }
  return true;
}

size_t CountRunes(std::string_view s) {
  size_t count = 0;
  size_t i = 0;
  while (i < s.size()) {
    char32_t r;
    i += DecodeRune(s.substr(i), &r);
    ++count;
  }
  return count;
}

size_t DecodeLastRune(std::string_view s, char32_t* rune) {
  if (s.empty()) {
    *rune = 0xFFFD;
    return 0;
  }
  // Step back over at most three continuation bytes to a lead byte.
  size_t start = s.size();
  for (int k = 0; k < 4 && start > 0; ++k) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  size_t n = DecodeRune(s.substr(start), rune);
  // For C3 A9 80 the walk back reaches C3, but decoding covers only two of the three bytes, so the
  // final 80 is reported by itself.
  if (start + n != s.size()) {
    // The tail is not one whole sequence: its last byte stands alone.
    *rune = 0xFFFD;
    return 1;
  }
  return n;
}

bool IsWhiteSpace(char32_t r) {
  if (r < 0x80) return r == ' ' || (r >= '\t' && r <= '\r');
  switch (r) {
    case 0x85:
    case 0xA0:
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
    size_t n = DecodeRune(s, &r);
    if ((n == 1 && r == 0xFFFD) || !IsWhiteSpace(r)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    char32_t r;
    size_t n = DecodeLastRune(s, &r);
    if ((n == 1 && r == 0xFFFD) || !IsWhiteSpace(r)) break;
    s.remove_suffix(n);
  }
  return s;
}

void AppendRune(std::string& out, char32_t r) {
  // Replaced before the length is chosen, so U+FFFD takes the three-byte branch.
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = 0xFFFD;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    // U+00E9 gives C0|03 and 80|29, that is C3 A9.
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

}  // namespace base
