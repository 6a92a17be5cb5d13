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
  // The run has ended the commands it started, or waited a bounded time for
  // them (loop::ProgramOptions::stop_wait), so that none is still at work
  // while the sanitizer build's leak check runs here, which _exit would
  // skip; one that outlived the wait ends with the process.
  std::fflush(nullptr);
  base::CheckLeaksNow();
  _exit(code);
}
