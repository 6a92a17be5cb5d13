/*
 * Refuses symbolic links at places where package files get written. A Git listing is judged from
 * its text alone, each link entry's path going through checkWrittenTreeLink, while
 * checkWrittenFolderLinks walks the folders on disk. Both stop at the first offending link and
 * return an error wrapping ErrNotConform(); an empty error means nothing was refused.
 */
#include "tolqprotocol/store/received_links.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "base/fsys.h"
#include "tolqprotocol/core/errors.h"

namespace tolq {

namespace {

// What holds the link, what was not done and how to mend it, for a road
// other than the clone.
struct RoadWords {
  // An owned string, because it may be built from the commit name; the other two fields point at
  // literals.
  std::string what;
  const char* done;
  const char* mend;
};

RoadWords wordsOf(WrittenTree road, std::string_view commit) {
  switch (road) {
    case WrittenTree::kRestore:
      return {"the commit " + std::string(commit), "restored",
              "restore another checkpoint, or commit the folder or file the link stands for in its place"};
    case WrittenTree::kUndo:
      return {"Git's index", "undone", "take the link out of the index (git rm --cached), then undo again"};
    case WrittenTree::kAlternative:
      return {"the current commit", "made",
              "commit the folder or file the link stands for in its place, then make the alternative again"};
    case WrittenTree::kMerge:
      return {"the branch " + std::string(commit), "merged",
              "commit the folder or file the link stands for in its place on that branch, then merge again"};
    case WrittenTree::kClone:
      // checkWrittenTreeLink answers a clone before it calls wordsOf, so the null pointers of the
      // empty result never reach its format call.
      break;
  }
  return {};
}

}  // namespace

base::Error checkWrittenTreeLink(std::string_view path, WrittenTree road, std::string_view commit) {
  // Without a slash find gives npos and substr keeps the whole path, so "analysis" and
  // "analysis/scene" both yield "analysis". "analysis2/x" yields "analysis2" and is let through,
  // which a plain prefix test would get wrong.
  const std::string_view top = path.substr(0, path.find('/'));
  bool written = false;
  for (std::string_view folder : kWrittenPackageFolders) written = written || top == folder;
  if (!written) return base::Error();
  if (road == WrittenTree::kClone) {
    return base::Errorf(
        "%w: the repository holds a symbolic link at %q, where the package's own files are written: nothing was "
        "cloned; replace the link in the repository with the folder or file it stands for, then clone again",
        ErrNotConform(), path);
  }
  const RoadWords words = wordsOf(road, commit);
  return base::Errorf(
      "%w: %s holds a symbolic link at %q, where the package's own files are written: nothing was %s; %s",
      ErrNotConform(), words.what, path, words.done, words.mend);
}

namespace {

base::Error writtenFolderLink(const std::string& rel) {
  return base::Errorf(
      "%w: %s is a symbolic link, where the package's own files are written: nothing was written; replace it with a "
      "copy of what it names, then try again",
      ErrNotConform(), rel);
}

// The first symbolic link below dir (rel from the package root).
base::Error linkBelow(const std::string& dir, const std::string& rel) {
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(dir);
  if (!entries.ok()) return base::Error();
  for (const base::DirEntry& e : *entries) {
    // Links are returned before any descent and only entries typed as directories are entered, so
    // the walk does not follow a link out of the package or round in a circle.
    if (e.type == S_IFLNK) return writtenFolderLink(rel + "/" + e.name);
    if (e.type != S_IFDIR) continue;
    // dir and rel grow together: dir is what gets opened, rel is what the message names.
    if (base::Error err = linkBelow(dir + "/" + e.name, rel + "/" + e.name)) return err;
  }
  return base::Error();
}

}  // namespace

base::Error checkWrittenFolderLinks(const std::string& root) {
  for (std::string_view folder : kWrittenPackageFolders) {
    const std::string rel(folder);
    // Lstat describes the link itself; a call that follows links would report the target and the
    // next test could not succeed. A folder that does not exist fails here and is skipped.
    base::Result<struct stat> st = base::Fs().Lstat(root + "/" + rel);
    if (!st.ok()) continue;
    if (S_ISLNK(st->st_mode)) return writtenFolderLink(rel);
    // This comes after the link test, so a link standing at .alternatives itself is still refused
    // though its contents are not walked.
    if (!S_ISDIR(st->st_mode) || folder == ".alternatives") continue;
    if (base::Error err = linkBelow(root + "/" + rel, rel)) return err;
  }
  return base::Error();
}

base::Error checkReceivedLink(std::string_view path) { return checkWrittenTreeLink(path, WrittenTree::kClone); }

base::Error checkWrittenTreeListing(std::string_view listing, WrittenTree road, std::string_view commit) {
  while (!listing.empty()) {
    const size_t end = listing.find('\0');
    const std::string_view entry = listing.substr(0, end);
    // A last entry without its NUL has to be consumed by size: npos + 1 wraps to 0, which would
    // remove nothing and loop for ever.
    listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
    const size_t tab = entry.find('\t');
    // In "120000 blob ab12\tstory/a" the mode matches and the path is what follows the first tab.
    // The space in the prefix ends the mode field.
    if (tab == std::string_view::npos || !entry.starts_with("120000 ")) continue;
    if (base::Error err = checkWrittenTreeLink(entry.substr(tab + 1), road, commit)) return err;
  }
  return base::Error();
}

}  // namespace tolq
