/*
 * Checks the markers both through the functions of stale.h and by reading and planting the files
 * under ".zarnu/stale" directly. Fixed clocks make the written text predictable, and the tests
 * cover name clean-up, the cycle of marking and clearing, unreadable times and a folder that
 * cannot be made.
 */
#include "zarnu-tools/code/src/triggers/stale.h"

#include <gtest/gtest.h>

#include "base/fileio.h"
#include "base/fsys.h"
#include "base/syserror.h"
#include "base/tempdir_testing.h"
#include "zarnu-tools/code/src/triggers/inplace.h"

namespace tools::triggers {
namespace {

// A clock that always gives the same moment; offset is in seconds east of UTC, so 7200 is +02:00.
base::Clock clockAt(int64_t unix_seconds, int32_t nanos, int32_t offset) {
  return [=] { return base::Time{unix_seconds, nanos, offset}; };
}

TEST(StaleTest, SanitizedDomainsStayInsideTheFolder) {
  const struct {
    const char* domain;
    const char* file;
  } cases[] = {
      {"analysis", "analysis"}, {"a/b", "a_b"}, {"../x", "__x"}, {"..", "_"}, {"a/../../b", "a_____b"}, {"....", "__"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeDomain(c.domain), c.file) << c.domain;

  base::ScopedTempDir dir;
  ASSERT_FALSE(MarkStale(dir.path(), "../../escape", clockAt(1767225600, 0, 0)));
  // "../../escape" turns into ".._.._escape" and then "____escape": two underscores from the
  // slashes and two from the dot pairs.
  EXPECT_EQ(ListStale(dir.path()), std::vector<std::string>{"____escape"});
  EXPECT_TRUE(IsStale(dir.path(), "../../escape"));
}

TEST(StaleTest, MarkReadAndClear) {
  base::ScopedTempDir dir;
  // This folder does not exist yet, so the reads below run against nothing and the first MarkStale
  // has to make the whole path.
  const std::string pkg = dir.path() + "/pkg";
  EXPECT_FALSE(IsStale(pkg, "analysis"));
  EXPECT_EQ(StaleSince(pkg, "analysis"), std::nullopt);
  EXPECT_TRUE(ListStale(pkg).empty());

  // Marked at 02:00:00.5 in +02:00: written in UTC, fraction without trailing zeros.
  ASSERT_FALSE(MarkStale(pkg, "analysis", clockAt(1767225600, 500000000, 7200)));
  EXPECT_EQ(*base::ReadFile(pkg + "/.zarnu/stale/analysis"), "2026-01-01T00:00:00.5Z");
  EXPECT_TRUE(IsStale(pkg, "analysis"));
  std::optional<base::Time> since = StaleSince(pkg, "analysis");
  ASSERT_TRUE(since.has_value());
  EXPECT_EQ(base::Compare(*since, base::Time{1767225600, 500000000, 0}), 0);

  // A later mark replaces the earlier one.
  ASSERT_FALSE(MarkStale(pkg, "analysis", clockAt(1767225700, 0, 0)));
  // 100 seconds after the first mark is 00:01:40, and with no nanoseconds the fraction is left
  // out.
  EXPECT_EQ(*base::ReadFile(pkg + "/.zarnu/stale/analysis"), "2026-01-01T00:01:40Z");

  EXPECT_FALSE(ClearStale(pkg, "analysis"));
  EXPECT_FALSE(IsStale(pkg, "analysis"));
  EXPECT_EQ(StaleSince(pkg, "analysis"), std::nullopt);
  // Clearing twice is an error the caller can recognise, not a silent success.
  base::Error again = ClearStale(pkg, "analysis");
  EXPECT_TRUE(base::Is(again, base::ErrNotExist())) << again.message();
}

TEST(StaleTest, UnreadableTimesAndListing) {
  base::ScopedTempDir dir;
  // Also makes the marker folder that the direct writes below need.
  ASSERT_FALSE(MarkStale(dir.path(), "audio"));
  ASSERT_FALSE(writeInPlace(dir.path() + "/.zarnu/stale/analysis", " not a time \n"));
  std::optional<base::Time> since = StaleSince(dir.path(), "analysis");
  // A marker with unreadable text still counts as present: the optional holds a value, and that
  // value is the zero time.
  ASSERT_TRUE(since.has_value());
  EXPECT_EQ(*since, base::Time{});
  ASSERT_FALSE(writeInPlace(dir.path() + "/.zarnu/stale/padded", " 2026-01-01T00:00:00Z\n"));
  EXPECT_EQ(base::Compare(*StaleSince(dir.path(), "padded"), base::Time{1767225600, 0, 0}), 0);

  // A folder among the markers must not be listed as a domain.
  ASSERT_FALSE(base::Fs().Mkdir(dir.path() + "/.zarnu/stale/folder", 0755));
  EXPECT_EQ(ListStale(dir.path()), (std::vector<std::string>{"analysis", "audio", "padded"}));
}

TEST(StaleTest, FolderThatCannotBeMade) {
  base::ScopedTempDir dir;
  // A plain file named ".zarnu" blocks the folder; marking reports it, while IsStale just answers
  // false.
  ASSERT_FALSE(writeInPlace(dir.path() + "/.zarnu", "a file where the folder goes"));
  base::Error err = MarkStale(dir.path(), "analysis");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("create stale dir: ", 0), 0u) << err.message();
  EXPECT_FALSE(IsStale(dir.path(), "analysis"));
}

}  // namespace
}  // namespace tools::triggers
