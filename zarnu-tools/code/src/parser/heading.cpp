#include "zarnu-tools/code/src/parser/heading.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <vector>

#include "base/utf8.h"
#include "zarnu-tools/code/src/parser/unicode.h"

namespace tools::parser {
namespace {

struct HeadingPatterns {
  RE2 heading{R"(^(INT\.?\/EXT|EXT\.?\/INT|I\/E|INT|EXT|EST|INTERIOR|EXTERIOR)\.?\s+(.+)$)"};
  RE2 leading_transition{
      R"(^(?:FADE\s+(?:IN|OUT|TO)|CUT\s+TO|JUMP\s+CUT\s+TO|MATCH\s+CUT\s+TO|SMASH\s+CUT\s+TO|DISSOLVE\s+TO|BACK\s+TO)\s*:\s*)"};
  RE2 leading_number{R"(^(\d+)\s+((?:INT/EXT|I/E|INT|EXT|EST|INTERIOR|EXTERIOR)[.\s/]))"};
  RE2 diamond{R"(\s*<>\s*)"};
  RE2 fountain_numbers{R"((?:\s*#{1,2}[^#]*#{1,2})+\s*$)"};
  RE2 trailing_number{R"(\s+(\d+)\s*$)"};
};

const HeadingPatterns& Patterns() {
  static const HeadingPatterns* p = new HeadingPatterns();
  return *p;
}

constexpr std::array<std::string_view, 16> kTimeWords = {
    "DAY",    "NIGHT", "DAWN",     "DUSK",       "MORNING", "AFTERNOON", "EVENING", "SUNRISE",
    "SUNSET", "NOON",  "MIDNIGHT", "CONTINUOUS", "LATER",   "SAME",      "NEXT",    "MOMENTS"};

// Whether c is an ASCII character with the White_Space property.
bool IsASCIIWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whether one separator-delimited part begins with a time word.
bool PartIsTime(std::string_view part) {
  part = TrimLeftSpace(part);
  if (part.empty()) return false;
  // An ASCII first word is compared in place, upper-cased byte by byte.
  std::string_view head = part.substr(0, std::min<size_t>(part.size(), 64));
  size_t end = 0;
  while (end < head.size() && static_cast<unsigned char>(head[end]) < 0x80 && !IsASCIIWhiteSpace(head[end])) ++end;
  if (end == head.size() || IsASCIIWhiteSpace(head[end])) {
    std::string_view word = head.substr(0, end);
    for (std::string_view w : kTimeWords) {
      if (w.size() != word.size()) continue;
      bool same = true;
      for (size_t i = 0; same && i < w.size(); ++i) {
        char c = word[i];
        same = ((c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c) == w[i];
      }
      if (same) return true;
    }
    return false;
  }
  // The first word is at most as long as the longest time word in upper
  // case; a longer one is no time word, whatever follows.
  std::vector<std::string_view> words = Fields(part.substr(0, std::min<size_t>(part.size(), 64)));
  std::string first = ToUpper(words[0]);
  for (std::string_view w : kTimeWords) {
    if (first == w) return true;
  }
  return false;
}

struct Span {
  size_t begin;
  size_t end;
};

// The length of the separator mark at the start of s ("--", "-", an em or
// en dash, or three full stops and a quotation mark, in the pattern's
// order), 0 for none.
size_t SeparatorMarkLength(std::string_view s) {
  if (s.starts_with("--")) return 2;
  if (s.starts_with("-")) return 1;
  if (s.starts_with("\u2014") || s.starts_with("\u2013")) return 3;
  if (s.starts_with("...\"")) return 4;
  return 0;
}

// Every match of the separator pattern \s+(?:--?|—|–|\.{3}")\s* in text, in
// order, without overlaps, found by hand: white space, a mark, and the
// white space after it. The leftmost match begins where a run of white space begins, and
// only when a mark follows the whole run (a mark is never white space).
std::vector<Span> SeparatorMatches(std::string_view text) {
  std::vector<Span> out;
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && !IsPatternSpace(text[pos])) ++pos;
    if (pos >= text.size()) break;
    size_t run = pos;
    while (pos < text.size() && IsPatternSpace(text[pos])) ++pos;
    size_t mark = SeparatorMarkLength(text.substr(pos));
    if (mark == 0) continue;
    size_t end = pos + mark;
    while (end < text.size() && IsPatternSpace(text[end])) ++end;
    out.push_back({run, end});
    pos = end;
  }
  return out;
}

std::string Normalize(std::string_view group1) {
  std::string t;
  for (char c : group1) {
    if (c != '.') t.push_back(c);
  }
  t = ToUpper(t);
  if (t == "INT" || t == "INTERIOR") return "INT";
  if (t == "EXT" || t == "EXTERIOR") return "EXT";
  if (t == "I/E" || t == "INT/EXT" || t == "EXT/INT") return "INT/EXT";
  return t;
}

std::string_view StripLeadingDashes(std::string_view s) {
  for (;;) {
    if (s.starts_with("-") || s.starts_with(" ")) {
      s.remove_prefix(1);
    } else if (s.starts_with("\u2013") || s.starts_with("\u2014")) {
      s.remove_prefix(3);
    } else {
      return base::TrimWhiteSpace(s);
    }
  }
}

// Whether s may begin with one of the transitions leading_transition
// removes: each begins with one of these words and white space.
bool MayStartTransition(std::string_view s) {
  if (s.size() < 4 || s[1] < 'A' || s[1] > 'Z') return false;
  static constexpr std::array<std::string_view, 7> kFirstWords = {"FADE",  "CUT",      "JUMP", "MATCH",
                                                                  "SMASH", "DISSOLVE", "BACK"};
  for (std::string_view w : kFirstWords) {
    if (s.size() > w.size() && s.starts_with(w) && IsPatternSpace(s[w.size()])) return true;
  }
  return false;
}

// Whether text holds a place where the separator pattern could match: white
// space followed by a dash, the first byte of an en or em dash, or a full
// stop. Without one there is no separator at all.
bool MayHoldSeparator(std::string_view text) {
  for (size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if ((c == '-' || c == '.' || c == '\xE2') && IsPatternSpace(text[i - 1])) return true;
  }
  return false;
}

// The heading pattern matched by hand, with the same answer and groups:
// the first of the type words (in the pattern's order) that the line
// begins with and that is followed by an optional full stop, white space
// and a rest, which runs to the end. Returns false when the line does not
// match. The rest must be well-formed UTF-8 (the pattern's "." matches
// characters); the caller falls back to the pattern for other bytes.
bool MatchHeading(std::string_view s, std::string_view* type, std::string_view* rest, bool* unsure) {
  static constexpr std::array<std::string_view, 10> kTypes = {
      "INT./EXT", "INT/EXT", "EXT./INT", "EXT/INT", "I/E", "INT", "EXT", "EST", "INTERIOR", "EXTERIOR"};
  *unsure = false;
  for (std::string_view t : kTypes) {
    if (!s.starts_with(t)) continue;
    size_t q = t.size();
    if (q < s.size() && s[q] == '.') ++q;
    if (q >= s.size() || !IsPatternSpace(s[q])) continue;
    size_t r = q;
    while (r < s.size() && IsPatternSpace(s[r])) ++r;
    // The rest needs one character: a line of only white space after the
    // type gives the last one back to it.
    if (r == s.size()) {
      if (r - q < 2) continue;
      r = s.size() - 1;
    }
    std::string_view tail = s.substr(r);
    if (tail.find('\n') != std::string_view::npos) continue;
    if (!base::ValidUTF8(tail)) {
      *unsure = true;
      return false;
    }
    *type = t;
    *rest = tail;
    return true;
  }
  return false;
}

// Whether a trimmed, non-empty line is refused as a heading by its first
// bytes alone, as most action and speech lines are. Cleaning changes the
// start of a line only when it begins with a leading transition, a digit or
// a diamond, so any other line that does not begin with a type word can
// only be a location-only heading, which must equal its upper case once
// cleaned. Cleaning removes diamonds and the scene numbers at the end, which
// begin at a "#": an ASCII lower-case letter before the first "#" stays in
// the cleaned line and refuses it.
bool CannotBeHeading(std::string_view trimmed) {
  char c = trimmed[0];
  if (trimmed.starts_with("IN") || trimmed.starts_with("EX") || trimmed.starts_with("ES") ||
      trimmed.starts_with("I/") || c == '<' || (c >= '0' && c <= '9') || MayStartTransition(trimmed)) {
    return false;
  }
  for (char b : trimmed) {
    if (b >= 'a' && b <= 'z') return true;
    if (b == '#') return false;
  }
  return false;
}

}  // namespace

