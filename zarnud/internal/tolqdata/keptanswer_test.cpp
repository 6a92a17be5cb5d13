/*
 * Checks when KeptSceneAnswer returns the answer it holds and when it calls the make function
 * again. The fixture numbers each answer it makes, so a repeated text means the answer was kept
 * and a new number means it was remade. The first test runs a table of changes against one
 * package, so each case starts from the state the case before it left. The second covers separate
 * names, failed makes, ids the library refuses and ids of scenes the package lacks.
 */
#include "zarnud/internal/tolqdata/keptanswer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/child.h"
#include "tolqprotocol/store/filewatch.h"
#include "zarnud/internal/tolqdata/analyses.h"
#include "zarnud/internal/tolqdata/documents.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::tolqdata {
namespace {

using tolqdatatest::StoryPackage;

const base::Context kCtx = base::Background();

// A scene analysis titled title, as the library stores one.
std::string analysisTitled(const std::string& title) {
  // The title is pasted in without JSON escaping, so it must not contain a quote, a backslash or a
  // control character.
  return R"({"_provenance":{"input":{"scene":"s1"},"fingerprint":"sha256:)" + std::string(64, '0') +
         R"(","made_by":{"provider":"mock","model":"m1"}},"title":")" + title + R"("})";
}

class KeptAnswerTest : public testing::Test {
 public:
  void SetUp() override {
    tolqdatatest::BindTypes();
    // A base::Error tests true when it holds a failure, so ASSERT_FALSE means the step succeeded.
    ASSERT_FALSE(pkg_.imported()) << pkg_.imported().message();
    scene_ = pkg_.story().scene1;
    // Scene 1 has an analysis before any answer is kept, so the table's later writes replace a
    // document instead of creating the first one.
    ASSERT_FALSE(ReplaceAnalysis(kCtx, pkg_.root(), "scene", scene_, analysisTitled("Arrival")));
  }

  // The answer named name, counting the makes; each make answers anew.
  std::string answer(const std::string& name = "detail") {
    base::Result<std::string> got =
        KeptSceneAnswer(kCtx, pkg_.root(), scene_, name, [&]() -> base::Result<std::string> {
          // Counting before the text is built makes the first answer "detail 1", and no remake can
          // repeat an earlier text.
          ++makes_;
          return name + " " + std::to_string(makes_);
        });
    // EXPECT is used because ASSERT macros need a function that returns void; a failure therefore
    // yields an empty string.
    EXPECT_TRUE(got.ok()) << got.error().message();
    return got.ok() ? *got : "";
  }

  StoryPackage pkg_;
  std::string scene_;
  int makes_ = 0;
};

TEST_F(KeptAnswerTest, AnAnswerIsMadeAgainAfterACommitOrAnyChangeOfTheScenesAnalysis) {
  struct Case {
    const char* what;
    std::function<void(KeptAnswerTest&)> change;
    bool made_again;
  };
  const Case cases[] = {
      {"nothing", [](KeptAnswerTest&) {}, false},
      {"another scene's analysis replaced",
       [](KeptAnswerTest& t) {
         ASSERT_FALSE(ReplaceAnalysis(kCtx, t.pkg_.root(), "scene", t.pkg_.story().scene2, analysisTitled("Rain")));
       },
       false},
      {"its analysis replaced by the daemon",
       [](KeptAnswerTest& t) {
         ASSERT_FALSE(ReplaceAnalysis(kCtx, t.pkg_.root(), "scene", t.scene_, analysisTitled("Departure")));
       },
       true},
      {"its analysis written by another process",
       [](KeptAnswerTest& t) {
         base::ChildSpec spec;
         // The shell receives the path as $0, the first argument after the script, so the path
         // needs no quoting inside the script. The write goes around ReplaceAnalysis, so the
         // change can only be noticed from the file itself.
         spec.argv = {"/bin/sh", "-c", "printf '{\"title\":\"Fog\"}' > \"$0\"",
                      t.pkg_.root() + "/analysis/scene/" + t.scene_ + "/scene.json"};
         ASSERT_FALSE(base::RunChild(kCtx, spec));
       },
       true},
      {"a commit",
       [](KeptAnswerTest& t) {
         // By this case three answers have been made, so the change number is 100 + 3 = 103.
         ASSERT_TRUE(UpdateInfo(
                         kCtx, t.pkg_.root(), [](tolq::Info* i) { i->title = "Night Train"; },
                         tolqdatatest::Change(static_cast<uint64_t>(100 + t.makes_)))
                         .ok());
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the first case makes this answer; later cases get the one still kept. After the five
    // cases makes_ stands at 1, 1, 2, 3 and 4.
    const std::string first = answer();
    EXPECT_EQ(answer(), first) << "kept while nothing changed";
    const int makes = makes_;
    c.change(*this);
    const std::string next = answer();
    // The count shows whether the make ran, and the text below shows that the caller got the new
    // answer and not the old one.
    EXPECT_EQ(makes_, makes + (c.made_again ? 1 : 0));
    EXPECT_EQ(next != first, c.made_again);
  }
}

TEST_F(KeptAnswerTest, NamesAreKeptApartAndFailuresAndUnknownScenesAreNotKept) {
  const std::string plain = answer("plain");
  const std::string versioned = answer("versioned");
  EXPECT_NE(plain, versioned);
  EXPECT_EQ(answer("plain"), plain);
  EXPECT_EQ(answer("versioned"), versioned);
  // Four calls under two names cost two makes, "plain 1" and "versioned 2".
  EXPECT_EQ(makes_, 2);

  int fails = 0;
  for (int i = 0; i < 2; ++i) {
    base::Result<std::string> got = KeptSceneAnswer(kCtx, pkg_.root(), scene_, "failing", [&] {
      ++fails;
      return base::Result<std::string>(base::Error::New("no such scene"));
    });
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "no such scene");
  }
  EXPECT_EQ(fails, 2) << "a failure is made again";

  int odd = 0;
  for (const std::string id : {"../../story", "scene_missing/.."}) {
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(KeptSceneAnswer(kCtx, pkg_.root(), id, "detail", [&] {
                    // This make succeeds, unlike the failing one above, so two ids asked twice
                    // each giving 4 shows that even good answers are not kept for such ids.
                    return base::Result<std::string>(std::to_string(++odd));
                  }).ok());
    }
  }
  EXPECT_EQ(odd, 4) << "an id the library does not take names no document to watch";

  // Ids the library takes but the package lacks are answered afresh each
  // time and leave no name behind in the file watch.
  const size_t names = tolq::ProcessFileWatch().Names();
  int unknown = 0;
  for (uint64_t n = 1; n <= 1000; ++n) {
    // The numbers run from 1001 to 2000, and the test relies on none of them being a scene of the
    // package. Two asks for each id make the 2000 expected below.
    const std::string id = readmodeltest::ID("scene_", 1000 + n);
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(KeptSceneAnswer(kCtx, pkg_.root(), id, "detail", [&] {
                    return base::Result<std::string>(std::to_string(++unknown));
                  }).ok());
    }
  }
  EXPECT_EQ(unknown, 2000);
  EXPECT_EQ(tolq::ProcessFileWatch().Names(), names);
  EXPECT_EQ(answer("plain"), plain) << "the known scene's answer stays kept";
}

}  // namespace
}  // namespace zarnud::tolqdata
