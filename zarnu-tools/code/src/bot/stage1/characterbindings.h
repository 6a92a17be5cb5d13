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
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/claims/reference.h"
#include "tolqprotocol/decision/entity_verdict.h"
#include "tolqprotocol/ledger/ledger.h"
#include "zarnu-tools/code/src/bot/stage1/claimrecords.h"

namespace tools::bot::stage1 {

// Binds every pending person record of the package whose name is known;
// repeats once after losing to a concurrent commit.
base::Result<int64_t> BindPendingToCharacters(const base::Context& ctx, const std::string& root);

// Binds the entity appearances and entity references of claims.
base::Result<int64_t> bindParsedCharacters(const base::Context& ctx, const std::string& root,
                                           const PendingSceneClaims* claims);

// The batched decision run of one pass (AdjudicateBindings when empty); a
// test puts a lost race or a recorder there. Not for concurrent use.
using bindingRun = std::function<base::Result<std::vector<tolq::LedgerChange>>(
    const base::Context& ctx, const std::string& root, const std::vector<tolq::EntityAppearanceAdjudication>& entities,
    const std::vector<tolq::ReferenceAdjudication>& references)>;
bindingRun& bindingRunSeam();

}  // namespace tools::bot::stage1

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_CHARACTERBINDINGS_H_
