// Where a package received from elsewhere may hold no symbolic link. A
// clone writes what its repository's tree holds, links included, and the
// programs then write into the package's folders as they find them: a link
// at "analysis" (or "analysis/scene", ".zarnu", ...) would send the scene
// analyses, the provider settings or the tool's markers into whatever
// folder it names. So a tree that holds a link at one of the folders the
// programs write into, or anywhere under one, is refused before any of its
// files is written, as the archive import refuses every link entry. A link
// elsewhere (beside the package's files, at a root document that is only
// ever replaced whole by a rename) stays admitted. Every road that writes
// a tree of Git's into a package asks the same before it writes anything:
// the clone, a restore and an undo by Git, an alternative's creation and
// its merge. Stateless and safe from any thread.
//
//   if (mode == "120000") {
//     if (base::Error err = tolq::checkReceivedLink(path)) return err;
//   }
#ifndef TOLQPROTOCOL_STORE_RECEIVED_LINKS_H_
#define TOLQPROTOCOL_STORE_RECEIVED_LINKS_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace tolq {

// The folders of a package, at its root, that the programs write into:
// the format's "story", "graph", "assets", "analysis" and "history", the
// tool's own ".zarnu" and the alternatives' working trees ".alternatives".
inline constexpr std::string_view kWrittenPackageFolders[] = {"story",   "graph",  "assets",       "analysis",
                                                              "history", ".zarnu", ".alternatives"};

// The roads that write a tree of Git's into a package, each refused in
// its own words.
enum class WrittenTree {
  kClone,        // a clone's checkout of the fetched commit
  kRestore,      // a restore's checkout of a commit
  kUndo,         // an undo's checkout of Git's index
  kAlternative,  // an alternative's working tree made from the current commit
  kMerge,        // a merge of an alternative's branch
};

// No error when a symbolic link at path (relative to the package root,
// "/"-separated, as a Git tree names its entries) leads no write of the
// programs out of the package: path is neither one of
// kWrittenPackageFolders nor under one. Else, wrapping ErrNotConform():
// for a clone "%w: the repository holds a symbolic link at %q, where the
// package's own files are written: nothing was cloned; replace the link in
// the repository with the folder or file it stands for, then clone
// again"; for the other roads "%w: <what> holds a symbolic link at %q,
// where the package's own files are written: nothing was <done>; <mend>",
// <what> being "the commit <commit>" for a restore, "Git's index" for an
// undo, "the current commit" for an alternative and "the branch <commit>"
// for a merge (commit as named).
base::Error checkWrittenTreeLink(std::string_view path, WrittenTree road, std::string_view commit = "");

// checkWrittenTreeLink for a clone.
base::Error checkReceivedLink(std::string_view path);

// The first refusal of checkWrittenTreeLink among the symbolic links
// (mode 120000) of listing, Git's NUL-ended entries of `ls-tree -r -z` or
// `ls-files --stage -z` ("<mode> ...\t<path>"), or no error.
base::Error checkWrittenTreeListing(std::string_view listing, WrittenTree road, std::string_view commit = "");

// No error when no symbolic link stands at root's written folders or under
// them (the working tree as it is, before a road writes into it): each of
// kWrittenPackageFolders itself, and every entry below story/, graph/,
// assets/, analysis/, history/ and .zarnu (the alternatives' working trees
// are packages of their own). Else "%w: <path> is a symbolic link, where
// the package's own files are written: nothing was written; replace it
// with a copy of what it names, then try again", wrapping ErrNotConform(),
// for the first met; a folder that cannot be read is passed over.
base::Error checkWrittenFolderLinks(const std::string& root);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORE_RECEIVED_LINKS_H_
