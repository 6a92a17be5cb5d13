#include "tolqprotocol/history/snapshot_capture.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "base/filepath.h"
#include "base/format.h"
#include "base/sha256.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/history_store.h"
#include "tolqprotocol/history/immutable_file.h"
#include "tolqprotocol/history/manifest_memo.h"
#include "tolqprotocol/history/object_write.h"
#include "tolqprotocol/history/package_format.h"
#include "tolqprotocol/history/package_reader.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/history/snapshot_resolver.h"
#include "tolqprotocol/history/snapshot_retire.h"
#include "tolqprotocol/history/worker_pool.h"
#include "tolqprotocol/store/snapshotpath.h"
#include "tolqprotocol/store/tempnames.h"

namespace tolq {

namespace {

// Files to digest at least this many would start the pool for their
// digests: the context is asked once they are digested.
constexpr size_t kParallelDigestFiles = 16;
// Proposed files taken by one work item of a capture's pass over them.
constexpr size_t kCapturePartFiles = 128;

}  // namespace

base::Result<LedgerSnapshotReference> writeStorySnapshotManifest(const std::string& root,
                                                                 std::string_view schema_version,
                                                                 const std::vector<StorySnapshotFile>& files,
                                                                 StagedDirs* staged) {
  StorySnapshotManifest m;
  m.schema_version = std::string(schema_version);
  m.files = files;
  base::Result<std::string> bytes = encodeStorySnapshotManifest(m);
  if (!bytes.ok()) return base::Errorf("tolq: encode story snapshot: %w", bytes.error());
  LedgerSnapshotReference ref;
  ref.digest = snapshotDigest(*bytes);
  ref.path = historyObjectPath(HistoryObjectKind::kSnapshot, ref.digest);
  if (base::Error err = writeHistoryObject(root, HistoryObjectKind::kSnapshot, ref.digest, *bytes, staged)) {
    return err;
  }
  return ref;
}

namespace {

// The base's entries in path order, found by bisection.
class BaseEntries {
 public:
  explicit BaseEntries(std::vector<const StorySnapshotFile*> sorted) : sorted_(std::move(sorted)) {}

  // The entry at path, or null.
  const StorySnapshotFile* find(std::string_view path) const {
    const size_t at = lowerBound(path);
    return at < sorted_.size() && sorted_[at]->path == path ? sorted_[at] : nullptr;
  }

  // The index of the first entry whose path is not below path.
  size_t lowerBound(std::string_view path) const {
    auto it = std::lower_bound(sorted_.begin(), sorted_.end(), path,
                               [](const StorySnapshotFile* f, std::string_view p) { return f->path < p; });
    return static_cast<size_t>(it - sorted_.begin());
  }

  // find for paths asked in ascending order from the index *at, which is
  // moved along: a walk rather than a bisection.
  const StorySnapshotFile* next(size_t* at, std::string_view path) const {
    while (*at < sorted_.size() && sorted_[*at]->path < path) ++*at;
    return *at < sorted_.size() && sorted_[*at]->path == path ? sorted_[*at] : nullptr;
  }

 private:
  std::vector<const StorySnapshotFile*> sorted_;
};

// The stored form of a manifest and its digest, on one thread, and the
// delta work that needs only manifests in memory (prepareSnapshotDelta),
// on another, worked out while the capture goes on validating the
// manifest and writing its blobs. It is pure computation on manifests
// nobody changes meanwhile and touches no file, so every check, read and
// write of the capture keeps its order, and an encoding failure is
// reported where it was before: after the blobs. Work whose thread cannot
// start is done on take(). The threads are joined on every way out.
class BackgroundEncoding {
 public:
  // The work for manifest, validated when it will have passed Validate,
  // against base (null for none), the manifest of base_digest.
  BackgroundEncoding(const StorySnapshotManifest& manifest, bool validated, const StorySnapshotManifest* base,
                     std::string_view base_digest)
      : manifest_(manifest), validated_(validated), base_(base), base_digest_(base_digest) {}
  BackgroundEncoding(const BackgroundEncoding&) = delete;
  BackgroundEncoding& operator=(const BackgroundEncoding&) = delete;

