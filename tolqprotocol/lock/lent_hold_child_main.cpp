// A child that takes up the story lock hold its parent lent it, for the
// lent hold's process-level tests.
//
//   lent_hold_child_main <root> [wait]
//
// Writes "lent" on a line of standard output when TakeLentStoryLock(root)
// gives it the hold, else "none"; with "wait", then waits until a signal
// ends it, keeping what it holds.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "tolqprotocol/lock/lent_hold.h"
#include "tolqprotocol/lock/storylock.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("usage: lent_hold_child_main <root> [wait]\n");
    return 2;
  }
  std::unique_ptr<tolq::StoryLock> held = tolq::TakeLentStoryLock(argv[1]);
  std::printf("%s\n", held ? "lent" : "none");
  std::fflush(stdout);
  if (argc > 2 && std::strcmp(argv[2], "wait") == 0) {
    for (;;) ::pause();
  }
  return 0;
}
