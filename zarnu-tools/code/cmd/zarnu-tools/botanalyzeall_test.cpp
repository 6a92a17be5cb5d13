// The analyze-all runs as the daemon and the demo meet them: the built
// program run as a child over the imported sample, with the mock provider,
// in a new network namespace so no call can leave the machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/fixed_ports_testing.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/jsonx/raw.h"
#include "zarnu-tools/code/cmd/zarnu-tools/child_testing.h"
#include "zarnu-tools/code/src/bot/providers/standin_testing.h"
#include "zarnu-tools/code/src/triggers/stale.h"

namespace tools::cmd {
namespace {

using Object = std::map<std::string, jsonx::RawValue>;

// Both paths hang off ZARNU_SOURCE_DIR, so the source tree must still be in place when the tests
// run, not just when they are built.
const std::string kPromptTree = std::string(ZARNU_SOURCE_DIR) + "/zarnu-tools/code/src/bot/prompts/tree";
const std::string kSample = std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain";

// Blank lines are kept and a final newline adds no extra entry: "a\n\nb\n" gives "a", "", "b".
// Empty text gives an empty vector, so callers check before taking the first line.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Unmarshal's result is true on error, hence EXPECT_FALSE. The failure is recorded without
// stopping the test, and the caller goes on with whatever s holds.
std::string text(const jsonx::RawValue& v) {
  std::string s;
  EXPECT_FALSE(jsonx::Unmarshal(v.text, &s)) << v.text;
  return s;
}

// The JSON lines of the error stream whose "type" is one of the engine's.
std::vector<Object> eventsOf(const std::string& err) {
  std::vector<Object> out;
  for (const std::string& line : linesOf(err)) {
    Object o;
    // Lines that are not JSON objects, do not parse or lack "type" are dropped in silence, so a
    // malformed event shows up as a wrong count rather than as a parse error.
    if (line.empty() || line[0] != '{' || jsonx::Unmarshal(line, &o) || !o.count("type")) continue;
    out.push_back(o);
  }
  return out;
}

// A scratch home and an imported sample; runs go through unshare -rn.
class BotAnalyzeAllTest : public testing::Test {
 protected:
  // Runs once, so both tests share one package on disk. The first test needs it without any scene
  // analysis and must therefore run first; the staleness test brings the package to a complete
  // state by itself.
  static void SetUpTestSuite() {
    tmp_ = new base::ScopedTempDir();
    std::filesystem::create_directories(tmp_->path() + "/home");
    pkg_ = tmp_->path() + "/k.tolq";
    // Does nothing but create the user and network namespaces. Where that is refused, each later
    // child would fail in the same way, so the reason is kept for SetUp and the import is not
    // tried.
    ChildOutcome probe = runProgram({"unshare", "-rn", "true"});
    if (probe.code != 0) {
      refused_ = "unshare -rn is refused here: " + probe.err;
      return;
    }
    ChildOutcome imported = bot({"__import", kSample});
    ASSERT_EQ(imported.code, 0) << imported.err;
  }
  static void TearDownTestSuite() { delete tmp_; }
  // Skipping here keeps the test body from running at all, and the result reads as skipped with
  // the reason rather than as passed or failed.
  void SetUp() override {
    if (!refused_.empty()) GTEST_SKIP() << refused_;
  }

  // "__import" is a marker of this helper, not a command of the program: with exactly one script
  // after it, it becomes "parser parse --output pkg_ script". Other arguments go behind "bot" with
  // the package path last, so {"analyze-all-scenes", "--provider", "mock"} ends in pkg_.
  static ChildOutcome bot(std::vector<std::string> args) {
    std::vector<std::string> argv = {"unshare", "-rn", ZARNU_TOOLS_BINARY};
    if (args.size() == 2 && args[0] == "__import") {
      argv.insert(argv.end(), {"parser", "parse", "--output", pkg_, args[1]});
    } else {
      argv.push_back("bot");
      argv.insert(argv.end(), args.begin(), args.end());
      argv.push_back(pkg_);
    }
    // HOME lies in the scratch directory, so the user's own home plays no part in the result.
    // NO_COLOR keeps the text plain, which the exact comparisons of the error stream depend on.
    return runProgram(
        argv, tmp_->path(),
        {{"HOME", tmp_->path() + "/home"}, {"ZARNU_HOME", ""}, {"ZARNU_PROMPTS_DIR", kPromptTree}, {"NO_COLOR", "1"}});
  }

