#include "zarnu-tools/code/src/parser/cues.h"

#include <re2/re2.h>

#include <array>

#include "base/utf8.h"
#include "zarnu-tools/code/src/parser/unicode.h"

namespace tools::parser {
namespace {

const RE2& ParentheticalPattern() {
  static const RE2* re = new RE2(R"(\s*\([^)]*\)\s*)");
  return *re;
}

const RE2& EmphasisPattern() {
  static const RE2* re = new RE2(R"([*_]+)");
  return *re;
}

// Whether the text has a "(" and, after it, a last ")" with something other
// than white space between the first "(" and that last ")".
bool HasNonEmptyParenthetical(std::string_view text) {
  size_t open = text.find('(');
  if (open == std::string_view::npos) return false;
  size_t close = text.rfind(')');
  if (close == std::string_view::npos || close < open) return false;
  return !Trim(text.substr(open + 1, close - open - 1)).empty();
}

bool InCueWhitelist(char32_t c) {
  switch (c) {
    case '#':
    case '&':
    case '\'':
    case '-':
    case '.':
    case '/':
      return true;
    default:
      return IsUpper(c) || base::IsWhiteSpace(c) || IsDigit(c);
  }
}

bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

}  // namespace

CueVerdict IsValidCharacterCue(std::string_view text) {
  std::string_view trimmed = Trim(text);
  if (trimmed.empty()) return {false, "empty"};
  if (trimmed.size() >= 2 && trimmed[0] == '.' && trimmed[1] != '.') {
    return {false, "forced scene heading marker"};
  }
  std::string body = RemoveParenthetical(text);
  if (body.empty()) return {false, "empty"};
  if (CountCodePoints(body) > 100) return {false, "exceeds 100 characters"};
  if (Contains(body, ":")) return {false, "contains ':' (chyron tell)"};
  std::string upper = ToUpper(body);
  static constexpr std::array<std::string_view, 4> kStoplist = {"CUT TO", "FADE OUT", "TITLE CARD", "CHYRON"};
  for (std::string_view phrase : kStoplist) {
    if (upper == phrase) return {false, "non-cue stoplist phrase"};
  }
  if (Contains(body, " - ")) return {false, "contains ' - ' (slug tell)"};
  if (Contains(upper, "INT.") || Contains(upper, "EXT.") || Contains(upper, "INT/EXT")) {
    return {false, "contains scene-heading marker (INT./EXT.)"};
  }
  std::string_view u = upper;
  if (u.starts_with("INTERIOR ") || u.starts_with("EXTERIOR ") || u == "INTERIOR" || u == "EXTERIOR") {
    return {false, "starts with INTERIOR/EXTERIOR"};
  }
  if (CountWords(body) > 5) return {false, "too many words for cue"};
  bool has_upper = false;
  std::string_view rest = body;
  while (!rest.empty()) {
    char32_t r;
    size_t n = base::DecodeRune(rest, &r);
    if (!InCueWhitelist(r)) return {false, "character outside whitelist"};
    has_upper = has_upper || IsUpper(r);
    rest.remove_prefix(n);
  }
  if (!has_upper) return {false, "no uppercase letter"};
  char last = trimmed.back();
  if (!HasNonEmptyParenthetical(trimmed) && (last == '!' || last == '.' || last == '?')) {
    return {false, "ends with sentence punctuation"};
  }
  return {true, ""};
}

namespace {

// The checks of IsValidCharacterCue on an ASCII body (the cue without its
// parentheticals, trimmed) that read the body alone, in one pass and a few
// searches, without copies. Only the answer is the same, not the order in
// which the checks refuse.
bool PlainASCIIBodyPasses(std::string_view t) {
  if (t.empty() || t.size() > 100) return false;
  bool has_upper = false;
  bool marks = false;  // a "-", "." or "/", without which no heading mark is there
  size_t words = 0;
  bool in_word = false;
  for (char c : t) {
    bool space = c == ' ' || (c >= '\t' && c <= '\r');
    bool upper = c >= 'A' && c <= 'Z';
    bool mark = c == '-' || c == '.' || c == '/';
    if (!upper && !space && !mark && !(c >= '0' && c <= '9') && c != '#' && c != '&' && c != '\'') {
      return false;  // outside the whitelist (this includes ":" and lower case)
    }
    has_upper = has_upper || upper;
    marks = marks || mark;
    words += static_cast<size_t>(!space && !in_word);
    in_word = !space;
  }
  if (!has_upper || words > 5) return false;
  // Upper case and white-listed, t is its own upper case.
  if (t == "CUT TO" || t == "FADE OUT" || t == "TITLE CARD" || t == "CHYRON") return false;
  if (marks && (Contains(t, " - ") || Contains(t, "INT.") || Contains(t, "EXT.") || Contains(t, "INT/EXT"))) {
    return false;
  }
  return !(t.starts_with("INTERIOR ") || t.starts_with("EXTERIOR ") || t == "INTERIOR" || t == "EXTERIOR");
}

// The checks of IsValidCharacterCue that read the trimmed, non-empty cue
// itself: no forcing full stop, and no closing sentence punctuation unless
// the cue holds a parenthetical (a cue without "(" holds none).
bool TrimmedCuePasses(std::string_view trimmed, bool has_open) {
  if (trimmed.size() >= 2 && trimmed[0] == '.' && trimmed[1] != '.') return false;
  char last = trimmed.back();
  return (last != '!' && last != '.' && last != '?') || (has_open && HasNonEmptyParenthetical(trimmed));
}

bool IsASCII(std::string_view s) {
  unsigned char any = 0;
  for (char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

}  // namespace

bool IsCharacterName(std::string_view text) {
  // The text before the first "(" stays in the body whatever parentheticals
  // are removed, and a character there outside the whitelist refuses it
  // whichever check would name the reason; most lines that are tried as
  // cues are refused here, at their first lower-case letter.
  std::string_view t = Trim(text);
  if (t.empty()) return false;
  bool ascii = true;
  size_t open = 0;
  for (; open < t.size(); ++open) {
    char c = t[open];
    if (c == '(') break;
    if ((c >= 'a' && c <= 'z') || c == ',' || c == ':' || c == '!' || c == '?' || c == '"' || c == ';') {
      return false;
    }
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  }
  // An ASCII cue is checked without the pattern work of the full check;
  // without a "(" its body is the trimmed text itself.
  if (ascii && open == t.size()) return TrimmedCuePasses(t, false) && PlainASCIIBodyPasses(t);
  if (ascii && IsASCII(t.substr(open))) {
    return TrimmedCuePasses(t, true) && PlainASCIIBodyPasses(RemoveParenthetical(text));
  }
  return IsValidCharacterCue(text).valid;
}

std::string RemoveParenthetical(std::string_view text) {
  if (text.find('(') == std::string_view::npos) return std::string(Trim(text));
  if (!base::ValidUTF8(text)) {
    // The pattern reads characters; ill-formed bytes are left to it.
    std::string s(text);
    RE2::GlobalReplace(&s, ParentheticalPattern(), "");
    return std::string(Trim(s));
  }
  // What the pattern's global replacement leaves, found in one pass: the
  // leftmost match begins at the white space before the first "(" that has
  // a ")" after it (its [^)]* stops at the first ")"), and takes the white
  // space after that ")" too; the search goes on after it. Once a "(" has
  // no ")" after it, no later one has.
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t open = text.find('(', pos);
    size_t close = open == std::string_view::npos ? open : text.find(')', open + 1);
    if (close == std::string_view::npos) break;
    size_t begin = open;
    while (begin > pos && IsPatternSpace(text[begin - 1])) --begin;
    size_t end = close + 1;
    while (end < text.size() && IsPatternSpace(text[end])) ++end;
    out.append(text.substr(pos, begin - pos));
    pos = end;
  }
  out.append(text.substr(pos));
  return std::string(Trim(out));
}

std::string StripFountainEmphasis(std::string_view text) {
  // In well-formed text the pattern removes every "*" and "_" byte, which
  // never stand inside a longer character; ill-formed bytes are left to it.
  if (base::ValidUTF8(text)) {
    std::string s;
    s.reserve(text.size());
    for (char c : text) {
      if (c != '*' && c != '_') s.push_back(c);
    }
    return std::string(Trim(s));
  }
  std::string s(text);
  RE2::GlobalReplace(&s, EmphasisPattern(), "");
  return std::string(Trim(s));
}

std::string NormalizeCharacterName(std::string_view body) {
  // Without a "(" nothing is removed but the white space around the body.
  bool paren = body.find('(') != std::string_view::npos;
  std::string removed = paren ? RemoveParenthetical(body) : std::string();
  std::string_view v = paren ? std::string_view(removed) : Trim(body);
  while (!v.empty() && v.back() == '^') v.remove_suffix(1);
  return ToUpper(Trim(v));
}

}  // namespace tools::parser
