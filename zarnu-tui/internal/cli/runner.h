// Running zarnu-tools: runCombined waits for one run and gives its standard
// output and error stream together, in the order written (one pipe for
// both), with the run logged to the activity log; StreamCommand hands every
// output line of a running child to a callback. Neither has a no-progress
// window or a deadline; ending the context kills the child's process group.
// Both are safe from several threads; each call runs its own child.
#ifndef ZARNU_TUI_INTERNAL_CLI_RUNNER_H_
#define ZARNU_TUI_INTERNAL_CLI_RUNNER_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/child.h"
#include "base/context.h"
#include "base/error.h"

namespace tui::cli {

// What one combined run left: every byte the child wrote on either stream,
// untrimmed, and the run's error (none for status 0).
struct CombinedRun {
  std::string output;
  base::Error err;
};

// Runs program with args and the program's own environment and working
// directory. Logs "zarnu-tools cmd start" (op, the arguments joined by
// blanks), then "zarnu-tools cmd failed" (op, error, the trimmed output
// shortened to 1,200 characters) or "zarnu-tools cmd ok" (op). With ctx
// already ended it starts nothing, logs nothing and gives ctx's error.
CombinedRun runCombined(const base::Context& ctx, const std::string& program, std::string_view op,
                        const std::vector<std::string>& args);

// The CLIError of a failed run: context, the trimmed output or "command
// failed" when there is none, and the run's error.
base::Error runFailure(std::string_view context, const CombinedRun& run);

// text trimmed and cut to max characters (code points), the last three of
// them "..." when it was longer.
std::string shortenForLog(std::string_view text, size_t max);

// Receives one line; an error it returns ends the streaming of that stream.
// Called from both streams, possibly at once.
using StreamLineFunc = std::function<base::Error(const std::string& line)>;

// Runs spec (its line callbacks are replaced) and hands each line of both
// streams to on_line as it arrives: a line feed ends a line, a carriage
// return before it is removed, an unterminated last line is delivered. A
// standard-output line longer than 65,535 bytes is a read failure and ends
// that stream's lines; an over-long line on the error stream ends that
// stream's lines without a report. After a callback error the stream's
// later lines are read and dropped, so the child never blocks. The first
// failure of a callback or of the standard-output read comes back as
// "streaming error: ..." whatever the child's status; otherwise the child's
// own result ("failed to start command: ...", an exit status, the
// context's error).
base::Error StreamCommand(const base::Context& ctx, base::ChildSpec spec, const StreamLineFunc& on_line);

}  // namespace tui::cli

#endif  // ZARNU_TUI_INTERNAL_CLI_RUNNER_H_
