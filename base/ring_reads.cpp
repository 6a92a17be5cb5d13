#include "base/ring_reads.h"

#include <fcntl.h>
#include <liburing.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/syserror.h"

namespace base {

namespace {

// The files of one submission: each takes at most three entries (the read
// of its bytes, the read that finds its end, its close).
constexpr size_t kRingFiles = 16;
constexpr unsigned kRingEntries = 64;

// A ring of the process's pool.
class Ring {
 public:
  Ring() = default;
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;
  ~Ring() { Drop(); }

  // The ring, set up on first use in this process; null where none can be.
  io_uring* Get(uint64_t generation);

  // Lets the ring go after a failure that leaves its queues unknown; the
  // next use sets up another.
  void Drop() {
    if (state_ == kReady) io_uring_queue_exit(&ring_);
    state_ = kUnset;
  }

 private:
  enum State { kUnset, kReady, kFailed };
  State state_ = kUnset;
  uint64_t generation_ = 0;  // the process's forks when it was set up
  io_uring ring_{};
};

// The rings not in use, each handed to one thread at a time: setting one
// up and letting it go (a few system calls and mappings) would cost a
// short-lived worker more than its batches save. A forked child's copy of
// a ring is its parent's ring (the queues are shared memory), so the pool
// counts forks and a ring serves only the process that set it up.
class RingPool {
 public:
  RingPool() {
    pthread_atfork([] { Rings().mu_.lock(); }, [] { Rings().mu_.unlock(); },
                   [] {
                     Rings().mu_.unlock();
                     Rings().forks_.fetch_add(1, std::memory_order_relaxed);
                   });
  }

  static RingPool& Rings() {
    static auto* pool = new RingPool();
    return *pool;
  }

  std::unique_ptr<Ring> Take() {
    std::lock_guard lock(mu_);
    if (free_.empty()) return std::make_unique<Ring>();
    std::unique_ptr<Ring> r = std::move(free_.back());
    free_.pop_back();
    return r;
  }
  void Give(std::unique_ptr<Ring> r) {
    std::lock_guard lock(mu_);
    free_.push_back(std::move(r));
  }
  uint64_t forks() const { return forks_.load(std::memory_order_relaxed); }

 private:
  std::mutex mu_;  // guards free_
  std::vector<std::unique_ptr<Ring>> free_;
  std::atomic<uint64_t> forks_{0};
};

// Whether the kernel runs the three operations a batch uses; asked of the
// first ring set up, once for the process.
bool KernelRunsBatchOps(io_uring* ring) {
  static const bool runs = [ring] {
    io_uring_probe* probe = io_uring_get_probe_ring(ring);
    if (probe == nullptr) return false;
    const bool all = io_uring_opcode_supported(probe, IORING_OP_OPENAT2) &&
                     io_uring_opcode_supported(probe, IORING_OP_READ) &&
                     io_uring_opcode_supported(probe, IORING_OP_CLOSE);
    io_uring_free_probe(probe);
    return all;
  }();
  return runs;
}

io_uring* Ring::Get(uint64_t generation) {
  if (generation != generation_) {
    // Set up before a fork: this process's copy is let go (the parent keeps
    // its own) and a ring of its own set up.
    Drop();
    generation_ = generation;
  }
  if (state_ == kUnset) {
    state_ = kFailed;
    if (io_uring_queue_init(kRingEntries, &ring_, 0) == 0) {
      if (KernelRunsBatchOps(&ring_)) {
        state_ = kReady;
      } else {
        io_uring_queue_exit(&ring_);
      }
    }
  }
  return state_ == kReady ? &ring_ : nullptr;
}

// Set while a test refuses rings.
std::atomic<bool> rings_refused{false};

// A ring of the pool for one call, given back after it.
class HeldRing {
 public:
  HeldRing() : ring_(RingPool::Rings().Take()) {}
  ~HeldRing() { RingPool::Rings().Give(std::move(ring_)); }
  HeldRing(const HeldRing&) = delete;
  HeldRing& operator=(const HeldRing&) = delete;

  io_uring* get() { return rings_refused.load() ? nullptr : ring_->Get(RingPool::Rings().forks()); }
  void drop() { ring_->Drop(); }

