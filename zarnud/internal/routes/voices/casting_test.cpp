/*
 * Drives the casting routes through a test server over a story package on disk, and checks both
 * the HTTP answers and what the package holds afterwards. The voice tool and the voice lister are
 * scripted, so a test decides which profiles exist and which live state a voice has. Castings get
 * into the package through a PUT or directly through saveCastingDecision, and the number of ledger
 * changes tells whether a request wrote anything.
 */
#include "zarnud/internal/routes/voices/casting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "custody/url.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/store/handle.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/api/person_change.h"
#include "zarnud/internal/routes/voices/cast_voices_testing.h"
#include "zarnud/internal/routes/voices/voice_tool_testing.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::api {
namespace {

using testing::HasSubstr;

// Two characters added to the story's two.
const std::string kThird = "character_00000000000000000000000003";
const std::string kFourth = "character_00000000000000000000000004";

// The tool's answer to "voice list". g_nova is an alias that resolves to vp_nova, and vp_plain has
// an empty name so that a PUT without a name of its own is refused. Presets and vp_gone are left
// out on purpose: they match no profile here.
constexpr char kProfiles[] = R"([
  {"id":"vp_nova","name":"Nova","druboId":"g_nova"},
  {"id":"vp_calm","name":"Calm"},
  {"id":"vp_plain","name":""}])";

// The server is declared last because its handlers are built from the tool and the lister; members
// are constructed in declaration order, so moving it up would use them before they exist.
class CastingTest : public testing::Test {
 protected:
  void SetUp() override {
    tolqdatatest::BindTypes();
    // A fatal failure in SetUp keeps the test body from running, so no test works on a package
    // that was not imported.
    ASSERT_FALSE(pkg_.imported()) << pkg_.imported().message();
    tool_.Answer({"voice", "list"}, kProfiles);
  }
  std::string q() { return "?projectPath=" + custody::QueryEscape(pkg_.root()); }
  // Puts the project query after rest, so rest must not carry a query of its own. Tests of a
  // missing project path call srv_.Do directly.
  server::Reply Do(const std::string& method, const std::string& rest, const std::string& body = "") {
    return srv_.Do(method, "/api/casting" + rest + q(), body);
  }
  // Stores a casting without going through PUT, so a test can set up ids that PUT would rewrite or
  // refuse, such as g_nova or vp_gone. The ASSERT leaves only this helper; the calling test goes
  // on.
  void cast(const std::string& character, const std::string& id, const std::string& name) {
    base::Error err = saveCastingDecision(base::Background(), pkg_.root(), {character, "", id, name, 0, "", {}, false});
    ASSERT_FALSE(err) << err.message();
  }
  // Read from the package again on each call. Tests index the result by position, with mara's
  // casting before owen's.
  std::vector<CastingDecision> stored() { return loadCastingDecisions(base::Background(), pkg_.root()).value(); }
  // Loads the ledger afresh, so the count taken before a request can be compared with the one
  // after it.
  std::vector<tolq::LedgerChange> changes() {
    return tolq::Load<tolq::Ledger>(base::Background(), pkg_.root(), "").value().Value()->changes;
  }
  // Casts mara first so that her casting.json and its folder exist, then overwrites the file with
  // "{", which is no complete JSON. The temporary stream is closed at the end of the statement, so
  // the text is on disk before the next request. This one file makes the whole set of castings
  // unreadable.
  void breakCastings() {
    cast(mara(), "vp_calm", "Calm");
    std::ofstream(pkg_.root() + "/assets/characters/" + mara() + "/casting.json") << "{";
  }
  std::string mara() { return pkg_.story().mara; }
  std::string owen() { return pkg_.story().owen; }

  // Extends the story before the package is made from it. Each added character gets both an index
  // entry and a profile file under the same id.
  tolqdatatest::StoryPackage pkg_{[](readmodeltest::Story& s) {
    for (const std::string& id : {kThird, kFourth}) {
      s.index.characters.push_back(id);
      tolq::CharacterProfile profile;
      profile.id = id;
      s.files[readmodeltest::CharacterProfilePath(id)] = readmodeltest::Encode(profile);
    }
  }};
  ScriptedTool tool_;
  ScriptedLister voices_;
  // No further handlers are passed to CastingHandler here, which is why the dispatch test finds
  // /preflight and /auto treated like character ids.
  TestServer srv_{{{"/api/casting", CastingHandler(voices_.lister(), tool_.runner())},
                   {"/api/casting/", CastingHandler(voices_.lister(), tool_.runner())},
                   {"/api/casting/repair", CastingRepairHandler(tool_.runner())}}};
};

