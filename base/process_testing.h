// Test support for child processes. Not for use from several threads.
#ifndef BASE_PROCESS_TESTING_H_
#define BASE_PROCESS_TESTING_H_

#include <sys/types.h>

namespace base {

// Whether the process has ended (gone, or a zombie awaiting its reaper),
// waiting up to five seconds for a kill to land.
bool ProcessGone(pid_t pid);

}  // namespace base

#endif  // BASE_PROCESS_TESTING_H_
