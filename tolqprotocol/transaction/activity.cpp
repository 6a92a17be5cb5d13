/*
 * Builds pages of a package's change history from its committed ledger. ReadStoryActivity reads
 * the committed state once, indexes actions and changes by sequence number, then walks the change
 * list backwards from the requested offset. For each entry it finds the parent change and hands
 * both to changedKinds, which compares their snapshot manifests to tell what the change touched.
 * The first failure ends the call, so a caller gets a complete page or an error.
 */
#include "tolqprotocol/transaction/activity.h"

#include <map>
#include <set>

#include "base/format.h"
#include "base/syserror.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/snapshot_read.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/catalogue.h"
#include "tolqprotocol/transaction/committed_read.h"

namespace tolq {

// Allocated once and not freed, so the reference stays valid even while static objects are
// destroyed at exit.
const base::Error& ErrNoCommittedActivity() {
  static const base::Error* e = new base::Error(base::Error::New("tolq: package has no committed v3 activity"));
  return *e;
}

const jsonx::RecordDesc& StoryActivityDecision::JsonFields() {
  using S = StoryActivityDecision;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("seq", &S::seq),
      jsonx::Field("actor", &S::actor),
      jsonx::Field("actorType", &S::actor_type, jsonx::kOmitEmpty),
      jsonx::Field("kind", &S::kind),
      jsonx::Field("targetKind", &S::target_kind),
      jsonx::Field("targetId", &S::target_id),
  });
  return *d;
}

const jsonx::RecordDesc& StoryActivity::JsonFields() {
  using S = StoryActivity;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("seq", &S::seq),
      jsonx::Field("changeId", &S::change_id),
      jsonx::Field("at", &S::at),
      jsonx::Field("kind", &S::kind),
      jsonx::Field("actor", &S::actor),
      jsonx::Field("parentSeq", &S::parent_seq, jsonx::kOmitZero),
      jsonx::Field("restoredFromSeq", &S::restored_from_seq, jsonx::kOmitZero),
      jsonx::Field("decision", &S::decision, jsonx::kOmitZero),
      jsonx::Field("changed", &S::changed),
      jsonx::Field("sourceChanged", &S::source_changed, jsonx::kOmitZero),
  });
  return *d;
}

const jsonx::RecordDesc& StoryActivityPage::JsonFields() {
  using S = StoryActivityPage;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("activity", &S::activity),
      jsonx::Field("total", &S::total),
      jsonx::Field("offset", &S::offset),
      jsonx::Field("limit", &S::limit),
  });
  return *d;
}

base::Result<std::pair<std::vector<std::string>, bool>> changedKinds(const base::Context& ctx, const std::string& root,
                                                                     const LedgerChange* parent,
                                                                     const LedgerChange& change) {
  base::Result<std::shared_ptr<const StorySnapshotManifest>> own =
      readStorySnapshotManifestLocked(ctx, root, nullptr, change.snapshot.path, change.snapshot.digest);
  if (!own.ok()) return own.error();
  // Without a parent this map stays empty, so every file of the change's own snapshot counts as
  // added.
  std::map<std::string, std::string> before;  // path -> digest of the parent's snapshot
  if (parent != nullptr) {
    base::Result<std::shared_ptr<const StorySnapshotManifest>> p =
        readStorySnapshotManifestLocked(ctx, root, nullptr, parent->snapshot.path, parent->snapshot.digest);
    if (!p.ok()) return p.error();
    if ((*p)->files) {
      for (const StorySnapshotFile& f : *(*p)->files) before[f.path] = f.digest;
    }
  }
  std::vector<std::string> changed_paths;
  if ((*own)->files) {
    for (const StorySnapshotFile& f : *(*own)->files) {
      auto it = before.find(f.path);
      if (it == before.end() || it->second != f.digest) changed_paths.push_back(f.path);
      // Paths present in both snapshots are taken out, so what is left after the loop existed only
      // in the parent.
      if (it != before.end()) before.erase(it);
    }
  }
  for (const auto& [path, digest] : before) changed_paths.push_back(path);  // removed
  // The set both sorts the kinds and merges repeats: two altered scenes give "story/scene" once.
  std::set<std::string> kinds;
  bool source = false;
  for (const std::string& path : changed_paths) {
    // The screenplay text is reported through the flag alone and adds no kind. A changed path that
    // has no document kind is left out of both results.
    if (path == "text.fountain") {
      source = true;
    } else if (std::optional<Kind> kind = documentKindOf(path)) {
      kinds.insert(*kind);
    }
  }
  return std::make_pair(std::vector<std::string>(kinds.begin(), kinds.end()), source);
}

