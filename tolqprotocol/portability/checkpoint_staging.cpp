#include "tolqprotocol/portability/checkpoint_staging.h"

#include <sys/stat.h>

#include <string_view>

#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/syserror.h"
#include "tolqprotocol/git/history_git.h"
#include "tolqprotocol/store/tempnames.h"

namespace tolq {

namespace {

constexpr std::string_view kTempPrefixes[] = {kAtomicTempPrefix, kSnapshotTempPrefix, kStoryTxnTempPrefix};

// The files of the prefix in any folder below under (empty: the package),
// as a glob pathspec with the given magic before it ("exclude," or
// nothing). Glob magic: "*" stays within one name, "**/" takes any
// folders, none included.
std::string tempPathspec(std::string_view magic, std::string_view under, std::string_view prefix) {
  return ":(" + std::string(magic) + "glob)" + std::string(under) + "**/" + std::string(prefix) + "*";
}

// Removes, below root, each path of listing (Git's, separated by NUL
// bytes) that is a regular file named with the immutable files' temporary
// prefix.
base::Error removeListedTemps(const std::string& root, std::string_view listing) {
  for (std::string_view rel : gitEntriesZ(listing)) {
    if (!base::filepath::Base(rel).starts_with(kSnapshotTempPrefix)) continue;
    const std::string path = base::filepath::Join({root, std::string(rel)});
    base::Result<struct stat> st = base::Fs().Lstat(path);
    if (!st.ok() || !S_ISREG(st->st_mode)) continue;
    base::Error err = base::Fs().Remove(path);
    if (err && !base::Is(err, base::ErrNotExist())) {
      return base::Errorf("tolq: remove leftover temporary file %s: %w", path, err);
    }
  }
  return base::Error();
}

}  // namespace

const std::vector<std::string>& checkpointPathspecs() {
  static const auto* specs = [] {
    auto* v = new std::vector<std::string>{"."};
    for (std::string_view prefix : kTempPrefixes) v->push_back(tempPathspec("exclude,", "", prefix));
    return v;
  }();
  return *specs;
}

base::Error stageForCheckpoint(const GitStep& git, const std::string& locked_root) {
  std::vector<std::string> forget = {"rm", "-r", "--cached", "--force", "--quiet", "--ignore-unmatch", "--"};
  for (std::string_view prefix : kTempPrefixes) forget.push_back(tempPathspec("", "", prefix));
  if (base::Result<std::string> r = git(forget); !r.ok()) return r.error();
  if (!locked_root.empty()) {
    // Beside their targets only: history/transactions is the recovery's.
    base::Result<std::string> left =
        git({"ls-files", "-z", "--others", "--", tempPathspec("", "history/", kSnapshotTempPrefix),
             ":(exclude,literal)" + std::string(kTransactionsDir)});
    if (!left.ok()) return left.error();
    if (base::Error err = removeListedTemps(locked_root, *left)) return err;
  }
  std::vector<std::string> add = {"add", "--all", "--"};
  add.insert(add.end(), checkpointPathspecs().begin(), checkpointPathspecs().end());
  base::Result<std::string> r = git(add);
  return r.ok() ? base::Error() : r.error();
}

}  // namespace tolq
