// The import entry: a screenplay file becomes a story package, or updates
// the one already in the package directory, as one committed story change
// of kind "import" by "zarnu-tools". Without a ledger and a story index the
// screenplay is imported for the first time (into a missing or empty
// target, built beside it and renamed into place whole); with a v3 ledger
// it is re-imported, keeping the identifiers of every scene, character,
// location and line found again. Nothing changes in the package unless the
// whole import commits.
//
//   base::Result<StoryImportResult> r = ImportStory(ctx, "script.fountain", "pkg", std::nullopt);
//   if (!r.ok()) return r.error();
//   printf("%s %lld\n", r->change.id.c_str(), (long long)r->change.seq);
#ifndef TOOLS_PARSER_IMPORT_H_
#define TOOLS_PARSER_IMPORT_H_

#include <optional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/ledger/ledger_records.h"
#include "zarnu-tools/code/src/parser/introduced.h"
#include "zarnu-tools/code/src/parser/options.h"

namespace tools::parser {

// What an import returns besides its error.
struct StoryImportResult {
  tolq::LedgerChange change;   // the change as committed (seq, id, at, kind, actor, parent, snapshot)
  IntroducedNames introduced;  // the introduced names derived for this import
};

// "the package predates the v3 ledger; delete it and import the script again"
const base::Error& ErrPredatesV3Ledger();

// Imports the screenplay at screenplay_path into the package at
// package_dir. options may be absent (the defaults of DefaultParseOptions);
// when given, the import fills its consolidation, mapping and logging seams
// where they are empty.
//
// Where package_dir leads (JudgeImportTarget, claim.h) to nothing or to an
// empty folder, the import is a first import built beside it: under a
// StagingClaim (claim.h) it is committed in the target's staging folder
// and renamed into place whole, so that a first import stopped at any
// moment, even by SIGKILL, leaves nothing at the target (or, after the
// rename, the whole package); the next import into the target takes away
// what a killed one left beside it. A failure takes the staging folder
// away. A target that came to hold something meanwhile is judged again.
// Where the staging folder's paths would not fit the file system's bounds,
// or the target keeps changing, a vacant target is imported into in place,
// as below.
//
// Into any other target the import claims package_dir for its whole run
// (ImportClaim, claim.h: the folder where the walk open makes of
// package_dir ends; the import works in that folder, also where ".." after
// a link in package_dir's text would take text joins elsewhere). Either
// way a second import into the same target waits for the first (logging
// "Waiting for another import into the package to finish") and then
// imports into whatever the first left. The decision between first import
// and re-import is made under the story lock after recovery, so a first
// import interrupted by a crash is finished or rolled back before it is
// judged; the temporary history files of killed imports are removed then
// too. Errors: those of JudgeImportTarget and the claims, "%s: ledger %s:
// %w" and "%s: story files with no v3 ledger: %w" around
// ErrPredatesV3Ledger(), "read story index: %w", "read story ledger
// version: %w", those of the first import and the re-import, "place %s:
// %w" (StagingClaim::Place), and a RESOURCE_ERROR "out of memory importing
// %s" when an allocation fails. A first import that fails leaves nothing
// it made: the package folder when its claim made it, else every entry it
// added to the folder.
//
// A claim file left in a folder by an import into it that was killed,
// beside no ledger, means that first import may have left its history/
// folder and part of its story files. The claim's record (claim.h) decides how much
// of that is the killed import's: with a record that names no history/,
// a history/ holding only what the library writes there and nothing else
// that the record does not name but emptied story folders, the published
// files are rolled back (recovery's error, and a file edited since, refuse
// the import), the killed import's history goes ("clear a killed import's
// history: %w") and so do the emptied folders. A folder that the killed
// import's claim made is then the import's own, as though its claim had
// made it: the import makes what an import into a new folder makes, and a
// failure removes the folder. In a folder that was there before, a failure
// removes only what the record does not name. Without a record, or where
// it does not prove the leftovers (a user's file or folder in history/, a
// history/ that was there before), the import goes into the folder beside
// what is there, and a failure removes none of it.
base::Result<StoryImportResult> ImportStory(const base::Context& ctx, const std::string& screenplay_path,
                                            const std::string& package_dir, std::optional<ParseOptions> options);

}  // namespace tools::parser

#endif  // TOOLS_PARSER_IMPORT_H_
