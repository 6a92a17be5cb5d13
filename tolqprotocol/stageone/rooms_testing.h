// Test support of the stage-one benchmarks: a committed package of n
// scenes, each a heading and one action line "Anna opens the old cellar
// door.", with 5,000 grounded entity appearances spread over the scenes and
// one complete attempt per scene listing its claims; the first unattempted
// scenes have claims but no stage-one result, so an extraction may still
// take them. The package's character registry is empty. Aborts on an error.
#ifndef TOLQPROTOCOL_STAGEONE_ROOMS_TESTING_H_
#define TOLQPROTOCOL_STAGEONE_ROOMS_TESTING_H_

#include <string>
#include <vector>

#include "base/tempdir_testing.h"

namespace stageonetest {

// The number of claims of a RoomsPackage.
inline constexpr int kRoomClaims = 5000;

struct RoomsPackage {
  base::ScopedTempDir dir;
  // The scene ids in story order.
  std::vector<std::string> scenes;

  explicit RoomsPackage(int n, int unattempted = 0);
};

}  // namespace stageonetest

#endif  // TOLQPROTOCOL_STAGEONE_ROOMS_TESTING_H_
