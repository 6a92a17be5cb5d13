// The split of a same-place heading merge. A merge joined two locations:
// the retired one left the story index, a redirect sends its identifier to
// the surviving (canonical) one, and its scenes, registry names, profile
// names and pending references point at the canonical one. A person who
// finds the merge wrong names it by its ledger sequence number, and
// SplitHeadingLocation restores, from the story state just before the
// merge, what the merge moved and nothing has changed since: the retired
// location's index entry, profile and registry names, its scenes, and the
// candidates of pending location appearances and relation candidates. The
// split is one person "split" decision (change kind "identityCorrection")
// whose "locationSplit" extension records what was restored.
//
// Safe from several threads and processes: the split commits under the
// package's story-transaction lock held exclusively; a second split of the
// same merge finds the redirect gone and is a conflict.
//
//   base::Result<tolq::LedgerChange> c =
//       tolq::SplitHeadingLocation(ctx, root, 42, "Ana", "2026-01-02T03:04:05Z", change_id, "");
#ifndef TOLQPROTOCOL_EDITS_LOCATION_SPLIT_H_
#define TOLQPROTOCOL_EDITS_LOCATION_SPLIT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/edits/heading_records.h"
#include "tolqprotocol/ledger/ledger.h"

namespace tolq {

// Splits the merge decided by action merge_seq. Refusals, wrapping
// ErrNotConform() unless noted: "%w: invalid location split" (merge_seq not
// positive, a malformed change id, a blank actor), "%w: location split time
// is not RFC 3339", "%w: location split needs a committed v3 story state",
// "%w: decision %d is not a landed same-place heading decision"; then the
// conflicts of applyLocationSplit (ErrChanged()): "%w: location %s no
// longer redirects to %s", "%w: the merged pair's index state differs".
// History, draft, staging and commit errors are returned unchanged.
base::Result<LedgerChange> SplitHeadingLocation(const base::Context& ctx, const std::string& root, int64_t merge_seq,
                                                const std::string& actor, const std::string& at,
                                                const std::string& change_id, const std::string& note);

// The merge decision and the story files ("story/" paths) of the state just
// before it.
struct HeadingMerge {
  LedgerAction action;
  StoryFileMap before;
};

// The landed merge of action seq in ledger: an "accept" on target kind
// "location" with a "location" proposal and a heading evidence extension
// that is not null, applied by a "merge" change (the last one when several)
// whose parent change exists. Else "%w: decision %d is not a landed
// same-place heading decision". The parent's files are read from the
// history, each proven against its manifest entry.
base::Result<HeadingMerge> landedHeadingMerge(const base::Context& ctx, const std::string& root, const Ledger& ledger,
                                              int64_t seq);

// Undoes the merge in draft as far as nothing changed since, filling the
// record's lists.
base::Error applyLocationSplit(const base::Context& ctx, StoryDataDraft* draft, const StoryFileMap& before,
                               LocationSplitRecord& record);

// An identifier list as the split restores it: current unchanged when
// before lacked the retired id or current has it; otherwise current with the
// retired id added, every canonical id removed when before lacked it, and
// sorted.
std::vector<std::string> restoreRetiredLocationIDs(const LocationSplitRecord& record,
                                                   const std::vector<std::string>& before,
                                                   const std::vector<std::string>& current);

}  // namespace tolq

#endif  // TOLQPROTOCOL_EDITS_LOCATION_SPLIT_H_
