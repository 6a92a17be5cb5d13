#include "tolqprotocol/history/snapshot_capture.h"

#include <algorithm>
#include <set>

#include "base/filepath.h"
#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/history_store.h"
#include "tolqprotocol/history/package_reader.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/history/snapshot_resolver.h"
#include "tolqprotocol/history/snapshot_retire.h"
#include "tolqprotocol/history/worker_pool.h"
#include "tolqprotocol/store/snapshotpath.h"
#include "tolqprotocol/store/tempnames.h"

namespace tolq {

namespace {

// Files at least this many start the pool for their digests.
constexpr size_t kParallelDigestFiles = 16;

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

base::Result<CapturedSnapshot> captureStorySnapshotFromBase(
    const base::Context& ctx, const std::string& root, StoryReadSession* session,
    const LedgerSnapshotReference& base_ref, const std::map<std::string, StorySnapshotFile>& base_entries,
    const std::map<std::string, std::string>& files, const std::map<std::string, StorySnapshotFile>& carried,
    const std::optional<std::vector<std::string>>& touched) {
  std::set<std::string_view> touched_set;
  if (touched) touched_set.insert(touched->begin(), touched->end());

  // The proposed files to digest, with their paths checked first so that a
  // bad path fails before any hashing.
  std::vector<const std::pair<const std::string, std::string>*> to_digest;
  CapturedSnapshot out;
  for (const auto& item : files) {
    const std::string& path = item.first;
    auto base_it = base_entries.find(path);
    if (touched && base_it != base_entries.end() && touched_set.count(path) == 0) {
      out.entries.emplace(path, base_it->second);
      continue;
    }
    // A killed writer's temporary file is never story data, even where its
    // name is a valid snapshot path.
    if (!validStorySnapshotPath(path) || isLibraryTempName(base::filepath::Base(path))) {
      return Nonconform("invalid proposed story-data path %q", path);
    }
    to_digest.push_back(&item);
  }
  std::vector<std::string> digests(to_digest.size());
  auto digest_one = [&](int64_t i) { digests[i] = snapshotDigest(to_digest[i]->second); };
  if (to_digest.size() >= kParallelDigestFiles) {
    if (base::Error err = forEachConcurrently(ctx, static_cast<int64_t>(to_digest.size()), digest_one)) return err;
  } else {
    for (size_t i = 0; i < to_digest.size(); ++i) digest_one(static_cast<int64_t>(i));
  }

  std::vector<std::string> changed;
  std::set<std::string_view> carried_changed;
  for (size_t i = 0; i < to_digest.size(); ++i) {
    const std::string& path = to_digest[i]->first;
    StorySnapshotFile entry{path, std::move(digests[i]), static_cast<int64_t>(to_digest[i]->second.size())};
    auto base_it = base_entries.find(path);
    if (base_it == base_entries.end() || !(base_it->second == entry)) changed.push_back(path);
    out.entries.emplace(path, std::move(entry));
  }
  for (const auto& [path, entry] : carried) {
    if (files.count(path) > 0 || entry.path != path || !path.starts_with("assets/") || path.ends_with(".json")) {
      return Nonconform("invalid carried story asset %q", path);
    }
    auto base_it = base_entries.find(path);
    if (base_it == base_entries.end() || !(base_it->second == entry)) {
      changed.push_back(path);
      carried_changed.insert(path);
    }
    out.entries.emplace(path, entry);
  }
  std::sort(changed.begin(), changed.end());

  StorySnapshotManifest manifest;
  manifest.schema_version = std::string(kStorySnapshotSchema);
  manifest.files.emplace();
  manifest.files->reserve(out.entries.size());
  for (const auto& [path, entry] : out.entries) manifest.files->push_back(entry);

  bool same_paths = touched.has_value();
  if (touched) {
    for (const std::string& path : *touched) {
      const bool in_base = base_entries.count(path) > 0;
      const bool in_state = out.entries.count(path) > 0;
      if (in_base != in_state) {
        same_paths = false;
        break;
      }
    }
  }
  if (!same_paths) {
    if (base::Error err = validateCapturedManifest(manifest)) return err;
  }

  StagedDirs* staged = session != nullptr ? &session->staged() : nullptr;
  for (const std::string& path : changed) {
    if (base::Error err = ctx.Err()) return err;
    const StorySnapshotFile& entry = out.entries.at(path);
    if (carried_changed.count(path) > 0) {
      base::Result<int64_t> size = historyObjectSize(root, HistoryObjectKind::kBlob, entry.digest);
      if (!size.ok() || *size != entry.size) return Nonconform("carried story asset %s has no snapshot blob", path);
      continue;
    }
    if (base::Error err = writeHistoryObject(root, HistoryObjectKind::kBlob, entry.digest, files.at(path), staged)) {
      return err;
    }
  }

  SnapshotResolver* resolver = session != nullptr ? &session->snapshots() : nullptr;
  base::Result<LedgerSnapshotReference> ref =
      writeBasedSnapshotManifest(ctx, root, kStorySnapshotSchema, *manifest.files, base_ref, staged, resolver);
  if (!ref.ok()) return ref.error();
  out.ref = std::move(*ref);
  if (session != nullptr) session->rememberManifest(out.ref.digest, manifest);
  return out;
}

}  // namespace tolq
