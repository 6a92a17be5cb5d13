#include "tolqprotocol/history/snapshot_enumerate.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/filepath.h"
#include "base/format.h"
#include "base/syserror.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/clutter.h"
#include "tolqprotocol/store/servedcache.h"
#include "tolqprotocol/store/snapshotpath.h"
#include "tolqprotocol/store/tempnames.h"

namespace tolq {

base::Error snapshotPathViolation(std::string path) {
  std::string message = base::Sprintf("tolq: invalid story snapshot path %s: %v", path, ErrNotConform());
  return base::Error::WithPayload(std::move(message), SnapshotPathViolation{std::move(path)}, {ErrNotConform()});
}

namespace {

base::Error Walk(const base::Context& ctx, const std::string& root, const std::string& dir,
                 std::vector<std::string>& out) {
  if (base::Error err = ctx.Err()) return err;
  base::Result<std::vector<DirEntry>> entries = listDirCached(base::filepath::Join({root, dir}));
  if (!entries.ok()) return entries.error();
  for (const DirEntry& e : *entries) {
    std::string rel = dir + "/" + e.name;
    // The library's own temporary files, left by killed writers, are never
    // served story data; recovery removes them.
    if (rel == "story/ledger.json" || isPackageClutter(e.name) || isLibraryTempName(e.name)) continue;
    if (e.type == S_IFLNK) return snapshotPathViolation(std::move(rel));
    if (e.type == S_IFDIR) {
      if (base::Error err = Walk(ctx, root, rel, out)) return err;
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
