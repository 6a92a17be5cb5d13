#include "tolqprotocol/transaction/publish.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string_view>

#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/history/served_check.h"
#include "tolqprotocol/history/snapshot_read.h"
#include "tolqprotocol/history/story_data_conflict.h"
#include "tolqprotocol/history/worker_pool.h"
#include "tolqprotocol/store/atomic.h"
#include "tolqprotocol/transaction/replaced_files.h"
#include "tolqprotocol/transaction/txn_files.h"

namespace tolq {

SnapshotIndex indexSnapshotManifest(const StorySnapshotManifest& m) {
  SnapshotIndex index;
  if (m.files) {
    for (const StorySnapshotFile& f : *m.files) index.emplace(f.path, f);
  }
  return index;
}

base::Result<SnapshotIndex> readSnapshotIndexLocked(const base::Context& ctx, const std::string& root,
                                                    StoryReadSession* session, std::string_view ref_path,
                                                    std::string_view ref_digest) {
  if (ref_path.empty() && ref_digest.empty()) return SnapshotIndex();
  base::Result<std::shared_ptr<const StorySnapshotManifest>> m =
      readStorySnapshotManifestLocked(ctx, root, session, ref_path, ref_digest);
  if (!m.ok()) return m.error();
  return indexSnapshotManifest(**m);
}

namespace {

// Whether an observed served file matches entry (null where the snapshot
// lacks the path), as servedFileMatches decides.
bool servedFileMatchesEntry(const ObservedStoryFile& observed, const StorySnapshotFile* entry) {
  if (observed.invalid) return false;
  if (entry == nullptr) return !observed.present;
  return observed.present && observed.digest == entry->digest && observed.size == entry->size;
}

// The manifest a reference names (read under the lock), or null for an
// empty reference.
base::Result<std::shared_ptr<const StorySnapshotManifest>> readPublishedManifestLocked(const base::Context& ctx,
                                                                                       const std::string& root,
                                                                                       StoryReadSession* session,
                                                                                       std::string_view ref_path,
                                                                                       std::string_view ref_digest) {
  if (ref_path.empty() && ref_digest.empty()) return std::shared_ptr<const StorySnapshotManifest>();
  return readStorySnapshotManifestLocked(ctx, root, session, ref_path, ref_digest);
}

// The paths of two snapshots merged in order, each with its entry in
// either (null where absent): what unionOfSnapshotPaths and two index
// look-ups give, from the manifests' sorted lists. The paths are the
// entries' own, valid while the manifests are held.
struct PublicationPaths {
  std::vector<std::string_view> paths;
  std::vector<const StorySnapshotFile*> base;
  std::vector<const StorySnapshotFile*> target;
};

PublicationPaths mergeSnapshotPaths(const StorySnapshotManifest* base, const StorySnapshotManifest* target) {
  static const std::vector<StorySnapshotFile> kNone;
  const std::vector<StorySnapshotFile>& a = base != nullptr && base->files ? *base->files : kNone;
  const std::vector<StorySnapshotFile>& b = target != nullptr && target->files ? *target->files : kNone;
  PublicationPaths out;
  out.paths.reserve(a.size() + b.size());
  out.base.reserve(a.size() + b.size());
  out.target.reserve(a.size() + b.size());
  size_t ia = 0, ib = 0;
  while (ia < a.size() || ib < b.size()) {
    if (ib == b.size() || (ia < a.size() && a[ia].path < b[ib].path)) {
      out.paths.push_back(a[ia].path);
      out.base.push_back(&a[ia++]);
      out.target.push_back(nullptr);
    } else if (ia == a.size() || b[ib].path < a[ia].path) {
      out.paths.push_back(b[ib].path);
      out.base.push_back(nullptr);
      out.target.push_back(&b[ib++]);
    } else {
      out.paths.push_back(a[ia].path);
      out.base.push_back(&a[ia++]);
      out.target.push_back(&b[ib++]);
    }
  }
  return out;
}

// Observes path(i) for every i below n on at most eight workers, handing
// each observation that did not fail to seen(i, observation) on the worker
// that made it, which may take what it needs of it. Then every observation
// made is counted and recorded, as observe would have, whether the context
// ended or not (the records go in as one batch), and the pool's error or
// the first observation error in path order is returned (its place in
// *err_at when given; n for the pool's own error). seen must leave the
// read's digest in place while the reader records.
base::Error observeEach(const base::Context& ctx, SnapshotReader& reader, size_t n,
                        const std::function<std::string_view(size_t)>& path,
                        const std::function<void(size_t, SnapshotReader::PendingObservation&)>& seen,
                        size_t* err_at = nullptr) {
  if (err_at != nullptr) *err_at = n;
  std::vector<SnapshotReader::PendingObservation> pending(n);
  // The paths go to the workers in runs, each observed in one batch.
  const size_t runs = (n + SnapshotReader::kBatchPaths - 1) / SnapshotReader::kBatchPaths;
  base::Error pool = forEachConcurrently(ctx, static_cast<int64_t>(runs), [&](int64_t r) {
    const size_t first = static_cast<size_t>(r) * SnapshotReader::kBatchPaths;
    const size_t count = std::min(SnapshotReader::kBatchPaths, n - first);
    std::string_view rels[SnapshotReader::kBatchPaths];
    for (size_t k = 0; k < count; ++k) rels[k] = path(first + k);
    reader.observePendingEach(std::span<const std::string_view>(rels, count),
                              std::span<SnapshotReader::PendingObservation>(pending.data() + first, count));
    for (size_t at = first; at < first + count; ++at) {
      if (!pending[at].err) seen(at, pending[at]);
    }
  });
  std::vector<ServedObservations::Record> records;
  if (reader.recording()) records.reserve(n);
  for (size_t i = 0; i < n; ++i) reader.settleInto(path(i), pending[i].read, records);
  reader.recordAll(std::move(records));
  if (pool) return pool;
  for (size_t i = 0; i < n; ++i) {
    if (pending[i].err) {
      if (err_at != nullptr) *err_at = i;
      return pending[i].err;
    }
  }
  return base::Error();
}

// Whether what is served at a path of publication matches its base entry
// and its target entry.
struct ServedMatch {
  bool base = false;
  bool target = false;
};

// Observes publication's merged paths, each compared with its two entries
// by the worker that observed it. When the reader records nothing, each
// worker frees the digests it made, rather than the caller one by one.
base::Result<std::vector<ServedMatch>> matchServedPaths(const base::Context& ctx, SnapshotReader& reader,
                                                        const PublicationPaths& merged) {
  std::vector<ServedMatch> match(merged.paths.size());
  const bool recording = reader.recording();
  base::Error err = observeEach(
      ctx, reader, merged.paths.size(), [&](size_t i) { return merged.paths[i]; },
      [&](size_t i, SnapshotReader::PendingObservation& p) {
        match[i].base = servedFileMatchesEntry(p.observed, merged.base[i]);
        match[i].target = servedFileMatchesEntry(p.observed, merged.target[i]);
        if (!recording) {
          std::string().swap(p.observed.digest);
          std::string().swap(p.read.digest);
        }
      });
  if (err) return err;
  return match;
}

// After a publication removed files: each folder it emptied is removed,
// and its parents while they are left empty, below the top folder of the
// path (story/, graph/, assets/). A folder that still holds anything, a
// file the publication does not own included, stays (rmdir refuses it).
// Only tidiness rides on this: an empty folder holds no story data, so a
// failure is ignored and the removals are not synced. The folders go to
// replaced to be freed, as the files removed before them.
void removeEmptiedFolders(const std::string& root, const std::vector<std::string>& removed, ReplacedFiles& replaced) {
  auto belowTop = [](const std::string& rel) { return rel.find('/') != std::string::npos; };
  std::set<std::string> folders;
  for (const std::string& rel : removed) {
    std::string dir = base::filepath::Dir(rel);
    if (belowTop(dir)) folders.insert(std::move(dir));
  }
  // In reverse order of the text, every folder comes after the folders
  // below it ("a/b/c" sorts after "a/b"), and the parent of one removed
  // joins the folders still to come: each is tried once, after all that
  // were tried below it, however many of its children went.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    const std::string dir = base::filepath::Join({root, *it});
    replaced.Hold(dir);
    base::Error err = base::Fs().Rmdir(dir);
    replaced.Release();
    if (err) continue;
    std::string parent = base::filepath::Dir(*it);
    if (belowTop(parent)) folders.insert(std::move(parent));
  }
}

}  // namespace

