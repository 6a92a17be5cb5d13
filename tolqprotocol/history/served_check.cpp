#include "tolqprotocol/history/served_check.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <span>

#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/package_reader.h"
#include "tolqprotocol/history/path_index.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/history/snapshot_enumerate.h"
#include "tolqprotocol/history/snapshot_read.h"
#include "tolqprotocol/history/story_data_conflict.h"
#include "tolqprotocol/history/worker_pool.h"

namespace tolq {

namespace {

// A listing's error, a violation in the served tree as the conflict naming
// only its path.
base::Error ServedRefusal(const base::Error& err) {
  if (const SnapshotPathViolation* v = base::As<SnapshotPathViolation>(err)) {
    StoryDataConflict c;
    c.paths = {v->path};
    return c.ToError();
  }
  return err;
}

// The served paths, or the conflict a violation in the served tree makes.
base::Result<std::vector<std::string>> ServedPaths(const base::Context& ctx, const std::string& root) {
  base::Result<std::vector<std::string>> paths = listStorySnapshotPaths(ctx, root);
  if (paths.ok()) return paths;
  return ServedRefusal(paths.error());
}

}  // namespace

bool keepDraftPath(const std::string& path) { return !(path.starts_with("assets/") && !path.ends_with(".json")); }

namespace {

// The manifest's entries in ascending path order, only the first of equal
// paths: the entries as they are when they are ordered, as a validated
// manifest's are.
std::vector<const StorySnapshotFile*> EntriesByPath(const StorySnapshotManifest& manifest) {
  std::vector<const StorySnapshotFile*> out;
  if (!manifest.files) return out;
  out.reserve(manifest.files->size());
  if (storySnapshotFilesAscending(manifest)) {
    for (const StorySnapshotFile& f : *manifest.files) out.push_back(&f);
    return out;
  }
  std::map<std::string_view, const StorySnapshotFile*> index;
  for (const StorySnapshotFile& f : *manifest.files) index.emplace(f.path, &f);
  for (const auto& [path, entry] : index) out.push_back(entry);
  return out;
}

// One manifest entry and what the walk found at its path.
struct ServedCheck {
  bool served = false;  // the walk listed the path
  bool keep = false;    // the caller wants the bytes
  SnapshotReader::Pending read;
  bool differs = false;  // the digest or size found is not the entry's
};

}  // namespace

base::Result<std::map<std::string, std::string>> readStoryDataAgainstManifestLocked(
    const base::Context& ctx, const std::string& root, StoryReadSession* session, const StorySnapshotManifest& manifest,
    const ServedKeepTest& keep) {
  return readStoryDataAgainstManifestRecordingInto(
      ctx, root, session != nullptr ? session->observationsToRecord() : nullptr, manifest, keep);
}

base::Result<std::map<std::string, std::string>> readStoryDataAgainstManifestRecordingInto(
    const base::Context& ctx, const std::string& root, ServedObservations* observations,
    const StorySnapshotManifest& manifest, const ServedKeepTest& keep) {
  const std::vector<const StorySnapshotFile*> entries = EntriesByPath(manifest);
  std::vector<std::string_view> entry_paths;
  entry_paths.reserve(entries.size());
  for (const StorySnapshotFile* f : entries) entry_paths.push_back(f->path);
  const PathIndex index(entry_paths);
  std::vector<ServedCheck> checks(entries.size());
  std::mutex extras_mu;
  std::vector<std::string> extras;  // served paths the manifest lacks
  base::Error walked = walkStorySnapshotPaths(ctx, root, [&](const std::string& path) {
    const int64_t at = index.find(path);
    if (at < 0) {
      std::lock_guard lock(extras_mu);
      extras.push_back(path);
      return;
    }
    checks[static_cast<size_t>(at)].served = true;
  });
  if (walked) return ServedRefusal(walked);
  // The served entries are read once the tree is listed, in runs of paths
  // read in one batch each.
  std::vector<size_t> served;
  served.reserve(checks.size());
  for (size_t i = 0; i < checks.size(); ++i) {
    if (checks[i].served) served.push_back(i);
  }
  SnapshotReader reader(root, observations);
  const size_t runs = (served.size() + SnapshotReader::kBatchPaths - 1) / SnapshotReader::kBatchPaths;
  base::Error pool = forEachConcurrently(ctx, static_cast<int64_t>(runs), [&](int64_t r) {
    const size_t first = static_cast<size_t>(r) * SnapshotReader::kBatchPaths;
    const size_t count = std::min(SnapshotReader::kBatchPaths, served.size() - first);
    std::string_view rels[SnapshotReader::kBatchPaths];
    uint8_t whole[SnapshotReader::kBatchPaths];
    SnapshotReader::Pending reads[SnapshotReader::kBatchPaths];
    for (size_t k = 0; k < count; ++k) {
      const StorySnapshotFile* entry = entries[served[first + k]];
      rels[k] = entry->path;
      whole[k] = keep && keep(entry->path) ? 1 : 0;
    }
    reader.readPendingEach(std::span<const std::string_view>(rels, count), std::span<const uint8_t>(whole, count),
                           std::span<SnapshotReader::Pending>(reads, count));
    for (size_t k = 0; k < count; ++k) {
      const StorySnapshotFile* entry = entries[served[first + k]];
      ServedCheck& c = checks[served[first + k]];
      c.keep = whole[k] != 0;
      c.read = std::move(reads[k]);
      c.differs = !c.read.err && (c.read.size != entry->size || c.read.digest != entry->digest);
      // With nothing to record, the digest is done with: it is freed here, by
      // the thread that made it, rather than by the caller's one at a time.
      if (observations == nullptr) std::string().swap(c.read.digest);
    }
  });
  // Every read made is counted and recorded, whether the context ended or
  // not, as the reads' own records are: compared and counted here, then
  // recorded as one batch.
  std::vector<ServedObservations::Record> records;
  if (observations != nullptr) records.reserve(checks.size());
  for (size_t i = 0; i < checks.size(); ++i) {
    const ServedCheck& c = checks[i];
    if (c.served) reader.settleInto(entries[i]->path, c.read, records);
  }
  reader.recordAll(std::move(records));
  if (pool) return pool;
  if (base::Error err = ctx.Err()) return err;
  // Extras, then each check whose read failed with a conformance error or
  // whose digest or size differs, then the paths not served; a failure that
  // is not a conformance error is returned at once, the first in path order.
  std::vector<std::string> differing = std::move(extras);
  std::vector<std::string> missing;
  std::map<std::string, std::string> kept;
  for (size_t i = 0; i < checks.size(); ++i) {
    ServedCheck& c = checks[i];
    const StorySnapshotFile& f = *entries[i];
    if (!c.served) {
      missing.push_back(f.path);
      continue;
    }
    if (c.read.err) {
      if (!base::Is(c.read.err, ErrNotConform())) return c.read.err;
      differing.push_back(f.path);
      continue;
    }
    if (c.differs) {
      differing.push_back(f.path);
      continue;
    }
    // The checks come in path order: each kept file goes in at the end.
    if (c.keep) kept.insert_or_assign(kept.end(), f.path, std::move(c.read.bytes));
  }
  differing.insert(differing.end(), std::make_move_iterator(missing.begin()), std::make_move_iterator(missing.end()));
  if (differing.empty()) return kept;
  std::sort(differing.begin(), differing.end());
  return newStoryDataConflict(root, differing).ToError();
}

base::Error checkStoryDataAgainstSnapshotLocked(const base::Context& ctx, const std::string& root,
                                                StoryReadSession* session, std::string_view ref_path,
                                                std::string_view ref_digest) {
  base::Result<std::shared_ptr<const StorySnapshotManifest>> manifest =
      readStorySnapshotManifestLocked(ctx, root, session, ref_path, ref_digest);
  if (!manifest.ok()) return manifest.error();
  base::Result<std::map<std::string, std::string>> r =
      readStoryDataAgainstManifestLocked(ctx, root, session, **manifest, ServedKeepTest());
  return r.ok() ? base::Error() : r.error();
}

base::Error checkEmptyStoryDataLocked(const base::Context& ctx, const std::string& root) {
  base::Result<std::vector<std::string>> served = ServedPaths(ctx, root);
  if (!served.ok()) return served.error();
  StoryDataConflict c;
  for (const std::string& path : *served) {
    if (base::Error err = ctx.Err()) return err;
    base::Result<ObservedStoryFile> seen = observeStoryFile(root, path);
    if (!seen.ok()) return seen.error();
    if (seen->present || seen->invalid) c.paths.push_back(path);
  }
  if (c.paths.empty()) return base::Error();
  return c.ToError();
}

}  // namespace tolq
