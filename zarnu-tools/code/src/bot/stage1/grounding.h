// Span grounding of stage-one claims: a scene's numbered source lines, the
// word-bounded search of a phrase over the scene's paragraphs (emphasis
// markup invisible, curly and straight quotes alike, an exact pass before
// an ASCII case-folded one, occurrences running on over wrapped lines), the
// tie of each occurrence to its event, the longest-only reduction and the
// display noun of an object phrase. Pure computation; safe from several
// threads.
//
//   std::vector<claimLine> lines = claimSceneLines(text, entry);
//   auto [spans, found] = groundedClaimSpansWhere(lines, events, "the phone", nullptr, 0, 0);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_GROUNDING_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_GROUNDING_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolqprotocol/claims/scene_source.h"
#include "tolqprotocol/ledger/source_span.h"
#include "zarnu-tools/code/src/bot/stage1/claimevents.h"

namespace tools::bot::stage1 {

// One source line of a scene (no line break, no trailing carriage return).
struct claimLine {
  int64_t number = 0;
  std::string text;
};

// One grounded occurrence: the part on its first line and those on the
// lines it runs on to.
struct claimSpan {
  tolq::SourceSpan head;
  std::vector<tolq::SourceSpan> continuation;
};

// An occurrence with the event that holds it.
struct groundedSpan {
  claimSpan span;
  claimEvent event;
};

// The scene's lines by its content ranges, the heading left out.
std::vector<claimLine> claimSceneLines(std::string_view text, const tolq::SceneSourceEntry& entry);

// The heading's line number and raw text, or 0 and "".
std::pair<int64_t, std::string> claimHeadingLine(std::string_view text, const tolq::SceneSourceEntry& entry);

// The phrase's reader text trimmed of white space.
std::string claimPhrase(std::string_view phrase);

// One search pass of an already trimmed reader-text phrase.
std::vector<claimSpan> searchClaimSpans(const std::vector<claimLine>& lines, std::string_view phrase, bool folded);

// The exact pass's occurrences, else the folded pass's.
std::vector<claimSpan> findClaimSpans(const std::vector<claimLine>& lines, std::string_view phrase);

// A test of an occurrence's head span; empty admits every occurrence.
using claimKeep = std::function<bool(const tolq::SourceSpan&)>;

// The tied occurrences of the first pass that ties any, and whether any
// occurrence passed keep in either pass.
std::pair<std::vector<groundedSpan>, bool> groundedClaimSpansWhere(const std::vector<claimLine>& lines,
                                                                   const std::vector<claimEvent>& events,
                                                                   std::string_view phrase, const claimKeep& keep,
                                                                   int64_t cue_line, int64_t heading_line);

// Whether the occurrence text[start, end) is word-bounded.
bool claimPhraseBoundary(std::string_view text, size_t start, size_t end);

// Whether a code point is a letter, a number or the underscore.
bool claimWordRune(char32_t c);

// Whether an item's head lies inside a strictly longer head on its line.
bool coveredByLonger(const tolq::SourceSpan& item, const tolq::SourceSpan& other);

// The items whose heads no strictly longer head on the same line covers.
template <class T, class Head>
std::vector<T> longestOnly(const std::vector<T>& items, Head head) {
  std::vector<T> kept;
  for (size_t i = 0; i < items.size(); ++i) {
    bool covered = false;
    for (size_t j = 0; j < items.size() && !covered; ++j) {
      if (i != j && coveredByLonger(head(items[i]), head(items[j]))) covered = true;
    }
    if (!covered) kept.push_back(items[i]);
  }
  return kept;
}

// The noun an object phrase is shown under: a leading article, possessive
// pronoun or "'s" word dropped from phrases of two or more words.
std::string claimDisplayNoun(std::string_view phrase);

}  // namespace tools::bot::stage1

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_GROUNDING_H_
