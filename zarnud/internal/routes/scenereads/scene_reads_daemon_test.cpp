// The built zarnud reading a whole scene through the managed Kitten
// service: a plan admitted and read to its scene take, a chosen take reused
// by a second plan, a scene ending in a transition read to a take that is
// current, reads cut short by a killed or stopped daemon that the next
// start picks up and a resume completes, no line rendered twice, plans
// refused for what the user can fix, each cause named in the daemon's log,
// and no route writing into a folder that is not a package or following a
// NUL byte in a project path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "custody/url.h"
#include "tolqprotocol/draft/edit.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/library.h"
#include "tolqprotocol/readmodel/read_model.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/story/event.h"
#include "tolqprotocol/story/media_registry.h"
#include "zarnud/internal/daemontest/daemon_testing.h"
#include "zarnud/internal/daemontest/observed_testing.h"
#include "zarnud/internal/daemontest/synth_daemon_testing.h"
#include "zarnud/internal/localservices/manager.h"
#include "zarnud/internal/localservices/ports_testing.h"
#include "zarnud/internal/synthd/takes.h"
#include "zarnud/internal/tolqdata/documents.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::cmd {
namespace {

constexpr char kScene[] = "INT. DR. McALLISTER'S SURGERY - DAY";
// The smallest scene of the sample that ends in a transition: three
// actions, a line of dialogue, one more action and "CUT TO:".
constexpr char kSceneWithTransition[] = "EXT. CLIFF ROAD - DUSK";
// A small scene whose first line of dialogue has a parenthetical.
constexpr char kSceneWithParenthetical[] = "INT. MOTEL ROOM 14";
constexpr char kCharacterVoice[] = "preset:kittentts:Bella";
constexpr char kNarratorVoice[] = "preset:kittentts:Jasper";
// The "error" of two refusals.
constexpr char kUnavailable[] =
    R"({"code":"SCENE_READ_UNAVAILABLE","message":"Scene read storage or execution is unavailable."})";
constexpr char kInvalid[] =
    R"({"code":"INVALID_INPUT","message":"A valid scene read scope and exact approval are required."})";

// Polls path until done(body) holds (120 s at most: the renders run under
// the sanitizers on a loaded machine); the last body.
template <class Done>
std::string awaitBody(const daemontest::Daemon& d, const std::string& path, Done done) {
  return AwaitBody(d, path, done, std::chrono::seconds(120));
}

// One generation of a scene read as the listing shows it.
struct Render {
  std::string id, state;
  std::string attempt;
};

// The renders of workflow id, by line.
std::map<std::string, std::vector<Render>> rendersOf(const daemontest::Daemon& d, const std::string& id) {
  std::map<std::string, std::vector<Render>> out;
  for (const std::string& g : Elements(d.Do("GET", "/api/synth/generations").body)) {
    std::map<std::string, std::string> labels;
    (void)jsonx::Unmarshal(Member(g, "labels"), &labels);
    if (labels["workflow_id"] != id) continue;
    out[labels["line_id"]].push_back({Unquote(Member(g, "id")), Unquote(Member(g, "state")), labels["attempt"]});
  }
  return out;
}

// The sample package cast to Kitten voices with a Kitten narrator, and a
// daemon whose HOME has the Kitten service set up as a user's machine has
// it. The service listens on its fixed port. The requests name kScene
// unless a test chooses another.
class SceneReadDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(localservices::PortOpen(8771)) << "port 8771 is taken on this machine";
    tolq::InitLibrary();
    base::Result<std::string> root = tolqdatatest::ImportSample(dir_.path());
    ASSERT_TRUE(root.ok()) << root.error().message();
    root_ = *root;
    base::Result<tolq::Model> model =
        tolqdatatest::CastEveryVoice(root_, characterCasting(), kNarratorVoice, synthd::NewLedgerChange);
    ASSERT_TRUE(model.ok()) << model.error().message();
    scenes_ = model->scenes;
    for (const tolq::ModelCharacter& c : model->characters) characters_.push_back(c.id);
    ASSERT_NO_FATAL_FAILURE(useScene(kScene));
    SetUpKitten(d_.home());
  }

  // The scene with that slugline (its first); an empty one when none.
  tolq::ModelScene sceneOf(const std::string& slugline) const {
    for (const tolq::ModelScene& s : scenes_) {
      if (s.slugline == slugline) return s;
    }
    return tolq::ModelScene();
  }

  // Makes the scene with that slugline (its first) the one the requests
  // name.
  void useScene(const std::string& slugline) {
    scene_ = sceneOf(slugline);
    ASSERT_FALSE(scene_.id.empty()) << slugline;
    scope_ = R"("project":")" + root_ + R"(","sceneId":")" + scene_.id + "\"";
    query_ = "?project=" + custody::QueryEscape(root_) + "&sceneId=" + scene_.id;
  }

  // The casting of every character: Kitten's Bella.
  static tolq::CharacterCasting characterCasting() {
    tolq::CharacterCasting casting;
    casting.voice_profile_id = kCharacterVoice;
    casting.voice_profile_name = "Bella";
    return casting;
  }

  // Casts every character but those of uncast, and the narrator when
  // narrator holds, writing only what changes.
  void castAllBut(const std::set<std::string>& uncast, bool narrator) {
    for (const std::string& c : characters_) {
      bool cast = uncast.count(c) == 0;
      if (cast == (uncast_.count(c) == 0)) continue;
      base::Error err =
          cast ? tolqdata::WriteCasting(base::Context(), root_, c, characterCasting(), synthd::NewLedgerChange())
               : tolqdata::RemoveCasting(base::Context(), root_, c, synthd::NewLedgerChange());
      ASSERT_FALSE(err) << err.message();
    }
    uncast_ = uncast;
    base::Result<tolq::Info> info = tolqdata::UpdateInfo(
        base::Context(), root_,
        [narrator](tolq::Info* i) { i->narrator_voice_profile_id = narrator ? kNarratorVoice : ""; },
        synthd::NewLedgerChange());
    ASSERT_TRUE(info.ok()) << info.error().message();
  }

  // The lines of the daemon's log that hold search.
  std::vector<std::string> logLines(const std::string& search) { return daemontest::LogLines(d_, search); }

  // The lines of the daemon's log that tell why a plan was refused.
  std::vector<std::string> refusalLines() { return logLines("scene read plan refused"); }

  void TearDown() override {
    if (d_.pid() > 0) d_.Stop();
    // A Kitten process a killed daemon left behind, named by its pid file.
    base::Result<std::string> recorded = base::ReadFile(d_.zarnu_dir() + "/run/synth-kitten.pid");
    pid_t pid = recorded.ok() ? static_cast<pid_t>(std::atol(recorded->c_str())) : 0;
    if (pid > 1 && FileText("/proc/" + std::to_string(pid) + "/cmdline").find(d_.home()) != std::string::npos) {
      ::kill(-pid, SIGKILL);
    }
  }

  // Starts the Kitten service by a first render; its pid.
  pid_t warmKitten() {
    server::Reply r =
        d_.Do("POST", "/api/synth/generations",
              R"({"kind":"speech","text":"Ready.","voiceProfileId":")" + std::string(kNarratorVoice) + "\"}");
    EXPECT_EQ(r.status, 200) << r.body;
    std::string id = Unquote(Member(r.body, "id"));
    std::string done = FinishedGeneration(d_, id, std::chrono::seconds(120));
    EXPECT_EQ(Member(done, "state"), R"("succeeded")") << done << d_.Stderr();
    base::Result<std::string> recorded = base::ReadFile(d_.zarnu_dir() + "/run/synth-kitten.pid");
    return recorded.ok() ? static_cast<pid_t>(std::atol(recorded->c_str())) : 0;
  }

  // A plan of the scene.
  std::string plan() {
    server::Reply r = d_.Do("POST", "/api/synth/scene-read-plans", "{" + scope_ + R"(,"pauseSeconds":0.5})");
    EXPECT_EQ(r.status, 200) << r.body << d_.Stderr();
    return r.body;
  }

  std::string admission(const std::string& plan, const std::string& key) {
    return "{" + scope_ + R"(,"planId":)" + Member(plan, "planId") + R"(,"planDigest":)" + Member(plan, "planDigest") +
           R"(,"approvalScope":)" + Member(plan, "approvalScope") + R"(,"idempotencyKey":")" + key + "\"}";
  }

  std::string readPath(const std::string& id) { return "/api/synth/scene-takes/" + id + query_; }

  // The read view once it has left "running".
  std::string settled(const std::string& id) {
    return awaitBody(d_, readPath(id), [](const std::string& b) {
      std::string state = Member(b, "state");
      return !state.empty() && state != R"("running")";
    });
  }

  // The voice takes of an event.
  std::vector<std::string> voiceTakes(const std::string& event) {
    base::Result<synthd::TakeList> list = synthd::ListTakes(base::Context(), root_, event);
    std::vector<std::string> ids;
    if (list.ok()) {
      for (const synthd::ServedTake& t : list->takes) ids.push_back(t.id);
    }
    return ids;
  }

  // A completed read: every line recorded as the plan's take, the only
  // take of its event.
  void expectOneTakePerLine(const std::string& view) {
    EXPECT_EQ(Member(view, "state"), R"("completed")") << view << d_.Stderr();
    for (const std::string& line : Elements(Member(view, "lines"))) {
      EXPECT_EQ(Member(line, "state"), R"("recorded")") << line;
      EXPECT_EQ(voiceTakes(Unquote(Member(line, "id"))), std::vector<std::string>{Unquote(Member(line, "takeId"))});
    }
  }

  // Cuts a read short while line 1 renders in the frozen service, restarts
  // and resumes it; the renders of each line.
  enum class Crash { kKilledRendering, kKilledSaving, kStoppedRendering };
  void crashAndResume(Crash how) {
    ASSERT_TRUE(d_.Start());
    pid_t kitten = warmKitten();
    ASSERT_GT(kitten, 1);
    ASSERT_EQ(::kill(kitten, SIGSTOP), 0);
    std::string planned = plan();
    server::Reply admitted = d_.Do("POST", "/api/synth/scene-takes", admission(planned, "crash"));
    ASSERT_EQ(admitted.status, 202) << admitted.body;
    const std::string id = Unquote(Member(planned, "planId"));
    std::string view = awaitBody(d_, readPath(id), [](const std::string& b) {
      std::vector<std::string> lines = Elements(Member(b, "lines"));
      return !lines.empty() && !Member(lines[0], "generationId").empty();
    });
    const std::string first = Elements(Member(view, "lines")).at(0);
    const std::string line1 = Unquote(Member(first, "id"));
    const std::string g1 = Unquote(Member(first, "generationId"));
    ASSERT_FALSE(g1.empty()) << view;
    auto stateIs = [](const std::string& want) {
      return [want](const std::string& b) { return Member(b, "state") == want; };
    };
    std::string g = awaitBody(d_, "/api/synth/generations/" + g1, stateIs(R"("running")"));
    ASSERT_EQ(Member(g, "state"), R"("running")") << g;

    // A running read is not removed, and the refusal changes nothing.
    std::string before = d_.Do("GET", readPath(id)).body;
    server::Reply removal = d_.Do("POST", "/api/synth/scene-takes/remove" + query_, R"({"takeIds":[")" + id + R"("]})");
    EXPECT_EQ(removal.status, 500) << removal.body;
    EXPECT_EQ(d_.Do("GET", readPath(id)).body, before);

    int lock = -1;
    switch (how) {
      case Crash::kKilledRendering:
        ASSERT_EQ(d_.Kill(), 128 + SIGKILL);
        break;
      case Crash::kKilledSaving:
        // The render ends while the package is locked, so the run waits to
        // save it when the daemon is killed.
        lock = ::open((root_ + "/history/story-transaction.lock").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        ASSERT_EQ(::kill(kitten, SIGCONT), 0);
        g = awaitBody(d_, "/api/synth/generations/" + g1, stateIs(R"("succeeded")"));
        ASSERT_EQ(Member(g, "state"), R"("succeeded")") << g;
        ASSERT_EQ(d_.Kill(), 128 + SIGKILL);
        ::close(lock);
        break;
      case Crash::kStoppedRendering:
        // The services stop first, so the render fails having done no work.
        EXPECT_EQ(d_.Stop(), 0) << d_.Stderr();
        break;
    }

    ASSERT_TRUE(d_.Start());
    view = settled(id);
    ASSERT_EQ(Member(view, "state"), R"("partial")") << view << d_.Stderr();
    EXPECT_EQ(Member(view, "resume"), R"({"allowed":true})");
    std::vector<std::string> lines = Elements(Member(view, "lines"));
    ASSERT_EQ(lines.size(), 6u);
    if (how == Crash::kKilledSaving) {
      // Saved from the render that finished; nothing rendered anew.
      EXPECT_EQ(Member(lines[0], "state"), R"("recorded")") << view;
      EXPECT_EQ(Unquote(Member(lines[0], "generationId")), g1);
    } else {
      EXPECT_EQ(Member(lines[0], "state"), R"("failed_no_work")") << view;
    }
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(Member(lines[i], "state"), R"("pending")") << lines[i];

    server::Reply resumed = d_.Do(
        "POST", "/api/synth/scene-takes/" + id + "/resume" + query_,
        R"({"planDigest":)" + Member(view, "planDigest") + R"(,"admissionId":)" + Member(view, "admissionId") + "}");
    ASSERT_EQ(resumed.status, 202) << resumed.body;
    view = settled(id);
    expectOneTakePerLine(view);
    std::vector<std::string> scene_takes =
        Elements(Member(d_.Do("GET", "/api/synth/scene-takes" + query_).body, "takes"));
    EXPECT_EQ(scene_takes.size(), 1u);

    std::map<std::string, std::vector<Render>> renders = rendersOf(d_, id);
    ASSERT_EQ(renders.size(), 6u);
    for (auto& [line, list] : renders) {
      SCOPED_TRACE(line);
      if (line != line1) {
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].attempt, "1");
        continue;
      }
      if (how == Crash::kKilledSaving) {
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].id, g1);
        continue;
      }
      // Rendered again under a new attempt; the first is settled.
      ASSERT_EQ(list.size(), 2u);
      std::map<std::string, std::string> by_attempt;
      for (const Render& r : list) by_attempt[r.attempt] = r.id == g1 ? "first:" + r.state : r.state;
      EXPECT_EQ(by_attempt["1"], how == Crash::kKilledRendering ? "first:indeterminate" : std::string("first:failed"));
      EXPECT_EQ(by_attempt["2"], "succeeded");
    }
    EXPECT_EQ(d_.Stop(), 0);
  }

  localservices::FixedPortsLock ports_;
  base::ScopedTempDir dir_;
  daemontest::Daemon d_;
  std::string root_;
  std::vector<tolq::ModelScene> scenes_;
  std::vector<std::string> characters_;
  std::set<std::string> uncast_;  // the characters castAllBut left uncast
  tolq::ModelScene scene_;
  std::string scope_, query_;
};

