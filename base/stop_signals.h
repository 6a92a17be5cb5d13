// StopChildrenOnSignals makes SIGTERM, SIGINT and SIGHUP end the process
// only once the children that RunChild started in it are stopped
// (EndProcessAfterChildren of child.h): a program that its parent, its
// terminal or its user stops leaves none of its own children running (each
// has a process group of its own, so a signal to the program's group does
// not reach them), and still ends by the signal that stopped it.
//
//   int main(int argc, char** argv) {
//     (void)base::StopChildrenOnSignals(std::chrono::seconds(1));  // first
//     ...
//   }
#ifndef BASE_STOP_SIGNALS_H_
#define BASE_STOP_SIGNALS_H_

#include <chrono>

#include "base/error.h"

namespace base {

// Takes the three signals on a thread of its own (sigwait), which ends the
// process through EndProcessAfterChildren with grace; a signal that the
// process ignores (as under nohup) stays ignored. Call it once, before any
// other thread starts: it blocks the signals in the calling thread, so
// that every thread started later has them blocked too (RunChild gives
// children an empty mask). When the thread cannot start, the signals are
// unblocked again, keep their default action, and the thread's error is
// answered.
Error StopChildrenOnSignals(std::chrono::nanoseconds grace);

}  // namespace base

#endif  // BASE_STOP_SIGNALS_H_