 private:
  std::unique_ptr<Ring> ring_;
};

// What each entry of a submission was, packed into its user data with the
// file's place in the submission.
enum Op : uint64_t { kOpen = 0, kRead = 1, kEnd = 2, kClose = 3 };

uint64_t Tag(size_t file, Op op) { return static_cast<uint64_t>(file) << 2 | op; }

// Submits every queued entry and hands each of their count completions to
// done(tag, result). False when the ring failed on the way: the entries not
// completed then never ran or are lost with the ring, which the caller
// drops.
template <typename Done>
bool SubmitAndReap(io_uring* ring, unsigned count, const Done& done) {
  unsigned submitted = 0;
  while (submitted < count) {
    const int n = io_uring_submit(ring);
    if (n == -EINTR || n == -EAGAIN) continue;
    if (n <= 0) break;
    submitted += static_cast<unsigned>(n);
  }
  for (unsigned reaped = 0; reaped < submitted;) {
    io_uring_cqe* cqe = nullptr;
    const int rc = io_uring_wait_cqe(ring, &cqe);
    if (rc == -EINTR) continue;
    if (rc < 0) return false;
    done(cqe->user_data, cqe->res);
    io_uring_cqe_seen(ring, cqe);
    ++reaped;
  }
  return submitted == count;
}

// One submission's worth of rels, read into out (whose files already hold
// their records): the opens, one status query each, then the reads and the
// closes. Every descriptor opened is closed before it returns. False when
// the ring failed: the files not finished stay unread, and a descriptor
// whose close the kernel was handed may be left open.
bool ReadSome(io_uring* ring, int dir_fd, std::span<const std::string_view> rels, size_t first, int flags,
              int64_t limit, SmallReadBatch& out) {
  const size_t n = rels.size();
  // The kernel takes names ending in NUL.
  std::string names;
  size_t name_at[kRingFiles];
  for (size_t k = 0; k < n; ++k) {
    name_at[k] = names.size();
    names.append(rels[k]);
    names.push_back('\0');
  }
  open_how how = BeneathHow(flags);  // liburing takes it as non-const
  for (size_t k = 0; k < n; ++k) {
    io_uring_sqe* sqe = io_uring_get_sqe(ring);
    io_uring_prep_openat2(sqe, dir_fd, names.c_str() + name_at[k], &how);
    io_uring_sqe_set_data64(sqe, Tag(k, kOpen));
  }
  int fds[kRingFiles];
  std::fill(fds, fds + n, -1);
  bool ok = SubmitAndReap(ring, static_cast<unsigned>(n), [&](uint64_t tag, int res) {
    if (res >= 0) fds[tag >> 2] = res;
  });

  // The status of each file opened; a regular file within the limit gets
  // room for one byte more than it holds, to see it grow.
  bool readable[kRingFiles] = {};
  int64_t sizes[kRingFiles] = {};
  size_t room = 0;
  for (size_t k = 0; ok && k < n; ++k) {
    SmallFile& f = out.files[first + k];
    if (fds[k] < 0 || ::fstat(fds[k], &f.status) != 0) continue;
    if (!S_ISREG(f.status.st_mode) || f.status.st_size > limit) continue;
    readable[k] = true;
    sizes[k] = f.status.st_size;
    f.offset = out.data.size() + room;
    room += static_cast<size_t>(sizes[k]) + 1;
  }
  out.data.resize(out.data.size() + room);

  char ends[kRingFiles];
  int got[kRingFiles] = {};
  int end_got[kRingFiles] = {};
  bool closed[kRingFiles] = {};
  unsigned queued = 0;
  for (size_t k = 0; ok && k < n; ++k) {
    if (fds[k] < 0) continue;
    if (readable[k]) {
      // All the bytes and one more, then the byte past them, which must be
      // the end; the close runs whatever the reads gave.
      io_uring_sqe* sqe = io_uring_get_sqe(ring);
      io_uring_prep_read(sqe, fds[k], out.data.data() + out.files[first + k].offset,
                         static_cast<unsigned>(sizes[k] + 1), 0);
      io_uring_sqe_set_data64(sqe, Tag(k, kRead));
      sqe->flags |= IOSQE_IO_HARDLINK;
      sqe = io_uring_get_sqe(ring);
      io_uring_prep_read(sqe, fds[k], &ends[k], 1, static_cast<uint64_t>(sizes[k]));
      io_uring_sqe_set_data64(sqe, Tag(k, kEnd));
      sqe->flags |= IOSQE_IO_HARDLINK;
      queued += 2;
    }
    io_uring_sqe* sqe = io_uring_get_sqe(ring);
    io_uring_prep_close(sqe, fds[k]);
    io_uring_sqe_set_data64(sqe, Tag(k, kClose));
    ++queued;
  }
  const bool closes_sent = ok;
  if (ok) {
    ok = SubmitAndReap(ring, queued, [&](uint64_t tag, int res) {
      const size_t k = static_cast<size_t>(tag >> 2);
      switch (static_cast<Op>(tag & 3)) {
        case kRead:
          got[k] = res;
          break;
        case kEnd:
          end_got[k] = res;
          break;
        case kClose:
          closed[k] = true;
          break;
        case kOpen:
          break;
      }
    });
  }
  for (size_t k = 0; k < n; ++k) {
    // A close handed to the kernel and not reported may still run: closing
    // the descriptor here could close one that another thread has opened
    // since under the same number, so it is left to the kernel.
    if (fds[k] >= 0 && !closed[k] && !closes_sent) ::close(fds[k]);
    SmallFile& f = out.files[first + k];
    f.read = ok && readable[k] && got[k] == sizes[k] && end_got[k] == 0;
    f.size = f.read ? static_cast<size_t>(sizes[k]) : 0;
  }
  return ok;
}

}  // namespace

open_how BeneathHow(int flags) {
  open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return how;
}

ScopedRingsRefusedForTesting::ScopedRingsRefusedForTesting() { rings_refused = true; }
ScopedRingsRefusedForTesting::~ScopedRingsRefusedForTesting() { rings_refused = false; }

namespace {

// Whether the kernel runs ring fsyncs; asked of the first ring used for
// them, once for the process.
bool KernelRunsFsync(io_uring* ring) {
  static const bool runs = [ring] {
    io_uring_probe* probe = io_uring_get_probe_ring(ring);
    if (probe == nullptr) return false;
    const bool fsync = io_uring_opcode_supported(probe, IORING_OP_FSYNC);
    io_uring_free_probe(probe);
    return fsync;
  }();
  return runs;
}

}  // namespace

bool RingSyncAll(std::span<const File> files, std::vector<Error>& errs) {
  HeldRing held;
  io_uring* ring = held.get();
  if (ring == nullptr || !KernelRunsFsync(ring)) return false;
  errs.assign(files.size(), Error());
  std::vector<bool> reported(files.size(), false);
  size_t next = 0;
  unsigned in_flight = 0;
  while (next < files.size() || in_flight > 0) {
    while (next < files.size() && in_flight < kRingEntries) {
      io_uring_sqe* sqe = io_uring_get_sqe(ring);
      if (sqe == nullptr) break;
      io_uring_prep_fsync(sqe, files[next].fd, 0);
      io_uring_sqe_set_data64(sqe, next);
      ++next;
      ++in_flight;
    }
    int rc = io_uring_submit_and_wait(ring, 1);
    if (rc == -EINTR) continue;
    if (rc < 0) break;
    io_uring_cqe* cqe = nullptr;
    unsigned head = 0;
    unsigned seen = 0;
    io_uring_for_each_cqe(ring, head, cqe) {
      const size_t i = static_cast<size_t>(cqe->user_data);
      if (cqe->res < 0) errs[i] = SysError("sync", files[i].path, -cqe->res);
      reported[i] = true;
      ++seen;
    }
    io_uring_cq_advance(ring, seen);
    in_flight -= seen;
  }
  if (in_flight == 0 && next == files.size()) return true;
  // The ring failed on the way: it is let go, and the files it did not
  // report are synced here, one at a time.
  held.drop();
  for (size_t i = 0; i < files.size(); ++i) {
    if (reported[i]) continue;
    int rc;
    do {
      rc = ::fsync(files[i].fd);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) errs[i] = SysError("sync", files[i].path, errno);
  }
  return true;
}

bool RingReadsAvailable() {
  HeldRing ring;
  return ring.get() != nullptr;
}

bool RingReadSmallBeneath(const File& dir, std::span<const std::string_view> rels, int flags, int64_t limit,
                          SmallReadBatch& out) {
  HeldRing held;
  io_uring* ring = held.get();
  if (ring == nullptr) return false;
  out.files.assign(rels.size(), SmallFile());
  out.data.clear();
  for (size_t first = 0; first < rels.size(); first += kRingFiles) {
    const size_t n = std::min(kRingFiles, rels.size() - first);
    if (!ReadSome(ring, dir.fd, rels.subspan(first, n), first, flags, limit, out)) {
      // The ring's queues are in an unknown state: it is let go, and the
      // files not yet read are left to the caller.
      held.drop();
      break;
    }
  }
  return true;
}

}  // namespace base