  // Static because gtest builds a new fixture object for each test while the package has to
  // outlive them. tmp_ is a pointer so that the directory is made and dropped with the suite.
  static base::ScopedTempDir* tmp_;
  static std::string pkg_;
  // Empty when namespaces can be made, otherwise the reason for skipping.
  static std::string refused_;
};

base::ScopedTempDir* BotAnalyzeAllTest::tmp_ = nullptr;
std::string BotAnalyzeAllTest::pkg_;
std::string BotAnalyzeAllTest::refused_;

// The steps build on each other's package state: the refusals need a package with no analysis, the
// daemon's run writes all 26, the repeat finds them current, and the entity runs then get past the
// check that refused them at the start.
TEST_F(BotAnalyzeAllTest, RefusalThenTheZarnudVectorThenTheEntityRuns) {
  // Before any scene analysis: refused with the six lines, no plan.
  ChildOutcome refused = bot({"analyze-all-characters", "--provider", "mock"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, "");
  // The whole error stream is compared, so one stray log line would fail this. The advice repeats
  // the package path as it was given.
  EXPECT_EQ(refused.err,
            "✗ handleBotCommandWithHandler: upstream analysis is not ready: 26 scenes have no analysis\n\n"
            "  Character analysis depends on scene analysis: scene runs mint observed\n"
            "  characters into screenplay.json, so analysing now would miss part of the cast.\n\n"
            "  Run:  zarnu-tools bot analyze-all-scenes --refresh-stale " +
                pkg_ + "\n  Or:   --allow-incomplete to proceed anyway\n");
  // The format name is in upper case here and in lower case in the daemon's vector; both must
  // switch to JSON lines.
  ChildOutcome refused_json = bot({"analyze-all-characters", "--provider", "mock", "--log-format", "JSON"});
  EXPECT_EQ(refused_json.code, 1);
  const std::vector<std::string> lines = linesOf(refused_json.err);
  ASSERT_FALSE(lines.empty());
  Object refusal;
  // The refusal has to be the very first line, ahead of any other output.
  ASSERT_FALSE(jsonx::Unmarshal(lines[0], &refusal)) << lines[0];
  // RawValue.text is the undecoded JSON, so the quotes belong to the expected value; text() strips
  // them.
  EXPECT_EQ(refusal["type"].text, "\"refusal\"");
  EXPECT_EQ(refusal["code"].text, "\"not_ready\"");
  EXPECT_EQ(text(refusal["message"]), "The characters can't be analysed yet: 26 scenes have not been analysed.");
  std::vector<Object> scenes;
  ASSERT_FALSE(jsonx::Unmarshal(refusal["scenes"].text, &scenes));
  EXPECT_EQ(scenes.size(), 26u);
  EXPECT_EQ(refused_json.err.find("\"type\":\"plan\""), std::string::npos);
  // The plain error line is still printed in JSON mode, after the refusal event.
  EXPECT_NE(refused_json.err.find("✗ handleBotCommandWithHandler: upstream analysis is not ready"), std::string::npos);

  // The daemon's vector: plan, two lines per scene, no summary; the rows
  // on standard output; a document with provenance per scene.
  const std::vector<std::string> daemon = {"--json",          "--save",     "--log-format", "json",
                                           "--refresh-stale", "--provider", "mock"};
  std::vector<std::string> args = {"analyze-all-scenes"};
  args.insert(args.end(), daemon.begin(), daemon.end());
  ChildOutcome run = bot(args);
  ASSERT_EQ(run.code, 0) << run.err;
  std::vector<Object> events = eventsOf(run.err);
  // One plan and two events per scene make 53; a summary event would make it 54. The check is
  // fatal because the loop below indexes up to 52.
  ASSERT_EQ(events.size(), 1u + 2 * 26);
  // Object is a std::map, so Marshal writes the members in key order whatever order the program
  // sent them in.
  EXPECT_EQ(*jsonx::Marshal(events[0]), R"({"entity_type":"scene","to_run":26,"total":26,"type":"plan"})");
  // Scene i has its events at 1 + 2i and 2 + 2i: 1 and 2 for the first, 51 and 52 for the last.
  // The strict pairs also show that no scene starts before the one ahead of it has completed.
  for (size_t i = 0; i < 26; ++i) {
    EXPECT_EQ(text(events[1 + 2 * i]["status"]), "analyzing");
    EXPECT_EQ(text(events[2 + 2 * i]["status"]), "completed");
    EXPECT_EQ(events[2 + 2 * i]["current"].text, std::to_string(i + 1));
  }
  std::vector<Object> rows;
  // All of standard output must parse as one array, so any log or progress text that strayed there
  // would fail the run.
  ASSERT_FALSE(jsonx::Unmarshal(run.out, &rows)) << run.out;
  ASSERT_EQ(rows.size(), 26u);
  for (const Object& row : rows) {
    for (const char* key : {"scene_id", "status", "result_file", "prompt_id", "prompt_version", "prompt_hash", "mood",
                            "pacing", "run_id"}) {
      EXPECT_EQ(row.count(key), 1u) << key;
    }
    const std::string id = text(row.at("scene_id"));
    // A missing document leaves body empty, so the search below fails and names the scene.
    std::ifstream doc(pkg_ + "/analysis/scene/" + id + "/scene.json");
    std::string body((std::istreambuf_iterator<char>(doc)), std::istreambuf_iterator<char>());
    EXPECT_NE(body.find("\"_provenance\""), std::string::npos) << id;
  }

  // Again: nothing to run.
  ChildOutcome again = bot(args);
  ASSERT_EQ(again.code, 0) << again.err;
  events = eventsOf(again.err);
  // A skipped scene gives one event instead of two, hence 27 in place of 53.
  ASSERT_EQ(events.size(), 1u + 26);
  EXPECT_EQ(events[0]["to_run"].text, "0");
  for (size_t i = 1; i < events.size(); ++i) EXPECT_EQ(text(events[i]["reason"]), "already analyzed");
  EXPECT_NE(again.err.find("All 26 scenes are already analyzed; nothing to do (use --force to re-analyze)"),
            std::string::npos);

  // The entity runs in text mode: their summaries, and no bar off a terminal.
  for (const std::string& name : {std::string("analyze-all-characters"), std::string("analyze-all-locations")}) {
    // The summary is looked for on standard output, where the warn log level must not silence it.
    ChildOutcome entity = bot({name, "--provider", "mock", "--log-level", "warn"});
    ASSERT_EQ(entity.code, 0) << entity.err;
    const std::string title = name == "analyze-all-characters" ? "Character" : "Location";
    // The search stops before the number, so the size of the cast and the number of locations are
    // not fixed here.
    EXPECT_NE(entity.out.find("\n" + title + " analysis complete\n  Total: "), std::string::npos) << entity.out;
    // A progress bar redraws its line with a carriage return; the child's error stream is
    // captured, not a terminal, so none may appear.
    EXPECT_EQ(entity.err.find("\r"), std::string::npos);
  }
}

// The warnings of the error stream, without their fields.
std::vector<std::string> warnings(const std::string& err) {
  std::vector<std::string> out;
  for (const std::string& line : linesOf(err)) {
    const size_t at = line.find(" WARN zarnu-tools: ");
    if (at == std::string::npos) continue;
    // 19 is the length of the marker searched for above. Indentation after it is kept: " WARN
    // zarnu-tools:   scene 2 X command=bot" gives "  scene 2 X".
    std::string msg = line.substr(at + 19);
    // Without a " command=" field, find returns npos and substr keeps the whole message.
    msg = msg.substr(0, msg.find(" command="));
    out.push_back(msg);
  }
  return out;
}

TEST_F(BotAnalyzeAllTest, StalenessThroughTheRuns) {
  // These three runs complete the first pass whether or not the other test came before. Scenes go
  // first because the character run refuses while scenes lack an analysis.
  ASSERT_EQ(bot({"analyze-all-scenes", "--provider", "mock", "--log-level", "warn"}).code, 0);
  ASSERT_EQ(bot({"analyze-all-characters", "--provider", "mock", "--log-level", "warn"}).code, 0);
  ASSERT_EQ(bot({"analyze-all-locations", "--provider", "mock", "--log-level", "warn"}).code, 0);

  // One action line of scene 2 changed.
  std::ifstream in(kSample);
  std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string line = "A cramped room lit by valves.";
  // Fatal, since replace would throw out_of_range at npos, and without the edit nothing below
  // would be stale.
  ASSERT_NE(script.find(line), std::string::npos);
  script.replace(script.find(line), line.size(), "A cramped room lit by old valves.");
  const std::string changed = tmp_->path() + "/changed.fountain";
  // The temporary stream closes at the end of the statement, so the script is on disk before the
  // import reads it.
  std::ofstream(changed) << script;
  // Imports over the same package. The analyses already there have to survive, as the next run
  // still counts 26 of them.
  ASSERT_EQ(bot({"__import", changed}).code, 0);

  // Without --refresh-stale the run only reports: it warns, analyses nothing and still exits with
  // 0.
  ChildOutcome report = bot({"analyze-all-scenes", "--provider", "mock", "--log-level", "warn"});
  ASSERT_EQ(report.code, 0) << report.err;
  std::vector<std::string> warned = warnings(report.err);
  // A heading, 25 scene lines and the advice make 27. Scene 1 comes before the edit and stays
  // current, scene 2 changed itself, and scenes 3 to 26 are stale through the context they take
  // from earlier scenes.
  ASSERT_EQ(warned.size(), 1u + 25 + 1) << report.err;
  EXPECT_EQ(warned[0], "25 scenes are stale and will NOT be re-analysed");
  EXPECT_EQ(warned[1], "  scene 2 INT. KEEPER'S COTTAGE - RADIO ROOM - NIGHT — scene text changed");
  for (size_t i = 2; i <= 25; ++i) {
    // Index i holds scene i + 1, so 2 to 25 cover scenes 3 to 26. rfind with position 0 is a
    // starts-with test, and the space after the number keeps "scene 3" from matching a longer
    // number.
    EXPECT_EQ(warned[i].rfind("  scene " + std::to_string(i + 1) + " ", 0), 0u) << warned[i];
    EXPECT_NE(warned[i].find(" — context changed upstream"), std::string::npos) << warned[i];
  }
  EXPECT_EQ(warned.back(), "Re-analyse them with --refresh-stale, or inspect with: zarnu-tools bot staleness");
  EXPECT_NE(report.out.find("Skipped: 26 (26 already analyzed)"), std::string::npos) << report.out;

  // The flag is reported, the stale chain analysed again in order, and
  // with the first pass complete the flag is cleared.
  ASSERT_FALSE(tools::triggers::MarkStale(pkg_, "analysis"));
  ChildOutcome refresh =
      bot({"analyze-all-scenes", "--provider", "mock", "--refresh-stale", "--json", "--log-format", "json"});
  ASSERT_EQ(refresh.code, 0) << refresh.err;
  std::vector<Object> events = eventsOf(refresh.err);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0]["to_run"].text, "25");
  std::vector<std::string> analysed;
  for (const Object& e : events) {
    // The plan event has no "status", so count comes first; at() would throw on it.
    if (e.count("status") && text(e.at("status")) == "completed") analysed.push_back(e.at("current").text);
  }
  // "current" is the place among all 26 scenes, not a count of those analysed: the 25 runs are
  // numbered 2 to 26, and the exact order matters because each scene feeds the context of later
  // ones.
  std::vector<std::string> want;
  for (int i = 2; i <= 26; ++i) want.push_back(std::to_string(i));
  EXPECT_EQ(analysed, want);
  EXPECT_NE(refresh.err.find("The analysis domain is flagged stale (since "), std::string::npos);
  // In JSON log lines the quotes inside a message are escaped, so a backslash is expected before
  // each. The text-mode run further down has them bare.
  EXPECT_NE(refresh.err.find("Analysis is current; cleared the \\\"analysis\\\" staleness flag"), std::string::npos)
      << refresh.err;
  // Read in the test's own process, so it shows that the child cleared the flag in the package and
  // did not merely log it.
  EXPECT_FALSE(tools::triggers::IsStale(pkg_, "analysis"));

