#include "zarnu-tools/code/src/gitplane/pushpack.h"

#include <git2.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "base/format.h"
#include "zarnu-tools/code/src/gitplane/packfile.h"

namespace tools::gitplane {

namespace {

constexpr size_t kOidSize = 20;
// No delta chain of the pack is deeper than this, as Git's own pack-objects
// caps its chains at 50 by default: a receiver resolves a chain on one
// thread and keeps the pack as it came, where every read of a late object
// walks its chain. An object whose base is at the cap goes otherwise (its
// stored form, or whole), and so begins a chain of its own.
constexpr int kMaxDepth = 50;

base::Error lastGitError(int rc) {
  const git_error* e = git_error_last();
  if (e != nullptr && e->message != nullptr) return base::Error::New(e->message);
  return base::Errorf("libgit2 error %d", rc);
}

// One entry of a tree's content.
struct TreeEntry {
  std::string_view mode;
  std::string_view name;
  const unsigned char* oid = nullptr;
  size_t start = 0;  // the entry's bytes in the tree
  size_t end = 0;
  bool tree = false;
  bool gitlink = false;
};

// The entry at *at, moving *at past it; false at the end or on a malformed
// entry (which ends the walk of that tree).
bool nextEntry(std::string_view data, size_t* at, TreeEntry* e) {
  const size_t start = *at;
  const size_t space = data.find(' ', start);
  if (space == std::string_view::npos) return false;
  const size_t nul = data.find('\0', space + 1);
  if (nul == std::string_view::npos || data.size() - nul - 1 < kOidSize) return false;
  e->mode = data.substr(start, space - start);
  e->name = data.substr(space + 1, nul - space - 1);
  e->oid = reinterpret_cast<const unsigned char*>(data.data() + nul + 1);
  e->start = start;
  e->end = nul + 1 + kOidSize;
  e->tree = e->mode == "40000";
  e->gitlink = e->mode == "160000";
  *at = e->end;
  return true;
}

// Git's order of tree entries: by name, a tree's name read as if followed
// by "/".
int compareEntries(const TreeEntry& a, const TreeEntry& b) {
  const size_t n = std::min(a.name.size(), b.name.size());
  if (int c = std::memcmp(a.name.data(), b.name.data(), n)) return c;
  const unsigned char ca = a.name.size() > n ? static_cast<unsigned char>(a.name[n]) : (a.tree ? '/' : 0);
  const unsigned char cb = b.name.size() > n ? static_cast<unsigned char>(b.name[n]) : (b.tree ? '/' : 0);
  return ca < cb ? -1 : (ca > cb ? 1 : 0);
}

git_oid oidOf(const unsigned char* raw) {
  git_oid id;
  std::memcpy(id.id, raw, kOidSize);
  return id;
}

void appendVarint(std::string* out, uint64_t v) {
  do {
    unsigned char c = v & 0x7fu;
    v >>= 7;
    if (v != 0) c |= 0x80u;
    out->push_back(static_cast<char>(c));
  } while (v != 0);
}

// A delta's instructions, gathered as copies of the base and literal
// bytes.
class DeltaWriter {
 public:
  DeltaWriter(size_t base_size, size_t target_size) {
    appendVarint(&out_, base_size);
    appendVarint(&out_, target_size);
  }
  void Copy(size_t offset, size_t size) {
    flushInsert();
    if (copy_size_ != 0 && copy_offset_ + copy_size_ == offset) {
      copy_size_ += size;
      return;
    }
    flushCopy();
    copy_offset_ = offset;
    copy_size_ = size;
  }
  void Insert(std::string_view bytes) {
    flushCopy();
    insert_.append(bytes);
  }
  std::string Finish() {
    flushCopy();
    flushInsert();
    return std::move(out_);
  }
  size_t size() const { return out_.size() + insert_.size(); }

