/*
 * Checks stage ordering, the record's rules and JSON form, and how StageForPackage chooses between
 * the record and the screenplay view. ValidRecord supplies a passing record that the validation,
 * JSON and stored-record tests alter or write. The fixture binds the story document types and owns
 * a test package; its tests put raw JSON there when they need content that Replace would refuse.
 * Error texts are compared in full where this module words them, and by their beginning where the
 * decoder adds its own detail.
 */
#include "tolqprotocol/story/package_stage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/errors_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/docops.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/story/story_types.h"

namespace tolq {
namespace {

using storetest::TestID;

// Written out here so that the whole message is compared, the part added by the wrapped error
// included.
const char kPrefix[] = "tolq: document does not conform: ";

PackageStage S(std::string_view name) { return PackageStage(name); }

TEST(PackageStageTest, OrdinalsAndComparisons) {
  EXPECT_EQ(S("empty").Ordinal(), 0);
  EXPECT_EQ(S("enriched").Ordinal(), 4);
  // Differs from a real stage only in its capital letter, which is enough to make it unknown.
  EXPECT_EQ(S("Parsed").Ordinal(), -1);
  EXPECT_EQ(S("").Ordinal(), -1);
  struct Case {
    std::string a, b;
    bool before, at_least;
  };
  // In the first row "parsed" is 2 and "indexed" is 3, so 2 < 3 makes it before and not at least.
  // With "bogus" and "other" both are -1: neither is before the other, and each is at least the
  // other.
  const std::vector<Case> cases = {
      {"parsed", "indexed", true, false}, {"indexed", "indexed", false, true},
      {"enriched", "empty", false, true}, {"bogus", "empty", true, false},  // outside the five counts as -1
      {"empty", "bogus", false, true},    {"bogus", "other", false, true},
      {"", "empty", true, false},  // what StageForPackage answers when nothing can be told
  };
  for (const Case& c : cases) {
    EXPECT_EQ(S(c.a).Before(S(c.b)), c.before) << c.a << " before " << c.b;
    EXPECT_EQ(S(c.a).AtLeast(S(c.b)), c.at_least) << c.a << " at least " << c.b;
  }
}

TEST(PackageStageTest, ParseAcceptsExactlyTheFive) {
  for (std::string_view name : kPackageStages) {
    base::Result<PackageStage> s = ParsePackageStage(name);
    ASSERT_TRUE(s.ok()) << name;
    EXPECT_EQ(s->name, name);
  }
  base::Result<PackageStage> bad = ParsePackageStage("Parsed");
  // Stops the test here on an unexpected success, because the lines below read the error.
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(),
            std::string(kPrefix) +
                "\"Parsed\" is not a package stage; the five are [empty imported parsed indexed enriched]");
  EXPECT_TRUE(base::Is(bad.error(), ErrNotConform()));
}

// A record that passes Validate, with counts left absent. Tests change their own copy, so a rule
// added to Validate must also be met here or the cases below fail for the wrong reason.
PackageStageRecord ValidRecord() {
  PackageStageRecord r;
  r.package_stage = S(kStageIndexed);
  r.recorded_at = "2024-05-01T10:00:00Z";
  r.producer = {"zarnu-tools/bot extract-entities", {"1.4.0", "abc123", "2024-04-30T08:00:00Z"}};
  r.story_id = TestID("story_", 1);
  r.schema_version = std::string(kPackageStageSchemaVersion);
  return r;
}

// Shows the order of the rules as well as their wording. From "no stage" to "no tool", each case
// also breaks the rule that comes next: "no storyId" clears schema_version too, yet the storyId
// sentence must be the one reported. Reordering the checks in Validate therefore fails here.
TEST(PackageStageTest, RecordValidationSentences) {
  using R = PackageStageRecord;
  struct Case {
    const char* name;
    std::function<void(R&)> change;
    std::string sentence;  // empty: valid
  };
  const std::vector<Case> cases = {
      {"valid", [](R&) {}, ""},
      {"any story id text", [](R& r) { r.story_id = "not-an-id"; }, ""},
      {"no stage",
       [](R& r) {
         r.package_stage = S("");
         r.recorded_at.clear();
       },
       "package-stage.json records no packageStage; the record exists to carry one"},
      {"unknown stage",
       [](R& r) {
         r.package_stage = S("Parsed");
         r.recorded_at.clear();
       },
       "\"Parsed\" is not a package stage; the five are [empty imported parsed indexed enriched]"},
      {"no recordedAt",
       [](R& r) {
         r.recorded_at.clear();
         r.story_id.clear();
       },
       "package-stage.json records no recordedAt; a claim with no time cannot be judged current"},
      {"no storyId",
       [](R& r) {
         r.story_id.clear();
         r.schema_version.clear();
       },
       "package-stage.json records no storyId"},
      {"no schemaVersion",
       [](R& r) {
         r.schema_version.clear();
         r.producer.tool.clear();
       },
       "package-stage.json records no schemaVersion"},
      {"no tool",
       [](R& r) {
         r.producer.tool.clear();
         // Empties version, commit and builtAt together, so the build check would fail too if the
         // tool check did not come first.
         r.producer.build = {};
       },
       "package-stage.json names no producer tool"},
      {"no commit", [](R& r) { r.producer.build.commit.clear(); },
       "producer \"zarnu-tools/bot extract-entities\" records an incomplete build identity (version=\"1.4.0\" "
       "commit=\"\" builtAt=\"2024-04-30T08:00:00Z\"); RFC 0067 §5 requires which BUILD made this, not which "
       "release line"},
  };
  for (const Case& c : cases) {
    // A fresh record for each row keeps one case's damage out of the next.
    R r = ValidRecord();
    c.change(r);
    coretest::ExpectNonconformSentence(r.Validate(), c.sentence, c.name);
  }
}

TEST(PackageStageTest, CountsAreWrittenOnlyWhenPresent) {
  PackageStageRecord r = ValidRecord();
  // The middle value is indexed_entities: present and 0, while its two neighbours are absent.
  r.counts = PackageStageCounts{std::nullopt, 0, std::nullopt};
  auto bytes = jsonx::Marshal(r);
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  // Compares the exact bytes, so member order counts too. The zero must appear as
  // "indexedEntities":0, and the two absent counts must leave no trace.
  EXPECT_EQ(*bytes, R"({"packageStage":"indexed","recordedAt":"2024-05-01T10:00:00Z","producer":{"tool":)"
                    R"("zarnu-tools/bot extract-entities","build":{"version":"1.4.0","commit":"abc123",)"
                    R"("builtAt":"2024-04-30T08:00:00Z"}},"counts":{"indexedEntities":0},"storyId":")" +
                        r.story_id + R"(","schemaVersion":"1.0.0"})");
  PackageStageRecord back;
  // An Error tests true when it holds a failure, so ASSERT_FALSE means that decoding succeeded.
  ASSERT_FALSE(jsonx::Unmarshal(*bytes, &back));
  ASSERT_TRUE(back.counts.has_value());
  // An absent optional does not equal 0, so this also shows that the count came back as present.
  EXPECT_EQ(back.counts->indexed_entities, 0);
  EXPECT_FALSE(back.counts->screenplay_elements.has_value());
}

