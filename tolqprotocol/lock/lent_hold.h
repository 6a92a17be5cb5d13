// A hold on a package's story-transaction lock lent to a child process.
// A holder that runs another program to do the write it took the exclusive
// hold for (the daemon runs the tool for an undo or a restore, the tool
// runs Git's checkout) cannot hand its hold over by name: the child's own
// AcquireStoryLock would wait on the parent's hold for good. It gives the
// child the locked descriptor itself instead, at a known number
// (kLentStoryLockDescriptor, through base::ChildSpec::pass_fds), and names
// it in the child's environment. A flock belongs to the open file, so the
// child's copy holds the lock as the parent's does: the lock stays held
// while the child, or anything the child starts with the descriptor, runs,
// whether or not the parent still lives, and through a program between
// them that passes its descriptors and environment on (a shell script that
// runs the tool without exec). No other process gets it: every descriptor
// of the lock is opened close-on-exec.
//
// The child takes the hold up only where the named descriptor is open on
// this package's lock file and holds the exclusive lock there (a flock on
// it succeeds without waiting); a variable that is inherited, forged or
// names another package's lock gives no hold, and the child takes the lock
// itself, so no environment can make a process write unlocked. Stateless
// and safe from any thread.
//
//   base::Result<tolq::LentStoryLock> lent = tolq::LendStoryLock(*lock);    // in the parent
//   spec.env->push_back(lent->entry);
//   spec.pass_fds.push_back({lent->descriptor, tolq::kLentStoryLockDescriptor});
//   std::unique_ptr<tolq::StoryLock> held = tolq::TakeLentStoryLock(root);  // in the child
//   if (!held) { ... AcquireStoryLock ... }
#ifndef TOLQPROTOCOL_LOCK_LENT_HOLD_H_
#define TOLQPROTOCOL_LOCK_LENT_HOLD_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tolq {

class StoryLock;

// The environment variable that names a lent hold.
inline constexpr std::string_view kLentStoryLockVariable = "ZARNU_STORY_LOCK_LENT";

// The descriptor number at which a child gets a lent hold.
inline constexpr int kLentStoryLockDescriptor = 3;

// What a lender gives the child.
struct LentStoryLock {
  // "ZARNU_STORY_LOCK_LENT=<descriptor>:<device>:<inode>": the child's
  // number of the descriptor and the identity of the lock file.
  std::string entry;
  // The lender's locked descriptor, for the child to get as
  // kLentStoryLockDescriptor; open while the lender's StoryLock is held.
  int descriptor = -1;
};

// Lends lock's exclusive hold: from now on its Release only closes the
// lender's descriptor (StoryLock::Release), so that the lock stays held
// until every process given the descriptor has closed it. Fails with
// "tolq: lend story lock: the hold is not an exclusive one" for a
// released, shared or fileless hold, and with "tolq: lend story lock: %w"
// when the lock file cannot be examined. Lending again gives the same.
base::Result<LentStoryLock> LendStoryLock(StoryLock& lock);

// The exclusive hold on root's lock that this process was lent, or null:
// the variable names an open descriptor of a regular file with the lock
// file's device and inode, which <root>/history/story-transaction.lock
// still is, and an exclusive flock on it succeeds at once (a descriptor
// that holds the lock converts to itself; one on a lock that nobody holds
// takes it, which is a hold all the same). The inherited descriptor itself
// becomes the hold: it keeps its number and is marked close-on-exec, so
// that a program this process starts gets it only where it is passed; it
// is a lent one (its Release only closes). Creates nothing; any other
// answer, or a failure to tell, gives null, and the caller takes the lock
// itself.
std::unique_ptr<StoryLock> TakeLentStoryLock(const std::string& root);

}  // namespace tolq

#endif  // TOLQPROTOCOL_LOCK_LENT_HOLD_H_