  // The encoding (or its error) and, when it succeeded, its digest text
  // and the prepared delta, whose record names that digest as its target.
  struct Encoded {
    base::Result<std::string> bytes = std::string();
    std::string digest;
    PreparedSnapshotDelta prepared;
  };
  Encoded take() {
    encode_.Wait();
    prepare_.Wait();
    if (out_.bytes.ok() && out_.prepared.delta.has_value()) out_.prepared.delta->target = out_.digest;
    return std::move(out_);
  }

 private:
  void encode() {
    out_.bytes = encodeStorySnapshotManifest(manifest_);
    if (out_.bytes.ok()) out_.digest = base::DigestText(*out_.bytes);
  }
  // The record's target is the digest, set once it is known; a manifest
  // equal to its base is stored without a record whatever is prepared.
  void prepare() { out_.prepared = prepareSnapshotDelta(manifest_, validated_, "", base_, base_digest_); }

  const StorySnapshotManifest& manifest_;
  const bool validated_;
  const StorySnapshotManifest* base_;
  const std::string base_digest_;
  Encoded out_;  // bytes and digest written by encode, prepared by prepare
  // Started last, once everything they use is set; joined first.
  SideTask encode_{[this] { encode(); }};
  SideTask prepare_{[this] { prepare(); }};
};

// A captured state: its reference, its manifest and the manifest's
// encoded length.
struct CapturedState {
  LedgerSnapshotReference ref;
  std::shared_ptr<const StorySnapshotManifest> manifest;
  int64_t encoded = 0;
};

}  // namespace

// Everything a capture works out before it reads or writes the history
// store: the captured manifest, checked, and by entry what is to be written
// or checked, with the manifest's encoding going on or done beside it. It
// points into the proposed files and the base's manifest.
struct PreparedStoryCapture {
  std::shared_ptr<StorySnapshotManifest> manifest;
  bool validated = false;                         // the whole manifest passed validation
  std::vector<const std::string*> changed_bytes;  // by entry; the bytes of a changed proposed file, else null
  std::vector<bool> carried_changed;              // by entry
  std::unique_ptr<BackgroundEncoding> encoding;   // of manifest; joined when this goes
  ~PreparedStoryCapture();
};

namespace {

// The capture's work up to its first read of the history store, with the
// base's entries given in path order and, when known, the base's manifest
// (the object its entries point into).
base::Result<std::shared_ptr<PreparedStoryCapture>> planCapture(
    const base::Context& ctx, const LedgerSnapshotReference& base_ref, const BaseEntries& base_entries,
    const StorySnapshotManifest* base_manifest, const std::map<std::string, std::string>& files,
    const std::map<std::string, StorySnapshotFile>& carried, const std::optional<std::vector<std::string>>& touched) {
  std::set<std::string_view> touched_set;
  if (touched) touched_set.insert(touched->begin(), touched->end());

  // The proposed files in path order.
  std::vector<const std::pair<const std::string, std::string>*> items;
  items.reserve(files.size());
  for (const auto& item : files) items.push_back(&item);

  // What one pass over the proposed files finds of each: its base entry,
  // whether the base's entry is kept unchanged (a path the touched list
  // omits), whether its path is refused, and whether its entry differs
  // from the base's. The entries themselves (the base's kept, or the path,
  // digest and size of the proposed bytes) go to built, slot by slot.
  struct Proposed {
    const StorySnapshotFile* base = nullptr;
    bool kept = false;
    bool refused = false;
    bool changed = false;
  };
  std::vector<Proposed> proposed(items.size());
  std::vector<StorySnapshotFile> built(items.size());
  // Whether file i keeps the base's entry or else has its path refused;
  // either way nothing is digested.
  auto settle_path = [&](size_t i, const StorySnapshotFile* base) {
    const std::string& path = items[i]->first;
    Proposed& p = proposed[i];
    p.base = base;
    if (touched && base != nullptr && touched_set.count(path) == 0) {
      p.kept = true;
      return true;
    }
    // A killed writer's temporary file is never story data, even where its
    // name is a valid snapshot path.
    p.refused = !validStorySnapshotPath(path) || isLibraryTempName(base::filepath::Base(path));
    return p.refused;
  };
  auto capture_one = [&](size_t i, const StorySnapshotFile* base) {
    Proposed& p = proposed[i];
    if (settle_path(i, base)) {
      if (p.kept) built[i] = *base;
      return;
    }
    const std::string& bytes = items[i]->second;
    built[i] = StorySnapshotFile{items[i]->first, snapshotDigest(bytes), static_cast<int64_t>(bytes.size())};
    p.changed = base == nullptr || !(*base == built[i]);
  };
  // The pass runs in parts on the pool, each part walking the base from a
  // bisection of its first path. It hashes the files of every part at
  // once, while the paths were checked before any hashing: the outcome is
  // the same, since a refused path is reported by the lowest one first
  // (below) whatever was hashed, and hashing writes nothing.
  const size_t n_parts = (items.size() + kCapturePartFiles - 1) / kCapturePartFiles;
  std::vector<char> part_done(n_parts, 0);
  (void)forEachConcurrently(ctx, static_cast<int64_t>(n_parts), [&](int64_t part) {
    const size_t from = static_cast<size_t>(part) * kCapturePartFiles;
    const size_t to = std::min(items.size(), from + kCapturePartFiles);
    size_t at = base_entries.lowerBound(items[from]->first);
    for (size_t i = from; i < to; ++i) capture_one(i, base_entries.next(&at, items[i]->first));
    part_done[static_cast<size_t>(part)] = 1;
  });
  // Parts the context left undone: their paths settled on this thread.
  size_t first_undone = n_parts;
  for (size_t part = 0; part < n_parts; ++part) {
    if (part_done[part] == 0 && first_undone == n_parts) first_undone = part;
  }
  for (size_t i = first_undone * kCapturePartFiles; i < items.size(); ++i) {
    if (part_done[i / kCapturePartFiles] == 0) settle_path(i, base_entries.find(items[i]->first));
  }
  size_t to_digest = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (proposed[i].refused) return Nonconform("invalid proposed story-data path %q", items[i]->first);
    if (!proposed[i].kept) ++to_digest;
  }
  // The context ends the capture here where that many files would be
  // hashed on the pool; fewer are hashed whatever it says.
  if (to_digest >= kParallelDigestFiles) {
    if (base::Error err = ctx.Err()) return err;
  }
  for (size_t i = first_undone * kCapturePartFiles; i < items.size(); ++i) {
    if (part_done[i / kCapturePartFiles] == 0) capture_one(i, proposed[i].base);
  }

