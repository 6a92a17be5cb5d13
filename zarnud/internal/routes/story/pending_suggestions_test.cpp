/*
 * Drives the pending-suggestions list and dismiss routes over a test server and a temporary story
 * package, and checks answers byte for byte. Each test writes scene analyses straight into the
 * package, calls the routes through the fixture's helpers, then reads the stored document back to
 * see what a dismissal changed. The server and the direct reads share that package on disk, so a
 * later step in a test sees what earlier ones wrote.
 */
#include "zarnud/internal/routes/story/pending_suggestions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "custody/url.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/routes/story/dashboard.h"
#include "zarnud/internal/tolqdata/analyses.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::api {
namespace {

using testing::HasSubstr;

constexpr char kProvenance[] =
    R"("_provenance":{"input":{"scene":"s"},"fingerprint":"f","made_by":{"provider":"mock","model":"m"}})";

// A scene analysis whose pending list is the given JSON text.
std::string withPending(const std::string& list) {
  // The list goes in unchecked, so a test can store entries that are not objects or have members
  // of the wrong type.
  return std::string(R"({"summary":"s","_pending_suggestions":)") + list + "," + kProvenance + "}";
}

class PendingSuggestionsTest : public testing::Test {
 protected:
  PendingSuggestionsTest() : srv_({{"/api/dashboard/", DashboardHandler(nullptr)}}) {}
  void SetUp() override {
    tolqdatatest::BindTypes();
    s1_ = pkg_.story().scene1;
    s2_ = pkg_.story().scene2;
  }
  // A failed assertion here ends only this helper; the test that called it runs on.
  void store(const std::string& scene, const std::string& doc) {
    ASSERT_FALSE(tolqdata::ReplaceAnalysis(base::Background(), pkg_.root(), "scene", scene, doc));
  }
  // A failed read yields the error's message in place of the document, so a mismatch shows the
  // cause.
  std::string stored(const std::string& scene) {
    base::Result<std::string> doc = tolqdata::Analysis(base::Background(), pkg_.root(), "scene", scene);
    return doc.ok() ? *doc : doc.error().message();
  }
  std::string list() {
    return srv_.Do("GET", "/api/dashboard/pending-suggestions?projectPath=" + custody::QueryEscape(pkg_.root())).body;
  }
  // The record id is not escaped, so it must be plain text. The spaces around the root are
  // deliberate: they make every call exercise the trimming of the path. dismissed is pasted as a
  // bare JSON literal, and null leaves the member out altogether.
  server::Reply dismiss(const std::string& scene, const std::string& record, const char* dismissed) {
    return srv_.Do("POST", "/api/dashboard/pending-suggestions/dismiss",
                   R"({"projectPath":" )" + pkg_.root() + R"( ","sceneId":")" + scene + R"(","recordId":")" + record +
                       "\"" + (dismissed ? std::string(",\"dismissed\":") + dismissed : "") + "}");
  }

  // Declared before the server, so it is destroyed after it and the package outlasts its reader.
  tolqdatatest::StoryPackage pkg_;
  TestServer srv_;
  std::string s1_, s2_;
};

