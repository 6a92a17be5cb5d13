/*
 * Finds a phrase in a scene's numbered lines and reports each hit as byte spans of the raw lines.
 * claimParagraphs strips markup and joins wrapped lines, plainQuotes evens out the quotes, and
 * searchClaimSpans looks for the phrase in the result. A hit is then mapped back step by step,
 * from folded text to paragraph, to reader text and to raw line, by offset tables built along with
 * each text. groundedClaimSpansWhere adds the tie to an event.
 */
#include "zarnu-tools/code/src/bot/stage1/grounding.h"

#include <utf8proc.h>

#include "base/utf8.h"
#include "zarnu-tools/code/src/parser/readertext.h"
#include "zarnu-tools/code/src/parser/unicode.h"
#include "zarnu-tools/code/src/parser/wrapping.h"

namespace tools::bot::stage1 {
namespace {

// Where one byte of a paragraph's text comes from: the line's index in the
// paragraph (-1 for a joining space) and the byte's offset in that line's
// reader text.
struct claimPosition {
  int line = 0;
  size_t plain = 0;
};

// raw runs parallel to lines and gives, for each line, the raw offset of each reader-text byte. at
// has exactly one entry per byte of text, so the two must grow together.
struct claimParagraph {
  std::vector<claimLine> lines;
  std::vector<std::vector<int64_t>> raw;
  std::string text;
  std::vector<claimPosition> at;
};

bool blankOrTab(char c) { return c == ' ' || c == '\t'; }

std::vector<claimParagraph> claimParagraphs(const std::vector<claimLine>& lines) {
  std::vector<claimParagraph> out;
  bool open = false;
  for (const claimLine& line : lines) {
    parser::ReaderLine rl = parser::ReaderText(line.text);
    size_t b = 0;
    while (b < rl.text.size() && blankOrTab(rl.text[b])) ++b;
    size_t e = rl.text.size();
    while (e > b && blankOrTab(rl.text[e - 1])) --e;
    // A line with nothing but blanks ends the paragraph and is not stored.
    if (b == e) {
      open = false;
      continue;
    }
    // open is also false before the first line, which keeps out.back() from being read on an empty
    // list. The number test stops a phrase from running over a line that was left out, such as the
    // heading.
    bool continues = open && line.number == out.back().lines.back().number + 1 &&
                     parser::WrapsOnto(out.back().lines.back().text, line.text);
    if (!continues) {
      out.emplace_back();
      open = true;
    } else {
      // Blanks at both line edges are trimmed, so a break reads as exactly one space.
      out.back().text += ' ';
      out.back().at.push_back({-1, 0});
    }
    claimParagraph& p = out.back();
    int index = static_cast<int>(p.lines.size());
    p.lines.push_back(line);
    p.raw.push_back(rl.offsets);
    p.text.append(rl.text, b, e - b);
    // The offset counts from the start of the untrimmed reader text, because that is what raw is
    // indexed by.
    for (size_t i = b; i < e; ++i) p.at.push_back({index, i});
  }
  return out;
}

// The quote-folded text with, per byte, the stretch of the input it comes
// from.
struct plainText {
  std::string text;
  std::vector<size_t> starts;
  std::vector<size_t> ends;
};

// In "Ann’s" the curly quote fills input bytes 3 to 5, so output byte 3 is a straight quote with
// start 3 and end 6, and the "s" after it has start 6. Other characters are copied byte by byte,
// each with a stretch of one.
plainText plainQuotes(std::string_view s) {
  plainText out;
  size_t i = 0;
  while (i < s.size()) {
    char32_t r;
    size_t n = base::DecodeRune(s.substr(i), &r);
    // A replacement character of width 1 marks a byte that does not decode; one really present in
    // the text is three bytes wide.
    bool well_formed = !(r == 0xFFFD && n == 1);
    char plain = 0;
    if (well_formed) {
      if (r == 0x2018 || r == 0x2019 || r == 0x201B || r == 0x2032) plain = '\'';
      if (r == 0x201C || r == 0x201D || r == 0x201E || r == 0x2033) plain = '"';
    }
    if (plain) {
      out.text += plain;
      out.starts.push_back(i);
      out.ends.push_back(i + n);
    } else {
      if (!well_formed) n = 1;
      for (size_t k = 0; k < n; ++k) {
        out.text += s[i + k];
        out.starts.push_back(i + k);
        out.ends.push_back(i + k + 1);
      }
    }
    i += n;
  }
  return out;
}

// Changes bytes in place and never the length, so the starts and ends of a plainText still fit
// afterwards.
void lowerASCII(std::string& s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

size_t rawLineEnd(const std::string& text) {
  size_t e = text.size();
  while (e > 0 && blankOrTab(text[e - 1])) --e;
  return e;
}

size_t rawLineStart(const std::string& text) {
  size_t b = 0;
  while (b < text.size() && blankOrTab(text[b])) ++b;
  return b;
}

// The occurrence covering the paragraph's bytes [start, end).
bool paragraphSpan(const claimParagraph& p, size_t start, size_t end, claimSpan* out) {
  std::vector<tolq::SourceSpan> spans;
  // -2 means no line has been met yet, which is distinct from the -1 of a joining space.
  int current = -2;
  size_t first = 0;
  size_t last = 0;
  auto flush = [&] {
    if (current < 0) return;
    const claimLine& line = p.lines[static_cast<size_t>(current)];
    const std::vector<int64_t>& raw = p.raw[static_cast<size_t>(current)];
    tolq::SourceSpan s;
    s.line_number = line.number;
    s.line_text = line.text;
    s.start_byte = raw[first];
    // The end is taken from the last matched byte, not from the next one, so markup after the
    // phrase stays out while markup inside it stays in: "red phone" in "the *red* phone" yields
    // "red* phone".
    s.end_byte = raw[last] + 1;
    s.source_phrase =
        line.text.substr(static_cast<size_t>(s.start_byte), static_cast<size_t>(s.end_byte - s.start_byte));
    spans.push_back(std::move(s));
  };
  for (size_t i = start; i < end; ++i) {
    const claimPosition& pos = p.at[i];
    if (pos.line < 0) continue;
    if (pos.line != current) {
      flush();
      current = pos.line;
      first = pos.plain;
    }
    last = pos.plain;
  }
  flush();
  if (spans.empty()) return false;
  for (size_t i = 0; i < spans.size(); ++i) {
    // A part that runs on must reach the last nonblank raw byte of its line. In "He lifts the
    // *red*" the word ends at 17 but the line at 18, so a phrase going on to the next line is
    // refused.
    if (i + 1 < spans.size() && static_cast<size_t>(spans[i].end_byte) != rawLineEnd(spans[i].line_text)) {
      return false;
    }
    if (i > 0 && static_cast<size_t>(spans[i].start_byte) != rawLineStart(spans[i].line_text)) return false;
  }
  out->head = spans[0];
  out->continuation.assign(spans.begin() + 1, spans.end());
  return true;
}

}  // namespace

// Lines are numbered from 1, and a text ending in a line break has an empty last line. Numbers
// beyond the text are skipped.
std::vector<claimLine> claimSceneLines(std::string_view text, const tolq::SceneSourceEntry& entry) {
  std::vector<std::string_view> all;
  size_t pos = 0;
  while (true) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      all.push_back(text.substr(pos));
      break;
    }
    all.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  std::vector<claimLine> out;
  for (const tolq::SceneLineRange& r : entry.content_ranges) {
    for (int64_t n = r.start_line; n <= r.end_line; ++n) {
      if (n == entry.heading_line || n < 1 || n > static_cast<int64_t>(all.size())) continue;
      std::string_view line = all[static_cast<size_t>(n - 1)];
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      out.push_back({n, std::string(line)});
    }
  }
  return out;
}

std::pair<int64_t, std::string> claimHeadingLine(std::string_view text, const tolq::SceneSourceEntry& entry) {
  if (entry.heading_line < 1) return {0, ""};
  tolq::SceneSourceEntry only;
  // With no heading set, claimSceneLines does not drop the one line that is wanted here.
  only.heading_line = 0;
  only.content_ranges = {{entry.heading_line, entry.heading_line}};
  std::vector<claimLine> lines = claimSceneLines(text, only);
  if (lines.empty()) return {0, ""};
  return {lines[0].number, lines[0].text};
}

std::string claimPhrase(std::string_view phrase) {
  parser::ReaderLine rl = parser::ReaderText(phrase);
  return std::string(base::TrimWhiteSpace(rl.text));
}

// The three number categories take in more than decimal digits: "²" and "Ⅷ" count as word
// characters too.
bool claimWordRune(char32_t c) {
  if (c == '_' || parser::IsLetter(c)) return true;
  if (c > 0x10FFFF) return false;
  utf8proc_category_t cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat == UTF8PROC_CATEGORY_ND || cat == UTF8PROC_CATEGORY_NL || cat == UTF8PROC_CATEGORY_NO;
}

// A side is checked only if the phrase has a word character at that edge. "door" fails in
// "doorway" because "w" follows, while "Dr." passes in "Dr.Smith" because it ends in a point.
bool claimPhraseBoundary(std::string_view text, size_t start, size_t end) {
  if (start >= end || end > text.size()) return false;
  char32_t first;
  base::DecodeRune(text.substr(start), &first);
  char32_t last;
  base::DecodeLastRune(text.substr(0, end), &last);
  if (claimWordRune(first) && start > 0) {
    char32_t before;
    base::DecodeLastRune(text.substr(0, start), &before);
    if (claimWordRune(before)) return false;
  }
  if (claimWordRune(last) && end < text.size()) {
    char32_t after;
    base::DecodeRune(text.substr(end), &after);
    if (claimWordRune(after)) return false;
  }
  return true;
}

std::vector<claimSpan> searchClaimSpans(const std::vector<claimLine>& lines, std::string_view phrase, bool folded) {
  std::string needle = plainQuotes(phrase).text;
  if (folded) lowerASCII(needle);
  std::vector<claimSpan> out;
  // An empty needle would match at each position without moving the search on, so the loop below
  // would not end.
  if (needle.empty()) return out;
  for (const claimParagraph& p : claimParagraphs(lines)) {
    plainText hay = plainQuotes(p.text);
    if (folded) lowerASCII(hay.text);
    size_t from = 0;
    while (from <= hay.text.size()) {
      size_t hit = hay.text.find(needle, from);
      if (hit == std::string::npos) break;
      // Resuming behind the hit keeps occurrences from overlapping: "ha ha" in "ha ha ha" hits at
      // 0, goes on from 5 and finds no more.
      from = hit + needle.size();
      size_t start = hay.starts[hit];
      size_t end = hay.ends[hit + needle.size() - 1];
      claimSpan span;
      // start and end are offsets into p.text, so the boundary test has to use that text and not
      // the folded one.
      if (claimPhraseBoundary(p.text, start, end) && paragraphSpan(p, start, end, &span)) {
        out.push_back(std::move(span));
      }
    }
  }
  return out;
}

std::vector<claimSpan> findClaimSpans(const std::vector<claimLine>& lines, std::string_view phrase) {
  std::string p = claimPhrase(phrase);
  if (p.empty()) return {};
  std::vector<claimSpan> exact = searchClaimSpans(lines, p, false);
  if (!exact.empty()) return exact;
  return searchClaimSpans(lines, p, true);
}

std::pair<std::vector<groundedSpan>, bool> groundedClaimSpansWhere(const std::vector<claimLine>& lines,
                                                                   const std::vector<claimEvent>& events,
                                                                   std::string_view phrase, const claimKeep& keep,
                                                                   int64_t cue_line, int64_t heading_line) {
  std::string p = claimPhrase(phrase);
  if (p.empty()) return {{}, false};
  bool found = false;
  // The folded pass also runs when the exact pass found occurrences but tied none of them. found
  // is kept across both passes, so a caller can tell an absent phrase from an untied one.
  for (bool folded : {false, true}) {
    std::vector<groundedSpan> out;
    for (claimSpan& occ : searchClaimSpans(lines, p, folded)) {
      if (keep && !keep(occ.head)) continue;
      found = true;
      auto [event, tied] = eventFor(events, cue_line, heading_line, occ.head, occ.continuation);
      if (tied) out.push_back({std::move(occ), std::move(event)});
    }
    if (!out.empty()) return {std::move(out), true};
  }
  return {{}, found};
}

// Being strictly longer matters: two equal spans do not cover each other, so longestOnly keeps
// both.
bool coveredByLonger(const tolq::SourceSpan& item, const tolq::SourceSpan& other) {
  return other.line_number == item.line_number && other.start_byte <= item.start_byte &&
         other.end_byte >= item.end_byte && (other.end_byte - other.start_byte) > (item.end_byte - item.start_byte);
}

std::string claimDisplayNoun(std::string_view phrase) {
  std::vector<std::string_view> words = parser::Fields(phrase);
  // A single word is kept even if it is in the list, so "my" does not become an empty noun.
  if (words.size() < 2) return std::string(phrase);
  std::string first = parser::ToLower(words[0]);
  static const char* const kDropped[] = {"a", "an", "the", "my", "your", "his", "her", "its", "our", "their"};
  bool drop = false;
  for (const char* d : kDropped) drop = drop || first == d;
  auto ends = [&](std::string_view suffix) {
    return first.size() >= suffix.size() && first.compare(first.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  drop = drop || ends("'s") || ends("\xE2\x80\x99s");
  if (!drop) return std::string(phrase);
  std::string out;
  // Rejoining evens out the spacing, so "Her   old car" gives "old car"; a phrase that loses no
  // word keeps its spacing as it was.
  for (size_t k = 1; k < words.size(); ++k) {
    if (k > 1) out += ' ';
    out += words[k];
  }
  return out;
}

}  // namespace tools::bot::stage1
