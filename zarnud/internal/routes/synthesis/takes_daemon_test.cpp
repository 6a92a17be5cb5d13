// The built zarnud voicing a story package through a speech engine on a
// port of its own: a take from request to package, a take whose recording
// a killed daemon left undone, a table read of a whole scene, and no route
// writing into a folder that is not a package or following a NUL byte in a
// project path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "base/process_testing.h"
#include "base/sha256.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "custody/url.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/library.h"
#include "tolqprotocol/readmodel/read_model.h"
#include "zarnud/internal/daemontest/daemon_testing.h"
#include "zarnud/internal/daemontest/observed_testing.h"
#include "zarnud/internal/daemontest/synth_daemon_testing.h"
#include "zarnud/internal/synthd/takes.h"
#include "zarnud/internal/synthd/wav.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::cmd {
namespace {

constexpr char kVoice[] = "preset:voicebox:vivian";

std::string finished(const daemontest::Daemon& d, const std::string& id) { return FinishedGeneration(d, id); }

std::vector<jsonx::RawValue> takesOf(const std::string& list) {
  std::vector<jsonx::RawValue> takes;
  (void)jsonx::Unmarshal(Members(list)["takes"].text, &takes);
  return takes;
}

double seconds(const std::string& wav) {
  base::Result<synthd::Clip> clip = synthd::ReadWAV(wav);
  return clip.ok() ? static_cast<double>(clip->samples.size()) / clip->sample_rate : -1;
}

tolq::CharacterCasting casting() {
  tolq::CharacterCasting c;
  c.voice_profile_id = kVoice;
  c.voice_profile_name = "Vivian";
  return c;
}

// The sample package, every character and the narrator cast to one voice
// of the speech engine, which runs on a port of its own.
class TakesDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tolq::InitLibrary();
    base::Result<std::string> root = tolqdatatest::ImportSample(dir_.path());
    ASSERT_TRUE(root.ok()) << root.error().message();
    root_ = *root;
    base::Result<tolq::Model> model = tolqdatatest::CastEveryVoice(root_, casting(), kVoice, synthd::NewLedgerChange);
    ASSERT_TRUE(model.ok()) << model.error().message();
    model_ = *model;
    engine_ = std::make_unique<base::InteractiveChild>(
        std::vector<std::string>{"/usr/bin/env", "SYNTH_MODE=speech", "SYNTH_PORT=0", "python3", ENGINE_SCRIPT});
    ASSERT_TRUE(engine_->started());
    std::optional<std::string> line = engine_->ReadLine(std::chrono::seconds(20));
    ASSERT_TRUE(line) << "the engine did not start";
    std::string port = line->substr(line->rfind(':') + 1);
    options_.env = {"ZARNU_SYNTH_SPEECH_URL=http://127.0.0.1:" + port.substr(0, port.find(' '))};
  }

  std::vector<std::string> dialogue() const {
    std::vector<std::string> ids;
    for (const tolq::ModelScene& s : model_.scenes) {
      for (const tolq::ModelEvent& e : s.events) {
        if (e.kind == "dialogue") ids.push_back(e.id);
      }
    }
    return ids;
  }

  std::string takesPath(const std::string& event) {
    return "/api/synth/takes?project=" + custody::QueryEscape(root_) + "&eventId=" + event;
  }

  std::string askTake(daemontest::Daemon& d, const std::string& event) {
    server::Reply r = d.Do("POST", "/api/synth/takes", R"({"project":")" + root_ + R"(","eventId":")" + event + "\"}");
    EXPECT_EQ(r.status, 202) << r.body;
    return Unquote(Member(Member(r.body, "generation"), "id"));
  }

  base::ScopedTempDir dir_;
  std::string root_;
  tolq::Model model_;
  std::unique_ptr<base::InteractiveChild> engine_;
  daemontest::DaemonOptions options_;
};

