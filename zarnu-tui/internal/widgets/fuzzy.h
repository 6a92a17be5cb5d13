// The list's fuzzy filter: a target matches when it holds the pattern's
// letters in order, case ignored (simple lower case, code point by code
// point). Matches rank by their longest run of consecutive pattern letters,
// then by the earliest start of the match, ties in target order. FuzzyIndex
// folds its targets once, so that filtering on each key press only reads
// them. Safe to read from several threads.
//
//   widgets::FuzzyIndex index({"Kitchen Stories", "The Kestrel Station"});
//   index.Filter("kes");            // {1: run 3, start 4}, {0: run 2, start 0}
//   index.Positions(1, "kes");      // {4, 5, 6}: the code points to mark
#ifndef ZARNU_TUI_INTERNAL_WIDGETS_FUZZY_H_
#define ZARNU_TUI_INTERNAL_WIDGETS_FUZZY_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tui::widgets {

struct FuzzyMatch {
  size_t index = 0;  // of the target
  int run = 0;       // the longest run of consecutive letters
  int start = 0;     // the code point where the match starts
};

class FuzzyIndex {
 public:
  FuzzyIndex() = default;
  explicit FuzzyIndex(const std::vector<std::string>& targets);

  // The targets that match pattern, best first. An empty pattern matches
  // nothing.
  std::vector<FuzzyMatch> Filter(std::string_view pattern) const;

  // The code points of target index that the best match of pattern takes, in
  // order; empty when it does not match.
  std::vector<int> Positions(size_t index, std::string_view pattern) const;

  size_t size() const { return starts_.empty() ? 0 : starts_.size() - 1; }

 private:
  std::u32string folded_;        // every target's folded code points, one after the other
  std::string narrow_;           // the same, one byte each: ASCII as it is, anything else 0x80
  std::vector<size_t> starts_;   // where each target begins, and the end
  std::vector<uint64_t> masks_;  // per target: bit (c % 64) for each code point c it holds
};

// Folds text for matching: each code point in simple lower case.
std::u32string FoldForMatch(std::string_view text);

}  // namespace tui::widgets

#endif  // ZARNU_TUI_INTERNAL_WIDGETS_FUZZY_H_
