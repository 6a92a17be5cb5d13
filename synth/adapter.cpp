#include "synth/adapter.h"

#include <memory>

namespace synth {

namespace {
// The private key of the progress function; compared by address.
const char kProgressKey = 0;
}  // namespace

base::Context WithProgress(const base::Context& ctx, ProgressFunc fn) {
  return base::WithValue(ctx, &kProgressKey, std::make_shared<const ProgressFunc>(std::move(fn)));
}

const ProgressFunc* ProgressFrom(const base::Context& ctx) {
  std::shared_ptr<const void> v = ctx.Value(&kProgressKey);
  return static_cast<const ProgressFunc*>(v.get());
}

}  // namespace synth
