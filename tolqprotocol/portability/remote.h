// Sharing a package history through a Git remote, always named "origin":
// setting its URL, pushing the current branch with its Git LFS objects, and
// cloning a remote into a new package, which appears at its destination
// only after every check passed (no symbolic link where the package's own
// files are written, a branch checked out, every LFS object fetched, the
// committed story data consistent) and its files were flushed.
// Commands that talk to the remote read the user's own Git configuration
// (credentials, proxies, URL rewrites); the others are isolated. A URL is
// checked before Git sees it (ValidateRemoteURL, remote_url.h): one that
// begins with "-", holds a control character or names a transport helper
// ("ext::", "fd::" ...) is refused, and so is one that carries a password
// or token, which would be stored in ".git/config", which travels with the
// package, and could show in Git's messages. None of these takes the story-transaction lock; a clone's
// final check takes the new package's. Safe from several threads.
//
//   if (base::Error err = tolq::SetPackageRemote(ctx, root, "https://host/owner/film.git")) return err;
//   if (base::Error err = tolq::PushPackageHistory(ctx, root)) return err;
//   if (base::Error err = tolq::ClonePackageHistory(ctx, url, "/films/copy")) return err;
#ifndef TOLQPROTOCOL_PORTABILITY_REMOTE_H_
#define TOLQPROTOCOL_PORTABILITY_REMOTE_H_

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/git/history_git.h"

namespace tolq {

// Adds the remote "origin" with url, or sets its URL. Errors: the URL
// check's (ErrRemoteURLRefused(), ErrRemoteURLCredentials()),
// openPackageHistory's, the runner's, and that of a write's give-up ended
// before the URL is written (lock/write_give_up.h: nothing changed then).
base::Error SetPackageRemote(const base::Context& ctx, const std::string& path, const std::string& url);

// Sends the current branch's LFS objects, then the branch, to "origin". A
// detached HEAD fails at the branch lookup, before anything is sent.
base::Error PushPackageHistory(const base::Context& ctx, const std::string& path);

// Clones url into a new package at dest, through ".tolq-clone-*" beside it
// (staged_target.h), which is removed, whatever the length of the paths Git
// made in it, on every way out. Git fetches without a checkout; the commit
// to check out is checked first. Errors: the URL check's; before anything
// is made, CheckStagedImportTarget's refusal of a dest that cannot hold the
// package and its staging (wrapping base::ErrNameTooLong()); "%w: %s"
// (ErrAlreadyExists(), dest) before and just before the placing rename;
// "tolq: clone: %w"; the runner's; "%w: the remote has %d branches and names
// none to check out" (ErrForeignRepository()); before the checkout,
// checkReceivedLink's refusal of the first symbolic link of the commit's
// tree where the package may hold none (received_links.h, wrapping
// ErrNotConform()), and CheckStagedImportTarget's refusal measured with
// the longest path of the tree (wrapping base::ErrNameTooLong()); the
// marker's refusal
// (ErrForeignRepository());
// "%w (%v)" of the not-fetched error for the first pointer file left and the
// pull's error; the pull's error; ReadCommittedStoryData's; "tolq: place
// clone: %w"; the parent's directory sync.
base::Error ClonePackageHistory(const base::Context& ctx, const std::string& url, const std::string& dest);

// Whether root (used as given) is a package history whose ".git/config"
// has a non-empty "url" under the exact section line [remote "origin"].
bool HasPackageRemote(const std::string& root);

// The branch a fresh clone, made without a checkout, is to check out: ""
// for HEAD as cloned when it resolves (the remote's default branch), else
// the name of the remote's one branch. Errors: the runner's; "%w: the
// remote has %d branches and names none to check out"
// (ErrForeignRepository()).
base::Result<std::string> pushedBranch(const base::Context& ctx, const HistoryGit& git);

// Checks out, in a fresh clone made without a checkout, what pushedBranch
// named: HEAD as cloned for "", else branch, made (or reset) at the
// remote's "origin/<branch>". Git LFS pointer files are written in place of
// the objects, which the clone pulls afterwards. The runner's error.
base::Error checkoutPushedBranch(const base::Context& ctx, const HistoryGit& git, const std::string& branch);

// The "/"-separated path, relative to dir, of the first file in lexical
// walk order (".git" directories skipped, links passed over) whose first
// 42 bytes are the Git LFS pointer version line; empty when there is none.
base::Result<std::string> firstLFSPointer(const std::string& dir);

}  // namespace tolq

#endif  // TOLQPROTOCOL_PORTABILITY_REMOTE_H_
