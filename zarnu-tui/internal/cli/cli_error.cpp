#include "zarnu-tui/internal/cli/cli_error.h"

#include <algorithm>
#include <string_view>

#include "base/format.h"
#include "base/utf8.h"
#include "zarnu-tui/internal/cli/payload.h"

namespace tui::cli {

base::Error NewCLIError(std::string context, std::string message, base::Error err) {
  std::string text =
      err ? base::Sprintf("%s: %s: %v", context, message, err) : base::Sprintf("%s: %s", context, message);
  base::Error cause = err;
  return base::Error::WithPayload(std::move(text), CLIError{std::move(context), std::move(message), std::move(err)},
                                  {cause});
}

const CLIError* AsCLIError(const base::Error& err) { return base::As<CLIError>(err); }

namespace {

// The first line of text, trimmed.
std::string_view firstLine(std::string_view text) { return base::TrimWhiteSpace(text.substr(0, text.find('\n'))); }

}  // namespace

std::string FailureLine(const base::Error& err) {
  constexpr std::string_view kMark = "\u2717 ";
  const std::string text = err.message();
  const CLIError* e = AsCLIError(err);
  if (e == nullptr) return std::string(firstLine(text));
  // The verdict, and the first failed entity of the progress lines.
  std::string_view verdict;
  std::string first;
  const std::string_view said = e->message;
  for (size_t start = 0; start <= said.size();) {
    const size_t end = std::min(said.find('\n', start), said.size());
    const std::string_view line = base::TrimWhiteSpace(said.substr(start, end - start));
    start = end + 1;
    if (line.starts_with(kMark)) {
      verdict = line;
    } else if (first.empty() && line.starts_with("{\"")) {
      base::Result<tolq::JsonObject> event = decodePayload(line);
      if (event.ok() && nestedString(*event, {"type"}) == "progress" && nestedString(*event, {"status"}) == "failed") {
        first = firstLine(nestedString(*event, {"error"}));
      }
    }
  }
  std::string out(verdict.empty() ? firstLine(text) : verdict);
  if (!first.empty()) out += "; first: " + first;
  return out;
}

}  // namespace tui::cli
