// Auto-cast and the casting preflight through the built daemon, over the
// sample screenplay imported and analysed with the mock provider by the
// built zarnu-tools: the voices and the story graph come from the keyed
// stand-in of the tool (and once from the real tool), the castings are the
// package's, and a speech provider is available through a key held in the
// daemon's custody store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/child.h"
#include "base/format.h"
#include "custody/url.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/story/json_value.h"
#include "tolqprotocol/story/story_index.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/api/person_change.h"
#include "zarnud/internal/daemontest/daemon_testing.h"
#include "zarnud/internal/query/fake_tools_testing.h"
#include "zarnud/internal/routes/voices/casting.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::api {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using tolq::JsonValue;

// The stand-in's voices: three of a provider with a key, and a better one
// of a provider without.
constexpr char kVoices[] = R"({"voices":[
  {"id":"vp_basic","name":"Bea","provider":"cartesia","voiceQuality":"basic"},
  {"id":"vp_luxe","name":"Luxe","provider":"lmnt","gender":"female","voiceQuality":"premium"},
  {"id":"vp_std","name":"Sam","provider":"cartesia","gender":"male"},
  {"id":"vp_hd","name":"Hana","provider":"cartesia","gender":"female","voiceQuality":"HD"}]})";

class CastingDaemonTest : public AnalysedSampleTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(fresh()); }

  // A new copy of the analysed sample, with no daemon running.
  void fresh() {
    ASSERT_FALSE(sample().empty());
    // The old daemon is dropped before its package is deleted and copied anew; the next part
    // starts its own, with its own environment.
    daemon_.reset();
    fake_.ClearRuns();
    // On the first call there is nothing to remove, which remove_all accepts. Later the removal is
    // needed: a recursive copy without an overwrite option fails on files that exist, and castings
    // of the earlier part would stay behind.
    std::filesystem::remove_all(root_);
    std::filesystem::copy(sample(), root_, std::filesystem::copy_options::recursive);
    tolq::StoryIndex index;
    ASSERT_FALSE(jsonx::Unmarshal(read(root_ + "/story/story.json"), &index));
    // The parts index chars_ up to 5, so fewer than six characters would read past the end.
    ASSERT_GE(index.characters.size(), 6u);
    chars_ = index.characters;
  }

  // Starts a daemon running the stand-in (or the real tool), with a key
  // held for cartesia.
  void start(std::vector<std::string> env = {}, bool stand_in = true) {
    daemontest::DaemonOptions options;
    if (stand_in) options.env = fake_.DaemonEnv();
    options.env.insert(options.env.end(), env.begin(), env.end());
    daemon_ = std::make_unique<daemontest::Daemon>(options);
    ASSERT_TRUE(daemon_->Start());
    // The key goes in through the running daemon's API, so each daemon needs it again. It makes
    // cartesia available while lmnt has no key, and the expected deals and fallbacks rest on that
    // difference.
    ASSERT_EQ(daemon_->Do("PUT", "/api/keys", R"({"keys":{"cartesia":"ck-test"}})").status, 200);
  }
  // The answer's body, without its final newline.
  std::string post(const std::string& rest) {
    server::Reply r = daemon_->Do("POST", "/api/casting/" + rest + "?projectPath=" + custody::QueryEscape(root_));
    // EXPECT, not ASSERT, because a fatal assertion can only stand in a function returning void;
    // the body is returned even after a failure.
    EXPECT_EQ(r.status, 200) << r.body;
    if (!r.body.empty() && r.body.back() == '\n') r.body.pop_back();
    return r.body;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The ledger is loaded anew on each call, so changes made by the daemon since the last call are
  // counted.
  size_t changes() { return tolq::Load<tolq::Ledger>(base::Background(), root_, "").value().Value()->changes.size(); }
  std::vector<CastingDecision> stored() { return loadCastingDecisions(base::Background(), root_).value(); }
  // Bypasses the API, so a casting can name a profile that neither the list nor the tool knows,
  // such as vp_old or vp_gone. Each call adds a change, so a count to compare against has to be
  // taken after the last cast().
  void cast(const std::string& character, const std::string& voice, bool manual = false) {
    base::Error err =
        saveCastingDecision(base::Background(), root_, {character, "", voice, "Voice " + voice, 1, "", {}, manual});
    ASSERT_FALSE(err) << err.message();
  }
  // The graph's character entities: id, name, gender and lines of each.
  static std::string entities(const std::vector<std::vector<std::string>>& rows) {
    // Each row must have all five fields, importance being the fifth. Values are pasted in
    // unescaped, and the line count without quotes, so it must be the text of a JSON number.
    std::string out = R"({"entities":[)";
    for (const std::vector<std::string>& r : rows) {
      // The text ends in '[' before the first row and in '}' after each row, so the comma falls
      // only between rows.
      if (out.back() == '}') out += ",";
      out += base::Sprintf(R"({"id":"%s","data":{"name":"%s","gender":"%s","dialogue_lines":%s,"importance":"%s"}})",
                           r[0], r[1], r[2], r[3], r[4]);
    }
    return out + "]}";
  }
  // A voice profile made by the real tool in the daemon's HOME; its id.
  std::string createVoice(const std::string& profile) {
    base::ChildSpec spec;
    spec.argv = {daemontest::Daemon::ToolsBinary(), "voice", "create"};
    // The daemon's HOME is what makes the new profile visible to the daemon, so start() has to
    // come first.
    spec.env = std::vector<std::string>{"HOME=" + daemon_->home(), "PATH=/usr/bin:/bin", "NO_COLOR=1"};
    spec.input = profile;
    spec.keep_stderr = true;
    base::ChildRun run;
    base::Error err = base::RunChild(base::Background(), spec, &run);
    EXPECT_FALSE(err) << err.message() << ": " << run.err;
    // A failed run is reported above but does not stop the test here; the caller checks the ids
    // for being empty.
    return ParseJSON(run.out).object["id"].string;
  }
  // A member that is missing gives an empty vector just as an empty list does, so a test for
  // absence has to count the key instead.
  static std::vector<std::string> strings(const JsonValue& list) {
    std::vector<std::string> out;
    for (const JsonValue& v : list.array) out.push_back(v.string);
    return out;
  }

  // The parts of the two tests, each on its own copy of the sample: the
  // suite's fixture is made once for each test run.
  void autoCastWithTheStandIn();
  void castingWithTheRealTool();
  void preflightWithTheStandIn();
  void preflightWithTheEdgeTTSProgram();

  // Must stay ahead of root_, which is built from its path. Members are destroyed in reverse
  // order, so the daemon goes first and the directory last.
  base::ScopedTempDir dir_;
  std::string root_ = dir_.path() + "/package";
  std::vector<std::string> chars_;
  querytest::FakeTool fake_{FAKE_TOOLS_BINARY};
  std::unique_ptr<daemontest::Daemon> daemon_;
};