// Rows combine the stored casting with what the lister says now: "Stored Name" is replaced by
// "Nova Live", and vp_gone, which the lister does not know, loses its stored name and is marked
// notFound.
TEST_F(CastingTest, TheListShowsEachCastVoicesLiveState) {
  EXPECT_EQ(Do("GET", "").body, "[]\n");
  cast(mara(), "vp_nova", "Stored Name");
  cast(owen(), "vp_gone", "Gone");
  voices_.Set({{"vp_nova", {"Nova Live", "design", "en", true, false}}});
  EXPECT_EQ(Do("GET", "/").body,
            "[{\"characterId\":\"" + mara() +
                R"(","voiceProfileId":"vp_nova","voiceProfileName":"Nova Live","confidence":0,)"
                R"("manualOverride":false,"voiceKind":"design","voiceLanguage":"en","voiceProfileStatus":"resolved"},)"
                "{\"characterId\":\"" +
                owen() +
                R"(","voiceProfileId":"vp_gone","confidence":0,"manualOverride":false,)"
                R"("voiceProfileStatus":"notFound"}])"
                "\n");
  // The lister is asked once for every row's id.
  EXPECT_EQ(voices_.asked().back(), (std::vector<std::string>{"vp_nova", "vp_gone"}));
  // The fourth value is the one that turns "resolved" into "unsupported". The language is still
  // shown in that state, but the voice kind is left out.
  voices_.Set({{"vp_nova", {"Nova Live", "design", "de", false, false}}});
  tolq::JsonValue unsupported = ParseJSON(Do("GET", "").body).array[0];
  EXPECT_EQ(unsupported.object["voiceProfileStatus"].string, "unsupported");
  EXPECT_EQ(unsupported.object["voiceLanguage"].string, "de");
  EXPECT_EQ(unsupported.object.count("voiceKind"), 0u);
  // A failing lister does not fail the list. The rows are still answered, marked "unreadable"
  // rather than "notFound", because nothing is known about the voices.
  voices_.Fail(true);
  for (const tolq::JsonValue& row : ParseJSON(Do("GET", "").body).array) {
    EXPECT_EQ(row.object.at("voiceProfileStatus").string, "unreadable");
    EXPECT_EQ(row.object.count("voiceProfileName"), 0u);
  }
  EXPECT_EQ(Do("POST", "").body, R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use GET"}})"
                                 "\n");
}

// The diversity score is unique voices over castings: three castings on two voices give 2 / 3 =
// 0.6666666666666666. With no castings it is 0, not a division by zero.
TEST_F(CastingTest, StatisticsAndExport) {
  const char kZero[] = "{\"total_cast\":0,\"unique_voices\":0,\"diversity_score\":0}\n";
  EXPECT_EQ(Do("GET", "/stats").body, kZero);
  EXPECT_EQ(Do("POST", "/export").body, "[]\n");
  cast(mara(), "vp_nova", "Nova");
  cast(owen(), "vp_nova", "Nova");
  cast(kThird, "vp_calm", "Calm");
  for (const char* method : {"GET", "POST", "DELETE"}) {
    EXPECT_EQ(Do(method, "/stats").body,
              "{\"total_cast\":3,\"unique_voices\":2,\"diversity_score\":0.6666666666666666}\n")
        << method;
  }
  // The export is the stored form, without the live voice state that the list adds.
  server::Reply exported = Do("POST", "/export");
  EXPECT_EQ(exported.headers["content-disposition"], "attachment; filename=casting.json");
  EXPECT_EQ(exported.body, jsonx::Marshal(stored()).value() + "\n");
  EXPECT_THAT(exported.body, HasSubstr(R"({"characterId":")" + kThird +
                                       R"(","voiceProfileId":"vp_calm",)"
                                       R"("voiceProfileName":"Calm","confidence":0,"manualOverride":false})"));

  // Castings that cannot be read answer as none.
  breakCastings();
  // One damaged file empties all three answers, although the other two castings are intact.
  // Repair, by contrast, answers such a project with an error.
  EXPECT_EQ(Do("GET", "").body, "[]\n");
  EXPECT_EQ(Do("GET", "/stats").body, kZero);
  EXPECT_EQ(Do("POST", "/export").body, "[]\n");
}

