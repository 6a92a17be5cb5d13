// The help texts of the `bot` group: the bot usage (a header, then the
// detailed text of every listed subcommand) and the detailed help of one
// subcommand. The table and its order are filled once at start
// (tables.h) and only read afterwards, so every function here is safe from
// several threads.
//
// Every detailed text has one frame: a rule of 80 "=", "<name> - <title>",
// the rule again and an empty line, then sections ("  DESCRIPTION:",
// "  USAGE:", "  ARGUMENTS:", "  OPTIONS:", "  EXAMPLES:", and "  MIN
// WEIGHT:" or "  EXIT CODES:" where a command has them) whose lines are
// indented by four spaces, one empty line between sections, a final
// newline. Argument and option entries put the description at column 20
// (one space after a longer entry).
//
//   displaySubcommandHelp("Analyze-Scene", *io.out);  // the analyze-scene text
#ifndef TOOLS_CMD_BOTHELP_H_
#define TOOLS_CMD_BOTHELP_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "zarnu-tools/code/src/common/logging/writer.h"

namespace tools::cmd {

// The name with surrounding white space removed, lower-cased, and
// "query-analysis" in place of "query".
std::string normalizeBotSubcommand(std::string_view name);

// Subcommand name to detailed help text: 20 entries (stage1-extract-scene
// and query have none).
const std::map<std::string, std::string, std::less<>>& botHelpTable();

// The 19 names whose texts the bot usage prints, in order; extract-relations
// is in the table but not here.
const std::vector<std::string>& botHelpOrder();

// Writes the text of the normalised name, or "Unknown command: %s\n\nUse
// 'zarnu-tools bot help' to see all available commands.\n".
void displaySubcommandHelp(std::string_view name, logging::Writer& w);

// Writes the bot usage header, then each text of the help order followed by
// one newline.
void botUsageWithWriter(logging::Writer& w);

}  // namespace tools::cmd

#endif  // TOOLS_CMD_BOTHELP_H_
