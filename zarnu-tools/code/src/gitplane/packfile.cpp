#include "zarnu-tools/code/src/gitplane/packfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <unordered_set>

#include "base/format.h"

namespace tools::gitplane {

namespace {

constexpr size_t kOidSize = 20;
constexpr size_t kTrailerSize = 20;
// The most bytes one byte of a deflate stream inflates to, rounded up.
constexpr uint64_t kMaxInflateRatio = 1032;
// A delta chain deeper than this is refused as damaged: Git writes none
// past 4095.
constexpr size_t kMaxChainDepth = 10000;
// What a copy instruction whose size bytes are all absent yields.
constexpr uint64_t kDefaultCopy = 0x10000;
// The most bytes one instruction of a delta yields: a copy names its size
// in up to three bytes.
constexpr uint64_t kMaxInstructionYield = 0xffffff;

// A file mapped read-only for the life of the value.
class Mapped {
 public:
  Mapped() = default;
  ~Mapped() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;

  bool Open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    if (ok) {
      void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      ok = p != MAP_FAILED;
      if (ok) {
        data_ = static_cast<const char*>(p);
        size_ = static_cast<size_t>(st.st_size);
      }
    }
    ::close(fd);
    return ok;
  }
  std::string_view bytes() const { return {data_, size_}; }

 private:
  const char* data_ = nullptr;
  size_t size_ = 0;
};

uint32_t be32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | uint32_t{u[3]};
}

base::Error malformed(uint64_t offset) { return base::Errorf("malformed pack entry at offset %d", offset); }

// The little-endian base-128 size at the front of a delta.
bool deltaSize(std::string_view d, size_t* at, uint64_t* out) {
  uint64_t v = 0;
  int shift = 0;
  while (*at < d.size()) {
    const auto c = static_cast<unsigned char>(d[(*at)++]);
    v |= uint64_t{c & 0x7fu} << shift;
    shift += 7;
    if ((c & 0x80u) == 0) {
      *out = v;
      return true;
    }
    if (shift > 63) return false;
  }
  return false;
}

}  // namespace

const char* PackTypeName(PackType t) {
  switch (t) {
    case PackType::kCommit:
      return "commit";
    case PackType::kTree:
      return "tree";
    case PackType::kBlob:
      return "blob";
    case PackType::kTag:
      return "tag";
    default:
      return "";
  }
}

size_t OidHash::operator()(const git_oid& id) const {
  size_t h;
  std::memcpy(&h, id.id, sizeof h);
  return h;
}
bool OidEqual::operator()(const git_oid& a, const git_oid& b) const { return git_oid_equal(&a, &b) != 0; }

struct PackStore::Pack {
  Mapped idx;
  Mapped pack;
  uint32_t count = 0;
  const char* fanout = nullptr;
  const char* oids = nullptr;
  const char* crcs = nullptr;
  const char* offsets32 = nullptr;
  const char* offsets64 = nullptr;
  size_t offsets64_count = 0;
  // Every entry's offset with its position in the index, by offset: where
  // an entry ends, and which object an offset delta names.
  std::vector<std::pair<uint64_t, uint32_t>> by_offset;

  uint64_t offsetOf(uint32_t i) const {
    const uint32_t o = be32(offsets32 + 4 * size_t{i});
    if ((o & 0x80000000u) == 0) return o;
    const size_t j = o & 0x7fffffffu;
    if (j >= offsets64_count) return UINT64_MAX;
    return (uint64_t{be32(offsets64 + 8 * j)} << 32) | be32(offsets64 + 8 * j + 4);
  }

