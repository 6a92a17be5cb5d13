/*
 * Exercises the log through its public methods: ids under a stopped clock, the ring's wrap and
 * counters, the JSON form, and delivery to subscribers, sink and file. Small rings and exact entry
 * numbers make it visible which entries were dropped.
 */
#include "zarnud/internal/console/console.h"

#include <gtest/gtest.h>

#include <set>

#include "base/fileio.h"
#include "base/tempdir_testing.h"

namespace zarnud::console {
namespace {

base::ULIDSource frozen() {
  base::ULIDSource s;
  // A clock that never moves gives every id the same time part, so only the random part can tell
  // them apart.
  s.clock = [] { return base::Time{1798304400, 123, 0}; };
  return s;
}

TEST(ConsoleTest, FrozenClockStillGivesDistinctIds) {
  Log log(1000, frozen());
  for (int i = 0; i < 1000; i++) log.Append("info", "daemon", "x");
  std::set<std::string> ids;
  for (const Entry& e : log.List(0, 1000)) {
    EXPECT_EQ(e.ID.size(), 26u);
    ids.insert(e.ID);
  }
  EXPECT_EQ(ids.size(), 1000u);
}

TEST(ConsoleTest, RingOverwritesOldestAndKeepsCounts) {
  Log log(3);
  log.Append("info", "a", "1");
  // "debug" has no counter of its own, so this entry is seen only in Total and ByLevel.
  log.Append("debug", "a", "2");
  log.Append("warn", "b", "3");
  log.Append("error", "", "4");  // overwrites "1"
  EXPECT_EQ(log.Len(), 3u);
  std::vector<Entry> all = log.List(0, 3);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].Text, "2");
  EXPECT_EQ(all[2].Text, "4");
  Stats s = log.GetStats();
  EXPECT_EQ(s.Total, 3);
  // The only "info" entry was the overwritten one, so its count has gone back to 0.
  EXPECT_EQ(s.Info, 0);
  EXPECT_EQ(s.Warn, 1);
  EXPECT_EQ(s.Error, 1);
  EXPECT_EQ(s.ByLevel["debug"], 1);
  // Just "a" and "b": the entry with an empty topic adds no key.
  EXPECT_EQ(s.ByTopic.size(), 2u);
  // Offset 3 is one past the last of 3 entries, which gives an empty list.
  EXPECT_TRUE(log.List(3, 5).empty());
  EXPECT_TRUE(log.List(0, 0).empty());
  ASSERT_EQ(log.List(2, 5).size(), 1u);
  log.Clear();
  EXPECT_EQ(log.GetStats().Total, 0);
  EXPECT_TRUE(log.GetStats().ByLevel.empty());
  log.Append("info", "a", "after");
  // After Clear the next entry is the oldest one held, at offset 0.
  EXPECT_EQ(log.List(0, 5)[0].Text, "after");
}

TEST(ConsoleTest, OwnIdAndTimeKeptProjectTitlesAndJson) {
  Log log(10);
  Entry e;
  e.ID = "01J0000000000000000000000Z";
  e.Timestamp = base::Time{1798304400, 500000000, 0};
  e.Level = "info";
  e.Topic = "provider.ready";
  e.Text = "provider openai: ready";
  e.TargetID = "openai";
  e.Source = "provider";
  e.ProjectPath = "/p";
  e.ProjectTitle = "Old title";
  log.AppendEntry(e);
  Entry untitled;
  untitled.Level = "info";
  untitled.ProjectPath = "/p";
  log.AppendEntry(untitled);
  Entry back = log.List(0, 1)[0];
  EXPECT_EQ(back.ID, e.ID);
  // 500000000 nanoseconds print as ".5", and the empty traceId and runId are left out.
  EXPECT_EQ(*MarshalEntry(back),
            "{\"id\":\"01J0000000000000000000000Z\",\"ts\":\"2026-12-26T17:00:00.5Z\",\"level\":\"info\","
            "\"topic\":\"provider.ready\",\"text\":\"provider openai: ready\",\"targetId\":\"openai\","
            "\"projectPath\":\"/p\",\"projectTitle\":\"Old title\",\"source\":\"provider\"}");
  Stats s = log.GetStats();
  EXPECT_EQ(s.ByProject["/p"].Count, 2);
  // The second entry has no title, so it raises the count but keeps the earlier title.
  EXPECT_EQ(s.ByProject["/p"].Title, "Old title");
}

TEST(ConsoleTest, SubscribersSinkAndFile) {
  base::ScopedTempDir dir;
  Log log(1000);
  auto fw = logging::NewFileWriter(dir.path() + "/zarnud-console.log", 1 << 20, 3);
  ASSERT_TRUE(fw.ok());
  log.SetFileWriter(*fw);
  std::vector<std::string> sunk;
  log.SetSink([&](const Entry& e) { sunk.push_back(e.Text); });
  auto sub = log.Subscribe();
  for (int i = 0; i < 70; i++) log.Append("info", "t", std::to_string(i));
  // The queue has room for 64, so it holds "0" to "63" and misses the last six.
  EXPECT_EQ(sub->size(), 64u);
  // Taking one entry out makes room for exactly one more, the "70" appended next.
  EXPECT_EQ(sub->TryPop()->Text, "0");
  log.Append("warn", "t", "70");
  for (int i = 1; i < 64; i++) ASSERT_EQ(sub->TryPop()->Text, std::to_string(i));
  EXPECT_EQ(sub->TryPop()->Text, "70");  // 64 to 69 were missed
  // The sink misses nothing: 70 entries from the loop and one more.
  EXPECT_EQ(sunk.size(), 71u);
  std::string file = *base::ReadFile(dir.path() + "/zarnud-console.log");
  EXPECT_NE(file.find("\"level\":\"warn\",\"component\":\"console\",\"msg\":\"70\",\"topic\":\"t\""),
            std::string::npos);
  log.Close();
  log.Append("info", "t", "after close");
  // The file stays as it was after Close, while the sink still gets the new entry.
  EXPECT_EQ(*base::ReadFile(dir.path() + "/zarnud-console.log"), file);
  EXPECT_EQ(sunk.back(), "after close");
  log.Unsubscribe(sub);
  EXPECT_TRUE(sub->closed());
  // Removing the same subscriber again must do no harm.
  log.Unsubscribe(sub);
}

}  // namespace
}  // namespace zarnud::console
