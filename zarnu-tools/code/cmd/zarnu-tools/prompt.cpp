/*
 * Both prompts end in readAnswer. promptSecret wraps that call in a change of terminal mode and
 * falls back to promptLine whenever the mode cannot be read or set.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/prompt.h"

#include <termios.h>

namespace tools::cmd {

namespace {

std::string readAnswer(const IO& io) {
  if (!io.in) return "";
  return io.in->ReadLine().value_or("");
}

}  // namespace

std::string promptLine(const IO& io, std::string_view prompt) {
  (void)io.out->Write(prompt);
  return readAnswer(io);
}

std::string promptSecret(const IO& io, std::string_view visible_prompt, std::string_view hidden_prompt) {
  const int fd = io.in ? io.in->TerminalFd() : -1;
  struct termios saved;
  if (fd < 0 || ::tcgetattr(fd, &saved) != 0) return promptLine(io, visible_prompt);
  struct termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // ECHONL still echoes the line feed that ends the answer, so whatever is printed next starts on
  // a new line.
  quiet.c_lflag |= ECHONL;
  // Echo goes off before the prompt shows, so nothing typed after it is
  // echoed.
  if (::tcsetattr(fd, TCSAFLUSH, &quiet) != 0) return promptLine(io, visible_prompt);
  (void)io.out->Write(hidden_prompt);
  std::string answer = readAnswer(io);
  (void)::tcsetattr(fd, TCSAFLUSH, &saved);
  return answer;
}

}  // namespace tools::cmd
