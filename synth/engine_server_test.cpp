// Tests against the local engine script (engine/server.py), started as the
// daemon starts it: python3 with the script as its only argument,
// SYNTH_MODE and SYNTH_PORT in the environment, a working folder of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "base/child.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "synth/adapters.h"
#include "synth/capabilities.h"
#include "synth/engine_testing.h"
#include "synth/error.h"
#include "synth/keys.h"
#include "synth/keys_testing.h"
#include "synth/local.h"
#include "synth/open.h"
#include "synth/wav.h"

// POSIX leaves this declaration to the program. It has to stand outside the namespaces to name the
// C library's variable, an array of "NAME=value" strings ended by a null pointer.
extern char** environ;

namespace synth {
namespace {

namespace fs = std::filesystem;

// Runs one engine process for as long as the object lives. The constructor starts it on another
// thread and waits for the line that reports its port and pid; the destructor cancels the run and
// waits for its end. If no such line comes in time, port_ stays 0, so tests assert ready() before
// they use url() or pid().
class EngineServer {
 public:
  // changes: "NAME=value" sets a variable of this process's environment for
  // the engine, a bare "NAME" leaves it out.
  EngineServer(const std::string& mode, const std::string& workdir, const std::vector<std::string>& changes = {}) {
    // For a bare name find gives npos and substr keeps the whole entry, so "PATH=/x" and "PATH"
    // both yield "PATH".
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env;
    // Inherited entries named by a change are dropped here, and only changes with an '=' are added
    // back below. A changed variable therefore does not appear with its old value too, and a bare
    // name is gone.
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv(*e);
      bool changed = false;
      for (const std::string& c : changes) changed = changed || nameOf(c) == nameOf(kv);
      if (!changed) env.push_back(kv);
    }
    for (const std::string& c : changes) {
      if (c.find('=') != std::string::npos) env.push_back(c);
    }
    env.push_back("SYNTH_MODE=" + mode);
    // Port 0 lets the system pick a free port, so several engines can run side by side. The real
    // port comes from the line read below.
    env.push_back("SYNTH_PORT=0");
    base::ChildSpec spec;
    // Made absolute against the test's own working folder, because the child starts in workdir,
    // where the relative path would not lead to the script.
    spec.argv = {"/usr/bin/python3", fs::absolute("engine/server.py").string()};
    spec.env = env;
    spec.dir = workdir;
    spec.on_stdout_line = [this](std::string_view line) {
      int port = 0, pid = 0;
      if (sscanf(std::string(line).c_str(), "listening on 127.0.0.1:%d pid %d", &port, &pid) == 2) {
        std::lock_guard<std::mutex> l(mu_);
        port_ = port;
        pid_ = pid;
        cv_.notify_all();
      }
    };
    auto [ctx, cancel] = base::WithCancel(base::Context());
    cancel_ = cancel;
    // The task takes its own copies of the spec and the context, as it runs on after the
    // constructor returns. The spec's callback still points at this object, which is why the
    // destructor has to wait for the task.
    done_ = std::async(std::launch::async, [spec, ctx = ctx] { return base::RunChild(ctx, spec); });
    std::unique_lock<std::mutex> l(mu_);
    // The predicate covers a line that came before the wait began. Running out of time raises
    // nothing here; ready() tells.
    cv_.wait_for(l, base::ScaledBound(std::chrono::seconds(30)), [this] { return port_ != 0; });
  }
  ~EngineServer() {
    // Cancelling comes first, since the wait below would otherwise last as long as the server
    // runs. The future is no longer valid once a test has taken its result, and a second get() is
    // not allowed.
    cancel_();
    if (done_.valid()) (void)done_.get();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int pid() const { return pid_; }
  bool ready() const { return port_ != 0; }
  // A reference, so that a test can wait for the server's own end and take its error, once.
  std::future<base::Error>& done() { return done_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int port_ = 0;
  int pid_ = 0;
  base::CancelFunc cancel_;
  std::future<base::Error> done_;
};

// Gives "invalid_input/UnknownSpeaker" for an error with a detail, the bare category for one
// without, and the whole message for an error that holds no synth Error.
std::string category(const base::Error& err) {
  const Error* e = Find(err);
  return e ? e->category + (e->detail.empty() ? "" : "/" + e->detail) : err.message();
}

// soxi -D prints the length of a sound file in seconds, so sox must be installed where these tests
// run.
double soxiSeconds(const std::string& path) {
  base::ChildSpec spec;
  spec.argv = {"soxi", "-D", path};
  base::ChildRun run;
  EXPECT_FALSE(base::RunChild(base::Context(), spec, &run));
  return std::stod(run.out);
}

// Calls the adapter directly on a generation that has only its task filled in, with no engine or
// spool involved.
base::Result<Output> execute(Adapter& a, Task t, const base::Context& ctx = base::Context()) {
  Generation g;
  g.task = std::move(t);
  return a.Execute(ctx, g, {});
}

// Everything below dir, as paths relative to it (links are listed, not
// followed).
std::vector<std::string> below(const std::string& dir) {
  // Folders are listed as well as files, so even an empty one left behind shows up. The walk has
  // no fixed order, hence the sort.
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    out.push_back(e.path().lexically_relative(dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class EngineServerTest : public ::testing::Test {
 protected:
  base::ScopedTempDir work;
};

TEST_F(EngineServerTest, SpeechKittenPilotAndDialogueGiveValidWAV) {
  EngineServer speech("speech", work.path());
  EngineServer kitten("kitten", work.path());
  EngineServer pilot("pilot", work.path());
  ASSERT_TRUE(speech.ready() && kitten.ready() && pilot.ready());
  QwenSpeech q;
  // The extra slashes show that the adapter copes with a server URL that ends in them.
  q.server_url = speech.url() + "//";
  auto r =
      execute(q, SpeechSynthesis{.text = "Good evening.", .lang_code = "en", .voice = VoiceRef{.speaker = "Vivian"}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(ValidWAV(r->bytes));
  EXPECT_EQ(r->media_type, "audio/wav");
  KittenSpeech k;
  k.server_url = kitten.url();
  r = execute(k, SpeechSynthesis{.text = "Hello there.", .voice = VoiceRef{.speaker = "expr-voice-2-f"}, .speed = 1.2});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(ValidWAV(r->bytes));
  PilotSpeech p;
  p.server_url = pilot.url();
  p.lang_code = "en";
  // The reference clip is eight bytes that begin like a WAV file and hold no sound; the test asks
  // only that the answer is a valid WAV.
  r = execute(p, SpeechSynthesis{.text = "A cloned line.", .voice = VoiceRef{.ref_audio = {"RIFFxxxx"}}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(ValidWAV(r->bytes));
  // Dialogue has an adapter of its own but is rendered by the same server as single lines.
  QwenDialogue d;
  d.server_url = speech.url();
  r = execute(d, Dialogue{{DialogueLine{"A", VoiceRef{.speaker = "Ryan"}, "Hi.", "en", ""},
                           DialogueLine{"B", VoiceRef{.speaker = "Serena"}, "Hello.", "en", ""}},
                          0.25});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(ValidWAV(r->bytes));
  // Unknown speakers and languages are refused by fixed tables.
  r = execute(q, SpeechSynthesis{.text = "x", .voice = VoiceRef{.speaker = "Nobody"}});
  EXPECT_EQ(category(r.error()), "invalid_input/UnknownSpeaker");
  r = execute(q, SpeechSynthesis{.text = "x", .lang_code = "xx"});
  EXPECT_EQ(category(r.error()), "invalid_input/UnknownLanguage");
}

TEST_F(EngineServerTest, ProgressArrivesInOrderAndOptionTextIsSpoken) {
  EngineServer speech("speech", work.path());
  ASSERT_TRUE(speech.ready());
  std::vector<std::string> stages;
  // The callback travels in the context, so it sees progress only from calls that are given this
  // ctx.
  base::Context ctx = WithProgress(base::Context(), [&](const std::string& s, int64_t done, int64_t total) {
    stages.push_back(s + " " + std::to_string(done) + "/" + std::to_string(total));
  });
  QwenSpeech q;
  q.server_url = speech.url();
  // Read as options by espeak-ng, this text would mean "write the sound to out.wav". It has to be
  // spoken instead.
  auto r = execute(q, SpeechSynthesis{.text = "-w out.wav"}, ctx);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(ValidWAV(r->bytes));
  // The count starts at 0, so a total of 2 gives three reports.
  EXPECT_EQ(stages, (std::vector<std::string>{"speech.load 0/2", "speech.render 1/2", "speech.resample 2/2"}));
  // The bound is 6000 bytes, far more than a WAV header without sound would take.
  EXPECT_GT(r->bytes.size(), 24000u / 4);  // the words were spoken, not swallowed as an option
  // The file could appear in the server's working folder or in the test's own, so both are
  // checked.
  EXPECT_FALSE(fs::exists(fs::path(work.path()) / "out.wav"));
  EXPECT_FALSE(fs::exists("out.wav"));
}

TEST_F(EngineServerTest, DialoguePausesAddUp) {
  EngineServer speech("speech", work.path());
  ASSERT_TRUE(speech.ready());
  QwenSpeech q;
  q.server_url = speech.url();
  std::vector<std::string> texts = {"First line.", "The second line is longer.", "Third."};
  double sum = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    auto r = execute(q, SpeechSynthesis{.text = texts[i]});
    ASSERT_TRUE(r.ok());
    std::string path = work.path() + "/line" + std::to_string(i) + ".wav";
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // soxi reads it.
    std::ofstream(path, std::ios::binary) << r->bytes;
    sum += soxiSeconds(path);
  }
  QwenDialogue d;
  d.server_url = speech.url();
  Dialogue dl;
  // Voice and language are left empty, as in the single renders above, so that the lengths can be
  // compared.
  for (const std::string& t : texts) dl.lines.push_back(DialogueLine{"R", VoiceRef{}, t, "", ""});
  dl.pause_seconds = 0.5;
  auto r = execute(d, dl);
  ASSERT_TRUE(r.ok()) << r.error().message();
  std::string path = work.path() + "/dialogue.wav";
  std::ofstream(path, std::ios::binary) << r->bytes;
  // Three lines have two gaps between them, so the pauses add 2 * 0.5 = 1.0 second and none
  // follows the last line. The tolerance is 10 ms.
  EXPECT_NEAR(soxiSeconds(path), sum + 1.0, 0.01);
}

TEST_F(EngineServerTest, MissingProgramAndSigterm) {
  // The server itself still starts, because python3 is given by its full path; it is the search
  // for espeak-ng that fails.
  EngineServer bare("speech", work.path(), {"PATH=/nonexistent"});
  ASSERT_TRUE(bare.ready());
  QwenSpeech q;
  q.server_url = bare.url();
  auto r = execute(q, SpeechSynthesis{.text = "x"});
  EXPECT_EQ(category(r.error()), "provider_unavailable/espeak_ng");
  EXPECT_TRUE(Find(r.error())->no_provider_work);
  ASSERT_EQ(kill(bare.pid(), SIGTERM), 0);
  ASSERT_EQ(bare.done().wait_for(base::ScaledBound(std::chrono::seconds(5))), std::future_status::ready);
  EXPECT_FALSE(bare.done().get()) << "the server ends cleanly on SIGTERM";
}

// A scene's lines rendered, then the engine stopped: its HOME, its TMPDIR
// and its working folder are as they were. espeak-ng's sound library, handed
// the engine's environment, made a pulse-XXXXXXXXXXXX folder in TMPDIR (in
// /tmp without one) and linked it from HOME/.config/pulse, so a HOME left
// empty also shows that nothing was made in /tmp. XDG_RUNTIME_DIR is left
// out, as on a machine without a desktop session.
TEST_F(EngineServerTest, ASceneRenderAndTheStopLeaveHomeAndTmpdirAsTheyWere) {
  struct Case {
    std::string name;
    bool tmpdir;
  };
  for (const Case& c :
       std::vector<Case>{{"HOME and TMPDIR new folders", true}, {"HOME a new folder, no TMPDIR", false}}) {
    SCOPED_TRACE(c.name);
    // Declared before the server, so the folders are still there when it is stopped.
    base::ScopedTempDir home, tmp, cwd;
    // In the second case the bare "TMPDIR" takes the variable out altogether. tmp is then unused,
    // and the check that matters is the one on home.
    EngineServer speech("speech", cwd.path(),
                        {"HOME=" + home.path(), "XDG_RUNTIME_DIR", c.tmpdir ? "TMPDIR=" + tmp.path() : "TMPDIR"});
    ASSERT_TRUE(speech.ready());
    QwenSpeech q;
    q.server_url = speech.url();
    auto r = execute(q, SpeechSynthesis{.text = "Keep the light burning.", .voice = VoiceRef{.speaker = "Vivian"}});
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_TRUE(ValidWAV(r->bytes));
    QwenDialogue d;
    d.server_url = speech.url();
    r = execute(d, Dialogue{{DialogueLine{"A", VoiceRef{.speaker = "Ryan"}, "Who's there?", "en", ""},
                             DialogueLine{"B", VoiceRef{.speaker = "Serena"}, "Only the keeper.", "en", ""},
                             DialogueLine{"A", VoiceRef{.speaker = "Ryan"}, "Then come in.", "en", ""}},
                            0.3});
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_TRUE(ValidWAV(r->bytes));
    // The engine is stopped before the folders are looked at, so whatever it removes or leaves
    // behind on its way out counts too.
    ASSERT_EQ(kill(speech.pid(), SIGTERM), 0);
    ASSERT_EQ(speech.done().wait_for(base::ScaledBound(std::chrono::seconds(30))), std::future_status::ready);
    EXPECT_FALSE(speech.done().get());
    EXPECT_EQ(below(home.path()), std::vector<std::string>{});
    EXPECT_EQ(below(tmp.path()), std::vector<std::string>{});
    EXPECT_EQ(below(cwd.path()), std::vector<std::string>{});
  }
}

// The engine stopped while a render's program runs, by each signal that
// stops it (its service stop, Ctrl-C in its terminal, the terminal closed):
// the program, which ran with HOME, XDG_RUNTIME_DIR and TMPDIR all at the
// request's work folder, is ended with the engine, and the folder is
// removed. The espeak-ng and sox here are one script: the one named by HANG
// says where it runs and then waits to be killed, the other does nothing.
TEST_F(EngineServerTest, AStopDuringARenderEndsItsProgramAndRemovesItsFolder) {
  const std::string bin = work.path() + "/bin";
  fs::create_directory(bin);
  // SEEN and HANG reach it through the engine, which hands its environment on.
  const std::string stand_in = R"(#!/bin/sh
[ "${0##*/}" = "$HANG" ] || exit 0
printf '%s\n' "$$" "$HOME" "$XDG_RUNTIME_DIR" "$TMPDIR" >"$SEEN.part"
mv "$SEEN.part" "$SEEN"
exec tail -f /dev/null
)";
  for (const char* name : {"espeak-ng", "sox"}) {
    std::ofstream(bin + "/" + name) << stand_in;
    fs::permissions(bin + "/" + name, fs::perms::owner_all);
  }
  // In the sox cases espeak-ng exits at once with status 0, which lets the render go on as far as
  // sox.
  struct Case {
    int signal;
    const char* program;
  } cases[] = {{SIGTERM, "espeak-ng"}, {SIGINT, "espeak-ng"}, {SIGHUP, "espeak-ng"}, {SIGINT, "sox"}, {SIGHUP, "sox"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + " while " + c.program + " runs");
    base::ScopedTempDir home, tmp;
    // work is shared by all the cases, so each needs a file of its own; otherwise it would read
    // the pid and folders of the case before.
    const std::string seen_path = work.path() + "/seen-" + std::to_string(++n);
    // The request outlives the engine object, whose end (on a failed
    // assertion too) ends the request.
    QwenSpeech q;
    // The destructor of a future from std::async waits for its task. Declared before speech, this
    // one is destroyed after it, when the engine is already down; the other way round, a failed
    // assertion would wait on a render that hangs.
    std::future<base::Result<Output>> asked;
    EngineServer speech("speech", work.path(),
                        {"HOME=" + home.path(), "TMPDIR=" + tmp.path(), "XDG_RUNTIME_DIR",
                         "PATH=" + bin + ":/usr/bin:/bin", "SEEN=" + seen_path, std::string("HANG=") + c.program});
    ASSERT_TRUE(speech.ready());
    q.server_url = speech.url();
    asked = std::async(std::launch::async, [&q] { return execute(q, SpeechSynthesis{.text = "Still here."}); });
    // Its pid, HOME, XDG_RUNTIME_DIR and TMPDIR, a line each.
    std::vector<std::string> seen;
    const auto give_up = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(30));
    while (seen.empty() && std::chrono::steady_clock::now() < give_up) {
      // Until the script has renamed its file the open fails and no line is read, so the loop
      // sleeps 10 ms and tries again.
      std::ifstream in(seen_path);
      for (std::string line; std::getline(in, line);) seen.push_back(line);
      if (seen.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(seen.size(), 4u) << c.program << " did not start";
    const pid_t held = std::stoi(seen[0]);
    const std::string& held_home = seen[1];
    // The request's work folder lies directly in TMPDIR. Normalizing both paths keeps differences
    // in spelling, such as doubled slashes, out of the comparison.
    EXPECT_EQ(fs::path(held_home).parent_path().lexically_normal(), fs::path(tmp.path()).lexically_normal());
    EXPECT_EQ(seen[2], held_home) << "XDG_RUNTIME_DIR";
    EXPECT_EQ(seen[3], held_home) << "TMPDIR";
    EXPECT_TRUE(fs::is_directory(held_home));

    ASSERT_EQ(kill(speech.pid(), c.signal), 0);
    ASSERT_EQ(speech.done().wait_for(base::ScaledBound(std::chrono::seconds(30))), std::future_status::ready);
    EXPECT_FALSE(speech.done().get()) << "the server ends cleanly";
    // Signal 0 sends nothing and only asks whether the process exists. ESRCH alone means it is
    // gone; any other error still counts as alive, and so does a process that has ended but has
    // not been waited for.
    bool outlived = kill(held, 0) == 0 || errno != ESRCH;
    EXPECT_FALSE(outlived) << c.program << " outlived the engine";
    // Keeps a failed check from leaving the waiting program behind on the machine.
    if (outlived) kill(held, SIGKILL);
    EXPECT_EQ(below(tmp.path()), std::vector<std::string>{});
    EXPECT_EQ(below(home.path()), std::vector<std::string>{});
    // Bounded as well, because get() on a request that never ended would hang the test.
    ASSERT_EQ(asked.wait_for(base::ScaledBound(std::chrono::seconds(30))), std::future_status::ready);
    EXPECT_FALSE(asked.get().ok()) << "the request ends with the engine";
  }
}

TEST_F(EngineServerTest, EngineRunsALocalSpeechGenerationEndToEnd) {
  EngineServer speech("speech", work.path());
  ASSERT_TRUE(speech.ready());
  Services services;
  services.speech = speech.url();
  // Opened as the daemon opens it: the spool key through custody, then the
  // admission catalogue over AdapterFor.
  auto engine =
      New(base::Context(), FileCustody(work.path() + "/custody.json"), work.path() + "/synth-spool", services);
  ASSERT_TRUE(engine.ok()) << engine.error().message();
  base::Context ctx;
  // With only the speech service configured, a voice design is turned away at Accept. It is never
  // queued, so the event list at the end shows nothing of it.
  auto refused = (*engine)->Accept(ctx, [] {
    Request r = SpeechRequest("", "design");
    r.task = VoiceDesign{"warm", {}};
    return r;
  }());
  EXPECT_EQ(category(refused.error()), "unsupported_profile");
  auto g = (*engine)->Accept(ctx, SpeechRequest("The night was still.", "scene-1"));
  ASSERT_TRUE(g.ok()) << g.error().message();
  // Accept only queues the generation; Next claims it, and Run then performs it with the adapter
  // chosen for that claim.
  auto claimed = (*engine)->Next(ctx);
  ASSERT_TRUE(claimed.ok() && claimed->has_value());
  std::unique_ptr<Adapter> adapter = AdapterFor(services, **claimed);
  ASSERT_TRUE(adapter);
  RunResult run = (*engine)->Run(ctx, adapter.get(), **claimed);
  ASSERT_FALSE(run.err) << run.err.message();
  EXPECT_EQ(run.generation.state, kSucceeded);
  EXPECT_TRUE(ValidWAV(run.bytes));
  auto blob = (*engine)->Artifact(ctx, run.generation.artifacts[0].id);
  ASSERT_TRUE(blob.ok());
  // The stored artifact must be the very bytes that Run returned.
  EXPECT_EQ(blob->bytes, run.bytes);
  std::vector<std::string> types;
  // Replay from 0 gives the events from the start. The three progress events match the load,
  // render and resample stages of a speech render.
  for (const Event& e : (*engine)->Replay(0)) types.push_back(e.type);
  EXPECT_EQ(types, (std::vector<std::string>{"queued", "running", "progress", "progress", "progress", "succeeded"}));
}

TEST_F(EngineServerTest, CapabilitiesMergeThreeServers) {
  EngineServer speech("speech", work.path());
  EngineServer kitten("kitten", work.path());
  EngineServer pilot("pilot", work.path());
  ASSERT_TRUE(speech.ready() && kitten.ready() && pilot.ready());
  Services s;
  s.speech = speech.url();
  s.kitten = kitten.url();
  s.pilot = pilot.url();
  s.image = "http://127.0.0.1:1";  // not running: simply missing from the report
  auto report = Capabilities(base::Context(), s);
  ASSERT_TRUE(report.ok()) << report.error().message();
  const std::string& voices = (*report)["voices"].text;
  // The two names come from different servers, speech and kitten, which shows that the lists were
  // merged. The report spells the speaker "vivian", while requests above use "Vivian".
  EXPECT_NE(voices.find("\"vivian\""), std::string::npos);
  EXPECT_NE(voices.find("\"expr-voice-2-f\""), std::string::npos);
  // The values are raw JSON text, so a string keeps its quotes.
  EXPECT_EQ((*report)["engine"].text, "\"speech\"");
  EXPECT_NE((*report)["options"].text.find("\"kitten\":[\"speed\"]"), std::string::npos);
  // The speech server is the one the report cannot do without: the stopped image server was left
  // out silently, but this fails the whole call, even with kitten and pilot running.
  s.speech = "http://127.0.0.1:1";
  auto stopped = Capabilities(base::Context(), s);
  ASSERT_FALSE(stopped.ok());
  EXPECT_TRUE(base::Is(stopped.error(), ErrSpeechNotRunning())) << stopped.error().message();
  // The server is running but answers 404 under this path, which has to give a different error
  // from a server that is not running.
  s.speech = speech.url() + "/nothing";
  auto none = Capabilities(base::Context(), s);
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(base::Is(none.error(), ErrNoCapabilities()));
  EXPECT_NE(none.error().message().find("(status 404)"), std::string::npos);
}

}  // namespace
}  // namespace synth