TEST_F(SceneReadDaemonTest, ASceneIsReadToOneTakeAndAChosenLineIsReused) {
  ASSERT_TRUE(d_.Start());
  std::string planned = plan();
  EXPECT_EQ(Member(planned, "approval"), R"("none")");
  EXPECT_EQ(Member(planned, "counts"), R"({"total":6,"reused":0,"newLocal":6,"newHosted":0})");
  std::vector<std::string> planned_lines = Elements(Member(planned, "lines"));
  ASSERT_EQ(planned_lines.size(), 6u) << planned;
  for (const std::string& line : planned_lines) {
    EXPECT_EQ(Member(line, "action"), R"("new")") << line;
    EXPECT_EQ(Member(line, "execution"), R"("local")") << line;
  }

  const std::string body = admission(planned, "first");
  server::Reply admitted = d_.Do("POST", "/api/synth/scene-takes", body);
  ASSERT_EQ(admitted.status, 202) << admitted.body;
  const std::string id = Unquote(Member(planned, "planId"));
  std::string view = settled(id);
  expectOneTakePerLine(view);
  EXPECT_EQ(Member(view, "counts"), R"({"total":6,"reused":0,"completed":6,"remaining":0})");

  std::string listed = d_.Do("GET", "/api/synth/scene-takes" + query_).body;
  EXPECT_EQ(Member(listed, "reading"), "[]");
  std::vector<std::string> takes = Elements(Member(listed, "takes"));
  ASSERT_EQ(takes.size(), 1u) << listed;
  EXPECT_EQ(Unquote(Member(takes[0], "id")), id);

  // The joined audio: each line 500 ms after the one before ends, the clip
  // as long as the last line's end.
  std::vector<std::string> lines = Elements(Member(takes[0], "lines"));
  ASSERT_EQ(lines.size(), 6u);
  auto ms = [](const std::string& line, const char* name) { return std::stoll(Member(line, name)); };
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_NEAR(ms(lines[i], "startMs"), ms(lines[i - 1], "startMs") + ms(lines[i - 1], "durationMs") + 500, 1) << i;
  }
  server::Reply audio = d_.Do("GET", Unquote(Member(takes[0], "audio")));
  ASSERT_EQ(audio.status, 200);
  EXPECT_EQ(audio.headers["content-type"], "audio/wav");
  const std::string wav = dir_.path() + "/scene.wav";
  std::ofstream(wav, std::ios::binary) << audio.body;
  EXPECT_EQ(Soxi("-r", wav), "24000");
  EXPECT_EQ(Soxi("-c", wav), "1");
  EXPECT_EQ(Soxi("-b", wav), "16");
  EXPECT_NEAR(std::stod(Soxi("-D", wav)) * 1000, ms(lines.back(), "startMs") + ms(lines.back(), "durationMs"), 1);
  EXPECT_EQ(d_.Do("GET", Unquote(Member(takes[0], "peaks"))).status, 200);

  // Each line's media entry says which read made it.
  base::Result<tolq::Handle<tolq::MediaRegistry>> registry =
      tolq::Load<tolq::MediaRegistry>(base::Context(), root_, "");
  ASSERT_TRUE(registry.ok()) << registry.error().message();
  std::map<std::string, const tolq::MediaAsset*> assets;
  for (const tolq::MediaAsset& a : registry->Value()->assets) assets[a.id] = &a;
  for (const std::string& line : Elements(Member(view, "lines"))) {
    const tolq::MediaAsset* a = assets[Unquote(Member(line, "mediaId"))];
    ASSERT_NE(a, nullptr) << line;
    ASSERT_TRUE(a->context);
    EXPECT_EQ(a->context->count("sceneRead"), 1u) << line;
  }

  // The same admission again is the same read, and renders nothing.
  const std::string generations = d_.Do("GET", "/api/synth/generations").body;
  EXPECT_EQ(Elements(generations).size(), 6u);
  server::Reply again = d_.Do("POST", "/api/synth/scene-takes", body);
  ASSERT_EQ(again.status, 202) << again.body;
  EXPECT_EQ(Member(again.body, "admissionId"), Member(admitted.body, "admissionId"));
  EXPECT_EQ(d_.Do("GET", "/api/synth/generations").body, generations);

  // A chosen take is reused by the next plan, which renders the other five.
  const std::string reused_line = Elements(Member(view, "lines")).at(2);
  const std::string event = Unquote(Member(reused_line, "id"));
  EXPECT_EQ(d_.Do("PUT", "/api/synth/takes/" + Unquote(Member(reused_line, "takeId")) +
                             "/chosen?project=" + custody::QueryEscape(root_) + "&eventId=" + event)
                .status,
            204);
  std::string second = plan();
  EXPECT_EQ(Member(second, "counts"), R"({"total":6,"reused":1,"newLocal":5,"newHosted":0})");
  EXPECT_EQ(Member(Elements(Member(second, "lines")).at(2), "action"), R"("reuse")");
  ASSERT_EQ(d_.Do("POST", "/api/synth/scene-takes", admission(second, "second")).status, 202);
  const std::string second_id = Unquote(Member(second, "planId"));
  std::string reread = settled(second_id);
  EXPECT_EQ(Member(reread, "state"), R"("completed")") << reread;
  EXPECT_EQ(Member(reread, "counts"), R"({"total":6,"reused":1,"completed":5,"remaining":0})");
  EXPECT_EQ(rendersOf(d_, second_id).size(), 5u);
  EXPECT_EQ(rendersOf(d_, second_id).count(event), 0u);
  EXPECT_EQ(voiceTakes(event).size(), 1u);
  EXPECT_EQ(Elements(Member(d_.Do("GET", "/api/synth/scene-takes" + query_).body, "takes")).size(), 2u);
  EXPECT_EQ(d_.Stop(), 0);
}

