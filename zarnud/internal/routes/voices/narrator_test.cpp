/*
 * Drives the narrator endpoint through a test server against a story package, with a scripted
 * lister in place of the real voice lookup. The tests compare whole answers, then read the info
 * document directly to confirm what was or was not stored. The lister also records the ids it was
 * asked for, which shows when the lock check ran.
 */
#include "zarnud/internal/routes/voices/narrator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "custody/url.h"
#include "tolqprotocol/story/info.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/routes/voices/cast_voices_testing.h"
#include "zarnud/internal/tolqdata/documents.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::api {
namespace {

// Member order matters: srv_ is built from voices_.lister(), so voices_ must be declared before
// it.
class NarratorTest : public testing::Test {
 protected:
  void SetUp() override {
    tolqdatatest::BindTypes();
    // imported() yields an error value, so false here means that the package was imported without
    // one.
    ASSERT_FALSE(pkg_.imported()) << pkg_.imported().message();
  }
  server::Reply Do(const std::string& method, const std::string& body = "") {
    return srv_.Do(method, "/api/narrator?projectPath=" + custody::QueryEscape(pkg_.root()), body);
  }
  // Reads the document without going through the endpoint, so a wrong GET cannot hide a wrong PUT.
  std::string stored() { return tolqdata::Info(base::Background(), pkg_.root()).value().narrator_voice_profile_id; }

  tolqdatatest::StoryPackage pkg_;
  ScriptedLister voices_;
  TestServer srv_{{{"/api/narrator", NarratorHandler(voices_.lister())}}};
};

TEST_F(NarratorTest, SetsReadsAndClearsTheTrimmedID) {
  EXPECT_EQ(Do("GET").body, "{\"narratorVoiceProfileId\":null}\n");
  // Any id is stored, trimmed, after the lock check of the trimmed id.
  EXPECT_EQ(Do("PUT", R"({"voiceProfileId":"  vp_anyone \t"})").body,
            "{\"success\":true,\"narratorVoiceProfileId\":\"vp_anyone\"}\n");
  EXPECT_EQ(voices_.asked(), (std::vector<std::vector<std::string>>{{"vp_anyone"}}));
  EXPECT_EQ(stored(), "vp_anyone");
  EXPECT_EQ(Do("GET").body, "{\"narratorVoiceProfileId\":\"vp_anyone\"}\n");
  // A blank id clears without a check.
  EXPECT_EQ(Do("PUT", R"({"voiceProfileId":"   "})").body, "{\"success\":true,\"narratorVoiceProfileId\":null}\n");
  // A missing voiceProfileId acts like a blank one; unknown members are ignored.
  EXPECT_EQ(Do("PUT", R"({"other":1})").body, "{\"success\":true,\"narratorVoiceProfileId\":null}\n");
  // Still the single lookup from the first PUT: neither clearing request consulted the lister.
  EXPECT_EQ(voices_.asked().size(), 1u);
  EXPECT_EQ(stored(), "");
}

TEST_F(NarratorTest, RefusesAnUnlockedDesignedVoiceAndBadRequests) {
  // Stores a known id first, so that the refusal below can be seen to leave it in place.
  ASSERT_EQ(Do("PUT", R"({"voiceProfileId":"vp_old"})").status, 200);
  // The two flags are voiceable and needs_lock. The second causes the refusal, even though the
  // voice can be spoken.
  voices_.Set({{"vp_nova", {"Nova", "design", "en", true, true}}});
  server::Reply refused = Do("PUT", R"({"voiceProfileId":" vp_nova"})");
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.body,
            R"({"error":{"code":"VOICE_NOT_LOCKED","message":"designed voice \"Nova\" is not locked to a take; keep )"
            R"(a take of it first","voices":[{"voiceProfileId":"vp_nova","voiceName":"Nova","narrator":true}]}})"
            "\n");
  EXPECT_EQ(stored(), "vp_old");
  // When the lister fails, the lock check does not block the write: the id refused a moment ago is
  // now stored.
  voices_.Fail(true);
  EXPECT_EQ(Do("PUT", R"({"voiceProfileId":"vp_nova"})").status, 200);

  // Each case names a valid project, so the refusal comes from the method or the body. A repeated
  // member is refused as invalid JSON instead of letting one of the values win.
  struct Case {
    const char* method;
    const char* body;
    long status;
    const char* answer;
  } cases[] = {
      {"POST", "{}", 405, R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use GET or PUT"}})"},
      {"PUT", "", 400, R"({"error":{"code":"INVALID_REQUEST","message":"invalid JSON body"}})"},
      {"PUT", R"({"voiceProfileId":3})", 400, R"({"error":{"code":"INVALID_REQUEST","message":"invalid JSON body"}})"},
      {"PUT", R"({"voiceProfileId":"a","voiceProfileId":"b"})", 400,
       R"({"error":{"code":"INVALID_REQUEST","message":"invalid JSON body"}})"},
  };
  for (const Case& c : cases) {
    server::Reply r = Do(c.method, c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, std::string(c.answer) + "\n") << c.body;
  }
  // POST is included because it shows the order of checks: without a project it gets this 400, not
  // the 405 seen above.
  for (const char* method : {"GET", "PUT", "POST"}) {
    EXPECT_EQ(srv_.Do(method, "/api/narrator").body,
              R"({"error":{"code":"INVALID_REQUEST","message":"projectPath (or project_path) is required"}})"
              "\n")
        << method;
  }
  // The value comes from the PUT made while the lister was failing; none of the bad requests since
  // then changed it.
  EXPECT_EQ(stored(), "vp_nova");
}

// An info document that exists but has an empty id is treated like a missing one, for reading and
// writing alike. The path is passed as project_path here, which covers the second spelling.
TEST(Narrator, AnInfoWithoutIDIsNoProject) {
  tolqdatatest::BindTypes();
  tolqdatatest::StoryPackage pkg([](readmodeltest::Story& s) {
    tolqdatatest::EditDocument<tolq::Info>(s, "info.json", [](tolq::Info& info) { info.id = ""; });
  });
  ASSERT_FALSE(pkg.imported()) << pkg.imported().message();
  ScriptedLister voices;
  TestServer srv({{"/api/narrator", NarratorHandler(voices.lister())}});
  const std::string answer = R"({"error":{"code":"PROJECT_NOT_FOUND","message":"could not read the project's info"}})"
                             "\n";
  const std::string path = "/api/narrator?project_path=" + custody::QueryEscape(pkg.root());
  EXPECT_EQ(srv.Do("GET", path).body, answer);
  EXPECT_EQ(srv.Do("PUT", path, R"({"voiceProfileId":"vp_1"})").body, answer);
  base::ScopedTempDir empty;
  // A directory with no package in it gives 404 even for a blank id, which needs no lock check.
  EXPECT_EQ(
      srv.Do("PUT", "/api/narrator?project_path=" + custody::QueryEscape(empty.path()), R"({"voiceProfileId":""})")
          .status,
      404);
}

}  // namespace
}  // namespace zarnud::api