  // The captured entries in path order, each with whether it changed from
  // the base and, for a changed proposed file, its bytes.
  std::vector<StorySnapshotFile> state_entries;
  std::vector<const std::string*> changed_bytes;  // by entry; null when unchanged
  std::vector<bool> carried_changed;              // by entry
  changed_bytes.reserve(files.size() + carried.size());
  carried_changed.reserve(files.size() + carried.size());
  if (carried.empty()) {
    state_entries = std::move(built);
    for (size_t i = 0; i < items.size(); ++i)
      changed_bytes.push_back(proposed[i].changed ? &items[i]->second : nullptr);
    carried_changed.assign(items.size(), false);
  } else {
    state_entries.reserve(files.size() + carried.size());
    auto carried_it = carried.begin();
    for (size_t i = 0; i < items.size(); ++i) {
      // The carried assets before this path (validated in their own order
      // below, once every proposed file is digested).
      for (; carried_it != carried.end() && carried_it->first < items[i]->first; ++carried_it) {
        state_entries.push_back(carried_it->second);
        changed_bytes.push_back(nullptr);
        carried_changed.push_back(false);
      }
      state_entries.push_back(std::move(built[i]));
      changed_bytes.push_back(proposed[i].changed ? &items[i]->second : nullptr);
      carried_changed.push_back(false);
    }
    for (; carried_it != carried.end(); ++carried_it) {
      state_entries.push_back(carried_it->second);
      changed_bytes.push_back(nullptr);
      carried_changed.push_back(false);
    }
  }
  for (const auto& [path, entry] : carried) {
    if (files.count(path) > 0 || entry.path != path || !path.starts_with("assets/") || path.ends_with(".json")) {
      return Nonconform("invalid carried story asset %q", path);
    }
    const StorySnapshotFile* base = base_entries.find(path);
    if (base == nullptr || !(*base == entry)) {
      // The carried entries are in path order among the captured ones.
      auto at = std::lower_bound(state_entries.begin(), state_entries.end(), path,
                                 [](const StorySnapshotFile& f, const std::string& p) { return f.path < p; });
      carried_changed[static_cast<size_t>(at - state_entries.begin())] = true;
    }
  }