TEST_F(SceneReadDaemonTest, TheTakeOfASceneWithATransitionIsCurrentOnceRead) {
  ASSERT_NO_FATAL_FAILURE(useScene(kSceneWithTransition));
  std::vector<std::string> voiced, transitions;
  for (const tolq::ModelEvent& e : scene_.events) {
    if (e.kind == "dialogue" || e.kind == "action") voiced.push_back(e.id);
    if (e.kind == "transition") transitions.push_back(e.id);
  }
  ASSERT_EQ(transitions.size(), 1u);
  ASSERT_EQ(scene_.events.back().id, transitions[0]);
  // The Kitten voices take no direction, so the dialogue's parenthetical
  // goes first; the transition stays.
  base::Result<tolq::LedgerChange> edited = tolq::EditStoryData(
      base::Context(), root_,
      [&](tolq::StoryDataDraft* d) -> base::Error {
        for (const tolq::ModelEvent& e : scene_.events) {
          if (e.parenthetical.empty()) continue;
          base::Result<tolq::Event> event = tolq::ReadStoryDraftDocument<tolq::Event>(d, e.id);
          if (!event.ok()) return event.error();
          event->parenthetical.clear();
          if (event->source_lines) event->source_lines->parenthetical_lines.clear();
          if (base::Error err = tolq::StageStoryDocument(base::Context(), d, e.id, *event)) return err;
        }
        return base::Error();
      },
      synthd::NewLedgerChange());
  ASSERT_TRUE(edited.ok()) << edited.error().message();
  ASSERT_TRUE(d_.Start());
  // The plan skips the transition and voices every other element.
  std::string planned = plan();
  EXPECT_NE(Member(planned, "skipped").find(R"("element":")" + transitions[0] + R"(","kind":"transition")"),
            std::string::npos)
      << planned;
  ASSERT_EQ(Elements(Member(planned, "lines")).size(), voiced.size()) << planned;

  ASSERT_EQ(d_.Do("POST", "/api/synth/scene-takes", admission(planned, "transition")).status, 202);
  const std::string id = Unquote(Member(planned, "planId"));
  expectOneTakePerLine(settled(id));
  std::string listed = d_.Do("GET", "/api/synth/scene-takes" + query_).body;
  std::vector<std::string> takes = Elements(Member(listed, "takes"));
  ASSERT_EQ(takes.size(), 1u) << listed;
  EXPECT_EQ(Unquote(Member(takes[0], "id")), id);
  EXPECT_EQ(Member(takes[0], "stale"), "false") << takes[0];
  std::vector<std::string> lines = Elements(Member(takes[0], "lines"));
  ASSERT_EQ(lines.size(), voiced.size());
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(Unquote(Member(lines[i], "eventId")), voiced[i]) << i;
  EXPECT_EQ(d_.Stop(), 0);
}

