// The daemon's allocator heaps, given back to the system as the work frees
// them. glibc's allocator gives threads heaps (arenas) of their own, up to
// eight per core, and keeps what is freed in each for that heap's later
// allocations: with a thread per connection, what the connections and the
// commits free stays resident, spread over many heaps that no other thread
// reuses, and is not given back when the work stops. KeepHeapsTrimmed gives
// the free pages of every heap back while the daemon works and once it falls
// idle. The number of heaps is left as glibc sets it: a cap makes the
// connection threads share heaps and wait for each other's allocations.
// Outside glibc the trim does nothing. Safe from several threads.
//
//   std::thread t([ctx] { heap::KeepHeapsTrimmed(ctx, heap::kTrimEvery); });
#ifndef ZARNUD_INTERNAL_HEAP_HEAP_H_
#define ZARNUD_INTERNAL_HEAP_HEAP_H_

#include <chrono>

#include "base/context.h"

namespace zarnud::heap {

// How often the daemon looks whether its heaps are due a trim.
inline constexpr std::chrono::milliseconds kTrimEvery{250};

// Gives the free pages of every heap back to the system now.
void TrimHeaps();

// The processor time the whole process has used so far.
std::chrono::nanoseconds ProcessCpuTime();

// When the heaps are due a trim: at a look that finds the process has used
// at least min_work of processor time since the last trim (or since the
// schedule began). Work too small to matter adds up over looks; an idle
// process is never due. Not thread-safe.
class TrimSchedule {
 public:
  // cpu: the process's processor time now.
  TrimSchedule(std::chrono::nanoseconds min_work, std::chrono::nanoseconds cpu) : min_work_(min_work), last_(cpu) {}

  // Whether a look that finds processor time cpu should trim.
  bool Due(std::chrono::nanoseconds cpu) const { return cpu - last_ >= min_work_; }
  // Records a trim that ended at processor time cpu: its own time is not
  // work to trim after.
  void Trimmed(std::chrono::nanoseconds cpu) { last_ = cpu; }

 private:
  std::chrono::nanoseconds min_work_;
  std::chrono::nanoseconds last_;
};

// Until ctx ends: looks every period and trims the heaps when the schedule
// says (min_work a hundredth of the period), so that what the work frees is
// given back within a period or two, the last of it once the work stops.
void KeepHeapsTrimmed(const base::Context& ctx, std::chrono::nanoseconds period);

}  // namespace zarnud::heap

#endif  // ZARNUD_INTERNAL_HEAP_HEAP_H_
