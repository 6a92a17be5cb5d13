// CLIError is the error of every failed zarnu-tools run: which operation or
// tool command failed (Context), what the tool said (Message: its output
// trimmed, or a fixed text) and the underlying failure (Err: a non-zero
// exit, a failure to start, a read failure; may be none). The error's text
// is "<context>: <message>: <err>", or "<context>: <message>" without Err,
// and it wraps Err, so callers can test the underlying failure with
// base::Is. A plain value.
//
//   base::Error err = cli::NewCLIError("analyze-scene", "command failed", run_err);
//   if (const cli::CLIError* e = cli::AsCLIError(err)) Show(e->message);
#ifndef ZARNU_TUI_INTERNAL_CLI_CLI_ERROR_H_
#define ZARNU_TUI_INTERNAL_CLI_CLI_ERROR_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace tui::cli {

struct CLIError {
  std::string context;
  std::string message;
  base::Error err;
};

// The error carrying a CLIError.
base::Error NewCLIError(std::string context, std::string message, base::Error err);

// The CLIError err carries (itself or among its causes), or null.
const CLIError* AsCLIError(const base::Error& err);

// What err says in one line, for a place with room for one: for a failed
// tool run, the last line of what the tool said that starts with "\u2717 "
// (the tool's own verdict, which it prints last), else the first line of
// err's text; then, when the run's progress lines report entities as
// failed (a bulk run, whose verdict only counts them), "; first: " and the
// first line of the first one's error. Other errors give the first line of
// their text. White space around the parts is removed; err itself keeps
// every line.
std::string FailureLine(const base::Error& err);

// The cause in a failure line (FailureLine's): line without the tool's mark
// "\u2717 " and the contexts that lead to the cause, each one or two words
// of ASCII letters followed by ": ", as the tool's function and step names
// are ("handleBotCommandWithHandler: scene analysis: Execute: "); a context
// with nothing after it stays. A part of line.
//
//   cli::FailureCause("\u2717 run: Execute: scene 3 cannot be analysed yet: 2 earlier");
//   // "scene 3 cannot be analysed yet: 2 earlier"
std::string_view FailureCause(std::string_view line);

}  // namespace tui::cli

#endif  // ZARNU_TUI_INTERNAL_CLI_CLI_ERROR_H_