  // Nothing is left stale; a flag set now gives both warnings and is
  // cleared again by the run.
  ASSERT_FALSE(tools::triggers::MarkStale(pkg_, "analysis"));
  ChildOutcome quiet = bot({"analyze-all-scenes", "--provider", "mock"});
  ASSERT_EQ(quiet.code, 0) << quiet.err;
  warned = warnings(quiet.err);
  // Exactly two: with no stale scene there is neither a heading nor a scene line. Both are matched
  // by their start, as the first goes on with a time.
  ASSERT_EQ(warned.size(), 2u) << quiet.err;
  EXPECT_EQ(warned[0].rfind("The analysis domain is flagged stale (since ", 0), 0u);
  EXPECT_EQ(warned[1].rfind("No fingerprint has moved — ", 0), 0u);
  EXPECT_NE(quiet.err.find("Analysis is current; cleared the \"analysis\" staleness flag"), std::string::npos);
  EXPECT_FALSE(tools::triggers::IsStale(pkg_, "analysis"));
}

// One scene, and a program run over its package without a network
// namespace, so that "ollama" meets the stand-in on 127.0.0.1:11434.
struct OneScene {
  // tmp must stay the first member: members are initialised in declaration order, and pkg and env
  // are built from its path.
  base::ScopedTempDir tmp;
  std::string pkg = tmp.path() + "/one.tolq";
  std::map<std::string, std::string> env{
      {"HOME", tmp.path()}, {"ZARNU_HOME", ""}, {"ZARNU_PROMPTS_DIR", kPromptTree}, {"NO_COLOR", "1"}};
  OneScene() {
    const std::string script = tmp.path() + "/one.fountain";
    std::ofstream(script) << "Title: One\n\nINT. KITCHEN - DAY\n\nAnna pours tea.\n\nANNA\nMorning.\n";
    // EXPECT rather than ASSERT, since the fatal form returns from the function and cannot be used
    // in a constructor.
    EXPECT_EQ(runProgram({ZARNU_TOOLS_BINARY, "parser", "parse", "--output", pkg, script}, tmp.path(), env).code, 0);
  }
  ChildOutcome bot(std::vector<std::string> args) const {
    args.insert(args.begin(), {ZARNU_TOOLS_BINARY, "bot"});
    args.push_back(pkg);
    return runProgram(args, tmp.path(), env);
  }
  // The answer the mock gives for the scene, as the model's JSON.
  std::string mockAnswer() const {
    // A separate package, so the caller's own scene stays unanalysed and its next run still has
    // work to do.
    OneScene other;
    EXPECT_EQ(other.bot({"analyze-all-scenes", "--provider", "mock"}).code, 0);
    // The screenplay has a single scene, so the first directory entry is the only one and its name
    // is the scene's id.
    const std::string id = std::filesystem::directory_iterator(other.pkg + "/analysis/scene")->path().filename();
    std::ifstream doc(other.pkg + "/analysis/scene/" + id + "/scene.json");
    Object members;
    EXPECT_FALSE(jsonx::Unmarshal(std::string((std::istreambuf_iterator<char>(doc)), std::istreambuf_iterator<char>()),
                                  &members));
    Object answer;
    for (auto& [k, v] : members) {
      // Members with a leading underscore, such as "_provenance", are left out; "mood" and the
      // like stay.
      if (k.empty() || k[0] != '_') answer[k] = v;
    }
    return *jsonx::Marshal(answer);
  }
};

TEST(BotAnalyzeAllStandInTest, RetryThenAnswerAndACallTimeout) {
  base::FixedPortsLock ports;
  bot::providers::StandIn standin(11434);
  ASSERT_EQ(standin.port(), 11434) << "127.0.0.1:11434 is taken by a process outside the tests";
  OneScene one;
  const std::string answer = one.mockAnswer();

  // A 429 before the first answer: the retry warning, then the scene.
  bot::providers::StandIn::Reply limited = bot::providers::StandIn::JSON(429, R"({"error":"slow down"})");
  limited.headers = {{"Retry-After", "1"}};
  // Replies are used in the order pushed: the 429 meets the first call and the chat answer meets
  // the retry.
  standin.Push(limited);
  standin.Push(bot::providers::StandIn::Chat(answer, "stop", 10, 20, std::nullopt));
  ChildOutcome retried = one.bot({"analyze-all-scenes", "--provider", "ollama", "--model", "hermes3:8b"});
  EXPECT_EQ(retried.code, 0) << retried.err;
  EXPECT_NE(retried.err.find("Provider call failed, retrying in "), std::string::npos) << retried.err;
  EXPECT_NE(retried.out.find("Analyzed: 1"), std::string::npos) << retried.out;

  // A stalled answer with a short call time-out: a "timeout" failure
  // within seconds.
  OneScene stalled;
  for (int i = 0; i < 8; ++i) {
    bot::providers::StandIn::Reply hold;
    // 3000 ms is six times the 500 ms call limit given below, so a call that meets this reply has
    // to time out. Several are queued so that retries meet a held reply too.
    hold.hold = std::chrono::milliseconds(3000);
    standin.Push(hold);
  }
  const auto start = std::chrono::steady_clock::now();
  ChildOutcome timed = stalled.bot({"analyze-all-scenes", "--provider", "ollama", "--model", "hermes3:8b",
                                    "--call-timeout", "500ms", "--log-format", "json"});
  // Taken right after the child ends, so the checks below do not count towards the time.
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(timed.code, 1) << timed.err;
  bool failed = false;
  for (Object& e : eventsOf(timed.err)) {
    if (e.count("status") && text(e["status"]) == "failed") {
      failed = true;
      EXPECT_EQ(text(e["failure_class"]), "timeout") << *jsonx::Marshal(e);
    }
  }
  // Without this a run that sent no "failed" event would pass, as the loop would have checked
  // nothing.
  EXPECT_TRUE(failed) << timed.err;
  // A loose ceiling: eight calls cut off at 500 ms wait only 4 s in total, and the rest is room
  // for retry pauses and a slow machine.
  EXPECT_LT(took, base::ScaledBound(std::chrono::seconds(60)));
}

}  // namespace
}  // namespace tools::cmd
