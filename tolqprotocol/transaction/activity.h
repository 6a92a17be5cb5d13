// The story activity of a package: its committed story changes, newest
// first, one entry per change of the story ledger, with the change's kind
// and actor, the decision it applied, the kinds of the documents it added,
// altered or removed and whether it touched the screenplay text. A page
// costs the committed read (under the shared story-transaction lock, which
// keeps no file bytes) and at most two snapshot manifest reads per entry,
// however many changes precede it; the manifests, being immutable, are read
// after the lock is released. Safe from several threads and processes.
//
//   base::Result<tolq::StoryActivityPage> page = tolq::ReadStoryActivity(ctx, root, 0, 200);
//   if (!page.ok()) return page.error();
//   bool more = page->offset + page->activity.size() < page->total;
#ifndef TOLQPROTOCOL_TRANSACTION_ACTIVITY_H_
#define TOLQPROTOCOL_TRANSACTION_ACTIVITY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/ledger/ledger_records.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// "tolq: package has no committed v3 activity": a package without a ledger
// or without a committed change.
const base::Error& ErrNoCommittedActivity();

// The ledger action a change applied.
struct StoryActivityDecision {
  int64_t seq = 0;          // "seq"
  std::string actor;        // "actor"
  std::string actor_type;   // "actorType", omitted when empty
  std::string kind;         // "kind"
  std::string target_kind;  // "targetKind"
  std::string target_id;    // "targetId"

  static const jsonx::RecordDesc& JsonFields();
  bool operator==(const StoryActivityDecision&) const = default;
};

// One committed change.
struct StoryActivity {
  int64_t seq = 0;                                // "seq"
  std::string change_id;                          // "changeId"
  std::string at;                                 // "at"
  std::string kind;                               // "kind"
  std::string actor;                              // "actor"
  int64_t parent_seq = 0;                         // "parentSeq", omitted when 0
  int64_t restored_from_seq = 0;                  // "restoredFromSeq", omitted when 0
  std::optional<StoryActivityDecision> decision;  // "decision", omitted when none
  std::vector<std::string> changed;               // "changed": document kinds, sorted, each once
  bool source_changed = false;                    // "sourceChanged", omitted when false

  static const jsonx::RecordDesc& JsonFields();
};

// One page of the activity.
struct StoryActivityPage {
  std::vector<StoryActivity> activity;  // "activity": newest first; [] when none
  int64_t total = 0;                    // "total": the ledger's number of changes
  int64_t offset = 0;                   // "offset": as requested
  int64_t limit = 0;                    // "limit": as requested

  static const jsonx::RecordDesc& JsonFields();
};

// The page of at most limit changes after the offset newest ones. Errors:
// "%w: activity offset must be zero or more and limit one or more"
// (ErrNotConform(), before the package is read); a committed read that
// fails with a conformance or not-exist error gives "%w: %w" of
// ErrNoCommittedActivity() and it, any other failure unchanged; "%w: change
// %d names a missing parent %d" (ErrNotConform()); the manifest reads'
// errors unchanged.
base::Result<StoryActivityPage> ReadStoryActivity(const base::Context& ctx, const std::string& root, int64_t offset,
                                                  int64_t limit);

// The kinds of the documents change added, altered or removed against
// parent (none: every path of its snapshot is new), sorted and distinct,
// and whether it touched "text.fountain". Reads the two manifests without
// the lock.
base::Result<std::pair<std::vector<std::string>, bool>> changedKinds(const base::Context& ctx, const std::string& root,
                                                                     const LedgerChange* parent,
                                                                     const LedgerChange& change);

}  // namespace tolq

#endif  // TOLQPROTOCOL_TRANSACTION_ACTIVITY_H_
