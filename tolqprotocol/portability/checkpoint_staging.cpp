#include "tolqprotocol/portability/checkpoint_staging.h"

#include <sys/stat.h>

#include <string_view>

#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/shell_quote.h"
#include "base/syserror.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/git/history_git.h"
#include "tolqprotocol/history/object_names.h"
#include "tolqprotocol/history/package_format.h"
#include "tolqprotocol/history/package_reader.h"
#include "tolqprotocol/store/tempnames.h"
#include "tolqprotocol/transaction/story_rewind.h"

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

// The package's own paths, whose every file a checkpoint commits: the
// format's files at the root and its folders.
constexpr const char* kPackagePaths[] = {
    ".gitignore", ".gitattributes", "text.fountain", "info.json", "package-stage.json", "media.json", "story",
    "graph",      "assets",         "analysis",      "history",
};

// Whether path (relative to the package root), which an ignore rule keeps
// out of Git, is one the format itself keeps out: the story lock, the
// transaction intents, desktop clutter, the library's temporary files and
// other lock files.
bool ignoredByFormat(std::string_view path) {
  if (path == "history/story-transaction.lock" || path.starts_with(std::string(kTransactionsDir) + "/")) return true;
  const std::string name = base::filepath::Base(path);
  for (std::string_view prefix : kTempPrefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return name == ".DS_Store" || name.starts_with("._") || (name.size() == 5 && name.starts_with("Icon")) ||
         (name.starts_with(".") && name.ends_with(".icloud")) || name.ends_with(".lock");
}

// The rule of `git check-ignore --verbose`'s line,
// "<source>:<line>:<pattern>\t<path>", as "<source>:<line> (<pattern>,
// quoted)"; the line as it stands where it is not of that form.
std::string ruleNamed(std::string_view line) {
  line = line.substr(0, line.rfind('\t'));
  for (size_t at = line.find(':'); at != std::string_view::npos; at = line.find(':', at + 1)) {
    const size_t end = line.find(':', at + 1);
    if (end == std::string_view::npos || end == at + 1) break;
    const std::string_view digits = line.substr(at + 1, end - at - 1);
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
    return base::Sprintf("%s:%s (%q)", std::string(line.substr(0, at)), std::string(digits),
                         std::string(line.substr(end + 1)));
  }
  return std::string(line);
}

// Refuses a checkpoint that would leave out a file of the package's own
// paths that an ignore rule other than the format's keeps out of Git (a
// cloned tree's ".gitignore", ".git/info/exclude", "core.excludesFile"),
// naming the first such file and the rule.
base::Error checkNothingIgnored(const GitStep& git) {
  std::vector<std::string> args = {"ls-files", "-z", "--others", "--ignored", "--exclude-standard", "--"};
  for (const char* path : kPackagePaths) args.push_back(std::string(":(literal)") + path);
  base::Result<std::string> ignored = git(args);
  if (!ignored.ok()) return ignored.error();
  for (std::string_view path : gitEntriesZ(*ignored)) {
    if (ignoredByFormat(path)) continue;
    base::Result<std::string> rule = git({"check-ignore", "--verbose", "--", std::string(path)});
    return base::Errorf(
        "%w: %s is ignored by %s, but a checkpoint must commit every file of the package: remove that rule, then "
        "checkpoint again",
        ErrNotConform(), std::string(path), rule.ok() ? ruleNamed(*rule) : std::string("an ignore rule"));
  }
  return base::Error();
}

// The refusal of a format marker under locked_root that is not one, read
// as outside input (a regular file reached through real folders, no longer
// than a marker can be); none where the marker is one or is missing. Its
// road: an undo where Git's index holds a marker to put back, else the
// file moved out, as a package without one reads as generation 1.
base::Error markerRefusal(const GitStep& git, const std::string& locked_root) {
  if (packageFileMissing(locked_root, kPackageFormatPath)) return base::Error();
  SnapshotReader reader(locked_root);
  base::Result<std::string> bytes = reader.readAtMost(kPackageFormatPath, kMaxPackageFormatBytes);
  if (bytes.ok() && decodePackageFormat(*bytes)) return base::Error();
  if (!bytes.ok() && !base::Is(bytes.error(), ErrNotConform())) return bytes.error();
  const std::string not_one = base::Sprintf("%w: %s is not a %s marker: a checkpoint does not commit it",
                                            ErrNotConform(), kPackageFormatPath, kPackageFormatSchema);
  base::Result<std::string> indexed = git({"cat-file", "blob", ":" + std::string(kPackageFormatPath)});
  if (indexed.ok() && decodePackageFormat(*indexed)) {
    return base::Errorf(
        "%s; run zarnu-tools tolq undo %s to put back the last checkpoint's marker, with the story of the last "
        "checkpoint, discarding every change made since",
        not_one, base::ShellWord(locked_root));
  }
  return base::Errorf(
      "%s, and Git's index holds no marker to put back; move it out of the package, which then reads as generation 1 "
      "until a story write raises it",
      not_one);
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
  if (!locked_root.empty()) {
    if (base::Error err = historyMendWaitsLocked(locked_root)) return err;
    if (base::Error err = markerRefusal(git, locked_root)) return err;
  }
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
  // Before anything is staged, so that a refused checkpoint has changed
  // nothing of the package's own in the index.
  if (base::Error err = checkNothingIgnored(git)) return err;
  std::vector<std::string> add = {"add", "--all", "--"};
  add.insert(add.end(), checkpointPathspecs().begin(), checkpointPathspecs().end());
  base::Result<std::string> r = git(add);
  return r.ok() ? base::Error() : r.error();
}

}  // namespace tolq
