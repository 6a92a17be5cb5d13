#include "zarnu-tui/internal/cli/cli_error.h"

#include "base/format.h"

namespace tui::cli {

base::Error NewCLIError(std::string context, std::string message, base::Error err) {
  std::string text =
      err ? base::Sprintf("%s: %s: %v", context, message, err) : base::Sprintf("%s: %s", context, message);
  base::Error cause = err;
  return base::Error::WithPayload(std::move(text), CLIError{std::move(context), std::move(message), std::move(err)},
                                  {cause});
}

const CLIError* AsCLIError(const base::Error& err) { return base::As<CLIError>(err); }

}  // namespace tui::cli
