// Reads a run keeps. While a KeptReads for a package lives, this process
// keeps what it reads of that package and reuses it as long as it is
// provably the same: the read model and (through the stage-one layer) the
// stage-one snapshot, digests and contexts for as long as the package's
// committed head stays the same (a commit of the run, or of anyone else,
// makes the next read read again), and what it decoded of a single file
// (an analysis document, the story index) for as long as a file watch
// proves the file unchanged (filememo.h: any write to it, by the run or by
// anyone else, makes the next read read it again). Without one, every read
// reads the package afresh. A run of analyses makes one for its package,
// so that checks repeated for each entity (staleness of the earlier
// scenes, a scene's inputs, its stage-one context) cost a look-up once the
// package has been read at its head. Safe from several threads.
//
//   tools::tolqpkg::KeptReads kept(root);          // for the whole run
//   base::Result<Model> m = ReadModel(root);       // read once per head
#ifndef TOOLS_TOLQ_KEPTREADS_H_
#define TOOLS_TOLQ_KEPTREADS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/store/filememo.h"
#include "tolqprotocol/transaction/committed_head.h"

namespace tools::tolqpkg {

// Keeps the reads of the package at root (the path as the run names it)
// from its construction to its destruction. Scopes may nest; the reads are
// kept while any of them lives. Not copyable.
class KeptReads {
 public:
  explicit KeptReads(std::string root);
  ~KeptReads();
  KeptReads(const KeptReads&) = delete;
  KeptReads& operator=(const KeptReads&) = delete;

 private:
  std::string root_;
};

// The number of the live scope that keeps root's reads, or 0 when none
// does. Each scope has its own number, so what was kept per head under an
// ended scope is never reused by a later one (what a file watch proves
// unchanged may be).
uint64_t keptScope(const std::string& root);

// The committed head of root now when its reads are kept: none when no
// scope keeps them, or the package has no committed head, or it cannot be
// read (the reader then reads afresh and reports the failure itself).
std::optional<tolq::CommittedHead> keptHead(const base::Context& ctx, const std::string& root);

// One kind of value kept per package: each entry carries the scope that
// kept it and is handed to that scope alone. Bounded by its limit of
// packages; one more empties it first. Safe from several threads.
//
//   static auto* models = new KeptTable<keptModel>(4);
//   std::optional<keptModel> m = models->Find(root, scope, [&](const keptModel& k) { return k.head == head; });
template <class V>
class KeptTable {
 public:
  explicit KeptTable(size_t limit) : limit_(limit) {}
  KeptTable(const KeptTable&) = delete;
  KeptTable& operator=(const KeptTable&) = delete;

  // A copy of the value kept under key by scope, when fits accepts it.
  std::optional<V> Find(const std::string& key, uint64_t scope, const std::function<bool(const V&)>& fits) const {
    std::lock_guard<std::mutex> hold(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.first != scope || !fits(it->second.second)) return std::nullopt;
    return it->second.second;
  }

  // Keeps value under key for scope, in place of what key held.
  void Keep(const std::string& key, uint64_t scope, V value) {
    std::lock_guard<std::mutex> hold(mu_);
    if (entries_.size() >= limit_ && entries_.count(key) == 0) entries_.clear();
    entries_.insert_or_assign(key, std::make_pair(scope, std::move(value)));
  }

 private:
  const size_t limit_;
  mutable std::mutex mu_;
  std::map<std::string, std::pair<uint64_t, V>> entries_;  // key -> scope, value
};

// derive's value of the file rel below root (root as the run names the
// package): through memo while a scope keeps root's reads, so that it is
// derived again only after the file changed; derive's value now otherwise.
template <class V>
base::Result<V> keptFromFile(tolq::FileMemo<V>& memo, const std::string& root, const std::string& rel,
                             const std::function<base::Result<V>()>& derive) {
  if (keptScope(root) == 0) return derive();
  return memo.Through(root, rel, derive);
}

// keptFromFile, handing out the kept value itself rather than a copy.
template <class V>
base::Result<std::shared_ptr<const V>> keptSharedFromFile(tolq::FileMemo<V>& memo, const std::string& root,
                                                          const std::string& rel,
                                                          const std::function<base::Result<V>()>& derive) {
  if (keptScope(root) != 0) return memo.Shared(root, rel, derive);
  base::Result<V> value = derive();
  if (!value.ok()) return value.error();
  return std::make_shared<const V>(std::move(*value));
}

// keptSharedFromFile for each of rels below root, the kept values proven
// unchanged with one look at the notification queue: [i] is the value of
// rels[i], derive(i) deriving it where it is not kept.
template <class V>
std::vector<base::Result<std::shared_ptr<const V>>> keptSharedEachFromFile(
    tolq::FileMemo<V>& memo, const std::string& root, const std::vector<std::string>& rels,
    const std::function<base::Result<V>(size_t)>& derive) {
  if (keptScope(root) != 0) return memo.SharedEach(root, rels, derive);
  std::vector<base::Result<std::shared_ptr<const V>>> out;
  out.reserve(rels.size());
  for (size_t i = 0; i < rels.size(); ++i) {
    out.push_back(keptSharedFromFile<V>(memo, root, rels[i], [&]() { return derive(i); }));
  }
  return out;
}

}  // namespace tools::tolqpkg

#endif  // TOOLS_TOLQ_KEPTREADS_H_