bool servedFileMatches(const ObservedStoryFile& observed, const SnapshotIndex& index, const std::string& path) {
  auto it = index.find(path);
  return servedFileMatchesEntry(observed, it == index.end() ? nullptr : &it->second);
}

std::vector<std::string> unionOfSnapshotPaths(const SnapshotIndex& a, const SnapshotIndex& b) {
  std::vector<std::string> out;
  out.reserve(a.size() + b.size());
  auto ia = a.begin();
  auto ib = b.begin();
  while (ia != a.end() || ib != b.end()) {
    if (ib == b.end() || (ia != a.end() && ia->first < ib->first)) {
      out.push_back((ia++)->first);
    } else if (ia == a.end() || ib->first < ia->first) {
      out.push_back((ib++)->first);
    } else {
      out.push_back(ia->first);
      ++ia;
      ++ib;
    }
  }
  return out;
}

base::Result<std::vector<ObservedStoryFile>> observeStoryPaths(const base::Context& ctx, SnapshotReader& reader,
                                                               const std::vector<std::string>& paths) {
  std::vector<ObservedStoryFile> seen(paths.size());
  base::Error err = observeEach(
      ctx, reader, paths.size(), [&](size_t i) { return std::string_view(paths[i]); },
      [&](size_t i, SnapshotReader::PendingObservation& p) { seen[i] = std::move(p.observed); });
  if (err) return err;
  return seen;
}