  // Reads the index and checks that it fits its pack: the fan-out never
  // falls and ends at the count, the names ascend, every offset (the
  // 64-bit table's too) names a distinct place inside the pack's entries.
  // False when it does not, and the pack is then left out.
  bool Load() {
    std::string_view i = idx.bytes();
    std::string_view p = pack.bytes();
    if (i.size() < 8 + 256 * 4 + 2 * kTrailerSize || std::memcmp(i.data(), "\377tOc", 4) != 0 ||
        be32(i.data() + 4) != 2) {
      return false;
    }
    if (p.size() < 12 + kTrailerSize || std::memcmp(p.data(), "PACK", 4) != 0) return false;
    const uint32_t version = be32(p.data() + 4);
    if (version != 2 && version != 3) return false;
    fanout = i.data() + 8;
    for (size_t k = 1; k < 256; ++k) {
      if (be32(fanout + 4 * k) < be32(fanout + 4 * (k - 1))) return false;
    }
    count = be32(fanout + 255 * 4);
    const size_t base_size = 8 + 256 * 4 + size_t{count} * (kOidSize + 4 + 4);
    if (i.size() < base_size + 2 * kTrailerSize) return false;
    const size_t extra = i.size() - base_size - 2 * kTrailerSize;
    if (extra % 8 != 0) return false;
    if (be32(p.data() + 8) != count) return false;
    // Every entry takes at least a byte of the pack.
    if (count > p.size() - 12 - kTrailerSize) return false;
    oids = fanout + 256 * 4;
    crcs = oids + size_t{count} * kOidSize;
    offsets32 = crcs + size_t{count} * 4;
    offsets64 = offsets32 + size_t{count} * 4;
    offsets64_count = extra / 8;
    for (uint32_t k = 1; k < count; ++k) {
      if (std::memcmp(oids + size_t{k - 1} * kOidSize, oids + size_t{k} * kOidSize, kOidSize) >= 0) return false;
    }
    for (uint32_t k = 0; k < count; ++k) {
      const unsigned char first = static_cast<unsigned char>(oids[size_t{k} * kOidSize]);
      if (k < (first == 0 ? 0 : be32(fanout + 4 * (size_t{first} - 1))) || k >= be32(fanout + 4 * size_t{first})) {
        return false;
      }
    }
    by_offset.reserve(count);
    for (uint32_t k = 0; k < count; ++k) {
      const uint64_t o = offsetOf(k);
      if (o < 12 || o >= p.size() - kTrailerSize) return false;
      by_offset.emplace_back(o, k);
    }
    std::sort(by_offset.begin(), by_offset.end());
    for (size_t k = 1; k < by_offset.size(); ++k) {
      if (by_offset[k].first == by_offset[k - 1].first) return false;
    }
    return true;
  }

