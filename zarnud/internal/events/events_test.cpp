/*
 * Checks the exact JSON of an envelope, then what a broadcaster does with full, removed and
 * concurrently read queues. The envelopes are told apart by a number in their job id.
 */
#include "zarnud/internal/events/events.h"

#include <gtest/gtest.h>

#include <thread>

namespace zarnud::events {
namespace {

Envelope numbered(int i) {
  Envelope e;
  e.JobID = "job_" + std::to_string(i);
  e.Type = "progress";
  return e;
}

TEST(EnvelopeTest, JsonLeavesOutEmptyMembers) {
  Envelope bare;
  bare.Type = "queued";
  // The fields are seconds, nanoseconds and the zone's offset in seconds; 120000000 ns is written
  // as ".12", without trailing zeros.
  bare.Timestamp = base::Time{1798304400, 120000000, 0};
  EXPECT_EQ(*MarshalEnvelope(bare), "{\"type\":\"queued\",\"timestamp\":\"2026-12-26T17:00:00.12Z\"}");
  Envelope full{"provider",
                "j",
                "s",
                "openai",
                "g",
                "provider.failed",
                jsonx::RawValue{"{\"errorKind\":\"auth\"}"},
                "/p",
                base::Time{1798304400, 0, 3600}};
  // The same second with an offset of 3600 shows as 18:00 with "+01:00", and the data stands as
  // raw JSON, not as a quoted string.
  EXPECT_EQ(*MarshalEnvelope(full),
            "{\"kind\":\"provider\",\"jobId\":\"j\",\"id\":\"s\",\"providerId\":\"openai\",\"generationId\":\"g\","
            "\"type\":\"provider.failed\",\"data\":{\"errorKind\":\"auth\"},\"projectPath\":\"/p\","
            "\"timestamp\":\"2026-12-26T18:00:00+01:00\"}");
}

TEST(BroadcasterTest, FullQueueMissesOnlyItsOwnEnvelopes) {
  Broadcaster b;
  b.Broadcast(numbered(0));  // nobody listens: nothing happens
  auto slow = b.AddClient();
  auto fast = b.AddClient();
  // The fast queue is emptied after each put up to 64, while the slow one fills; envelope 65 finds
  // room only in the fast one.
  for (int i = 1; i <= 65; i++) {
    b.Broadcast(numbered(i));
    if (i < 65) {
      ASSERT_EQ(fast->TryPop()->JobID, "job_" + std::to_string(i));
    }
  }
  EXPECT_EQ(fast->TryPop()->JobID, "job_65");
  EXPECT_EQ(slow->size(), 64u);
  EXPECT_EQ(slow->TryPop()->JobID, "job_1");
  // Popping job_1 left 63 envelopes, so this one fits again.
  b.Broadcast(numbered(66));
  for (int i = 2; i <= 64; i++) ASSERT_EQ(slow->TryPop()->JobID, "job_" + std::to_string(i));
  EXPECT_EQ(slow->TryPop()->JobID, "job_66");  // 65 was dropped for this queue
}

TEST(BroadcasterTest, RemoveClosesOnceAndEndsTheReader) {
  Broadcaster b;
  auto q = b.AddClient();
  // Holds a value beforehand, so that an empty result can only come from Pop.
  std::optional<Envelope> got = numbered(0);
  // Pop may start before or after the removal; the queue is empty and closed in the end either
  // way, so the reader finishes.
  std::thread reader([&] { got = q->Pop(base::Background()); });
  b.RemoveClient(q);
  reader.join();
  EXPECT_FALSE(got.has_value());
  EXPECT_TRUE(q->closed());
  b.RemoveClient(q);
  EXPECT_EQ(b.clients(), 0u);
  b.Broadcast(numbered(1));
  EXPECT_EQ(q->size(), 0u);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto open = b.AddClient();
  cancel();
  EXPECT_FALSE(open->Pop(ctx).has_value());
}

TEST(BroadcasterTest, OrderFromOneProducerAcrossThreads) {
  Broadcaster b;
  auto q = b.AddClient();
  std::vector<std::string> seen;
  std::thread reader([&] {
    while (seen.size() < 50) {
      std::optional<Envelope> e = q->Pop(base::Background());
      if (!e) break;
      seen.push_back(e->JobID);
    }
  });
  for (int i = 0; i < 50; i++) {
    while (q->size() >= kClientQueueSize) std::this_thread::yield();
    b.Broadcast(numbered(i));
  }
  // The join also makes seen readable here without a lock.
  reader.join();
  ASSERT_EQ(seen.size(), 50u);
  for (int i = 0; i < 50; i++) EXPECT_EQ(seen[static_cast<size_t>(i)], "job_" + std::to_string(i));
}

}  // namespace
}  // namespace zarnud::events
