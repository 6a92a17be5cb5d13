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

bool skippedName(std::string_view dir, std::string_view name) {
  // The library's own temporary files, left by killed writers, are never
  // served story data; recovery removes them.
  return (dir == "story" && name == "ledger.json") || isPackageClutter(name) || isLibraryTempName(name);
}

// dir + "/" + name.
std::string JoinRel(std::string_view dir, std::string_view name) {
  std::string rel;
  rel.reserve(dir.size() + 1 + name.size());
  rel.append(dir).append(1, '/').append(name);
  return rel;
}

struct Listed;

// The subdirectories found in one batch of a directory's entries, with
// their paths, made at once: a directory of thousands of subdirectories
// costs a few allocations rather than several for each, and the caller,
// which frees the whole tree once the walk is done, frees as few (one node
// and one path for each of 20,000 folders took it 7 ms, a twelfth of the
// walk, on one thread).
struct SubdirBatch {
  std::unique_ptr<char[]> paths;  // their paths, one after another
  // In entry order; room for all is made before the first goes in, so that
  // none moves while the listings queued for them are running.
  std::vector<Listed> dirs;
};

// One directory of the served tree as listed, with what reporting the first
// refusal in name order needs of it: the error of listing it, the names of
// its entries that cannot be served, and its subdirectories. Its valid
// files need not be kept.
struct Listed {
  explicit Listed(std::string_view d) : dir(d) {}
  std::string_view dir;                 // relative to the root; held by the parent's batch
  base::Error err;                      // listing it failed
  std::vector<std::string> violations;  // names of entries that cannot be served
  std::vector<SubdirBatch> subdirs;     // in entry order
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
    std::string last;  // the file this worker visits itself
    base::Error err = listDirCachedInBatches(prefix_ + std::string(dir->dir), [&](std::vector<DirEntry> batch) {
      size_t n_dirs = 0;
      size_t path_bytes = 0;
      for (const DirEntry& e : batch) {
        if (e.type != S_IFDIR || skippedName(dir->dir, e.name)) continue;
        ++n_dirs;
        path_bytes += dir->dir.size() + 1 + e.name.size();
      }
      SubdirBatch* made = nullptr;
      char* at = nullptr;
      if (n_dirs > 0) {
        made = &dir->subdirs.emplace_back();
        made->paths = std::make_unique<char[]>(path_bytes);
        made->dirs.reserve(n_dirs);
        at = made->paths.get();
      }
      std::vector<Listed*> found;
      found.reserve(n_dirs);
      for (const DirEntry& e : batch) {
        if (skippedName(dir->dir, e.name)) continue;
        if (e.type == S_IFDIR) {
          char* const start = at;
          at = std::copy(dir->dir.begin(), dir->dir.end(), at);
          *at++ = '/';
          at = std::copy(e.name.begin(), e.name.end(), at);
          found.push_back(&made->dirs.emplace_back(std::string_view(start, static_cast<size_t>(at - start))));
          continue;
        }
        std::string rel = JoinRel(dir->dir, e.name);
        if (e.type != S_IFREG || !validStorySnapshotPath(rel)) {
          dir->violations.push_back(e.name);
          refused_.store(true);
        } else {
          if (!last.empty()) Visit(q, std::move(last));
          last = std::move(rel);
        }
      }
      QueueSubdirs(q, std::move(found));
    });
    if (err) {
      dir->err = err;
      refused_.store(true);
    } else if (!last.empty() && visit_) {
      visit_(last);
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
  if (dir.err) return dir.err;
  // The entries that cannot be served and the subdirectories, in name
  // order; the valid files between them refuse nothing.
  struct Named {
    std::string_view name;
    const Listed* subdir;  // null for an entry that cannot be served
  };
  std::vector<Named> named;
  for (const std::string& name : dir.violations) named.push_back({name, nullptr});
  for (const SubdirBatch& batch : dir.subdirs) {
    for (const Listed& sub : batch.dirs) named.push_back({sub.dir.substr(dir.dir.size() + 1), &sub});
  }
  std::sort(named.begin(), named.end(), [](const Named& a, const Named& b) { return a.name < b.name; });
  for (const Named& n : named) {
    if (n.subdir == nullptr) return snapshotPathViolation(JoinRel(dir.dir, n.name));
    if (base::Error err = FirstRefusal(*n.subdir)) return err;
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
