#include "zarnud/internal/tolqdata/readstate.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <map>
#include <utility>

#include "base/filepath.h"
#include "base/format.h"
#include "base/waits.h"
#include "tolqprotocol/store/paths.h"

namespace zarnud::tolqdata {

// One build of a package's state, shared by the readers that wait for it.
struct ReadStateCache::Build {
  bool done = false;
  // What the build gave; set when done.
  std::optional<base::Result<std::shared_ptr<const ReadState>>> result;
  // The builder's wait for the story lock ended with its reader, so the
  // build read nothing: a reader still waiting begins it again.
  bool given_up = false;
};

struct ReadStateCache::Entry {
  std::shared_ptr<const ReadState> state;  // the kept state, or none
  std::shared_ptr<Build> building;         // the build of this package under way, or none
  uint64_t used = 0;                       // when the state was last handed out
};

struct ReadStateCache::Entries {
  std::map<std::string, Entry> by_root;
  std::condition_variable built;  // signalled when a build ends
  uint64_t tick = 0;
  size_t waiting = 0;  // readers waiting for another's build
};

namespace {

// How long a waiting reader sleeps before it looks at its context again.
constexpr std::chrono::milliseconds kWaitSlice(20);

// The head now, or none where it cannot be had: no committed story data, a
// file system that cannot carry the story lock, or a ledger that cannot be
// read. A state without a head is built afresh and not kept, so its reader
// meets the model read's own errors and incomplete entries, as before. A
// reader whose wait for the story lock ended gets that end ("read model:
// %w").
base::Result<std::optional<tolq::CommittedHead>> headNow(const base::Context& reader, const std::string& root) {
  base::Result<std::optional<tolq::CommittedHead>> head = tolq::ReadCommittedHead(reader, root);
  if (head.ok()) return head;
  if (base::Error ended = base::WaitErr(reader)) return base::Errorf("read model: %w", ended);
  return std::optional<tolq::CommittedHead>();
}

// The marks of what a model of root is read from: the story folder with
// every folder below it, the info document and the screenplay (both
// compared with the head by the committed read); none when one cannot be
// made, *why saying whether that was for want of kernel watches and, if
// so, how many the package's marks still lacked.
std::optional<std::vector<tolq::FileMark>> markStoryFiles(tolq::FileWatch& watch, const std::string& root,
                                                          tolq::MarkRefusal* why) {
  const std::string files[] = {tolq::InfoPath(""), tolq::FountainPath("")};
  std::vector<tolq::FileMark> marks;
  std::optional<tolq::FileMark> mark = watch.MarkTree(root, base::filepath::Dir(tolq::IndexPath("")), why);
  for (size_t next = 0; mark; ++next) {
    marks.push_back(std::move(*mark));
    if (next == std::size(files)) return marks;
    mark = watch.Mark(root, files[next], why);
  }
  // The files not yet marked lie in the root beside the tree, whose watch
  // they share: each lacks its own watch at most.
  if (why->room == tolq::MarkRoom::kHeld) why->lacks += std::size(files) - marks.size();
  return std::nullopt;
}

}  // namespace

ReadStateCache::ReadStateCache(size_t packages, HeadedModelReader build, tolq::FileWatch& watch)
    : packages_(packages), build_(std::move(build)), watch_(watch), entries_(std::make_unique<Entries>()) {}

ReadStateCache::~ReadStateCache() = default;

bool ReadStateCache::dropFor(const std::string& root, size_t lacks) {
  // A state a reader holds keeps its marks once dropped, as does one being
  // built again.
  auto mayGo = [&](const std::string& other, const Entry& e) {
    return other != root && e.state && !e.building && e.state.use_count() == 1;
  };
  // The marks of the states that may go, counted outside the cache's lock
  // (the watch takes its own).
  std::vector<std::shared_ptr<const ReadState>> others;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [other, e] : entries_->by_root) {
      if (mayGo(other, e)) others.push_back(e.state);
    }
  }
  std::vector<const tolq::FileMark*> marks;
  for (const std::shared_ptr<const ReadState>& s : others) {
    for (const tolq::FileMark& m : s->files) marks.push_back(&m);
  }
  // The count also removes at once the watches of root's own marks, let
  // go as they failed.
  const bool enough = watch_.Frees(marks) >= lacks && !others.empty();
  marks.clear();
  others.clear();
  if (!enough) return false;
  std::shared_ptr<const ReadState> dropped;  // let go after the cache's lock
  std::lock_guard<std::mutex> lock(mu_);
  auto oldest = entries_->by_root.end();
  for (auto it = entries_->by_root.begin(); it != entries_->by_root.end(); ++it) {
    if (!mayGo(it->first, it->second)) continue;
    if (oldest == entries_->by_root.end() || it->second.used < oldest->second.used) oldest = it;
  }
  if (oldest == entries_->by_root.end()) return false;
  dropped = std::move(oldest->second.state);
  entries_->by_root.erase(oldest);
  return true;
}

