/*
 * Drives a TrimSchedule from the process's processor clock, reading that clock again after each
 * trim so that the next stretch of work is counted from the trim's end.
 */
#include "zarnud/internal/heap/heap.h"

#include <time.h>

#include <cstdlib>  // defines __GLIBC__ under glibc
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zarnud::heap {

void TrimHeaps() {
#if defined(__GLIBC__)
  (void)malloc_trim(0);
#endif
}

std::chrono::nanoseconds ProcessCpuTime() {
  struct timespec ts = {};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return std::chrono::nanoseconds(0);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

void KeepHeapsTrimmed(const base::Context& ctx, std::chrono::nanoseconds period) {
  // With a period of 250 ms the threshold is 2.5 ms of processor time.
  TrimSchedule schedule(period / 100, ProcessCpuTime());
  while (!ctx.WaitFor(period)) {
    if (!schedule.Due(ProcessCpuTime())) continue;
    TrimHeaps();
    schedule.Trimmed(ProcessCpuTime());
  }
}

}  // namespace zarnud::heap
