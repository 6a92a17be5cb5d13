// Authored edits: the one way the tool changes a document in a package that
// keeps a version-3 story ledger, as one committed ledger change of kind
// "authoredEdit" made through a story-data draft; packages without such a
// ledger are written file by file. A commit that loses the race with
// another writer is rebuilt on a fresh draft at once, five attempts in all.
// The mutation may therefore run several times and must derive everything
// from its draft. Safe from several threads and processes.
//
//   base::Error err = tools::tolqpkg::UpdateInfo(ctx, pkg, [](tolq::Info* i) {
//     i->title = "Pilot";
//     return base::Error();
//   });
#ifndef TOOLS_TOLQ_AUTHORED_H_
#define TOOLS_TOLQ_AUTHORED_H_

#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/story/info.h"

namespace tools::tolqpkg {

// The attempts of one authored edit.
inline constexpr int kAuthoredEditAttempts = 5;

// A change staged into a fresh draft.
using DraftMutation = std::function<base::Error(tolq::StoryDataDraft* draft)>;
// A change of the info document in place.
using InfoMutation = std::function<base::Error(tolq::Info* info)>;

// Whether story/ledger.json is "tolq.ledger.v3": false without a ledger;
// "read story ledger version: %w" when it cannot be read. A ledger missing
// or unreadable is read again once the writers holding the package's story
// lock (an undo or a restore by Git) are done.
base::Result<bool> StoryIsV3(const base::Context& ctx, const std::string& path);

// Runs mutation on a fresh draft and commits it ("change_" and a new ULID,
// the UTC time to the second, "authoredEdit", "zarnu-tools"). Errors: "begin
// authored edit: %w"; the mutation's unchanged; "generate change ID: %w";
// "commit authored edit: %w"; "authored edit lost %d commit races: %w" after
// the fifth lost race.
base::Error commitAuthored(const base::Context& ctx, const std::string& path, const DraftMutation& mutation);

// Read-modify-write of info.json: through commitAuthored on a version-3
// package (an empty info when the draft has none), else the library's
// UpdateOrCreate.
base::Error UpdateInfo(const base::Context& ctx, const std::string& path, const InfoMutation& mutation);

}  // namespace tools::tolqpkg

#endif  // TOOLS_TOLQ_AUTHORED_H_
