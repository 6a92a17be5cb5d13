#include "tolqprotocol/history/snapshot_enumerate.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>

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

// One directory of the served tree as listed: its entries, or the error of
// listing it.
struct Listed {
  std::string dir;  // relative to the root
  base::Result<std::vector<DirEntry>> entries = std::vector<DirEntry>();
};

bool skippedName(const std::string& rel, const std::string& name) {
  // The library's own temporary files, left by killed writers, are never
  // served story data; recovery removes them.
  return rel == "story/ledger.json" || isPackageClutter(name) || isLibraryTempName(name);
}

// Lists the directories of the served tree level by level, each level's
// directories at once on the worker pool; the listings by relative path.
base::Error listTree(const base::Context& ctx, const std::string& root, std::vector<std::string> level,
                     std::map<std::string, Listed>& listed) {
  while (!level.empty()) {
    std::vector<Listed> got(level.size());
    base::Error pool = forEachConcurrently(ctx, static_cast<int64_t>(level.size()), [&](int64_t i) {
      got[i].dir = level[i];
      got[i].entries = listDirCached(base::filepath::Join({root, level[i]}));
    });
    if (pool) return pool;
    std::vector<std::string> next;
    for (Listed& l : got) {
      if (l.entries.ok()) {
        for (const DirEntry& e : *l.entries) {
          std::string rel = l.dir + "/" + e.name;
          if (e.type == S_IFDIR && !skippedName(rel, e.name)) next.push_back(std::move(rel));
        }
      }
      std::string dir = l.dir;
      listed.emplace(std::move(dir), std::move(l));
    }
    level = std::move(next);
  }
  return base::Error();
}

// Walks the listed tree in name order, as a walk that listed each directory
// when it reached it would: the first violation or listing error met in that
// order is the one returned.
base::Error Walk(const base::Context& ctx, const std::map<std::string, Listed>& listed, const std::string& dir,
                 std::vector<std::string>& out) {
  if (base::Error err = ctx.Err()) return err;
  auto it = listed.find(dir);
  if (it == listed.end()) return base::Errorf("tolq: enumerate %s: directory was not listed", dir);
  if (!it->second.entries.ok()) return it->second.entries.error();
  for (const DirEntry& e : *it->second.entries) {
    std::string rel = dir + "/" + e.name;
    if (skippedName(rel, e.name)) continue;
    if (e.type == S_IFLNK) return snapshotPathViolation(std::move(rel));
    if (e.type == S_IFDIR) {
      if (base::Error err = Walk(ctx, listed, rel, out)) return err;
      continue;
    }
    if (e.type != S_IFREG || !validStorySnapshotPath(rel)) return snapshotPathViolation(std::move(rel));
    out.push_back(std::move(rel));
  }
  return base::Error();
}

base::Error ListServed(const base::Context& ctx, const std::string& root, std::vector<std::string>& out) {
  // Each top directory's refusal, if any, in walk order: one met before an
  // earlier directory's violation is reported only after it.
  std::vector<std::pair<std::string, base::Error>> tops;
  std::vector<std::string> listable;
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
    listable.push_back(dir);
  }
  std::map<std::string, Listed> listed;
  if (base::Error err = listTree(ctx, root, listable, listed)) return err;
  for (const auto& [dir, refused] : tops) {
    if (refused) return refused;
    if (base::Error err = Walk(ctx, listed, dir, out)) return err;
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
