/*
 * Tests the freshness rules on a real package in a temporary directory, with file times set by
 * hand. The fixture dates every analysis ten seconds before the report, so a new report() starts
 * out fresh and each test then changes one thing at a time. Read and open failures come from a
 * file system that injects faults and stands in for the usual one until the end of the test. The
 * hash and dependency functions are also called directly.
 */
#include "zarnu-tools/code/src/bot/coverage/freshness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "base/fault_fs_testing.h"
#include "base/sha256.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/store/paths.h"
#include "zarnu-tools/code/src/bot/coverage/fixture_testing.h"
#include "zarnu-tools/code/src/graph/fixture_testing.h"

namespace tools::bot::coverage {
namespace {

// The same instant as generated_at in report(); the analysis times are set relative to it.
constexpr int64_t kAt = 1767225600;  // 2026-01-01T00:00:00Z

class FreshnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pkg_ = testing::Import(dir_.path(), "two", testing::kTwoScenes);
    model_ = testing::Model(pkg_);
    testing::WriteEveryAnalysis(pkg_);
    // The documents have just been written and carry the time of the test run, so they are dated
    // back to make the outcome independent of the clock.
    for (const auto& s : model_.scenes) testing::SetMtime(docPath("scene", s.id), kAt - 10);
    for (const auto& c : model_.characters) testing::SetMtime(docPath("character", c.id), kAt - 10);
    for (const auto& l : model_.locations) testing::SetMtime(docPath("location", l.id), kAt - 10);
  }
  std::string docPath(const std::string& kind, const std::string& id) const {
    return tolq::AnalysisDocumentPath(pkg_, kind, id);
  }
  // Hashes the screenplay as it is at the moment of the call. After an edit a new report() matches
  // again, so a test that wants a mismatch must overwrite source_hash.
  CoverageReport report() const {
    CoverageReport r;
    r.source_hash = base::Sha256Hex(testing::ReadBytes(tolq::FountainPath(pkg_)));
    r.generated_at = "2026-01-01T00:00:00Z";
    r.prompt_version = "1.0.0";
    return r;
  }
  FreshnessResult check(const CoverageReport& r) const {
    base::Result<FreshnessResult> f = CheckFreshness(pkg_, r);
    EXPECT_TRUE(f.ok()) << (f.ok() ? "" : f.error().message());
    // After an error the default result has an empty Status, so Fresh() is false and the failure
    // cannot pass for a fresh report.
    return f.ok() ? *f : FreshnessResult{};
  }

  base::ScopedTempDir dir_;
  std::string pkg_;
  tolqpkg::Model model_;
};

TEST_F(FreshnessTest, FreshUntilSomethingChanges) {
  FreshnessResult f = check(report());
  EXPECT_TRUE(f.Fresh());
  EXPECT_EQ(f.Status, "fresh");
  EXPECT_TRUE(f.Reasons.empty());
  EXPECT_TRUE(check(CoverageReport{}).Fresh());  // nothing recorded, nothing to test

  // An analysis written exactly at generatedAt is not newer; a second later it is.
  const std::string character = docPath("character", model_.characters[0].id);
  testing::SetMtime(character, kAt);
  EXPECT_TRUE(check(report()).Fresh());
  // The whole seconds equal the report's, so only the finer part of the time can make this
  // document newer.
  testing::SetMtime(character, kAt, 1);
  EXPECT_EQ(check(report()).Reasons, (std::vector<StaleReason>{"analysis_newer_than_report"}));
  testing::SetMtime(character, kAt + 1);
  EXPECT_FALSE(check(report()).Fresh());

  // A changed screenplay and another prompt version too: all three, in order.
  graph::WriteTestFile(tolq::FountainPath(pkg_), "INT. ELSEWHERE - DAY\n");
  // The character analysis still has the time kAt + 1 from above, which supplies the middle of the
  // three reasons.
  CoverageReport old = report();
  old.source_hash = std::string(64, 'a');
  old.prompt_version = "1.1.0";
  FreshnessResult stale = check(old);
  EXPECT_EQ(stale.Status, "stale");
  EXPECT_EQ(stale.Reasons,
            (std::vector<StaleReason>{"source_hash_mismatch", "analysis_newer_than_report", "prompt_version_changed"}));

  // Without the screenplay text a recorded hash never makes the report stale.
  std::filesystem::remove(tolq::FountainPath(pkg_));
  // Dates the analysis back before the report, so that the hash test alone could make the result
  // stale.
  testing::SetMtime(character, kAt - 10);
  CoverageReport hashed = report();
  hashed.source_hash = std::string(64, 'b');
  EXPECT_TRUE(check(hashed).Fresh());
}

