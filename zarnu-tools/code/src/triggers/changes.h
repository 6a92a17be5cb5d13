// The committed changes of a package that a consumer has not handled yet:
// the story activity newer than its cursor, read in pages of 100, oldest
// first, with the cursor that names the newest of them. A cursor the ledger
// no longer holds (another change at its sequence, or nothing at or below
// it) counts as none, and every change is new again. Reading never moves a
// cursor; the consumer writes it after handling the changes.
//
//   base::Result<tools::triggers::NewChanges> n = tools::triggers::ReadNewChanges(ctx, pkg, cursor);
//   for (const tolq::StoryActivity& a : n->changes) ...
//   tools::triggers::WriteCursor(pkg, "triggers", n->cursor);
#ifndef TOOLS_TRIGGERS_CHANGES_H_
#define TOOLS_TRIGGERS_CHANGES_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/transaction/activity.h"
#include "zarnu-tools/code/src/triggers/cursor.h"

namespace tools::triggers {

// The page size of the activity reads.
inline constexpr int64_t kActivityPage = 100;

struct NewChanges {
  std::vector<tolq::StoryActivity> changes;  // oldest first
  Cursor cursor;                             // the newest change, or the given cursor when none
};

// Reads one page of the activity: tolq::ReadStoryActivity unless a caller
// puts another in its place.
using ActivityPageReader = std::function<base::Result<tolq::StoryActivityPage>(
    const base::Context& ctx, const std::string& package, int64_t offset, int64_t limit)>;

// The changes after cursor. A package without committed activity gives none
// and the cursor unchanged; another read failure is "read story activity:
// %w".
base::Result<NewChanges> ReadNewChanges(const base::Context& ctx, const std::string& package, const Cursor& cursor,
                                        const ActivityPageReader& read = nullptr);

}  // namespace tools::triggers

#endif  // TOOLS_TRIGGERS_CHANGES_H_
