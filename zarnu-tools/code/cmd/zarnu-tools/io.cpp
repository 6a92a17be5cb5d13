#include "zarnu-tools/code/cmd/zarnu-tools/io.h"

#include <unistd.h>

namespace tools::cmd {

IO ProcessIO() {
  static const std::shared_ptr<logging::Writer> out = std::make_shared<logging::FdWriter>(STDOUT_FILENO, "/dev/stdout");
  return IO{out, logging::Stderr()};
}

void writeLine(logging::Writer& w, std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  (void)w.Write(line);
}

}  // namespace tools::cmd
