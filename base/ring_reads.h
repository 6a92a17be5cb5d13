// Reading many small files with few system calls, and syncing many at
// once. The opens, the reads and the closes of a batch of files go to the
// kernel through an io_uring submission queue (liburing), with one status
// query per file between them: about two system calls a file fewer than
// one at a time, which on a machine where a call costs most of a
// microsecond is most of what reading a small file costs. A batch of
// fsyncs goes to the kernel together, so the disk takes them as one wait
// rather than one after another. The POSIX file system's ReadSmallBeneath
// and SyncAll (fsys.h) go through it.
#ifndef BASE_RING_READS_H_
#define BASE_RING_READS_H_

#include <linux/openat2.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/fsys.h"

namespace base {

// ReadSmallBeneath (fsys.h) through a ring of the process's pool, which
// lends each ring to one thread at a time and keeps it for the next (a
// forked child sets up rings of its own). Safe from several threads.
// Returns false, touching nothing, where no ring can be set up: an old
// kernel, a sandbox that forbids rings, rings turned off.
bool RingReadSmallBeneath(const File& dir, std::span<const std::string_view> rels, int flags, int64_t limit,
                          SmallReadBatch& out);

// The openat2 request of OpenBeneath (fsys.h) for flags, which the batches
// make too: O_CLOEXEC added; beneath the directory, no link at any
// component.
open_how BeneathHow(int flags);

// Whether a ring can be set up here (setting one up for the pool).
bool RingReadsAvailable();

// SyncAll (fsys.h) through a ring of the pool: every file's fsync
// submitted, as many in flight as the ring holds, refilled as they
// complete; errs gets one error per file ("sync <path>: ..."). Returns
// false, syncing nothing, where no ring can be set up or the kernel has no
// ring fsync; then the caller syncs another way.
bool RingSyncAll(std::span<const File> files, std::vector<Error>& errs);

// While one lives, no ring is set up or lent in this process: the reads
// and syncs take their fallbacks, as where the system forbids rings. For
// tests; one at a time.
class ScopedRingsRefusedForTesting {
 public:
  ScopedRingsRefusedForTesting();
  ~ScopedRingsRefusedForTesting();
  ScopedRingsRefusedForTesting(const ScopedRingsRefusedForTesting&) = delete;
  ScopedRingsRefusedForTesting& operator=(const ScopedRingsRefusedForTesting&) = delete;
};

}  // namespace base

#endif  // BASE_RING_READS_H_
