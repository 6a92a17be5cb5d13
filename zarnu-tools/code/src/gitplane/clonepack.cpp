/*
 * Turns a pack held whole in memory into a version 2 index, and registers a libgit2 object backend
 * so that a fetch's packs take that path. libgit2 asks the backend for a writer, feeds it chunks
 * and commits; the commit indexes the gathered bytes and writes the two files. Indexing goes over
 * the pack twice: first each entry is inflated for its extent and CRC and whole objects are
 * hashed, then deltas are applied outward from those objects. Both passes share one entry table,
 * and the delta maps hold positions in it, so its order stays that of the pack.
 */
#include "zarnu-tools/code/src/gitplane/clonepack.h"

#include <git2.h>
#include <git2/sys/odb_backend.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/format.h"
#include "tolqprotocol/store/atomic.h"
#include "zarnu-tools/code/src/gitplane/packfile.h"

namespace tools::gitplane {

namespace {

// The length of a SHA-1 digest, and so of an object id, of the pack's trailer and of the index's
// own checksum.
constexpr size_t kOidSize = 20;
// A delta chain deeper than this is refused: Git writes none past 4095.
constexpr size_t kMaxDepth = 10000;

base::Error refused(std::string_view what) { return base::Errorf("received pack: %s", std::string(what)); }

// Most significant byte first, whatever the machine's byte order: 258 is written as 00 00 01 02.
void putBe32(std::string* out, uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out->append(b, 4);
}

// One entry of the received pack.
struct Received {
  // Counted from the pack's first byte to the entry's header; offset deltas find their base by it.
  uint64_t offset = 0;
  // One past the last compressed byte, so that offset to end is the range the CRC covers.
  uint64_t end = 0;
  size_t data_at = 0;  // where its compressed bytes start
  EntryHeader head;
  PackType type = PackType::kBlob;  // a delta's is its base's, once resolved
  git_oid id{};
  uint32_t crc = 0;
  // Set by name() once id is final; an entry still without it after the second pass is a delta
  // whose base was not reached.
  bool resolved = false;
};

// Good for one Run, which fills the entry table and the maps without clearing them first. The pack
// is only viewed, so its bytes must outlive the object.
class Indexer {
 public:
  Indexer(std::string_view pack, git_indexer_progress* stats, int (*progress)(const git_indexer_progress*, void*),
          void* payload)
      : pack_(pack), stats_(stats), progress_(progress), payload_(payload), ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {}

  base::Error Run(std::string* idx, std::string* checksum_hex);

 private:
  bool hash(std::string_view bytes, unsigned char* out) {
    unsigned int len = 0;
    return EVP_DigestInit_ex(ctx_.get(), EVP_sha1(), nullptr) == 1 &&
           EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) == 1 &&
           EVP_DigestFinal_ex(ctx_.get(), out, &len) == 1 && len == kOidSize;
  }
  // Sets r.id as Git names objects: the SHA-1 of type, space, decimal size, a zero byte and the
  // content, so a blob of five bytes is hashed as "blob 5", a zero byte, then the five. r.type
  // must be set before the call, since it goes into the digest.
  base::Error name(Received& r, std::string_view data) {
    std::string head = base::Sprintf("%s %d", PackTypeName(r.type), data.size());
    head.push_back('\0');
    if (EVP_DigestInit_ex(ctx_.get(), EVP_sha1(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx_.get(), head.data(), head.size()) != 1 ||
        EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) != 1) {
      return refused("cannot hash an object");
    }
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), r.id.id, &len) != 1 || len != kOidSize) return refused("cannot hash an object");
    r.resolved = true;
    return base::Error();
  }
  void tell() {
    if (progress_ != nullptr && stats_ != nullptr) progress_(stats_, payload_);
  }
  base::Error resolveFrom(size_t root, std::string data);

  std::string_view pack_;
  git_indexer_progress* stats_;
  int (*progress_)(const git_indexer_progress*, void*);
  void* payload_;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
  // In pack order; the index is sorted through a separate list of positions.
  std::vector<Received> entries_;
  // From a base's pack offset to the positions in entries_ of the deltas on it.
  std::unordered_map<uint64_t, std::vector<size_t>> by_base_offset_;
  // The same for deltas that give their base by id; it can be asked about an entry only once that
  // entry has been hashed.
  std::unordered_map<git_oid, std::vector<size_t>, OidHash, OidEqual> by_base_id_;
};

