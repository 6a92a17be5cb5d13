#include "tolqprotocol/history/history_store.h"

#include <sys/stat.h>

#include <limits>

#include "base/filepath.h"
#include "base/format.h"
#include "base/syserror.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/history_packs.h"
#include "tolqprotocol/history/immutable_file.h"
#include "tolqprotocol/history/package_reader.h"
#include "tolqprotocol/history/snapshot_resolver.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/store/dirlist.h"
#include "tolqprotocol/store/readcost.h"
#include "tolqprotocol/store/servedcache.h"

namespace tolq {

namespace {

constexpr int64_t kCompactionThreshold = 1024;

}  // namespace

base::Result<std::string> readHistoryObject(const std::string& root, HistoryObjectKind kind, std::string_view digest) {
  if (kind == HistoryObjectKind::kSnapshot) {
    base::Result<ResolvedSnapshot> s = resolveSnapshot(base::Background(), root, digest, nullptr);
    if (!s.ok()) return s.error();
    return std::move(s->data);
  }
  const std::string rel = historyObjectPath(kind, digest);
  base::Result<std::string> loose = readSnapshotRegularFile(root, rel);
  if (loose.ok()) {
    if (isGitLFSPointer(*loose) && snapshotDigest(*loose) != digest) return notFetched(rel);
    return loose;
  }
  if (!packageFileMissing(root, rel)) return loose.error();
  base::Result<std::optional<std::string>> packed = readPackedHistoryObject(root, digest);
  if (!packed.ok()) return packed.error();
  if (packed->has_value()) return std::move(**packed);
  return loose.error();
}

base::Result<HistoryObjectHash> hashHistoryObject(SnapshotReader& reader, HistoryObjectKind kind,
                                                  std::string_view digest) {
  const std::string& root = reader.root();
  if (kind == HistoryObjectKind::kSnapshot) {
    base::Result<ResolvedSnapshot> s = resolveSnapshot(base::Background(), root, digest, nullptr);
    if (!s.ok()) return s.error();
    return HistoryObjectHash{snapshotDigest(s->data), static_cast<int64_t>(s->data.size())};
  }
  const std::string rel = historyObjectPath(kind, digest);
  if (packageFileMissing(root, rel)) {
    base::Result<std::optional<std::string>> packed = readPackedHistoryObject(root, digest);
    if (!packed.ok()) return packed.error();
    if (packed->has_value()) {
      return HistoryObjectHash{snapshotDigest(**packed), static_cast<int64_t>((*packed)->size())};
    }
  }
  base::Result<SnapshotReader::Digested> d = reader.digest(rel);
  if (!d.ok()) return d.error();
  if (d->digest != digest && d->size <= static_cast<int64_t>(kMaxGitLFSPointerSize)) {
    base::Result<std::string> small = reader.read(rel);
    if (small.ok() && isGitLFSPointer(*small)) return notFetched(rel);
  }
  return HistoryObjectHash{std::move(d->digest), d->size};
}

base::Result<int64_t> historyObjectSize(const std::string& root, HistoryObjectKind kind, std::string_view digest) {
  if (kind == HistoryObjectKind::kSnapshot) {
    base::Result<ResolvedSnapshot> s = resolveSnapshot(base::Background(), root, digest, nullptr);
    if (!s.ok()) return s.error();
    return static_cast<int64_t>(s->data.size());
  }
  const std::string rel = historyObjectPath(kind, digest);
  SnapshotReader reader(root);
  base::Result<SnapshotReader::Inspected> in = reader.inspect(rel);
  if (in.ok()) return in->info.size;
  if (!packageFileMissing(root, rel)) return in.error();
  base::Result<std::optional<PackedHistoryObject>> found = findPackedHistoryObject(root, digest);
  if (!found.ok()) return found.error();
  if (found->has_value()) return (*found)->entry.size;
  return in.error();
}

namespace {

// The digest a listed entry of kind's directory stores, or "" when the
// entry is not a loose object: its name is not exactly an object's loose
// name, or it is not listed as a regular file.
std::string looseObjectDigest(HistoryObjectKind kind, const DirEntry& e) {
  if (e.type != S_IFREG) return std::string();
  return looseHistoryObjectDigest(kind, e.name);
}

// The loose objects of the listed directories (kind, full path, entries in
// the order given), but no further than the first object that makes more
// than small_limit of those listed hold at most 65,536 bytes.
base::Result<std::map<std::string, StoredHistoryObject>> inspectLooseHistoryObjects(
    const std::vector<std::pair<HistoryObjectKind, std::string>>& dirs,
    const std::vector<std::vector<DirEntry>>& listed, int64_t small_limit) {
  std::map<std::string, StoredHistoryObject> out;
  int64_t small = 0;
  for (size_t d = 0; d < dirs.size(); ++d) {
    const auto& [kind, dir] = dirs[d];
    for (const DirEntry& e : listed[d]) {
      const std::string digest = looseObjectDigest(kind, e);
      if (digest.empty()) continue;
      base::Result<FileInfo> st = statNoFollow(base::filepath::Join({dir, e.name}));
      if (!st.ok()) return base::Errorf("tolq: inspect history object: %w", st.error());
      if ((st->mode & S_IFMT) != S_IFREG) continue;
      if (auto kept = out.find(digest); kept != out.end() && kept->second.size <= kMaxPackedObjectSize) {
        --small;  // the entry is replaced
      }
      out[digest] = StoredHistoryObject{kind, st->size};
      if (st->size <= kMaxPackedObjectSize && ++small > small_limit) return out;
    }
  }
  return out;
}

}  // namespace

bool storyHistoryCompactionDue(const std::string& root) {
  std::vector<std::pair<HistoryObjectKind, std::string>> dirs;
  std::vector<std::vector<DirEntry>> listed;
  int64_t candidates = 0;
  for (HistoryObjectKind kind : {HistoryObjectKind::kBlob, HistoryObjectKind::kSnapshot}) {
    std::string dir = base::filepath::Join({root, historyObjectDir(kind)});
    base::Result<std::vector<DirEntry>> entries = readDir(dir);
    if (!entries.ok()) {
      if (base::Is(entries.error(), base::ErrNotExist())) continue;
      return false;
    }
    // Every loose object is listed as a regular file.
    for (const DirEntry& e : *entries) candidates += e.type == S_IFREG ? 1 : 0;
    dirs.emplace_back(kind, std::move(dir));
    listed.push_back(std::move(*entries));
  }
  // No more small objects than regular files can be found.
  if (candidates <= kCompactionThreshold) return false;
  base::Result<std::map<std::string, StoredHistoryObject>> loose =
      inspectLooseHistoryObjects(dirs, listed, kCompactionThreshold);
  return loose.ok() && historyCompactionDue(*loose);
}

base::Result<std::map<std::string, StoredHistoryObject>> looseHistoryObjects(const std::string& root) {
  std::map<std::string, StoredHistoryObject> out;
  for (HistoryObjectKind kind : {HistoryObjectKind::kBlob, HistoryObjectKind::kSnapshot}) {
    const std::string dir = base::filepath::Join({root, historyObjectDir(kind)});
    base::Result<std::vector<DirEntry>> entries = readDirSorted(dir);
    if (!entries.ok()) {
      if (base::Is(entries.error(), base::ErrNotExist())) continue;
      return base::Errorf("tolq: list history objects: %w", entries.error());
    }
    base::Result<std::map<std::string, StoredHistoryObject>> listed =
        inspectLooseHistoryObjects({{kind, dir}}, {std::move(*entries)}, std::numeric_limits<int64_t>::max());
    if (!listed.ok()) return listed.error();
    for (auto& [digest, object] : *listed) out[digest] = object;  // a snapshot replaces a blob of its digest
  }
  return out;
}

bool historyCompactionDue(const std::map<std::string, StoredHistoryObject>& loose) {
  int64_t small = 0;
  for (const auto& [digest, object] : loose) {
    if (object.size <= kMaxPackedObjectSize) ++small;
  }
  return small > kCompactionThreshold;
}

void compactStoryHistoryIfDue(const base::Context& ctx, const std::string& root, StoryLock* lock) {
  // The listing stops once compaction is known to be due, so a large
  // history is not queried object by object on every commit.
  if (storyHistoryCompactionDue(root)) (void)compactStoryHistoryLocked(ctx, root, lock);
}

base::Error compactStoryHistoryLocked(const base::Context& ctx, const std::string& root, StoryLock* lock) {
  if (lock == nullptr || !lock->held() || lock->mode() != StoryLockMode::kExclusive ||
      base::filepath::Clean(lock->root()) != base::filepath::Clean(root)) {
    return Nonconform("story transaction lock is required");
  }
  // Packing is not done by this build: loose objects stay loose, which every
  // reader accepts.
  return ctx.Err();
}

}  // namespace tolq