TEST_F(PendingSuggestionsTest, ListedAndDismissed) {
  // Scenes without an analysis add nothing to the list and are no error.
  EXPECT_EQ(list(), "{\"suggestions\":[]}\n");
  // Scenes in index order (by key), entries in stored order; what is no
  // object is skipped, a member of another type reads as empty.
  const std::string first = s1_ < s2_ ? s1_ : s2_, second = s1_ < s2_ ? s2_ : s1_;
  // The later scene is stored first, so the expected order cannot come from the order of writing.
  store(second, withPending(R"([{"record_id":"r9","suggestion":"bind","outcome":"pending"}])"));
  store(first, withPending(R"([{"record_id":"r1","kind":"alias","suggestion":"Mara","bind_to":"character_x",)"
                           R"("outcome":"pending","reason":"same name","dismissed":true},)"
                           R"("junk",7,{"record_id":"r2","suggestion":5,"dismissed":"yes"},)"
                           R"({"record_id":"r1","suggestion":"again","outcome":"pending"}])"));
  // For r2, the number 5 reads as "" and the text "yes" as false. Its absent outcome still appears
  // as "", while absent kind, bindTo and reason are left out.
  EXPECT_EQ(list(),
            "{\"suggestions\":["
            "{\"sceneId\":\"" +
                first +
                "\",\"recordId\":\"r1\",\"kind\":\"alias\",\"suggestion\":\"Mara\","
                "\"bindTo\":\"character_x\",\"outcome\":\"pending\",\"reason\":\"same name\",\"dismissed\":true},"
                "{\"sceneId\":\"" +
                first +
                "\",\"recordId\":\"r2\",\"suggestion\":\"\",\"outcome\":\"\",\"dismissed\":false},"
                "{\"sceneId\":\"" +
                first +
                "\",\"recordId\":\"r1\",\"suggestion\":\"again\",\"outcome\":\"pending\","
                "\"dismissed\":false},"
                "{\"sceneId\":\"" +
                second +
                "\",\"recordId\":\"r9\",\"suggestion\":\"bind\",\"outcome\":\"pending\","
                "\"dismissed\":false}]}\n");

  // Every entry of the record changes; the path is trimmed.
  server::Reply on = dismiss(first, "r1", "true");
  EXPECT_EQ(on.status, 200) << on.body;
  EXPECT_EQ(on.body, "{\"dismissed\":true}\n");
  // This is the second r1 entry, which had no dismissed member before, so a match shows the change
  // did not stop at the first. The text relies on members being stored in alphabetical order.
  EXPECT_THAT(stored(first),
              HasSubstr(R"({"dismissed":true,"outcome":"pending","record_id":"r1","suggestion":"again"})"));
  // Leaving dismissed out counts as false.
  EXPECT_EQ(dismiss(first, "r1", nullptr).body, "{\"dismissed\":false}\n");
  EXPECT_THAT(stored(first), testing::Not(HasSubstr(R"("dismissed":true)")));
  // Undismissing what was never dismissed still answers.
  EXPECT_EQ(dismiss(second, "r9", "false").body, "{\"dismissed\":false}\n");

  const std::string before = stored(second);
  // r1 exists, but only in the other scene: a record is looked up within the named scene alone.
  EXPECT_EQ(dismiss(second, "r1", "true").body,
            "{\"error\":{\"code\":\"NOT_FOUND\",\"message\":\"the scene's analysis holds no suggestion for that "
            "record\"}}\n");
  EXPECT_EQ(dismiss(first, "junk", "true").status, 404) << "a text entry is no match";
  EXPECT_EQ(stored(second), before);
}

TEST_F(PendingSuggestionsTest, Refusals) {
  EXPECT_EQ(dismiss(s1_, "r1", "true").status, 404) << "a scene without analysis";
  // The GET and POST sent with the wrong method also lack their parameters, yet get 405, so the
  // method is checked first.
  ExpectExchanges(
      srv_,
      {
          {"GET", "/api/dashboard/pending-suggestions/dismiss", 405,
           R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use POST"}})"},
          {"POST", "/api/dashboard/pending-suggestions/dismiss", 400,
           R"({"error":{"code":"INVALID_REQUEST","message":"invalid JSON body"}})"},
          {"POST", "/api/dashboard/pending-suggestions", 405,
           R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use GET"}})"},
          {"GET", "/api/dashboard/pending-suggestions", 400,
           R"({"error":{"code":"INVALID_REQUEST","message":"projectPath (or project_path) query param is required"}})"},
      });
  // Only the path is blank here; trimmed to nothing, it counts as missing.
  server::Reply blank = srv_.Do("POST", "/api/dashboard/pending-suggestions/dismiss",
                                R"({"projectPath":"  ","sceneId":"s","recordId":"r"})");
  EXPECT_EQ(
      blank.body,
      "{\"error\":{\"code\":\"INVALID_REQUEST\",\"message\":\"projectPath, sceneId and recordId are required\"}}\n");
}

}  // namespace
}  // namespace zarnud::api
