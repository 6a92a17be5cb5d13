/*
 * Drives scene reads through planning, admission, rendering and assembly against a real journal
 * and engine in a temporary directory, with a worker thread in the provider's place. A plan
 * freezes a scene's spoken lines, an admission lets it run, and the run sends each line to the
 * engine, saves its take and then writes the scene take. Tests cut a run off at a named checkpoint
 * and run it again, with or without leave to submit new work, to see what the journal, the package
 * and the engine agree on. The same runtime is also driven through the HTTP handlers. The last
 * tests check the audio and strict JSON checks alone, without the fixture.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "base/fileio.h"
#include "base/sha256.h"
#include "base/tempdir_testing.h"
#include "base/thread.h"
#include "base/timescale_testing.h"
#include "synth/engine_testing.h"
#include "synth/wire.h"
#include "tolqprotocol/library.h"
#include "tolqprotocol/media/scene_take.h"
#include "tolqprotocol/readmodel/read_model.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/store/listing.h"
#include "zarnud/internal/routes/scenereads/scene_routes.h"
#include "zarnud/internal/sceneread/journal_testing.h"
#include "zarnud/internal/synthd/scene_assembly.h"
#include "zarnud/internal/synthd/scene_runtime.h"
#include "zarnud/internal/synthd/synthd_testing.h"
#include "zarnud/internal/synthd/takes.h"
#include "zarnud/internal/synthd/worker.h"
#include "zarnud/internal/tolqdata/documents.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::synthd {
namespace {

// The voice given to every character before planning. Lines cast to it must plan as provider
// "local", which is what lets most tests admit a read without consent to hosted cost.
tolq::CharacterCasting kitten() {
  tolq::CharacterCasting c;
  c.voice_profile_id = "preset:kittentts:Bella";
  c.voice_profile_name = "Bella";
  return c;
}

// The sample package cast to a Kitten voice with a Kitten narrator, an
// engine whose queued renders a worker thread answers with a scripted clip,
// and a runtime over a journal of the test's own.
class SceneReadTest : public ::testing::Test {
 protected:
  // The order matters: the package is cast before anything is planned, the engine exists before
  // the runtime and the worker that share it, and the worker starts last. A failed ASSERT returns
  // early and leaves the later members unset, which TearDown allows for.
  void SetUp() override {
    tolq::InitLibrary();
    base::Result<std::string> root = tolqdatatest::ImportSample(tmp_.path());
    ASSERT_TRUE(root.ok()) << root.error().message();
    root_ = *root;
    // Character voices and the narrator's are set separately: action lines have no character of
    // their own, so a scene with action needs the narrator cast as well.
    base::Result<tolq::Model> model =
        tolqdatatest::CastEveryVoice(root_, kitten(), "preset:kittentts:Jasper", NewLedgerChange);
    ASSERT_TRUE(model.ok()) << model.error().message();
    for (const tolq::ModelCharacter& c : model->characters) characters_.push_back(c.id);
    // A small scene with both dialogue and action, no parenthetical.
    for (const tolq::ModelScene& s : model->scenes) {
      bool talk = false, act = false, aside = false;
      for (const tolq::ModelEvent& e : s.events) {
        talk |= e.kind == "dialogue";
        act |= e.kind == "action";
        aside |= !e.parenthetical.empty();
      }
      if (talk && act && !aside && s.events.size() <= 8) {
        scene_ = s;
        break;
      }
    }
    // The loop leaves scene_ empty when no scene of the sample fits, and every test below would
    // then plan a scene without an id.
    ASSERT_FALSE(scene_.id.empty());
    engine_ = TestEngine(tmp_.path() + "/engine");
    base::Result<std::unique_ptr<sceneread::Journal>> journal =
        sceneread::Journal::Open(tmp_.path() + "/scene-reads", sceneread::kTestKey, sceneread::DaemonOptions());
    ASSERT_TRUE(journal.ok());
    SceneReadParts parts;
    parts.journal = std::move(*journal);
    parts.engine = engine_;
    parts.story = std::make_shared<PackageStory>();
    resolver_ = std::make_shared<FakeResolver>();
    parts.profiles = resolver_;
    // As the daemon has it: the certified hosted speech profiles only.
    synth::Hosted hosted;
    hosted.profiles = synth::CertifiedGeminiProfiles();
    parts.hosted = std::make_shared<const synth::Hosted>(std::move(hosted));
    // One tick may wait up to an hour on the context, far beyond the 60 s that awaitStopped
    // allows, so no test depends on a tick coming round.
    parts.ticker = [](const base::Context& ctx) { return !ctx.WaitFor(std::chrono::hours(1)); };
    // Called with the name of each checkpoint a run reaches; an error returned here ends the run
    // at that point, as a crash would. The name is compared at the time of the call, so a test can
    // set stop_at_, run, clear it and run again on the same runtime.
    parts.fault = [this](std::string_view at) {
      return at == stop_at_ ? base::Error::New("stopped at " + std::string(at)) : base::Error();
    };
    runtime_ = std::make_shared<SceneReadRuntime>(std::move(parts));
    // Stands in for the daemon's synth worker: it polls the engine's queue until done_ is set. It
    // reads engine_ from its own thread, so engine_ must not be replaced while it runs.
    worker_ = std::thread([this] {
      while (!done_) {
        base::Result<std::optional<synth::Generation>> next = engine_->Next(base::Context());
        // A failed poll and an empty queue are handled alike, with a 10 ms pause and another try,
        // so an engine error shows up as a read that never completes rather than as a failure
        // here.
        if (!next.ok() || !*next) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        synth::ScriptedAdapter adapter;
        // Every render gives the same clip whatever the text. The saved-line test hashes an
        // identical TestWAV(24000, 1, 4800) to get the digest it expects, so the two calls must
        // change together.
        adapter.execute = [](auto&, auto&, auto&) -> base::Result<synth::Output> {
          return synth::Output{synth::TestWAV(24000, 1, 4800), "audio/wav"};
        };
        WorkerOptions o;
        o.engine = engine_;
        RunOneSynth(base::Context(), o, &adapter, **next);
        // Counts generations taken from the queue, whatever their outcome, so a line rendered
        // twice shows as a count above the number of lines.
        ++renders_;
      }
    });
  }

  // The flag goes up before the join, or the loop would never end. The joinable check covers a
  // SetUp that returned before starting the thread and the test that joins it itself; destroying a
  // thread still joinable would terminate the program.
  void TearDown() override {
    done_ = true;
    if (worker_.joinable()) worker_.join();
    // The runtime's hook reads stop_at_ through this, and stop_at_ is destroyed before runtime_,
    // so the runtime is closed here rather than left to its destructor.
    if (runtime_) (void)runtime_->Close();
  }

  // A plan of the scene, admitted.
  sceneread::Summary admitted() {
    base::Result<sceneread::ExecutionView> plan = runtime_->Prepare(base::Context(), root_, scene_.id, 0.5);
    EXPECT_TRUE(plan.ok()) << plan.error().message();
    // The key is new on each call ("key-1", then "key-2"), so a second call in the same test is a
    // separate admission and not a repeat of the first. The digest ties the admission to the plan
    // just prepared.
    base::Result<sceneread::Admission> a = runtime_->journal().Admit(
        base::Context(), plan->summary.id, plan->summary.digest, "key-" + std::to_string(++admissions_), false);
    EXPECT_TRUE(a.ok()) << a.error().message();
    return a->summary;
  }

  // Reads the record afresh from the journal, since a Summary held by a test does not follow later
  // runs. The record must exist: the result is dereferenced unchecked.
  sceneread::Summary now(const std::string& id) { return *runtime_->journal().Get(base::Context(), id); }

  // Waits (60 s at most) until no run of the record is in progress.
  void awaitStopped(const std::string& id) {
    // Running out of time is not reported here; the caller's next check of the record's state is
    // what fails.
    auto until = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(60));
    while (!runtime_->Stopped(id) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // The voice takes of an event.
  size_t takesOf(const std::string& event) {
    // A listing error counts as no takes, which expectCompleted then reports as a wrong count.
    base::Result<std::vector<std::string>> keys = tolq::ListWithin<tolq::VoiceTake>(base::Context(), root_, event);
    return keys.ok() ? keys->size() : 0;
  }

  // Every line recorded as its own take, each event holding takes takes.
  void expectCompleted(const sceneread::Summary& s, size_t takes = 1) {
    // The journal's word is checked against the package: each recorded take must load under its
    // event's id, and the scene take must hold as many lines as the summary. Takes pile up in the
    // package over repeated reads of one scene, so a caller on its third read passes 3.
    EXPECT_EQ(s.state, sceneread::kCompleted);
    for (const sceneread::LineSummary& ls : s.lines) {
      EXPECT_EQ(ls.state, sceneread::kLineRecorded) << ls.element_id;
      EXPECT_EQ(takesOf(ls.element_id), takes) << ls.element_id;
      EXPECT_TRUE(tolq::Load<tolq::VoiceTake>(base::Context(), root_, ls.element_id + "/" + ls.take_id).ok());
    }
    base::Result<tolq::Handle<tolq::SceneTake>> take =
        tolq::Load<tolq::SceneTake>(base::Context(), root_, scene_.id + "/" + s.scene_take_id);
    ASSERT_TRUE(take.ok()) << take.error().message();
    EXPECT_EQ(take->Value()->lines.size(), s.lines.size());
  }

  base::ScopedTempDir tmp_;
  std::string root_;
  std::vector<std::string> characters_;
  tolq::ModelScene scene_;
  std::shared_ptr<FakeResolver> resolver_;
  std::shared_ptr<synth::Engine> engine_;
  std::shared_ptr<SceneReadRuntime> runtime_;
  // The checkpoint at which a run stops; empty stops none. It is a plain string that the run's
  // thread reads, so change it only while no run is in progress.
  std::string stop_at_;
  std::atomic<bool> done_{false};
  // Atomic because the worker thread adds to it while the test's thread reads it.
  std::atomic<int> renders_{0};
  int admissions_ = 0;
  std::thread worker_;
};

TEST_F(SceneReadTest, APlanFreezesEverySpokenLine) {
  base::Result<sceneread::ExecutionView> view = runtime_->Prepare(base::Context(), root_, scene_.id, 0.5);
  ASSERT_TRUE(view.ok()) << view.error().message();
  EXPECT_EQ(view->summary.state, sceneread::kPrepared);
  EXPECT_EQ(view->plan.scene_heading, scene_.slugline);
  size_t spoken = 0;
  // Adds one for each event that is dialogue or action. These are the events that become lines;
  // the rest must turn up in the plan's skipped list, so no event is lost between the two.
  for (const tolq::ModelEvent& e : scene_.events) spoken += e.kind == "dialogue" || e.kind == "action";
  ASSERT_EQ(view->plan.lines.size(), spoken);
  for (const sceneread::PlannedLine& line : view->plan.lines) {
    ASSERT_TRUE(line.render) << line.element_id;
    EXPECT_EQ(line.render->provider.provider, "local");
    EXPECT_FALSE(line.reuse);
  }
  // With 6 events of which 4 are spoken, the plan must list 2 as skipped.
  EXPECT_EQ(view->plan.skipped.size(), scene_.events.size() - spoken);

  // A line's request: the attempt in its key and labels, local consent.
  synth::Request r = SceneEngineRequest(view->plan, view->summary, 0, 3);
  EXPECT_EQ(r.idempotency_key, "scene-read/" + view->summary.id + "/" + view->plan.lines[0].element_id + "/3");
  EXPECT_EQ(r.labels["attempt"], "3");
  // Consent is set on the request although nobody was asked, because the line is local; the hosted
  // test below shows the case where the caller must give it.
  EXPECT_TRUE(r.cost.unpriced_consent);
  EXPECT_EQ(r.labels.count("hosted_voice_profile"), 0u);
}

TEST_F(SceneReadTest, AnAdmittedReadEndsWithOneTakePerLineAndTheSceneTake) {
  sceneread::Summary s = admitted();
  runtime_->Run(s.id, true);
  sceneread::Summary done = now(s.id);
  expectCompleted(done);
  // Equal counts mean that no line was sent to the engine twice and none was filled from an
  // earlier take.
  EXPECT_EQ(renders_.load(), static_cast<int>(done.lines.size()));
  // Assembling again verifies the stored scene take and writes nothing.
  base::Result<sceneread::ExecutionView> view = runtime_->journal().Execution(base::Context(), s.id);
  ASSERT_TRUE(view.ok());
  EXPECT_EQ(view->summary.state, sceneread::kCompleted);
}

TEST_F(SceneReadTest, TwoStartsOfOneRecordGiveOneRunAndNoneAfterStop) {
  sceneread::Summary s = admitted();
  runtime_->Start(s.id, true);
  // The second call finds the record's run in progress and must not add another. A second run
  // would show in the takes per event or in the render count checked below.
  runtime_->Start(s.id, true);
  EXPECT_FALSE(runtime_->Stopped(s.id));
  awaitStopped(s.id);
  sceneread::Summary done = now(s.id);
  expectCompleted(done);
  EXPECT_EQ(renders_.load(), static_cast<int>(done.lines.size()));
  // After Stop the runtime takes no new runs: the Start that follows returns with nothing in
  // progress, so Stopped is true at once and no wait is needed.
  runtime_->Stop();
  runtime_->Start(s.id, true);
  EXPECT_TRUE(runtime_->Stopped(s.id));
}

// A read whose run cannot start is not left "running": with nothing in
// flight it waits partial for a resume, which completes it; with a line
// past its intent it is indeterminate.
TEST_F(SceneReadTest, AReadWhoseRunCannotStartIsNotLeftRunning) {
  sceneread::Summary s = admitted();
  {
    // Makes the start of a thread fail while in scope, so Start has to settle the record itself.
    // The count of 1 proves that the refusal was met and that the run did not simply finish early.
    base::ScopedThreadStartRefusal refuse;
    runtime_->Start(s.id, true);
    EXPECT_EQ(refuse.refused(), 1);
  }
  EXPECT_TRUE(runtime_->Stopped(s.id));
  sceneread::Summary left = now(s.id);
  ASSERT_EQ(left.state, sceneread::kPartial);
  EXPECT_EQ(renders_.load(), 0);
  // Resume names the digest, admission and revision of the state it continues from, so they come
  // from the summary read after the failed start, not from the one admitted() returned.
  base::Result<sceneread::Summary> resumed =
      runtime_->journal().Resume(base::Context(), s.id, left.digest, left.admission_id, left.revision);
  ASSERT_TRUE(resumed.ok()) << resumed.error().message();
  runtime_->Run(s.id, true);
  expectCompleted(now(s.id));

  stop_at_ = "after_intent";
  sceneread::Summary cut = admitted();
  runtime_->Run(cut.id, true);
  ASSERT_EQ(now(cut.id).state, sceneread::kRunning);
  stop_at_.clear();
  {
    base::ScopedThreadStartRefusal refuse;
    runtime_->Start(cut.id, false);
  }
  EXPECT_EQ(now(cut.id).state, sceneread::kIndeterminate);
}

TEST_F(SceneReadTest, ARunStoppedAtEachCheckpointIsPickedUpAgain) {
  // A run without submit (as recovery starts it) sends nothing new, so the
  // record waits "partial" for a resume, which completes it.
  struct Case {
    std::string checkpoint;
    std::string_view first_line;  // line 1's state after recovery
    uint64_t attempts;            // line 1's attempts once completed
  };
  const Case cases[] = {
      {"before_intent", sceneread::kLinePending, 1},
      {"after_intent", sceneread::kLineFailedNoWork, 2},  // a local attempt the engine never received
      {"after_accept", sceneread::kLineRecorded, 1},
      {"after_line_commit", sceneread::kLineRecorded, 1},
  };
  // The cases share one package and one scene, so each completed read adds a take to every event:
  // the first case expects 1 per event, the fourth expects 4.
  size_t takes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.checkpoint);
    stop_at_ = c.checkpoint;
    sceneread::Summary s = admitted();
    runtime_->Run(s.id, true);
    EXPECT_EQ(now(s.id).state, sceneread::kRunning);
    stop_at_.clear();
    runtime_->Run(s.id, false);
    sceneread::Summary recovered = now(s.id);
    ASSERT_EQ(recovered.state, sceneread::kPartial);
    EXPECT_EQ(recovered.lines[0].state, c.first_line);
    base::Result<sceneread::Summary> resumed =
        runtime_->journal().Resume(base::Context(), s.id, recovered.digest, recovered.admission_id, recovered.revision);
    ASSERT_TRUE(resumed.ok()) << resumed.error().message();
    runtime_->Run(s.id, true);
    sceneread::Summary done = now(s.id);
    expectCompleted(done, ++takes);
    EXPECT_EQ(done.lines[0].attempt, c.attempts);
  }
}

// The stop falls between saving the scene take in the package and recording it in the journal.
// Recovery must find the stored take and complete the read without leave to submit, so the render
// count stays put and each event keeps its single take.
TEST_F(SceneReadTest, AnAssemblyAlreadyRecordedIsVerifiedNotRewritten) {
  stop_at_ = "after_scene_commit";
  sceneread::Summary s = admitted();
  runtime_->Run(s.id, true);
  EXPECT_EQ(now(s.id).state, sceneread::kRunning);
  stop_at_.clear();
  int before = renders_.load();
  runtime_->Run(s.id, false);
  expectCompleted(now(s.id));
  EXPECT_EQ(renders_.load(), before);
}

TEST_F(SceneReadTest, ATakeThatDiffersFromItsLineFailsTheSavedLineCheck) {
  // Stopped once line 1's take is saved but not yet recorded.
  stop_at_ = "after_line_commit";
  sceneread::Summary s = admitted();
  runtime_->Run(s.id, true);
  base::Result<sceneread::ExecutionView> view = runtime_->journal().Execution(base::Context(), s.id);
  ASSERT_TRUE(view.ok());
  base::Result<std::optional<std::string>> saved = SavedSceneLine(base::Context(), 0, *view);
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  ASSERT_TRUE(*saved);
  EXPECT_EQ(**saved, base::Sha256Hex(synth::TestWAV(24000, 1, 4800)));
  struct Case {
    std::string name;
    std::function<void(sceneread::ExecutionView&)> change;
    const base::Error& want;
  };
  // Each case changes one field in a fresh copy of the view. A take that belongs to other text,
  // another generation or another workflow is a conflict, while audio that does not match the
  // digest already recorded is a storage error.
  const Case cases[] = {
      {"text edited", [](auto& v) { v.plan.lines[0].render->speech.text += " (edited)"; }, sceneread::ErrConflict()},
      {"another generation", [](auto& v) { v.summary.lines[0].generation_id = "gen_other"; }, sceneread::ErrConflict()},
      {"another workflow", [](auto& v) { v.summary.id = "scene_take_other"; }, sceneread::ErrConflict()},
      {"another recorded digest", [](auto& v) { v.summary.lines[0].content_hash = std::string(64, 'a'); },
       sceneread::ErrStorage()},
  };
  for (const Case& c : cases) {
    sceneread::ExecutionView changed = *view;
    c.change(changed);
    base::Result<std::optional<std::string>> got = SavedSceneLine(base::Context(), 0, changed);
    EXPECT_TRUE(!got.ok() && base::Is(got.error(), c.want)) << c.name;
  }

  // The package's files edited by hand, each put back after its check.
  const sceneread::LineSummary& line = view->summary.lines[0];
  struct Edit {
    std::string name, path;
    std::function<void(tolq::JsonValue&)> change;
  };
  const Edit edits[] = {
      {"the take's text", root_ + "/story/event/" + line.element_id + "/audio/" + line.take_id + ".json",
       [](tolq::JsonValue& v) { v.object["text"].string += " (edited)"; }},
      {"a key the provenance does not have", root_ + "/media.json",
       [&line](tolq::JsonValue& v) {
         for (tolq::JsonValue& a : v.object["assets"].array) {
           // media.json lists the package's other assets too, so only the one behind this line's
           // take is changed.
           if (a.object["id"].string != line.media_id) continue;
           a.object["context"].object["sceneRead"].object["reviewed"] = tolq::JsonValue::Bool(true);
         }
       }},
  };
  for (const Edit& e : edits) {
    base::Result<std::string> kept = base::ReadFile(e.path);
    ASSERT_TRUE(kept.ok()) << e.name << ": " << kept.error().message();
    tolq::JsonValue v;
    ASSERT_FALSE(v.UnmarshalJSON(*kept, jsonx::Strict())) << e.name;
    e.change(v);
    std::string edited;
    ASSERT_FALSE(v.MarshalJSON(&edited)) << e.name;
    // Guards against an edit that missed its target, such as an asset id not found: the file would
    // be unchanged and the check after it would prove nothing.
    ASSERT_NE(edited, *kept) << e.name;
    std::ofstream(e.path, std::ios::binary | std::ios::trunc) << edited;
    base::Result<std::optional<std::string>> got = SavedSceneLine(base::Context(), 0, *view);
    EXPECT_TRUE(!got.ok() && base::Is(got.error(), sceneread::ErrConflict()))
        << e.name << ": " << (got.ok() ? "accepted" : got.error().message());
    std::ofstream(e.path, std::ios::binary | std::ios::trunc) << *kept;
  }
  // With both files put back the line is accepted again, so the refusals came from the edits and
  // not from damage left by an earlier one.
  EXPECT_TRUE(SavedSceneLine(base::Context(), 0, *view).ok());
}

TEST_F(SceneReadTest, TwoMatchingGenerationsGiveNoReceipt) {
  base::Result<sceneread::ExecutionView> view = runtime_->Prepare(base::Context(), root_, scene_.id, 0.5);
  ASSERT_TRUE(view.ok());
  // The worker is stopped first so that the accepted generations stay as the engine queued them
  // while they are looked up.
  done_ = true;
  worker_.join();
  synth::Request r = SceneEngineRequest(view->plan, view->summary, 0, 1);
  // Fills in what a run would have journaled for attempt 1, the attempt number and the digest of
  // the request sent; the lookup has these to match a generation by.
  view->summary.lines[0].attempt = 1;
  view->summary.lines[0].engine_request_digest = *synth::Digest(r);
  ASSERT_TRUE(engine_->Accept(base::Context(), r).ok());
  base::Result<std::optional<synth::Generation>> one =
      SceneReceipt(base::Context(), *engine_, 0, view->plan, view->summary);
  ASSERT_TRUE(one.ok());
  EXPECT_TRUE(*one);
  // Only the key differs, so the engine takes it as a second generation that still matches the
  // line. The lookup then succeeds with no receipt, since it cannot tell which of the two belongs
  // to the attempt.
  r.idempotency_key += "-again";
  ASSERT_TRUE(engine_->Accept(base::Context(), r).ok());
  base::Result<std::optional<synth::Generation>> two =
      SceneReceipt(base::Context(), *engine_, 0, view->plan, view->summary);
  ASSERT_TRUE(two.ok());
  EXPECT_FALSE(*two);
}

// Gives the raw JSON text of a top-level key, so a string keeps its quotes and can be pasted
// straight into another request body. A body that does not parse is not reported; the comparison
// at the caller fails instead.
std::string member(const std::string& body, const std::string& name) {
  std::map<std::string, jsonx::RawValue> m;
  (void)jsonx::Unmarshal(body, &m);
  return m[name].text;
}

TEST_F(SceneReadTest, PlanningAndAdmittingOverHTTP) {
  server::Handler plans = ScenePlansHandler(runtime_);
  server::Handler plan_detail = ScenePlanDetailHandler(runtime_);
  server::Handler takes = SceneTakesHandler(runtime_);
  server::Handler detail = SceneTakeDetailHandler(runtime_);
  const std::string scope = R"("project":")" + root_ + R"(","sceneId":")" + scene_.id + "\"";
  Answer planned = Call(plans, "POST", "/api/synth/scene-read-plans", "{" + scope + R"(,"pauseSeconds":0.5})");
  ASSERT_EQ(planned.status, 200) << planned.body;
  EXPECT_EQ(member(planned.body, "approval"), R"("none")");
  const std::string id = member(planned.body, "planId");
  // Drops the surrounding quotes for use in a path: "abc" in quotes, 5 characters, gives the 3
  // from index 1.
  const std::string raw = id.substr(1, id.size() - 2);
  const std::string query = "?project=" + root_ + "&sceneId=" + scene_.id;
  // Leaves the object open, so a case can add a cost member, or close it and append a second
  // value.
  auto admission = [&](const std::string& approval) {
    return "{" + scope + R"(,"planId":)" + id + R"(,"planDigest":)" + member(planned.body, "planDigest") +
           R"(,"approvalScope":)" + approval + R"(,"idempotencyKey":"k1")";
  };
  const std::string invalid = R"({"error":{"code":"INVALID_INPUT","message":"A valid scene read scope and exact )"
                              R"(approval are required."}})"
                              "\n";
  struct Refusal {
    std::string name;
    server::Handler handler;
    std::string method, path, body;
    int status;
    std::string code;
  };
  // All of these run against the one prepared plan and none may change it, since the admission
  // after the loop still has to succeed. The oversized body is 1048577 bytes, one more than 1 MiB.
  // A scope made for another digest is well formed, so it is a conflict (409) and not invalid
  // input (400).
  const Refusal refusals[] = {
      {"an unknown key", plans, "POST", "/api/synth/scene-read-plans", "{" + scope + R"(,"pause_seconds":0.5})", 400,
       "INVALID_INPUT"},
      {"a second value", takes, "POST", "/api/synth/scene-takes",
       admission(member(planned.body, "approvalScope")) + "} {}", 400, "INVALID_INPUT"},
      {"over 1 MiB", takes, "POST", "/api/synth/scene-takes", std::string((1 << 20) + 1, ' '), 400, "INVALID_INPUT"},
      {"a borrowed scope", takes, "POST", "/api/synth/scene-takes",
       admission("\"" + ApprovalScope("sha256:other") + "\"") + "}", 409, "SCENE_READ_CONFLICT"},
      {"a ceiling", takes, "POST", "/api/synth/scene-takes",
       admission(member(planned.body, "approvalScope")) +
           R"(,"cost":{"unpriced_consent":true,"ceiling":{"amount":1,"unit":"usd"}}})",
       400, "INVALID_INPUT"},
      {"another scene", plan_detail, "GET",
       "/api/synth/scene-read-plans/" + raw + "?project=" + root_ + "&sceneId=scene_other", "", 404,
       "SCENE_READ_NOT_FOUND"},
      {"deleting an unexpired plan", detail, "DELETE", "/api/synth/scene-takes/" + raw + query, "", 409,
       "SCENE_READ_BLOCKED"},
      {"an unsupported suffix", detail, "GET", "/api/synth/scene-takes/" + raw + "/waveform" + query, "", 405,
       "METHOD_NOT_ALLOWED"},
  };
  for (const Refusal& c : refusals) {
    Answer a = Call(c.handler, c.method, c.path, c.body);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body;
    EXPECT_NE(a.body.find(R"("code":")" + c.code + "\""), std::string::npos) << c.name << ": " << a.body;
  }
  EXPECT_EQ(Call(plans, "POST", "/api/synth/scene-read-plans", "{" + scope + R"(,"pause_seconds":0.5})").body, invalid);

  const std::string body = admission(member(planned.body, "approvalScope")) + "}";
  Answer first = Call(takes, "POST", "/api/synth/scene-takes", body);
  ASSERT_EQ(first.status, 202) << first.body;
  // The same body carries the same idempotency key, so a client that repeats its request gets the
  // first admission back and not a second read.
  Answer again = Call(takes, "POST", "/api/synth/scene-takes", body);
  ASSERT_EQ(again.status, 202) << again.body;
  EXPECT_EQ(member(again.body, "admissionId"), member(first.body, "admissionId"));
  // The 202 only says that the read was admitted; the run goes on in the background, so the state
  // is asked for after it stops.
  awaitStopped(raw);
  Answer view = Call(detail, "GET", "/api/synth/scene-takes/" + raw + query);
  EXPECT_EQ(member(view.body, "state"), R"("completed")") << view.body;
  const std::string n = std::to_string(now(raw).lines.size());
  // For a scene of 3 lines this is total 3, reused 0, completed 3, remaining 0.
  EXPECT_EQ(member(view.body, "counts"), R"({"total":)" + n + R"(,"reused":0,"completed":)" + n + R"(,"remaining":0})");
  Answer listed = Call(takes, "GET", "/api/synth/scene-takes" + query);
  EXPECT_EQ(member(listed.body, "reading"), "[]");
  EXPECT_NE(member(listed.body, "takes").find(R"("id":)" + id), std::string::npos) << listed.body;
  Answer audio = Call(detail, "GET", "/api/synth/scene-takes/" + raw + "/audio" + query);
  EXPECT_EQ(audio.status, 200);
  EXPECT_EQ(audio.content_type, "audio/wav");
  // Once admitted, the plan is gone as a plan (410) and the record is served as a scene take under
  // the same id.
  EXPECT_EQ(Call(plan_detail, "GET", "/api/synth/scene-read-plans/" + raw + query).status, 410);
}

TEST_F(SceneReadTest, AHostedReadNeedsConsentAndALineCutShortAfterItsIntentIsIndeterminate) {
  // Every line voiced by a designed voice of a hosted provider.
  resolver_->Set("voice_profile_bound", BoundProfileJSON("voice_profile_bound"));
  tolq::CharacterCasting bound;
  bound.voice_profile_id = "voice_profile_bound";
  bound.voice_profile_name = "Ada";
  for (const std::string& c : characters_) {
    ASSERT_FALSE(tolqdata::WriteCasting(base::Context(), root_, c, bound, NewLedgerChange()));
  }
  // The narrator needs the hosted voice too; otherwise the action lines would stay local and
  // newHosted would fall short of the total.
  ASSERT_TRUE(tolqdata::UpdateInfo(
                  base::Context(), root_,
                  [](tolq::Info* info) { info->narrator_voice_profile_id = "voice_profile_bound"; }, NewLedgerChange())
                  .ok());
  server::Handler plans = ScenePlansHandler(runtime_);
  server::Handler takes = SceneTakesHandler(runtime_);
  const std::string scope = R"("project":")" + root_ + R"(","sceneId":")" + scene_.id + "\"";
  Answer planned = Call(plans, "POST", "/api/synth/scene-read-plans", "{" + scope + R"(,"pauseSeconds":0.5})");
  ASSERT_EQ(planned.status, 200) << planned.body;
  EXPECT_EQ(member(planned.body, "approval"), R"("unpriced")");
  const std::string id = member(planned.body, "planId");
  const std::string raw = id.substr(1, id.size() - 2);
  const size_t lines = now(raw).lines.size();
  EXPECT_EQ(member(planned.body, "counts"), R"({"total":)" + std::to_string(lines) + R"(,"reused":0,"newLocal":0,)" +
                                                R"("newHosted":)" + std::to_string(lines) + "}");
  const std::string admission = "{" + scope + R"(,"planId":)" + id + R"(,"planDigest":)" +
                                member(planned.body, "planDigest") + R"(,"approvalScope":)" +
                                member(planned.body, "approvalScope") + R"(,"idempotencyKey":"k1")";
  // Leaving the cost out and refusing consent outright are treated alike, and the plan stays
  // prepared, so it can still be admitted with consent below.
  for (const std::string& cost : {std::string(), std::string(R"(,"cost":{"unpriced_consent":false})")}) {
    Answer refused = Call(takes, "POST", "/api/synth/scene-takes", admission + cost + "}");
    EXPECT_EQ(refused.status, 400) << cost;
    EXPECT_EQ(refused.body, R"({"error":{"code":"INVALID_INPUT","message":"A valid scene read scope and exact )"
                            R"(approval are required."}})"
                            "\n")
        << cost;
  }
  EXPECT_EQ(now(raw).state, sceneread::kPrepared);

  // Stopped once line 1's intent is journaled, before the engine has it:
  // whether a hosted provider started work cannot be known.
  stop_at_ = "after_intent";
  Answer admitted = Call(takes, "POST", "/api/synth/scene-takes", admission + R"(,"cost":{"unpriced_consent":true}})");
  ASSERT_EQ(admitted.status, 202) << admitted.body;
  awaitStopped(raw);
  EXPECT_EQ(now(raw).state, sceneread::kRunning);
  stop_at_.clear();
  // The same stop on a local line ends as failed without work and can be resumed. For a hosted
  // line a missing engine record does not settle it, so both the line and the read become
  // indeterminate.
  runtime_->Run(raw, false);
  sceneread::Summary recovered = now(raw);
  EXPECT_EQ(recovered.state, sceneread::kIndeterminate);
  EXPECT_EQ(recovered.lines[0].state, sceneread::kLineIndeterminate);
  EXPECT_EQ(renders_.load(), 0);
  // The digest, admission and revision are all current, so the refusal comes from the state alone:
  // resuming could send, and charge for, the same line twice.
  base::Result<sceneread::Summary> resumed =
      runtime_->journal().Resume(base::Context(), raw, recovered.digest, recovered.admission_id, recovered.revision);
  EXPECT_FALSE(resumed.ok());
}

TEST(SceneAudioTest, OnlyBoundedMonoClipsWithSamplesAreSceneAudio) {
  struct Case {
    std::string name;
    std::string bytes;
    bool valid;
  };
  // The stereo clip differs from the accepted one only in its channel count, and the clip without
  // samples only in its length, so each shows that one rule.
  const Case cases[] = {
      {"one second mono", synth::TestWAV(24000, 1, 48000), true}, {"empty", "", false},
      {"stereo", synth::TestWAV(24000, 2, 48000), false},         {"no samples", synth::TestWAV(24000, 1, 0), false},
      {"over 64 MiB", std::string((64 << 20) + 1, 'x'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidSceneAudio(c.bytes), c.valid) << c.name;
}

TEST(SceneJSONTest, KeysTheTargetDoesNotKeepAreRefused) {
  SceneReadProvenance p;
  const std::string good =
      R"({"version":1,"workflowId":"w","generationId":"g","taskDigest":"t","engineRequestDigest":"e",)"
      R"("takeId":"k","mediaId":"m"})";
  EXPECT_FALSE(StrictSceneJSON(good, &p));
  EXPECT_EQ(p.workflow_id, "w");
  for (const std::string& bad : {
           // An unknown key, a repeated key, a key that would not be written back, and text cut
           // short. Each must give the invalid input error and not just any failure.
           std::string(R"({"version":1,"extra":true})"),
           std::string(R"({"version":1,"version":1})"),
           std::string(R"({"version":1,"direction":""})"),  // left out when empty, so not kept
           std::string("{"),
       }) {
    EXPECT_TRUE(base::Is(StrictSceneJSON(bad, &p), sceneread::ErrInvalidInput())) << bad;
  }
}

}  // namespace
}  // namespace zarnud::synthd
