/*
 * Walks UTF-8 text for case mapping, trimming, word splitting and repair, with short cuts for
 * ASCII bytes that avoid decoding. Beyond ASCII the walkers share Decode, which tells a real
 * character from an ill-formed byte, and advance by the length it returns. An ill-formed byte
 * counts as part of a word, never as white space, and only ToValidUTF8 replaces it.
 */
#include "zarnu-tools/code/src/parser/unicode.h"

#include <utf8proc.h>

#include "base/utf8.h"

namespace tools::parser {
namespace {

// The rune at the start of s and its length; an ill-formed byte is reported
// as itself with length 1 and *valid false.
size_t Decode(std::string_view s, char32_t* rune, bool* valid) {
  // Reads s[0] unchecked, so s must not be empty; the callers loop while i < s.size().
  if (static_cast<unsigned char>(s[0]) < 0x80) {
    *rune = static_cast<unsigned char>(s[0]);
    *valid = true;
    return 1;
  }
  // U+FFFD written in the text takes three bytes, so U+FFFD with length 1 can only mean an
  // ill-formed byte.
  size_t n = base::DecodeRune(s, rune);
  *valid = !(n == 1 && *rune == 0xFFFD);
  return n;
}

utf8proc_category_t Category(char32_t c) { return utf8proc_category(static_cast<utf8proc_int32_t>(c)); }

// Applies map to each character and copies ill-formed bytes as they are. The ASCII branch pushes a
// single byte, so map must send ASCII to ASCII, as UpperOf and LowerOf do.
template <class Map>
std::string MapRunes(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(map(b)));
      ++i;
      continue;
    }
    char32_t r;
    bool valid;
    size_t n = Decode(s.substr(i), &r, &valid);
    if (valid) {
      base::AppendRune(out, map(r));
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

char32_t UpperOf(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  // Unicode gives U+00DF (sharp s) no simple upper case; this utf8proc
  // maps it to U+1E9E, which the simple mapping does not.
  if (c == 0xDF) return c;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
}

char32_t LowerOf(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

// The range from tab to carriage return takes in line feed, vertical tab and form feed, so unlike
// IsPatternSpace it accepts vertical tab.
bool IsASCIISpace(unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); }

// The words of an all-ASCII s: the bytes that are not white space and
// follow one that is (or begin s). Written without branches so that the
// compiler can vectorise it.
// *ascii tells whether s is all ASCII; the count is only of use when it is.
size_t CountASCIIWords(std::string_view s, bool* ascii) {
  *ascii = true;
  if (s.empty()) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  // The first byte has no predecessor for the loop to look at, so it is counted here: 1 when it
  // starts a word.
  size_t count = IsASCIISpace(p[0]) ? 0 : 1;
  unsigned char any = p[0];
  for (size_t i = 1; i < s.size(); ++i) {
    // The single & evaluates both sides and so adds no branch. In "two  words" the seed counts the
    // "t" and the loop adds 1 at the "w" only, giving 2.
    count += static_cast<size_t>(!IsASCIISpace(p[i]) & IsASCIISpace(p[i - 1]));
    any |= p[i];
  }
  *ascii = any < 0x80;
  return count;
}

}  // namespace

bool IsLetter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  utf8proc_category_t cat = Category(c);
  // Relies on utf8proc numbering the letter categories Lu, Ll, Lt, Lm and Lo consecutively.
  return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO;
}

bool IsUpper(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return Category(c) == UTF8PROC_CATEGORY_LU;
}

bool IsLower(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return Category(c) == UTF8PROC_CATEGORY_LL;
}

bool IsDigit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return Category(c) == UTF8PROC_CATEGORY_ND;
}

std::string_view Trim(std::string_view s) {
  if (!s.empty()) {
    unsigned char first = static_cast<unsigned char>(s.front());
    unsigned char last = static_cast<unsigned char>(s.back());
    // A byte of 0x80 or above at either end may belong to white space such as U+00A0, so that text
    // takes the full trim below.
    if (first < 0x80 && last < 0x80 && !IsASCIISpace(first) && !IsASCIISpace(last)) return s;
  }
  return base::TrimWhiteSpace(s);
}

std::string_view TrimLeftSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    char32_t r;
    bool valid;
    size_t n = Decode(s.substr(i), &r, &valid);
    if (!valid || !base::IsWhiteSpace(r)) break;
    i += n;
  }
  return s.substr(i);
}

std::string ToUpper(std::string_view s) {
  // ASCII text is upper-cased byte by byte in one copy.
  std::string out(s);
  unsigned char any = 0;
  for (char& c : out) {
    unsigned char b = static_cast<unsigned char>(c);
    any |= b;
    c = static_cast<char>((b >= 'a' && b <= 'z') ? b - 32 : b);
  }
  // The OR of all bytes stays below 0x80 only for pure ASCII; otherwise out is dropped and s is
  // mapped again character by character.
  if (any < 0x80) return out;
  return MapRunes(s, UpperOf);
}

std::string ToLower(std::string_view s) { return MapRunes(s, LowerOf); }

bool IsUpperInvariant(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b >= 'a' && b <= 'z') return false;
      ++i;
      continue;
    }
    char32_t r;
    bool valid;
    size_t n = Decode(s.substr(i), &r, &valid);
    // Ill-formed bytes are skipped because ToUpper copies them unchanged.
    if (valid && UpperOf(r) != r) return false;
    i += n;
  }
  return true;
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  // npos means that no word is open; otherwise start is the offset of the current word's first
  // byte.
  size_t start = std::string_view::npos;
  while (i < s.size()) {
    char32_t r;
    bool valid;
    size_t n = Decode(s.substr(i), &r, &valid);
    bool space = valid && base::IsWhiteSpace(r);
    if (space) {
      if (start != std::string_view::npos) {
        // The pieces are views into s, so the text behind s must outlive the returned vector.
        out.push_back(s.substr(start, i - start));
        start = std::string_view::npos;
      }
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += n;
  }
  // A word that runs to the end of s has no white space after it to close it.
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

size_t CountWords(std::string_view s) {
  bool ascii;
  size_t ascii_words = CountASCIIWords(s, &ascii);
  // With a non-ASCII byte present the fast count is unusable: it would miss a break at U+00A0, for
  // instance.
  if (ascii) return ascii_words;
  size_t count = 0;
  bool in_word = false;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      bool space = IsASCIISpace(b);
      if (!space && !in_word) ++count;
      in_word = !space;
      ++i;
      continue;
    }
    char32_t r;
    bool valid;
    size_t n = Decode(s.substr(i), &r, &valid);
    bool space = valid && base::IsWhiteSpace(r);
    if (!space && !in_word) ++count;
    in_word = !space;
    i += n;
  }
  return count;
}

size_t CountCodePoints(std::string_view s) { return base::CountRunes(s); }

std::string ToValidUTF8(std::string_view s) {
  if (base::ValidUTF8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  size_t i = 0;
  // Set while inside a run of ill-formed bytes, so the run gives one U+FFFD: "a", two bad bytes,
  // "b" becomes "a", U+FFFD, "b". A valid character ends the run, even a U+FFFD already in the
  // text.
  bool in_bad_run = false;
  while (i < s.size()) {
    char32_t r;
    bool valid;
    size_t n = Decode(s.substr(i), &r, &valid);
    if (valid) {
      out.append(s.substr(i, n));
      in_bad_run = false;
    } else if (!in_bad_run) {
      out.append("\xEF\xBF\xBD");
      in_bad_run = true;
    }
    i += n;
  }
  return out;
}

}  // namespace tools::parser