// The character comes from the first path segment: the body's "ignored" and the trailing
// "/anything" have no effect.
TEST_F(CastingTest, PutResolvesChecksAndStoresOneChange) {
  const size_t before = changes().size();
  // A gateway id stores the profile's own id; the body's name is kept.
  server::Reply put = Do("PUT", "/" + mara() + "/anything",
                         R"({"characterId":"ignored","characterName":"Mara","voiceProfileId":"g_nova",)"
                         R"("voiceProfileName":"My Nova","confidence":0.6,"matchedAttributes":["lead"]})");
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(put.body, "{\"characterId\":\"" + mara() +
                          R"(","characterName":"Mara","voiceProfileId":"vp_nova","voiceProfileName":"My Nova",)"
                          R"("confidence":0.6,"matchedAttributes":["lead"],"manualOverride":false})"
                          "\n");
  // Without a body name the resolved one is used.
  ASSERT_EQ(Do("PUT", "/" + owen(), R"({"voiceProfileId":"vp_calm","manualOverride":true})").status, 200);
  // The characterName sent with the first PUT is echoed in its answer but comes back empty from
  // the package.
  EXPECT_EQ(stored(), (std::vector<CastingDecision>{{mara(), "", "vp_nova", "My Nova", 0.6, "", {"lead"}, false},
                                                    {owen(), "", "vp_calm", "Calm", 0, "", {}, true}}));
  std::vector<tolq::LedgerChange> after = changes();
  // One ledger change for each of the two PUTs.
  ASSERT_EQ(after.size(), before + 2);
  EXPECT_EQ(after.back().actor, personActor());
  EXPECT_THAT(after.back().id, testing::StartsWith("change_"));

  // A built-in preset is in no profile list: the lister names it.
  voices_.Set({{"preset:kittentts:luna", {"Luna", "preset", "en", true, false}}});
  ASSERT_EQ(Do("PUT", "/" + owen(), R"({"voiceProfileId":"preset:kittentts:luna"})").status, 200);
  EXPECT_EQ(stored()[1].voiceProfileName, "Luna");

  // Repeated keys, a wrong type, a second value after the first and a cut-off UTF-8 sequence (\xc3
  // without its next byte) all count as invalid JSON. Keys are case-sensitive, so "VoiceProfileId"
  // reads as a missing id. The message is matched as a substring of the raw body, hence the
  // escaped quotes.
  struct Case {
    const char* body;
    long status;
    std::string message;
  } cases[] = {
      {"", 400, "invalid JSON"},
      {"{", 400, "invalid JSON"},
      {R"({"voiceProfileId":7})", 400, "invalid JSON"},
      {R"({"voiceProfileId":"vp_calm","voiceProfileId":"vp_nova"})", 400, "invalid JSON"},
      {"{\"voiceProfileId\":\"vp_calm\",\"justification\":\"\xc3\"}", 400, "invalid JSON"},
      {R"({"voiceProfileId":"vp_calm"} {})", 400, "invalid JSON"},
      {R"({"VoiceProfileId":"vp_calm"})", 400, "voiceProfileId is required"},
      {R"({"voiceProfileId":"nobody"})", 400, R"(voiceProfileId \"nobody\" matches no voice profile)"},
      {R"({"voiceProfileId":"vp_plain"})", 422,
       R"({"error":{"code":"VOICE_NAME_REQUIRED","message":"voice profile \"vp_plain\" has no name, and a casting )"
       R"(must carry one; name the profile or send voiceProfileName"}})"},
  };
  // Counted after the successful PUTs, so an equal count at the end shows that no refused request
  // wrote.
  const size_t kept = changes().size();
  for (const Case& c : cases) {
    server::Reply r = Do("PUT", "/" + mara(), c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_THAT(r.body, HasSubstr(c.message)) << c.body;
  }
  EXPECT_EQ(changes().size(), kept);
}

// The fifth value marks a designed voice that is not locked to a take.
TEST_F(CastingTest, AnUnlockedDesignedVoiceIsRefusedUnlessTheListerFails) {
  voices_.Set({{"vp_nova", {"Nova", "design", "en", true, true}}});
  server::Reply refused = Do("PUT", "/" + mara(), R"({"voiceProfileId":"vp_nova"})");
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.body,
            R"({"error":{"code":"VOICE_NOT_LOCKED","message":"designed voice \"Nova\" is not locked to a take; keep )"
            R"(a take of it first","voices":[{"voiceProfileId":"vp_nova","voiceName":"Nova","characterIds":[")" +
                mara() + R"("]}]}})" + "\n");
  EXPECT_TRUE(stored().empty());
  // With the lister failing the lock cannot be looked up, and the same PUT is accepted; vp_nova
  // still resolves through the tool's profile list.
  voices_.Fail(true);
  EXPECT_EQ(Do("PUT", "/" + mara(), R"({"voiceProfileId":"vp_nova"})").status, 200);
  EXPECT_EQ(stored().size(), 1u);
}