void CastingDaemonTest::autoCastWithTheStandIn() {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string& ava = chars_[0];
  const std::string& ben = chars_[1];
  const std::string& cleo = chars_[2];
  const std::string& dov = chars_[3];
  const std::string& eli = chars_[4];
  // Eli has the most lines in the graph below, 50, so only the manual override can keep this
  // character out of the dealing.
  ASSERT_NO_FATAL_FAILURE(cast(eli, "vp_old", true));  // a manual override of a voice no longer listed

  // The three failures that end a run before anything is dealt.
  struct Early {
    const char* name;
    std::string voices;
    int voices_exit;
    int graph_exit;
    const char* warning;
  };
  // The line counts fix the dealing order: Ava 40, Ben 30, Cleo 20, Dov 10, Bad 5. The genders are
  // spelled in different ways on purpose of coverage: "female", "m", "Woman" and none. The last
  // row is the one whose casting cannot be saved.
  const std::string graph = entities({{ava, "Ava", "female", "40", "main"},
                                      {ben, "Ben", "m", "30", ""},
                                      {cleo, "Cleo", "Woman", "20", ""},
                                      {dov, "Dov", "", "10", ""},
                                      {eli, "Eli", "", "50", ""},
                                      {"character_bad", "Bad", "", "5", ""}});
  // In the second case the list is a bare array rather than an object with "voices", and neither
  // entry will do: one belongs to a provider without a key, the other has an available provider
  // but an empty id.
  for (const Early& e : std::vector<Early>{
           {"voice list fails", kVoices, 1, 0, "failed to load voice catalog"},
           {"no voice of an available provider",
            R"([{"id":"vp_luxe","provider":"lmnt"},{"id":"","provider":"cartesia"}])", 0, 0,
            "no voices available from an available TTS provider — add an API key or start a local TTS server"},
           {"the graph query fails", kVoices, 0, 1, "failed to load characters"}}) {
    SCOPED_TRACE(e.name);
    fake_.Answer("voice list", e.voices, e.voices_exit ? "voice registry unreadable" : "", e.voices_exit);
    fake_.Answer("graph query entities", graph, e.graph_exit ? "no story graph" : "", e.graph_exit);
    JsonValue r = ParseJSON(post("auto"));
    EXPECT_EQ(EncodeJSON(r.object["assigned"]), "[]");
    EXPECT_EQ(strings(r.object["warnings"]), std::vector<std::string>{e.warning});
  }
  // Only Eli's override is there, so none of the three failed runs stored anything.
  EXPECT_EQ(stored().size(), 1u);

  fake_.Answer("voice list", kVoices);
  fake_.Answer("graph query entities", graph);
  // The same answer serves each character asked about, so Ava is a scene partner of all the
  // others, and is also listed as her own. The entry with an empty id must do no harm.
  fake_.Answer("graph query character", base::Sprintf(R"({"co_occurrences":[{"id":"%s"},{"id":""}]})", ava));
  // Runs of the failure cases are forgotten, so the counts further down cover this one request.
  // The answers set above stay in force.
  fake_.ClearRuns();
  const size_t before = changes();
  const std::string body = post("auto");
  JsonValue r = ParseJSON(body);
  EXPECT_THAT(strings(r.object["availableProviders"]), Contains("cartesia"));
  // Without lmnt, vp_luxe is out of the deal although its quality is premium.
  EXPECT_THAT(strings(r.object["availableProviders"]), Not(Contains("lmnt")));
  // The one skipped is Eli; Bad was tried and failed, which is a warning and not a skip.
  EXPECT_EQ(r.object["skippedCount"].number, 1);
  EXPECT_EQ(strings(r.object["warnings"]), std::vector<std::string>{"failed to persist casting for Bad"});
  std::vector<std::string> dealt;
  for (const JsonValue& d : r.object["assigned"].array) {
    dealt.push_back(d.object.at("characterName").string + "=" + d.object.at("voiceProfileId").string);
  }
  // Ava takes the best female voice; her scene partners avoid it; Cleo, a
  // woman, takes the voice of unknown gender rather than the male one; Dov
  // takes the least used of those Ava does not have.
  EXPECT_EQ(dealt, (std::vector<std::string>{"Ava=vp_hd", "Ben=vp_std", "Cleo=vp_basic", "Dov=vp_std"}));
  // Compared as raw text, since the parsed value would not show the order of the members or how
  // the number is written.
  EXPECT_THAT(
      body, HasSubstr("{\"assigned\":[{\"characterId\":\"" + ava +
                      R"(","characterName":"Ava","voiceProfileId":"vp_hd","voiceProfileName":"Hana","confidence":0.6,)"
                      R"("justification":"auto-assigned by dialogue rank; gender-matched (female); quality HD",)"
                      R"("matchedAttributes":["gender:female","lead"],"manualOverride":false},)"));

  // Each assignment is its own change, stamped for the person.
  EXPECT_EQ(changes(), before + 4);
  tolq::Ledger ledger = *tolq::Load<tolq::Ledger>(base::Background(), root_, "").value().Value();
  EXPECT_EQ(ledger.changes.back().actor, personActor());
  std::vector<CastingDecision> now = stored();
  // An id without a casting gives an empty decision, so the comparison fails with a readable
  // difference instead of ending the program.
  auto of = [&](const std::string& id) {
    for (const CastingDecision& d : now) {
      if (d.characterId == id) return d;
    }
    return CastingDecision{};
  };
  // The name is empty here though the answer said "Ava", because saving drops it.
  EXPECT_EQ(of(ava), (CastingDecision{ava,
                                      "",
                                      "vp_hd",
                                      "Hana",
                                      0.6,
                                      "auto-assigned by dialogue rank; gender-matched (female); quality HD",
                                      {"gender:female", "lead"},
                                      false}));
  EXPECT_EQ(of(eli).voiceProfileId, "vp_old") << "the manual override is left alone";
  EXPECT_EQ(fake_.RunsOf("voice list").size(), 1u);
  EXPECT_EQ(fake_.RunsOf("graph query entities").size(), 1u);
  // Six characters less Eli. Bad is among the five, as the failure comes only at saving.
  EXPECT_EQ(fake_.RunsOf("graph query character").size(), 5u) << "one for each character left to cast";

  // Unreadable castings are not taken for none: nothing is written over.
  std::ofstream(root_ + "/assets/characters/" + dov + "/casting.json") << "{";
  // Dov was given a casting by the run above, so this is a stored decision made unreadable, not
  // one that never existed.
  const size_t kept = changes();
  JsonValue broken = ParseJSON(post("auto"));
  EXPECT_EQ(EncodeJSON(broken.object["assigned"]), "[]");
  EXPECT_EQ(broken.object["skippedCount"].number, 0);
  EXPECT_EQ(strings(broken.object["warnings"]), std::vector<std::string>{"failed to load existing castings"});
  // The ledger and the bytes of the file are both checked: a rewrite would show in the one, a
  // silent repair in the other.
  EXPECT_EQ(changes(), kept);
  EXPECT_EQ(read(root_ + "/assets/characters/" + dov + "/casting.json"), "{");
}

