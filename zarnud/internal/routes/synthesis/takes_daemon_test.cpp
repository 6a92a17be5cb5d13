// The built zarnud voicing a story package through a speech engine on a
// port of its own: a take from request to package, a take whose recording
// a killed daemon left undone, and a table read of a whole scene.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <map>
#include <thread>

#include "base/process_testing.h"
#include "base/sha256.h"
#include "base/tempdir_testing.h"
#include "custody/url.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/library.h"
#include "tolqprotocol/readmodel/read_model.h"
#include "zarnud/internal/daemontest/daemon_testing.h"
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
  ASSERT_EQ(::kill(d.pid(), SIGKILL), 0);
  d.Stop();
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

}  // namespace
}  // namespace zarnud::cmd
