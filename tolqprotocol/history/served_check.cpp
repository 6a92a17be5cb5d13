#include "tolqprotocol/history/served_check.h"

#include <algorithm>

#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/package_reader.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/history/snapshot_enumerate.h"
#include "tolqprotocol/history/snapshot_read.h"
#include "tolqprotocol/history/story_data_conflict.h"
#include "tolqprotocol/history/worker_pool.h"

namespace tolq {

namespace {

// The served paths, or the conflict a violation in the served tree makes.
base::Result<std::vector<std::string>> ServedPaths(const base::Context& ctx, const std::string& root) {
  base::Result<std::vector<std::string>> paths = listStorySnapshotPaths(ctx, root);
  if (paths.ok()) return paths;
  if (const SnapshotPathViolation* v = base::As<SnapshotPathViolation>(paths.error())) {
    StoryDataConflict c;
    c.paths = {v->path};
    return c.ToError();
  }
  return paths.error();
}

}  // namespace

bool keepDraftPath(const std::string& path) { return !(path.starts_with("assets/") && !path.ends_with(".json")); }

base::Result<std::vector<std::string>> collectServedChanges(std::vector<ServedCheck>& checks,
                                                            std::vector<std::string> extras,
                                                            std::map<std::string, std::string>* kept) {
  std::vector<std::string> differing = std::move(extras);
  for (ServedCheck& c : checks) {
    if (c.err) {
      if (!base::Is(c.err, ErrNotConform())) return c.err;
      differing.push_back(c.file.path);
      continue;
    }
    if (c.size != c.file.size || c.digest != c.file.digest) {
      differing.push_back(c.file.path);
      continue;
    }
    // The checks come in path order: each kept file goes in at the end.
    if (c.keep && kept != nullptr) kept->insert_or_assign(kept->end(), c.file.path, std::move(c.data));
  }
  return differing;
}

base::Result<std::map<std::string, std::string>> readStoryDataAgainstManifestLocked(
    const base::Context& ctx, const std::string& root, StoryReadSession* session, const StorySnapshotManifest& manifest,
    const ServedKeepTest& keep) {
  return readStoryDataAgainstManifestRecordingInto(ctx, root, session != nullptr ? &session->observations() : nullptr,
                                                   manifest, keep);
}

base::Result<std::map<std::string, std::string>> readStoryDataAgainstManifestRecordingInto(
    const base::Context& ctx, const std::string& root, ServedObservations* observations,
    const StorySnapshotManifest& manifest, const ServedKeepTest& keep) {
  base::Result<std::vector<std::string>> served = ServedPaths(ctx, root);
  if (!served.ok()) return served.error();
  std::map<std::string_view, const StorySnapshotFile*> index;
  if (manifest.files) {
    for (const StorySnapshotFile& f : *manifest.files) index.emplace(f.path, &f);
  }
  std::vector<ServedCheck> checks;
  std::vector<std::string> extras;
  for (const std::string& path : *served) {
    auto it = index.find(path);
    if (it == index.end()) {
      extras.push_back(path);
      continue;
    }
    ServedCheck c;
    c.file = *it->second;
    c.keep = keep ? keep(path) : false;
    checks.push_back(std::move(c));
    index.erase(it);
  }
  SnapshotReader reader(root, observations);
  base::Error pool = forEachConcurrently(ctx, static_cast<int64_t>(checks.size()), [&](int64_t i) {
    ServedCheck& c = checks[i];
    if (c.keep) {
      base::Result<SnapshotReader::ReadResult> r = reader.readObserved(c.file.path);
      if (!r.ok()) {
        c.err = r.error();
        return;
      }
      c.size = static_cast<int64_t>(r->bytes.size());
      c.digest = std::move(r->digest);
      c.data = std::move(r->bytes);
    } else {
      base::Result<SnapshotReader::Digested> d = reader.digest(c.file.path);
      if (!d.ok()) {
        c.err = d.error();
        return;
      }
      c.size = d->size;
      c.digest = std::move(d->digest);
    }
  });
  if (pool) return pool;
  std::map<std::string, std::string> kept;
  base::Result<std::vector<std::string>> differing = collectServedChanges(checks, std::move(extras), &kept);
  if (!differing.ok()) return differing.error();
  for (const auto& [path, file] : index) differing->push_back(std::string(path));
  if (differing->empty()) return kept;
  std::sort(differing->begin(), differing->end());
  return newStoryDataConflict(root, *differing).ToError();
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