base::Result<StoryActivityPage> ReadStoryActivity(const base::Context& ctx, const std::string& root, int64_t offset,
                                                  int64_t limit) {
  if (offset < 0 || limit < 1) {
    return base::Errorf("%w: activity offset must be zero or more and limit one or more", ErrNotConform());
  }
  base::Result<CommittedStoryData> data = readCommittedStoryState(ctx, root);
  if (!data.ok()) {
    // A missing or non-conforming package is reported as having no activity, with the cause still
    // wrapped; other failures pass through so that they are not mistaken for an empty history.
    if (base::Is(data.error(), ErrNotConform()) || base::Is(data.error(), base::ErrNotExist())) {
      return base::Errorf("%w: %w", ErrNoCommittedActivity(), data.error());
    }
    return data.error();
  }
  const Ledger& ledger = *data->ledger;
  // Both maps point into the ledger owned by data, which therefore has to stay alive and unchanged
  // until the page is built.
  std::map<int64_t, const LedgerAction*> actions;
  for (const LedgerAction& a : ledger.actions) actions[a.seq] = &a;
  // Covers the whole ledger, not just the page, because a parent may be older than the last entry
  // returned.
  std::map<int64_t, const LedgerChange*> changes;
  for (const LedgerChange& c : ledger.changes) changes[c.seq] = &c;

  StoryActivityPage page;
  page.total = static_cast<int64_t>(ledger.changes.size());
  page.offset = offset;
  page.limit = limit;
  // The ledger lists its oldest change first. With 3 changes, offset 1 and limit 5, i starts at 1
  // and the page holds changes 1 and 0 of the vector. An offset of 3 starts i at -1 and gives an
  // empty page, not an error.
  for (int64_t i = page.total - offset - 1; i >= 0 && static_cast<int64_t>(page.activity.size()) < limit; --i) {
    const LedgerChange& c = ledger.changes[static_cast<size_t>(i)];
    StoryActivity entry;
    entry.seq = c.seq;
    entry.change_id = c.id;
    entry.at = c.at;
    entry.kind = c.kind;
    entry.actor = c.actor;
    entry.parent_seq = c.parent_seq;
    entry.restored_from_seq = c.restored_from_seq;
    const LedgerChange* parent = nullptr;
    // Sequence 0 means no parent. Any other number must be found in the ledger, or the whole page
    // fails.
    if (c.parent_seq != 0) {
      auto it = changes.find(c.parent_seq);
      if (it == changes.end()) {
        return base::Errorf("%w: change %d names a missing parent %d", ErrNotConform(), c.seq, c.parent_seq);
      }
      parent = it->second;
    }
    base::Result<std::pair<std::vector<std::string>, bool>> kinds = changedKinds(ctx, data->root, parent, c);
    if (!kinds.ok()) return kinds.error();
    entry.changed = std::move(kinds->first);
    entry.source_changed = kinds->second;
    if (c.action_seq != 0) {
      auto it = actions.find(c.action_seq);
      // An action that is not in the ledger leaves the decision unset, unlike a missing parent,
      // which is an error.
      if (it != actions.end()) {
        const LedgerAction& a = *it->second;
        entry.decision = StoryActivityDecision{a.seq, a.actor, a.actor_type, a.kind, a.target.kind, a.target.id};
      }
    }
    page.activity.push_back(std::move(entry));
  }
  return page;
}

}  // namespace tolq