 private:
  void flushCopy() {
    while (copy_size_ != 0) {
      const size_t n = std::min<size_t>(copy_size_, 0x10000);
      unsigned char op = 0x80;
      std::string args;
      for (int b = 0; b < 4; ++b) {
        const auto byte = static_cast<unsigned char>((copy_offset_ >> (8 * b)) & 0xffu);
        if (byte != 0) {
          op |= static_cast<unsigned char>(1u << b);
          args.push_back(static_cast<char>(byte));
        }
      }
      if (n != 0x10000) {
        for (int b = 0; b < 2; ++b) {
          const auto byte = static_cast<unsigned char>((n >> (8 * b)) & 0xffu);
          if (byte != 0) {
            op |= static_cast<unsigned char>(0x10u << b);
            args.push_back(static_cast<char>(byte));
          }
        }
      }
      out_.push_back(static_cast<char>(op));
      out_ += args;
      copy_offset_ += n;
      copy_size_ -= n;
    }
  }
  void flushInsert() {
    for (size_t at = 0; at < insert_.size(); at += 127) {
      const size_t n = std::min<size_t>(127, insert_.size() - at);
      out_.push_back(static_cast<char>(n));
      out_.append(insert_, at, n);
    }
    insert_.clear();
  }

  std::string out_;
  std::string insert_;
  size_t copy_offset_ = 0;
  size_t copy_size_ = 0;
};

// One object of the pack, and how it goes.
struct Item {
  git_oid id;
  // A tree's delta on base, made while comparing it with its parent's
  // tree; empty when it goes otherwise.
  std::string delta;
  git_oid base{};
  uint8_t state = 0;  // 0 not written, 1 being written, 2 written
  int depth = 0;      // once written: 0 whole, else its base's depth and one
};

class Packer {
 public:
  Packer(git_repository* repo, git_odb* odb, std::unique_ptr<PackStore> packs, std::string* out,
         const Progress& progress)
      : repo_(repo), odb_(odb), packs_(std::move(packs)), out_(out), progress_(progress) {}

  base::Error Count(const std::vector<git_oid>& wants, const std::vector<git_oid>& haves);
  base::Error Write();

 private:
  base::Result<PackStore::Object> read(const git_oid& id);
  bool known(const git_oid& id) const { return index_.count(id) != 0; }
  size_t add(const git_oid& id) {
    index_.emplace(id, items_.size());
    items_.push_back(Item{id, {}, {}, 0, 0});
    return items_.size() - 1;
  }
  base::Error walkTree(const git_oid& tree, const std::vector<git_oid>& parents);
  base::Error writeItem(size_t i, int nesting);
  void writeHeader(PackType type, uint64_t size);
  base::Error appendDeflated(std::string_view data);

