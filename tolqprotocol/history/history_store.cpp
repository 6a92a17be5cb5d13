#include "tolqprotocol/history/history_store.h"

#include <sys/stat.h>

#include <set>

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

// Adds the loose objects among entries of kind's directory dir to out,
// replacing what out holds for the same digest.
base::Error addLooseHistoryObjects(HistoryObjectKind kind, const std::string& dir, const std::vector<DirEntry>& entries,
                                   std::map<std::string, StoredHistoryObject>* out) {
  for (const DirEntry& e : entries) {
    const std::string digest = looseObjectDigest(kind, e);
    if (digest.empty()) continue;
    base::Result<FileInfo> st = statNoFollow(base::filepath::Join({dir, e.name}));
    if (!st.ok()) return base::Errorf("tolq: inspect history object: %w", st.error());
    if ((st->mode & S_IFMT) != S_IFREG) continue;
    (*out)[digest] = StoredHistoryObject{kind, st->size};
  }
  return base::Error();
}

// The count behind storyHistoryCompactionDue, fed the directories' entries
// as they are read. No object is queried while 1,024 or fewer loose names
// were offered (no more small objects can be found among them); past that,
// each is queried as it comes, until one makes compaction due.
class SmallObjectCount {
 public:
  // Counts the loose objects among entries of kind's directory dir; false
  // once the verdict is known (due, or a query failed), which ends the
  // listing. The snapshot directory is offered first.
  bool offer(HistoryObjectKind kind, const std::string& dir, const std::vector<DirEntry>& entries) {
    for (const DirEntry& e : entries) {
      std::string digest = looseObjectDigest(kind, e);
      if (digest.empty()) continue;
      if (kind == HistoryObjectKind::kSnapshot) {
        snapshots_.insert(digest);
      } else if (snapshots_.count(digest) != 0) {
        // A blob whose digest is also a loose snapshot counts, or not, by
        // the snapshot's size, as looseHistoryObjects keeps it.
        continue;
      }
      pending_.push_back(base::filepath::Join({dir, e.name}));
      if (++offered_ <= kCompactionThreshold) continue;
      for (const std::string& path : pending_) {
        if (!query(path)) return false;
      }
      pending_.clear();
    }
    return true;
  }

  bool due() const { return small_ > kCompactionThreshold; }
  bool failed() const { return failed_; }

 private:
  // Queries the loose object at path; false once the verdict is known.
  bool query(const std::string& path) {
    base::Result<FileInfo> st = statNoFollow(path);
    if (!st.ok()) {
      failed_ = true;
      return false;
    }
    if ((st->mode & S_IFMT) != S_IFREG || st->size > kMaxPackedObjectSize) return true;
    return ++small_ <= kCompactionThreshold;
  }

  std::set<std::string> snapshots_;   // the digests of the snapshots offered
  std::vector<std::string> pending_;  // offered, not yet queried
  int64_t offered_ = 0;
  int64_t small_ = 0;
  bool failed_ = false;
};

}  // namespace

bool storyHistoryCompactionDue(const std::string& root) {
  // Each directory is read batch by batch, and the reading stops at the
  // object that makes compaction due: a store far past the threshold costs
  // about what one just past it costs.
  SmallObjectCount count;
  for (HistoryObjectKind kind : {HistoryObjectKind::kSnapshot, HistoryObjectKind::kBlob}) {
    const std::string dir = base::filepath::Join({root, historyObjectDir(kind)});
    base::Error err =
        readDirBatches(dir, [&](std::vector<DirEntry> entries) { return count.offer(kind, dir, entries); });
    if (count.failed() || (err && !base::Is(err, base::ErrNotExist()))) return false;
    if (count.due()) return true;
  }
  return false;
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
    // The snapshots come second: a snapshot replaces a blob of its digest.
    if (base::Error err = addLooseHistoryObjects(kind, dir, *entries, &out)) return err;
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
