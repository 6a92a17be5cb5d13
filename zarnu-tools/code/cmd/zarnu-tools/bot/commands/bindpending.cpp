/*
 * Hands one package path to the binder and prints the number it returns, as a text line or as
 * indented JSON. The binder is a stored function that the constructor sets to the real one, so a
 * caller can replace it before Execute.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/bindpending.h"

#include <map>

#include "base/flags.h"
#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/bot/stage1/characterbindings.h"

namespace tools::botcmd::commands {

BindPendingCommand::BindPendingCommand(CommandContext cc, std::vector<std::string> args)
    : cc_(std::move(cc)), args_(std::move(args)), bind_(tools::bot::stage1::BindPendingToCharacters) {}

base::Error BindPendingCommand::Execute(const base::Context& ctx, const CommandOptions& /*options*/) {
  bool json = false;
  base::FlagSet fs("bind-pending");
  fs.Bool("json", &json, false, "JSON output");
  if (base::Error err = fs.Parse(args_)) return base::Errorf("bind-pending flags: %w", err);
  // Checked before the binder is called, so a command line with no path or with two changes no
  // package.
  if (fs.Args().size() != 1) return base::Error::New("bind-pending needs one package path");
  base::Result<int64_t> bound = bind_(ctx, fs.Args().front());
  if (!bound.ok()) return base::Errorf("bind-pending: %w", bound.error());
  // A context without a writer falls back to standard output.
  std::shared_ptr<logging::Writer> out = cc_.Writer ? cc_.Writer : processStdout();
  if (json) {
    const std::map<std::string, int64_t> doc{{"bound", *bound}};
    base::Result<std::string> text = jsonx::MarshalIndent(doc, "  ");
    if (!text.ok()) return text.error();
    return out->Write(*text + "\n");
  }
  if (base::Error err = out->Write(base::Sprintf("Bound %d pending mentions\n", *bound))) {
    return base::Errorf("write bind-pending result: %w", err);
  }
  return {};
}

}  // namespace tools::botcmd::commands
