// The pack a push sends: every object reachable from the commits pushed and
// not from those the remote has, written as Git's pack format (version 2)
// with the deltas that make a long package history cheap to send.
//
// A package history commits a new tree of its flat history folder at each
// checkpoint, each one a little larger than the last, so what is sent grows
// with the square of the checkpoints unless each tree goes as a delta on its
// predecessor. Two things keep the cost near that of the objects that are
// new:
// - What the remote lacks is found by comparing each commit's trees with
//   its parents' trees entry by entry: an entry a parent holds at the same
//   path is there already (sent in this pack, or on the remote), so only
//   new entries are looked at, and each new tree is sent as a delta on its
//   parent's tree at the same path, made from that comparison.
// - Objects stored in the repository's packs are copied as they are stored
//   (already compressed), a stored delta kept when its base is sent too;
//   each copy is checked against the CRC-32 its pack index records. The
//   rest (loose objects, a delta whose base is not sent) are read through
//   libgit2 and compressed whole.
// A delta may name a base that the remote has and the pack does not hold
// (a thin pack, as Git's own push sends; the receiver completes it).
//
//   std::string body = commands;
//   base::Error err = AppendPushPack(repo, {local_tip}, {remote_tip}, &body, nullptr);
#ifndef TOOLS_GITPLANE_PUSHPACK_H_
#define TOOLS_GITPLANE_PUSHPACK_H_

#include <git2/oid.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "zarnu-tools/code/src/gitplane/gitplane.h"

struct git_repository;

namespace tools::gitplane {

// Appends to out the pack of what wants reach and haves do not; haves the
// repository does not hold are passed over. progress, when set, is told of
// the stages "Counting" (commits looked at of those to send) and "Packing"
// (objects written of those in the pack). Errors: libgit2's, a stored
// object that cannot be read or does not match its index; out then holds
// a part of the pack, and nothing of it may be sent.
base::Error AppendPushPack(git_repository* repo, const std::vector<git_oid>& wants, const std::vector<git_oid>& haves,
                           std::string* out, const Progress& progress);

}  // namespace tools::gitplane

#endif  // TOOLS_GITPLANE_PUSHPACK_H_
