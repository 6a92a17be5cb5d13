// What a checkpoint stages: every change of the package but the library's
// temporary files (store/tempnames.h), wherever they lie. Such a file is
// never story data, so no commit takes it, and one that a commit took is
// taken out of the next. A writer killed by an earlier release left its
// temporary file beside its target in history/ (".tolq-snapshot-<random>"),
// where the recovery looks only once a later writer is killed too; under
// the package's exclusive story lock, where no writer of the library has
// one open, a checkpoint removes such files. Git lists them, and the
// exclusion is Git's own pathspec magic: a checkpoint, whose add already
// walks every file of the package, walks history/ once more in Git, and
// nothing else does, so a story write's cost stays independent of the
// history's size. A checkpoint commits every file of the package's own
// paths (the format's root files, story/, graph/, assets/, analysis/,
// history/) whatever ignore rules say, or is refused: a file that a rule
// other than the format's own keeps out of Git (a cloned tree's
// ".gitignore", ".git/info/exclude", "core.excludesFile") is named with
// the rule. The format's own ignored paths (the story lock, the
// transaction intents, desktop clutter, lock files) stay out. Every road that stages a package for a
// commit (the tool's checkpoint and initial commit, the package history's
// checkpoint and initialisation) goes through stageForCheckpoint.
// Stateless; safe from any thread.
//
//   base::Error err = tolq::stageForCheckpoint(run_git, held ? root : "");
#ifndef TOLQPROTOCOL_PORTABILITY_CHECKPOINT_STAGING_H_
#define TOLQPROTOCOL_PORTABILITY_CHECKPOINT_STAGING_H_

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace tolq {

// Git's pathspecs of what a checkpoint takes: the whole package ("."), each
// of the library's temporary-file prefixes excluded in every folder.
const std::vector<std::string>& checkpointPathspecs();

// Runs one git command (the arguments after "git") in the package: its
// standard output.
using GitStep = std::function<base::Result<std::string>(const std::vector<std::string>& args)>;

// Stages the package through git: with locked_root (the package's folder,
// its story lock held exclusively by the caller; empty: none), history
// files that a stopped rewind left to mend refused first
// (historyMendWaitsLocked, transaction/story_rewind.h), then a format
// marker (history/format.json) that is not one, so that no commit takes
// it: "%w: history/format.json is not a
// tolq.package-format.v1 marker: a checkpoint does not commit it" of
// ErrNotConform() and the road that mends it (the undo that puts back the
// index's marker, or, where the index holds none, the file moved out);
// the library's temporary files that the index holds taken out of it;
// with locked_root, each file
// beside its target in history/ whose name begins ".tolq-snapshot-" that
// Git does not track removed ("tolq: remove leftover temporary file %s:
// %w"); then, before anything is staged, the refusal of an ignored package
// file (below); then every change within checkpointPathspecs() staged. The
// refusal, wrapping ErrNotConform(), names the first file of the package's own
// paths that an ignore rule keeps out and the format does not: "%w: <file>
// is ignored by <source>:<line> (<pattern, quoted>), but a checkpoint must
// commit every file of the package: remove that rule, then checkpoint
// again". The first failing step's error.
base::Error stageForCheckpoint(const GitStep& git, const std::string& locked_root);

}  // namespace tolq

#endif  // TOLQPROTOCOL_PORTABILITY_CHECKPOINT_STAGING_H_
