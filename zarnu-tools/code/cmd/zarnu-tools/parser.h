// The parser group of zarnu-tools: `parser parse` imports a Fountain, FDX,
// SBX or PDF screenplay into a story package (a first import into a new
// package, a re-import into one that holds a story) and reports the
// committed change as text or JSON; `parser version` and `parser help`.
// The daemon runs `parser parse --log-format json --output <pkg> <script>`
// and the terminal UI `parser parse --output <pkg> <script>` as children;
// their words, outputs and statuses are an interface. Main thread only.
#ifndef TOOLS_CMD_PARSER_H_
#define TOOLS_CMD_PARSER_H_

#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/flags.h"
#include "base/result.h"
#include "zarnu-tools/code/cmd/zarnu-tools/io.h"
#include "zarnu-tools/code/src/parser/import.h"

namespace tools::cmd {

// The parser component's own version, which `parser version` reports.
inline constexpr std::string_view kParserVersion = "1.1.0";

// Runs the words after "parser" and returns the exit status: the group's
// usage for "help" (0), the version for "version" (0), an import for
// "parse" (0 or 1), and "✗ unknown parser command: %s" for any other word
// (1, no usage).
int handleParserCommand(const std::vector<std::string>& args, const IO& io);

// Writes the group usage, and one empty line after it, on standard output.
void parserUsage(const IO& io);

// Parses the flags and the input file of `parser parse`, imports it and
// reports the change. Errors: "parserParseCommand: parse: %w" for a flag
// error (the usage is printed first; a help request wraps base::ErrHelp()),
// "input file required", "parser parse: %w" around the import's failure,
// "parser parse: read story index: %w" for a JSON report that cannot read
// the imported package.
base::Error parserParseCommand(const std::vector<std::string>& args, const IO& io);

// Writes the JSON result of an import into the package at output: the
// change's id and sequence, the introduced names, the story id and the
// numbers of scenes, characters and locations of the story index. Fails
// with "parser parse: read story index: %w", writing nothing.
base::Error parserParseJSONOutput(const std::string& output, const parser::StoryImportResult& result, const IO& io);

// The package path when --output is not given: the input's folder joined
// with its base name less the extension (from the last "."), plus ".tolq":
// scripts/pilot.fountain gives scripts/pilot.tolq, pilot gives pilot.tolq.
std::string defaultOutputPath(const std::string& input);

// The repeatable --merge-location declarations ABSORBED=CANONICAL, names
// trimmed. Set refuses a value without both names ("invalid --merge-location
// %q: expected ABSORBED=CANONICAL") and a second canonical name for one
// absorbed name ("conflicting --merge-location for %q: already declared
// canonical %q, now %q"); the same pair twice is accepted.
class locationMergeFlag : public base::FlagValue {
 public:
  base::Error Set(const std::string& value) override;
  // "A=B,C=D", the entries sorted; empty without entries.
  std::string String() const override;

  const std::map<std::string, std::string>& merges() const { return merges_; }

 private:
  std::map<std::string, std::string> merges_;
};

// The text of a PDF's bytes from the PDF-to-text client; the page count and
// converter version it also returns are dropped.
base::Result<std::string> convertPDF(const base::Context& ctx, std::string_view pdf);

}  // namespace tools::cmd

#endif  // TOOLS_CMD_PARSER_H_
