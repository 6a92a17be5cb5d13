// The daemon's entry: parses the flags, builds the daemon's objects in
// order, serves until SIGINT or SIGTERM and takes the daemon down in order.
#ifndef ZARNUD_CMD_ZARNUD_ENTRY_H_
#define ZARNUD_CMD_ZARNUD_ENTRY_H_

namespace zarnud::cmd {

// The build-time strings: version, source revision, build time.
const char* Version();
const char* Revision();
const char* BuildTime();

// Runs the daemon and answers the process's exit status: 0 after an orderly
// shutdown, the version or the help listing; 1 when start-up failed; 2 for
// a flag error. Call it from the main thread before any other thread exists.
int Main(int argc, char** argv);

}  // namespace zarnud::cmd

#endif  // ZARNUD_CMD_ZARNUD_ENTRY_H_