void CastingDaemonTest::preflightWithTheStandIn() {
  // Nothing is created at this path, so the result does not depend on an edge-tts installed on the
  // machine: the suggestion to install it must appear and it cannot be the fallback.
  const std::string missing_edge = dir_.path() + "/no-edge-tts";
  ASSERT_NO_FATAL_FAILURE(start({"ZARNU_EDGE_TTS_BIN=" + missing_edge}));
  // The graph fails from the start, yet the first answer is ready with only "noCastings": with
  // nothing cast, the names are not asked for.
  fake_.Answer("graph query entities", "", "no story graph", 1);
  EXPECT_THAT(post("preflight"),
              HasSubstr(R"({"ready":true,"checkLevel":"configuration","characters":[],"warnings":[{"code":)"
                        R"("noCastings","message":"No casting decisions found — assign voices to characters )"
                        R"(first"}],"availableProviders":[)"));

  const std::string& ava = chars_[0];
  // The twins share a name, so their rows are ordered by id; taking the smaller id as twin1 makes
  // the expected order known.
  const std::string& twin1 = std::min(chars_[1], chars_[2]);
  const std::string& twin2 = std::max(chars_[1], chars_[2]);
  const std::string& dov = chars_[3];
  const std::string& eli = chars_[4];
  const std::string& gone = chars_[5];
  // Each voice leads to another outcome: vp_cart is available, vp_lmnt and vp_polly have providers
  // that are not, and vp_gone cannot be fetched. The last character has a good voice but is left
  // out of the graph below, so only its name is missing.
  for (const auto& [who, voice] : std::vector<std::pair<std::string, std::string>>{{ava, "vp_cart"},
                                                                                   {twin1, "vp_lmnt"},
                                                                                   {twin2, "vp_lmnt"},
                                                                                   {dov, "vp_gone"},
                                                                                   {eli, "vp_polly"},
                                                                                   {gone, "vp_cart"}}) {
    ASSERT_NO_FATAL_FAILURE(cast(who, voice));
  }
  // The graph still fails, and now that castings exist this ends the check with ready false and no
  // rows.
  EXPECT_THAT(post("preflight"),
              HasSubstr(R"({"ready":false,"checkLevel":"configuration","characters":[],"warnings":[)"
                        R"({"code":"characterNamesUnavailable","message":"Failed to load characters — ingest the )"
                        R"(project before generating"}],"availableProviders":[)"));

  // twin2 comes before twin1 here, so the expected row order can only come from the sort.
  fake_.Answer("graph query entities", entities({{ava, "Ava", "", "1", ""},
                                                 {twin2, "Twin", "", "1", ""},
                                                 {twin1, "Twin", "", "1", ""},
                                                 {dov, "Dov", "", "1", ""},
                                                 {eli, "Eli", "", "1", ""}}));
  fake_.Answer("voice get vp_gone", "", "voice profile not found", 1);
  fake_.Answer("voice get vp_cart", R"({"id":"vp_cart","provider":"cartesia"})");
  fake_.Answer("voice get vp_lmnt", R"({"id":"vp_lmnt","provider":"lmnt"})");
  fake_.Answer("voice get vp_polly", R"({"id":"vp_polly","provider":"aws-polly"})");
  fake_.ClearRuns();
  const std::string body = post("preflight");
  JsonValue r = ParseJSON(body);
  const std::vector<std::string> available = strings(r.object["availableProviders"]);
  ASSERT_THAT(available, Contains("cartesia"));
  // The machine may offer other providers too, so the list is taken from the answer. With edge-tts
  // missing, the fallback is the first available provider other than the character's own, and lmnt
  // and aws-polly are not in the list, so that is the first entry.
  const std::string fallback = available[0];
  // fallback is JSON text already, either null or a quoted name, and the warnings member is left
  // out when there are none.
  auto row = [](const std::string& id, const std::string& name, const std::string& provider, bool available,
                const std::string& fallback, const std::string& warnings) {
    return "{\"characterId\":\"" + id + "\",\"name\":\"" + name + "\",\"provider\":\"" + provider +
           "\",\"available\":" + (available ? "true" : "false") + ",\"fallback\":" + fallback +
           (warnings.empty() ? "" : ",\"warnings\":[" + warnings + "]") + "}";
  };
  // An empty id or provider leaves its member out; the summary warnings are built with an empty
  // id.
  auto warning = [](const std::string& code, const std::string& message, const std::string& id,
                    const std::string& provider = "") {
    return "{\"code\":\"" + code + "\",\"message\":\"" + message + "\"" +
           (id.empty() ? "" : ",\"characterId\":\"" + id + "\"") +
           (provider.empty() ? "" : ",\"provider\":\"" + provider + "\"") + "}";
  };
  const std::string unknown = "Character is cast but not present in the story graph — re-ingest to resolve its name";
  const std::string lmnt = "LMNT API credential appears unavailable — check LMNT_API_KEY";
  const std::string polly = "Amazon Polly API credential appears unavailable — check AWS_ACCESS_KEY_ID";
  const std::string quoted = "\"" + fallback + "\"";
  // Dov's profile is gone, so the casting is not ready.
  EXPECT_EQ(body,
            "{\"ready\":false,\"checkLevel\":\"configuration\",\"characters\":[" +
                row(gone, "", "cartesia", true, "null", warning("characterNameUnknown", unknown, gone)) + "," +
                row(ava, "Ava", "cartesia", true, "null", "") + "," +
                row(dov, "Dov", "", false, "null",
                    warning("voiceProfileNotFound", "Voice profile 'vp_gone' not found", dov)) +
                "," +
                row(eli, "Eli", "aws-polly", false, quoted, warning("providerUnavailable", polly, eli, "aws-polly")) +
                "," + row(twin1, "Twin", "lmnt", false, quoted, warning("providerUnavailable", lmnt, twin1, "lmnt")) +
                "," + row(twin2, "Twin", "lmnt", false, quoted, warning("providerUnavailable", lmnt, twin2, "lmnt")) +
                "],\"warnings\":[" + warning("characterNameUnknown", unknown, "") + "," +
                warning("voiceProfileNotFound", "Voice profile 'vp_gone' not found", "") + "," +
                warning("providerUnavailable", polly, "", "aws-polly") + "," +
                warning("providerUnavailable", lmnt, "", "lmnt") + "," +
                warning("edgeTtsSuggestion",
                        "Install edge-tts for free fallback: pip install edge-tts (or pipx install edge-tts for "
                        "CLI-only use)",
                        "") +
                "],\"availableProviders\":" + EncodeJSON(r.object["availableProviders"]) + "}");
  // Six castings name four different profiles. The third argument of "voice get" is the id, and
  // the ids are sorted because the order of fetching is not part of the check.
  std::vector<std::string> fetched;
  for (const querytest::FakeRun& run : fake_.RunsOf("voice get")) fetched.push_back(run.args.at(2));
  std::sort(fetched.begin(), fetched.end());
  EXPECT_EQ(fetched, (std::vector<std::string>{"vp_cart", "vp_gone", "vp_lmnt", "vp_polly"}))
      << "each profile fetched once";
}