TEST_F(SceneReadDaemonTest, APlanRefusedForWhatTheUserCanFixLogsItsCause) {
  // The scenes and the elements each refusal names.
  const tolq::ModelScene surgery = sceneOf(kScene), motel = sceneOf(kSceneWithParenthetical);
  std::vector<tolq::ModelEvent> talk;
  tolq::ModelEvent first_action, aside;
  for (const tolq::ModelEvent& e : surgery.events) {
    if (e.kind == "dialogue") talk.push_back(e);
    if (e.kind == "action" && first_action.id.empty()) first_action = e;
  }
  for (const tolq::ModelEvent& e : motel.events) {
    if (e.kind == "dialogue" && !e.parenthetical.empty() && aside.id.empty()) aside = e;
  }
  // The scene opens with action; its first two speakers differ.
  ASSERT_FALSE(surgery.events.empty());
  ASSERT_EQ(surgery.events[0].id, first_action.id);
  ASSERT_GE(talk.size(), 2u);
  ASSERT_NE(talk[0].character_id, talk[1].character_id);
  ASSERT_FALSE(aside.id.empty()) << kSceneWithParenthetical;
  // A scene of another package made from the same screenplay.
  base::ScopedTempDir other_dir;
  base::Result<std::string> other = tolqdatatest::ImportSample(other_dir.path());
  ASSERT_TRUE(other.ok()) << other.error().message();
  base::Result<tolq::Model> other_model = tolq::ReadModel(base::Context(), *other);
  ASSERT_TRUE(other_model.ok()) << other_model.error().message();
  std::string elsewhere;
  for (const tolq::ModelScene& s : other_model->scenes) {
    if (s.slugline == kScene) elsewhere = s.id;
  }
  ASSERT_FALSE(elsewhere.empty());
  ASSERT_NE(elsewhere, surgery.id);
  const std::string unknown = "scene_01J0000000000000000000000Z";

  const std::string unavailable = kUnavailable, invalid = kInvalid;
  const std::string speaker = talk[1].character_id;
  struct Case {
    std::string name;
    std::set<std::string> uncast;
    bool narrator;
    std::string scene_id;
    int status;
    std::string error;  // the answer's "error"; empty for a plan
    std::string cause;  // the log line's cause; empty for none
  };
  const std::set<std::string> everyone(characters_.begin(), characters_.end());
  const Case cases[] = {
      {"everyone cast", {}, true, surgery.id, 200, "", ""},
      {"a parenthetical on a voice that takes no direction",
       {},
       true,
       motel.id,
       500,
       unavailable,
       "element " + aside.id + ", character " + aside.character_id + ": This voice's engine takes no direction."},
      {"an unknown scene", {}, true, unknown, 500, unavailable, "scene " + unknown + " has no elements in " + root_},
      {"another project's scene",
       {},
       true,
       elsewhere,
       500,
       unavailable,
       "scene " + elsewhere + " has no elements in " + root_},
      {"one speaking character not cast",
       {speaker},
       true,
       surgery.id,
       500,
       unavailable,
       "element " + talk[1].id + ": character " + speaker + " has no cast voice"},
      {"the narrator alone", everyone, true, surgery.id, 500, unavailable,
       "element " + talk[0].id + ": character " + talk[0].character_id + " has no cast voice"},
      {"nothing cast", everyone, false, surgery.id, 400, invalid,
       "element " + first_action.id + ": the scene has action and the project has no narrator voice"},
  };
  ASSERT_TRUE(d_.Start());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(castAllBut(c.uncast, c.narrator));
    const std::string scope = R"({"project":")" + root_ + R"(","sceneId":")" + c.scene_id + "\"";
    std::vector<std::string> logged = refusalLines();
    server::Reply planned = d_.Do("POST", "/api/synth/scene-read-plans", scope + R"(,"pauseSeconds":0.5})");
    EXPECT_EQ(planned.status, c.status) << planned.body;
    if (c.cause.empty()) {
      EXPECT_FALSE(Member(planned.body, "planId").empty()) << planned.body;
      EXPECT_EQ(refusalLines(), logged);
      continue;
    }
    EXPECT_EQ(Member(planned.body, "error"), c.error);
    // The admission that plans for itself is refused alike.
    server::Reply admitted = d_.Do("POST", "/api/synth/scene-takes", scope + "}");
    EXPECT_EQ(admitted.status, c.status) << admitted.body;
    EXPECT_EQ(Member(admitted.body, "error"), c.error);
    const std::string line = "synth: scene read plan refused: " + c.cause;
    logged.insert(logged.end(), {line, line});
    EXPECT_EQ(refusalLines(), logged);
  }
  EXPECT_EQ(d_.Stop(), 0);
}

