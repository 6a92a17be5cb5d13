#include "tolqprotocol/store/servedcache.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/fsys.h"
#include "base/syserror.h"
#include "tolqprotocol/store/readcost.h"

namespace tolq {

namespace {

int64_t Nanos(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

// What a map node and its shared entry cost beside their texts.
constexpr int64_t kEntryOverhead = 128;

// Puts value under key, keeping total the sum of the map's entry sizes; an
// entry that would take the total past limit empties the map first (no
// single entries are evicted).
template <class Map, class V>
void PutBounded(Map& map, int64_t& total, int64_t limit, const std::string& key, std::shared_ptr<const V> value,
                int64_t (*size_of)(const std::string&, const V&)) {
  const int64_t size = size_of(key, *value);
  auto it = map.find(key);
  const int64_t replaced = it == map.end() ? 0 : size_of(key, *it->second);
  int64_t next = total + size - replaced;
  if (next > limit) {
    map.clear();
    next = size;
  }
  map[key] = std::move(value);
  total = next;
}

}  // namespace

FileInfo fileInfoOf(const struct stat& st) {
  FileInfo info;
  info.device = static_cast<uint64_t>(st.st_dev);
  info.inode = static_cast<uint64_t>(st.st_ino);
  info.mode = st.st_mode;
  info.size = static_cast<int64_t>(st.st_size);
  info.modified_ns = Nanos(st.st_mtim);
  info.changed_ns = Nanos(st.st_ctim);
  return info;
}

base::Result<FileInfo> statNoFollow(const std::string& path) {
  base::Result<struct stat> got = base::Fs().Lstat(path);
  if (!got.ok()) return got.error();
  return fileInfoOf(*got);
}

bool unchangedServedFile(const FileInfo&, const FileInfo&) { return false; }

bool settled(const FileInfo&, std::chrono::system_clock::time_point) { return false; }

ServedFileCache::ServedFileCache(ServedCacheTests tests, int64_t served_limit, int64_t dir_limit)
    : tests_(tests), served_limit_(served_limit), dir_limit_(dir_limit) {}

int64_t ServedFileCache::SizeOf(const std::string& path, const ServedEntry& e) {
  return kEntryOverhead + static_cast<int64_t>(path.size() + e.digest.size() + e.bytes.size());
}

int64_t ServedFileCache::SizeOf(const std::string& path, const DirListing& l) {
  int64_t size = kEntryOverhead + static_cast<int64_t>(path.size());
  for (const DirEntry& e : l.entries) size += static_cast<int64_t>(sizeof(DirEntry) + e.name.size());
  return size;
}

std::shared_ptr<const ServedEntry> ServedFileCache::Cached(const std::string& path, const FileInfo& current) const {
  // Every reader of a served file asks here; a cache that admits nothing
  // holds nothing to find.
  if (keepsNothing()) return nullptr;
  std::shared_ptr<const ServedEntry> entry;
  {
    std::lock_guard lock(mu_);
    auto it = served_.find(path);
    if (it == served_.end()) return nullptr;
    entry = it->second;
  }
  if (!tests_.unchanged(entry->info, current)) return nullptr;
  return entry;
}

void ServedFileCache::Remember(const std::string& path, TimePoint read_began, const FileInfo& info,
                               std::string_view digest, std::string_view bytes) {
  if (!tests_.settled(info, read_began)) return;
  auto entry = std::make_shared<const ServedEntry>(ServedEntry{info, std::string(digest), std::string(bytes)});
  std::lock_guard lock(mu_);
  PutBounded(served_, served_total_, served_limit_, path, std::move(entry), &SizeOf);
}

base::Result<std::vector<DirEntry>> ServedFileCache::ListDir(const std::string& dir) {
  // With the settled test that admits nothing, no listing is ever kept, so
  // the status query could serve neither a hit nor an offer: the directory
  // is listed at once, and queried only when the listing fails, so that a
  // directory that cannot be queried fails as the query does.
  if (keepsNothing()) return listUnkept(dir);
  const TimePoint began = std::chrono::system_clock::now();
  base::Result<FileInfo> info = statNoFollow(dir);
  if (!info.ok()) return info.error();
  std::shared_ptr<const DirListing> kept;
  {
    std::lock_guard lock(mu_);
    auto it = dirs_.find(dir);
    if (it != dirs_.end()) kept = it->second;
  }
  if (kept != nullptr && tests_.unchanged(kept->info, *info)) return kept->entries;
  countStoryCost(StoryCost::kDirectoryListing, dir);
  base::Result<std::vector<DirEntry>> entries = readDirSorted(dir);
  if (!entries.ok()) return entries.error();
  if (tests_.settled(*info, began)) {
    auto listing = std::make_shared<const DirListing>(DirListing{*info, *entries});
    std::lock_guard lock(mu_);
    PutBounded(dirs_, dir_total_, dir_limit_, dir, std::move(listing), &SizeOf);
  }
  return entries;
}

namespace {

// What a listing that keeps nothing gives once dir was listed with listed
// (no error on success): a directory that cannot be queried fails as the
// query does; otherwise the listing is counted and listed returned.
base::Error SettleUnkeptListing(const std::string& dir, base::Error listed) {
  if (listed) {
    base::Result<FileInfo> info = statNoFollow(dir);
    if (!info.ok()) return info.error();
  }
  countStoryCost(StoryCost::kDirectoryListing, dir);
  return listed;
}

}  // namespace

base::Result<std::vector<DirEntry>> ServedFileCache::listUnkept(const std::string& dir) {
  base::Result<std::vector<DirEntry>> entries = readDirSorted(dir);
  if (base::Error err = SettleUnkeptListing(dir, entries.ok() ? base::Error() : entries.error())) return err;
  return entries;
}

base::Error ServedFileCache::ListDirBatches(const std::string& dir,
                                            const std::function<void(std::vector<DirEntry>)>& each) {
  if (!keepsNothing()) {
    base::Result<std::vector<DirEntry>> entries = ListDir(dir);
    if (!entries.ok()) return entries.error();
    each(std::move(*entries));
    return base::Error();
  }
  // As listUnkept, without the sorting.
  return SettleUnkeptListing(dir, readDirBatches(dir, [&](std::vector<DirEntry> batch) {
                               each(std::move(batch));
                               return true;
                             }));
}

int64_t ServedFileCache::served_bytes() const {
  std::lock_guard lock(mu_);
  return served_total_;
}

size_t ServedFileCache::served_entries() const {
  std::lock_guard lock(mu_);
  return served_.size();
}

int64_t ServedFileCache::dir_bytes() const {
  std::lock_guard lock(mu_);
  return dir_total_;
}

size_t ServedFileCache::dir_entries() const {
  std::lock_guard lock(mu_);
  return dirs_.size();
}

ServedFileCache& ProcessServedFileCache() {
  static ServedFileCache* const cache = new ServedFileCache;
  return *cache;
}

bool servedCacheKeepsNothing() { return ProcessServedFileCache().keepsNothing(); }

std::shared_ptr<const ServedEntry> cachedServed(const std::string& path, const FileInfo& current) {
  return ProcessServedFileCache().Cached(path, current);
}

void rememberServed(const std::string& path, std::chrono::system_clock::time_point read_began, const FileInfo& info,
                    std::string_view digest, std::string_view bytes) {
  ProcessServedFileCache().Remember(path, read_began, info, digest, bytes);
}

base::Result<std::vector<DirEntry>> listDirCached(const std::string& dir) {
  return ProcessServedFileCache().ListDir(dir);
}

base::Error listDirCachedInBatches(const std::string& dir, const std::function<void(std::vector<DirEntry>)>& each) {
  return ProcessServedFileCache().ListDirBatches(dir, each);
}

}  // namespace tolq