void CastingDaemonTest::preflightWithTheEdgeTTSProgram() {
  const std::string edge = dir_.path() + "/edge-tts";
  // The temporary stream is closed at the end of this statement, so the script is complete before
  // the daemon can look for it. It only has to exist and be executable.
  std::ofstream(edge) << "#!/bin/sh\nexit 0\n";
  ASSERT_EQ(chmod(edge.c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(start({"ZARNU_EDGE_TTS_BIN=" + edge}));
  ASSERT_NO_FATAL_FAILURE(cast(chars_[0], "vp_lmnt"));
  fake_.Answer("graph query entities", entities({{chars_[0], "Ava", "", "1", ""}}));
  // A profile with nothing but its provider is enough, as the check reads no other member.
  fake_.Answer("voice get vp_lmnt", R"({"provider":"lmnt"})");
  const std::string body = post("preflight");
  JsonValue r = ParseJSON(body);
  // The provider has no key, but a character with a fallback counts as ready.
  EXPECT_TRUE(r.object["ready"].boolean);
  EXPECT_THAT(strings(r.object["availableProviders"]), Contains("edge-tts"));
  EXPECT_EQ(r.object["characters"].array.at(0).object["fallback"].string, "edge-tts");
  // The text runs from the single warning straight into availableProviders, which proves that no
  // suggestion to install edge-tts follows when the program is found.
  EXPECT_THAT(body, HasSubstr(R"("warnings":[{"code":"providerUnavailable","message":"LMNT API credential )"
                              R"(appears unavailable — check LMNT_API_KEY","provider":"lmnt"}],"availableProviders")"));
}