std::vector<StandingStoryFile> standingStoryFiles(const std::vector<std::string>& paths,
                                                  const std::vector<ObservedStoryFile>& seen) {
  std::vector<StandingStoryFile> standing;
  for (size_t i = 0; i < paths.size() && i < seen.size(); ++i) {
    if (seen[i].present && !seen[i].invalid) standing.push_back({paths[i], seen[i].digest, seen[i].size});
  }
  return standing;
}

base::Result<std::vector<std::string>> changedStorySnapshotPaths(const base::Context& ctx, SnapshotReader& reader,
                                                                 const std::vector<std::string>& paths,
                                                                 const SnapshotIndex& base,
                                                                 const SnapshotIndex& target) {
  base::Result<std::vector<ObservedStoryFile>> seen = observeStoryPaths(ctx, reader, paths);
  if (!seen.ok()) return seen.error();
  std::vector<std::string> changed;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!servedFileMatches((*seen)[i], base, paths[i])) {
      // Never overwrite a served file that changed since the base check.
      return newStoryDataConflict(reader.root(), {paths[i]}).ToError();
    }
    if (!servedFileMatches((*seen)[i], target, paths[i])) changed.push_back(paths[i]);
  }
  return changed;
}

base::Error rewriteStoryPathsLocked(const base::Context& ctx, const std::string& root,
                                    const std::vector<std::string>& paths, const SnapshotIndex& goal) {
  return rewriteStoryPathsLocked(ctx, root, paths, goal, {});
}

base::Error rewriteStoryPathsLocked(const base::Context& ctx, const std::string& root,
                                    const std::vector<std::string>& paths, const SnapshotIndex& goal,
                                    std::map<std::string, StagedStoryFile> staged,
                                    StagedAheadStoryFiles* staged_ahead) {
  // The goal's files not staged by the caller are staged here together,
  // their syncs in batches, before the first rename: one wait for the disk
  // a batch rather than one a file.
  if (base::Error err = ctx.Err()) return err;
  {
    std::vector<StoryFileToStage> files;
    for (const std::string& path : paths) {
      auto it = goal.find(path);
      if (it == goal.end() || staged.count(path)) continue;
      if (staged_ahead != nullptr && staged_ahead->Holds(path, it->second)) continue;
      files.push_back(StoryFileToStage{path, &it->second});
    }
    if (files.size() > 1) {
      std::vector<StagedStoryFile> done = stageStoryFilesFromSnapshot(root, files);
      for (size_t k = 0; k < files.size(); ++k) staged.emplace(std::string(files[k].rel), std::move(done[k]));
    }
  }
  StagedDirs dirs;
  std::vector<std::string> removed;
  // Each file replaced or removed is freed by helpers, not by its rename or
  // removal; they are done (the destructor waits) before this returns.
  ReplacedFiles replaced;
  for (const std::string& path : paths) {
    if (base::Error err = ctx.Err()) return err;
    auto it = goal.find(path);
    if (it == goal.end()) removed.push_back(path);
    replaced.Hold(base::filepath::Join({root, path}));
    auto ahead = it != goal.end() ? staged.find(path) : staged.end();
    if (ahead != staged.end()) {
      if (base::Error err = restoreStagedStoryFile(root, path, std::move(ahead->second), &dirs)) return err;
      replaced.Release();
      continue;
    }
    if (it != goal.end() && staged_ahead != nullptr && staged_ahead->Holds(path, it->second)) {
      if (base::Error err = restoreStagedStoryFile(root, path, staged_ahead->Take(path), &dirs)) return err;
      replaced.Release();
      continue;
    }
    std::optional<StorySnapshotFile> entry;
    if (it != goal.end()) entry = it->second;
    if (base::Error err = restoreStoryFileFromSnapshot(root, path, entry, &dirs)) return err;
    replaced.Release();
  }
  if (base::Error err = dirs.sync()) return base::Errorf("tolq: sync story-data directory: %w", err);
  removeEmptiedFolders(root, removed, replaced);
  // Each file is checked against the goal once all are in place, read in
  // batches by the workers; the first path in order that is unreadable or
  // differs decides. The files are published by now: an ended context no
  // longer stops the check.
  SnapshotReader reader(root);
  std::vector<char> matches(paths.size(), 0);
  size_t err_at = paths.size();
  base::Error unreadable = observeEach(
      base::Background(), reader, paths.size(), [&](size_t i) { return std::string_view(paths[i]); },
      [&](size_t i, SnapshotReader::PendingObservation& p) {
        matches[i] = servedFileMatches(p.observed, goal, paths[i]) ? 1 : 0;
      },
      &err_at);
  if (unreadable && err_at >= paths.size()) return unreadable;
  for (size_t i = 0; i < std::min(err_at, paths.size()); ++i) {
    if (!matches[i]) return newStoryDataConflict(root, {paths[i]}).ToError();
  }
  if (unreadable) return unreadable;
  return base::Error();
}

