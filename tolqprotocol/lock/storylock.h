// StoryLock is one hold on a story package's story-transaction lock, the
// file <root>/history/story-transaction.lock. Readers of committed story data
// hold it shared; story commits, restores, checkpoints and guarded ordinary
// writes hold it exclusive. The holder passes its StoryLock to every routine
// that needs the lock held; it is released by Release() or the destructor.
// The lock only locks: what a holding remembers while it reads (verified
// blobs, observed files, decoded manifests) lives in a read session beside it
// (history/read_session.h).
//
// Holds are flock(2) locks, each on a descriptor of its own, opened with
// O_CLOEXEC | O_NOFOLLOW. Therefore:
//   - two holds in one process exclude each other exactly as holds in two
//     processes do (threads of one process are not one holder), so asking
//     for an exclusive hold while the same process holds a shared one waits
//     on itself: a reader that must recover first takes the exclusive hold
//     and downgrades it (see below), or releases before it asks;
//   - a child process started with exec never inherits a hold (a child made
//     by fork alone shares its parent's hold until it execs or exits),
//     unless the holder lends it (lent_hold.h): the child is then given the
//     locked descriptor itself, and the hold lasts while any process keeps
//     a copy of it open;
//   - a holder that dies, even by SIGKILL, frees its hold at once.
// A waiting AcquireStoryLock polls with LOCK_NB and short sleeps through
// base::PauseOrWaitEnd, so the end of its context ends the wait, as does
// the end of the context its waits end with (base::WithoutCancelButWaits:
// work that runs whole after its requester went still stops waiting for a
// lock held elsewhere); it never blocks in flock. Waiters are not queued:
// a steady stream of shared holds can keep an exclusive waiter waiting.
// A context marked with a write's give-up (write_give_up.h) also ends the
// wait when its give-up ends, until the write has begun its first change;
// an exclusive hold begins it.
//
// Files and modes. AcquireStoryLock creates <root>/history with mode 0755
// when it is missing and the lock file with mode 0644 (both before the
// umask) with O_CREAT and never O_TRUNC; nothing is ever written to the lock
// file. A history entry that is a symbolic link or not a directory, and a
// lock file that is a symbolic link or not a regular file, are refused.
//
// Packages it cannot write:
//   - a lock file that exists but cannot be opened for writing (a read-only
//     package, a read-only file system) is opened read-only; flock works on
//     such a descriptor, so shared and exclusive holds work as usual;
//   - on a read-only file system (EROFS) where history/ or the lock file does
//     not exist and so cannot be created, a shared hold is granted without a
//     file (file_backed() is false): no process can write the package there,
//     so there is nothing to exclude. An exclusive hold fails there with the
//     creation error;
//   - any other failure to create history/ or the lock file (for example
//     permission denied on another user's package) fails the acquisition
//     with that error, in either mode.
//
// File systems. Before it touches anything, AcquireStoryLock asks whether
// the root lies on a local file system (IsLocalPosixFilesystem, replaceable
// in tests); a network or user-space file system (NFS, SMB/CIFS, 9p, FUSE,
// ...) or a system other than Linux and macOS fails with
// ErrStoryLockFilesystem(), as does a file system that refuses flock.
//
// AcquireStoryLock is safe from any thread. A StoryLock belongs to the
// operation that took it and is used by one thread at a time.
//
//   auto lock = tolq::AcquireStoryLock(ctx, root, tolq::StoryLockMode::kExclusive);
//   if (!lock.ok()) return lock.error();
//   ... recover pending transactions ...
//   if (base::Error err = (*lock)->Downgrade()) return err;  // now shared
//   ... read committed story data ...
//   (*lock)->Release();                                       // or let it go out of scope
#ifndef TOLQPROTOCOL_LOCK_STORYLOCK_H_
#define TOLQPROTOCOL_LOCK_STORYLOCK_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/fsys.h"
#include "base/result.h"

namespace tolq {

// "tolq: story transactions require a local macOS or Linux filesystem": the
// refusal where the package's file system cannot carry the lock.
const base::Error& ErrStoryLockFilesystem();

enum class StoryLockMode { kShared, kExclusive };

// <root>/history/story-transaction.lock.
std::string StoryLockPath(std::string_view root);

class StoryLock {
 public:
  // Releases the hold if it is still held.
  ~StoryLock();
  StoryLock(const StoryLock&) = delete;
  StoryLock& operator=(const StoryLock&) = delete;

