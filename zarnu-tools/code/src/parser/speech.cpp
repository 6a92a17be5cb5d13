#include "zarnu-tools/code/src/parser/speech.h"

#include "base/utf8.h"
#include "zarnu-tools/code/src/parser/unicode.h"

namespace tools::parser {
namespace {

struct Group {
  size_t begin;  // byte offset of the "("
  size_t end;    // byte offset just past the ")"
};

bool HasLetterOrDigit(std::string_view s) {
  while (!s.empty()) {
    char32_t r;
    size_t n = base::DecodeRune(s, &r);
    if (IsLetter(r) || IsDigit(r)) return true;
    s.remove_prefix(n);
  }
  return false;
}

// Appends a piece; *last_speech is the index of the most recent speech
// segment in out (npos while there is none).
void AddSegment(std::vector<SpeechSegment>& out, size_t* last_speech, std::string_view piece, bool wryly) {
  piece = base::TrimWhiteSpace(piece);
  if (piece.empty()) return;
  if (!wryly && *last_speech != std::string_view::npos && !HasLetterOrDigit(piece)) {
    out[*last_speech].text += piece;
    return;
  }
  if (!wryly) *last_speech = out.size();
  out.push_back({std::string(piece), wryly});
}

}  // namespace

size_t LetterCount(std::string_view text) {
  size_t n = 0;
  while (!text.empty()) {
    char32_t r;
    size_t len = base::DecodeRune(text, &r);
    if (IsLetter(r)) ++n;
    text.remove_prefix(len);
  }
  return n;
}

std::vector<SpeechSegment> SplitSpeechLine(std::string_view line) {
  std::vector<Group> groups;
  int depth = 0;
  size_t open = 0;
  // Parentheses are ASCII, so a byte scan sees the same groups as a scan by
  // code points.
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '(') {
      if (depth == 0) open = i;
      ++depth;
    } else if (line[i] == ')' && depth > 0) {
      if (--depth == 0) groups.push_back({open, i + 1});
    }
  }
  std::vector<SpeechSegment> out;
  if (groups.size() == 1 && groups[0].begin == 0 && groups[0].end == line.size()) {
    out.push_back({std::string(line), true});
    return out;
  }
  size_t cursor = 0;
  size_t last_speech = std::string_view::npos;
  for (const Group& g : groups) {
    std::string_view group = line.substr(g.begin, g.end - g.begin);
    if (LetterCount(group) < 2) continue;
    AddSegment(out, &last_speech, line.substr(cursor, g.begin - cursor), false);
    AddSegment(out, &last_speech, group, true);
    cursor = g.end;
  }
  AddSegment(out, &last_speech, line.substr(cursor), false);
  return out;
}

}  // namespace tools::parser
