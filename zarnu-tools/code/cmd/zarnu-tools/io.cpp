/*
 * Buffers a command's input and writes its output lines. ReadLine and ReadAll both consume
 * buffer_, which fill extends from the descriptor, so bytes read past one line serve the next
 * call.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/io.h"

#include <errno.h>
#include <unistd.h>

#include "base/format.h"
#include "base/syserror.h"

namespace tools::cmd {

namespace {

constexpr size_t kReadChunk = 64 * 1024;

}  // namespace

Input::Input(int fd) : fd_(fd) {}

std::shared_ptr<Input> Input::FromBytes(std::string bytes) {
  auto in = std::make_shared<Input>(-1);
  in->buffer_ = std::move(bytes);
  in->eof_ = true;
  return in;
}

bool Input::fill(base::Error* err) {
  // FromBytes sets eof_, so fixed bytes never reach read.
  if (eof_ || fd_ < 0) return false;
  char chunk[kReadChunk];
  while (true) {
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      buffer_.append(chunk, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && err != nullptr) *err = base::SysError("read", "standard input", errno);
    // Set after a failure too: later calls see a plain end.
    eof_ = true;
    return false;
  }
}

std::optional<std::string> Input::ReadLine() {
  size_t scanned = 0;
  while (true) {
    size_t nl = buffer_.find('\n', scanned);
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    // Only the newly read bytes are searched next time.
    scanned = buffer_.size();
    if (!fill(nullptr)) {
      buffer_.clear();
      return std::nullopt;
    }
  }
}

base::Result<std::string> Input::ReadAll(size_t limit) {
  base::Error err;
  // Stops once over limit, so an endless input holds at most limit plus one 64 KiB chunk.
  while (buffer_.size() <= limit && fill(&err)) {
  }
  if (err) return base::Errorf("read input: %w", err);
  if (buffer_.size() > limit) return base::Errorf("input exceeds %d bytes", limit);
  return std::move(buffer_);
}

int Input::TerminalFd() const { return fd_ >= 0 && ::isatty(fd_) == 1 ? fd_ : -1; }

IO ProcessIO() {
  // Shared by every call, so bytes already buffered are not lost between them.
  static const std::shared_ptr<Input> in = std::make_shared<Input>(STDIN_FILENO);
  static const std::shared_ptr<logging::Writer> out = std::make_shared<logging::FdWriter>(STDOUT_FILENO, "/dev/stdout");
  return IO{in, out, logging::Stderr()};
}

void writeLine(logging::Writer& w, std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  (void)w.Write(line);
}

}  // namespace tools::cmd