  std::optional<uint32_t> Find(const git_oid& id) const {
    const unsigned char first = id.id[0];
    uint32_t lo = first == 0 ? 0 : be32(fanout + 4 * (size_t{first} - 1));
    uint32_t hi = be32(fanout + 4 * size_t{first});
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      const int c = std::memcmp(oids + size_t{mid} * kOidSize, id.id, kOidSize);
      if (c == 0) return mid;
      if (c < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return std::nullopt;
  }

  // Where the entry at offset ends (the next entry, or the trailer).
  uint64_t EndOf(uint64_t offset) const {
    auto it = std::upper_bound(by_offset.begin(), by_offset.end(), std::make_pair(offset, UINT32_MAX));
    return it == by_offset.end() ? pack.bytes().size() - kTrailerSize : it->first;
  }

  std::optional<uint32_t> PositionAt(uint64_t offset) const {
    auto it = std::lower_bound(by_offset.begin(), by_offset.end(), std::make_pair(offset, uint32_t{0}));
    if (it == by_offset.end() || it->first != offset) return std::nullopt;
    return it->second;
  }
};

base::Result<EntryHeader> ParseEntryHeader(std::string_view pack, uint64_t offset) {
  if (offset >= pack.size()) return malformed(offset);
  std::string_view raw = pack.substr(offset);
  size_t i = 0;
  auto c = static_cast<unsigned char>(raw[i++]);
  EntryHeader h;
  h.type = static_cast<PackType>((c >> 4) & 7);
  uint64_t size = c & 15u;
  int shift = 4;
  while (c & 0x80u) {
    if (i >= raw.size() || shift > 60) return malformed(offset);
    c = static_cast<unsigned char>(raw[i++]);
    // A size that does not fit 64 bits.
    if (shift > 57 && (uint64_t{c & 0x7fu} >> (64 - shift)) != 0) return malformed(offset);
    size |= uint64_t{c & 0x7fu} << shift;
    shift += 7;
  }
  h.size = size;
  switch (h.type) {
    case PackType::kCommit:
    case PackType::kTree:
    case PackType::kBlob:
    case PackType::kTag:
      break;
    case PackType::kOfsDelta: {
      if (i >= raw.size()) return malformed(offset);
      c = static_cast<unsigned char>(raw[i++]);
      uint64_t back = c & 0x7fu;
      while (c & 0x80u) {
        if (i >= raw.size() || back > (UINT64_MAX >> 8)) return malformed(offset);
        c = static_cast<unsigned char>(raw[i++]);
        back = ((back + 1) << 7) | (c & 0x7fu);
      }
      if (back == 0 || back > offset) return malformed(offset);
      h.base_offset = offset - back;
      break;
    }
    case PackType::kRefDelta: {
      if (raw.size() - i < kOidSize) return malformed(offset);
      git_oid base;
      std::memcpy(base.id, raw.data() + i, kOidSize);
      h.ref_base = base;
      i += kOidSize;
      break;
    }
    default:
      return malformed(offset);
  }
  h.length = i;
  return h;
}

base::Result<std::string> InflateExact(std::string_view in, uint64_t size, size_t* consumed) {
  const base::Error wrong = base::Error::New("zlib: the stored object does not inflate to its size");
  if (consumed != nullptr) *consumed = 0;
  // What the bytes on hand can inflate to at most: deflate's best ratio is
  // about 1032 to 1, and a zlib stream has a few bytes of its own.
  if (size > (uint64_t{in.size()} + 1) * kMaxInflateRatio) return wrong;
  std::string out;
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return base::Error::New("zlib: cannot start inflating");
  std::unique_ptr<z_stream, int (*)(z_stream*)> ended(&zs, inflateEnd);
  size_t in_at = 0;
  uint64_t produced = 0;
  // One byte past size, so that a stream that holds more than size is
  // told from one that ends there.
  char spare = 0;
  bool spare_given = false;
  try {
    // The output grows as the stream fills it, from a first part of at
    // most 1 MiB: a size no bytes back fill never allocates.
    out.resize(static_cast<size_t>(std::min<uint64_t>(size, 1u << 20)));
    while (true) {
      if (zs.avail_in == 0 && in_at < in.size()) {
        const size_t n = std::min<size_t>(in.size() - in_at, UINT32_MAX);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + in_at));
        zs.avail_in = static_cast<uInt>(n);
        in_at += n;
      }
      if (zs.avail_out == 0) {
        if (produced < out.size()) {
          zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
          zs.avail_out = static_cast<uInt>(std::min<uint64_t>(out.size() - produced, UINT32_MAX));
        } else if (produced < size) {
          out.resize(static_cast<size_t>(std::min<uint64_t>(size, uint64_t{out.size()} * 2)));
          continue;
        } else if (!spare_given) {
          zs.next_out = reinterpret_cast<Bytef*>(&spare);
          zs.avail_out = 1;
          spare_given = true;
        } else {
          return wrong;  // more than size
        }
      }
      const uInt before = zs.avail_out;
      const int rc = inflate(&zs, Z_NO_FLUSH);
      if (!spare_given) produced += before - zs.avail_out;
      if (spare_given && zs.avail_out == 0) return wrong;  // more than size
      if (rc == Z_STREAM_END) break;
      if (rc == Z_BUF_ERROR && zs.avail_in == 0 && in_at == in.size()) return wrong;  // cut short
      if (rc != Z_OK && rc != Z_BUF_ERROR) return wrong;
    }
  } catch (const std::exception&) {
    return base::Errorf("zlib: cannot hold an object of %d bytes", size);
  }
  if (produced != size) return wrong;
  if (consumed != nullptr) *consumed = in_at - zs.avail_in;
  return out;
}

PackStore::~PackStore() = default;

base::Result<std::unique_ptr<PackStore>> PackStore::Open(const std::string& objects_dir, size_t cache_bytes) {
  std::unique_ptr<PackStore> store(new PackStore());
  store->cache_limit_ = cache_bytes;
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::path(objects_dir) / "pack";
  std::vector<std::string> names;
  for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 4 && name.ends_with(".idx")) names.push_back(name.substr(0, name.size() - 4));
  }
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return base::Errorf("read %s: %s", dir.string(), ec.message());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    auto pack = std::make_unique<Pack>();
    if (!pack->idx.Open((dir / (name + ".idx")).string()) || !pack->pack.Open((dir / (name + ".pack")).string())) {
      continue;
    }
    if (pack->Load()) store->packs_.push_back(std::move(pack));
  }
  return store;
}