// Resolves what hangs directly or indirectly on entries_[root], which must already have its type
// and id; data is its inflated content.
base::Error Indexer::resolveFrom(size_t root, std::string data) {
  // Depth first, without recursion: each frame holds a resolved object and
  // the deltas on it still to resolve. A frame goes as its last delta is
  // taken, so that a chain of single deltas holds one object at a time.
  struct Frame {
    size_t entry;
    std::string data;
    std::vector<size_t> children;
    // The position in children of the next delta to take.
    size_t next = 0;
    size_t depth = 0;
  };
  // Joins the deltas that refer to base by offset and those that refer to it by id. The id lookup
  // needs a hashed base, so this runs after name().
  auto childrenOf = [&](size_t base) {
    std::vector<size_t> out;
    if (auto it = by_base_offset_.find(entries_[base].offset); it != by_base_offset_.end()) out = it->second;
    if (auto it = by_base_id_.find(entries_[base].id); it != by_base_id_.end()) {
      out.insert(out.end(), it->second.begin(), it->second.end());
    }
    return out;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{root, std::move(data), childrenOf(root), 0, 0});
  while (!stack.empty()) {
    // A reference into the vector: it ends with the next push or pop, so what is needed later is
    // copied out before.
    Frame& top = stack.back();
    if (top.next == top.children.size()) {
      stack.pop_back();
      continue;
    }
    const size_t c = top.children[top.next++];
    Received& r = entries_[c];
    // When two entries hold the same object, each finds the same deltas by id; the second visit
    // skips them.
    if (r.resolved) continue;
    const size_t depth = top.depth + 1;
    // The root counts as 0 and a delta on it as 1, so a chain of 10000 deltas passes and the next
    // one is refused.
    if (depth > kMaxDepth) return refused("a delta chain is too deep");
    // The header's size is that of the inflated delta instructions, not of the object they build;
    // the first pass already found where the stream ends.
    base::Result<std::string> delta = InflateExact(pack_.substr(r.data_at, r.end - r.data_at), r.head.size);
    if (!delta.ok()) return refused(delta.error().message());
    base::Result<std::string> whole = ApplyDelta(top.data, *delta);
    if (!whole.ok()) return refused(whole.error().message());
    // A delta takes the type of its base, and must have it before name() hashes it.
    r.type = entries_[top.entry].type;
    if (base::Error err = name(r, *whole)) return err;
    if (stats_ != nullptr) {
      ++stats_->indexed_deltas;
      ++stats_->indexed_objects;
      // Told at every 256th delta, to keep the callback cheap.
      if ((stats_->indexed_deltas & 255) == 0) tell();
    }
    std::vector<size_t> next = childrenOf(c);
    if (next.empty()) continue;
    if (top.next == top.children.size()) stack.pop_back();  // top is done: its object is not needed again
    stack.push_back(Frame{c, std::move(*whole), std::move(next), 0, depth});
  }
  return base::Error();
}

