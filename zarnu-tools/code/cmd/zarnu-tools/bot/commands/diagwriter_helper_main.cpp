// Test helper: writes a burst of lines through a diagnostics writer over its
// error stream (which the test leaves unread or closed), closes it within a
// short limit and exits 0, as a run with a stalled reader must.
#include <signal.h>
#include <unistd.h>

#include <string>

#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/diagwriter.h"

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  auto w = tools::botcmd::commands::newNonBlockingWriter(std::make_shared<tools::logging::FdWriter>(2, "stderr"));
  const std::string line(1024, 'x');
  for (int i = 0; i < 2000; ++i) (void)w->Write(line + "\n");
  (void)w->closeWithin(std::chrono::milliseconds(200));
  return 0;
}
