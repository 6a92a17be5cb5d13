// zarnu-tui: the terminal user interface.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/leak_check.h"
#include "zarnu-tui/cmd/zarnu-tui/bin/stamp.h"
#include "zarnu-tui/cmd/zarnu-tui/entry.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = tui::cmd::Run(args, tui::cmd::StampedIdentity());
  // Command threads are never joined: the process ends here with them,
  // after the sanitizer build's leak check, which _exit would skip.
  std::fflush(nullptr);
  base::CheckLeaksNow();
  _exit(code);
}
