// The two small output writers of the bot commands: JSONFormatter turns a
// value into deterministic JSON text (indented, or compact with an indent of
// zero or less, never with a final newline) and StdoutWriter writes a text
// whole to its destination. Their failures carry an OutputError with a code.
// Plain data; safe from several threads when the destination is.
//
//   base::Result<std::string> text = JSONFormatter{2}.Format(value);
//   base::Error err = StdoutWriter{}.Write(ctx, *text);
#ifndef TOOLS_BOTCMD_OUTPUT_OUTPUT_H_
#define TOOLS_BOTCMD_OUTPUT_OUTPUT_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/format.h"
#include "base/result.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/common/logging/writer.h"

namespace tools::botcmd::output {

// A failed formatting or write. Code is "JSON_MARSHAL_ERROR",
// "JSON_INDENT_ERROR" or "STDOUT_WRITE_ERROR".
struct OutputError {
  std::string Message;
  std::string Code;
  // "[%s] %s" with code and message, or the bare message without a code.
  std::string Error() const;
};

// An error whose text is e.Error() and whose payload is e.
base::Error NewOutputError(OutputError e);

struct JSONFormatter {
  // Spaces per level; zero or less means compact.
  int Indent = 0;

  // The value as JSON without a final newline; failures "failed to marshal
  // to JSON: %v" (JSON_MARSHAL_ERROR) compact, "failed to indent JSON: %v"
  // (JSON_INDENT_ERROR) indented.
  template <class T>
  base::Result<std::string> Format(const T& value) const {
    if (Indent <= 0) {
      base::Result<std::string> json = jsonx::Marshal(value);
      if (!json.ok()) {
        return NewOutputError({base::Sprintf("failed to marshal to JSON: %v", json.error()), "JSON_MARSHAL_ERROR"});
      }
      return json;
    }
    base::Result<std::string> json = jsonx::MarshalIndent(value, std::string(static_cast<size_t>(Indent), ' '));
    if (!json.ok()) {
      return NewOutputError({base::Sprintf("failed to indent JSON: %v", json.error()), "JSON_INDENT_ERROR"});
    }
    return json;
  }
};

struct StdoutWriter {
  // The destination; absent means the process's standard output.
  std::shared_ptr<logging::Writer> Out;

  // Writes text whole; failure "failed to write to stdout: %v"
  // (STDOUT_WRITE_ERROR). The context is not used.
  base::Error Write(const base::Context& ctx, std::string_view text) const;
};

}  // namespace tools::botcmd::output

#endif  // TOOLS_BOTCMD_OUTPUT_OUTPUT_H_
