// The daemon's entry: parses the flags, builds the daemon's objects in
// order, serves until SIGINT or SIGTERM and takes the daemon down in order.
#ifndef ZARNUD_CMD_ZARNUD_ENTRY_H_
#define ZARNUD_CMD_ZARNUD_ENTRY_H_

#include <string>

namespace zarnud::cmd {

// What the build stamped into the program (cmake/stamp.cmake).
struct BuildIdentity {
  std::string revision;    // the checkout's commit id (40 hex digits), or empty
  std::string build_time;  // RFC 3339 UTC, or empty
};

// The build-time strings: version, source revision, build time. The last two
// are the identity Main was given, forty zeros and the epoch where it left
// them empty.
const char* Version();
const char* Revision();
const char* BuildTime();

// Runs the daemon and answers the process's exit status: 0 after an orderly
// shutdown, the version or the help listing; 1 when start-up failed; 2 for
// a flag error. Call it from the main thread before any other thread exists.
int Main(int argc, char** argv, const BuildIdentity& identity = {});

}  // namespace zarnud::cmd

#endif  // ZARNUD_CMD_ZARNUD_ENTRY_H_