class StageForPackageTest : public ::testing::Test {
 protected:
  // Runs before each test body, because the bodies read and write typed story documents.
  void SetUp() override { storetest::BindTestDocumentTypes(BindStoryDocumentTypes); }

  // The scenes text is spliced in as raw JSON, without quoting, so a test can also pass a value of
  // the wrong shape.
  void WriteView(const std::string& scenes) {
    pkg_.Write("story/screenplay.json", R"({"id":")" + TestID("story_", 1) + R"(","title":"T","scenes":)" + scenes +
                                            R"(,"characters":[],"locations":[]})");
  }

  base::Context ctx_ = base::Background();
  storetest::TestPackage pkg_;
};

TEST_F(StageForPackageTest, FromTheRecordAsStored) {
  PackageStageRecord r = ValidRecord();
  ASSERT_FALSE(Replace(ctx_, pkg_.root(), "", &r));
  // This view alone would give "parsed". The answer "indexed" below therefore shows that the
  // record wins over it.
  WriteView(R"([{"index":0,"slugline":"INT. HOUSE","elements":[{"text":"a","order":0}]}])");
  base::Result<StageAnswer> s = StageForPackage(ctx_, pkg_.root());
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(s->stage, S("indexed"));
  EXPECT_TRUE(s->recorded);

  // A stage outside the five is answered as stored; writing it back fails.
  pkg_.Write("package-stage.json", R"({"packageStage":"Parsed"})");
  // The file now holds packageStage alone. The missing members do not stop decoding, and the
  // record is answered although Validate would refuse it.
  s = StageForPackage(ctx_, pkg_.root());
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(s->stage, S("Parsed"));
  EXPECT_TRUE(s->recorded);
  base::Result<PackageStageRecord> stored = Get<PackageStageRecord>(ctx_, pkg_.root(), "");
  ASSERT_TRUE(stored.ok());
  EXPECT_TRUE(base::Is(Replace(ctx_, pkg_.root(), "", &*stored), ErrNotConform()));

  // A number where a string is expected makes decoding fail. The view with an element is still in
  // the package, so falling back to it would give "parsed" instead of the error wanted here.
  pkg_.Write("package-stage.json", R"({"packageStage":5})");
  s = StageForPackage(ctx_, pkg_.root());
  ASSERT_FALSE(s.ok());
  // rfind with position 0 tests only the start of the message, which leaves the decoder's own
  // wording after the path free.
  EXPECT_EQ(s.error().message().rfind("tolq: decoding " + pkg_.Path("package-stage.json") + ": ", 0), 0u)
      << s.error().message();
}

