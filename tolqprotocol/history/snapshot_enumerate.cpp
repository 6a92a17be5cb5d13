#include "tolqprotocol/history/snapshot_enumerate.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "base/filepath.h"
#include "base/format.h"
#include "base/syserror.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/clutter.h"
#include "tolqprotocol/history/worker_pool.h"
#include "tolqprotocol/store/servedcache.h"
#include "tolqprotocol/store/snapshotpath.h"
#include "tolqprotocol/store/tempnames.h"

namespace tolq {

base::Error snapshotPathViolation(std::string path) {
  std::string message = base::Sprintf("tolq: invalid story snapshot path %s: %v", path, ErrNotConform());
  return base::Error::WithPayload(std::move(message), SnapshotPathViolation{std::move(path)}, {ErrNotConform()});
}

namespace {

bool skippedName(const std::string& rel, const std::string& name) {
  // The library's own temporary files, left by killed writers, are never
  // served story data; recovery removes them.
  return rel == "story/ledger.json" || isPackageClutter(name) || isLibraryTempName(name);
}

// One directory of the served tree as listed: its entries, or the error of
// listing it, and the subdirectories to walk, in entry order.
struct Listed {
  explicit Listed(std::string d) : dir(std::move(d)) {}
  std::string dir;  // relative to the root
  base::Result<std::vector<DirEntry>> entries = std::vector<DirEntry>();
  std::vector<std::unique_ptr<Listed>> subdirs;
};

// The most consecutive subdirectories listed by one queued item.
constexpr size_t kMaxSubdirRun = 32;

// The listing of one served tree, shared by the workers. Each directory is
// written only by the worker that lists it, before its subdirectories are
// queued; everything is read after the workers are done.
class TreeWalk {
 public:
  TreeWalk(const base::Context& ctx, const std::string& root, const ServedPathVisit& visit)
      : ctx_(ctx), root_(root), visit_(visit) {}

  // Queues the listing of dir.
  void Queue(WorkQueue& q, Listed* dir) {
    unlisted_.fetch_add(1);
    q.Add([this, &q, dir] { List(q, dir); });
  }

  // Queues a visit of a listed path.
  void Visit(WorkQueue& q, std::string rel) {
    if (visit_) q.AddAhead([this, rel = std::move(rel)] { visit_(rel); });
  }

  // Every directory was listed before the context ended.
  bool complete() const { return complete_.load(); }
  // Some directory holds a violation or could not be listed.
  bool refused() const { return refused_.load(); }

 private:
  // Queues the listings of dir's subdirectories. Many subdirectories go
  // in runs of consecutive ones, a run to an item, so that the workers do
  // not take the queue's lock once for every small directory; the runs stay
  // small enough to spread over every worker.
  void QueueSubdirs(WorkQueue& q, Listed* dir) {
    const size_t n = dir->subdirs.size();
    if (n == 0) return;
    unlisted_.fetch_add(static_cast<int64_t>(n));
    const size_t run = std::clamp<size_t>(n / (kMaxPoolWorkers * 8), 1, kMaxSubdirRun);
    std::vector<std::function<void()>> lists;
    lists.reserve((n + run - 1) / run);
    for (size_t at = 0; at < n; at += run) {
      const size_t end = std::min(n, at + run);
      lists.push_back([this, &q, dir, at, end] {
        for (size_t i = at; i < end; ++i) {
          // The context is asked before each directory, as the queue asks
          // it before each item: once it has ended no listing starts.
          if (i > at && ctx_.Done()) return;
          List(q, dir->subdirs[i].get());
        }
      });
    }
    q.AddEach(std::move(lists));
  }

