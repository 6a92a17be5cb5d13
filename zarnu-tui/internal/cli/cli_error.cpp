/*
 * Builds command errors that carry their parts as a payload, and condenses errors into short text
 * for display. FailureLine picks one line out of a possibly long message, and FailureCause strips
 * the mark and leading contexts from such a line.
 */
#include "zarnu-tui/internal/cli/cli_error.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "base/format.h"
#include "base/utf8.h"
#include "zarnu-tui/internal/cli/payload.h"

namespace tui::cli {

base::Error NewCLIError(std::string context, std::string message, base::Error err) {
  std::string text =
      err ? base::Sprintf("%s: %s: %v", context, message, err) : base::Sprintf("%s: %s", context, message);
  // Copied first, because err is moved into the payload in the same call that lists the cause.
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
    // Without a further newline find returns npos, and min turns that into the end of the text;
    // start then passes the size and ends the loop.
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

// The result is a view into line. "Import: disk full: retry" loses "Import: ", then "disk full: ",
// and leaves "retry".
std::string_view FailureCause(std::string_view line) {
  constexpr std::string_view kMark = "\u2717 ";
  std::string_view cause = line.starts_with(kMark) ? line.substr(kMark.size()) : line;
  // A context: one or two words of letters, then ": ".
  auto contextLength = [](std::string_view text) -> size_t {
    const size_t colon = text.find(": ");
    if (colon == std::string_view::npos || colon == 0) return 0;
    int words = 1;
    for (size_t i = 0; i < colon; ++i) {
      const char c = text[i];
      if (c == ' ' && i > 0 && i + 1 < colon && text[i - 1] != ' ') {
        ++words;
      } else if (!std::isalpha(static_cast<unsigned char>(c))) {
        return 0;
      }
    }
    // Three words or more count as part of the cause, so "could not open: x" stays whole.
    return words <= 2 ? colon + 2 : 0;
  };
  // The size test stops before a context that would leave nothing, so "Import: " is kept.
  for (size_t n; (n = contextLength(cause)) > 0 && n < cause.size();) cause.remove_prefix(n);
  return cause;
}

}  // namespace tui::cli