TEST_F(StageForPackageTest, InferredFromTheScreenplayView) {
  struct Case {
    const char* name;
    std::optional<std::string> scenes;  // none: no view
    std::string stage;
  };
  // No row writes a package-stage.json, so each answer is inferred. The last row puts its element
  // in the second scene, which shows that the search goes past a first scene without any.
  const std::vector<Case> cases = {
      {"no view", std::nullopt, ""},
      {"no scenes", "[]", ""},
      {"scenes without elements", R"([{"index":0,"slugline":"A"},{"index":1,"slugline":"B","elements":[]}])", ""},
      {"one element", R"([{"index":0,"slugline":"A"},{"index":1,"slugline":"B","elements":[{"text":"x","order":0}]}])",
       "parsed"},
  };
  for (const Case& c : cases) {
    // A new package for each row; otherwise a view written by one row could still be there for the
    // next.
    storetest::TestPackage pkg;
    if (c.scenes) {
      pkg.Write("story/screenplay.json", R"({"id":")" + TestID("story_", 1) + R"(","title":"T","scenes":)" + *c.scenes +
                                             R"(,"characters":[],"locations":[]})");
    }
    base::Result<StageAnswer> s = StageForPackage(ctx_, pkg.root());
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().message();
    EXPECT_EQ(s->stage, S(c.stage)) << c.name;
    EXPECT_FALSE(s->recorded) << c.name;
  }

  // An object in place of the scenes array must come back as a decoding error, not as the empty
  // stage that a missing view gives.
  WriteView("{}");
  base::Result<StageAnswer> s = StageForPackage(ctx_, pkg_.root());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message().rfind("tolq: decoding " + pkg_.Path("story/screenplay.json") + ": ", 0), 0u)
      << s.error().message();
}

}  // namespace
}  // namespace tolq