  auto manifest = std::make_shared<StorySnapshotManifest>();
  manifest->schema_version = std::string(kStorySnapshotSchema);
  manifest->files = std::move(state_entries);

  bool same_paths = touched.has_value();
  if (touched) {
    for (const std::string& path : *touched) {
      const bool in_base = base_entries.find(path) != nullptr;
      const bool in_state = files.count(path) > 0 || carried.count(path) > 0;
      if (in_base != in_state) {
        same_paths = false;
        break;
      }
    }
  }
  auto plan = std::make_shared<PreparedStoryCapture>();
  plan->encoding =
      std::make_unique<BackgroundEncoding>(*manifest, /*validated=*/!same_paths, base_manifest, base_ref.digest);
  plan->manifest = std::move(manifest);
  plan->validated = !same_paths;
  plan->changed_bytes = std::move(changed_bytes);
  plan->carried_changed = std::move(carried_changed);

  if (!same_paths) {
    if (base::Error err = validateCapturedManifest(*plan->manifest)) return err;
  }
  return plan;
}

// The capture's reads and writes of the history store, once planned, with
// the resolver and staged set given (each may be null). With a verdict,
// every new file waits for it before it is linked.
base::Result<CapturedState> writeCaptureWith(const base::Context& ctx, const std::string& root,
                                             SnapshotResolver* resolver, StagedDirs* staged,
                                             const LedgerSnapshotReference& base_ref, PreparedStoryCapture& plan,
                                             const std::function<base::Error()>* verdict) {
  const std::vector<const std::string*>& changed_bytes = plan.changed_bytes;
  const std::vector<bool>& carried_changed = plan.carried_changed;
  const bool same_paths = !plan.validated;
  std::shared_ptr<const StorySnapshotManifest> manifest = plan.manifest;
  const std::vector<StorySnapshotFile>& entries = *manifest->files;
  // The blobs are written on a second thread while this one writes the
  // manifest (or its delta record); the manifest is linked under its name
  // only once every blob is, so that no stored manifest names a blob not
  // yet stored. The blobs' directories are staged apart and joined after.
  StagedDirs blob_dirs;
  base::Error blob_err;
  SideTask blobs([&] {
    std::optional<ScopedImmutableLinkGate> judged;
    if (verdict != nullptr) judged.emplace(*verdict);
    StagedDirs* dirs = staged != nullptr ? &blob_dirs : nullptr;
    // The new blobs are written together and synced in batches: one wait
    // for the disk a batch, not one a blob.
    std::vector<HistoryObjectWrite> writes;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (changed_bytes[i] == nullptr && !carried_changed[i]) continue;
      if ((blob_err = ctx.Err())) return;
      const StorySnapshotFile& entry = entries[i];
      if (carried_changed[i]) {
        base::Result<int64_t> size = historyObjectSize(root, HistoryObjectKind::kBlob, entry.digest);
        if (!size.ok() || *size != entry.size) {
          // The blobs before it are stored, as when each was written alone.
          if (!(blob_err = writeHistoryObjects(root, HistoryObjectKind::kBlob, writes, dirs))) {
            blob_err = Nonconform("carried story asset %s has no snapshot blob", entry.path);
          }
          return;
        }
        continue;
      }
      writes.push_back(HistoryObjectWrite{entry.digest, *changed_bytes[i]});
    }
    blob_err = writeHistoryObjects(root, HistoryObjectKind::kBlob, writes, dirs);
  });
  // The blobs' error comes first, as when they were written before all else.
  auto blobs_written = [&]() -> base::Error {
    blobs.Wait();
    if (staged != nullptr) {
      for (const std::string& dir : blob_dirs.paths()) staged->stage(dir);
      blob_dirs = StagedDirs();
    }
    return blob_err;
  };

