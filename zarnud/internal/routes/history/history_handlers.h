// "/api/git/" and "/api/history/": a story package's history, behind the
// Advanced switches, which are asked first for every path under a route.
//
// "/api/git/": POST init, GET status, POST checkpoint, GET history, POST
// undo, POST restore (the last two run zarnu-tools and pass its JSON on;
// a folder that is no story package is refused first, 404 "NOT_FOUND"
// with the folder check's words, before any Git runs).
// "/api/history/": GET checkpoints, POST restore (a preview for a commit,
// or the commit of a preview's token), POST remote and POST push (these two
// under "git_sync", the rest under "history"). Every history write made
// here is stamped with the actor "zarnud". The status, checkpoint and
// commit-list answers carry their own envelope on both prefixes. The writes
// on this machine (init, checkpoint, undo, both restores, the remote's URL)
// run through writes, so that once they have begun their first change to
// the package or its repository they reach their end whatever the client
// does and the shutdown waits for them (for its bound); a client that goes
// before (while its write waits for the story lock, say) ends the write,
// which then has changed nothing. The first change of a checkpoint, a
// restore, an undo and the tool's restore comes under the package's story
// lock (undo and the tool's restore wait for it in the daemon, which
// recovers waiting transactions and lends it to the tool while the tool
// runs); an init's is git init, a format file or the
// emptied index, before that lock; the remote's is its URL written. A
// client gone before the write is handed on, even before the request is
// read, changes nothing either. A package's inits and checkpoints made here
// and the upload's init run one at a time (PackageTurn). The push and
// every read end with their request. Safe from any thread.
#ifndef ZARNUD_INTERNAL_ROUTES_HISTORY_HISTORY_HANDLERS_H_
#define ZARNUD_INTERNAL_ROUTES_HISTORY_HISTORY_HANDLERS_H_

#include "zarnud/internal/api/feature_gate.h"
#include "zarnud/internal/api/lasting_writes.h"
#include "zarnud/internal/query/runner.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// The actor of the history writes made through these routes.
inline constexpr char kHistoryActor[] = "zarnud";

// "/api/git/"; runner runs the tool, writes the history writes (both live
// as long as the handler).
server::Handler GitHandler(FeatureGate gate, query::Runner* runner, LastingWrites* writes);

// "/api/history/"; writes runs its history writes.
server::Handler HistoryHandler(FeatureGate gate, LastingWrites* writes);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_HISTORY_HISTORY_HANDLERS_H_
