#include "tolqprotocol/lock/write_give_up.h"

#include <atomic>
#include <memory>
#include <utility>

namespace tolq {

namespace {

// The give-up one marked context carries.
struct GiveUp {
  explicit GiveUp(base::Context c) : give_up(std::move(c)) {}
  const base::Context give_up;
  mutable std::atomic<bool> begun{false};  // set once, by the write's first change
};

const int kGiveUpKey = 0;

// The give-up ctx carries, or null. The context keeps it alive.
const GiveUp* giveUpOf(const base::Context& ctx) { return static_cast<const GiveUp*>(ctx.Value(&kGiveUpKey).get()); }

}  // namespace

base::Context WithWriteGivenUpBy(const base::Context& ctx, const base::Context& give_up) {
  return base::WithValue(ctx, &kGiveUpKey, std::make_shared<GiveUp>(give_up));
}

std::optional<base::Context> WriteGiveUp(const base::Context& ctx) {
  const GiveUp* g = giveUpOf(ctx);
  if (g == nullptr || g->begun.load()) return std::nullopt;
  return g->give_up;
}

base::Error BeginFirstChange(const base::Context& ctx) {
  const GiveUp* g = giveUpOf(ctx);
  if (g == nullptr || g->begun.load()) return base::Error();
  // A give-up that ends after this test finds the write begun: it runs
  // whole, as it would had the give-up come a moment later.
  if (base::Error err = g->give_up.Err()) return err;
  g->begun.store(true);
  return base::Error();
}

}  // namespace tolq
