/*
 * Builds the coded errors of the output writers and writes text to the chosen destination or
 * standard output.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/output/output.h"

#include <unistd.h>

namespace tools::botcmd::output {

std::string OutputError::Error() const {
  if (Code.empty()) return Message;
  return base::Sprintf("[%s] %s", Code, Message);
}

base::Error NewOutputError(OutputError e) {
  // The text is taken before e is moved; within one call the order of the arguments would not be
  // guaranteed.
  std::string text = e.Error();
  return base::Error::WithPayload(std::move(text), std::move(e));
}

base::Error StdoutWriter::Write(const base::Context& /*ctx*/, std::string_view text) const {
  std::shared_ptr<logging::Writer> out = Out;
  if (!out) out = std::make_shared<logging::FdWriter>(STDOUT_FILENO, "/dev/stdout");
  if (base::Error err = out->Write(text)) {
    return NewOutputError({base::Sprintf("failed to write to stdout: %v", err), "STDOUT_WRITE_ERROR"});
  }
  return {};
}

}  // namespace tools::botcmd::output