// Checks run from cheap to costly: header, checksum and entry count come before any entry is
// inflated. The index is written only when every entry has an id.
base::Error Indexer::Run(std::string* idx, std::string* checksum_hex) {
  if (!ctx_) return refused("cannot hash an object");
  // The least a pack can be is 32 bytes: 12 of header and 20 of checksum. The subtractions below
  // rely on this.
  if (pack_.size() < 12 + kOidSize || std::memcmp(pack_.data(), "PACK", 4) != 0) return refused("no pack header");
  const auto* u = reinterpret_cast<const unsigned char*>(pack_.data());
  const uint32_t version = (uint32_t{u[4]} << 24) | (uint32_t{u[5]} << 16) | (uint32_t{u[6]} << 8) | u[7];
  const uint32_t count = (uint32_t{u[8]} << 24) | (uint32_t{u[9]} << 16) | (uint32_t{u[10]} << 8) | u[11];
  if (version != 2 && version != 3) return refused("an unknown pack version");
  unsigned char sum[kOidSize];
  if (!hash(pack_.substr(0, pack_.size() - kOidSize), sum) ||
      std::memcmp(sum, pack_.data() + pack_.size() - kOidSize, kOidSize) != 0) {
    return refused("it does not match its checksum");
  }
  // Entries are read from body, without the trailer, so that none can take checksum bytes for its
  // own data.
  const std::string_view body = pack_.substr(0, pack_.size() - kOidSize);
  // Every entry takes at least two bytes: a header and a stream.
  if (count > (body.size() - 12) / 2) return refused("it counts more entries than it can hold");
  if (stats_ != nullptr) stats_->total_objects = count;
  // The count was just held against the pack's length, so the header's number alone cannot ask for
  // a huge table.
  entries_.reserve(count);
  uint64_t at = 12;
  for (uint32_t i = 0; i < count; ++i) {
    Received r;
    r.offset = at;
    base::Result<EntryHeader> head = ParseEntryHeader(body, at);
    if (!head.ok()) return refused(head.error().message());
    r.head = *head;
    r.data_at = static_cast<size_t>(at + head->length);
    if (r.data_at > body.size()) return refused("an entry is cut short");
    size_t used = 0;
    // An entry does not store its compressed length, so even a delta is inflated here to learn
    // used; its content is then dropped.
    base::Result<std::string> data = InflateExact(body.substr(r.data_at), head->size, &used);
    if (!data.ok()) return refused(data.error().message());
    r.end = r.data_at + used;
    // The CRC takes in the entry's header as well as its compressed bytes, as the index format has
    // it.
    r.crc = static_cast<uint32_t>(
        crc32_z(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(body.data() + r.offset), r.end - r.offset));
    if (head->base_offset) {
      // entries_.size() is the position this entry gets from the push_back below.
      by_base_offset_[*head->base_offset].push_back(entries_.size());
      if (stats_ != nullptr) ++stats_->total_deltas;
    } else if (head->ref_base) {
      by_base_id_[*head->ref_base].push_back(entries_.size());
      if (stats_ != nullptr) ++stats_->total_deltas;
    } else {
      r.type = head->type;
      if (base::Error err = name(r, *data)) return err;
      if (stats_ != nullptr) ++stats_->indexed_objects;
    }
    entries_.push_back(r);
    at = r.end;
    if (stats_ != nullptr) {
      stats_->received_objects = i + 1;
      // Told at the first entry and at each 1024th after it: i is 0, 1024, 2048.
      if ((i & 1023) == 0) tell();
    }
  }
  if (at != body.size()) return refused("bytes follow its last entry");
  tell();
  // Every delta from its base down, each whole object read again only
  // when something is a delta on it.
  for (size_t i = 0; i < entries_.size(); ++i) {
    // Only whole objects start a walk; deltas are reached from them.
    if (entries_[i].head.base_offset || entries_[i].head.ref_base) continue;
    const bool has_children = by_base_offset_.count(entries_[i].offset) != 0 || by_base_id_.count(entries_[i].id) != 0;
    if (!has_children) continue;
    base::Result<std::string> data = InflateExact(body.substr(entries_[i].data_at), entries_[i].head.size);
    if (!data.ok()) return refused(data.error().message());
    if (base::Error err = resolveFrom(i, std::move(*data))) return err;
  }
  // This refuses a thin pack too, whose bases would have to come from the repository.
  for (const Received& r : entries_) {
    if (!r.resolved) return refused("it holds a delta whose base it lacks");
  }
  tell();

  // The version 2 index: fan-out, names, CRCs, offsets, then the pack's
  // checksum and the index's own.
  std::vector<uint32_t> order(entries_.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Ids compare as unsigned bytes, the order readers of the index search in.
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return std::memcmp(entries_[a].id.id, entries_[b].id.id, kOidSize) < 0; });
  // Sorted ids put equal ones side by side, so looking at neighbours finds any duplicate.
  for (size_t i = 1; i < order.size(); ++i) {
    if (git_oid_equal(&entries_[order[i - 1]].id, &entries_[order[i]].id)) return refused("an object comes twice");
  }
  idx->assign("\377tOc", 4);
  putBe32(idx, 2);
  size_t k = 0;
  // Slot n holds how many ids begin with a byte of n or less: first bytes 00, 00 and 02 give 2, 2,
  // 3, and 3 in every slot after. The last slot is thus the object count.
  for (int first = 0; first < 256; ++first) {
    while (k < order.size() && entries_[order[k]].id.id[0] == first) ++k;
    putBe32(idx, static_cast<uint32_t>(k));
  }
  for (uint32_t i : order) idx->append(reinterpret_cast<const char*>(entries_[i].id.id), kOidSize);
  for (uint32_t i : order) putBe32(idx, entries_[i].crc);
  // Offsets of 2 GiB and more, which do not fit the 31 bits of the main table.
  std::vector<uint64_t> large;
  for (uint32_t i : order) {
    const uint64_t o = entries_[i].offset;
    if (o < 0x80000000u) {
      putBe32(idx, static_cast<uint32_t>(o));
    } else {
      // The top bit marks the rest as a position in the 8-byte table: the first large offset is
      // written as 0x80000000, the second as 0x80000001.
      putBe32(idx, 0x80000000u | static_cast<uint32_t>(large.size()));
      large.push_back(o);
    }
  }
  for (uint64_t o : large) {
    putBe32(idx, static_cast<uint32_t>(o >> 32));
    putBe32(idx, static_cast<uint32_t>(o));
  }
  idx->append(pack_.data() + pack_.size() - kOidSize, kOidSize);
  // Taken over everything written so far, the pack's checksum included, so it must come before its
  // own bytes are added.
  if (!hash(*idx, sum)) return refused("cannot hash its index");
  idx->append(reinterpret_cast<const char*>(sum), kOidSize);
  git_oid pack_id;
  std::memcpy(pack_id.id, pack_.data() + pack_.size() - kOidSize, kOidSize);
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, &pack_id);
  *checksum_hex = hex;
  return base::Error();
}

