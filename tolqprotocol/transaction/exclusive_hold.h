// The exclusive hold of a package's story-transaction lock that a write
// outside the story transactions takes (an undo or a restore by Git, a
// checkpoint or a history's first commit): the lock taken, or, in a program
// another one runs for such a write, the hold that program lent it
// (lock/lent_hold.h), and what waits recovered under it (recovery.h), an
// interrupted undo or restore among it, so that the write meets neither a
// half-made transaction nor a half-made rewind, and nothing the write does
// meets one of theirs. One hold per write; not shared between threads.
//
//   base::Result<tolq::ExclusiveStoryHold> hold =
//       tolq::TakeExclusiveStoryHold(ctx, root, tolq::LentHold::kTakeUp);
//   if (!hold.ok()) return hold.error();
//   ... git add, git commit ...   // released when hold goes
#ifndef TOLQPROTOCOL_TRANSACTION_EXCLUSIVE_HOLD_H_
#define TOLQPROTOCOL_TRANSACTION_EXCLUSIVE_HOLD_H_

#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/lock/storylock.h"

namespace tolq {

// A held exclusive lock and the read session of its holding.
struct ExclusiveStoryHold {
  std::unique_ptr<StoryLock> lock;
  std::unique_ptr<StoryReadSession> session;  // declared after the lock: goes before it
};

// Whether a hold lent to this process is taken up.
enum class LentHold {
  kTakeUp,  // a program run for the write (the tool): a lent hold, else the lock
  kNever,   // a program that runs its writes itself (the daemon): the lock
};

// The exclusive hold of the package at root (resolved), lent or taken as
// lent says (the wait ends with ctx), with what waits recovered. Errors:
// the lock's (ErrStoryLockFilesystem() where the file system cannot carry
// it, which callers that may write unlocked test for) and the recovery's.
base::Result<ExclusiveStoryHold> TakeExclusiveStoryHold(const base::Context& ctx, const std::string& root,
                                                        LentHold lent);

}  // namespace tolq

#endif  // TOLQPROTOCOL_TRANSACTION_EXCLUSIVE_HOLD_H_
