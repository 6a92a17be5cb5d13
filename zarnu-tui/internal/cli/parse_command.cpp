// The adapter's screenplay import (`zarnu-tools parser parse`), streamed
// line by line.
#include "base/format.h"
#include "base/utf8.h"
#include "zarnu-tui/internal/activity/activity.h"
#include "zarnu-tui/internal/cli/adapter.h"
#include "zarnu-tui/internal/cli/cli_error.h"
#include "zarnu-tui/internal/cli/runner.h"

namespace tui::cli {

// Succeeds only when the tool exits cleanly and on_line accepts the lines it is given. The tool's
// own words reach the caller through on_line alone, since the returned error carries a fixed
// message.
base::Error Adapter::ParseScreenplay(const base::Context& ctx, const std::string& screenplay_path,
                                     const std::string& output_path, const domain::LineCallback& on_line) {
  if (screenplay_path.empty() || output_path.empty()) return base::Error::New("input and output paths are required");
  base::ChildSpec spec;
  spec.argv = {cli_path_, "parser", "parse", "--output", output_path, screenplay_path};
  activity::Info("cli parse start", {{"input", screenplay_path}, {"output", output_path}});
  // The log gets trimmed, non-blank lines, while on_line gets each line untrimmed, blank ones
  // included. Capturing on_line by reference works because StreamCommand returns after the run has
  // ended.
  base::Error err = StreamCommand(ctx, std::move(spec), [&on_line](const std::string& line) {
    std::string_view trimmed = base::TrimWhiteSpace(line);
    if (!trimmed.empty()) activity::Info("zarnu-tools parser", {{"line", trimmed}});
    if (on_line) return on_line(line);
    return base::Error();
  });
  if (err) {
    activity::Error("cli parse failed", {{"input", screenplay_path}, {"error", err}});
    // A non-zero exit reads "ParseScreenplay: failed to execute parse command: exit status 1"; the
    // wrapped cause stays testable.
    return NewCLIError("ParseScreenplay", "failed to execute parse command", err);
  }
  activity::Info("cli parse completed", {{"output", output_path}});
  return base::Error();
}

}  // namespace tui::cli
