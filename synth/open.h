// Opening the engine over its sealed spool, once per daemon start: the
// spool directory is made (mode 0700, missing parents too), the spool is
// opened under the key, the engine is built over it, and Resume settles
// what the last process left behind before any worker runs: "accepted"
// records queue, "running" and "cancel_requested" ones become
// "indeterminate", terminal ones without retention get it. A failing
// Resume fails the opening, so synthesis stays off rather than serving a
// spool it could not settle. The spool's "LOCK" keeps other engines out.
#ifndef SYNTH_OPEN_H_
#define SYNTH_OPEN_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "synth/engine.h"

namespace synth {

// The spool key of the custody account "synth-spool" must be this long.
inline constexpr size_t kSpoolKeyBytes = 32;

// Opens the engine over the spool in dir sealed under key (32 bytes), with
// the admission catalogue and options given. Fails with
// "generation: stored synth-spool key is %d bytes: spool key is not 32 bytes",
// "generation: spool dir: %w", "generation: open spool: %w" or
// "generation: resume spool: %w".
base::Result<std::shared_ptr<Engine>> OpenEngine(const base::Context& ctx, const std::string& dir, std::string_view key,
                                                 std::shared_ptr<Catalog> catalog, EngineOptions options = {});

}  // namespace synth

#endif  // SYNTH_OPEN_H_
