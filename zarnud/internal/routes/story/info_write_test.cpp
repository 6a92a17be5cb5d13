/*
 * Drives the info route through a test server against a real story package on disk, then reads the
 * package back to check what was committed. The fixture gives the package a narrator, so that a
 * patch can be seen to keep or clear it. Successful patches are judged by the reply, the info
 * document and the number and actor of ledger changes; refusals by status, error code and an
 * unchanged ledger.
 */
#include "zarnud/internal/routes/story/info_write.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/fileio.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/store/handle.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/api/person_change.h"
#include "zarnud/internal/routes/story/dashboard.h"
#include "zarnud/internal/tolqdata/documents.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::api {
namespace {

using testing::HasSubstr;

class InfoWriteTest : public testing::Test {
 protected:
  // The types are bound before the package is touched, and the import is asserted first because
  // the update and the tests need a package that exists.
  void SetUp() override {
    tolqdatatest::BindTypes();
    ASSERT_FALSE(pkg_.imported()) << pkg_.imported().message();
    // A narrator to clear.
    ASSERT_TRUE(tolqdata::UpdateInfo(
                    base::Background(), pkg_.root(), [](tolq::Info* i) { i->narrator_voice_profile_id = "voice_n"; },
                    tolqdatatest::Change(2))
                    .ok());
  }
  // The patch is spliced in as raw JSON, so a test can send null or a value of the wrong type; the
  // root goes through Marshal to be quoted and escaped.
  server::Reply put(const std::string& patch) {
    return srv_.Do("PUT", "/api/dashboard/info",
                   R"({"projectPath":)" + jsonx::Marshal(pkg_.root()).value() + R"(,"patch":)" + patch + "}");
  }
  tolq::Info info() { return tolqdata::Info(base::Background(), pkg_.root()).value(); }
  // Loads the ledger anew on each call and returns a copy, so a count taken earlier can be
  // compared with a later one.
  tolq::Ledger ledger() { return *tolq::Load<tolq::Ledger>(base::Background(), pkg_.root(), "").value().Value(); }

  tolqdatatest::StoryPackage pkg_;
  TestServer srv_{{{"/api/dashboard/", DashboardHandler(nullptr)}}};
};

TEST_F(InfoWriteTest, PatchesTitleAndNarrator) {
  server::Reply title = put(R"({"title":"  New  "})");
  EXPECT_EQ(title.status, 200);
  EXPECT_EQ(title.body, "{\"ok\":true,\"title\":\"New\"}\n");
  EXPECT_EQ(info().title, "New");
  // The patch named only the title, so the narrator from SetUp must survive.
  EXPECT_EQ(info().narrator_voice_profile_id, "voice_n");
  EXPECT_EQ(ledger().changes.back().actor, personActor());

  server::Reply cleared = put(R"({"narratorVoiceProfileId":null})");
  // The title is answered although this patch did not send one.
  EXPECT_EQ(cleared.body, "{\"ok\":true,\"title\":\"New\"}\n");
  EXPECT_EQ(info().narrator_voice_profile_id, "");

  // A patch that changes no field still commits.
  const size_t changes = ledger().changes.size();
  // A null title counts as a member but sets nothing, and "unknown" is ignored, so the document
  // stays the same while the ledger grows by one.
  EXPECT_EQ(put(R"({"title":null,"unknown":1})").status, 200);
  EXPECT_EQ(ledger().changes.size(), changes + 1);
  EXPECT_EQ(info().title, "New");
}

TEST_F(InfoWriteTest, Refusals) {
  const std::string root = jsonx::Marshal(pkg_.root()).value();
  struct Case {
    std::string body;
    std::string message;
  };
  // The cases cover an empty, null, missing and non-object patch, a second JSON value after the
  // body, a blank path and a title of the wrong type.
  const std::vector<Case> cases = {
      {R"({"projectPath":)" + root + R"(,"patch":{}})", "patch must contain at least one field"},
      {R"({"projectPath":)" + root + R"(,"patch":null})", "patch must contain at least one field"},
      {R"({"projectPath":)" + root + "}", "patch is required"},
      {R"({"projectPath":)" + root + R"(,"patch":[1]})", "patch must be a JSON object"},
      {R"({"projectPath":)" + root + R"(,"patch":{"title":"a"}} {})", "invalid JSON body"},
      {R"({"projectPath":" ","patch":{"title":"a"}})", "projectPath (or project_path) is required"},
      {R"({"projectPath":)" + root + R"(,"patch":{"title":3}})", "invalid patch: "},
  };
  const size_t changes = ledger().changes.size();
  for (const Case& c : cases) {
    server::Reply r = srv_.Do("PUT", "/api/dashboard/info", c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_THAT(r.body, HasSubstr(R"("code":"INVALID_REQUEST","message":")" + c.message)) << c.body;
  }
  // One comparison after the loop covers all the cases: had a refused request committed, the count
  // would differ.
  EXPECT_EQ(ledger().changes.size(), changes);
  EXPECT_THAT(srv_.Do("GET", "/api/dashboard/info").body, HasSubstr("use PUT"));

  // A ledger older than v3 is refused by the layer's write gate.
  const std::string path = pkg_.root() + "/story/ledger.json";
  std::string bytes = base::ReadFile(path).value();
  // Both version strings are 14 characters long, so the swap changes one digit and leaves the rest
  // of the ledger's bytes in place.
  bytes.replace(bytes.find("tolq.ledger.v3"), 14, "tolq.ledger.v2");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the next request reads the file.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  server::Reply old = put(R"({"title":"x"})");
  EXPECT_EQ(old.status, 500);
  EXPECT_THAT(old.body, HasSubstr(R"("code":"WRITE_FAILED","message":"update info: package story ledger is not v3)"));
}

}  // namespace
}  // namespace zarnud::api
