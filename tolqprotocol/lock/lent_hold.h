// A hold on a package's story-transaction lock lent to a child process.
// A holder that runs another program to do the write it took the exclusive
// hold for (the daemon runs the tool for an undo or a restore) cannot hand
// its hold over: the child's own AcquireStoryLock would wait on the
// parent's hold for good. It names the hold in the child's environment
// instead; the child, finding its parent named there, the same lock file,
// and the lock held, works under the parent's hold and takes none of its
// own. The parent keeps the hold until the child has ended. Stateless and
// safe from any thread.
//
//   base::Result<std::string> entry = tolq::LentStoryLockEntry(*lock);   // in the parent
//   ... run the child with *entry in its environment ...
//   if (tolq::StoryLockLentByParent(root)) { ... no lock of its own ... }  // in the child
#ifndef TOLQPROTOCOL_LOCK_LENT_HOLD_H_
#define TOLQPROTOCOL_LOCK_LENT_HOLD_H_

#include <string>
#include <string_view>

#include "base/result.h"

namespace tolq {

class StoryLock;

// The environment variable that names a lent hold.
inline constexpr std::string_view kLentStoryLockVariable = "ZARNU_STORY_LOCK_LENT";

// "ZARNU_STORY_LOCK_LENT=<pid>:<device>:<inode>": this process's id and the
// identity of the lock file that lock holds, for the environment of a child
// that works under the hold. Fails with "tolq: lend story lock: the hold is
// not an exclusive one" for a released, shared or fileless hold, and with
// "tolq: lend story lock: %w" when the lock file cannot be examined.
base::Result<std::string> LentStoryLockEntry(const StoryLock& lock);

// Whether this process works under a hold its parent lent it on root's
// lock: the variable names the parent's process id and the file
// <root>/history/story-transaction.lock (the same device and inode), and
// that lock is held (it cannot be had without waiting). Creates nothing;
// any failure to tell gives false, so that the caller takes the lock
// itself.
bool StoryLockLentByParent(const std::string& root);

}  // namespace tolq

#endif  // TOLQPROTOCOL_LOCK_LENT_HOLD_H_
