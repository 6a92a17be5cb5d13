/*
 * Shared plumbing for the command groups: errors become exit statuses, and flags may stand among
 * positionals.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/commands.h"

#include "base/format.h"
#include "zarnu-tools/code/src/common/ux/format.h"

namespace tools::cmd {

int commandExitCode(const base::Error& err, const std::function<void()>& usage, const IO& io) {
  if (!err) return 0;
  // Must precede the general case, or a help request would be printed as a failure.
  if (base::Is(err, base::ErrHelp())) {
    if (usage) usage();
    return 0;
  }
  writeLine(*io.err, ux::Error(err.message()));
  return 1;
}

std::function<void()> subcommandUsage(const base::FlagSet& fs, std::string line, const IO& io) {
  // fs is held by reference, so flags defined later are still listed.
  return [&fs, line = std::move(line), io] {
    writeLine(*io.out, line);
    std::string listing = fs.Defaults();
    if (!listing.empty()) (void)io.out->Write("\nOptions:\n" + listing);
  };
}

base::Result<std::vector<std::string>> parseInterspersed(base::FlagSet& fs, std::vector<std::string> args) {
  std::vector<std::string> positionals;
  while (true) {
    if (base::Error err = fs.Parse(args)) return base::Errorf("parse flags: %w", err);
    const std::vector<std::string>& rest = fs.Args();
    if (rest.empty()) break;
    positionals.push_back(rest.front());
    // Each round drops at least one word, so the loop ends: {"a", "--json", "b"} gives a, then b.
    args.assign(rest.begin() + 1, rest.end());
  }
  return positionals;
}

}  // namespace tools::cmd
