// The binding command: reports, for one or more story packages, whether each
// scene, character and location analysis still describes the entity that
// holds its id now (current, stale, mis-bound, orphaned, undecidable,
// unanalyzed), as text or JSON. Read-only: no provider, nothing written.
// When a verdict named by --fail-on occurs (or an unreadable package, with
// "unreadable" in the set) the report is still written and the command
// fails with the fail-on sentinel, which the front end turns into exit
// status 2. Main thread only.
//
//   BindingCommand cmd(cc, {"--fail-on", "mis-bound", "a.tolq"});
//   base::Error err = cmd.Execute(ctx, options);
//   base::Is(err, ErrBindingFailOn());
#ifndef TOOLS_BOTCMD_COMMANDS_BINDING_H_
#define TOOLS_BOTCMD_COMMANDS_BINDING_H_

#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/command.h"
#include "zarnu-tools/code/src/bot/binding.h"

namespace tools::botcmd::commands {

// "binding: one or more entities matched --fail-on".
const base::Error& ErrBindingFailOn();

class BindingCommand : public Command {
 public:
  BindingCommand(CommandContext cc, std::vector<std::string> args) : cc_(std::move(cc)), args_(std::move(args)) {}
  // Errors: 2999 "failed to parse flags: %s", 2999 "one or more .tolq paths,
  // or directories containing them, required", 2999 "failed to resolve tolq
  // paths" with the cause, 2999 "no .tolq packages found under the given
  // paths", "binding: write json: %w", and "binding: %d package(s)
  // scanned, %w" around the fail-on sentinel.
  base::Error Execute(const base::Context& ctx, const CommandOptions& options) override;

 private:
  CommandContext cc_;
  std::vector<std::string> args_;
};

// One scanned package.
struct packageBindingResult {
  std::string Path;
  bool Unreadable = false;
  std::string Reason;
  tools::bot::PackageBindingReport Report;
};

// The package directories named by paths: a path ending in ".tolq" is one
// (cleaned), any other directory is searched; sorted in byte order without
// repeats. Errors: "resolveTOLQPaths: %w", "resolveTOLQPaths: %s is not a
// directory".
base::Result<std::vector<std::string>> resolveTOLQPaths(const std::vector<std::string>& paths, bool recursive);

// The ".tolq" directories directly under dir, and with recursive those
// under its other sub-directories (links not followed, nested failures
// ignored). Error: "findTOLQDirs: %w".
base::Result<std::vector<std::string>> findTOLQDirs(const std::string& dir, bool recursive);

// The comma-separated items of text, trimmed and lower-cased, empty ones
// dropped.
std::set<std::string> parseCommaSet(const std::string& text);

// The text report; write errors are ignored.
void writeBindingText(logging::Writer& w, const std::vector<packageBindingResult>& results,
                      const std::set<std::string>& states);
// The JSON report {"packages", "summary"} with a final newline.
base::Error writeBindingJSON(logging::Writer& w, const std::vector<packageBindingResult>& results,
                             const std::set<std::string>& states);
// The line or lines of one verdict.
void writeVerdictLine(logging::Writer& w, const tools::bot::BindingVerdict& v);

}  // namespace tools::botcmd::commands

#endif  // TOOLS_BOTCMD_COMMANDS_BINDING_H_
