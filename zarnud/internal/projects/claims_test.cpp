/*
 * Runs Claims on real folders in a temporary directory and reads the stored claims back through
 * the library. The fixture's clock stands still until a test assigns now_, so ages are exact and
 * no test waits for them. The other machine is played by claims written straight through the
 * library under a different id. The last test alone uses real time and a second thread, to check
 * the schedule of Run.
 */
#include "zarnud/internal/projects/claims.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/tempdir_testing.h"
#include "tolqprotocol/history/editing_claim.h"
#include "zarnud/internal/projects/projects_testing.h"

namespace zarnud::projects {
namespace {

using testing::MakeFolder;

const base::Time kNoon = base::ParseRFC3339("2026-12-28T12:00:00Z").value();

base::Time minutesBefore(int m) { return base::Add(kNoon, -std::chrono::minutes(m)); }

// Another machine's claim on root, its heartbeat at the time.
void claimElsewhere(const std::string& root, const base::Time& at) {
  // ASSERT_FALSE returns from the enclosing function on failure, which gtest allows only where the
  // return type is void.
  ASSERT_FALSE(tolq::ClaimPackageEditing(root, "other-id", "Studio Mac", at));
}

// Reads the stored claim and not the state of a Claims object; an empty optional means that the
// package has no claim.
std::optional<tolq::PackageEditing> claimOf(const std::string& root) { return tolq::readPackageEditing(root).value(); }

class ClaimsTest : public ::testing::Test {
 protected:
  std::string folder(const std::string& name) {
    std::string p = dir_.path() + "/" + name;
    MakeFolder(p, "{}");
    return p;
  }
  base::Time now_ = kNoon;
  // The lambda reads now_ at each call, so assigning now_ moves the clock of an existing claims_.
  Claims claims_{Editor{"this-id", "This Box"}, [this] { return now_; }};
  base::ScopedTempDir dir_;
};

TEST_F(ClaimsTest, AForeignClaimRefusesWhileFresh) {
  std::string fresh = folder("fresh"), stale = folder("stale");
  // A heartbeat 14 minutes old still refuses and one 16 minutes old does not, which brackets the
  // library's limit from both sides.
  claimElsewhere(fresh, minutesBefore(14));
  claimElsewhere(stale, minutesBefore(16));
  base::Error refused = claims_.Claim(fresh);
  const auto* other = base::As<tolq::PackageEditedElsewhere>(refused);
  ASSERT_NE(other, nullptr) << refused.message();
  EXPECT_EQ(other->machine_name, "Studio Mac");
  // 12:00 less 14 minutes: the error carries the other machine's heartbeat, not the time of the
  // refused attempt.
  EXPECT_EQ(other->heartbeat_at, "2026-12-28T11:46:00Z");
  EXPECT_EQ(claimOf(fresh)->machine_id, "other-id");
  // A refused Claim is not a loss, because the path was never held.
  EXPECT_FALSE(claims_.AnyLost());

  ASSERT_FALSE(claims_.Claim(stale));
  EXPECT_EQ(claimOf(stale)->machine_id, "this-id");
  EXPECT_EQ(claimOf(stale)->machine_name, "This Box");
}

TEST_F(ClaimsTest, LostClaimsRefuseWritesUntilClosed) {
  std::string kept = folder("kept"), lost = folder("lost");
  ASSERT_FALSE(claims_.Claim(kept));
  ASSERT_FALSE(claims_.Claim(lost));
  // This machine slept; the other took the package over and renews it.
  now_ = base::Add(kNoon, std::chrono::minutes(30));
  // At 12:29 this machine's heartbeat of 12:00 is 29 minutes old, so the takeover succeeds. At
  // 12:30 the new claim is one minute old, so the heartbeat below finds it fresh.
  claimElsewhere(lost, base::Add(kNoon, std::chrono::minutes(29)));
  claims_.Heartbeat();
  EXPECT_EQ(claimOf(kept)->heartbeat_at, "2026-12-28T12:30:00Z");
  // A renewal moves heartbeat_at and keeps the time of the first claim.
  EXPECT_EQ(claimOf(kept)->claimed_at, "2026-12-28T12:00:00Z");
  EXPECT_TRUE(claims_.AnyLost());
  EXPECT_FALSE(claims_.Writable(kept));
  // A path that does not exist matches no lost claim, since sameFile is false when a path cannot
  // be examined.
  EXPECT_FALSE(claims_.Writable(dir_.path() + "/never-claimed"));
  std::filesystem::create_directory_symlink(lost, dir_.path() + "/link");
  // The first path matches as text; the link and the trailing slash differ as text and match by
  // device and inode.
  for (const std::string& path : {lost, dir_.path() + "/link", lost + "/"}) {
    base::Error err = claims_.Writable(path);
    const auto* other = base::As<tolq::PackageEditedElsewhere>(err);
    ASSERT_NE(other, nullptr) << path;
    EXPECT_EQ(other->machine_name, "Studio Mac");
    EXPECT_EQ(other->heartbeat_at, "2026-12-28T12:29:00Z");
  }
  // Closing the lost project forgets it and leaves the other's claim.
  ASSERT_FALSE(claims_.Release(lost));
  EXPECT_FALSE(claims_.AnyLost());
  EXPECT_EQ(claimOf(lost)->machine_id, "other-id");
}

TEST_F(ClaimsTest, ReleaseAllRemovesOnlyThisMachinesClaims) {
  std::string a = folder("a"), b = folder("b"), lost = folder("lost");
  for (const std::string& p : {a, b, lost}) ASSERT_FALSE(claims_.Claim(p));
  now_ = base::Add(kNoon, std::chrono::minutes(20));
  // After 20 minutes without renewal the claim on lost is stale, so the other machine can take it.
  claimElsewhere(lost, now_);
  claims_.Heartbeat();
  claims_.ReleaseAll();
  EXPECT_FALSE(claimOf(a).has_value());
  EXPECT_FALSE(claimOf(b).has_value());
  EXPECT_EQ(claimOf(lost)->machine_id, "other-id");
  EXPECT_TRUE(claims_.AnyLost());
  // Nothing is held any more: a heartbeat writes nothing.
  claims_.Heartbeat();
  EXPECT_FALSE(claimOf(a).has_value());
}

TEST_F(ClaimsTest, RefreshFailuresAreLoggedAndKeptHeld) {
  testing::CapturedLog log;
  std::string gone = folder("gone");
  ASSERT_FALSE(claims_.Claim(gone));
  // Renewing in a missing folder fails with an error other than PackageEditedElsewhere, which
  // takes the logging branch of Heartbeat.
  std::filesystem::remove_all(gone);
  claims_.Heartbeat();
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_THAT(log.lines()[0], ::testing::StartsWith("claims: refresh " + gone + ": "));
  EXPECT_FALSE(claims_.AnyLost());
  // A second line shows that the path is still held: had the first failure dropped it, the count
  // would stay at 1.
  claims_.Heartbeat();
  EXPECT_EQ(log.lines().size(), 2u);
}

TEST_F(ClaimsTest, TheFirstHeartbeatComesOneIntervalAfterRunStarts) {
  std::string p = folder("p");
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> readings;
  // Each time Claims asks for the time, a reading is added: readings[0] comes from Claim, and each
  // heartbeat adds one, as it reads the clock once per round. The mutex is needed because the
  // keeper thread adds readings while the test thread counts them.
  Claims claims(Editor{"this-id", "This Box"}, [&] {
    std::lock_guard<std::mutex> lock(mu);
    readings.push_back(std::chrono::steady_clock::now());
    return kNoon;
  });
  ASSERT_FALSE(claims.Claim(p));
  const auto interval = std::chrono::milliseconds(200);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto started = std::chrono::steady_clock::now();
  // The init-capture gives the thread its own copy of ctx instead of a reference to the structured
  // binding.
  std::thread keeper([&, ctx = ctx] { claims.Run(ctx, interval); });
  // Wait, in a short bounded loop, for two heartbeats.
  for (int i = 0; i < 500; i++) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (readings.size() >= 3) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  cancel();
  // Joined before the first ASSERT after the thread's start: returning with a joinable std::thread
  // would terminate the process.
  keeper.join();
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_GE(readings.size(), 3u);
  // started is taken before Run sets its first deadline, so the heartbeats come at least 200 ms
  // and 400 ms after it; a slow machine can only add to that.
  EXPECT_GE(readings[1] - started, interval);
  EXPECT_GE(readings[2] - started, 2 * interval);
}

}  // namespace
}  // namespace zarnud::projects