base::Result<std::shared_ptr<const ReadState>> ReadStateCache::build(
    const base::Context& ctx, const std::string& root, const std::optional<tolq::CommittedHead>& checked) {
  // Marked before anything is read, so that a change during the read
  // fails the marks. Where the watch has no room, the states used least
  // long ago give theirs up, one at a time, until this one fits; none does
  // for a package that would not fit were it alone, nor where all those
  // that may go would not free what it lacks (the kernel's room taken by
  // other programs): it is read afresh, its own watches gone.
  std::optional<std::vector<tolq::FileMark>> files;
  if (checked) {
    tolq::MarkRefusal why;
    files = markStoryFiles(watch_, root, &why);
    while (!files && why.room == tolq::MarkRoom::kHeld && dropFor(root, why.lacks)) {
      files = markStoryFiles(watch_, root, &why);
    }
  }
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
  // What the reader reads runs whole whatever becomes of its client, who
  // may go while others wait for the same build; its waits (for the story
  // lock, for another reader's build) end with ctx.
  const base::Context reader = base::WithoutCancelButWaits(ctx);
  base::Result<std::optional<tolq::CommittedHead>> head = headNow(reader, root);
  if (!head.ok()) return head.error();
  if (!*head) return build(reader, root, std::nullopt);
  std::unique_lock<std::mutex> lock(mu_);
  bool waited = false;
  // A kept state at this head whose files this reader saw changed.
  std::shared_ptr<const ReadState> lapsed;
  for (;;) {
    Entry& e = entries_->by_root[root];
    if (e.state && e.state != lapsed && e.state->head == **head) {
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
      const std::shared_ptr<Build> other = e.building;
      ++entries_->waiting;
      base::Error ended;
      while (!other->done && !ended) {
        entries_->built.wait_for(lock, kWaitSlice);
        ended = base::WaitErr(reader);
      }
      --entries_->waiting;
      if (ended) return ended;
      // A state that is not kept, or the build's error, is this reader's
      // answer too; a kept one is taken from the entry as above.
      if (!other->given_up && (!other->result->ok() || !(**other->result)->head)) return *other->result;
      waited = true;
      continue;
    }
    if (waited && e.state) {
      // A build ended at another head, or its files changed since: a
      // commit or an edit came after this reader's check, so the head is
      // read again before building once more.
      waited = false;
      lock.unlock();
      head = headNow(reader, root);
      if (!head.ok()) return head.error();
      if (!*head) return build(reader, root, std::nullopt);
      lock.lock();
      continue;
    }
    break;
  }
  const auto mine = std::make_shared<Build>();
  entries_->by_root[root].building = mine;
  lock.unlock();
  // The build's work runs on the reader's context, whole; its wait for the
  // story lock ends with this reader, and a reader still waiting for the
  // build then begins it again, so the wait goes on while anyone waits.
  base::Result<std::shared_ptr<const ReadState>> built = build(reader, root, *head);
  const bool given_up = !built.ok() && base::WaitErr(reader);
  lock.lock();
  mine->done = true;
  mine->result = built;
  mine->given_up = given_up;
  Entry& e = entries_->by_root[root];
  if (e.building == mine) e.building.reset();
  entries_->built.notify_all();
  if (built.ok() && (*built)->head) {
    e.state = *built;
    e.used = ++entries_->tick;
    evictLocked();
  } else if (!e.state || e.state == lapsed) {
    // Nothing kept, or only a state whose files have changed since.
    if (!e.building) entries_->by_root.erase(root);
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

size_t ReadStateCache::Waiting() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_->waiting;
}

size_t ReadStateCache::Kept() const {
  std::lock_guard<std::mutex> lock(mu_);
  size_t kept = 0;
  for (const auto& [root, e] : entries_->by_root) kept += e.state ? 1 : 0;
  return kept;
}

}  // namespace zarnud::tolqdata
