#include "zarnud/internal/tolqdata/readstate.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <utility>

#include "base/filepath.h"
#include "base/format.h"
#include "tolqprotocol/store/paths.h"

namespace zarnud::tolqdata {

struct ReadStateCache::Entry {
  std::shared_ptr<const ReadState> state;  // the kept state, or none
  bool building = false;                   // a reader builds this package's state now
  uint64_t used = 0;                       // when the state was last handed out
};

struct ReadStateCache::Entries {
  std::map<std::string, Entry> by_root;
  std::condition_variable built;  // signalled when a build ends
  uint64_t tick = 0;
};

namespace {

// How long a waiting reader sleeps before it looks at its context again.
constexpr std::chrono::milliseconds kWaitSlice(20);

// The head now, or none where it cannot be had: no committed story data, a
// file system that cannot carry the story lock, or a ledger that cannot be
// read. A state without a head is built afresh and not kept, so its reader
// meets the model read's own errors and incomplete entries, as before.
std::optional<tolq::CommittedHead> headNow(const base::Context& ctx, const std::string& root) {
  base::Result<std::optional<tolq::CommittedHead>> head = tolq::ReadCommittedHead(ctx, root);
  if (!head.ok()) return std::nullopt;
  return *head;
}

// The marks of what a model of root is read from: the story folder with
// every folder below it, the info document and the screenplay (both
// compared with the head by the committed read); none when one cannot be
// made.
std::optional<std::vector<tolq::FileMark>> markStoryFiles(tolq::FileWatch& watch, const std::string& root) {
  std::vector<tolq::FileMark> marks;
  std::optional<tolq::FileMark> tree = watch.MarkTree(root, base::filepath::Dir(tolq::IndexPath("")));
  if (!tree) return std::nullopt;
  marks.push_back(std::move(*tree));
  for (const std::string& rel : {tolq::InfoPath(""), tolq::FountainPath("")}) {
    std::optional<tolq::FileMark> file = watch.Mark(root, rel);
    if (!file) return std::nullopt;
    marks.push_back(std::move(*file));
  }
  return marks;
}

}  // namespace

ReadStateCache::ReadStateCache(size_t packages, HeadedModelReader build, tolq::FileWatch& watch)
    : packages_(packages), build_(std::move(build)), watch_(watch), entries_(std::make_unique<Entries>()) {}

ReadStateCache::~ReadStateCache() = default;

base::Result<std::shared_ptr<const ReadState>> ReadStateCache::build(
    const base::Context& ctx, const std::string& root, const std::optional<tolq::CommittedHead>& checked) {
  // Marked before anything is read, so that a change during the read
  // fails the marks.
  std::optional<std::vector<tolq::FileMark>> files;
  if (checked) files = markStoryFiles(watch_, root);
  base::Result<tolq::HeadedModel> read = build_(ctx, root);
  if (!read.ok()) return base::Errorf("read model: %w", read.error());
  auto state = std::make_shared<ReadState>();
  state->model = std::make_shared<const tolq::Model>(std::move(read->model));
  // Kept only when the read names its head, and that head is the one
  // checked or a later one, and its files are marked: a read without
  // committed data, or one nothing proves unchanged later, is not kept.
  if (checked && files) {
    state->head = read->head;
    state->files = std::move(*files);
  }
  return std::shared_ptr<const ReadState>(std::move(state));
}

base::Result<std::shared_ptr<const ReadState>> ReadStateCache::Get(const base::Context& ctx, const std::string& root) {
  // What the readers of a package share runs whatever becomes of this
  // reader: its client may go while others wait for the same build.
  const base::Context shared = base::WithoutCancel(ctx);
  std::optional<tolq::CommittedHead> head = headNow(shared, root);
  if (!head) return build(shared, root, std::nullopt);
  std::unique_lock<std::mutex> lock(mu_);
  bool waited = false;
  // A kept state at this head whose files this reader saw changed.
  std::shared_ptr<const ReadState> lapsed;
  for (;;) {
    Entry& e = entries_->by_root[root];
    if (e.state && e.state != lapsed && e.state->head == *head) {
      // The files are looked at without the cache's lock, so that readers
      // of other packages do not wait for it.
      std::shared_ptr<const ReadState> kept = e.state;
      lock.unlock();
      const bool holds = watch_.Unchanged(kept->files);
      lock.lock();
      if (holds) {
        auto it = entries_->by_root.find(root);
        if (it != entries_->by_root.end() && it->second.state == kept) it->second.used = ++entries_->tick;
        return kept;
      }
      lapsed = kept;
      continue;
    }
    if (e.building) {
      entries_->built.wait_for(lock, kWaitSlice);
      waited = true;
      if (base::Error err = ctx.Err()) return err;
      continue;
    }
    if (waited && e.state) {
      // A build ended at another head, or its files changed since: a
      // commit or an edit came after this reader's check, so the head is
      // read again before building once more.
      waited = false;
      lock.unlock();
      head = headNow(shared, root);
      if (!head) return build(shared, root, std::nullopt);
      lock.lock();
      continue;
    }
    e.building = true;
    break;
  }
  lock.unlock();
  base::Result<std::shared_ptr<const ReadState>> built = build(shared, root, head);
  lock.lock();
  Entry& e = entries_->by_root[root];
  e.building = false;
  entries_->built.notify_all();
  if (built.ok() && (*built)->head) {
    e.state = *built;
    e.used = ++entries_->tick;
    evictLocked();
  } else if (!e.state || e.state == lapsed) {
    // Nothing kept, or only a state whose files have changed since.
    entries_->by_root.erase(root);
  }
  return built;
}

void ReadStateCache::evictLocked() {
  for (;;) {
    size_t kept = 0;
    auto oldest = entries_->by_root.end();
    for (auto it = entries_->by_root.begin(); it != entries_->by_root.end(); ++it) {
      if (!it->second.state) continue;
      ++kept;
      if (it->second.building) continue;
      if (oldest == entries_->by_root.end() || it->second.used < oldest->second.used) oldest = it;
    }
    if (kept <= packages_ || oldest == entries_->by_root.end()) return;
    entries_->by_root.erase(oldest);
  }
}

void ReadStateCache::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = entries_->by_root.begin(); it != entries_->by_root.end();) {
    if (it->second.building) {
      it->second.state.reset();
      ++it;
    } else {
      it = entries_->by_root.erase(it);
    }
  }
}

size_t ReadStateCache::Kept() const {
  std::lock_guard<std::mutex> lock(mu_);
  size_t kept = 0;
  for (const auto& [root, e] : entries_->by_root) kept += e.state ? 1 : 0;
  return kept;
}

}  // namespace zarnud::tolqdata
