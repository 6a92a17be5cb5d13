#include "tolqprotocol/history/snapshot_enumerate.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <iterator>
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

// One directory of the served tree as listed: its entries in the
// directory's own order, or the error of listing it, and the subdirectories
// to walk, in entry order.
struct Listed {
  explicit Listed(std::string d) : dir(std::move(d)) {}
  std::string dir;  // relative to the root
  base::Result<std::vector<DirEntry>> entries = std::vector<DirEntry>();
  std::vector<std::unique_ptr<Listed>> subdirs;
};

// The most consecutive subdirectories listed by one queued item.
constexpr size_t kMaxSubdirRun = 32;

// What joining root with a path the walk lists puts before that path: the
// cleaned root and a separator (nothing for "."). The listed paths are made
// of names read from directories, never "." or "..", so a directory's full
// path is this prefix and its relative path, as a join would give it,
// without cleaning the whole path again for every directory.
std::string ListingPrefix(const std::string& root) {
  std::string prefix = base::filepath::Clean(root);
  if (prefix == ".") return std::string();
  if (prefix.back() != '/') prefix += '/';
  return prefix;
}

// The listing of one served tree, shared by the workers. Each directory is
// written only by the worker that lists it; the subdirectories found in each
// batch of its entries are queued as soon as the batch is read, so that a
// large directory is walked while it is still being read. Everything is read
// after the workers are done.
class TreeWalk {
 public:
  TreeWalk(const base::Context& ctx, const std::string& root, const ServedPathVisit& visit)
      : ctx_(ctx), prefix_(ListingPrefix(root)), visit_(visit) {}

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
  // Queues the listings of subdirs. Many subdirectories go in runs of
  // consecutive ones, a run to an item, so that the workers do not take the
  // queue's lock once for every small directory; the runs stay small enough
  // to spread over every worker.
  void QueueSubdirs(WorkQueue& q, std::vector<Listed*> subdirs) {
    const size_t n = subdirs.size();
    if (n == 0) return;
    unlisted_.fetch_add(static_cast<int64_t>(n));
    const size_t run = std::clamp<size_t>(n / (kMaxPoolWorkers * 8), 1, kMaxSubdirRun);
    auto shared = std::make_shared<const std::vector<Listed*>>(std::move(subdirs));
    std::vector<std::function<void()>> lists;
    lists.reserve((n + run - 1) / run);
    for (size_t at = 0; at < n; at += run) {
      const size_t end = std::min(n, at + run);
      lists.push_back([this, &q, shared, at, end] {
        for (size_t i = at; i < end; ++i) {
          // The context is asked before each directory, as the queue asks
          // it before each item: once it has ended no listing starts.
          if (i > at && ctx_.Done()) return;
          List(q, (*shared)[i]);
        }
      });
    }
    q.AddEach(std::move(lists));
  }

  void List(WorkQueue& q, Listed* dir) {
    std::vector<DirEntry> entries;
    std::string last;  // the file this worker visits itself
    base::Error err = listDirCachedInBatches(prefix_ + dir->dir, [&](std::vector<DirEntry> batch) {
      std::vector<Listed*> found;
      for (const DirEntry& e : batch) {
        std::string rel = dir->dir + "/" + e.name;
        if (skippedName(rel, e.name)) continue;
        if (e.type == S_IFDIR) {
          dir->subdirs.push_back(std::make_unique<Listed>(std::move(rel)));
          found.push_back(dir->subdirs.back().get());
        } else if (e.type != S_IFREG || !validStorySnapshotPath(rel)) {
          refused_.store(true);
        } else {
          if (!last.empty()) Visit(q, std::move(last));
          last = std::move(rel);
        }
      }
      QueueSubdirs(q, std::move(found));
      if (entries.empty()) {
        entries = std::move(batch);
      } else {
        entries.insert(entries.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
      }
    });
    if (err) {
      dir->entries = err;
      refused_.store(true);
    } else {
      dir->entries = std::move(entries);
      if (!last.empty() && visit_) visit_(last);
    }
    // As a walk that ends each level by asking the context: a listing
    // finished after the end is cut short.
    if (unlisted_.fetch_sub(1) == 1) complete_.store(!ctx_.Done());
  }

  const base::Context& ctx_;
  const std::string prefix_;  // ListingPrefix of the root
  const ServedPathVisit& visit_;
  std::atomic<int64_t> unlisted_{0};
  std::atomic<bool> complete_{false};
  std::atomic<bool> refused_{false};
};

// The first violation or listing error under dir, in the order of a walk
// that lists each directory in name order when it reaches it.
base::Error FirstRefusal(const Listed& dir) {
  if (!dir.entries.ok()) return dir.entries.error();
  const std::vector<DirEntry>& entries = *dir.entries;
  // The entries and their subdirectories as listed, then in name order.
  std::vector<const Listed*> subdir_of(entries.size(), nullptr);
  std::vector<size_t> order(entries.size());
  size_t sub = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    order[i] = i;
    const DirEntry& e = entries[i];
    if (e.type == S_IFDIR && !skippedName(dir.dir + "/" + e.name, e.name)) subdir_of[i] = dir.subdirs[sub++].get();
  }
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return entries[a].name < entries[b].name; });
  for (size_t i : order) {
    const DirEntry& e = entries[i];
    std::string rel = dir.dir + "/" + e.name;
    if (skippedName(rel, e.name)) continue;
    if (e.type == S_IFLNK) return snapshotPathViolation(std::move(rel));
    if (e.type == S_IFDIR) {
      if (base::Error err = FirstRefusal(*subdir_of[i])) return err;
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