  void List(WorkQueue& q, Listed* dir) {
    dir->entries = listDirCached(base::filepath::Join({root_, dir->dir}));
    if (!dir->entries.ok()) {
      refused_.store(true);
    } else {
      std::string last;  // the file this worker visits itself
      for (const DirEntry& e : *dir->entries) {
        std::string rel = dir->dir + "/" + e.name;
        if (skippedName(rel, e.name)) continue;
        if (e.type == S_IFDIR) {
          dir->subdirs.push_back(std::make_unique<Listed>(std::move(rel)));
        } else if (e.type != S_IFREG || !validStorySnapshotPath(rel)) {
          refused_.store(true);
        } else {
          if (!last.empty()) Visit(q, std::move(last));
          last = std::move(rel);
        }
      }
      QueueSubdirs(q, dir);
      if (!last.empty() && visit_) visit_(last);
    }
    // As a walk that ends each level by asking the context: a listing
    // finished after the end is cut short.
    if (unlisted_.fetch_sub(1) == 1) complete_.store(!ctx_.Done());
  }

  const base::Context& ctx_;
  const std::string& root_;
  const ServedPathVisit& visit_;
  std::atomic<int64_t> unlisted_{0};
  std::atomic<bool> complete_{false};
  std::atomic<bool> refused_{false};
};

// The first violation or listing error under dir, in the order of a walk
// that lists each directory in name order when it reaches it.
base::Error FirstRefusal(const Listed& dir) {
  if (!dir.entries.ok()) return dir.entries.error();
  size_t sub = 0;
  for (const DirEntry& e : *dir.entries) {
    std::string rel = dir.dir + "/" + e.name;
    if (skippedName(rel, e.name)) continue;
    if (e.type == S_IFLNK) return snapshotPathViolation(std::move(rel));
    if (e.type == S_IFDIR) {
      if (base::Error err = FirstRefusal(*dir.subdirs[sub++])) return err;
      continue;
    }
    if (e.type != S_IFREG || !validStorySnapshotPath(rel)) return snapshotPathViolation(std::move(rel));
  }
  return base::Error();
}

base::Error WalkServed(const base::Context& ctx, const std::string& root, const ServedPathVisit& visit) {
  // Each top directory's refusal, if any, in walk order: one met before an
  // earlier directory's violation is reported only after it.
  std::vector<std::pair<std::string, base::Error>> tops;
  std::vector<std::unique_ptr<Listed>> listable;
  for (const char* dir : {"story", "graph", "assets"}) {
    base::Result<FileInfo> st = statNoFollow(base::filepath::Join({root, dir}));
    if (!st.ok()) {
      if (base::Is(st.error(), base::ErrNotExist())) continue;
      tops.emplace_back(dir, st.error());
      break;
    }
    if ((st->mode & S_IFMT) != S_IFDIR) {
      tops.emplace_back(dir, snapshotPathViolation(dir));
      break;
    }
    tops.emplace_back(dir, base::Error());
    listable.push_back(std::make_unique<Listed>(dir));
  }
  TreeWalk walk(ctx, root, visit);
  (void)runQueued(ctx, [&](WorkQueue& q) {
    walk.Visit(q, "text.fountain");
    walk.Visit(q, "info.json");
    for (const std::unique_ptr<Listed>& dir : listable) walk.Queue(q, dir.get());
  });
  if (!listable.empty() && !walk.complete()) return ctx.Err();
  size_t next = 0;
  for (const auto& [dir, refused] : tops) {
    if (refused) return refused;
    if (walk.refused()) {
      if (base::Error err = FirstRefusal(*listable[next])) return err;
    }
    ++next;
  }
  return base::Error();
}

}  // namespace

base::Error walkStorySnapshotPaths(const base::Context& ctx, const std::string& root, const ServedPathVisit& visit) {
  if (base::Error err = WalkServed(ctx, root, visit)) return base::Errorf("tolq: enumerate story snapshot: %w", err);
  return base::Error();
}

base::Result<std::vector<std::string>> listStorySnapshotPaths(const base::Context& ctx, const std::string& root) {
  std::mutex mu;
  std::vector<std::string> out;
  base::Error err = walkStorySnapshotPaths(ctx, root, [&](const std::string& rel) {
    std::lock_guard lock(mu);
    out.push_back(rel);
  });
  // A context that ended once every directory was listed may have cut the
  // visits short.
  if (!err && ctx.Done()) err = base::Errorf("tolq: enumerate story snapshot: %w", ctx.Err());
  if (err) return err;
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tolq