  // The mode of the hold (the last one held, after Release).
  StoryLockMode mode() const;
  // The package root given to AcquireStoryLock.
  const std::string& root() const;
  // Whether the hold has not been released.
  bool held() const;
  // Whether a lock file backs the hold; false only for a shared hold granted
  // on a read-only file system without a lock file.
  bool file_backed() const;

  // Turns an exclusive hold into a shared one on the same descriptor; it
  // never waits on the hold itself. A shared hold is left as it is. Fails
  // when the hold was released. A lent hold (lent_hold.h) is not converted,
  // since the conversion would be that of every process given its
  // descriptor: it is given up (Release) and the error says so ("tolq:
  // downgrade story transaction lock: the hold is lent and was given up").
  // On a system whose lock conversion is not atomic another holder can slip
  // in, and then the hold is lost (released) and the error says so.
  base::Error Downgrade();

  // Gives up the hold: unlocks and closes the descriptor. A lent hold, or
  // one taken up from a lender, is only closed: the lock stays held by the
  // other processes that have the descriptor open, and is free once the
  // last of them closes it or ends. Calling it again does nothing.
  void Release();

 private:
  friend base::Result<std::unique_ptr<StoryLock>> AcquireStoryLock(const base::Context& ctx, const std::string& root,
                                                                   StoryLockMode mode);
  friend struct StoryLockLending;
  StoryLock(std::string root, StoryLockMode mode, base::File file);

  std::string root_;
  StoryLockMode mode_;
  base::File file_;  // the locked descriptor; not open for a hold without a file
  bool held_ = true;
  // Whether other processes may have the locked descriptor (lent_hold.h):
  // then Release never unlocks, and Downgrade is refused.
  bool lent_ = false;
};

// Takes a hold on the package's story-transaction lock in the given mode,
// waiting while other holds conflict. Fails with ctx.Err() when the context
// has ended already, before anything is touched, with base::WaitErr(ctx)
// when its waits end before the hold is had (a context whose waits alone
// have ended still gets a free lock on the first try), with the give-up's
// error when ctx carries a write's give-up that still counts and ends before
// the hold is had (an exclusive hold then begins the write's first change:
// see write_give_up.h), with ErrStoryLockFilesystem() on an unsuitable file
// system, and otherwise with the file errors described at the top ("tolq:
// create story transaction lock directory: %w", "tolq: open story
// transaction lock: %w", ...).
base::Result<std::unique_ptr<StoryLock>> AcquireStoryLock(const base::Context& ctx, const std::string& root,
                                                          StoryLockMode mode);

// Whether path lies on a local file system that carries flock locks, by
// statfs: on Linux every type but the network and user-space ones
// (IsLocalLinuxFilesystemType); on macOS a local mount (MNT_LOCAL) that is
// not FUSE; elsewhere never. When statfs itself fails the answer is yes, so
// that opening the lock reports the real cause.
bool IsLocalPosixFilesystem(const std::string& path);

// Whether a Linux statfs f_type names a file system the lock may use: false
// for NFS, SMB, SMB2, CIFS, 9p, FUSE (virtiofs included), Coda, AFS, Ceph,
// NCP, Lustre and VirtualBox shared folders; true for every other type.
bool IsLocalLinuxFilesystemType(int64_t f_type);

// The test AcquireStoryLock runs on the root: whether its file system can
// carry the lock.
using StoryLockFilesystemCheck = std::function<bool(const std::string& root)>;

// Makes check the file-system test of AcquireStoryLock for its lifetime,
// then restores the one before. For tests; swap it while no lock is being
// taken.
class ScopedStoryLockFilesystemCheckForTesting {
 public:
  explicit ScopedStoryLockFilesystemCheckForTesting(StoryLockFilesystemCheck check);
  ~ScopedStoryLockFilesystemCheckForTesting();
  ScopedStoryLockFilesystemCheckForTesting(const ScopedStoryLockFilesystemCheckForTesting&) = delete;
  ScopedStoryLockFilesystemCheckForTesting& operator=(const ScopedStoryLockFilesystemCheckForTesting&) = delete;

 private:
  StoryLockFilesystemCheck previous_;
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_LOCK_STORYLOCK_H_
