// A unified line diff in the format of POSIX diff -u, with lines matched by
// a longest-matching-block sequence matcher of the Ratcliff-Obershelp kind
// (the matcher of Python's difflib, automatic junk heuristic included, so
// the hunks chosen are the same). Stateless; safe from several threads.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_UNIFIED_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_UNIFIED_H_

#include <string>
#include <string_view>
#include <vector>

namespace tools::bot {

// Cuts text after every line feed, each line keeping it; the piece after the
// last line feed (empty when the text ends with one) becomes a final line
// with a line feed appended, kept in *last_line (which must outlive the
// result).
std::vector<std::string_view> SplitDiffLines(std::string_view text, std::string* last_line);

// The unified diff of two line lists with context lines: "--- from_name\n",
// "+++ to_name\n", then the hunks; empty when the lists are equal.
std::string UnifiedDiff(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
                        std::string_view from_name, std::string_view to_name, int context = 3);

}  // namespace tools::bot

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_UNIFIED_H_