void CastingDaemonTest::castingWithTheRealTool() {
  ASSERT_NO_FATAL_FAILURE(start({}, false));
  const std::string hana =
      createVoice(R"({"name":"Hana","provider":"cartesia","gender":"female","voiceQuality":"HD"})");
  const std::string sam = createVoice(R"({"name":"Sam","provider":"cartesia","gender":"male"})");
  // Has the premium quality but no key, so it must never be dealt; the loop below accepts only the
  // other two voices.
  const std::string luxe = createVoice(R"({"name":"Luxe","provider":"lmnt","voiceQuality":"premium"})");
  ASSERT_FALSE(hana.empty() || sam.empty() || luxe.empty());

  JsonValue r = ParseJSON(post("auto"));
  // Counts the key because the member must be absent, not merely empty.
  EXPECT_EQ(r.object.count("warnings"), 0u) << EncodeJSON(r);
  EXPECT_EQ(r.object["skippedCount"].number, 0);
  const std::vector<JsonValue>& assigned = r.object["assigned"].array;
  ASSERT_EQ(assigned.size(), chars_.size()) << "every character of the sample is cast";
  for (const JsonValue& d : assigned) {
    EXPECT_THAT((std::vector<std::string>{hana, sam}), Contains(d.object.at("voiceProfileId").string));
  }
  // The sample's lead speaks most and is cast first, on the best voice.
  EXPECT_EQ(assigned[0].object.at("voiceProfileId").string, hana);
  // Only "lead" is listed, with no gender entry, so the best voice was given on rank and quality.
  EXPECT_EQ(EncodeJSON(assigned[0].object.at("matchedAttributes")), R"(["lead"])");
  EXPECT_EQ(stored().size(), chars_.size());

  // Reads the castings that the auto request has just saved, so both operations are checked
  // against the same package.
  const std::string body = post("preflight");
  JsonValue p = ParseJSON(body);
  EXPECT_TRUE(p.object["ready"].boolean) << body;
  // No suggestion to install edge-tts may appear either, whether or not the machine has it, since
  // no provider in use is unavailable.
  EXPECT_EQ(EncodeJSON(p.object["warnings"]), "[]");
  ASSERT_EQ(p.object["characters"].array.size(), chars_.size());
  for (const JsonValue& c : p.object["characters"].array) {
    EXPECT_FALSE(c.object.at("name").string.empty());
    EXPECT_EQ(c.object.at("provider").string, "cartesia");
    EXPECT_TRUE(c.object.at("available").boolean);
  }
}

// A fatal assertion in a part only returns from that part, so the wrapper is what stops the test.
// The last part needs none, as nothing comes after it.
TEST_F(CastingDaemonTest, AutoCastDealsTheAvailableVoicesAndSavesEachAsAChange) {
  ASSERT_NO_FATAL_FAILURE(autoCastWithTheStandIn());
  ASSERT_NO_FATAL_FAILURE(fresh());
  castingWithTheRealTool();
}

TEST_F(CastingDaemonTest, PreflightReportsEachCastCharacter) {
  ASSERT_NO_FATAL_FAILURE(preflightWithTheStandIn());
  ASSERT_NO_FATAL_FAILURE(fresh());
  preflightWithTheEdgeTTSProgram();
}

}  // namespace
}  // namespace zarnud::api