bool IsTimeOfDay(std::string_view text) {
  size_t start = 0;
  for (const Span& m : SeparatorMatches(text)) {
    if (!PartIsTime(text.substr(start, m.begin - start))) return false;
    start = m.end;
  }
  return PartIsTime(text.substr(start));
}

LocationAndTime SplitLocationAndTime(std::string_view text) {
  std::vector<Span> matches = SeparatorMatches(text);
  // Whether the text after match i is a time of day depends only on the
  // parts after it, so one pass from the right answers it for every match
  // (this keeps the split linear in the length of the heading).
  size_t k = matches.size();
  std::vector<bool> suffix_is_time(k + 1, false);
  for (size_t j = k + 1; j-- > 0;) {
    size_t begin = j == 0 ? 0 : matches[j - 1].end;
    size_t end = j == k ? text.size() : matches[j].begin;
    bool good = PartIsTime(text.substr(begin, end - begin));
    suffix_is_time[j] = good && (j == k || suffix_is_time[j + 1]);
  }
  // The sides are kept as views until the answer is known: copying them for
  // every separator would make a long heading quadratic.
  std::string_view last_left;
  std::string_view last_right;
  bool have_pair = false;
  for (size_t i = 0; i < k; ++i) {
    std::string_view left = base::TrimWhiteSpace(text.substr(0, matches[i].begin));
    std::string_view right = base::TrimWhiteSpace(text.substr(matches[i].end));
    if (left.empty() || right.empty()) continue;
    if (suffix_is_time[i + 1]) return {std::string(left), std::string(right), true};
    last_left = left;
    last_right = right;
    have_pair = true;
  }
  if (have_pair) return {std::string(last_left), std::string(last_right), false};
  return {std::string(base::TrimWhiteSpace(text)), "", false};
}

