// The progress line of a run at a terminal, kept apart from the records.
// A run's bars and live-clock redraws are written as a carriage return and
// the bar with no line end, so that each draw replaces the last one in
// place; a log record that followed one as it stands would continue the
// bar's row. progressLine sees every write of the run in order and turns
// each into the bytes the terminal gets: a record clears the row of the bar
// and the bar is drawn again on the row after it, so the records scroll
// above the bar and no row holds both.
//
// What counts as what:
//   - a progress line: a write that begins with "\r" and holds no "\n";
//   - the end of the progress line: a write that begins with "\n" (the
//     engine's newline after its last entity) leaves the bar where it stands
//     and is written as given; nothing is drawn again after it;
//   - a record: any other write (log records, JSON lines, texts).
// The texts are never changed: the keeper only adds the erase of the bar's
// row before a record or a new draw, a line end after a record that lacks
// one, and the redraw. Used by one thread at a time.
//
//   progressLine line;
//   terminal->Write(line.Next("\rScenes: ░░░ 1/3 (33%)"));
//   terminal->Write(line.Next("... INFO zarnu-tools: Analyzed in 0s\n"));
#ifndef TOOLS_BOTCMD_COMMANDS_PROGRESSLINE_H_
#define TOOLS_BOTCMD_COMMANDS_PROGRESSLINE_H_

#include <string>
#include <string_view>

namespace tools::botcmd::commands {

// Moves to the start of the row and erases it.
inline constexpr std::string_view kClearRow = "\r\x1b[K";

class progressLine {
 public:
  // The bytes to write to the terminal for the write bytes.
  std::string Next(std::string_view bytes);
  // Whether a bar stands on the terminal's last row.
  bool shown() const { return !bar_.empty(); }

 private:
  std::string bar_;  // the last progress line drawn; empty when none stands
};

}  // namespace tools::botcmd::commands

#endif  // TOOLS_BOTCMD_COMMANDS_PROGRESSLINE_H_