// The object store that takes the packs a fetch writes: it holds nothing
// itself, and writes each pack into the repository's pack folder, where
// libgit2's own store finds it.
struct PackTaker {
  git_odb_backend parent;  // first, so that libgit2's pointer is this one's
  std::string pack_dir;
};

// One pack on its way in: the chunks gather in bytes until the commit, as indexing needs the whole
// pack at once.
struct PackWrite {
  git_odb_writepack parent;  // first, as above
  std::string pack_dir;
  std::string bytes;
  git_indexer_progress_cb progress = nullptr;
  void* payload = nullptr;
};

// Called by C code, which an exception must not pass through; a failed allocation becomes an error
// code and a libgit2 message.
int writeAppend(git_odb_writepack* w, const void* data, size_t size, git_indexer_progress* stats) {
  auto* pw = reinterpret_cast<PackWrite*>(w);
  try {
    pw->bytes.append(static_cast<const char*>(data), size);
  } catch (const std::exception&) {
    git_error_set_str(GIT_ERROR_NOMEMORY, "received pack: it cannot be held in memory");
    return -1;
  }
  stats->received_bytes = pw->bytes.size();
  return 0;
}

int writeCommit(git_odb_writepack* w, git_indexer_progress* stats) {
  auto* pw = reinterpret_cast<PackWrite*>(w);
  base::Error err = IndexReceivedPack(pw->bytes, pw->pack_dir, stats, pw->progress, pw->payload);
  // Swapping with an empty string gives the memory back at once, where clear() could keep it until
  // the writer is freed.
  std::string().swap(pw->bytes);
  if (err) {
    git_error_set_str(GIT_ERROR_INDEXER, err.message().c_str());
    return -1;
  }
  return 0;
}

