/*
 * Computes one hash that stands for the content of the story folder. StateDigest lets walk collect
 * the covered files, hashes them concurrently, then sorts the results and hashes the joined
 * "path:hash" lines. The list must be complete before hashing starts, because the workers write
 * into its elements. A read failure is parked in its element and reported after all workers are
 * done.
 */
#include "tolqprotocol/graphrun/state_digest.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/sha256.h"
#include "base/syserror.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/history/clutter.h"
#include "tolqprotocol/history/worker_pool.h"

namespace tolq {

namespace {

struct DigestFile {
  std::string rel;   // relative to story/, "/" separators
  std::string path;  // as opened
  std::string hex;   // the SHA-256 of its bytes
  base::Error err;   // the read's failure
};

// Appends every regular file below dir that the digest covers (rel is dir's
// path relative to story/, "" for story/ itself).
base::Error walk(const std::string& dir, const std::string& rel, std::vector<DigestFile>* out) {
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
    // Clutter is tested on files only; walk has already descended into folders, whatever their
    // names.
    if (!S_ISREG(e.type) || isPackageClutter(e.name)) continue;
    // name is the whole path below story/, so only the top-level ledger.json is skipped;
    // "a/ledger.json" still counts.
    if (name == "ledger.json" || stageOneSceneResultDigestPath(name)) continue;
    out->push_back(DigestFile{name, path, "", base::Error()});
  }
  return base::Error();
}

}  // namespace

bool stageOneSceneResultDigestPath(std::string_view rel) {
  constexpr std::string_view kPrefix = "stage1/scene/";
  constexpr std::string_view kSuffix = ".json";
  // Prefix and suffix take 13 and 5 characters, so from 18 on the subtraction below cannot wrap
  // around.
  if (!rel.starts_with(kPrefix) || !rel.ends_with(kSuffix) || rel.size() < kPrefix.size() + kSuffix.size()) {
    return false;
  }
  return ValidateEntityID(rel.substr(kPrefix.size(), rel.size() - kPrefix.size() - kSuffix.size()), "scene_");
}

base::Result<std::string> StateDigest(const std::string& root) {
  const std::string story = base::filepath::Join({root, "story"});
  std::vector<DigestFile> files;
  base::Result<struct stat> st = base::Fs().Stat(story);
  // Only a missing story/ skips the walk and leaves the list empty. After any other Stat failure
  // walk still runs, and its ReadDir decides.
  if (st.ok() || !base::Is(st.error(), base::ErrNotExist())) {
    if (base::Error err = walk(story, "", &files)) {
      return base::Errorf("tolq: computing StateDigest of %s: %w", root, err);
    }
  }
  // Reading and hashing dominate; the library's bounded pool spreads them.
  (void)forEachConcurrently(base::Background(), static_cast<int64_t>(files.size()), [&](int64_t i) {
    // Each call touches only its own element and the vector no longer grows, so no lock is needed.
    DigestFile& f = files[static_cast<size_t>(i)];
    base::Result<std::string> data = base::ReadFile(f.path);
    if (!data.ok()) {
      f.err = data.error();
      return;
    }
    f.hex = base::Sha256Hex(*data);
  });
  // The walk's order is not the order of full paths: it visits folder "a" before "a.json", yet
  // "a.json" sorts before "a/x" because '.' is less than '/'.
  std::sort(files.begin(), files.end(), [](const DigestFile& a, const DigestFile& b) { return a.rel < b.rel; });
  std::string text;
  for (size_t i = 0; i < files.size(); ++i) {
    // Checked in path order, so with several failures the reported one does not depend on thread
    // timing.
    if (files[i].err) return base::Errorf("tolq: computing StateDigest of %s: %w", root, files[i].err);
    if (i) text += '\n';
    text += files[i].rel;
    text += ':';
    text += files[i].hex;
  }
  return "sha256:" + base::Sha256Hex(text);
}

}  // namespace tolq