std::string StripSceneNumbers(std::string_view heading) {
  // Without a leading digit, a diamond or a "#" there is no number to strip.
  if ((heading.empty() || heading[0] < '0' || heading[0] > '9') && heading.find("<>") == std::string_view::npos &&
      heading.find('#') == std::string_view::npos) {
    return std::string(base::TrimWhiteSpace(heading));
  }
  const HeadingPatterns& p = Patterns();
  std::string s(heading);
  std::string leading;
  if (!s.empty() && s[0] >= '0' && s[0] <= '9') {
    std::string number;
    if (RE2::PartialMatch(s, p.leading_number, &number)) {
      RE2::Replace(&s, p.leading_number, "\\2");
      leading = number;
    }
  }
  if (s.find("<>") != std::string::npos) RE2::GlobalReplace(&s, p.diamond, " ");
  if (s.find('#') != std::string::npos) RE2::Replace(&s, p.fountain_numbers, "");
  if (!leading.empty()) {
    std::string trailing;
    if (RE2::PartialMatch(s, p.trailing_number, &trailing) && trailing == leading) {
      RE2::Replace(&s, p.trailing_number, "");
    }
  }
  return std::string(base::TrimWhiteSpace(s));
}

std::string Slugline(std::string_view trimmed) {
  std::string_view s = trimmed;
  if (s.size() >= 2 && s[0] == '.' && s[1] != '.') s = base::TrimWhiteSpace(s.substr(1));
  return StripSceneNumbers(s);
}

std::optional<SceneInfo> ParseSceneHeading(std::string_view trimmed) {
  if (trimmed.size() >= 2 && trimmed[0] == '.' && trimmed[1] != '.') {
    SceneInfo info;
    info.forced = true;
    return info;
  }
  if (trimmed.empty()) return std::nullopt;
  if (CannotBeHeading(trimmed)) return std::nullopt;
  const HeadingPatterns& p = Patterns();
  // Most lines hold nothing to clean; only those that may are copied.
  std::string_view cleaned = trimmed;
  std::string buffer;
  bool may_clean = MayStartTransition(trimmed) || (trimmed[0] >= '0' && trimmed[0] <= '9') ||
                   trimmed.find("<>") != std::string_view::npos || trimmed.find('#') != std::string_view::npos;
  if (may_clean) {
    buffer = std::string(trimmed);
    if (MayStartTransition(buffer)) {
      RE2::Replace(&buffer, p.leading_transition, "");
      buffer = std::string(base::TrimWhiteSpace(buffer));
    }
    buffer = StripSceneNumbers(buffer);
    cleaned = buffer;
  }
  if (cleaned.empty()) return std::nullopt;
  if (cleaned.starts_with("IN") || cleaned.starts_with("EX") || cleaned.starts_with("ES") ||
      cleaned.starts_with("I/")) {
    std::string_view type;
    std::string_view rest;
    bool unsure = false;
    bool matched = MatchHeading(cleaned, &type, &rest, &unsure);
    if (unsure) {
      re2::StringPiece group1;
      re2::StringPiece group2;
      matched = RE2::FullMatch(re2::StringPiece(cleaned.data(), cleaned.size()), p.heading, &group1, &group2);
      if (matched) {
        type = std::string_view(group1.data(), group1.size());
        rest = std::string_view(group2.data(), group2.size());
      }
    }
    if (matched) {
      SceneInfo info;
      info.type = Normalize(type);
      LocationAndTime lt = SplitLocationAndTime(rest);
      info.location = std::move(lt.location);
      info.time = ToUpper(lt.time);
      // "EXT - QUARRY - NIGHT" and "EXT. QUARRY - NIGHT" name one place: the
      // separators before the location go, whether or not a time followed.
      if (!info.location.empty()) info.location = std::string(StripLeadingDashes(info.location));
      return info;
    }
  }
  // A location-only heading needs a separator: blanks and then a dash or
  // three full stops.
  if (!IsUpperInvariant(cleaned) || !MayHoldSeparator(cleaned)) return std::nullopt;
  LocationAndTime lt = SplitLocationAndTime(cleaned);
  if (!lt.found_time || lt.location.empty() || lt.time.empty()) return std::nullopt;
  SceneInfo info;
  info.location = std::move(lt.location);
  info.time = ToUpper(lt.time);
  return info;
}

}  // namespace tools::parser
