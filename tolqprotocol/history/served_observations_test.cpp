#include "tolqprotocol/history/served_observations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tolq {
namespace {

ServedObservation Seen(int i) {
  FileInfo info;
  info.inode = static_cast<uint64_t>(i) + 1;
  info.size = i;
  return ServedObservation{info, "sha256:" + std::to_string(i)};
}

std::string PathOf(int i) { return "story/events/" + std::to_string(i) + ".json"; }

// Small and large records alike:
// recorded by eight writers at once, replaced, copied and taken whole.
TEST(ServedObservationsTest, RecordsReplacesAndHandsOverEveryPath) {
  for (int n : {10, 9000}) {
    SCOPED_TRACE(n);
    auto observations = std::make_unique<ServedObservations>();
    std::vector<std::thread> writers;
    for (int w = 0; w < 8; ++w) {
      writers.emplace_back([&, w] {
        for (int i = w; i < n; i += 8) observations->recordObserved(PathOf(i), Seen(i + 1));
      });
    }
    for (std::thread& t : writers) t.join();
    for (int i = 0; i < n; i += 2) observations->recordObserved(PathOf(i), Seen(i));

    EXPECT_EQ(observations->observed(PathOf(1)), Seen(2));
    EXPECT_EQ(observations->observed(PathOf(0)), Seen(0));
    EXPECT_FALSE(observations->observed("story/missing.json").has_value());

    std::map<std::string, ServedObservation> want;
    for (int i = 0; i < n; ++i) want.emplace(PathOf(i), Seen(i % 2 == 0 ? i : i + 1));
    EXPECT_EQ(observations->observedSnapshot(), want);
    EXPECT_EQ(observations->observedSnapshot(), want);  // a copy leaves the record whole

    // A second record of the same size is destroyed while still full.
    auto kept = std::make_unique<ServedObservations>();
    for (const auto& [path, seen] : want) kept->recordObserved(path, seen);
    kept.reset();

    EXPECT_EQ(observations->takeObserved(), want);
    EXPECT_TRUE(observations->takeObserved().empty());
    EXPECT_FALSE(observations->observed(PathOf(0)).has_value());
  }
}

// A batch records what recording its records one by one in order records:
// new paths added, earlier records replaced, a path given twice kept as its
// later record. The records come in path order (a tree's, with few or many
// recorded paths between them) or not, and in a small batch or one filled
// on the worker pool.
TEST(ServedObservationsTest, ABatchRecordsWhatRecordingEachInTurnRecords) {
  struct Case {
    int n;          // paths 0 .. n-1
    int recorded;   // every recorded-th path is recorded before the batch
    int batched;    // every batched-th path is in the batch, ...
    bool in_order;  // ... sorted by path, or by number (not path order)
  };
  const Case cases[] = {{10, 3, 2, false},   {3000, 3, 2, false}, {3000, 1, 20, true},
                        {3000, 40, 1, true}, {40, 1, 3, true},    {5, 1, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " " << c.recorded << " " << c.batched << " " << c.in_order);
    ServedObservations batched, one_by_one;
    for (int i = 0; i < c.n; i += c.recorded) {
      batched.recordObserved(PathOf(i), Seen(-i));
      one_by_one.recordObserved(PathOf(i), Seen(-i));
    }
    // The records refer to paths and digests that outlive the call.
    std::vector<std::pair<std::string, ServedObservation>> given;
    for (int i = 0; i < c.n; i += c.batched) given.emplace_back(PathOf(i), Seen(i));
    if (c.in_order)
      std::sort(given.begin(), given.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (int i = 0; i < c.n; i += 4 * c.batched) given.emplace_back(PathOf(i), Seen(i + 7));
    std::vector<ServedObservations::Record> records;
    for (const auto& [path, seen] : given) {
      records.push_back({path, seen.info, seen.digest});
      one_by_one.recordObserved(path, seen);
    }
    batched.recordAll(std::move(records));
    EXPECT_EQ(batched.observedSnapshot(), one_by_one.observedSnapshot());
    EXPECT_EQ(batched.observed(PathOf(0)), Seen(7));
    batched.recordAll({});
    EXPECT_EQ(batched.takeObserved(), one_by_one.takeObserved());
  }
}

}  // namespace
}  // namespace tolq
