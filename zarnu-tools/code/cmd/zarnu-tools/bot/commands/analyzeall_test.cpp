/*
 * Runs the analyze-all engine against a small imported package, with scripted hooks in place of a
 * model, and compares its log lines, progress lines, output and stored documents exactly. A
 * scripted case gives which positions are done, stale, failing or skipped; a harness supplies the
 * package, the capture writers and the run, and the case becomes the hooks the engine calls.
 * Expected lines carry position placeholders such as <0>, replaced by real scene ids once the
 * package exists. Two further tests run the engine on a pseudo-terminal to check how the bar, the
 * live clock and the summary follow each other. The last two call the skip breakdown and the
 * payload writer directly.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/analyzeall.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "base/tempdir_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/bot/analysis_testing.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/common/logging/capture_testing.h"
#include "zarnu-tools/code/src/common/ux/style.h"
#include "zarnu-tools/code/src/tolq/analysis.h"

namespace tools::botcmd::commands {
namespace {

namespace bot = ::tools::bot;

// Ten short scenes.
std::string tenScenes() {
  // The heading numbers start at 1, so the scene at position 0 is ROOM 1; the load and stale hooks
  // build their labels with the same i + 1.
  std::string s = "Title: Ten\n\n";
  for (int i = 1; i <= 10; ++i) {
    s += "INT. ROOM " + std::to_string(i) + " - DAY\n\nAnna waits.\n\nANNA\nLine " + std::to_string(i) + ".\n\n";
  }
  return s;
}

// Has no mood or pacing member, so a stored document that contains "mood" must come from the
// analysis record and not from this answer.
const std::string kAnswer = R"({"title":"T","summary":"S"})";

// A monotonic clock that moves 250 ms on every reading.
MonotonicClock steppingClock() {
  // The time point is held by a shared pointer because std::function copies its target: every copy
  // of the clock advances the same time. It starts at the clock's epoch, so the readings are 250
  // ms, 500 ms, 750 ms and so on. The update takes no lock, so one thread at a time may read it.
  auto t = std::make_shared<std::chrono::steady_clock::time_point>();
  return [t] {
    *t += std::chrono::milliseconds(250);
    return *t;
  };
}

// One scripted engine case.
struct Case {
  // Positions in all the sets are 0-based, while the log and progress lines show them plus one.
  // The entity count may not exceed the ten scenes of the fixture, since the hooks index its ids
  // directly.
  std::string name;
  int entities = 0;
  std::set<int> done;   // positions with a document before the run
  std::set<int> stale;  // positions the stale hook reports
  bool force = false, refresh = false, json = false, json_progress = false;
  std::set<int> rate_limited;  // positions whose analysis fails with a 429
  std::set<int> save_fails;
  std::set<int> no_evidence;     // positions the skip test rejects
  bool raw_answer = false;       // the answer is not JSON and there is no payload
  std::vector<std::string> err;  // exact lines of the error stream
  // Stays empty for a case with JSON progress and no --json: its summary is then a line of the
  // error stream.
  std::string out;               // exact output; rows below for --json
  std::vector<std::string> rows;
  std::string error;
  // Positions handed to the analyse hook, including those whose analysis fails. A set iterates in
  // ascending order, which is also the order the engine must visit them in.
  std::set<int> analysed;
};

// Owns one freshly imported package and a run wired to capture writers. The temporary directory is
// declared first and so destroyed last, after the run that works inside it. The run sits behind a
// pointer so that the terminal tests can replace it with one that writes to a pseudo-terminal.
struct Harness {
  base::ScopedTempDir tmp;
  std::string root;
  std::vector<std::string> ids;
  std::shared_ptr<logging::CaptureWriter> err = std::make_shared<logging::CaptureWriter>();
  std::shared_ptr<logging::CaptureWriter> out = std::make_shared<logging::CaptureWriter>();
  std::unique_ptr<RunDeps> run = std::make_unique<RunDeps>();
  std::vector<std::string> analysed;
  // Counts calls of the stale hook: one is expected per run, none under force.
  int stale_calls = 0;

  explicit Harness(const std::string& screenplay) {
    root = bot::ImportFixture(tmp.path(), screenplay);
    ids = bot::SceneIDs(root);
    run->ScreenplayPath = root;
    run->BaseDir = root;
    run->StoryID = "story_1";
    run->AnalysisStore = bot::AnalysisStore{root};
    run->Out = out;
    run->ErrOut = err;
    // The logger writes through the run's diagnostics writer, the same path as the progress lines,
    // so both kinds reach the captured error stream in one order that a case can list line by
    // line.
    run->Logger = logging::New(run->diagWriter(), "info", "text", "", false, false);
  }

  // Closes the run before reading, because another thread writes the diagnostics and lines could
  // still be queued. The text is split at newlines, and a final newline adds no entry: "a\n" gives
  // one line, while "a\n\n" gives "a" and an empty line. That empty line is the last entry
  // expected by the cases without JSON progress.
  std::vector<std::string> errLines() {
    run->Close();
    std::vector<std::string> lines;
    std::string text = err->Text();
    size_t at = 0;
    while (at < text.size()) {
      size_t nl = text.find('\n', at);
      if (nl == std::string::npos) nl = text.size();
      lines.push_back(text.substr(at, nl - at));
      at = nl + 1;
    }
    return lines;
  }
};

bot::AnalysisProvenance someProvenance() {
  bot::AnalysisProvenance p;
  // The input is filled before the fingerprint is computed from it; in the other order the
  // fingerprint would not cover the text hash.
  p.input.scene_text_sha256 = bot::HashText("text");
  p.fingerprint = p.input.Compute();
  return p;
}

// Makes a scene count as already analysed by storing a document for it ahead of the run. The
// ASSERT macros need a void function and leave this helper alone, not the test that called it.
void storeDocument(const std::string& root, const std::string& id) {
  const bot::AnalysisProvenance p = someProvenance();
  std::optional<bot::JSONMap> doc = bot::MergeProvenanceInto(kAnswer, p.input.scene_text_sha256, "", "", "", {},
                                                             std::nullopt, p.fingerprint, std::nullopt);
  ASSERT_TRUE(doc);
  ASSERT_TRUE(bot::AnalysisStore{root}.WriteAnalysisResult(base::Background(), "scene", id, *doc).ok());
}

// Turns a case into engine hooks. The hooks hold the harness by reference, so the configuration
// must not outlive it, and most copy the case. AfterSave, DebugLine and Ticker stay empty, which
// also exercises the engine without those optional hooks.
entityConfig scriptedConfig(Harness& h, const Case& c) {
  entityConfig cfg;
  cfg.KindName = "scene";
  cfg.DoneTitle = "Scene analysis complete";
  cfg.Now = steppingClock();
  const int n = c.entities;
  cfg.LoadEntities = [&h, n](const base::Context&, RunDeps&) -> base::Result<std::vector<EntityRef>> {
    std::vector<EntityRef> out;
    for (int i = 0; i < n; ++i) out.push_back({h.ids[i], "ROOM " + std::to_string(i + 1)});
    return out;
  };
  cfg.AnalyzeEntity = [&h, c](const base::Context&, RunDeps&, const std::string& id, const std::string&, int64_t index,
                              int64_t) -> base::Result<AnalysisResult> {
    // Recorded before the scripted failure, so a rate-limited entity still counts as attempted:
    // the 429 case expects both of its positions here.
    h.analysed.push_back(id);
    if (c.rate_limited.count(static_cast<int>(index))) {
      return bot::errors::NewBotErrorWithStatus(bot::errors::kCodeCallFailed, "provider answered 429", 429,
                                                base::Error::New("too many requests"));
    }
    bot::SceneAnalysis record;
    record.scene_id = id;
    record.mood = "calm";
    record.pacing = "slow";
    record.prompt_id = "scene-analysis";
    record.prompt_version = "1.0.0";
    AnalysisResult r;
    // Even with a raw answer the record below is filled in, which gives the engine something to
    // store when the answer cannot be parsed.
    r.LLMResponse = c.raw_answer ? "not json" : kAnswer;
    r.Analysis = record;
    r.Provenance = someProvenance();
    return r;
  };
  cfg.SaveAnalysis = [&h, c](const base::Context&, storage::Storage*, const AnalysisResult& r) -> base::Error {
    const std::string& id = std::get<bot::SceneAnalysis>(r.Analysis).scene_id;
    // The save hook receives the result without a position, so the failing entity is found by
    // comparing the record's scene id with the ids at the scripted positions.
    for (int i : c.save_fails) {
      if (h.ids[i] == id) return base::Error::New("disk full");
    }
    return {};
  };
  // With a raw answer the hook is left empty on purpose: the engine then tries to parse the
  // answer, fails on "not json", and falls back to the record with its provenance.
  if (!c.raw_answer) {
    cfg.BuildPayload = [](const AnalysisResult& r) {
      const bot::AnalysisProvenance& p = *r.Provenance;
      return bot::MergeProvenanceInto(r.LLMResponse, p.input.scene_text_sha256, "", "", "", {}, std::nullopt,
                                      p.fingerprint, std::nullopt);
    };
  }
  cfg.StaleEntities = [&h, c](RunDeps&, const std::vector<EntityRef>&) {
    ++h.stale_calls;
    std::vector<staleEntity> out;
    for (int i : c.stale) {
      // The index is 0-based and the report adds one: position 1 appears as "scene 2 ROOM 2".
      out.push_back({h.ids[i], i, "ROOM " + std::to_string(i + 1), "scene text changed"});
    }
    return out;
  };
  cfg.ResultFields = [](const AnalysisResult& r) {
    const auto& s = std::get<bot::SceneAnalysis>(r.Analysis);
    return resultRow{{"mood", rawText(s.mood)}, {"pacing", rawText(s.pacing)}};
  };
  // Set only when a case scripts such skips, so the other cases run with the hook absent. The
  // detail "nothing to read" shows up in the log line, while the summary counts the skip as "no
  // evidence".
  if (!c.no_evidence.empty()) {
    cfg.ShouldSkip = [&h, c](RunDeps&, const std::string& id, const std::string&) -> std::pair<bool, std::string> {
      for (int i : c.no_evidence) {
        if (h.ids[i] == id) return {true, "nothing to read"};
      }
      return {false, ""};
    };
  }
  return cfg;
}

// The fields an entity logger adds; the id placeholder is filled per case.
std::string ent(int i, int n) {
  // The placeholder is 0-based and index is 1-based: ent(0, 3) ends in "entity_id=<0> index=1
  // total=3".
  return " entity_type=scene entity_id=<" + std::to_string(i) + "> index=" + std::to_string(i + 1) +
         " total=" + std::to_string(n);
}

// Replaces "<i>" with the id of scene i.
std::string fill(std::string s, const std::vector<std::string>& ids) {
  // The mark includes both angle brackets, so <1> does not match inside <10>. Each search restarts
  // at the beginning of the string, which ends only because an id does not contain its own mark.
  for (size_t i = 0; i < ids.size(); ++i) {
    const std::string mark = "<" + std::to_string(i) + ">";
    for (size_t at = s.find(mark); at != std::string::npos; at = s.find(mark)) s.replace(at, mark.size(), ids[i]);
  }
  return s;
}

// The member order matters, since the line is compared as text. Whatever is passed as extra goes
// in before the closing brace and must therefore begin with a comma.
std::string progress(const std::string& status, int i, int n, const std::string& extra = "") {
  return "{\"type\":\"progress\",\"entity_type\":\"scene\",\"entity_id\":\"<" + std::to_string(i) +
         ">\",\"status\":\"" + status + "\",\"current\":" + std::to_string(i + 1) + ",\"total\":" + std::to_string(n) +
         extra + "}";
}

// Members are in alphabetical order, as the row comes out when it is parsed and marshalled again.
// The mood, pacing and prompt fields come from the record, so the row is the same whether or not
// the model's answer was JSON.
std::string completedRow(int i) {
  return "{\"mood\":\"calm\",\"pacing\":\"slow\",\"prompt_id\":\"scene-analysis\",\"prompt_version\":\"1.0.0\","
         "\"result_file\":\"analysis/scene/<" +
         std::to_string(i) + ">/scene.json\",\"run_id\":\"run-1\",\"scene_id\":\"<" + std::to_string(i) +
         ">\",\"status\":\"completed\"}";
}

const std::string kSkipDone = "INFO Skipping (already analyzed, use --force to re-analyze)";
// The long detail fills both "error" and "message", while "reason" keeps the short form that the
// skip breakdown counts.
const std::string kDoneDetail =
    ",\"error\":\"already analyzed, use --force to re-analyze\",\"message\":\"already analyzed, use --force to "
    "re-analyze\",\"reason\":\"already analyzed\"";

std::vector<Case> engineCases() {
  std::vector<Case> cases;
  {
    // An empty package still announces its plan and must print an empty array. No summary line
    // appears on the error stream, because --json reports through the output stream instead.
    Case c;
    c.name = "zero entities";
    c.json = true;
    c.json_progress = true;
    c.err = {"INFO Analyzing 0 scenes...", R"({"type":"plan","entity_type":"scene","total":0,"to_run":0})"};
    c.out = "[]\n";
    cases.push_back(c);
  }
  {
    // Nothing is left to run, yet each entity still gets its log line and its skipped progress
    // line, and the summary counts 3 skipped out of 3.
    Case c;
    c.name = "all done";
    c.entities = 3;
    c.done = {0, 1, 2};
    c.json_progress = true;
    c.err = {"INFO Analyzing 3 scenes...",
             "INFO All 3 scenes are already analyzed; nothing to do (use --force to re-analyze)",
             R"({"type":"plan","entity_type":"scene","total":3,"to_run":0})"};
    for (int i = 0; i < 3; ++i) {
      c.err.push_back(kSkipDone + ent(i, 3));
      c.err.push_back(progress("skipped", i, 3, kDoneDetail));
    }
    c.err.push_back(R"({"type":"summary","total":3,"analyzed":0,"skipped":3,"failed":0,"dropped":0})");
    cases.push_back(c);
  }
  {
    // Position 0 is done and position 1 is the first that is not, so the resume line says
    // "continuing from scene 2" although later scenes are done as well. Five done plus five
    // analysed make the total of 10.
    Case c;
    c.name = "five of ten done, alternating";
    c.entities = 10;
    c.done = {0, 2, 4, 6, 8};
    c.err = {"INFO Analyzing 10 scenes...", "INFO Resuming: 5 of 10 scenes already analyzed, continuing from scene 2"};
    for (int i = 0; i < 10; ++i) {
      c.err.push_back(i % 2 == 0 ? kSkipDone + ent(i, 10) : "INFO Analyzed in 0s" + ent(i, 10));
      if (i % 2 == 1) c.analysed.insert(i);
    }
    c.err.push_back("");
    c.out = "\nScene analysis complete\n  Total: 10\n  Analyzed: 5\n  Skipped: 5 (5 already analyzed)\n";
    cases.push_back(c);
  }
  {
    // Force ignores both the stored documents and the stale hook, so neither a resume line nor a
    // stale report appears. The skip test still applies: position 2 is skipped, giving 2 analysed
    // and 1 skipped.
    Case c;
    c.name = "force";
    c.entities = 3;
    c.done = {0, 1};
    c.stale = {1};
    c.force = true;
    c.no_evidence = {2};
    c.err = {"INFO Analyzing 3 scenes...", "INFO Analyzed in 0s" + ent(0, 3), "INFO Analyzed in 0s" + ent(1, 3),
             "INFO Skipping (nothing to read)" + ent(2, 3), ""};
    c.out = "\nScene analysis complete\n  Total: 3\n  Analyzed: 2\n  Skipped: 1 (1 no evidence)\n";
    c.analysed = {0, 1};
    cases.push_back(c);
  }
  {
    // All four scenes have documents, but refreshing takes the stale positions 1 and 3 out of the
    // done set. That leaves 2 of 4 done and position 1 as the first to run, hence "scene 2" in the
    // resume line.
    Case c;
    c.name = "refresh stale";
    c.entities = 4;
    c.done = {0, 1, 2, 3};
    c.stale = {1, 3};
    c.refresh = true;
    c.err = {"INFO Analyzing 4 scenes...",
             "INFO Resuming: 2 of 4 scenes already analyzed, continuing from scene 2",
             "WARN 2 scenes are stale and will be re-analysed",
             "WARN   scene 2 ROOM 2 — scene text changed",
             "WARN   scene 4 ROOM 4 — scene text changed",
             kSkipDone + ent(0, 4),
             "INFO Analyzed in 0s" + ent(1, 4),
             kSkipDone + ent(2, 4),
             "INFO Analyzed in 0s" + ent(3, 4),
             ""};
    c.out = "\nScene analysis complete\n  Total: 4\n  Analyzed: 2\n  Skipped: 2 (2 already analyzed)\n";
    c.analysed = {1, 3};
    cases.push_back(c);
  }
  {
    // Without the refresh flag a stale scene still counts as done: the run warns, names the flag
    // to use and analyses nothing.
    Case c;
    c.name = "stale without refresh";
    c.entities = 2;
    c.done = {0, 1};
    c.stale = {0, 1};
    c.err = {"INFO Analyzing 2 scenes...",
             "INFO All 2 scenes are already analyzed; nothing to do (use --force to re-analyze)",
             "WARN 2 scenes are stale and will NOT be re-analysed",
             "WARN   scene 1 ROOM 1 — scene text changed",
             "WARN   scene 2 ROOM 2 — scene text changed",
             "WARN Re-analyse them with --refresh-stale, or inspect with: zarnu-tools bot staleness",
             kSkipDone + ent(0, 2),
             kSkipDone + ent(1, 2),
             ""};
    c.out = "\nScene analysis complete\n  Total: 2\n  Analyzed: 0\n  Skipped: 2 (2 already analyzed)\n";
    cases.push_back(c);
  }
  {
    // The two failures weigh differently. The 429 fails its entity, sets the failure class and
    // makes the run end with an error. The failed save is only a warning: that entity is still
    // completed, counted as analysed and given its document. Elapsed time is one clock step
    // between two adjacent readings, 250 ms, which the log text shows as 0s.
    Case c;
    c.name = "429 and a failing save";
    c.entities = 2;
    c.json_progress = true;
    c.rate_limited = {0};
    c.save_fails = {1};
    c.err = {"INFO Analyzing 2 scenes...",
             R"({"type":"plan","entity_type":"scene","total":2,"to_run":2})",
             progress("analyzing", 0, 2),
             "ERROR Analysis failed after 0s: provider answered 429: too many requests" + ent(0, 2),
             progress("failed", 0, 2,
                      ",\"error\":\"provider answered 429: too many requests\",\"elapsed_ms\":250,"
                      "\"failure_class\":\"rate_limited\""),
             progress("analyzing", 1, 2),
             "INFO Analyzed in 0s" + ent(1, 2),
             "WARN Failed to save scene analysis: disk full" + ent(1, 2),
             progress("completed", 1, 2, ",\"elapsed_ms\":250"),
             R"({"type":"summary","total":2,"analyzed":1,"skipped":0,"failed":1,"dropped":0})"};
    c.error = "1 of 2 scenes failed; see the run's output for each failure";
    c.analysed = {0, 1};
    cases.push_back(c);
  }
  {
    // The row is an ordinary completed one; the difference lies in the stored document, which is
    // checked for the record's mood after the run.
    Case c;
    c.name = "a non-JSON answer";
    c.entities = 1;
    c.json = true;
    c.raw_answer = true;
    c.err = {"INFO Analyzing 1 scenes...", "INFO Analyzed in 0s" + ent(0, 1), ""};
    c.rows = {completedRow(0)};
    c.analysed = {0};
    cases.push_back(c);
  }
  {
    // The skipped row carries a reason but no result file, and the row order follows the entity
    // list. Position 0 is the first to run, so the resume line names scene 1.
    Case c;
    c.name = "json with json progress";
    c.entities = 2;
    c.done = {1};
    c.json = true;
    c.json_progress = true;
    c.err = {"INFO Analyzing 2 scenes...",
             "INFO Resuming: 1 of 2 scenes already analyzed, continuing from scene 1",
             R"({"type":"plan","entity_type":"scene","total":2,"to_run":1})",
             progress("analyzing", 0, 2),
             "INFO Analyzed in 0s" + ent(0, 2),
             progress("completed", 0, 2, ",\"elapsed_ms\":250"),
             kSkipDone + ent(1, 2),
             progress("skipped", 1, 2, kDoneDetail)};
    c.rows = {completedRow(0),
              "{\"reason\":\"already analyzed\",\"run_id\":\"run-1\",\"scene_id\":\"<1>\",\"status\":\"skipped\"}"};
    c.analysed = {0};
    cases.push_back(c);
  }
  return cases;
}

TEST(AnalyzeAllEngineTest, ScriptedRuns) {
  ux::SetColorEnabled(false);
  bot::SetRunID("run-1");
  const std::string screenplay = tenScenes();
  for (const Case& c : engineCases()) {
    SCOPED_TRACE(c.name);
    // Each case imports its own package, so documents written by one case cannot make the next one
    // resume.
    Harness h(screenplay);
    ASSERT_EQ(h.ids.size(), 10u);
    for (int i : c.done) storeDocument(h.root, h.ids[i]);
    h.run->Force = c.force;
    h.run->RefreshStale = c.refresh;
    h.run->JSONOutput = c.json;
    h.run->JSONProgress = c.json_progress;
    const base::Error err = runAllEntities(base::Background(), *h.run, scriptedConfig(h, c));
    EXPECT_EQ(err.message(), c.error);
    std::vector<std::string> want;
    for (const std::string& line : c.err) want.push_back(fill(line, h.ids));
    // This closes the run, so the captured output and the documents are looked at after the
    // diagnostics have been written.
    EXPECT_EQ(h.errLines(), want);
    if (c.json) {
      std::vector<bot::JSONMap> rows;
      ASSERT_FALSE(jsonx::Unmarshal(h.out->Text(), &rows)) << h.out->Text();
      std::vector<std::string> got;
      // Rows are parsed and marshalled again before the comparison, so spacing and line breaks of
      // the printed array do not matter, but its order does.
      for (const bot::JSONMap& row : rows) got.push_back(*jsonx::Marshal(row));
      std::vector<std::string> want_rows;
      for (const std::string& row : c.rows) want_rows.push_back(fill(row, h.ids));
      EXPECT_EQ(got, want_rows);
      // Both row lists are empty here, so the comparison above says nothing about the printed
      // form; this pins the text to "[]".
      if (c.rows.empty()) {
        EXPECT_EQ(h.out->Text(), c.out);
      }
    } else {
      EXPECT_EQ(h.out->Text(), c.out);
    }
    std::vector<std::string> analysed;
    for (int i : c.analysed) analysed.push_back(h.ids[i]);
    EXPECT_EQ(h.analysed, analysed);
    // The hook is asked once for the whole run, even with no entities, and not at all when
    // everything is redone anyway.
    EXPECT_EQ(h.stale_calls, c.force ? 0 : 1);
    // Every analysed entity's document is written; a raw answer stores the
    // record itself.
    for (int i : c.analysed) {
      // A rate-limited entity has no result to store. One whose save failed is not exempt: its
      // document must exist all the same.
      if (c.rate_limited.count(i)) continue;
      base::Result<std::optional<std::string>> doc =
          h.run->AnalysisStore.ReadAnalysisResult(base::Background(), "scene", h.ids[i]);
      ASSERT_TRUE(doc.ok() && doc->has_value());
      if (c.raw_answer) {
        EXPECT_NE((*doc)->find("\"mood\":\"calm\""), std::string::npos) << **doc;
      }
      { EXPECT_NE((*doc)->find("\"_provenance\""), std::string::npos) << **doc; }
    }
  }
}

TEST(AnalyzeAllEngineTest, BarsOnATerminalOnly) {
  ux::SetColorEnabled(false);
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  Harness h(tenScenes());
  // Replaces the harness's run, whose error stream is a capture writer, with one that writes to a
  // terminal; the same engine then draws bars. The warn level keeps the per-entity info lines out
  // of the text searched below.
  h.run = std::make_unique<RunDeps>();
  h.run->ScreenplayPath = h.root;
  h.run->AnalysisStore = bot::AnalysisStore{h.root};
  h.run->Out = h.out;
  h.run->ErrOut = std::make_shared<osFileWriter>(slave, "pty");
  h.run->Logger = logging::New(h.run->diagWriter(), "warn", "text", "", false, false);
  Case c;
  c.entities = 2;
  ASSERT_FALSE(runAllEntities(base::Background(), *h.run, scriptedConfig(h, c)));
  h.run->Close();
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  // The master end is non-blocking by now and the run is closed, so the loop takes all that was
  // written and ends when a read would have to wait, instead of hanging on the still open slave
  // end.
  std::string seen;
  char buf[4096];
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) seen.append(buf, static_cast<size_t>(n));
  ::close(master);
  ::close(slave);
  EXPECT_NE(seen.find("\rScenes: "), std::string::npos) << seen;
  EXPECT_NE(seen.find(" 2/2 (100%)"), std::string::npos) << seen;
}

// A terminal that takes its time over each write, as a loaded machine's
// does: the drain thread is still writing when the run reaches its summary.
class slowTerminal : public osFileWriter {
 public:
  using osFileWriter::osFileWriter;
  base::Error Write(std::string_view bytes) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return osFileWriter::Write(bytes);
  }
};

// A ticker whose first two waits tick at once, so every entity's clock
// draws twice, and whose next wait lasts until the clock stops.
class twoTicks : public clockTicker {
 public:
  // Returns true for the first two calls, taking the count from 0 to 2, and false once the clock
  // is stopped. The hour is just a long wait that is repeated until the stop arrives, so no
  // further tick can add a draw.
  bool Wait(const clockStop& stop) override {
    if (ticks_ < 2) return ++ticks_ > 0;
    while (!stop.WaitFor(std::chrono::hours(1))) {
    }
    return false;
  }

 private:
  int ticks_ = 0;
};

// Busy loops on every core while it lives.
class busyCores {
 public:
  busyCores() {
    // hardware_concurrency may return 0 when the count is unknown, so at least two threads are
    // started.
    const unsigned n = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
      threads_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  // The flag must be set before the joins, or the loops would not end. It guards no other data,
  // which is why the loops can read it with relaxed order.
  ~busyCores() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

TEST(AnalyzeAllEngineTest, AtATerminalTheSummaryFollowsTheBarsLineAndNothingOfTheClock) {
  // The output and the error stream are one terminal, as in a person's
  // shell: what the terminal shows after the summary is nothing of the
  // bar or of the clock, however the threads are scheduled.
  ux::SetColorEnabled(false);
  // One package serves all the attempts, so from the second attempt on every scene already has a
  // document; Force below makes each attempt analyse them again.
  Harness h(tenScenes());
  busyCores load;
  for (int attempt = 0; attempt < 20; ++attempt) {
    SCOPED_TRACE("run " + std::to_string(attempt + 1));
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // Raw mode stops the terminal from turning each "\n" into "\r\n". Without it the check that no
    // carriage return follows the summary would fail on the summary's own line ends.
    struct termios raw;
    ASSERT_EQ(::tcgetattr(slave, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
    // The reader takes what the terminal shows up to the mark written
    // after the run.
    const std::string mark = "<the run has ended>";
    std::string seen;
    // Reads while the run is writing, so the terminal's limited buffer cannot fill up and block
    // the run. The whole text is searched each time because the mark may be split over two reads.
    // The text belongs to this thread until the join.
    std::thread reader([master, &seen, &mark] {
      char buf[4096];
      while (seen.find(mark) == std::string::npos) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<size_t>(n));
      }
    });
    h.run = std::make_unique<RunDeps>();
    h.run->ScreenplayPath = h.root;
    h.run->AnalysisStore = bot::AnalysisStore{h.root};
    h.run->Force = true;
    h.run->Out = std::make_shared<logging::FdWriter>(slave, "pty");
    h.run->ErrOut = std::make_shared<slowTerminal>(slave, "pty");
    h.run->Logger = logging::New(h.run->diagWriter(), "info", "text", "", false, false);
    Case c;
    c.entities = 3;
    entityConfig cfg = scriptedConfig(h, c);
    // The stepping clock changes its time without a lock, so sharing it with the clock thread
    // would be a data race; an empty clock selects the steady one.
    cfg.Now = nullptr;  // the clock thread reads the time too
    cfg.Ticker = [] { return std::make_unique<twoTicks>(); };
    // The checks from here to the join are EXPECT, not ASSERT: returning early would destroy a
    // thread that is still joinable, which ends the process.
    EXPECT_FALSE(runAllEntities(base::Background(), *h.run, cfg));
    // Must come before the mark is written, so that diagnostics still in the queue land ahead of
    // it and are part of what the reader collects.
    h.run->Close();
    EXPECT_EQ(::write(slave, mark.data(), mark.size()), static_cast<ssize_t>(mark.size()));
    reader.join();
    ::close(slave);
    ::close(master);
    seen.erase(seen.find(mark));

    // The summary begins with a newline of its own, so the match starts there and the newline that
    // ends the last bar stays in the part before it.
    const size_t summary = seen.find("\nScene analysis complete\n");
    ASSERT_NE(summary, std::string::npos) << seen;
    // Each entity's bars at its start and end and its clock's two draws
    // came before it, the last bar ended by the run's newline.
    const std::string before = seen.substr(0, summary);
    size_t draws = 0;
    for (size_t at = before.find("\rScenes: "); at != std::string::npos; at = before.find("\rScenes: ", at + 1)) {
      ++draws;
    }
    // Three entities with a bar at the start, a bar at the end and two clock draws each make at
    // least 12.
    EXPECT_GE(draws, 3u * 4) << seen;
    const size_t last_bar = before.rfind("\rScenes: ");
    const std::string last = before.substr(last_bar);
    EXPECT_NE(last.find(" 3/3 (100%)"), std::string::npos) << seen;
    EXPECT_EQ(last.back(), '\n') << seen;
    // Exactly one newline after the last bar means that no log line slipped in between that bar
    // and the summary.
    EXPECT_EQ(std::count(last.begin(), last.end(), '\n'), 1) << seen;
    const std::string after = seen.substr(summary);
    EXPECT_EQ(after.find('\r'), std::string::npos) << seen;
    EXPECT_EQ(after.find("Scenes:"), std::string::npos) << seen;
    EXPECT_NE(after.find("  Analyzed: 3\n"), std::string::npos) << seen;
  }
}

TEST(AnalyzeAllEngineTest, SkipReasonBreakdown) {
  auto row = [](const char* status, const char* reason) {
    resultRow r{{"status", rawText(status)}};
    if (reason != nullptr) r["reason"] = rawText(reason);
    return r;
  };
  struct BreakdownCase {
    std::vector<resultRow> rows;
    std::string want;
  };
  // Rows that are not skipped add nothing, and with no skipped row the fallback text is returned.
  // The second-last case keeps the order of first appearance, so 3 and 1 come from five rows of
  // which one failed. In the last case a missing reason, an empty one and the number 7, which is
  // not a string, all fall under "unspecified".
  const BreakdownCase cases[] = {
      {{}, "already analyzed"},
      {{row("completed", nullptr)}, "already analyzed"},
      {{row("skipped", "already analyzed"), row("skipped", "no evidence"), row("skipped", "already analyzed"),
        row("failed", nullptr), row("skipped", "already analyzed")},
       "3 already analyzed, 1 no evidence"},
      {{row("skipped", nullptr), row("skipped", ""), resultRow{{"status", rawText("skipped")}, {"reason", {"7"}}}},
       "3 unspecified"},
  };
  for (const BreakdownCase& c : cases) EXPECT_EQ(skipReasonBreakdown(c.rows), c.want);
}

TEST(AnalyzeAllEngineTest, PayloadWriter) {
  base::ScopedTempDir tmp;
  const std::string root = bot::ImportFixture(tmp.path(), tenScenes());
  const std::string id = bot::SceneIDs(root)[0];
  const bot::AnalysisStore store{root};
  // The missing payload is reported before anything is stored, so an id that is not in the package
  // does not change the message.
  EXPECT_EQ(writeAnalysisPayload(base::Background(), store, "character", "char_x", std::nullopt).message(),
            "write character analysis char_x: the model response is not a JSON object, so its provenance cannot be "
            "recorded");
  const bot::AnalysisProvenance p = someProvenance();
  std::optional<bot::JSONMap> doc = bot::MergeProvenanceInto(kAnswer, p.input.scene_text_sha256, "", "", "", {},
                                                             std::nullopt, p.fingerprint, std::nullopt);
  EXPECT_FALSE(writeAnalysisPayload(base::Background(), store, "scene", id, doc));
  EXPECT_TRUE(tools::tolqpkg::GetAnalysis(base::Background(), root, "scene", id).ok());
  const base::Error refused = writeAnalysisPayload(base::Background(), store, "widget", id, doc);
  // Only the start of the message is checked, which is the wrapper this code adds; the rest comes
  // from the store's refusal of an unknown kind.
  EXPECT_EQ(refused.message().rfind("write widget analysis " + id + ": ", 0), 0u) << refused.message();
}

}  // namespace
}  // namespace tools::botcmd::commands
