// Waiting out the writers of a story package without touching it: for a
// reader that found the package looking incomplete (a restore or a commit
// replaces its files under the exclusive story-transaction lock, and a
// file it rewrites is briefly absent) and wants to look again once the
// writer is done, but must create nothing in a folder that may be no
// package at all.
//
// The wait takes no hold that outlives it: it opens an existing lock file
// read-only (O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, never
// O_CREAT), takes a shared flock, lets it go and closes the file. A shared
// hold only waits for an exclusive one, so a stream of readers never keeps
// it waiting; being shared, it may pass before a writer that was only
// waiting for the lock has begun. Like AcquireStoryLock it polls with
// LOCK_NB and short growing pauses through base::PauseOrWaitEnd, so it
// ends with its context and with the one its waits end with
// (base::WithoutCancelButWaits); it never blocks in flock. Unlike
// AcquireStoryLock it does not ask whether the file system can carry the
// lock: a refused flock is its error. Safe from any thread.
//
//   base::Error refusal = Validate(root);
//   base::Result<bool> waited = tolq::WaitOutStoryLockWriters(ctx, root);
//   if (refusal && waited.ok() && *waited) refusal = Validate(root);  // look again
#ifndef TOLQPROTOCOL_LOCK_WRITER_WAIT_H_
#define TOLQPROTOCOL_LOCK_WRITER_WAIT_H_

#include <string>

#include "base/context.h"
#include "base/result.h"

namespace tolq {

// Waits until no exclusive hold of root's story-transaction lock
// (StoryLockPath(root)) remains, then lets go at once. False, without a
// wait, when the lock file does not exist or is not a regular file (a
// symbolic link, a directory, a FIFO, ...): nothing is created, not even
// history/. True once a shared hold was had. Fails with ctx.Err() when the
// context has ended already, before anything is touched; with
// base::WaitErr(ctx) when its waits end before the hold is had (a free
// lock is had on the first try even then); otherwise with the file errors
// ("tolq: inspect story transaction lock: %w", "tolq: open story
// transaction lock: %w", "tolq: wait out story transaction lock: %w").
base::Result<bool> WaitOutStoryLockWriters(const base::Context& ctx, const std::string& root);

}  // namespace tolq

#endif  // TOLQPROTOCOL_LOCK_WRITER_WAIT_H_
