#include "tolqprotocol/history/snapshot_enumerate.h"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>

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

// A directory with at least this many subdirectories has them walked on
// the worker pool (a story keeps one folder per event, so thousands).
constexpr size_t kConcurrentWalk = 64;

base::Error Walk(const base::Context& ctx, const std::string& root, const std::string& dir,
                 std::vector<std::string>& out, bool concurrent = true) {
  if (base::Error err = ctx.Err()) return err;
  base::Result<std::vector<DirEntry>> entries = listDirCached(base::filepath::Join({root, dir}));
  if (!entries.ok()) return entries.error();
  // The served subdirectories, walked ahead on the pool when there are many;
  // their paths and errors are taken below in entry order, so the result is
  // the sequential walk's.
  auto served = [&](const DirEntry& e) {
    return e.type == S_IFDIR && !isPackageClutter(e.name) && !isLibraryTempName(e.name);
  };
  std::vector<size_t> subdirs;
  for (size_t i = 0; i < entries->size(); ++i) {
    if (served((*entries)[i])) subdirs.push_back(i);
  }
  std::vector<std::vector<std::string>> walked;
  std::vector<base::Error> errs;
  const bool ahead = concurrent && subdirs.size() >= kConcurrentWalk;
  if (ahead) {
    walked.resize(entries->size());
    errs.resize(entries->size());
    base::Error pool = forEachConcurrently(ctx, static_cast<int64_t>(subdirs.size()), [&](int64_t k) {
      const size_t i = subdirs[static_cast<size_t>(k)];
      errs[i] = Walk(ctx, root, dir + "/" + (*entries)[i].name, walked[i], false);
    });
    if (pool) return pool;
  }
  for (size_t i = 0; i < entries->size(); ++i) {
    const DirEntry& e = (*entries)[i];
    std::string rel = dir + "/" + e.name;
    // The library's own temporary files, left by killed writers, are never
    // served story data; recovery removes them.
    if (rel == "story/ledger.json" || isPackageClutter(e.name) || isLibraryTempName(e.name)) continue;
    if (e.type == S_IFLNK) return snapshotPathViolation(std::move(rel));
    if (e.type == S_IFDIR) {
      if (ahead) {
        if (errs[i]) return errs[i];
        out.insert(out.end(), std::make_move_iterator(walked[i].begin()), std::make_move_iterator(walked[i].end()));
      } else if (base::Error err = Walk(ctx, root, rel, out, concurrent)) {
        return err;
      }
      continue;
    }
    if (e.type != S_IFREG || !validStorySnapshotPath(rel)) return snapshotPathViolation(std::move(rel));
    out.push_back(std::move(rel));
  }
  return base::Error();
}

base::Error ListServed(const base::Context& ctx, const std::string& root, std::vector<std::string>& out) {
  for (const char* dir : {"story", "graph", "assets"}) {
    base::Result<FileInfo> st = statNoFollow(base::filepath::Join({root, dir}));
    if (!st.ok()) {
      if (base::Is(st.error(), base::ErrNotExist())) continue;
      return st.error();
    }
    if ((st->mode & S_IFMT) != S_IFDIR) return snapshotPathViolation(dir);
    if (base::Error err = Walk(ctx, root, dir, out)) return err;
  }
  return base::Error();
}

}  // namespace

base::Result<std::vector<std::string>> listStorySnapshotPaths(const base::Context& ctx, const std::string& root) {
  std::vector<std::string> out = {"text.fountain", "info.json"};
  if (base::Error err = ListServed(ctx, root, out)) return base::Errorf("tolq: enumerate story snapshot: %w", err);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tolq
