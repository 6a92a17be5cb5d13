#include "base/waits.h"

#include <algorithm>
#include <memory>

namespace base {

namespace {

// The key under which a context made by WithoutCancelButWaits keeps the
// parent its waits end with.
const char kWaitsEndWith = 0;

// The context whose end ends ctx's waits beside ctx's own, or null.
std::shared_ptr<const Context> waitsEndWith(const Context& ctx) {
  return std::static_pointer_cast<const Context>(ctx.Value(&kWaitsEndWith));
}

}  // namespace

Context WithoutCancelButWaits(const Context& parent) {
  return WithValue(WithoutCancel(parent), &kWaitsEndWith, std::make_shared<const Context>(parent));
}

Error WaitErr(const Context& ctx) {
  // Each step goes up to a context made above the last one, so the walk
  // ends at the root.
  for (std::shared_ptr<const Context> at = std::make_shared<const Context>(ctx); at; at = waitsEndWith(*at)) {
    if (Error err = at->Err()) return err;
  }
  return Error();
}

bool PauseOrWaitEnd(const Context& ctx, std::chrono::nanoseconds d) {
  const std::shared_ptr<const Context> above = waitsEndWith(ctx);
  if (!above) return ctx.WaitFor(d);
  // Waits on the context above in short slices, so that an end of ctx
  // itself (its own deadline or cancel) is seen within one of them.
  constexpr std::chrono::nanoseconds kSlice = std::chrono::milliseconds(5);
  const Context::Clock::time_point until = Context::Clock::now() + d;
  for (;;) {
    if (WaitErr(ctx)) return true;
    const Context::Clock::time_point now = Context::Clock::now();
    if (now >= until) return false;
    (void)PauseOrWaitEnd(*above, std::min<std::chrono::nanoseconds>(until - now, kSlice));
  }
}

}  // namespace base