// Deleted as a PackWrite, not as its first member, so that the strings are destroyed too.
void writeFree(git_odb_writepack* w) { delete reinterpret_cast<PackWrite*>(w); }

// Makes the writer for one pack. It keeps its own copy of the folder's path, and libgit2 ends its
// life through writeFree.
int takerWritepack(git_odb_writepack** out, git_odb_backend* b, git_odb*, git_indexer_progress_cb progress,
                   void* payload) {
  auto* pw = new PackWrite();
  pw->parent.backend = b;
  pw->parent.append = writeAppend;
  pw->parent.commit = writeCommit;
  pw->parent.free = writeFree;
  pw->pack_dir = reinterpret_cast<PackTaker*>(b)->pack_dir;
  pw->progress = progress;
  pw->payload = payload;
  *out = &pw->parent;
  return 0;
}

void takerFree(git_odb_backend* b) { delete reinterpret_cast<PackTaker*>(b); }

}  // namespace

// idx and checksum_hex are to be used only when no error comes back, as a late failure can leave
// idx partly filled.
base::Error IndexPack(std::string_view pack, git_indexer_progress* stats,
                      int (*progress)(const git_indexer_progress*, void*), void* payload, std::string* idx,
                      std::string* checksum_hex) {
  try {
    Indexer indexer(pack, stats, progress, payload);
    return indexer.Run(idx, checksum_hex);
  } catch (const std::exception& e) {
    // Only an allocation can throw here: a pack that asks for more memory
    // than there is.
    return refused(std::string("it cannot be held in memory (") + e.what() + ")");
  }
}

base::Error IndexReceivedPack(std::string_view pack, const std::string& pack_dir, git_indexer_progress* stats,
                              int (*progress)(const git_indexer_progress*, void*), void* payload) {
  std::string idx;
  // The pack's checksum in hexadecimal, which names both files.
  std::string name;
  if (base::Error err = IndexPack(pack, stats, progress, payload, &idx, &name)) return err;
  // The pack first: a pack is there for a reader once its index is.
  const std::string stem = pack_dir + "/pack-" + name;
  if (base::Error err = tolq::atomicWrite(stem + ".pack", pack)) return err;
  return tolq::atomicWrite(stem + ".idx", idx);
}

base::Error StoreReceivedPacksHere(git_repository* repo) {
  git_odb* odb = nullptr;
  if (git_repository_odb(&odb, repo) != 0) return base::Error::New(git_error_last()->message);
  // Releases the reference taken by this function; the repository holds its own to the same
  // database, so the added store stays.
  std::unique_ptr<git_odb, void (*)(git_odb*)> held(odb, git_odb_free);
  auto* taker = new PackTaker();
  if (git_odb_init_backend(&taker->parent, GIT_ODB_BACKEND_VERSION) != 0) {
    delete taker;
    return base::Error::New("cannot make the pack store");
  }
  // Set after git_odb_init_backend, which fills in the whole structure and would overwrite them.
  taker->parent.writepack = takerWritepack;
  taker->parent.free = takerFree;
  // git_repository_path ends with a slash, so none is added.
  taker->pack_dir = std::string(git_repository_path(repo)) + "objects/pack";
  // Above libgit2's own stores (priorities 1 and 2), so that a fetch writes
  // its pack here.
  if (int rc = git_odb_add_backend(odb, &taker->parent, 100)) {
    // A store that was not added still belongs to this function; one that was added belongs to the
    // database, which frees it through takerFree.
    delete taker;
    const git_error* e = git_error_last();
    return base::Errorf("add the pack store: %s", e != nullptr ? e->message : std::to_string(rc));
  }
  return base::Error();
}

}  // namespace tools::gitplane
