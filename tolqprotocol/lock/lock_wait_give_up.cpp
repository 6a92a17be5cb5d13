#include "tolqprotocol/lock/lock_wait_give_up.h"

#include <atomic>
#include <memory>
#include <utility>

namespace tolq {

namespace {

// The give-up one marked context carries.
struct GiveUp {
  explicit GiveUp(base::Context c) : give_up(std::move(c)) {}
  const base::Context give_up;
  mutable std::atomic<bool> held{false};  // set once, by the first exclusive hold
};

const int kGiveUpKey = 0;

// The give-up ctx carries, or null. The context keeps it alive.
const GiveUp* giveUpOf(const base::Context& ctx) { return static_cast<const GiveUp*>(ctx.Value(&kGiveUpKey).get()); }

}  // namespace

base::Context WithLockWaitGivenUpBy(const base::Context& ctx, const base::Context& give_up) {
  return base::WithValue(ctx, &kGiveUpKey, std::make_shared<GiveUp>(give_up));
}

std::optional<base::Context> LockWaitGiveUp(const base::Context& ctx) {
  const GiveUp* g = giveUpOf(ctx);
  if (g == nullptr || g->held.load()) return std::nullopt;
  return g->give_up;
}

void NoteExclusiveLockHeld(const base::Context& ctx) {
  if (const GiveUp* g = giveUpOf(ctx)) g->held.store(true);
}

}  // namespace tolq
