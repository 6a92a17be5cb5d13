// Display widths of styled text, and the ways of making text fit: cutting a
// line at a number of columns, shortening a text to a number of code points
// with "...", and leaving out its start or its middle for "...". A width skips SGR sequences, counts a wide character
// two columns, a combining mark none, a tab four and a control character one (it is drawn as U+FFFD). Stateless and
// safe from several threads.
//
//   look::DisplayWidth("\x1b[1m漢字\x1b[0m");   // 4
//   look::CleanLine("\x1b[31mabcdef", 3);        // "\x1b[31mabc\x1b[0m"
//   look::TruncateRunes("Kitchen Stories", 10);  // "Kitchen..."
//   look::CutStart("open: no such file", 10);    // "...ch file"
//   look::CutMiddle("open: no such file", 10);   // "open:...le"
#ifndef ZARNU_TUI_INTERNAL_LOOK_WIDTH_H_
#define ZARNU_TUI_INTERNAL_LOOK_WIDTH_H_

#include <string>
#include <string_view>

namespace tui::look {

// The columns that one line of text takes (a line feed counts none).
int DisplayWidth(std::string_view line);

// The columns of the widest line of text.
int Width(std::string_view text);

// The number of lines of text: one more than its line feeds.
int Height(std::string_view text);

// One line as the terminal may be sent it: printable text and SGR sequences
// only, each control character replaced by U+FFFD and each tab by four
// spaces, cut after max_width columns (not cut when max_width is negative);
// a wide character that would cross the cut is left out. When an SGR
// sequence is still in effect at the end, "\x1b[0m" closes it.
std::string CleanLine(std::string_view line, int max_width);

// text when it has at most limit code points; else its first limit - 3 code
// points followed by "..." (just "..." cut to limit when limit is below 4).
std::string TruncateRunes(std::string_view text, int limit);

// line as plain text in at most max_width columns: whole when it fits, else
// "..." and as much of its end as fits beside it, so that the end of a
// message (the cause, in a chain of "context: cause") stays. SGR sequences
// are dropped; control characters and tabs are drawn as CleanLine draws
// them. A max_width below 4 gives "..." cut to it.
std::string CutStart(std::string_view line, int max_width);

// line as plain text in at most max_width columns: whole when it fits, else
// its start in at least half the columns (rounded up, at most max_width -
// 3: a wide character that would cross the cut is kept while "..." fits
// after it), "..." and as much of its end as fits beside them, so that both
// what a message says first (what failed, and why) and last (what to do)
// stay. Drawn as CutStart draws; a max_width below 4 gives "..." cut to it.
std::string CutMiddle(std::string_view line, int max_width);

}  // namespace tui::look

#endif  // ZARNU_TUI_INTERNAL_LOOK_WIDTH_H_