  git_repository* repo_;
  git_odb* odb_;
  std::unique_ptr<PackStore> packs_;
  std::string* out_;
  const Progress& progress_;
  std::vector<Item> items_;
  std::unordered_map<git_oid, size_t, OidHash, OidEqual> index_;
  int64_t written_ = 0;
};

base::Result<PackStore::Object> Packer::read(const git_oid& id) {
  if (std::optional<PackStore::Location> at = packs_->Find(id)) return packs_->Read(*at);
  git_odb_object* obj = nullptr;
  if (int rc = git_odb_read(&obj, odb_, &id)) return lastGitError(rc);
  PackStore::Object out;
  out.type = static_cast<PackType>(git_odb_object_type(obj));
  out.data.assign(static_cast<const char*>(git_odb_object_data(obj)), git_odb_object_size(obj));
  git_odb_object_free(obj);
  return out;
}

base::Error Packer::walkTree(const git_oid& tree, const std::vector<git_oid>& parents) {
  for (const git_oid& p : parents) {
    if (git_oid_equal(&p, &tree)) return base::Error();
  }
  if (known(tree)) return base::Error();
  const size_t item = add(tree);
  base::Result<PackStore::Object> content = read(tree);
  if (!content.ok()) return content.error();
  if (content->type != PackType::kTree) return base::Errorf("object %s is not a tree", git_oid_tostr_s(&tree));
  std::vector<PackStore::Object> held;  // the parents' trees, the first one the delta's base
  held.reserve(parents.size());
  std::optional<git_oid> base;
  for (const git_oid& p : parents) {
    base::Result<PackStore::Object> pc = read(p);
    if (!pc.ok()) return pc.error();
    if (pc->type != PackType::kTree) continue;
    if (!base) base = p;
    held.push_back(std::move(*pc));
  }
  const std::string_view data = content->data;
  // Where the first parent's tree goes in this pack too, it goes as a delta
  // on this tree (the newer version whole and the older ones deltas on it,
  // as Git's own packs keep them): a receiver's walk from the newest commit
  // down then meets each base before its delta, where the other way round
  // it would resolve a whole chain again for each version. A parent's tree
  // on the remote is the base of this tree's delta instead (a thin pack).
  std::optional<size_t> parent_item;
  if (base) {
    auto it = index_.find(*base);
    if (it != index_.end() && items_[it->second].delta.empty() && items_[it->second].state == 0) {
      parent_item = it->second;
    }
  }
  std::vector<size_t> cursor(held.size(), 0);
  std::vector<TreeEntry> current(held.size());
  std::vector<bool> has(held.size(), false);
  for (size_t j = 0; j < held.size(); ++j) has[j] = nextEntry(held[j].data, &cursor[j], &current[j]);
  std::optional<DeltaWriter> delta;         // this tree on its first parent's
  std::optional<DeltaWriter> parent_delta;  // the first parent's tree on this one
  if (parent_item) {
    parent_delta.emplace(data.size(), held[0].data.size());
  } else if (!held.empty()) {
    delta.emplace(held[0].data.size(), data.size());
  }
  const auto parentEntry = [&]() {
    return std::string_view(held[0].data).substr(current[0].start, current[0].end - current[0].start);
  };
  size_t at = 0;
  TreeEntry e;
  while (nextEntry(data, &at, &e)) {
    bool present = false;
    std::vector<git_oid> sub;
    for (size_t j = 0; j < held.size(); ++j) {
      int c = -1;
      while (has[j] && (c = compareEntries(current[j], e)) < 0) {
        if (j == 0 && parent_delta) parent_delta->Insert(parentEntry());
        has[j] = nextEntry(held[j].data, &cursor[j], &current[j]);
      }
      if (!has[j] || c != 0) continue;
      const TreeEntry& p = current[j];
      const bool same = std::memcmp(p.oid, e.oid, kOidSize) == 0;
      if (same) present = true;
      if (j == 0 && delta) {
        if (same && p.mode == e.mode) {
          delta->Copy(p.start, p.end - p.start);
        } else {
          delta->Insert(data.substr(e.start, e.end - e.start));
        }
      }
      if (!same && p.tree && e.tree) sub.push_back(oidOf(p.oid));
      if (j == 0 && parent_delta) {
        if (same && p.mode == e.mode) {
          parent_delta->Copy(e.start, e.end - e.start);
        } else {
          parent_delta->Insert(parentEntry());
        }
        // Taken: the next parent entry is compared with the next entry.
        has[0] = nextEntry(held[0].data, &cursor[0], &current[0]);
      }
    }
    if (delta && (!has[0] || compareEntries(current[0], e) != 0)) delta->Insert(data.substr(e.start, e.end - e.start));
    if (present || e.gitlink) continue;
    const git_oid id = oidOf(e.oid);
    if (e.tree) {
      if (base::Error err = walkTree(id, sub)) return err;
    } else if (!known(id)) {
      add(id);
    }
  }
  if (at != data.size()) return base::Errorf("tree %s is malformed", git_oid_tostr_s(&tree));
  if (parent_delta) {
    while (has[0]) {
      parent_delta->Insert(parentEntry());
      has[0] = nextEntry(held[0].data, &cursor[0], &current[0]);
    }
    if (cursor[0] != held[0].data.size()) return base::Errorf("tree %s is malformed", git_oid_tostr_s(&*base));
    if (parent_delta->size() < held[0].data.size() / 2) {
      items_[*parent_item].delta = parent_delta->Finish();
      items_[*parent_item].base = tree;
    }
  }
  if (delta && delta->size() < data.size() / 2) {
    items_[item].delta = delta->Finish();
    items_[item].base = *base;
  }
  return base::Error();
}

base::Error Packer::Count(const std::vector<git_oid>& wants, const std::vector<git_oid>& haves) {
  git_revwalk* walk = nullptr;
  if (int rc = git_revwalk_new(&walk, repo_)) return lastGitError(rc);
  std::unique_ptr<git_revwalk, void (*)(git_revwalk*)> owned(walk, git_revwalk_free);
  // Parents before children, so that a tree's delta base is met first.
  git_revwalk_sorting(walk, GIT_SORT_TOPOLOGICAL | GIT_SORT_REVERSE);
  for (const git_oid& w : wants) {
    if (int rc = git_revwalk_push(walk, &w)) return lastGitError(rc);
  }
  for (const git_oid& h : haves) {
    if (!git_odb_exists(odb_, &h)) continue;
    git_object_t type = GIT_OBJECT_INVALID;
    size_t size = 0;
    if (git_odb_read_header(&size, &type, odb_, &h) != 0 || type != GIT_OBJECT_COMMIT) continue;
    if (int rc = git_revwalk_hide(walk, &h)) return lastGitError(rc);
  }
  std::vector<git_oid> commits;
  git_oid id;
  int rc;
  while ((rc = git_revwalk_next(&id, walk)) == 0) commits.push_back(id);
  if (rc != GIT_ITEROVER) return lastGitError(rc);
  for (size_t n = 0; n < commits.size(); ++n) {
    if (progress_) progress_("Counting", static_cast<int64_t>(n), static_cast<int64_t>(commits.size()));
    git_commit* commit = nullptr;
    if (int rc2 = git_commit_lookup(&commit, repo_, &commits[n])) return lastGitError(rc2);
    std::unique_ptr<git_commit, void (*)(git_commit*)> held(commit, git_commit_free);
    add(commits[n]);
    std::vector<git_oid> parent_trees;
    for (unsigned int p = 0; p < git_commit_parentcount(commit); ++p) {
      git_commit* parent = nullptr;
      // A parent this repository lacks (a shallow history) compares with
      // nothing, so everything of the commit is sent.
      if (git_commit_parent(&parent, commit, p) != 0) continue;
      parent_trees.push_back(*git_commit_tree_id(parent));
      git_commit_free(parent);
    }
    if (base::Error err = walkTree(*git_commit_tree_id(commit), parent_trees)) return err;
  }
  if (progress_) progress_("Counting", static_cast<int64_t>(commits.size()), static_cast<int64_t>(commits.size()));
  return base::Error();
}

void Packer::writeHeader(PackType type, uint64_t size) {
  unsigned char c = static_cast<unsigned char>((static_cast<int>(type) << 4) | (size & 15u));
  size >>= 4;
  while (size != 0) {
    out_->push_back(static_cast<char>(c | 0x80u));
    c = size & 0x7fu;
    size >>= 7;
  }
  out_->push_back(static_cast<char>(c));
}

// Appends data deflated.
base::Error Packer::appendDeflated(std::string_view data) {
  uLongf bound = compressBound(static_cast<uLong>(data.size()));
  const size_t at = out_->size();
  out_->resize(at + bound);
  const int rc =
      compress2(reinterpret_cast<Bytef*>(out_->data() + at), &bound, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION);
  if (rc != Z_OK) return base::Errorf("zlib: cannot compress an object (%d)", rc);
  out_->resize(at + bound);
  return base::Error();
}

base::Error Packer::writeItem(size_t i, int nesting) {
  Item& item = items_[i];
  item.state = 1;
  // The base of a delta goes first, so that a receiver meets it before the
  // delta; a base on the remote is not in the pack (the receiver adds it
  // whole). Told: the depth a delta on base would have, or nothing when it
  // cannot go as one (a cycle, or a base at the cap).
  base::Error failed;
  auto baseFirst = [&](const git_oid& base) -> std::optional<int> {
    auto it = index_.find(base);
    if (it == index_.end()) return 1;  // on the remote
    if (items_[it->second].state == 0 && nesting < kMaxDepth) {
      failed = writeItem(it->second, nesting + 1);
      if (failed) return std::nullopt;
    }
    const Item& b = items_[it->second];
    if (b.state != 2 || b.depth >= kMaxDepth) return std::nullopt;
    return b.depth + 1;
  };
  if (!item.delta.empty()) {
    std::optional<int> depth = baseFirst(item.base);
    if (failed) return failed;
    if (depth) {
      writeHeader(PackType::kRefDelta, item.delta.size());
      out_->append(reinterpret_cast<const char*>(item.base.id), kOidSize);
      if (base::Error err = appendDeflated(item.delta)) return err;
      std::string().swap(item.delta);
      item.state = 2;
      item.depth = *depth;
      return base::Error();
    }
    std::string().swap(item.delta);
  }
  if (std::optional<PackStore::Location> at = packs_->Find(item.id)) {
    base::Result<PackStore::Entry> stored = packs_->Stored(*at);
    if (!stored.ok()) return stored.error();
    if (!stored->crc_ok)
      return base::Errorf("stored object %s does not match its pack index", git_oid_tostr_s(&item.id));
    if (!stored->base) {
      out_->append(stored->raw);
      item.state = 2;
      return base::Error();
    }
    if (index_.count(*stored->base) != 0) {
      std::optional<int> depth = baseFirst(*stored->base);
      if (failed) return failed;
      if (depth) {
        writeHeader(PackType::kRefDelta, stored->size);
        out_->append(reinterpret_cast<const char*>(stored->base->id), kOidSize);
        out_->append(stored->header_less);
        item.state = 2;
        item.depth = *depth;
        return base::Error();
      }
    }
  }
  base::Result<PackStore::Object> content = read(item.id);
  if (!content.ok()) return content.error();
  writeHeader(content->type, content->data.size());
  if (base::Error err = appendDeflated(content->data)) return err;
  item.state = 2;
  return base::Error();
}

base::Error Packer::Write() {
  const size_t start = out_->size();
  out_->append("PACK", 4);
  const auto count = static_cast<uint32_t>(items_.size());
  const unsigned char head[8] = {0,
                                 0,
                                 0,
                                 2,
                                 static_cast<unsigned char>(count >> 24),
                                 static_cast<unsigned char>(count >> 16),
                                 static_cast<unsigned char>(count >> 8),
                                 static_cast<unsigned char>(count)};
  out_->append(reinterpret_cast<const char*>(head), sizeof head);
  for (size_t i = 0; i < items_.size(); ++i) {
    if (progress_ && (i % 1024) == 0)
      progress_("Packing", static_cast<int64_t>(i), static_cast<int64_t>(items_.size()));
    if (items_[i].state == 2) continue;
    if (base::Error err = writeItem(i, 0)) return err;
  }
  if (progress_) progress_("Packing", static_cast<int64_t>(items_.size()), static_cast<int64_t>(items_.size()));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(out_->data() + start, out_->size() - start, digest, &len, EVP_sha1(), nullptr) != 1 ||
      len != kOidSize) {
    return base::Error::New("cannot hash the pack");
  }
  out_->append(reinterpret_cast<const char*>(digest), len);
  return base::Error();
}

}  // namespace

base::Error AppendPushPack(git_repository* repo, const std::vector<git_oid>& wants, const std::vector<git_oid>& haves,
                           std::string* out, const Progress& progress) {
  git_odb* odb = nullptr;
  if (int rc = git_repository_odb(&odb, repo)) return lastGitError(rc);
  std::unique_ptr<git_odb, void (*)(git_odb*)> held(odb, git_odb_free);
  base::Result<std::unique_ptr<PackStore>> packs = PackStore::Open(std::string(git_repository_path(repo)) + "objects");
  if (!packs.ok()) return packs.error();
  Packer packer(repo, odb, std::move(*packs), out, progress);
  if (base::Error err = packer.Count(wants, haves)) return err;
  return packer.Write();
}

}  // namespace tools::gitplane