  BackgroundEncoding::Encoded encoded = plan.encoding->take();
  if (!encoded.bytes.ok()) {
    if (base::Error err = blobs_written()) return err;
    return encoded.bytes.error();
  }
  CapturedState out;
  out.encoded = static_cast<int64_t>(encoded.bytes->size());
  base::Result<LedgerSnapshotReference> ref = [&] {
    // With a verdict the manifest waits for it, then for its blobs.
    ScopedImmutableLinkGate gate([&]() -> base::Error {
      if (verdict != nullptr) {
        if (base::Error err = (*verdict)()) return err;
      }
      return blobs_written();
    });
    return writeEncodedSnapshotManifest(ctx, root, *manifest, !same_paths,
                                        std::make_shared<const std::string>(std::move(*encoded.bytes)), encoded.digest,
                                        &encoded.prepared, base_ref, staged, resolver);
  }();
  if (base::Error err = blobs_written()) return err;
  if (!ref.ok()) return ref.error();
  out.ref = std::move(*ref);
  out.manifest = std::move(manifest);
  // The manifest is what its stored bytes decode to, as the session's cache
  // holds too: a later commit on this state need not decode them again,
  // nor validate them when the whole manifest was validated above. It
  // replaces its base, which makes way for it first.
  if (base_ref.digest != out.ref.digest) supersedeManifestMemo(base_ref.digest);
  rememberDecodedManifest(out.ref.digest, out.manifest, /*validated=*/!same_paths);
  return out;
}

// writeCaptureWith the session's resolver and staged set (none without a
// session), its manifest then kept in the session's cache.
base::Result<CapturedState> writeCapture(const base::Context& ctx, const std::string& root, StoryReadSession* session,
                                         const LedgerSnapshotReference& base_ref, PreparedStoryCapture& plan) {
  SnapshotResolver* resolver = session != nullptr ? &session->snapshots() : nullptr;
  StagedDirs* staged = session != nullptr ? &session->staged() : nullptr;
  base::Result<CapturedState> out = writeCaptureWith(ctx, root, resolver, staged, base_ref, plan, nullptr);
  if (out.ok() && session != nullptr) session->rememberManifest(out->ref.digest, out->manifest, out->encoded);
  return out;
}

// The capture itself: planned, then written.
base::Result<CapturedState> captureState(const base::Context& ctx, const std::string& root, StoryReadSession* session,
                                         const LedgerSnapshotReference& base_ref, const BaseEntries& base_entries,
                                         const StorySnapshotManifest* base_manifest,
                                         const std::map<std::string, std::string>& files,
                                         const std::map<std::string, StorySnapshotFile>& carried,
                                         const std::optional<std::vector<std::string>>& touched) {
  base::Result<std::shared_ptr<PreparedStoryCapture>> plan =
      planCapture(ctx, base_ref, base_entries, base_manifest, files, carried, touched);
  if (!plan.ok()) return plan.error();
  return writeCapture(ctx, root, session, base_ref, **plan);
}

// The base manifest's entries in path order.
BaseEntries entriesOfManifest(const StorySnapshotManifest& base) {
  std::vector<const StorySnapshotFile*> sorted;
  if (base.files) {
    sorted.reserve(base.files->size());
    for (const StorySnapshotFile& f : *base.files) sorted.push_back(&f);
  }
  return BaseEntries(std::move(sorted));
}

}  // namespace

