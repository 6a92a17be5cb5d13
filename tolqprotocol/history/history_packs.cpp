/*
 * Finds and reads history objects stored in packs, where a pack is a data file of concatenated
 * objects and a JSON index giving each object's digest, offset and size. Loading reads every index
 * below a package root and keeps the list in a process-wide map under a mutex, to be reused while
 * the packs directory's file information is unchanged. A lookup searches the packs in turn, and a
 * read then takes the object's range from the data file and checks its digest. An index must pass
 * validation before its pack is used, because the binary search relies on its order and the range
 * read on its having at least one object.
 */
#include "tolqprotocol/history/history_packs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

#include "base/filepath.h"
#include "base/format.h"
#include "base/syserror.h"
#include "tolqprotocol/core/digest_form.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/object_names.h"
#include "tolqprotocol/history/package_reader.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/dirlist.h"
#include "tolqprotocol/store/servedcache.h"

namespace tolq {

namespace {

// A list kept for one package root with the packs directory's information
// at listing time.
struct HistoryPackSet {
  // Taken before the directory is listed, so a pack added during the listing can still show as a
  // difference at the next load.
  FileInfo info;
  // Shared and const, so a caller can go on using a list after it has been replaced or dropped
  // here.
  std::shared_ptr<const HistoryPackList> packs;
};

// The mutex covers only the map operations, not the loading. Two threads that both miss may each
// read the indexes, and the later Put wins.
class KeptPackLists {
 public:
  std::optional<HistoryPackSet> Get(const std::string& root) {
    std::lock_guard lock(mu_);
    auto it = sets_.find(root);
    if (it == sets_.end()) return std::nullopt;
    // Returns a copy made under the lock; a reference into the map could be invalidated by a Drop
    // on another thread.
    return it->second;
  }
  void Put(const std::string& root, HistoryPackSet set) {
    std::lock_guard lock(mu_);
    sets_[root] = std::move(set);
  }
  void Drop(const std::string& root) {
    std::lock_guard lock(mu_);
    sets_.erase(root);
  }

 private:
  std::mutex mu_;
  std::map<std::string, HistoryPackSet> sets_;
};

KeptPackLists& Kept() {
  // Allocated once and never destroyed, so it stays usable by code that runs during static
  // destruction.
  static auto* kept = new KeptPackLists();
  return *kept;
}

// The endings of a pack's index and data file names.
constexpr std::string_view kIndexExt = ".json";
constexpr std::string_view kDataExt = ".pack";

// Gives a package-relative path and does not check hex; callers join it to the root themselves or
// pass it to a reader that takes the root.
std::string PackFile(std::string_view hex, std::string_view ext) {
  std::string p(kHistoryPacksDir);
  p.push_back('/');
  p.append(hex);
  p.append(ext);
  return p;
}

}  // namespace

const jsonx::RecordDesc& HistoryPackObject::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("digest", &HistoryPackObject::digest),
      jsonx::Field("offset", &HistoryPackObject::offset),
      jsonx::Field("size", &HistoryPackObject::size),
  });
  return *d;
}

const jsonx::RecordDesc& HistoryPackIndex::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("schemaVersion", &HistoryPackIndex::schema_version),
      jsonx::Field("pack", &HistoryPackIndex::pack),
      jsonx::Field("objects", &HistoryPackIndex::objects),
  });
  return *d;
}

// Requires the objects to fill the data file from offset 0 without gaps or overlaps, in strictly
// rising digest order. With sizes 10 and 5 the offsets must be 0 and 10, and a third object must
// start at 15.
base::Error HistoryPackIndex::Validate() const {
  if (schema_version != kHistoryPackIndexSchema || !WellFormedDigest(pack) || objects.empty()) {
    return Nonconform("invalid history pack index");
  }
  int64_t total = 0;
  for (size_t i = 0; i < objects.size(); ++i) {
    const HistoryPackObject& o = objects[i];
    // The unsigned cast lets one comparison refuse both ends of the range, since a size of -1
    // becomes a huge number. The strict digest comparison also refuses duplicates.
    if (!WellFormedDigest(o.digest) || o.offset != total ||
        static_cast<uint64_t>(o.size) > static_cast<uint64_t>(kMaxPackedObjectSize) ||
        (i > 0 && !(o.digest > objects[i - 1].digest))) {
      return Nonconform("invalid or unordered history pack object %q", o.digest);
    }
    total += o.size;
  }
  return base::Error();
}

