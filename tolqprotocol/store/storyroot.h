// Facts about a story package that the story-transaction code, the
// document operations and the ordinary write guard share: its root with
// every link resolved, the root its files' names are joined to, where the
// record of an undo or a restore by Git under way lies, and whether an
// interrupted story transaction waits in history/transactions or an
// interrupted undo or restore waits in its record. Reads only; safe from
// several threads.
//
//   base::Result<std::string> root = tolq::resolveStoryPackageRoot("../film");
//   if (tolq::storyTransactionsPending(*root)) { ... recover first ... }
#ifndef TOLQPROTOCOL_STORE_STORYROOT_H_
#define TOLQPROTOCOL_STORE_STORYROOT_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tolq {

// The package path made absolute with every symbolic link resolved, as the
// file system walks it (a ".." after a link leads up from the link's
// target), never cleaned as text first. Fails with "tolq: resolve story
// package path: ..." when it cannot be made absolute and "tolq: resolve
// story package directory: ..." when it cannot be resolved (a missing
// package included).
base::Result<std::string> resolveStoryPackageRoot(const std::string& path);

// The root that the names of the package's files are joined to, so that
// every spelling of the package names the files the file system reaches
// through it: path itself when its text is clean (base::filepath::IsClean:
// joined as text, it names what the kernel walks to), else path resolved
// (resolveStoryPackageRoot), since the join would clean a "." or ".." out
// of it, and "<link>/.." with the link instead of leading up from the
// link's target. A path that does not resolve (a missing package) is kept
// as given, for the read or write of it to fail in its own words; "" is
// kept too.
std::string settledStoryPackageRoot(const std::string& path);

// The path a command or a request settles once at its start and works on
// throughout: settledStoryPackageRoot(path), except that a path whose text
// is not clean and does not resolve (no package there, or not yet) is
// named by the place the file system's walk of it reaches (base::WalkPath:
// absolute and clean, its missing elements kept by name), so that no later
// join of it, cleaned as text, names another folder; as given when even
// the walk fails (a loop of links, a name too long).
//
//   tolq::settledStoryPackageEntry("films/lnk/../gone.tolq");
//   // "/home/me/films/real/gone.tolq" when lnk -> real/deep, and gone.tolq
//   // is nowhere
std::string settledStoryPackageEntry(const std::string& path);

// The file or folder rel (a relative path without "." or ".." elements)
// of the package path names: rel joined as written to
// settledStoryPackageRoot(path) ("." for an empty path; its trailing
// separators dropped), never cleaned, so that it is what the file system
// reaches through path even where path does not resolve.
//
//   tolq::settledStoryPackageFile("films/lnk/../p.tolq", "info.json");
//   // "/home/me/films/real/p.tolq/info.json" when lnk -> real/deep
std::string settledStoryPackageFile(const std::string& path, std::string_view rel);

// Where an earlier release kept the record of an undo or a restore under
// way, relative to the package root. A record there is only ever removed:
// a checkpoint may have committed it, and a clone or an export carried it
// into another package.
inline constexpr std::string_view kLegacyStoryRewindRecordPath = "history/story-rewind.json";

// The file name of the record of an undo or a restore by Git under way, in
// the Git folder of the package's own working tree.
inline constexpr std::string_view kStoryRewindRecordName = "tolq-story-rewind.json";

// Where the record of an undo or a restore by Git under way lies for the
// package at root: kStoryRewindRecordName in the Git folder of the working
// tree whose top folder root is, so that no checkpoint, `git add`, export,
// clone or push takes it. That folder is <root>/.git when it is a folder
// (or a link to one), else the folder that the "gitdir: " line of a
// <root>/.git file names (an alternative's working tree), relative to root
// when it is relative. None when root has no .git, or its .git is neither.
// Reads the .git entry only: it never runs Git.
std::optional<std::string> storyRewindRecordPath(const std::string& root);

// Whether <root>/history/transactions holds any entry (intents and leftover
// temporary files alike) or cannot be listed for a reason other than its
// absence (a missing directory means none), or a record of an undo or a
// restore under way is there in any form, at storyRewindRecordPath or at
// kLegacyStoryRewindRecordPath (or cannot be examined for a reason other
// than its absence).
bool storyTransactionsPending(const std::string& root);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORE_STORYROOT_H_