base::Result<CapturedSnapshot> captureStorySnapshotFromBase(
    const base::Context& ctx, const std::string& root, StoryReadSession* session,
    const LedgerSnapshotReference& base_ref, const std::map<std::string, StorySnapshotFile>& base_entries,
    const std::map<std::string, std::string>& files, const std::map<std::string, StorySnapshotFile>& carried,
    const std::optional<std::vector<std::string>>& touched) {
  std::vector<const StorySnapshotFile*> sorted;
  sorted.reserve(base_entries.size());
  for (const auto& [path, entry] : base_entries) sorted.push_back(&entry);
  base::Result<CapturedState> state =
      captureState(ctx, root, session, base_ref, BaseEntries(std::move(sorted)), nullptr, files, carried, touched);
  if (!state.ok()) return state.error();
  CapturedSnapshot out;
  out.ref = std::move(state->ref);
  for (const StorySnapshotFile& f : *state->manifest->files) out.entries.emplace_hint(out.entries.end(), f.path, f);
  return out;
}

base::Result<CapturedManifest> captureStorySnapshotOnManifest(const base::Context& ctx, const std::string& root,
                                                              StoryReadSession* session,
                                                              const LedgerSnapshotReference& base_ref,
                                                              const StorySnapshotManifest& base,
                                                              const std::map<std::string, std::string>& files,
                                                              const std::map<std::string, StorySnapshotFile>& carried) {
  base::Result<CapturedState> state =
      captureState(ctx, root, session, base_ref, entriesOfManifest(base), &base, files, carried, std::nullopt);
  if (!state.ok()) return state.error();
  return CapturedManifest{std::move(state->ref), std::move(state->manifest)};
}

base::Result<std::shared_ptr<PreparedStoryCapture>> prepareStoryCaptureOnManifest(
    const base::Context& ctx, const LedgerSnapshotReference& base_ref, const StorySnapshotManifest& base,
    const std::map<std::string, std::string>& files, const std::map<std::string, StorySnapshotFile>& carried) {
  return planCapture(ctx, base_ref, entriesOfManifest(base), &base, files, carried, std::nullopt);
}

base::Result<CapturedManifest> finishStoryCapture(const base::Context& ctx, const std::string& root,
                                                  StoryReadSession* session, const LedgerSnapshotReference& base_ref,
                                                  PreparedStoryCapture& prepared) {
  base::Result<CapturedState> state = writeCapture(ctx, root, session, base_ref, prepared);
  if (!state.ok()) return state.error();
  return CapturedManifest{std::move(state->ref), std::move(state->manifest)};
}

base::Result<StoryCaptureAside> writeStoryCaptureAside(const base::Context& ctx, const std::string& root,
                                                       SnapshotResolver* resolver,
                                                       const LedgerSnapshotReference& base_ref,
                                                       PreparedStoryCapture& prepared,
                                                       const std::function<base::Error()>& verdict) {
  // Raising the format marker for a first delta record could not be taken
  // back: a package not yet raised (or whose marker cannot be read here)
  // waits for the verdict before anything is written.
  base::Result<std::optional<PackageFormat>> marker = readPackageFormat(root);
  if (!marker.ok() || !marker->has_value() || (*marker)->generation < kPackageFormatGeneration) {
    if (base::Error err = verdict()) return err;
  }
  StoryCaptureAside out;
  base::Result<CapturedState> state = writeCaptureWith(ctx, root, resolver, &out.staged, base_ref, prepared, &verdict);
  if (!state.ok()) return state.error();
  out.captured = CapturedManifest{std::move(state->ref), std::move(state->manifest)};
  out.encoded = state->encoded;
  return out;
}

CapturedManifest adoptStoryCaptureAside(StoryReadSession* session, StoryCaptureAside aside) {
  for (const std::string& dir : aside.staged.paths()) session->staged().stage(dir);
  session->rememberManifest(aside.captured.ref.digest, aside.captured.manifest, aside.encoded);
  return std::move(aside.captured);
}

PreparedStoryCapture::~PreparedStoryCapture() = default;

std::vector<ChangedProposedFile> changedProposedFiles(const PreparedStoryCapture& prepared) {
  std::vector<ChangedProposedFile> out;
  const std::vector<StorySnapshotFile>& entries = *prepared.manifest->files;
  for (size_t i = 0; i < prepared.changed_bytes.size() && i < entries.size(); ++i) {
    if (prepared.changed_bytes[i] != nullptr)
      out.push_back(ChangedProposedFile{&entries[i], prepared.changed_bytes[i]});
  }
  return out;
}

}  // namespace tolq