std::optional<HistoryPackObject> HistoryPack::find(std::string_view digest) const {
  const auto& objects = index.objects;
  // Needs the sorted order that Validate enforces. The search stops at the first digest not below
  // the wanted one, so equality must still be checked.
  auto it = std::lower_bound(objects.begin(), objects.end(), digest,
                             [](const HistoryPackObject& o, std::string_view d) { return o.digest < d; });
  if (it == objects.end() || it->digest != digest) return std::nullopt;
  return *it;
}

std::string HistoryPack::dataPath() const { return PackFile(hex, kDataExt); }

std::string HistoryPack::indexPath() const { return PackFile(hex, kIndexExt); }

bool isHistoryPackFileName(std::string_view name) {
  return isDigestFileName(name, kIndexExt) || isDigestFileName(name, kDataExt);
}

base::Result<HistoryPack> readHistoryPackIndex(const std::string& root, std::string_view hex) {
  const std::string rel = PackFile(hex, kIndexExt);
  base::Result<std::string> bytes = readSnapshotRegularFile(root, rel);
  if (!bytes.ok()) return bytes.error();
  // Tested before decoding, because a Git LFS pointer is not JSON and would otherwise be reported
  // as a broken index instead of one not fetched.
  if (isGitLFSPointer(*bytes)) return notFetched(rel);
  HistoryPack pack;
  pack.hex = std::string(hex);
  if (base::Error err = jsonx::Unmarshal(*bytes, &pack.index)) {
    return Nonconform("decode history pack index %s: %v", hex, err);
  }
  if (base::Error err = pack.index.Validate()) return err;
  // Ties the index's content to its file name, so an index copied or renamed to another digest is
  // refused.
  if (pack.index.pack != std::string(kDigestPrefix) + std::string(hex)) {
    return Nonconform("history pack index %s names another pack", hex);
  }
  return pack;
}

base::Result<std::shared_ptr<const HistoryPackList>> loadHistoryPacks(const std::string& root) {
  const std::string dir = base::filepath::Join({root, kHistoryPacksDir});
  base::Result<FileInfo> st = statNoFollow(dir);
  if (!st.ok()) {
    // A package without a packs directory is an ordinary case and yields an empty list, which is
    // not kept.
    if (base::Is(st.error(), base::ErrNotExist())) return std::make_shared<const HistoryPackList>();
    return base::Errorf("tolq: inspect history packs: %w", st.error());
  }
  // Compares only the directory's own information; no index is opened on this path. It may precede
  // the directory test because only listings of real directories are ever kept.
  if (std::optional<HistoryPackSet> kept = Kept().Get(root); kept && unchangedServedFile(kept->info, *st)) {
    return kept->packs;
  }
  if ((st->mode & S_IFMT) != S_IFDIR) return Nonconform("history pack directory is not a directory");
  base::Result<std::vector<DirEntry>> entries = readDirSorted(dir);
  if (!entries.ok()) return base::Errorf("tolq: list history packs: %w", entries.error());
  auto packs = std::make_shared<HistoryPackList>();
  for (const DirEntry& e : *entries) {
    std::string_view name = e.name;
    // Packs are discovered by their index, so a data file without one is ignored here.
    if (!name.ends_with(kIndexExt)) continue;
    name.remove_suffix(kIndexExt.size());
    if (name.starts_with(".")) continue;
    base::Result<HistoryPack> pack = readHistoryPackIndex(root, name);
    // One unreadable or invalid index fails the whole load, and nothing is kept, as Put is reached
    // only after every index has passed.
    if (!pack.ok()) return pack.error();
    packs->push_back(std::make_shared<const HistoryPack>(std::move(*pack)));
  }
  std::shared_ptr<const HistoryPackList> list = std::move(packs);
  Kept().Put(root, HistoryPackSet{*st, list});
  return list;
}

