// The context of a read that the daemon answers from a package's files and
// its own read state alone: no child is started and nothing is written. It
// carries the request's values but not its end, so that such a read runs
// whole whatever the client does with its sending side: TCP cannot tell a
// client that shut only that side (and waits for the answer) from one that
// has gone, and the request's context ends for both. Its waits for what
// others hold (the story lock held by a writer, another reader's build of
// the read state) still end with the request (base::WithoutCancelButWaits
// of base/waits.h), so that a client that goes, or shuts its sending side,
// while the lock is held elsewhere leaves no thread or connection waiting
// behind it: a read that finds the lock free is answered, one that would
// have to wait for it is answered at once with the end of its wait. Work
// that starts a child keeps the request's own context, so that the child
// stops when the client goes.
//
//   const base::Context read = api::ReadContext(r);
//   base::Result<tolqdata::Summary> s = tolqdata::Statistics(read, root);
#ifndef ZARNUD_INTERNAL_API_READ_CONTEXT_H_
#define ZARNUD_INTERNAL_API_READ_CONTEXT_H_

#include "base/context.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// The request's values without its end; its waits end with the request.
base::Context ReadContext(const server::Request& r);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_API_READ_CONTEXT_H_
