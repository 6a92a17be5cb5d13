// zarnu-tools: the command-line tool.
#include <cstdlib>  // defines __GLIBC__ under glibc
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "zarnu-tools/code/cmd/zarnu-tools/bin/stamp.h"
#include "zarnu-tools/code/cmd/zarnu-tools/entry.h"

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // One run is one command: the worker threads of an import or an analysis
  // share the allocator's arenas instead of each keeping one of its own,
  // whose freed memory no other thread reuses (an import's peak otherwise
  // grows by a fifth).
  (void)mallopt(M_ARENA_MAX, 2);
#endif
  return tools::cmd::Main(argc, argv, tools::cmd::StampedIdentity());
}
