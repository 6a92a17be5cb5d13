#include "tolqprotocol/lock/write_give_up.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/tempdir_testing.h"
#include "tolqprotocol/lock/storylock.h"

namespace tolq {
namespace {

using namespace std::chrono_literals;

// A write's first change is refused once its client has gone, and stays
// refused; begun while the client is there, it ends the give-up for good:
// later changes begin, and a wait for the story lock ends with the write's
// own bound, not with the client.
TEST(WriteGiveUpTest, TheFirstChangeBeginsOnlyWhileTheClientIsThereAndThenTheGiveUpNoLongerCounts) {
  EXPECT_FALSE(BeginFirstChange(base::Background()));  // no give-up: nothing to refuse
  EXPECT_FALSE(WriteGiveUp(base::Background()).has_value());

  auto [gone, hang_up] = base::WithCancel(base::Background());
  hang_up();
  const base::Context late = WithWriteGivenUpBy(base::Background(), gone);
  for (int call = 0; call < 2; ++call) {
    base::Error refused = BeginFirstChange(late);
    EXPECT_TRUE(refused.SameAs(base::ErrCanceled())) << call << ": " << refused.message();
    EXPECT_TRUE(WriteGiveUp(late).has_value()) << call;
  }

  base::ScopedTempDir package;
  auto elsewhere = AcquireStoryLock(base::Background(), package.path(), StoryLockMode::kExclusive);
  ASSERT_TRUE(elsewhere.ok()) << elsewhere.error().message();
  auto [client, give_up] = base::WithCancel(base::Background());
  auto [bounded, stop] = base::WithTimeout(base::Background(), 50ms);
  const base::Context write = WithWriteGivenUpBy(bounded, client);
  ASSERT_FALSE(BeginFirstChange(write));
  EXPECT_FALSE(WriteGiveUp(write).has_value());
  give_up();
  EXPECT_FALSE(BeginFirstChange(write));
  auto waited = AcquireStoryLock(write, package.path(), StoryLockMode::kExclusive);
  ASSERT_FALSE(waited.ok());
  EXPECT_TRUE(waited.error().SameAs(base::ErrDeadlineExceeded())) << waited.error().message();
  stop();
}

}  // namespace
}  // namespace tolq