void forgetHistoryPacks(const std::string& root) { Kept().Drop(root); }

base::Result<std::optional<PackedHistoryObject>> findPackedHistoryObject(const std::string& root,
                                                                         std::string_view digest) {
  base::Result<std::shared_ptr<const HistoryPackList>> packs = loadHistoryPacks(root);
  if (!packs.ok()) return packs.error();
  // Packs are in the sorted order of the listing, so the first one wins when several hold the same
  // digest. The result shares ownership of its pack and outlives a dropped list.
  for (const std::shared_ptr<const HistoryPack>& pack : **packs) {
    if (std::optional<HistoryPackObject> entry = pack->find(digest)) {
      return std::optional<PackedHistoryObject>(PackedHistoryObject{pack, std::move(*entry)});
    }
  }
  return std::optional<PackedHistoryObject>();
}

base::Result<std::optional<std::string>> readPackedHistoryObject(const std::string& root, std::string_view digest) {
  // Runs at most twice. If the data file is gone on the first pass, the kept list may be stale, so
  // it is dropped and the object looked up afresh, perhaps in another pack. On the second pass a
  // missing file is reported as an error by the read.
  for (int attempt = 0;; ++attempt) {
    base::Result<std::optional<PackedHistoryObject>> found = findPackedHistoryObject(root, digest);
    if (!found.ok()) return found.error();
    if (!found->has_value()) return std::optional<std::string>();
    const PackedHistoryObject& object = **found;
    if (attempt == 0 && packageFileMissing(root, object.pack->dataPath())) {
      forgetHistoryPacks(root);
      continue;
    }
    base::Result<std::string> bytes = readPackRange(root, *object.pack, digest, object.entry.offset, object.entry.size);
    if (!bytes.ok()) return bytes.error();
    // The check that ties the returned bytes to the request; a short read ends here too, as its
    // bytes hash differently.
    if (snapshotDigest(*bytes) != digest) return Nonconform("packed history object %s is corrupt", digest);
    return std::optional<std::string>(std::move(*bytes));
  }
}

base::Result<std::string> readPackRange(const std::string& root, const HistoryPack& pack, std::string_view,
                                        int64_t offset, int64_t size) {
  const std::string rel = pack.dataPath();
  SnapshotReader reader(root);
  base::Result<SnapshotReader::Inspected> in = reader.inspect(rel);
  if (!in.ok()) return in.error();
  // Validate refuses an empty index, so a last object exists. Its end is the exact length of the
  // data file: offset 10 and size 5 call for 15 bytes.
  const HistoryPackObject& last = pack.index.objects.back();
  if (in->info.size != last.offset + last.size) {
    // A wrong size may mean that a Git LFS pointer lies in place of the data, so the file is read
    // to tell a pack not fetched from a damaged one.
    base::Result<std::string> whole = reader.read(rel);
    if (whole.ok() && isGitLFSPointer(*whole)) return notFetched(rel);
    return Nonconform("history pack %s has the wrong size", pack.hex);
  }
  base::Result<base::File> file = base::Fs().Open(in->path, O_RDONLY | O_NOFOLLOW, 0);
  if (!file.ok()) return base::Errorf("tolq: open history pack %s: %w", pack.hex, file.error());
  // A negative size is clamped to 0, since the cast to size_t would turn it into an enormous
  // allocation.
  std::string out(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
  base::Result<size_t> n = base::Fs().ReadAt(*file, out.data(), out.size(), offset);
  (void)base::Fs().Close(*file);  // opened for reading: a failed close loses nothing
  if (!n.ok()) return base::Errorf("tolq: read history pack %s: %w", pack.hex, n.error());
  // Cuts the buffer to what was read, so that zero filling never passes for file content.
  out.resize(*n);
  return out;
}

}  // namespace tolq