TEST_F(TakesDaemonTest, ATakeIsKeptInThePackageAndServedFromIt) {
  daemontest::Daemon d(options_);
  ASSERT_TRUE(d.Start());
  const std::string event = dialogue().at(0);
  std::string generation = askTake(d, event);
  std::string list = AwaitBody(d, takesPath(event), [](const std::string& b) { return takesOf(b).size() == 1; });
  std::vector<jsonx::RawValue> takes = takesOf(list);
  ASSERT_EQ(takes.size(), 1u) << list << d.Stderr();
  const std::string take = takes[0].text;
  EXPECT_EQ(Unquote(Member(take, "generationId")), generation);
  EXPECT_EQ(Member(take, "stale"), "false");
  EXPECT_EQ(Member(list, "chosenTakeId"), "");
  server::Reply audio = d.Do("GET", Unquote(Member(take, "audio")));
  ASSERT_EQ(audio.status, 200);
  EXPECT_EQ(audio.headers["content-type"], "audio/wav");
  base::Result<synthd::Clip> clip = synthd::ReadWAV(audio.body);
  ASSERT_TRUE(clip.ok());
  EXPECT_EQ(clip->sample_rate, 24000);
  EXPECT_EQ(d.Do("GET", Unquote(Member(take, "peaks"))).status, 200);
  // The recorded generation gave its content up.
  EXPECT_EQ(d.Do("GET", "/api/synth/generations/" + generation + "/artifact").status, 404);
  EXPECT_EQ(d.Stop(), 0);
}

