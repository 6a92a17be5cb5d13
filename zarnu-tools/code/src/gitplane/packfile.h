// A read-only view of a repository's pack files, for building the pack a
// push sends: where an object is stored (pack and offset, through the
// version 2 index beside each pack), its stored entry as it stands (header,
// delta base, compressed bytes and their CRC-32, which the index records),
// and its whole content, with the deltas of a chain applied against a
// bounded cache of the bases met, so that reading many versions of one
// large tree does not rebuild each from the start of its chain. Objects
// that no pack holds (loose ones, those of another object store) are not
// found here: the caller reads them through libgit2. The packs are mapped
// when the store is opened; packs written later are not seen. One thread at
// a time.
//
//   base::Result<std::unique_ptr<PackStore>> packs = PackStore::Open(repo_path + "objects");
//   if (std::optional<PackStore::Location> at = (*packs)->Find(id)) {
//     base::Result<PackStore::Object> object = (*packs)->Read(*at);
//   }
#ifndef TOOLS_GITPLANE_PACKFILE_H_
#define TOOLS_GITPLANE_PACKFILE_H_

#include <git2/oid.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tools::gitplane {

// The object types of a pack entry, as the pack format numbers them.
enum class PackType : int {
  kCommit = 1,
  kTree = 2,
  kBlob = 3,
  kTag = 4,
  kOfsDelta = 6,
  kRefDelta = 7,
};

// The name Git gives a whole object of type t in its header ("commit",
// "tree", "blob", "tag"); empty for a delta type.
const char* PackTypeName(PackType t);

// The hash of an object id for unordered containers (its first bytes are
// already uniform).
struct OidHash {
  size_t operator()(const git_oid& id) const;
};
struct OidEqual {
  bool operator()(const git_oid& a, const git_oid& b) const;
};

class PackStore {
 public:
  // Where one object is stored: the pack's number in this store and the
  // entry's offset in it.
  struct Location {
    uint32_t pack = 0;
    uint64_t offset = 0;
  };

  // One stored entry as it stands in its pack.
  struct Entry {
    PackType type = PackType::kBlob;
    uint64_t size = 0;                    // of the content, or of the delta for a delta
    std::optional<git_oid> base;          // a delta's base, named (its offset resolved for an offset delta)
    std::optional<uint64_t> base_offset;  // an offset delta's base, in the same pack
    std::string_view header_less;         // the compressed bytes after the header and the base
    std::string_view raw;                 // the whole entry
    bool crc_ok = false;                  // raw matches the CRC-32 the index records
  };

  // An object's content.
  struct Object {
    PackType type = PackType::kBlob;  // commit, tree, blob or tag
    std::string data;
  };

  // The packs of objects_dir/pack, each with its version 2 index; a pack
  // whose index is missing, of another version or malformed is left out.
  // A missing pack folder gives an empty store.
  static base::Result<std::unique_ptr<PackStore>> Open(const std::string& objects_dir,
                                                       size_t cache_bytes = kDefaultCacheBytes);
  ~PackStore();
  PackStore(const PackStore&) = delete;
  PackStore& operator=(const PackStore&) = delete;

  // What the base cache holds at most, in bytes of content, unless twelve
  // copies of the largest tree it has kept are more: then it holds those.
  static constexpr size_t kDefaultCacheBytes = 96u << 20;
  static constexpr size_t kLargestTreeCopies = 12;

  // Where the first pack that holds id stores it; nothing when none does.
  std::optional<Location> Find(const git_oid& id) const;
  // The entry at at. Errors: a malformed or truncated entry.
  base::Result<Entry> Stored(const Location& at) const;
  // The object at at with its deltas applied. Errors: a malformed entry,
  // a delta whose base no pack holds (a thin pack's), a bad delta.
  base::Result<Object> Read(const Location& at);

 private:
  struct Pack;
  PackStore() = default;
  // The oid of the entry of pack starting at offset, found by its offset.
  std::optional<git_oid> oidAt(const Pack& pack, uint64_t offset) const;
  const std::string* cached(uint32_t pack, uint64_t offset, PackType* type);
  void keep(uint32_t pack, uint64_t offset, PackType type, const std::string& data);

  std::vector<std::unique_ptr<Pack>> packs_;
  size_t cache_limit_ = kDefaultCacheBytes;
  size_t cache_bytes_ = 0;
  size_t largest_tree_ = 0;
  struct Cached {
    uint32_t pack;
    uint64_t offset;
    PackType type;
    std::string data;
  };
  std::list<Cached> lru_;                                                  // most recent first
  std::unordered_map<uint64_t, std::list<Cached>::iterator> cache_index_;  // by pack and offset
};

// The header of the pack entry at offset of pack (a whole pack's bytes).
struct EntryHeader {
  PackType type = PackType::kBlob;
  uint64_t size = 0;                    // of the content, or of the delta
  std::optional<uint64_t> base_offset;  // an offset delta's base
  std::optional<git_oid> ref_base;      // a ref delta's base
  size_t length = 0;                    // of the header and the base named
};
// Errors: "malformed pack entry at offset <n>".
base::Result<EntryHeader> ParseEntryHeader(std::string_view pack, uint64_t offset);

// Inflates exactly size bytes from the zlib stream at the start of in;
// consumed, when given, is told how many bytes of in the stream took.
// Errors: a stream that does not inflate to size.
base::Result<std::string> InflateExact(std::string_view in, uint64_t size, size_t* consumed = nullptr);

// Applies the delta to base; the error "bad delta" when it does not fit.
base::Result<std::string> ApplyDelta(std::string_view base, std::string_view delta);

}  // namespace tools::gitplane

#endif  // TOOLS_GITPLANE_PACKFILE_H_