TEST_F(CastingTest, DispatchDeleteAndTheProjectPath) {
  cast(mara(), "vp_calm", "Calm");
  EXPECT_EQ(Do("DELETE", "/" + owen()).body, R"({"error":{"code":"NOT_FOUND","message":"casting not found"}})"
                                             "\n");
  EXPECT_EQ(Do("DELETE", "/" + mara()).body, "{\"deleted\":true}\n");
  EXPECT_TRUE(stored().empty());

  const char kPutOrDelete[] = R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use PUT or DELETE"}})";
  // The two adjacent literals join into "/stats/": with the trailing slash it is no longer the
  // statistics route. "/export" is in this list but not in the POST one below, because POST is
  // what serves it.
  for (const char* rest : {"/preflight", "/auto", "/export",
                           "/"
                           "stats/",
                           "/x"}) {
    EXPECT_EQ(Do("GET", rest).body, std::string(kPutOrDelete) + "\n") << rest;
  }
  for (const char* rest : {"/preflight", "/auto", "/x"}) {
    EXPECT_EQ(Do("POST", rest).body, std::string(kPutOrDelete) + "\n") << rest;
  }
  // The words are character ids for PUT: "stats" is no valid one.
  server::Reply word = Do("PUT", "/stats/", R"({"voiceProfileId":"vp_calm"})");
  EXPECT_EQ(word.status, 500);
  EXPECT_THAT(word.body, HasSubstr(R"("code":"INTERNAL_ERROR","message":"write casting stats: )"));

  // The project path is checked before the method and the route, so even POST on /api/casting
  // reports the missing path, not the wrong method.
  for (const char* method : {"GET", "PUT", "DELETE", "POST"}) {
    for (const char* path : {"/api/casting", "/api/casting/stats", "/api/casting/x"}) {
      EXPECT_EQ(srv_.Do(method, path).body,
                R"({"error":{"code":"INVALID_REQUEST","message":"projectPath (or project_path) is required"}})"
                "\n")
          << method << " " << path;
    }
  }
  EXPECT_EQ(srv_.Do("GET", "/api/casting?project_path=" + custody::QueryEscape(pkg_.root())).status, 200);
}

// The four castings cover each outcome: two aliases are rewritten, vp_calm is already a profile id
// and appears only in the count, and the preset matches no profile and is reported as unfixable.
// So checked is 2 + 1 + 1 = 4.
TEST_F(CastingTest, RepairRewritesAliasesToProfileIDs) {
  cast(mara(), "g_nova", "Old Nova");
  cast(owen(), "g_nova", "Kept Name");
  cast(kThird, "vp_calm", "Calm");
  cast(kFourth, "preset:polly:joanna", "Joanna");
  const size_t before = changes().size();
  server::Reply r = srv_.Do("POST", "/api/casting/repair" + q());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"repaired":[{"characterId":")" + mara() + R"(","from":"g_nova","to":"vp_nova"},)" +
                        R"({"characterId":")" + owen() + R"(","from":"g_nova","to":"vp_nova"}],)" +
                        R"("unfixable":[{"characterId":")" + kFourth + R"(","from":"preset:polly:joanna","reason":)" +
                        R"("voiceProfileId \"preset:polly:joanna\" matches no voice profile; use the profile id )" +
                        R"((the `profileId` field from GET /api/voices, prefixed \"vp_\") or a Drubo catalog id )" +
                        R"(that maps to one"}],"checked":4})" + "\n");
  // Only the two rewritten castings add a change.
  EXPECT_EQ(changes().size(), before + 2);
  std::vector<CastingDecision> after = stored();
  EXPECT_EQ(after[0].voiceProfileId, "vp_nova");
  // Repair replaces the id alone; the stored name is kept, not exchanged for the profile's "Nova".
  EXPECT_EQ(after[0].voiceProfileName, "Old Nova");
  EXPECT_EQ(after[1].voiceProfileName, "Kept Name");

  // Without a readable profile list every id stands.
  tool_.Fail({"voice", "list"}, "no registry");
  EXPECT_EQ(srv_.Do("POST", "/api/casting/repair" + q()).body, R"({"repaired":[],"unfixable":[],"checked":4})"
                                                               "\n");
  // These paths carry no project query. The GET still gets 405, so this handler checks the method
  // before the project path, the reverse of CastingHandler.
  ExpectExchanges(
      srv_, {
                {"GET", "/api/casting/repair", 405, R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use POST"}})"},
                {"POST", "/api/casting/repair", 400,
                 R"({"error":{"code":"INVALID_REQUEST","message":"projectPath (or project_path) query )"
                 R"(param is required"}})"},
            });
  // Unreadable castings must be an error here: answering as if there were none would report a
  // repair that looked at nothing.
  breakCastings();
  server::Reply broken = srv_.Do("POST", "/api/casting/repair" + q());
  EXPECT_EQ(broken.status, 500);
  EXPECT_THAT(broken.body, HasSubstr("could not read castings: read casting"));
}

}  // namespace
}  // namespace zarnud::api
