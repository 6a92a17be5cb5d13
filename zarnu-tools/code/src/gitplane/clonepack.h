// The pack a clone receives, stored and indexed here rather than by
// libgit2's indexer. A package history's pack holds hundreds of versions of
// one large tree, each a delta on another; libgit2 rebuilds each from the
// start of its chain (it caches no base over 1 MB), so that at 400
// checkpoints resolving the deltas alone took it 23 s where git index-pack
// takes a few. Here the deltas are resolved from each base down to every
// delta on it, one chain held at a time, each object hashed once; the pack
// is checked against its trailing checksum and written, with its version 2
// index, into the repository's pack folder (each file whole, through a
// temporary file that is synced and renamed).
//
// It takes libgit2's place as the first object store a fetch writes a pack
// to; libgit2 still speaks the protocol, writes the refs and checks out.
//
//   git_repository* repo = ...;  // new, before the fetch
//   if (base::Error err = StoreReceivedPacksHere(repo)) return err;
#ifndef TOOLS_GITPLANE_CLONEPACK_H_
#define TOOLS_GITPLANE_CLONEPACK_H_

#include <string>
#include <string_view>

#include "base/error.h"

struct git_repository;
struct git_indexer_progress;

namespace tools::gitplane {

// Adds to repo's object database, first in line for packs, the store that
// indexes received packs here. Errors: libgit2's.
base::Error StoreReceivedPacksHere(git_repository* repo);

// Checks pack (a whole pack's bytes) and resolves its deltas: idx is then
// its version 2 index, checksum_hex its checksum in hexadecimal. stats,
// when given, follows the objects and deltas indexed, and progress is
// called with it now and then. Errors: "received pack: <what>" for a pack
// that is malformed, does not match its checksum, holds a delta whose base
// it lacks or a chain too deep, or cannot be held in memory.
base::Error IndexPack(std::string_view pack, git_indexer_progress* stats,
                      int (*progress)(const git_indexer_progress*, void*), void* payload, std::string* idx,
                      std::string* checksum_hex);

// Checks pack (a whole pack's bytes), resolves its deltas and writes
// pack-<checksum>.pack and .idx into pack_dir; stats, when given, follows
// the objects and deltas indexed. Errors: IndexPack's; the write's.
base::Error IndexReceivedPack(std::string_view pack, const std::string& pack_dir, git_indexer_progress* stats,
                              int (*progress)(const git_indexer_progress*, void*), void* payload);

}  // namespace tools::gitplane

#endif  // TOOLS_GITPLANE_CLONEPACK_H_
