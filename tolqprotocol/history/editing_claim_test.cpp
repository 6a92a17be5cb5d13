/*
 * Drives claiming, releasing and reading against a real temporary directory, with times passed in
 * so that no test depends on the machine's clock. Expected files are built as text by Claim and
 * compared whole, which pins the member order and spacing of the stored JSON as well as its
 * values. Put plants content that the claim functions would not write themselves at kNow.
 */
#include "tolqprotocol/history/editing_claim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/fileio.h"
#include "base/format.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/core/errors.h"

namespace tolq {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

const base::Time kNow = *base::ParseRFC3339("2024-05-01T12:00:00Z");

// Offsets count from kNow, and negative ones lie in the past: At(-minutes(15)) is
// 2024-05-01T11:45:00Z.
std::string At(std::chrono::nanoseconds d) { return base::FormatRFC3339(base::Add(kNow, d)); }

// %q quotes each value, so the values used here come out as JSON strings. The schema defaults to
// the current one; tests override it to plant a claim that must not be recognized.
std::string Claim(std::string_view id, std::string_view name, std::string_view claimed, std::string_view heartbeat,
                  std::string_view schema = kPackageEditingSchema) {
  return base::Sprintf("{\"schemaVersion\":%q,\"machineId\":%q,\"machineName\":%q,\"claimedAt\":%q,\"heartbeatAt\":%q}",
                       schema, id, name, claimed, heartbeat);
}

void Put(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A failed read gives its message in angle brackets, which matches no expected claim, so a missing
// file shows up as a failed comparison instead of ending the test.
std::string Read(const std::string& path) {
  base::Result<std::string> r = base::ReadFile(path);
  return r.ok() ? *r : "<" + r.error().message() + ">";
}

TEST(EditingClaimTest, ClaimsAgainstWhatIsThere) {
  const std::string now = At(seconds(0));
  const std::string mine = Claim("m1", "Studio Mac", now, now);
  struct Case {
    const char* name;
    std::optional<std::string> existing;  // editing.json before the claim
    std::string refused_by;               // the heartbeat text a refusal names; empty when the claim succeeds
    // Compared only when the claim succeeds; a refused row is checked against existing instead, so
    // it leaves this empty.
    std::string after;                    // editing.json after
  };
  // Three hours back, so the refusals below show that the age of the claim itself does not matter,
  // only that of its heartbeat.
  const std::string other_claimed = At(-hours(3));
  auto other = [&](std::string heartbeat) { return Claim("m2", "Other Mac", other_claimed, heartbeat); };
  // The heartbeat with an offset is 11:55:00.5 in UTC, so its age is 4 minutes 59.5 seconds and it
  // refuses; the refusal must quote the text as stored, not converted.
  const std::vector<Case> cases = {
      {"no claim", std::nullopt, "", mine},
      {"own fresh claim keeps its start", Claim("m1", "Old Name", At(-hours(2)), At(-minutes(1))), "",
       Claim("m1", "Studio Mac", At(-hours(2)), now)},
      {"own stale claim keeps its start", Claim("m1", "Studio Mac", At(-hours(50)), At(-hours(49))), "",
       Claim("m1", "Studio Mac", At(-hours(50)), now)},
      {"other 14m59s old", other(At(-(minutes(14) + seconds(59)))), At(-(minutes(14) + seconds(59))), ""},
      {"other exactly 15m old", other(At(-minutes(15))), "", mine},
      {"other with fraction and offset", other("2024-05-01T13:55:00.5+02:00"), "2024-05-01T13:55:00.5+02:00", ""},
      {"other unparsable", other("yesterday"), "", mine},
      {"other an hour ahead", other(At(hours(1))), At(hours(1)), ""},
      {"other exactly 24h ahead", other(At(hours(24))), At(hours(24)), ""},
      // A heartbeat further ahead cannot come from a live machine.
      {"other 24h and 1s ahead", other(At(hours(24) + seconds(1))), "", mine},
      {"other years ahead", other("2099-01-01T00:00:00Z"), "", mine},
      {"other schema version", Claim("m2", "Other Mac", now, now, "tolq.editing.v2"), "", mine},
      {"not JSON", "locked!", "", mine},
  };
  for (const Case& c : cases) {
    base::ScopedTempDir dir;
    const std::string path = dir.path() + "/editing.json";
    if (c.existing) Put(path, *c.existing);
    base::Error err = ClaimPackageEditing(dir.path(), "m1", "Studio Mac", kNow);
    if (c.refused_by.empty()) {
      EXPECT_FALSE(err) << c.name << ": " << err.message();
      EXPECT_EQ(Read(path), c.after) << c.name;
      continue;
    }
    EXPECT_EQ(err.message(),
              "tolq: package is being edited on another machine: Other Mac (last seen " + c.refused_by + ")")
        << c.name;
    EXPECT_TRUE(base::Is(err, ErrPackageEditedElsewhere())) << c.name;
    const PackageEditedElsewhere* who = base::As<PackageEditedElsewhere>(err);
    ASSERT_NE(who, nullptr) << c.name;
    EXPECT_EQ(who->machine_name, "Other Mac");
    EXPECT_EQ(who->heartbeat_at, c.refused_by);
    // A refusal must leave the other machine's claim byte for byte. A row that sets refused_by
    // therefore needs an existing claim.
    EXPECT_EQ(Read(path), *c.existing) << c.name;
  }
}

TEST(EditingClaimTest, HeartbeatIsWholeSecondsInUTC) {
  base::ScopedTempDir dir;
  // This is 14:00:00.75+02:00, the same instant as 12:00:00.75 UTC; the file must hold neither the
  // offset nor the fraction.
  base::Time now = base::WithOffset(base::Add(kNow, std::chrono::milliseconds(750)), 2 * 3600);
  ASSERT_FALSE(ClaimPackageEditing(dir.path(), "m1", "Mac", now));
  EXPECT_EQ(Read(dir.path() + "/editing.json"), Claim("m1", "Mac", "2024-05-01T12:00:00Z", "2024-05-01T12:00:00Z"));
}

TEST(EditingClaimTest, MissingIdentityIsRefusedBeforeAnythingIsRead) {
  base::ScopedTempDir dir;
  fs::create_directory(dir.path() + "/editing.json");  // reading it would fail
  for (auto [id, name] : {std::pair{"", "Mac"}, std::pair{"m1", ""}}) {
    base::Error err = ClaimPackageEditing(dir.path(), id, name, kNow);
    EXPECT_EQ(err.message(), "tolq: document does not conform: an editing claim needs a machine id and name");
    EXPECT_TRUE(base::Is(err, ErrNotConform()));
  }
  // With an identity given, the directory does make the read fail, which shows that the refusals
  // above came before it.
  base::Error err = ClaimPackageEditing(dir.path(), "m1", "Mac", kNow);
  EXPECT_TRUE(err.message().starts_with("tolq: read editing claim: ")) << err.message();
}

// Two machines and a clock the test moves: a claim stays fresh while its
// holder renews, goes stale 15 minutes after the last renewal, and the
// machine that lost it is refused at its next renewal.
TEST(EditingClaimTest, StaleClaimIsTakenOver) {
  base::ScopedTempDir dir;
  base::Time t = kNow;
  // Captures t by reference, so each later assignment to t moves the clock.
  const base::Clock clock = [&t] { return t; };
  ASSERT_FALSE(ClaimPackageEditing(dir.path(), "a", "Machine A", base::Now(clock)));
  t = base::Add(t, seconds(300));
  ASSERT_FALSE(ClaimPackageEditing(dir.path(), "a", "Machine A", base::Now(clock)));  // renewal
  // The clock now shows 12:19:59: 899 seconds after the renewal at 12:05:00 but 1199 after the
  // first claim, so a refusal here also shows that the renewal counted.
  t = base::Add(t, minutes(14) + seconds(59));
  EXPECT_TRUE(
      base::Is(ClaimPackageEditing(dir.path(), "b", "Machine B", base::Now(clock)), ErrPackageEditedElsewhere()));
  // 12:20:00 is exactly 900 seconds after the renewal, the first whole second at which B may take
  // over.
  t = base::Add(t, seconds(1));
  ASSERT_FALSE(ClaimPackageEditing(dir.path(), "b", "Machine B", base::Now(clock)));
  const std::string b_time = base::FormatRFC3339(t);
  EXPECT_EQ(Read(dir.path() + "/editing.json"), Claim("b", "Machine B", b_time, b_time));
  // A's earlier claim gives it no precedence: B's heartbeat is 0 seconds old.
  base::Error late = ClaimPackageEditing(dir.path(), "a", "Machine A", base::Now(clock));
  EXPECT_EQ(late.message(), "tolq: package is being edited on another machine: Machine B (last seen " + b_time + ")");
}

TEST(EditingClaimTest, ReleaseRemovesOnlyOwnClaim) {
  base::ScopedTempDir dir;
  const std::string path = dir.path() + "/editing.json";
  EXPECT_FALSE(ReleasePackageEditing(dir.path(), "m1", "Mac"));  // nothing there

  ASSERT_FALSE(ClaimPackageEditing(dir.path(), "m1", "Mac", kNow));
  EXPECT_FALSE(ReleasePackageEditing(dir.path(), "m2", "Mac"));  // same name, other id
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(ReleasePackageEditing(dir.path(), "m1", "Renamed Mac"));  // the id alone decides
  EXPECT_FALSE(fs::exists(path));

  // The id is this machine's, but the schema version makes the read give no claim, so release must
  // not delete the file.
  const std::string foreign = Claim("m1", "Mac", At(seconds(0)), At(seconds(0)), "tolq.editing.v9");
  Put(path, foreign);
  EXPECT_FALSE(ReleasePackageEditing(dir.path(), "m1", "Mac"));
  EXPECT_EQ(Read(path), foreign);
}

TEST(EditingClaimTest, ReadGivesTheClaimOrNone) {
  base::ScopedTempDir dir;
  auto none = readPackageEditing(dir.path());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  ASSERT_FALSE(ClaimPackageEditing(dir.path(), "m1", "Mac", kNow));
  auto claim = readPackageEditing(dir.path());
  ASSERT_TRUE(claim.ok() && claim->has_value());
  EXPECT_EQ(**claim, (PackageEditing{std::string(kPackageEditingSchema), "m1", "Mac", At(seconds(0)), At(seconds(0))}));
}

}  // namespace
}  // namespace tolq