TEST_F(TakesDaemonTest, ARecordingLeftUndoneByAKilledDaemonIsMadeAtTheNextStart) {
  daemontest::Daemon d(options_);
  ASSERT_TRUE(d.Start());
  const std::string event = dialogue().at(1);
  // The engine holds the render while the package is locked, so the run
  // ends with the recording waiting on the lock.
  ASSERT_EQ(::kill(engine_->pid(), SIGSTOP), 0);
  std::string generation = askTake(d, event);
  int lock = ::open((root_ + "/history/story-transaction.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  ASSERT_EQ(::kill(engine_->pid(), SIGCONT), 0);
  EXPECT_EQ(Member(finished(d, generation), "state"), R"("succeeded")");
  ASSERT_EQ(d.Kill(), 128 + SIGKILL);
  ::close(lock);
  base::Result<synthd::TakeList> before = synthd::ListTakes(base::Context(), root_, event);
  ASSERT_TRUE(before.ok());
  EXPECT_TRUE(before->takes.empty());

  for (int start = 0; start < 2; ++start) {
    ASSERT_TRUE(d.Start());
    std::string list = AwaitBody(d, takesPath(event), [](const std::string& b) { return !takesOf(b).empty(); });
    std::vector<jsonx::RawValue> takes = takesOf(list);
    ASSERT_EQ(takes.size(), 1u) << list << d.Stderr();
    EXPECT_EQ(Unquote(Member(takes[0].text, "generationId")), generation);
    EXPECT_EQ(d.Do("GET", "/api/synth/generations/" + generation + "/artifact").status, 404);
    EXPECT_EQ(d.Stop(), 0);
  }
}

TEST_F(TakesDaemonTest, ATableReadJoinsItsLinesWithThePause) {
  // The first scene with both dialogue and action.
  const tolq::ModelScene* scene = nullptr;
  for (const tolq::ModelScene& s : model_.scenes) {
    bool talk = false, act = false;
    for (const tolq::ModelEvent& e : s.events) {
      talk |= e.kind == "dialogue";
      act |= e.kind == "action";
    }
    if (talk && act && s.events.size() <= 12) {
      scene = &s;
      break;
    }
  }
  ASSERT_NE(scene, nullptr);
  daemontest::Daemon d(options_);
  ASSERT_TRUE(d.Start());
  server::Reply r = d.Do("POST", "/api/synth/table-reads",
                         R"({"project":")" + root_ + R"(","sceneId":")" + scene->id + R"(","pause_seconds":0.5})");
  ASSERT_EQ(r.status, 200) << r.body;
  std::vector<jsonx::RawValue> skipped, lines;
  ASSERT_FALSE(jsonx::Unmarshal(Member(r.body, "skipped"), &skipped));
  ASSERT_FALSE(jsonx::Unmarshal(Member(r.body, "lines"), &lines));
  ASSERT_FALSE(skipped.empty());
  EXPECT_EQ(Unquote(Member(skipped[0].text, "element")), scene->id);
  EXPECT_EQ(Member(skipped[0].text, "kind"), R"("slugline")");
  std::string id = Unquote(Member(Member(r.body, "generation"), "id"));
  ASSERT_EQ(Member(finished(d, id), "state"), R"("succeeded")");
  double joined = seconds(d.Do("GET", "/api/synth/generations/" + id + "/artifact").body);

  // Each line rendered alone, the pauses between them added.
  double alone = 0.5 * static_cast<double>(lines.size() - 1);
  for (const jsonx::RawValue& line : lines) {
    server::Reply one = d.Do("POST", "/api/synth/generations",
                             R"({"kind":"speech","voiceProfileId":)" + Member(line.text, "voiceProfileId") +
                                 R"(,"text":)" + Member(line.text, "text") + "}");
    ASSERT_EQ(one.status, 200) << one.body;
    std::string single = Unquote(Member(one.body, "id"));
    ASSERT_EQ(Member(finished(d, single), "state"), R"("succeeded")");
    alone += seconds(d.Do("GET", "/api/synth/generations/" + single + "/artifact").body);
  }
  EXPECT_NEAR(joined, alone, 0.001 * static_cast<double>(lines.size()));
  EXPECT_EQ(d.Stop(), 0);
}

// The lines of d's log that hold search once there are more than before
// (60 s at most: a generation's recording runs on the worker); the last
// lines read.
std::vector<std::string> awaitLines(const daemontest::Daemon& d, const std::string& search, size_t before) {
  auto until = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(60));
  std::vector<std::string> lines = daemontest::LogLines(d, search);
  while (lines.size() <= before && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lines = daemontest::LogLines(d, search);
  }
  return lines;
}

TEST_F(TakesDaemonTest, NoRouteWritesIntoAFolderThatIsNotAPackageOrFollowsANulByte) {
  // A user's notes beside the package, and a path to the package that
  // holds a NUL byte.
  const std::string notes = daemontest::MakeNotes(dir_.path(), "drafts"), cut = daemontest::CutAtNUL(root_);
  const std::string event = dialogue().at(0);
  std::string scene;
  for (const tolq::ModelScene& s : model_.scenes) {
    for (const tolq::ModelEvent& e : s.events) {
      if (e.id == event) scene = s.id;
    }
  }
  daemontest::Daemon d(options_);
  ASSERT_TRUE(d.Start());
  // A take of the package's event: a route that followed the NUL would
  // delete, choose or remove it.
  askTake(d, event);
  std::vector<jsonx::RawValue> kept =
      takesOf(AwaitBody(d, takesPath(event), [](const std::string& b) { return takesOf(b).size() == 1; }));
  ASSERT_EQ(kept.size(), 1u) << d.Stderr();
  const std::string take = Unquote(Member(kept[0].text, "id"));

  auto js = [](const std::string& s) { return jsonx::Marshal(s).value(); };
  auto query = [&](const std::string& project) {
    return "?project=" + custody::QueryEscape(project) + "&eventId=" + event;
  };
  auto error = [](const std::string& code, const std::string& message, const std::string& more = "") {
    return R"({"error":{"code":")" + code + R"(","message":")" + message + "\"" + more + "}}";
  };
  // A route's path and body for a project.
  using Make = std::function<std::string(const std::string& project)>;
  auto fixed = [](const std::string& text) -> Make { return [text](const std::string&) { return text; }; };
  auto queried = [&](const std::string& path) -> Make {
    return [path, query](const std::string& project) { return path + query(project); };
  };
  auto named = [&](const std::string& rest) -> Make {
    return [rest, js](const std::string& project) { return R"({"project":)" + js(project) + "," + rest; };
  };
  // A log line's words before the cause, from the answer.
  using Words = std::function<std::string(const std::string& answer)>;
  auto words = [](const std::string& text) -> Words { return [text](const std::string&) { return text; }; };
  const Words unrecorded = [](const std::string& answer) {
    return "synth: take " + Unquote(Member(answer, "id")) + " not recorded: ";
  };
  // Each route: what it answers on the notes folder and the words of its
  // log line there; what it answers for the NUL byte and the words of that
  // line. An answer left empty is not compared (a generation's id).
  struct Route {
    std::string name, method;
    Make path, body;
    int status;
    std::string answer;
    Words line;
    int nul_status;
    std::string nul_answer;
    Words nul_line;
  };
  const std::string one = "/api/synth/takes/" + take;
  const std::string none = error("NOT_FOUND", "no such take or event");
  const std::string detail = error("INVALID_INPUT", "project, eventId and a take id are required");
  const Words refused = words("synth: take refused: "), changed = words("synth: take: "),
              unread = words("synth: takes not read: ");
  const Route routes[] = {
      {"table read", "POST", fixed("/api/synth/table-reads"),
       named(R"("sceneId":")" + scene + R"(","pause_seconds":0.5})"), 500,
       error("STORY_READ_FAILED", "could not read elements of " + scene),
       words("synth: story read failed (elements of " + scene + "): "), 400,
       error("INVALID_INPUT", "project and sceneId are required"), words("synth: table read refused: ")},
      {"take request", "POST", fixed("/api/synth/takes"), named(R"("eventId":")" + event + "\"}"), 404,
       error("EVENT_NOT_FOUND", "event " + event + " is not in " + notes),
       words("synth: take: read event " + event + ": "), 400,
       error("INVALID_INPUT", "a JSON body with project and eventId is required"), refused},
      {"listing", "GET", queried("/api/synth/takes"), fixed(""), 200, R"({"eventId":")" + event + R"(","takes":[]})",
       unread, 400, error("INVALID_INPUT", "tolq: invalid entity ID: project and eventId are required"), refused},
      {"audio", "GET", queried(one + "/audio"), fixed(""), 404, none, unread, 400, detail, refused},
      {"peaks", "GET", queried(one + "/peaks"), fixed(""), 404, none, unread, 400, detail, refused},
      {"choose", "PUT", queried(one + "/chosen"), fixed(""), 404, none, changed, 400, detail, refused},
      {"delete", "DELETE", queried(one), fixed(""), 404, none, changed, 400, detail, refused},
      {"removal", "POST", queried("/api/synth/takes/remove"), fixed(R"({"takeIds":[")" + take + R"("]})"), 409,
       error("TAKE_NOT_FOUND", "a named take does not exist", R"(,"takeId":")" + take + "\""), changed, 400,
       error("INVALID_INPUT", "project, eventId and a non-empty takeIds are required"), refused},
      // A speech generation naming a package and an event is recorded as
      // the event's take once rendered.
      {"generation", "POST", fixed("/api/synth/generations"),
       [&](const std::string& project) {
         return R"({"kind":"speech","voiceProfileId":")" + std::string(kVoice) + R"(","text":"Hello.","project":)" +
                js(project) + R"(,"eventId":")" + event + R"(","idempotency_key":)" +
                js(project == notes ? "notes" : "cut") + "}";
       },
       200, "", unrecorded, 200, "", unrecorded},
  };
  struct Case {
    std::string name, method, path, body;
    int status;
    std::string answer;
    std::string cause;  // what the one log line names
    Words line;         // that line's words before the cause
  };
  std::vector<Case> cases;
  for (const Route& r : routes) {
    cases.push_back({r.name, r.method, r.path(notes), r.body(notes), r.status, r.answer,
                     "missing info.json or manifest.json in " + notes, r.line});
    cases.push_back({r.name + ", NUL", r.method, r.path(cut), r.body(cut), r.nul_status, r.nul_answer,
                     "project path must not contain a NUL byte", r.nul_line});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::map<std::string, std::string> notes_before = daemontest::TreeOf(notes),
                                             package_before = daemontest::TreeOf(root_);
    const std::vector<std::string> causes = daemontest::LogLines(d, c.cause);
    server::Reply r = d.Do(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(r.body, c.answer + "\n");
    }
    std::vector<std::string> logged = causes;
    logged.push_back(c.line(r.body) + c.cause);
    EXPECT_EQ(awaitLines(d, c.cause, causes.size()), logged);
    EXPECT_EQ(daemontest::TreeOf(notes), notes_before);
    EXPECT_EQ(daemontest::TreeOf(root_), package_before);
    // A row that wrote leaves nothing to hide the next one's writes.
    std::filesystem::remove_all(notes + "/history");
  }
  EXPECT_EQ(d.Stop(), 0);
}

}  // namespace
}  // namespace zarnud::cmd
