#include "tolqprotocol/history/manifest_memo.h"

#include <algorithm>
#include <utility>

namespace tolq {

namespace {

// The block glibc's allocator takes on a 64-bit system for a request of n
// bytes: n and an 8-byte header rounded up to 16, at least 32; nothing for
// no request.
int64_t heapBlock(size_t n) {
  if (n == 0) return 0;
  return std::max<int64_t>(32, static_cast<int64_t>((n + 8 + 15) & ~size_t{15}));
}

// The characters a string holds inside its own object.
const size_t kInlineChars = std::string().capacity();

// The heap a string holds beyond its object: its buffer, capacity and
// terminating NUL, unless its characters are held inside the object.
int64_t stringHeap(const std::string& s) { return s.capacity() > kInlineChars ? heapBlock(s.capacity() + 1) : 0; }

// The block std::make_shared takes for an object of this size: its table
// pointer, its use and weak counts, then the object.
int64_t sharedBlock(size_t object) { return heapBlock(sizeof(void*) + 2 * sizeof(int) + object); }

// The bytes' shared block and buffer.
int64_t bytesMemory(const std::string& bytes) { return sharedBlock(sizeof(std::string)) + stringHeap(bytes); }

}  // namespace

int64_t manifestMemoryBytes(const StorySnapshotManifest& m) {
  int64_t n = sharedBlock(sizeof(StorySnapshotManifest)) + stringHeap(m.schema_version);
  if (m.files.has_value()) {
    n += heapBlock(m.files->capacity() * sizeof(StorySnapshotFile));
    for (const StorySnapshotFile& f : *m.files) n += stringHeap(f.path) + stringHeap(f.digest);
  }
  return n;
}

ManifestMemo::ManifestMemo(int64_t limit) : limit_(limit) {}

bool ManifestMemo::Entry::empty() const { return bytes == nullptr && manifest == nullptr && !preflight && !eligible; }

ManifestMemo::Entry* ManifestMemo::find(std::string_view digest) {
  auto it = index_.find(digest);
  return it == index_.end() ? nullptr : &*it->second;
}

void ManifestMemo::touch(Entry& e) {
  auto at = index_.find(e.digest)->second;
  order_.splice(order_.begin(), e.superseded ? superseded_ : order_, at);
  e.superseded = false;
}

ManifestMemo::Entry& ManifestMemo::useOrMake(std::string_view digest) {
  if (Entry* e = find(digest)) {
    touch(*e);
    return *e;
  }
  order_.emplace_front();
  Entry& e = order_.front();
  e.digest = std::string(digest);
  index_.emplace(e.digest, order_.begin());
  settle(e);
  return e;
}

int64_t ManifestMemo::sizeOf(const Entry& e) const {
  // A list node holds two links and the entry; an index node the tree
  // node's colour and three links, then the key and the position.
  const int64_t nodes = heapBlock(2 * sizeof(void*) + sizeof(Entry)) +
                        heapBlock(4 * sizeof(void*) + sizeof(std::pair<const std::string_view, Order::iterator>));
  return nodes + stringHeap(e.digest) + stringHeap(e.chain) + e.bytes_size + e.manifest_size;
}

void ManifestMemo::settle(Entry& e) {
  const int64_t size = sizeOf(e);
  bytes_ += size - e.size;
  e.size = size;
  // e is the most recent entry, never dropped here: its callers keep only
  // parts that leave it within the bound.
  while (bytes_ > limit_ && !superseded_.empty()) drop(std::prev(superseded_.end()));
  while (bytes_ > limit_ && order_.size() > 1) drop(std::prev(order_.end()));
}

void ManifestMemo::drop(Order::iterator at) {
  bytes_ -= at->size;
  index_.erase(at->digest);
  dropped_.splice(dropped_.end(), at->superseded ? superseded_ : order_, at);
}

std::shared_ptr<const std::string> ManifestMemo::rebuilt(std::string_view target, std::string_view chain) {
  std::lock_guard<std::mutex> hold(mu_);
  Entry* e = find(target);
  if (e == nullptr || e->bytes == nullptr || e->chain != chain) return nullptr;
  touch(*e);
  return e->bytes;
}

void ManifestMemo::rememberRebuilt(std::string_view target, std::string_view chain,
                                   std::shared_ptr<const std::string> bytes) {
  std::string key(chain);
  const int64_t size = bytesMemory(*bytes);
  Order gone;  // declared before the lock: what is dropped is freed after it
  std::lock_guard<std::mutex> hold(mu_);
  Entry& e = useOrMake(target);
  const int64_t without = e.size - e.bytes_size - stringHeap(e.chain);
  if (e.bytes != nullptr && e.chain == key) {
    // Kept already.
  } else if (without + size + stringHeap(key) > limit_) {
    if (e.empty()) drop(order_.begin());
  } else {
    e.chain = std::move(key);
    e.bytes = std::move(bytes);
    e.bytes_size = size;
    settle(e);
  }
  gone.swap(dropped_);
}

void ManifestMemo::rememberRebuiltBelow(std::string_view target, std::string_view chain,
                                        std::shared_ptr<const std::string> bytes) {
  std::string key(chain);
  const int64_t size = bytesMemory(*bytes);
  Order gone;
  std::lock_guard<std::mutex> hold(mu_);
  if (find(target) != nullptr) return;
  superseded_.emplace_front();
  Entry& e = superseded_.front();
  e.digest = std::string(target);
  e.chain = std::move(key);
  e.bytes = std::move(bytes);
  e.bytes_size = size;
  e.superseded = true;
  index_.emplace(e.digest, superseded_.begin());
  e.size = sizeOf(e);
  bytes_ += e.size;
  // Only superseded entries make way, the new one last of all.
  while (bytes_ > limit_ && !superseded_.empty()) drop(std::prev(superseded_.end()));
  gone.swap(dropped_);
}

DecodedManifestMemo ManifestMemo::decoded(std::string_view digest) {
  std::lock_guard<std::mutex> hold(mu_);
  Entry* e = find(digest);
  if (e == nullptr || e->manifest == nullptr) return DecodedManifestMemo{};
  touch(*e);
  return DecodedManifestMemo{e->manifest, e->validated};
}

void ManifestMemo::rememberDecoded(std::string_view digest, std::shared_ptr<const StorySnapshotManifest> manifest,
                                   bool validated) {
  const int64_t size = manifestMemoryBytes(*manifest);
  Order gone;
  std::lock_guard<std::mutex> hold(mu_);
  Entry& e = useOrMake(digest);
  if (e.manifest != nullptr) {
    e.validated = e.validated || validated;
  } else if (e.size + size > limit_) {
    if (e.empty()) drop(order_.begin());
  } else {
    e.manifest = std::move(manifest);
    e.validated = validated;
    e.manifest_size = size;
    settle(e);
  }
  gone.swap(dropped_);
}

bool ManifestMemo::passed(ManifestCheck check, std::string_view digest) {
  std::lock_guard<std::mutex> hold(mu_);
  Entry* e = find(digest);
  if (e == nullptr || !(check == ManifestCheck::kPreflight ? e->preflight : e->eligible)) return false;
  touch(*e);
  return true;
}

void ManifestMemo::rememberPassed(ManifestCheck check, std::string_view digest) {
  Order gone;
  std::lock_guard<std::mutex> hold(mu_);
  Entry& e = useOrMake(digest);
  (check == ManifestCheck::kPreflight ? e.preflight : e.eligible) = true;
  gone.swap(dropped_);
}

void ManifestMemo::supersede(std::string_view digest) {
  std::lock_guard<std::mutex> hold(mu_);
  auto it = index_.find(digest);
  if (it == index_.end()) return;
  Entry& e = *it->second;
  superseded_.splice(superseded_.begin(), e.superseded ? superseded_ : order_, it->second);
  e.superseded = true;
}

int64_t ManifestMemo::bytes() const {
  std::lock_guard<std::mutex> hold(mu_);
  return bytes_;
}

size_t ManifestMemo::entries() const {
  std::lock_guard<std::mutex> hold(mu_);
  return order_.size() + superseded_.size();
}

ManifestMemo& processManifestMemo() {
  static ManifestMemo* m = new ManifestMemo(kManifestMemoBytes);  // never destroyed: used until the process ends
  return *m;
}

std::shared_ptr<const std::string> rebuiltSnapshotMemo(std::string_view target, std::string_view chain) {
  return processManifestMemo().rebuilt(target, chain);
}

void rememberRebuiltSnapshot(std::string_view target, std::string_view chain,
                             std::shared_ptr<const std::string> bytes) {
  processManifestMemo().rememberRebuilt(target, chain, std::move(bytes));
}

void rememberRebuiltBelowSnapshot(std::string_view target, std::string_view chain,
                                  std::shared_ptr<const std::string> bytes) {
  processManifestMemo().rememberRebuiltBelow(target, chain, std::move(bytes));
}

DecodedManifestMemo decodedManifestMemo(std::string_view digest) { return processManifestMemo().decoded(digest); }

void rememberDecodedManifest(std::string_view digest, std::shared_ptr<const StorySnapshotManifest> manifest,
                             bool validated) {
  processManifestMemo().rememberDecoded(digest, std::move(manifest), validated);
}

bool manifestCheckMemo(ManifestCheck check, std::string_view digest) {
  return processManifestMemo().passed(check, digest);
}

void rememberManifestCheck(ManifestCheck check, std::string_view digest) {
  processManifestMemo().rememberPassed(check, digest);
}

void supersedeManifestMemo(std::string_view digest) { processManifestMemo().supersede(digest); }

}  // namespace tolq
