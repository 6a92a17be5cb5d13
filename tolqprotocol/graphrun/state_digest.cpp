#include "tolqprotocol/graphrun/state_digest.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/sha256.h"
#include "base/syserror.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/history/clutter.h"

namespace tolq {

namespace {

// Appends the (relative path, hex digest) of every regular file below dir
// (rel is dir's path relative to story/, "" for story/ itself).
base::Error walk(const std::string& dir, const std::string& rel, std::vector<std::pair<std::string, std::string>>* out) {
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(dir);
  if (!entries.ok()) return entries.error();
  std::sort(entries->begin(), entries->end(),
            [](const base::DirEntry& a, const base::DirEntry& b) { return a.name < b.name; });
  for (const base::DirEntry& e : *entries) {
    const std::string path = base::filepath::Join({dir, e.name});
    const std::string name = rel.empty() ? e.name : rel + "/" + e.name;
    if (e.type == 0) {
      // The entry went away between the listing and its status query.
      return base::Errorf("%s vanished during the walk: %w", path, base::ErrNotExist());
    }
    if (S_ISDIR(e.type)) {
      if (base::Error err = walk(path, name, out)) return err;
      continue;
    }
    if (!S_ISREG(e.type) || isPackageClutter(e.name)) continue;
    if (name == "ledger.json" || stageOneSceneResultDigestPath(name)) continue;
    base::Result<std::string> data = base::ReadFile(path);
    if (!data.ok()) return data.error();
    out->emplace_back(name, base::Sha256Hex(*data));
  }
  return base::Error();
}

}  // namespace

bool stageOneSceneResultDigestPath(std::string_view rel) {
  constexpr std::string_view kPrefix = "stage1/scene/";
  constexpr std::string_view kSuffix = ".json";
  if (!rel.starts_with(kPrefix) || !rel.ends_with(kSuffix) || rel.size() < kPrefix.size() + kSuffix.size()) {
    return false;
  }
  return ValidateEntityID(rel.substr(kPrefix.size(), rel.size() - kPrefix.size() - kSuffix.size()), "scene_");
}

base::Result<std::string> StateDigest(const std::string& root) {
  const std::string story = base::filepath::Join({root, "story"});
  std::vector<std::pair<std::string, std::string>> files;
  base::Result<struct stat> st = base::Fs().Stat(story);
  if (st.ok() || !base::Is(st.error(), base::ErrNotExist())) {
    if (base::Error err = walk(story, "", &files)) {
      return base::Errorf("tolq: computing StateDigest of %s: %w", root, err);
    }
  }
  std::sort(files.begin(), files.end());
  std::string text;
  for (size_t i = 0; i < files.size(); ++i) {
    if (i) text += '\n';
    text += files[i].first;
    text += ':';
    text += files[i].second;
  }
  return "sha256:" + base::Sha256Hex(text);
}

}  // namespace tolq
