// Character bindings of stage-one records: a pending person record (an
// entity appearance, or a reference to an entity) whose name is a known
// name of a parsed character (registry origin "parsed", "authored" or
// "introduced") is bound to it at once as a system decision; all bindings
// of one pass land as one batched decision run. Stateless; the library
// serialises the commit.
//
//   base::Result<int64_t> n = BindPendingToCharacters(ctx, root);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_CHARACTERBINDINGS_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_CHARACTERBINDINGS_H_

#include <cstdint>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tools/code/src/bot/stage1/claimrecords.h"

namespace tools::bot::stage1 {

// Binds every pending person record of the package whose name is known;
// repeats once after losing to a concurrent commit.
base::Result<int64_t> BindPendingToCharacters(const base::Context& ctx, const std::string& root);

// Binds the entity appearances and entity references of claims.
base::Result<int64_t> bindParsedCharacters(const base::Context& ctx, const std::string& root,
                                           const PendingSceneClaims* claims);

// A seam called after the pending records are read and before the decision
// run; a test lands a concurrent commit there.
std::function<void()>& bindingRaceSeam();

}  // namespace tools::bot::stage1

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_CHARACTERBINDINGS_H_
