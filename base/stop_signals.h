// StopChildrenOnSignals makes SIGTERM, SIGINT and SIGHUP end the process
// only once the children that RunChild started in it are stopped
// (EndProcessAfterChildren of child.h): a program that its parent, its
// terminal or its user stops leaves none of its own children running (each
// has a process group of its own, so a signal to the program's group does
// not reach them), and still ends by the signal that stopped it.
//
// A StopDeferral guards work that must run to its end once begun (a child
// whose stop would leave files half written): while one lives, the first
// of those signals waits for it to go, and only a second one stops the
// children and ends the process at once.
//
//   int main(int argc, char** argv) {
//     (void)base::StopChildrenOnSignals(std::chrono::seconds(1));  // first
//     ...
//     {
//       base::StopDeferral whole("stopping once the undo under way has ended");
//       ... RunChild(...) ...
//     }  // a signal taken meanwhile ends the process here
//   }
#ifndef BASE_STOP_SIGNALS_H_
#define BASE_STOP_SIGNALS_H_

#include <chrono>
#include <string>

#include "base/error.h"

namespace base {

// Takes the three signals on a thread of its own (from a signalfd), which ends the
// process through EndProcessAfterChildren with grace; a signal that the
// process ignores (as under nohup) stays ignored. Call it once, before any
// other thread starts: it blocks the signals in the calling thread, so
// that every thread started later has them blocked too (RunChild gives
// children an empty mask). When the thread cannot start, the signals are
// unblocked again, keep their default action, and the thread's error is
// answered.
Error StopChildrenOnSignals(std::chrono::nanoseconds grace);

// While any StopDeferral lives, a signal that StopChildrenOnSignals takes
// stops nothing: the program writes its note on the standard error, and
// the stop waits until the last deferral goes, which then stops the
// children (none of the deferred work's) and ends the process by that
// signal. A second signal taken meanwhile stops every child and ends the
// process at once, as without a deferral. In a program that takes no
// signals this way, a deferral does nothing. Deferrals may nest and live
// on several threads; not for use in a signal handler.
class StopDeferral {
 public:
  // note: one line saying what the program does before it stops.
  explicit StopDeferral(std::string note);
  // Ends the process here when a stop waits for this, the last deferral.
  ~StopDeferral();
  StopDeferral(const StopDeferral&) = delete;
  StopDeferral& operator=(const StopDeferral&) = delete;

 private:
  std::string note_;
};

}  // namespace base

#endif  // BASE_STOP_SIGNALS_H_
