#include "tolqprotocol/history/manifest_memo.h"

#include <deque>
#include <map>
#include <mutex>
#include <set>

namespace tolq {

namespace {

constexpr int64_t kRebuiltBytes = 67108864;
constexpr int64_t kDecodedBytes = 33554432;
constexpr size_t kCheckPasses = 4096;

// A table of values by key, forgetting the oldest first once the kept
// sizes pass limit. A value larger than limit is not kept.
template <typename Value>
class OldestFirst {
 public:
  explicit OldestFirst(int64_t limit) : limit_(limit) {}

  Value* find(std::string_view key) {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second.value;
  }

  void put(std::string_view key, Value value, int64_t size) {
    if (size > limit_ || entries_.find(key) != entries_.end()) return;
    while (!order_.empty() && bytes_ + size > limit_) {
      auto oldest = entries_.find(order_.front());
      bytes_ -= oldest->second.size;
      entries_.erase(oldest);
      order_.pop_front();
    }
    entries_.emplace(std::string(key), Entry{std::move(value), size});
    order_.emplace_back(key);
    bytes_ += size;
  }

 private:
  struct Entry {
    Value value;
    int64_t size = 0;
  };
  int64_t limit_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::deque<std::string> order_;
  int64_t bytes_ = 0;
};

struct Rebuilt {
  std::string base;
  std::string record;
  std::shared_ptr<const std::string> bytes;
};

struct Memo {
  std::mutex mu;
  OldestFirst<Rebuilt> rebuilt{kRebuiltBytes};
  OldestFirst<DecodedManifestMemo> decoded{kDecodedBytes};
  std::set<std::string> passed;
  std::deque<std::string> passed_order;
};

Memo& memo() {
  static Memo* m = new Memo();  // never destroyed: used until the process ends
  return *m;
}

}  // namespace

std::shared_ptr<const std::string> rebuiltSnapshotMemo(std::string_view target, std::string_view base,
                                                       std::string_view record) {
  Memo& m = memo();
  std::lock_guard<std::mutex> hold(m.mu);
  const Rebuilt* r = m.rebuilt.find(target);
  if (r == nullptr || r->base != base || r->record != record) return nullptr;
  return r->bytes;
}

void rememberRebuiltSnapshot(std::string_view target, std::string_view base, std::string_view record,
                             std::shared_ptr<const std::string> bytes) {
  Memo& m = memo();
  const int64_t size = static_cast<int64_t>(bytes->size());
  std::lock_guard<std::mutex> hold(m.mu);
  m.rebuilt.put(target, Rebuilt{std::string(base), std::string(record), std::move(bytes)}, size);
}

DecodedManifestMemo decodedManifestMemo(std::string_view digest) {
  Memo& m = memo();
  std::lock_guard<std::mutex> hold(m.mu);
  const DecodedManifestMemo* d = m.decoded.find(digest);
  return d == nullptr ? DecodedManifestMemo{} : *d;
}

void rememberDecodedManifest(std::string_view digest, std::shared_ptr<const StorySnapshotManifest> manifest,
                             int64_t encoded, bool validated) {
  Memo& m = memo();
  std::lock_guard<std::mutex> hold(m.mu);
  if (DecodedManifestMemo* kept = m.decoded.find(digest)) {
    kept->validated = kept->validated || validated;
    return;
  }
  m.decoded.put(digest, DecodedManifestMemo{std::move(manifest), validated}, encoded);
}

namespace {

std::string checkKey(ManifestCheck check, std::string_view digest) {
  std::string key(1, check == ManifestCheck::kPreflight ? 'p' : 'e');
  key += digest;
  return key;
}

}  // namespace

bool manifestCheckMemo(ManifestCheck check, std::string_view digest) {
  const std::string key = checkKey(check, digest);
  Memo& m = memo();
  std::lock_guard<std::mutex> hold(m.mu);
  return m.passed.find(key) != m.passed.end();
}

void rememberManifestCheck(ManifestCheck check, std::string_view digest) {
  std::string key = checkKey(check, digest);
  Memo& m = memo();
  std::lock_guard<std::mutex> hold(m.mu);
  if (!m.passed.insert(key).second) return;
  m.passed_order.push_back(std::move(key));
  if (m.passed_order.size() > kCheckPasses) {
    m.passed.erase(m.passed_order.front());
    m.passed_order.pop_front();
  }
}

}  // namespace tolq
