#include "tolqprotocol/history/served_observations.h"

#include <gtest/gtest.h>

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

// Small and large records alike (a large one is freed on several threads):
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

// A batch records what recording its records one by one in order records,
// for a small batch and one filled on the worker pool: new paths added,
// earlier records replaced, a path given twice kept as its later record.
TEST(ServedObservationsTest, ABatchRecordsWhatRecordingEachInTurnRecords) {
  for (int n : {10, 3000}) {
    SCOPED_TRACE(n);
    ServedObservations batched, one_by_one;
    for (int i = 0; i < n; i += 3) {
      batched.recordObserved(PathOf(i), Seen(-i));
      one_by_one.recordObserved(PathOf(i), Seen(-i));
    }
    // The records refer to paths and digests that outlive the call.
    std::vector<std::string> paths;
    std::vector<ServedObservation> seen;
    for (int i = 0; i < n; i += 2) {
      paths.push_back(PathOf(i));
      seen.push_back(Seen(i));
    }
    for (int i = 0; i < n; i += 4) {
      paths.push_back(PathOf(i));
      seen.push_back(Seen(i + 7));
    }
    std::vector<ServedObservations::Record> records;
    for (size_t i = 0; i < paths.size(); ++i) {
      records.push_back({paths[i], seen[i].info, seen[i].digest});
      one_by_one.recordObserved(paths[i], seen[i]);
    }
    batched.recordAll(std::move(records));
    EXPECT_EQ(batched.observedSnapshot(), one_by_one.observedSnapshot());
    EXPECT_EQ(batched.observed(PathOf(4)), Seen(11));
    EXPECT_EQ(batched.observed(PathOf(3)), Seen(-3));
    batched.recordAll({});
    EXPECT_EQ(batched.takeObserved(), one_by_one.takeObserved());
  }
}

}  // namespace
}  // namespace tolq