TEST_F(SceneReadDaemonTest, NoRouteWritesIntoAFolderThatIsNotAPackageOrFollowsANulByte) {
  // A user's notes: a file, and a "story" folder as a package has one, but
  // no info.json. A project path that a file call would cut short at its
  // NUL to the package itself.
  const std::string notes = daemontest::MakeNotes(dir_.path(), "story"), cut = daemontest::CutAtNUL(root_);
  const std::string take = "scene_take_01J0000000000000000000000Z";
  auto js = [](const std::string& s) { return jsonx::Marshal(s).value(); };
  auto query = [&](const std::string& project) {
    return "?project=" + custody::QueryEscape(project) + "&sceneId=" + scene_.id;
  };
  auto scope = [&](const std::string& project) {
    return R"({"project":)" + js(project) + R"(,"sceneId":")" + scene_.id + "\"";
  };

  auto refused = [](const std::string& error) { return R"({"error":)" + error + "}"; };
  const std::string unavailable = refused(kUnavailable), invalid = refused(kInvalid);
  const std::string none = R"({"error":{"code":"NOT_FOUND","message":"no such take or event"}})";
  const std::string failed =
      R"({"error":{"code":"INTERNAL_ERROR","message":"could not read or change the package's takes"}})";
  const std::string empty = R"({"sceneId":")" + scene_.id + R"(","takes":[],"reading":[]})";
  const std::string planned = "synth: scene read plan refused: ", read = "synth: scene read refused: ",
                    unread = "synth: scene takes not read: ", changed = "synth: take: ";
  // A route's path and body for a project.
  using Make = std::function<std::string(const std::string& project)>;
  auto fixed = [](const std::string& text) -> Make { return [text](const std::string&) { return text; }; };
  auto queried = [&](const std::string& path) -> Make {
    return [path, query](const std::string& project) { return path + query(project); };
  };
  auto scoped = [&](const std::string& rest) -> Make {
    return [rest, scope](const std::string& project) { return scope(project) + rest; };
  };
  // Each route, what it answers on the notes folder with the words of its
  // log line there, and the words of its log line for the NUL byte. A
  // route of the journal alone (status 0) is asked only with the NUL byte.
  struct Route {
    std::string name, method;
    Make path, body;
    int status;
    std::string answer, line, nul_line;
  };
  const std::string one = "/api/synth/scene-takes/" + take;
  const Route routes[] = {
      {"plan", "POST", fixed("/api/synth/scene-read-plans"), scoped(R"(,"pauseSeconds":0.5})"), 500, unavailable,
       planned, planned},
      {"admission that plans", "POST", fixed("/api/synth/scene-takes"), scoped("}"), 500, unavailable, planned,
       planned},
      {"listing", "GET", queried("/api/synth/scene-takes"), fixed(""), 200, empty, unread, read},
      {"audio", "GET", queried(one + "/audio"), fixed(""), 404, none, unread, read},
      {"peaks", "GET", queried(one + "/peaks"), fixed(""), 404, none, unread, read},
      {"choose", "PUT", queried(one + "/chosen"), fixed(""), 500, failed, changed, read},
      {"delete", "DELETE", queried(one), fixed(""), 500, failed, changed, read},
      {"removal", "POST", queried("/api/synth/scene-takes/remove"), fixed(R"({"takeIds":[")" + take + R"("]})"), 500,
       failed, changed, read},
      {"admission", "POST", fixed("/api/synth/scene-takes"),
       scoped(R"(,"planId":")" + take + R"(","planDigest":"x","approvalScope":"y","idempotencyKey":"k"})"), 0, "", "",
       read},
      {"plan read", "GET", queried("/api/synth/scene-read-plans/" + take), fixed(""), 0, "", "", read},
      {"read view", "GET", queried(one), fixed(""), 0, "", "", read},
      {"resume", "POST", queried(one + "/resume"), fixed(R"({"planDigest":"x","admissionId":"y"})"), 0, "", "", read},
  };
  struct Case {
    std::string name, method, path, body;
    int status;
    std::string answer;
    std::string cause;  // what the one log line names
    std::string line;   // that line's words before the cause
  };
  std::vector<Case> cases;
  for (const Route& r : routes) {
    if (r.status != 0) {
      cases.push_back({r.name, r.method, r.path(notes), r.body(notes), r.status, r.answer,
                       "missing info.json or manifest.json in " + notes, r.line});
    }
    cases.push_back({r.name + ", NUL", r.method, r.path(cut), r.body(cut), 400, invalid,
                     "project path must not contain a NUL byte", r.nul_line});
  }
  ASSERT_TRUE(d_.Start());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::map<std::string, std::string> notes_before = daemontest::TreeOf(notes),
                                             package_before = daemontest::TreeOf(root_);
    const std::vector<std::string> causes = logLines(c.cause);
    const std::vector<std::string> story_reads = logLines("story read failed");
    server::Reply r = d_.Do(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.body, c.answer + "\n");
    std::vector<std::string> logged = causes;
    logged.push_back(c.line + c.cause);
    EXPECT_EQ(logLines(c.cause), logged);
    EXPECT_EQ(logLines("story read failed"), story_reads);
    EXPECT_EQ(daemontest::TreeOf(notes), notes_before);
    EXPECT_EQ(daemontest::TreeOf(root_), package_before);
    // A row that wrote leaves no lock file to hide the next one's.
    std::filesystem::remove_all(notes + "/history");
  }
  EXPECT_EQ(d_.Stop(), 0);
}

TEST_F(SceneReadDaemonTest, AReadKilledDuringARenderRendersThatLineAgainOnResume) {
  crashAndResume(Crash::kKilledRendering);
}

TEST_F(SceneReadDaemonTest, AReadKilledWaitingOnThePackageLockKeepsItsRender) { crashAndResume(Crash::kKilledSaving); }

TEST_F(SceneReadDaemonTest, AReadStoppedDuringARenderRendersThatLineAgainOnResume) {
  crashAndResume(Crash::kStoppedRendering);
}

}  // namespace
}  // namespace zarnud::cmd
