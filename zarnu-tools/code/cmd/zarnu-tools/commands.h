// What every command group of zarnu-tools shares: turning a group
// operation's error into the exit status, the usage printer of one
// subcommand's flag set, and flag parsing that lets flags and positionals
// interleave. Groups parse with base::FlagSet, which returns its errors and
// prints nothing; its usage function is the one subcommandUsage makes.
// Used from the main thread only.
//
//   base::FlagSet fs("list");
//   fs.SetUsage(subcommandUsage(fs, "Usage: zarnu-tools relationships list <tolq-path> [--json]", io));
//   base::Result<std::vector<std::string>> args = parseInterspersed(fs, words);
//   return commandExitCode(err, nullptr, io);
#ifndef TOOLS_CMD_COMMANDS_H_
#define TOOLS_CMD_COMMANDS_H_

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/flags.h"
#include "base/result.h"
#include "zarnu-tools/code/cmd/zarnu-tools/io.h"

namespace tools::cmd {

// 0 without an error; 0 after calling usage (when given) for an error that
// wraps the flag set's help request; otherwise "✗ " and the error's text in
// the error style on the error stream, and 1.
int commandExitCode(const base::Error& err, const std::function<void()>& usage, const IO& io);

// A usage function for one subcommand: prints line and a newline on standard
// output, then, when the flag set defines flags, "\nOptions:\n" and its
// alphabetical listing. fs must outlive the function.
std::function<void()> subcommandUsage(const base::FlagSet& fs, std::string line, const IO& io);

// The positionals of args in order, with flags parsed wherever they stand:
// each time parsing stops at a non-flag, that argument is taken and parsing
// resumes after it. A "--" protects only the argument right after it. A
// parse error (the help request included) is returned as "parse flags: %w".
base::Result<std::vector<std::string>> parseInterspersed(base::FlagSet& fs, std::vector<std::string> args);

}  // namespace tools::cmd

#endif  // TOOLS_CMD_COMMANDS_H_
