/*
 * Runs the tool as a child process in one of two ways. runCombined collects both output streams
 * into one text and logs the run, and runFailure turns its failed result into a CLIError.
 * StreamCommand passes lines on as they come and lets the callback's first error decide the
 * outcome. Both wait for the child to end before they return.
 */
#include "zarnu-tui/internal/cli/runner.h"

#include <mutex>

#include "base/format.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "base/utf8.h"
#include "zarnu-tui/internal/activity/activity.h"
#include "zarnu-tui/internal/cli/cli_error.h"

namespace tui::cli {

namespace {

// The longest line StreamCommand passes, its line feed included.
constexpr size_t kMaxStreamLine = 64 * 1024;

// The first error of a streamed run; later ones are dropped.
class FirstError {
 public:
  void Offer(base::Error err) {
    std::lock_guard<std::mutex> hold(mu_);
    if (!first_) first_ = std::move(err);
  }
  // Returns a copy and leaves the stored error in place, so a second call gives the same answer.
  base::Error Take() {
    std::lock_guard<std::mutex> hold(mu_);
    return first_;
  }

 private:
  std::mutex mu_;
  base::Error first_;
};

// One stream's line callback: drops a carriage return before the line feed,
// and drops every line after the first failure of on_line.
base::ChildLineFunc streamLines(const StreamLineFunc& on_line, FirstError& first, bool& failed) {
  // The references must outlive the run; they point to StreamCommand's parameter and locals, which
  // do. Each stream has its own flag, so one callback never touches the other's, and a failure on
  // one stream does not silence the other.
  return [&on_line, &first, &failed](std::string_view line) {
    if (failed) return;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (base::Error err = on_line(std::string(line))) {
      failed = true;
      first.Offer(std::move(err));
    }
  };
}

}  // namespace

// Counts code points, not bytes, and the dots count towards max: twelve letters with max 10 become
// the first seven and "...". With max 3 or less, a text that is too long becomes just "...".
std::string shortenForLog(std::string_view text, size_t max) {
  std::string_view trimmed = base::TrimWhiteSpace(text);
  if (base::CountRunes(trimmed) <= max) return std::string(trimmed);
  std::string_view rest = trimmed;
  size_t keep = max > 3 ? max - 3 : 0;
  size_t bytes = 0;
  for (size_t i = 0; i < keep && !rest.empty(); ++i) {
    char32_t r;
    // Advancing by whole decoded runes keeps the cut from falling inside a multi-byte character.
    size_t n = base::DecodeRune(rest, &r);
    bytes += n;
    rest.remove_prefix(n);
  }
  return std::string(trimmed.substr(0, bytes)) + "...";
}

CombinedRun runCombined(const base::Context& ctx, const std::string& program, std::string_view op,
                        const std::vector<std::string>& args) {
  // A run asked for once its context has ended (after the quit) starts no
  // child: RunChild refuses it, and the log does not say it started.
  if (base::Error ended = ctx.Err()) return CombinedRun{"", ended};
  activity::Info("zarnu-tools cmd start", {{"op", op}, {"args", base::Join(args, " ")}});
  base::ChildSpec spec;
  spec.argv.reserve(args.size() + 1);
  spec.argv.push_back(program);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  // Merging puts what the tool writes to its error stream into the output, where runFailure finds
  // it for the message.
  spec.merge_stderr = true;
  base::ChildRun run;
  CombinedRun result;
  result.err = base::RunChild(ctx, spec, &run);
  // Taken before the error check, because a failed run's output is what explains the failure.
  result.output = std::move(run.out);
  if (result.err) {
    activity::Error("zarnu-tools cmd failed",
                    {{"op", op}, {"error", result.err}, {"output", shortenForLog(result.output, 1200)}});
    return result;
  }
  if (!base::TrimWhiteSpace(result.output).empty()) {
    activity::Debug("zarnu-tools cmd output", {{"op", op}, {"output", shortenForLog(result.output, 600)}});
  }
  activity::Info("zarnu-tools cmd ok", {{"op", op}});
  return result;
}

// Meant for a run whose err is set; that error becomes the cause the CLIError wraps.
base::Error runFailure(std::string_view context, const CombinedRun& run) {
  std::string message(base::TrimWhiteSpace(run.output));
  if (message.empty()) message = "command failed";
  return NewCLIError(std::string(context), std::move(message), run.err);
}

// Takes the spec by value and overwrites its line callbacks and output settings, so a caller needs
// to fill in little more than the command.
base::Error StreamCommand(const base::Context& ctx, base::ChildSpec spec, const StreamLineFunc& on_line) {
  FirstError first;
  bool out_failed = false, err_failed = false;
  spec.on_stdout_line = streamLines(on_line, first, out_failed);
  spec.on_stderr_line = streamLines(on_line, first, err_failed);
  spec.pass_last_line = true;
  spec.max_line_bytes = kMaxStreamLine;
  spec.keep_stdout = false;
  spec.keep_stderr = false;
  base::ChildRun run;
  base::Error err = base::RunChild(ctx, spec, &run);
  // Offered after the run, so an error that on_line has already reported takes precedence. The
  // limit includes the line feed, hence the 65535 in the message.
  if (run.stdout_line_too_long) {
    first.Offer(base::Errorf("reading standard output: a line is longer than %d bytes", kMaxStreamLine - 1));
  }
  // A streaming error wins over the child's own result, so a callback's refusal is reported even
  // when the tool exits with zero.
  if (base::Error failed = first.Take()) return base::Errorf("streaming error: %w", failed);
  // Success, a non-zero exit and an ended context pass through unwrapped; what remains is a child
  // that could not be run, which gets a prefix below.
  if (!err || base::Is(err, base::ErrChildFailed()) || ctx.Err()) return err;
  // Pipe failures are told apart by the start of RunChild's message, so this branch depends on
  // that wording.
  if (err.message().rfind("pipe", 0) == 0) return base::Errorf("failed to create stdout pipe: %w", err);
  return base::Errorf("failed to start command: %w", err);
}

}  // namespace tui::cli