std::optional<PackStore::Location> PackStore::Find(const git_oid& id) const {
  for (size_t i = 0; i < packs_.size(); ++i) {
    if (std::optional<uint32_t> k = packs_[i]->Find(id)) {
      return Location{static_cast<uint32_t>(i), packs_[i]->offsetOf(*k)};
    }
  }
  return std::nullopt;
}

std::optional<git_oid> PackStore::oidAt(const Pack& pack, uint64_t offset) const {
  std::optional<uint32_t> k = pack.PositionAt(offset);
  if (!k) return std::nullopt;
  git_oid id;
  std::memcpy(id.id, pack.oids + size_t{*k} * kOidSize, kOidSize);
  return id;
}

base::Result<PackStore::Entry> PackStore::Stored(const Location& at) const {
  if (at.pack >= packs_.size()) return malformed(at.offset);
  const Pack& pack = *packs_[at.pack];
  std::string_view bytes = pack.pack.bytes();
  const uint64_t end = pack.EndOf(at.offset);
  if (at.offset >= end || end > bytes.size()) return malformed(at.offset);
  std::string_view raw = bytes.substr(at.offset, end - at.offset);
  base::Result<EntryHeader> head = ParseEntryHeader(bytes, at.offset);
  if (!head.ok()) return head.error();
  if (head->length > raw.size()) return malformed(at.offset);
  Entry e;
  e.type = head->type;
  e.size = head->size;
  if (head->base_offset) {
    e.base_offset = head->base_offset;
    e.base = oidAt(pack, *e.base_offset);
    if (!e.base) return malformed(at.offset);
  } else {
    e.base = head->ref_base;
  }
  const size_t i = head->length;
  e.header_less = raw.substr(i);
  e.raw = raw;
  std::optional<uint32_t> k = pack.PositionAt(at.offset);
  const uLong crc = crc32_z(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  e.crc_ok = k && crc == be32(pack.crcs + 4 * size_t{*k});
  return e;
}

const std::string* PackStore::cached(uint32_t pack, uint64_t offset, PackType* type) {
  auto it = cache_index_.find((uint64_t{pack} << 48) ^ offset);
  if (it == cache_index_.end() || it->second->pack != pack || it->second->offset != offset) return nullptr;
  lru_.splice(lru_.begin(), lru_, it->second);
  *type = it->second->type;
  return &it->second->data;
}

void PackStore::keep(uint32_t pack, uint64_t offset, PackType type, const std::string& data) {
  // The bound grows with the largest tree kept, so that the versions of a
  // tree larger than the set bound that one stored chain holds stay kept
  // (each pack Git writes as a history grows holds about ten versions of
  // such a tree, one of them whole): each read of such a tree would
  // otherwise resolve its chain again. Any other object over half the bound
  // is not kept.
  if (type == PackType::kTree) largest_tree_ = std::max(largest_tree_, data.size());
  const size_t limit = std::max(cache_limit_, kLargestTreeCopies * largest_tree_);
  if (type != PackType::kTree && data.size() > limit / 2) return;
  const uint64_t key = (uint64_t{pack} << 48) ^ offset;
  if (cache_index_.count(key) != 0) return;
  lru_.push_front(Cached{pack, offset, type, data});
  cache_index_[key] = lru_.begin();
  cache_bytes_ += data.size();
  while (cache_bytes_ > limit && !lru_.empty()) {
    cache_bytes_ -= lru_.back().data.size();
    cache_index_.erase((uint64_t{lru_.back().pack} << 48) ^ lru_.back().offset);
    lru_.pop_back();
  }
}

base::Result<PackStore::Object> PackStore::Read(const Location& at) {
  // The chain from at down to a whole object or a cached one, walked
  // without recursion; then each delta is applied on the way back up.
  std::vector<Location> chain;
  std::unordered_set<uint64_t> seen;  // by pack and offset: a ref delta may name its own descendant
  Location cur = at;
  Object base;
  for (size_t depth = 0;; ++depth) {
    if (depth > kMaxChainDepth) return base::Errorf("pack entry at offset %d: its delta chain is too deep", at.offset);
    if (!seen.insert((uint64_t{cur.pack} << 48) ^ cur.offset).second) {
      return base::Errorf("pack entry at offset %d: its delta chain comes back to itself", at.offset);
    }
    PackType type;
    if (const std::string* hit = cached(cur.pack, cur.offset, &type)) {
      base.type = type;
      base.data = *hit;
      break;
    }
    base::Result<Entry> e = Stored(cur);
    if (!e.ok()) return e.error();
    if (e->type != PackType::kOfsDelta && e->type != PackType::kRefDelta) {
      base::Result<std::string> data = InflateExact(e->header_less, e->size);
      if (!data.ok()) return data.error();
      base.type = e->type;
      base.data = std::move(*data);
      if (!chain.empty()) keep(cur.pack, cur.offset, base.type, base.data);
      break;
    }
    chain.push_back(cur);
    std::optional<Location> next;
    if (e->base_offset) {
      next = Location{cur.pack, *e->base_offset};  // an offset delta's base is in the same pack
    } else {
      next = Find(*e->base);
    }
    if (!next) return base::Errorf("pack entry at offset %d: its delta base is in no pack", cur.offset);
    cur = *next;
  }
  while (!chain.empty()) {
    const Location d = chain.back();
    chain.pop_back();
    base::Result<Entry> e = Stored(d);
    if (!e.ok()) return e.error();
    base::Result<std::string> delta = InflateExact(e->header_less, e->size);
    if (!delta.ok()) return delta.error();
    base::Result<std::string> applied = ApplyDelta(base.data, *delta);
    if (!applied.ok()) return base::Errorf("pack entry at offset %d: %w", d.offset, applied.error());
    base.data = std::move(*applied);
    if (!chain.empty() || d.offset != at.offset) keep(d.pack, d.offset, base.type, base.data);
  }
  // The object read is kept too: the next version of a tree is usually a
  // delta on this one.
  keep(at.pack, at.offset, base.type, base.data);
  return base;
}

base::Result<std::string> ApplyDelta(std::string_view base, std::string_view delta) {
  size_t at = 0;
  uint64_t source_size = 0;
  uint64_t target_size = 0;
  if (!deltaSize(delta, &at, &source_size) || !deltaSize(delta, &at, &target_size) || source_size != base.size()) {
    return base::Error::New("bad delta");
  }
  // Each instruction takes at least a byte and yields at most 0xffffff
  // bytes; a target larger than that is none this delta can make.
  if (target_size / kMaxInstructionYield > delta.size() - at) return base::Error::New("bad delta");
  std::string out;
  try {
    // A target's bytes are mostly its base's and the delta's own: room for
    // those is made at once, and the rest as it comes.
    out.reserve(static_cast<size_t>(std::min<uint64_t>(target_size, uint64_t{base.size()} + delta.size())));
  } catch (const std::exception&) {
    return base::Error::New("bad delta");
  }
  while (at < delta.size()) {
    const auto op = static_cast<unsigned char>(delta[at++]);
    if (op & 0x80u) {
      uint64_t offset = 0;
      uint64_t size = 0;
      for (int b = 0; b < 4; ++b) {
        if (op & (1u << b)) {
          if (at >= delta.size()) return base::Error::New("bad delta");
          offset |= uint64_t{static_cast<unsigned char>(delta[at++])} << (8 * b);
        }
      }
      for (int b = 0; b < 3; ++b) {
        if (op & (0x10u << b)) {
          if (at >= delta.size()) return base::Error::New("bad delta");
          size |= uint64_t{static_cast<unsigned char>(delta[at++])} << (8 * b);
        }
      }
      if (size == 0) size = kDefaultCopy;
      if (offset + size > base.size() || out.size() + size > target_size) return base::Error::New("bad delta");
      try {
        out.append(base.substr(offset, size));
      } catch (const std::exception&) {
        return base::Error::New("bad delta");
      }
    } else if (op != 0) {
      if (op > delta.size() - at || out.size() + op > target_size) return base::Error::New("bad delta");
      try {
        out.append(delta.substr(at, op));
      } catch (const std::exception&) {
        return base::Error::New("bad delta");
      }
      at += op;
    } else {
      return base::Error::New("bad delta");
    }
  }
  if (out.size() != target_size) return base::Error::New("bad delta");
  return out;
}

}  // namespace tools::gitplane
