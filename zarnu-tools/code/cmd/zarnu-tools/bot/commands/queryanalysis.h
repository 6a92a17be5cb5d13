// The query-analysis command: prints one stored analysis of a package, the
// stored bytes with --json, else the document indented by two spaces with
// its object keys sorted. The terminal UI runs it as a child. Output always
// goes to the process's standard output. Main thread only.
//
//   QueryAnalysisCommand cmd(cc, {"--json", "story.tolq", "scene", "scene_01…"});
#ifndef TOOLS_BOTCMD_COMMANDS_QUERYANALYSIS_H_
#define TOOLS_BOTCMD_COMMANDS_QUERYANALYSIS_H_

#include <string>
#include <vector>

#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/command.h"

namespace tools::botcmd::commands {

class QueryAnalysisCommand : public Command {
 public:
  QueryAnalysisCommand(CommandContext cc, std::vector<std::string> args) : cc_(std::move(cc)), args_(std::move(args)) {}
  // Errors: 2999 "failed to parse flags: %s", 2999 "screenplay path, entity
  // type, and entity ID required", 2999 "invalid entity type: %s", 2999
  // "failed to read analysis result: %s", 3003 "no analysis found for
  // %s/%s". The options are not read.
  base::Error Execute(const base::Context& ctx, const CommandOptions& options) override;

 private:
  CommandContext cc_;
  std::vector<std::string> args_;
};

}  // namespace tools::botcmd::commands

#endif  // TOOLS_BOTCMD_COMMANDS_QUERYANALYSIS_H_
