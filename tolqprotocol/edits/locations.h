// A person's location edits: CreateLocation adds a location's index entry,
// profile and one "observed" registry name; DeleteLocation removes all of
// them once the screenplay does not name the location and no other story
// file refers to it; SetLocationAliases makes a wanted list its authored
// aliases. All are authored edits committed by commitStoryDraft.
//
// Safe from several threads and processes, as every authored edit.
//
//   base::Result<tolq::LedgerChange> c =
//       tolq::CreateLocation(ctx, root, {"location_01...", "The Cellar", change});
#ifndef TOLQPROTOCOL_EDITS_LOCATIONS_H_
#define TOLQPROTOCOL_EDITS_LOCATIONS_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/ledger/ledger_records.h"
#include "tolqprotocol/story/name_registry.h"

namespace tolq {

// The input of CreateLocation.
struct LocationCreation {
  std::string id;                         // the new "location_" identifier, chosen by the caller
  std::string name;                       // the display name as typed
  LedgerChange change;                    // the change template: identifier, time, actor
  std::vector<std::string> aliases = {};  // authored aliases registered in the same change
};

// The input of SetLocationAliases.
struct LocationAliasSet {
  std::string location_id;
  std::vector<std::string> aliases;  // the authored aliases wanted, as typed
  LedgerChange change;               // the change template: identifier, time, actor
};

// The input of DeleteLocation.
struct LocationDeletion {
  std::string id;
  LedgerChange change;
};

// Creates the location: the name registrable under the location rules with
// origin "observed" (checked before the package is read); then, on the
// draft, the new-place checks of the location verdicts (checkNewLocationID,
// loadLocationRegistry, checkNewLocationName),
// the trimmed name registered and the id listed; profile, index and
// registry staged. Each alias (registrable with origin "authored", checked
// first too) is added as SetLocationAliases adds a wanted name; one that
// normalises to the name is left out.
base::Result<LedgerChange> CreateLocation(const base::Context& ctx, const std::string& root,
                                          const LocationCreation& req);

// Deletes the location: the indexed profile ("%s: %w" with the id),
// loadLocationRegistry, refuseUndeletableLocation, then its registry names
// and index entries go and the profile is removed.
base::Result<LedgerChange> DeleteLocation(const base::Context& ctx, const std::string& root,
                                          const LocationDeletion& req);

// Makes aliases the location's authored aliases in one change. Every name
// must be registrable under the location rules with origin "authored"
// (checked before the package is read). On the draft (the indexed profile,
// "%s: %w" with the id, and loadLocationRegistry): each authored alias of
// the profile that no wanted name normalises to leaves the profile, and its
// "authored" registry entry of this location goes; then each wanted name
// whose key names another location is refused ("%w: %q already names %s",
// ErrChanged()), one that names this location as "parsed" or "authored" is
// left as it is, and any other becomes an "authored" entry and is listed on
// the profile. A name that normalises to the display name is never an
// alias. Nothing to change commits nothing (an empty change).
base::Result<LedgerChange> SetLocationAliases(const base::Context& ctx, const std::string& root,
                                              const LocationAliasSet& set);

// The refusals of a deletion: a "parsed" name ("%w: %s holds the parsed name
// %q; the script names it", ErrNotConform(); the first in key order), then
// the referral scan with the kind word "location", the location's profile
// and the location registry left out.
base::Error refuseUndeletableLocation(const StoryDataDraft* draft, const LocationRegistry& registry,
                                      std::string_view id);

}  // namespace tolq

#endif  // TOLQPROTOCOL_EDITS_LOCATIONS_H_
