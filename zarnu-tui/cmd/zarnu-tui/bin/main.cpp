// zarnu-tui: the terminal user interface.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "zarnu-tui/cmd/zarnu-tui/bin/stamp.h"
#include "zarnu-tui/cmd/zarnu-tui/entry.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = tui::cmd::Run(args, tui::cmd::StampedIdentity());
  // Command threads are never joined: the process ends here with them.
  std::fflush(nullptr);
  _exit(code);
}
