// The bind-pending command: binds every pending entity appearance and entity
// reference of a package that a parsed cue, an introduced name or an
// authored alias of the character registry names, as one system decision
// run, and reports how many it bound ({"bound": n} with --json). It calls no
// model; a second run binds nothing. Main thread only.
//
//   BindPendingCommand cmd(cc, {"--json", "film.tolq"});
//   base::Error err = cmd.Execute(ctx, options);  // {"bound": 3}
#ifndef TOOLS_BOTCMD_COMMANDS_BINDPENDING_H_
#define TOOLS_BOTCMD_COMMANDS_BINDPENDING_H_

#include <functional>
#include <string>
#include <vector>

#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/command.h"

namespace tools::botcmd::commands {

// BindPendingToCharacters' shape: the number of records bound.
using pendingBinder = std::function<base::Result<int64_t>(const base::Context& ctx, const std::string& path)>;

class BindPendingCommand : public Command {
 public:
  BindPendingCommand(CommandContext cc, std::vector<std::string> args);

  // Errors: "bind-pending flags: %w", "bind-pending needs one package
  // path", "bind-pending: %w" around the binder's, the JSON write's
  // unchanged, "write bind-pending result: %w".
  base::Error Execute(const base::Context& ctx, const CommandOptions& options) override;

  // Test seam: the binder (BindPendingToCharacters by default).
  void setBinder(pendingBinder bind) { bind_ = std::move(bind); }

 private:
  CommandContext cc_;
  std::vector<std::string> args_;
  pendingBinder bind_;
};

}  // namespace tools::botcmd::commands

#endif  // TOOLS_BOTCMD_COMMANDS_BINDPENDING_H_
