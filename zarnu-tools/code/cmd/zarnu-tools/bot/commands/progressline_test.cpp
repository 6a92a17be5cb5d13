/*
 * Feeds a progressLine sequences of terminal writes and compares the bytes returned for each one.
 * The expected bytes show state carried between calls: what a write returns depends on whether an
 * earlier write left a bar standing. One table holds the cases, and one loop replays them.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/progressline.h"

#include <gtest/gtest.h>

#include <vector>

namespace tools::botcmd::commands {
namespace {

// Held as a std::string so that the table can join it to literals with +, which a string_view
// doesn't offer.
const std::string kClear(kClearRow);

struct lineCase {
  const char* name;
  std::vector<std::string> writes;
  std::vector<std::string> shown;  // what the terminal gets for each write
};

TEST(ProgressLineTest, RecordsScrollAboveTheBar) {
  const std::vector<lineCase> cases = {
      {"without a bar everything passes as given",
       {"first record\n", "{\"type\":\"plan\"}\n", "text without a line end"},
       {"first record\n", "{\"type\":\"plan\"}\n", "text without a line end"}},
      {"a record clears the bar's row and the bar comes back after it",
       {"\rScenes 1/2", "call end\n", "Analyzed in 0s\n"},
       {"\rScenes 1/2", kClear + "call end\n\rScenes 1/2", kClear + "Analyzed in 0s\n\rScenes 1/2"}},
      {"a new draw erases the old one and is the one drawn again",
       {"\rScenes 1/2 · 12s", "\rScenes 2/2", "record\n"},
       {"\rScenes 1/2 · 12s", kClear + "\rScenes 2/2", kClear + "record\n\rScenes 2/2"}},
      {"a record without a line end gets one before the bar",
       {"\rScenes 1/2", "summary"},
       {"\rScenes 1/2", kClear + "summary\n\rScenes 1/2"}},
      {"the newline after the last entity leaves the bar and ends it",
       {"\rScenes 2/2 · 1s", "\n", "after the run\n", "\rCharacters 1/1"},
       {"\rScenes 2/2 · 1s", "\n", "after the run\n", "\rCharacters 1/1"}},
      {"a text that begins with a newline also ends the bar",
       {"\rScenes 2/2", "\nRun statistics\n", "next\n"},
       {"\rScenes 2/2", "\nRun statistics\n", "next\n"}},
      {"a carriage return inside a record does not make it a bar",
       {"\rScenes 1/2", "\rrecord\n"},
       {"\rScenes 1/2", kClear + "\rrecord\n\rScenes 1/2"}},
      {"an empty write under a bar writes nothing",
       {"\rScenes 1/2", "", "record\n"},
       {"\rScenes 1/2", "", kClear + "record\n\rScenes 1/2"}},
  };
  for (const lineCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own progressLine, so a bar left standing by one case can't change the
    // next; within a case the writes share it.
    progressLine line;
    // Guards the indexing of shown below; a mismatch ends the whole test.
    ASSERT_EQ(c.writes.size(), c.shown.size());
    for (size_t i = 0; i < c.writes.size(); ++i) EXPECT_EQ(line.Next(c.writes[i]), c.shown[i]) << "write " << i;
  }
}

}  // namespace
}  // namespace tools::botcmd::commands
