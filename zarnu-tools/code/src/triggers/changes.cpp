/*
 * Lists the story changes made since a cursor, oldest first, with the cursor for the next call.
 * Activity is read page by page, newest first, until the cursor's record or the end is reached,
 * and the collected records are then reversed.
 */
#include "zarnu-tools/code/src/triggers/changes.h"

#include <algorithm>

#include "base/format.h"

namespace tools::triggers {

namespace {

// The records newer than cursor, newest first, and whether the cursor was
// found (always, for no cursor).
struct After {
  std::vector<tolq::StoryActivity> records;
  bool found = false;
};

base::Result<After> changesAfter(const base::Context& ctx, const std::string& package, const Cursor& cursor,
                                 const ActivityPageReader& read) {
  After out;
  for (int64_t offset = 0;; offset += kActivityPage) {
    base::Result<tolq::StoryActivityPage> page = read(ctx, package, offset, kActivityPage);
    if (!page.ok()) return base::Errorf("read story activity: %w", page.error());
    for (tolq::StoryActivity& record : page->activity) {
      // Records arrive newest first, so the first one at or below the cursor ends the walk. With a
      // cursor at 5, meeting 4, or 5 under another change id, means the cursor's change is gone.
      if (cursor.seq > 0 && record.seq <= cursor.seq) {
        out.found = record.seq == cursor.seq && record.change_id == cursor.change_id;
        return out;
      }
      out.records.push_back(std::move(record));
    }
    const int64_t n = static_cast<int64_t>(page->activity.size());
    // The empty-page test ends the loop even if total promises more.
    if (n == 0 || offset + n >= page->total) {
      out.found = cursor.seq == 0;
      return out;
    }
  }
}

}  // namespace

base::Result<NewChanges> ReadNewChanges(const base::Context& ctx, const std::string& package, const Cursor& cursor,
                                        const ActivityPageReader& read) {
  const ActivityPageReader& reader = read ? read : ActivityPageReader(tolq::ReadStoryActivity);
  base::Result<After> after = changesAfter(ctx, package, cursor, reader);
  // A lost cursor restarts from none, which returns the whole activity.
  if (after.ok() && !after->found) after = changesAfter(ctx, package, Cursor{}, reader);
  if (!after.ok()) {
    if (base::Is(after.error(), tolq::ErrNoCommittedActivity())) return NewChanges{{}, cursor};
    return after.error();
  }
  if (after->records.empty()) return NewChanges{{}, cursor};
  NewChanges out;
  // Taken before the records are moved out; the front one is the newest.
  out.cursor = Cursor{after->records.front().seq, after->records.front().change_id};
  out.changes = std::move(after->records);
  std::reverse(out.changes.begin(), out.changes.end());
  return out;
}

}  // namespace tools::triggers
