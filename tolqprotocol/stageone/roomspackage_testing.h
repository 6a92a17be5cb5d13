// A generated package for benchmarks of the stage-one operations: n scenes,
// each a heading "INT. ROOM k - DAY" and one action line, with a number of
// pending entity appearances ("Anna" at the start of each action line)
// spread over the scenes in turn, and one complete attempt per scene listing
// its claims. Committed as the first import.
#ifndef TOLQPROTOCOL_STAGEONE_ROOMSPACKAGE_TESTING_H_
#define TOLQPROTOCOL_STAGEONE_ROOMSPACKAGE_TESTING_H_

#include <string>

#include "base/error.h"

namespace stageonetest {

// The action line of every scene of the rooms package.
inline constexpr char kRoomsAction[] = "Anna opens the old cellar door.";

// Writes and commits the rooms package of scenes scenes and claims
// appearances at root, an empty folder.
base::Error CommitRoomsPackage(const std::string& root, int scenes, int claims);

}  // namespace stageonetest

#endif  // TOLQPROTOCOL_STAGEONE_ROOMSPACKAGE_TESTING_H_
