#include "base/waits.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace base {

namespace {

// The key under which a context made by WithoutCancelButWaits or
// WithWaitsAlsoEndingWith keeps the contexts its waits end with.
const char kWaitsEndWith = 0;

using Above = std::vector<Context>;

// The contexts whose ends end ctx's waits beside ctx's own, or null.
std::shared_ptr<const Above> waitsEndWith(const Context& ctx) {
  return std::static_pointer_cast<const Above>(ctx.Value(&kWaitsEndWith));
}

}  // namespace

Context WithoutCancelButWaits(const Context& parent) {
  return WithValue(WithoutCancel(parent), &kWaitsEndWith, std::make_shared<const Above>(Above{parent}));
}

Context WithWaitsAlsoEndingWith(const Context& parent, const Context& also) {
  std::shared_ptr<const Above> before = waitsEndWith(parent);
  auto above = std::make_shared<Above>(before ? *before : Above());
  above->push_back(also);
  return WithValue(parent, &kWaitsEndWith, std::move(above));
}

Error WaitErr(const Context& ctx) {
  if (Error err = ctx.Err()) return err;
  // Every context above was made before the one that names it, so the
  // walk ends at the root.
  if (std::shared_ptr<const Above> above = waitsEndWith(ctx)) {
    for (const Context& c : *above) {
      if (Error err = WaitErr(c)) return err;
    }
  }
  return Error();
}

bool PauseOrWaitEnd(const Context& ctx, std::chrono::nanoseconds d) {
  const std::shared_ptr<const Above> above = waitsEndWith(ctx);
  if (!above || above->empty()) return ctx.WaitFor(d);
  // Waits on the first context above in short slices, so that an end of
  // ctx itself (its own deadline or cancel) or of another one above is
  // seen within one of them.
  constexpr std::chrono::nanoseconds kSlice = std::chrono::milliseconds(5);
  const Context::Clock::time_point until = Context::Clock::now() + d;
  for (;;) {
    if (WaitErr(ctx)) return true;
    const Context::Clock::time_point now = Context::Clock::now();
    if (now >= until) return false;
    (void)PauseOrWaitEnd(above->front(), std::min<std::chrono::nanoseconds>(until - now, kSlice));
  }
}

}  // namespace base