TEST_F(FreshnessTest, Errors) {
  CoverageReport r = report();
  // The hash still matches, so the check gets past the first test and fails on the date, before
  // any analysis is listed.
  r.generated_at = "yesterday";
  base::Result<FreshnessResult> f = CheckFreshness(pkg_, r);
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().message().rfind("contract: parse generatedAt \"yesterday\": ", 0), 0u) << f.error().message();

  base::FaultInjectingFileSystem fs;
  base::ScopedFileSystemForTesting use(fs);
  // EIO is not "does not exist", so hashFile must report it and not return the empty hash of an
  // absent file.
  fs.FailOnPath(base::FsOp::kOpen, tolq::FountainPath(pkg_), EIO);
  f = CheckFreshness(pkg_, report());
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().message().rfind("contract: hash source file: hashFile open: ", 0), 0u) << f.error().message();
}

TEST_F(FreshnessTest, HashFileStreamsTheBytes) {
  const std::string big = dir_.path() + "/big.txt";
  // Larger than the 64 KiB buffer and no multiple of it: 204807 bytes are three full buffers and
  // 8199 bytes more, so a stale buffer tail would change the hash.
  std::string text(200 * 1024 + 7, 'z');
  graph::WriteTestFile(big, text);
  base::Result<std::string> h = hashFile(big);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(*h, base::Sha256Hex(text));
  base::Result<std::string> none = hashFile(dir_.path() + "/missing");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, "");

  base::FaultInjectingFileSystem fs;
  base::ScopedFileSystemForTesting use(fs);
  // The second read fails after the first piece has been hashed, which shows that a partial hash
  // is not returned.
  fs.FailCall(base::FsOp::kRead, 2, EIO);
  base::Result<std::string> broken = hashFile(big);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message().rfind("hashFile copy: ", 0), 0u) << broken.error().message();
  // The file is closed once although the read loop ended in an error.
  EXPECT_EQ(fs.Calls(base::FsOp::kClose), 1);
}

TEST_F(FreshnessTest, DependenciesInModelOrder) {
  std::filesystem::remove_all(tolq::AnalysisPath(pkg_, "character", model_.characters[0].id));
  // A damaged scene analysis still counts as present.
  graph::WriteTestFile(docPath("scene", model_.scenes[1].id), "{damaged");
  auto deps = EnumerateDependencies(pkg_);
  ASSERT_TRUE(deps.ok()) << deps.error().message();
  const auto& [all, missing] = *deps;
  // Two scenes and one character make the 3; the removed character document is still listed among
  // all.
  ASSERT_EQ(all.size(), 3u + model_.locations.size());
  EXPECT_EQ(all[0].EntityType, "scene");
  EXPECT_EQ(all[0].EntityID, model_.scenes[0].id);
  EXPECT_EQ(all[0].Path, docPath("scene", model_.scenes[0].id));
  // This is the scene whose document was damaged above.
  EXPECT_TRUE(all[1].Present);
  EXPECT_EQ(all[2].EntityType, "character");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].EntityType, "character");
  EXPECT_FALSE(missing[0].Present);

  auto none = EnumerateDependencies(dir_.path() + "/nothing.tolq");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message().rfind("contract: load story: ", 0), 0u);
}

}  // namespace
}  // namespace tools::bot::coverage
