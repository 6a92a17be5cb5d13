// RevisionMemo keeps what was derived from a stored graph node (its record
// decoded, one field of it) under the node's revision (storage.h
// VisitNodes), which names one version of one node: a run reads the
// analyses stored in its graph once per scene, and the earlier ones do not
// change between reads, so each version is derived once. A node of a store
// that does not number its versions (revision 0) is derived on every call.
// Bounded by its limit of revisions; one more empties it first. Safe from
// several threads.
//
//   static auto* ids = new RevisionMemo<std::optional<std::string>>(4096);
//   std::optional<std::string> id = ids->Of(revision, node.data.text, decodeSceneID);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_REVISIONMEMO_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_REVISIONMEMO_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tools::bot {

template <class V>
class RevisionMemo {
 public:
  explicit RevisionMemo(size_t limit) : limit_(limit) {}
  RevisionMemo(const RevisionMemo&) = delete;
  RevisionMemo& operator=(const RevisionMemo&) = delete;

  // derive(text) for the node version revision whose text it is, derived
  // once while it stays kept.
  V Of(uint64_t revision, const std::string& text, const std::function<V(const std::string&)>& derive) {
    if (revision == 0) return derive(text);
    {
      std::lock_guard<std::mutex> hold(mu_);
      if (auto it = kept_.find(revision); it != kept_.end()) return it->second;
    }
    V value = derive(text);
    std::lock_guard<std::mutex> hold(mu_);
    if (kept_.size() >= limit_) kept_.clear();
    kept_.emplace(revision, value);
    return value;
  }

 private:
  const size_t limit_;
  std::mutex mu_;
  std::unordered_map<uint64_t, V> kept_;
};

}  // namespace tools::bot

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_REVISIONMEMO_H_
