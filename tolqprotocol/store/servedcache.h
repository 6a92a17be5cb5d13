// The served-file cache and the directory cache: the digest and bytes of a
// served story file (a package file outside history/), and the listing of a
// story directory, kept for reuse while the file system shows them
// unchanged. Both are bounded: the served-file cache by 256 MiB, the
// directory cache by 16 MiB, each counting its entries' paths and contents;
// an offer that would pass the bound empties that cache first.
//
// Reuse needs two tests: settled (may what was read be kept?) and
// unchangedServedFile (does the file information recorded then still show
// the same file?). File status cannot prove a file unchanged, so
// unchangedServedFile answers false for every pair and settled admits
// nothing: the process-wide caches never answer a hit and hold nothing. The
// class takes the two tests as parameters so that its bounds can be tested.
//
// One mutex per cache object guards its maps and totals and is held only to
// copy an entry in or out; stored entries never change. Safe from several
// threads.
//
//   std::shared_ptr<const tolq::ServedEntry> hit = tolq::cachedServed(path, info);
//   if (hit == nullptr) { ... read, digest ...; tolq::rememberServed(path, began, info, digest, bytes); }
#ifndef TOLQPROTOCOL_STORE_SERVEDCACHE_H_
#define TOLQPROTOCOL_STORE_SERVEDCACHE_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "tolqprotocol/store/dirlist.h"

namespace tolq {

// The file information a status query without following links gives.
struct FileInfo {
  uint64_t device = 0;
  uint64_t inode = 0;
  mode_t mode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;  // since the epoch
  int64_t changed_ns = 0;   // status change, since the epoch

  bool operator==(const FileInfo&) const = default;
};

// The information of path, links not followed; a SysError ("lstat <path>:
// ...") on failure.
base::Result<FileInfo> statNoFollow(const std::string& path);

// The file information a status (lstat or fstat) gives.
FileInfo fileInfoOf(const struct stat& st);

// Whether two observations show the same, unchanged file: false for every
// pair, since size, times and inode cannot rule out a change within one tick
// of the file system's clock.
bool unchangedServedFile(const FileInfo& earlier, const FileInfo& current);

// Whether unchangedServedFile accepts any pair at all: it never does, so a
// reader need not look up an earlier observation it could never reuse.
inline constexpr bool kServedFileReuse = false;

// Whether what was read of a file whose read began at read_began may be kept
// for reuse: never, as no kept entry could pass unchangedServedFile.
bool settled(const FileInfo& info, std::chrono::system_clock::time_point read_began);

// One cached served file; bytes is empty when only the digest was kept.
struct ServedEntry {
  FileInfo info;
  std::string digest;
  std::string bytes;
};

// The bounds, in bytes of paths, digests, contents and entry names.
inline constexpr int64_t kServedCacheLimit = 268435456;
inline constexpr int64_t kDirCacheLimit = 16777216;

// The two tests a cache asks before it keeps or reuses an entry.
struct ServedCacheTests {
  bool (*unchanged)(const FileInfo& earlier, const FileInfo& current) = unchangedServedFile;
  bool (*settled)(const FileInfo& info, std::chrono::system_clock::time_point read_began) = tolq::settled;
};

class ServedFileCache {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  explicit ServedFileCache(ServedCacheTests tests = ServedCacheTests{}, int64_t served_limit = kServedCacheLimit,
                           int64_t dir_limit = kDirCacheLimit);
  ServedFileCache(const ServedFileCache&) = delete;
  ServedFileCache& operator=(const ServedFileCache&) = delete;

  // Whether the settled test is the one that admits nothing, so that the
  // cache never holds an entry or a listing.
  bool keepsNothing() const { return tests_.settled == &tolq::settled; }

  // The entry kept for path when the unchanged test accepts its information
  // and current; else null (at once, with no lock, when it keeps nothing).
  std::shared_ptr<const ServedEntry> Cached(const std::string& path, const FileInfo& current) const;

  // Offers an entry: stored (replacing one for the same path) only when the
  // settled test admits info for read_began, and copied only then; a total
  // past the bound empties the cache first.
  void Remember(const std::string& path, TimePoint read_began, const FileInfo& info, std::string_view digest,
                std::string_view bytes);

  // The directory's entries sorted by name: the kept listing when the
  // unchanged test accepts the directory's information, else a fresh one
  // (counted as a directory listing, readcost.h, and kept when settled).
  // The status query's or the listing's error is returned unchanged.
  base::Result<std::vector<DirEntry>> ListDir(const std::string& dir);

  // ListDir's entries handed to each batch by batch in the directory's own
  // order, not sorted (a kept listing, or one that may be kept, as one
  // sorted batch). Counted and failing as ListDir; batches handed over
  // before a failure stand.
  base::Error ListDirBatches(const std::string& dir, const std::function<void(std::vector<DirEntry>)>& each);

  // What the caches hold now.
  int64_t served_bytes() const;
  size_t served_entries() const;
  int64_t dir_bytes() const;
  size_t dir_entries() const;

 private:
  struct DirListing {
    FileInfo info;
    std::vector<DirEntry> entries;
  };
  // ListDir for a cache that keeps no listing: the listing first, the
  // status query only to give its error when the listing fails.
  base::Result<std::vector<DirEntry>> listUnkept(const std::string& dir);
  static int64_t SizeOf(const std::string& path, const ServedEntry& e);
  static int64_t SizeOf(const std::string& path, const DirListing& l);

  const ServedCacheTests tests_;
  const int64_t served_limit_;
  const int64_t dir_limit_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<const ServedEntry>> served_;
  int64_t served_total_ = 0;
  std::map<std::string, std::shared_ptr<const DirListing>> dirs_;
  int64_t dir_total_ = 0;
};

// The process-wide caches, with the tests above.
ServedFileCache& ProcessServedFileCache();

// ProcessServedFileCache().keepsNothing(): true, so a reader need not note
// when its reads began.
bool servedCacheKeepsNothing();
// ProcessServedFileCache().Cached.
std::shared_ptr<const ServedEntry> cachedServed(const std::string& path, const FileInfo& current);
// ProcessServedFileCache().Remember.
void rememberServed(const std::string& path, std::chrono::system_clock::time_point read_began, const FileInfo& info,
                    std::string_view digest, std::string_view bytes);
// ProcessServedFileCache().ListDir.
base::Result<std::vector<DirEntry>> listDirCached(const std::string& dir);
// ProcessServedFileCache().ListDirBatches.
base::Error listDirCachedInBatches(const std::string& dir, const std::function<void(std::vector<DirEntry>)>& each);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORE_SERVEDCACHE_H_
