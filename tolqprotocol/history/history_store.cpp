#include "tolqprotocol/history/history_store.h"

#include <sys/stat.h>

#include <limits>

#include "base/filepath.h"
#include "base/format.h"
#include "base/syserror.h"
#include "tolqprotocol/core/digest_form.h"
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

// The loose objects, as looseHistoryObjects lists them, but no further
// than the first object that makes more than small_limit of those listed
// hold at most 65,536 bytes: whether compaction is due is known then.
// Directories are taken in name order when sorted is set, else in the order
// the system lists them, which gives the same decision.
base::Result<std::map<std::string, StoredHistoryObject>> listLooseHistoryObjects(const std::string& root,
                                                                                 int64_t small_limit, bool sorted) {
  std::map<std::string, StoredHistoryObject> out;
  int64_t small = 0;
  for (HistoryObjectKind kind : {HistoryObjectKind::kBlob, HistoryObjectKind::kSnapshot}) {
    const std::string dir = base::filepath::Join({root, historyObjectDir(kind)});
    base::Result<std::vector<DirEntry>> entries = sorted ? readDirSorted(dir) : readDir(dir);
    if (!entries.ok()) {
      if (base::Is(entries.error(), base::ErrNotExist())) continue;
      return base::Errorf("tolq: list history objects: %w", entries.error());
    }
    for (const DirEntry& e : *entries) {
      std::string_view stem = e.name;
      if (stem.ends_with(".json")) stem.remove_suffix(5);
      const std::string digest = std::string(kDigestPrefix) + std::string(stem);
      if (!WellFormedDigest(digest)) continue;
      if (base::filepath::Base(historyObjectPath(kind, digest)) != e.name) continue;
      if (e.type != S_IFREG) continue;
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

base::Result<std::map<std::string, StoredHistoryObject>> looseHistoryObjects(const std::string& root) {
  return listLooseHistoryObjects(root, std::numeric_limits<int64_t>::max(), /*sorted=*/true);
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
  // history is not queried object by object on every commit; the decision
  // needs no order, so the directories are not sorted either.
  base::Result<std::map<std::string, StoredHistoryObject>> loose =
      listLooseHistoryObjects(root, kCompactionThreshold, /*sorted=*/false);
  if (!loose.ok()) return;
  if (historyCompactionDue(*loose)) (void)compactStoryHistoryLocked(ctx, root, lock);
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