base::Error publishStorySnapshotTarget(const base::Context& ctx, const std::string& root, StoryReadSession* session,
                                       std::string_view base_path, std::string_view base_digest,
                                       std::string_view target_path, std::string_view target_digest) {
  return publishStorySnapshotTargetAhead(ctx, root, session, base_path, base_digest, target_path, target_digest,
                                         AheadStoryTransactionTemp());
}

base::Error publishStorySnapshotTargetAhead(const base::Context& ctx, const std::string& root,
                                            StoryReadSession* session, std::string_view base_path,
                                            std::string_view base_digest, std::string_view target_path,
                                            std::string_view target_digest, AheadStoryTransactionTemp ahead_temp,
                                            StagedAheadStoryFiles* staged_ahead) {
  if (base_path.empty() && base_digest.empty()) {
    if (base::Error err = checkEmptyStoryDataLocked(ctx, root)) return err;
  }
  // The manifests are sorted by path and held by the session: their paths
  // are merged in place rather than indexed again.
  base::Result<std::shared_ptr<const StorySnapshotManifest>> base =
      readPublishedManifestLocked(ctx, root, session, base_path, base_digest);
  if (!base.ok()) return base.error();
  base::Result<std::shared_ptr<const StorySnapshotManifest>> target =
      readPublishedManifestLocked(ctx, root, session, target_path, target_digest);
  if (!target.ok()) return target.error();
  const PublicationPaths merged = mergeSnapshotPaths(base->get(), target->get());
  // What a served file equal to the base needs: the target's bytes wherever
  // the target has the path and the base lacks it or differs. Those are
  // staged while the files are observed. Declared before the task that
  // fills it, so that the task is joined first on every way out.
  std::map<std::string, StagedStoryFile> staged;
  std::optional<SideTask> staging;
  std::vector<size_t> ahead;
  for (size_t i = 0; i < merged.paths.size(); ++i) {
    const StorySnapshotFile* b = merged.base[i];
    const StorySnapshotFile* t = merged.target[i];
    if (t == nullptr || (b != nullptr && b->digest == t->digest && b->size == t->size)) continue;
    if (staged_ahead != nullptr && staged_ahead->Holds(merged.paths[i], *t)) continue;
    ahead.push_back(i);
  }
  if (!ahead.empty()) {
    staging.emplace([&root, &merged, &ahead, &staged, &ahead_temp] {
      // Staged together, their syncs in batches: one wait for the disk a
      // batch. The first path takes the file made ahead.
      std::vector<StoryFileToStage> files;
      files.reserve(ahead.size());
      for (size_t i : ahead) files.push_back(StoryFileToStage{merged.paths[i], merged.target[i]});
      std::vector<StagedStoryFile> done = stageStoryFilesFromSnapshot(root, files, std::move(ahead_temp));
      for (size_t k = 0; k < ahead.size(); ++k) staged.emplace(std::string(merged.paths[ahead[k]]), std::move(done[k]));
    });
  }
  SnapshotReader reader(root, session != nullptr ? session->observationsToRecord() : nullptr);
  base::Result<std::vector<ServedMatch>> seen = matchServedPaths(ctx, reader, merged);
  if (staging) staging->Wait();
  if (!seen.ok()) return seen.error();
  std::vector<std::string> changed;
  SnapshotIndex goal;  // the target's entries of the changed paths
  for (size_t i = 0; i < merged.paths.size(); ++i) {
    if (!(*seen)[i].base) {
      // Never overwrite a served file that changed since the base check.
      return newStoryDataConflict(reader.root(), {std::string(merged.paths[i])}).ToError();
    }
    if (!(*seen)[i].target) {
      changed.emplace_back(merged.paths[i]);
      if (merged.target[i] != nullptr) goal.emplace(merged.paths[i], *merged.target[i]);
    }
  }
  return rewriteStoryPathsLocked(ctx, root, changed, goal, std::move(staged), staged_ahead);
}

}  // namespace tolq
