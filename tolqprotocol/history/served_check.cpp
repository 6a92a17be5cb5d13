#include "tolqprotocol/history/served_check.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>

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
  for (const StorySnapshotFile& f : *manifest.files) {
    if (!out.empty() && !(out.back()->path < f.path)) {
      std::map<std::string_view, const StorySnapshotFile*> index;
      for (const StorySnapshotFile& g : *manifest.files) index.emplace(g.path, &g);
      out.clear();
      for (const auto& [path, entry] : index) out.push_back(entry);
      return out;
    }
    out.push_back(&f);
  }
  return out;
}

// A path the walk listed and what reading it found, nothing counted or
// recorded yet.
struct ServedFile {
  std::string path;
  bool keep = false;  // the caller wants the bytes
  SnapshotReader::Pending read;
};

// Lists the served tree and reads every listed file traceless, as soon as
// its directory is listed; returns the walk's error. files holds the reads
// in no particular order; they must be disregarded when the walk failed.
base::Error WalkServed(const base::Context& ctx, const std::string& root, const ServedKeepTest& keep,
                       std::vector<ServedFile>* files) {
  SnapshotReader reader(root);
  std::mutex mu;
  return walkStorySnapshotPaths(ctx, root, [&](const std::string& path) {
    ServedFile f;
    f.path = path;
    f.keep = keep ? keep(path) : false;
    f.read = reader.readPending(path, f.keep);
    std::lock_guard lock(mu);
    files->push_back(std::move(f));
  });
}

// Compares what a walk found with manifest, once the walk is over: a
// failed walk gives its refusal and nothing is recorded or counted;
// otherwise every read of a path the manifest names is counted and
// recorded into observations (the reads of extra paths are not), and the
// differences give the conflict.
base::Result<std::map<std::string, std::string>> CompareServed(const base::Context& ctx, const std::string& root,
                                                               ServedObservations* observations,
                                                               const StorySnapshotManifest& manifest,
                                                               const base::Error& walked,
                                                               std::vector<ServedFile>& files) {
  if (walked) return ServedRefusal(walked);
  const std::vector<const StorySnapshotFile*> entries = EntriesByPath(manifest);
  std::vector<ServedFile*> served(entries.size(), nullptr);  // what the walk found at each entry's path
  std::vector<char> differs(entries.size(), 0);              // the digest or size found is not the entry's
  std::mutex extras_mu;
  std::vector<std::string> extras;  // served paths the manifest lacks
  SnapshotReader reader(root, observations);
  // Every read made is counted and recorded, whether the context ended or
  // not, as the reads' own records are; the workers compare as they go.
  (void)forEachConcurrently(base::Background(), static_cast<int64_t>(files.size()), [&](int64_t i) {
    ServedFile& s = files[static_cast<size_t>(i)];
    auto it = std::lower_bound(entries.begin(), entries.end(), s.path,
                               [](const StorySnapshotFile* f, const std::string& p) { return f->path < p; });
    if (it == entries.end() || (*it)->path != s.path) {
      std::lock_guard lock(extras_mu);
      extras.push_back(s.path);
      return;
    }
    const size_t at = static_cast<size_t>(it - entries.begin());
    const StorySnapshotFile& f = **it;
    served[at] = &s;
    reader.settle(f.path, s.read);
    differs[at] = !s.read.err && (s.read.size != f.size || s.read.digest != f.digest);
  });
  if (base::Error err = ctx.Err()) return err;
  // Extras, then each check whose read failed with a conformance error or
  // whose digest or size differs, then the paths not served; a failure that
  // is not a conformance error is returned at once, the first in path order.
  std::vector<std::string> differing = std::move(extras);
  std::vector<std::string> missing;
  std::map<std::string, std::string> kept;
  for (size_t i = 0; i < entries.size(); ++i) {
    const StorySnapshotFile& f = *entries[i];
    if (served[i] == nullptr) {
      missing.push_back(f.path);
      continue;
    }
    ServedFile& s = *served[i];
    if (s.read.err) {
      if (!base::Is(s.read.err, ErrNotConform())) return s.read.err;
      differing.push_back(f.path);
      continue;
    }
    if (differs[i]) {
      differing.push_back(f.path);
      continue;
    }
    // The entries come in path order: each kept file goes in at the end.
    if (s.keep) kept.insert_or_assign(kept.end(), f.path, std::move(s.read.bytes));
  }
  differing.insert(differing.end(), std::make_move_iterator(missing.begin()), std::make_move_iterator(missing.end()));
  if (differing.empty()) return kept;
  std::sort(differing.begin(), differing.end());
  return newStoryDataConflict(root, differing).ToError();
}

}  // namespace

base::Result<std::map<std::string, std::string>> readStoryDataAgainstManifestLocked(
    const base::Context& ctx, const std::string& root, StoryReadSession* session, const StorySnapshotManifest& manifest,
    const ServedKeepTest& keep) {
  return readStoryDataAgainstManifestRecordingInto(ctx, root, session != nullptr ? &session->observations() : nullptr,
                                                   manifest, keep);
}

base::Result<std::map<std::string, std::string>> readStoryDataAgainstManifestRecordingInto(
    const base::Context& ctx, const std::string& root, ServedObservations* observations,
    const StorySnapshotManifest& manifest, const ServedKeepTest& keep) {
  std::vector<ServedFile> files;
  base::Error walked = WalkServed(ctx, root, keep, &files);
  return CompareServed(ctx, root, observations, manifest, walked, files);
}

struct PendingServedRead::State {
  base::Context ctx;       // the caller's
  base::Context walk_ctx;  // the caller's, also ended when the read is dropped unfinished
  base::CancelFunc cancel;
  std::string root;
  ServedKeepTest keep;
  std::vector<ServedFile> files;
  base::Error walked;
  std::thread walker;  // not joinable once joined, or when it could not start
  bool walked_yet = false;
  bool compared = false;

  void Walk() {
    walked = WalkServed(walk_ctx, root, keep, &files);
    walked_yet = true;
  }
};

PendingServedRead::PendingServedRead(const base::Context& ctx, std::string root, ServedKeepTest keep)
    : state_(std::make_unique<State>()) {
  State& st = *state_;
  st.ctx = ctx;
  std::tie(st.walk_ctx, st.cancel) = base::WithCancel(ctx);
  st.root = std::move(root);
  st.keep = std::move(keep);
  try {
    st.walker = std::thread([&st] { st.Walk(); });
  } catch (const std::system_error&) {
    // No thread to spare: Compare walks on the calling thread instead.
  }
}

PendingServedRead::~PendingServedRead() {
  if (state_->walker.joinable()) {
    if (!state_->compared) state_->cancel();
    state_->walker.join();
  }
  state_->cancel();
}

base::Result<std::map<std::string, std::string>> PendingServedRead::Compare(ServedObservations* observations,
                                                                            const StorySnapshotManifest& manifest) {
  State& st = *state_;
  st.compared = true;
  if (st.walker.joinable()) st.walker.join();
  if (!st.walked_yet) st.Walk();
  return CompareServed(st.ctx, st.root, observations, manifest, st.walked, st.files);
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
