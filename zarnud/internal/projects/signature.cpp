/*
 * Feeds one SHA-256 with each path in the order given, followed by a stamp of each of its targets.
 * The targets are ten fixed paths and the composition documents found by listing their folder at
 * that moment. A target that cannot be examined adds a marker instead of failing the call, so a
 * file that appears or vanishes changes the result.
 */
#include "zarnud/internal/projects/signature.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/encoding.h"
#include "base/filepath.h"
#include "base/fsys.h"
#include "base/sha256.h"

namespace zarnud::projects {

namespace {

void feed(base::Sha256& h, std::string_view field) {
  h.Update(field);
  // The length is given because a view made from "\0" alone would be empty. Without the separator,
  // "ab" then "c" would hash like "a" then "bc".
  h.Update(std::string_view("\0", 1));
}

void stampPath(base::Sha256& h, const std::string& path) {
  feed(h, path);
  base::Result<struct stat> st = base::Fs().Stat(path);
  if (!st.ok()) {
    feed(h, "absent");
    return;
  }
  // Widened before the multiplication to keep it in 64 bits; 2 s and 5 ns give 2000000005.
  int64_t ns = static_cast<int64_t>(st->st_mtim.tv_sec) * 1000000000 + st->st_mtim.tv_nsec;
  feed(h, std::to_string(ns));
  feed(h, std::to_string(st->st_size));
}

}  // namespace

std::vector<std::string> signatureTargets(const std::string& path) {
  using base::filepath::Join;
  std::string composition = Join({path, "story", "composition"});
  std::vector<std::string> out = {
      path,
      Join({path, "info.json"}),
      Join({path, "manifest.json"}),
      Join({path, "story", "screenplay.json"}),
      Join({path, "package-stage.json"}),
      composition,
      Join({path, ".git"}),
      Join({path, ".git", "HEAD"}),
      Join({path, ".git", "index"}),
      Join({path, ".git", "packed-refs"}),
  };
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(composition);
  if (!entries.ok()) return out;
  std::vector<std::string> names;
  for (const base::DirEntry& e : *entries) {
    if (!S_ISDIR(e.type) && e.name.ends_with(".json")) names.push_back(e.name);
  }
  // A directory listing has no promised order; unsorted, an unchanged folder could give a
  // different signature.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) out.push_back(Join({composition, name}));
  return out;
}

std::string Signature(const std::vector<std::string>& paths) {
  base::Sha256 h;
  for (const std::string& path : paths) {
    feed(h, "project");
    feed(h, path);
    for (const std::string& target : signatureTargets(path)) stampPath(h, target);
  }
  base::Sha256Digest d = h.Final();
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

}  // namespace zarnud::projects
