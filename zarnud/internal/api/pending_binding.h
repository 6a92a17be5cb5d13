// The hook that binds a package's pending mentions (the tool's
// "bind-pending"), set once at start-up and called after an import and after
// a person's alias changes. Safe from any thread.
#ifndef ZARNUD_INTERNAL_API_PENDING_BINDING_H_
#define ZARNUD_INTERNAL_API_PENDING_BINDING_H_

#include <cstdint>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/result.h"

namespace zarnud::api {

// Binds a package's pending mentions; answers how many.
using PendingBinder = std::function<base::Result<int64_t>(const base::Context& ctx, const std::string& path)>;

// Replaces the binder; until then it fails with "pending binder is not
// configured".
void SetPendingBinder(PendingBinder binder);

// Runs the binder in place for path.
base::Result<int64_t> bindPending(const base::Context& ctx, const std::string& path);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_API_PENDING_BINDING_H_
