#include "zarnud/internal/heap/heap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace zarnud::heap {
namespace {

using std::chrono::milliseconds;

// Looks at the processor times given, in order, trimming whenever due; the
// looks that trimmed.
std::vector<int> trimsAt(milliseconds start, const std::vector<milliseconds>& looks) {
  TrimSchedule schedule(milliseconds(10), start);
  std::vector<int> trimmed;
  for (size_t i = 0; i < looks.size(); ++i) {
    if (!schedule.Due(looks[i])) continue;
    trimmed.push_back(static_cast<int>(i));
    // The trim itself takes a millisecond.
    schedule.Trimmed(looks[i] + milliseconds(1));
  }
  return trimmed;
}

TEST(TrimScheduleTest, TrimsAfterWorkAndNotWhileIdle) {
  struct Case {
    const char* name;
    std::vector<milliseconds> looks;
    std::vector<int> trims;
  };
  const std::vector<Case> cases = {
      {"idle", {milliseconds(100), milliseconds(100), milliseconds(101), milliseconds(102)}, {}},
      {"busy at every look", {milliseconds(150), milliseconds(200), milliseconds(250)}, {0, 1, 2}},
      // A trim's own millisecond is not work: the look after it finds 9 ms.
      {"work that stops", {milliseconds(300), milliseconds(310), milliseconds(310)}, {0}},
      // Small work adds up until it is worth a trim.
      {"small work", {milliseconds(103), milliseconds(106), milliseconds(109), milliseconds(112)}, {3}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trimsAt(milliseconds(100), c.looks), c.trims) << c.name;
  }
}

}  // namespace
}  // namespace zarnud::heap
