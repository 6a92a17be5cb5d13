// The rules voice takes and scene takes share: their two sentinels, the
// refusal that names the take a deletion refused, the list check of batch
// deletions, and the rule that a take identifier once held by a committed
// version is never recorded again. Stateless and safe from several threads.
//
//   base::Result<bool> r = tolq::takeRetired(ctx, root, "story/event/<e>/audio/take_<u>.json", "<u>");
//   if (const auto* refusal = base::As<tolq::TakeRefusal>(err)) { ... refusal->take_id ... }
#ifndef TOLQPROTOCOL_MEDIA_TAKE_RULES_H_
#define TOLQPROTOCOL_MEDIA_TAKE_RULES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace tolq {

// "tolq: take id was held by a committed version and cannot be recorded again"
const base::Error& ErrTakeRetired();
// "tolq: take is its event's or scene's chosen take"
const base::Error& ErrChosenTake();

// The refusal of a take deletion: the refused take and why. As an error
// (ToError) its message is err's and it wraps err, so base::Is finds the
// sentinel beneath and base::As<TakeRefusal> the take.
struct TakeRefusal {
  std::string take_id;  // "takeId"
  base::Error err;      // "err"

  base::Error ToError() const;
};

// Before any draft: "%w: no take ids to delete" (ErrInvalidEntityID(), not a
// refusal) for an empty list; a TakeRefusal carrying "%w: take id %s is
// repeated" (ErrInvalidEntityID()) for the first id met a second time.
base::Error checkTakeIDList(const std::vector<std::string>& ids);

// The milliseconds since the Unix epoch of a ULID's first 10 characters;
// "%w: take id %q has no ULID time" (ErrInvalidEntityID()) unless ulid is 26
// characters of the alphabet, either case.
base::Result<int64_t> ulidTime(std::string_view ulid);

// Whether a committed version ever held the document at path (package
// relative): every ledger change not dated strictly before the ULID's time
// (truncated to whole seconds) has its snapshot manifest read. A package
// without a ledger has none retired. The ledger's and manifests' errors are
// returned.
base::Result<bool> takeRetired(const base::Context& ctx, const std::string& root, std::string_view path,
                               std::string_view ulid);

}  // namespace tolq

#endif  // TOLQPROTOCOL_MEDIA_TAKE_RULES_H_
