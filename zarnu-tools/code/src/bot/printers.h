// The console layouts of a finished scene, character or location analysis:
// ruled banners, a two-column attribute table, titled sections and prose
// wrapped at 70 bytes. The printers write to standard output and ignore
// write errors; the Write forms take any stream, for tests. Model text is
// printed with its C0 and C1 control characters other than line feed and
// tab replaced by U+FFFD, so an answer cannot drive the terminal. Stateless.
//
//   PrintSceneAnalysis(record);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_PRINTERS_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_PRINTERS_H_

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "zarnu-tools/code/src/bot/entityanalysis.h"
#include "zarnu-tools/code/src/bot/sceneanalysis.h"

namespace tools::bot {

void PrintSceneAnalysis(const SceneAnalysis& analysis);
void PrintCharacterAnalysis(const CharacterAnalysis& analysis);
void PrintLocationAnalysis(const LocationAnalysis& analysis);

void WriteSceneAnalysis(std::ostream& out, const SceneAnalysis& analysis);
void WriteCharacterAnalysis(std::ostream& out, const CharacterAnalysis& analysis);
void WriteLocationAnalysis(std::ostream& out, const LocationAnalysis& analysis);

// One header line of titles padded to their widths, then a line of hyphens;
// every cell is followed by two spaces.
void printTableHeader(std::ostream& out, const std::vector<std::string>& titles, const std::vector<int>& widths);
// One table line: a cell longer than its width in bytes is cut to width - 3
// bytes, at the last character boundary within them, and "..." appended;
// cells are padded by characters.
void printTableRow(std::ostream& out, const std::vector<std::string>& cells, const std::vector<int>& widths);

// The words of text (split at white space) on lines of at most width bytes;
// a longer word stands alone. No final line feed.
std::string wordWrap(std::string_view text, int width);

// text with every C0 and C1 control but line feed and tab as U+FFFD.
std::string TerminalSafe(std::string_view text);

}  // namespace tools::bot

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_PRINTERS_H_
