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

}  // namespace tui::cli

#endif  // ZARNU_TUI_INTERNAL_CLI_CLI_ERROR_H_
