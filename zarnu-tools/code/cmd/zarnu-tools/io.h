// The two output streams of one command: standard output (results, usage
// texts) and the error stream (marks, progress, log and refusal lines). The
// program passes the process's streams; tests pass writers that keep what
// they are given. Writes are unbuffered, one call per line, so lines of the
// two streams keep their order for a reader of both.
//
//   io.err->Write(tools::ux::Error("unknown subcommand: x") + "\n");
//   writePretty(*io.out, result);
#ifndef TOOLS_CMD_IO_H_
#define TOOLS_CMD_IO_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/common/logging/writer.h"

namespace tools::cmd {

struct IO {
  std::shared_ptr<logging::Writer> out;
  std::shared_ptr<logging::Writer> err;
};

// The process's standard output and error stream.
IO ProcessIO();

// Writes text and a newline in one call; write errors are ignored, as a
// command has nowhere else to report them.
void writeLine(logging::Writer& w, std::string_view text);

// Writes value as JSON indented by two spaces (map keys sorted, record
// members in declared order, absent lists as []), then a newline, in one
// call. Returns the encoding or the write error.
template <class T>
base::Error writePretty(logging::Writer& w, const T& value) {
  base::Result<std::string> json = jsonx::MarshalIndent(value, "  ");
  if (!json.ok()) return json.error();
  json->push_back('\n');
  return w.Write(*json);
}

}  // namespace tools::cmd

#endif  // TOOLS_CMD_IO_H_
