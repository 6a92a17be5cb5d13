// The streams of one command: its input (request bodies, answers to
// prompts), standard output (results, usage texts) and the error stream
// (marks, progress, log and refusal lines). The program passes the
// process's streams; tests pass an input made from bytes and writers that
// keep what they are given. Writes are unbuffered, one call per line, so
// lines of the two output streams keep their order for a reader of both.
//
//   io.err->Write(tools::ux::Error("unknown subcommand: x") + "\n");
//   writePretty(*io.out, result);
//   std::optional<std::string> answer = io.in->ReadLine();
#ifndef TOOLS_CMD_IO_H_
#define TOOLS_CMD_IO_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/common/logging/writer.h"

namespace tools::cmd {

// A command's input: a file descriptor it does not own (the process's
// standard input) or fixed bytes. Reads are buffered, so ReadLine and
// ReadAll may be mixed. One reader at a time.
class Input {
 public:
  // Reads from fd, which must stay open while the input is used.
  explicit Input(int fd);
  // Reads bytes, then reports the end of the input.
  static std::shared_ptr<Input> FromBytes(std::string bytes);

  // The next line without its line feed; nothing when the input ends (or a
  // read fails) before a line feed, the partial line being dropped.
  std::optional<std::string> ReadLine();
  // Everything up to the end of the input; "input exceeds %d bytes" past
  // limit, "read input: %w" when a read fails.
  base::Result<std::string> ReadAll(size_t limit);
  // The descriptor when the input is a terminal, else -1.
  int TerminalFd() const;

 private:
  // Appends the next chunk to buffer_; false at the end or on a failure.
  bool fill(base::Error* err);

  int fd_ = -1;
  bool eof_ = false;
  std::string buffer_;
};

struct IO {
  std::shared_ptr<Input> in;
  std::shared_ptr<logging::Writer> out;
  std::shared_ptr<logging::Writer> err;
};

// The process's standard input, standard output and error stream.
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
