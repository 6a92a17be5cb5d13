/*
 * Builds the hold in a fixed order: the lock, a read session over that lock, then recovery through
 * that session. An error at any step returns early, and what was built is destroyed with it.
 */
#include "tolqprotocol/transaction/exclusive_hold.h"

#include "tolqprotocol/lock/lent_hold.h"
#include "tolqprotocol/transaction/recovery.h"

namespace tolq {

base::Result<ExclusiveStoryHold> TakeExclusiveStoryHold(const base::Context& ctx, const std::string& root,
                                                        LentHold lent) {
  ExclusiveStoryHold hold;
  if (lent == LentHold::kTakeUp) hold.lock = TakeLentStoryLock(root);
  // Null with kNever, and also when no lent hold was there.
  if (!hold.lock) {
    base::Result<std::unique_ptr<StoryLock>> taken = AcquireStoryLock(ctx, root, StoryLockMode::kExclusive);
    if (!taken.ok()) return taken.error();
    hold.lock = std::move(*taken);
  }
  hold.session = std::make_unique<StoryReadSession>(*hold.lock);
  if (base::Error err = recoverPendingStoryTransactionsLocked(ctx, root, hold.session.get())) return err;
  return hold;
}

}  // namespace tolq
