#include "zarnu-tui/internal/loop/program.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "base/context.h"
#include "base/thread.h"
#include "base/timescale_testing.h"
#include "zarnu-tui/internal/look/color.h"
#include "zarnu-tui/internal/term/keys.h"
#include "zarnu-tui/internal/term/pty_testing.h"

namespace tui::loop {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Sets the view to text.
struct ShowMsg {
  std::string text;
};
// Answers with the command it carries.
struct RunMsg {
  Cmd cmd;
};

// Notes every message it is given, as text, and shows what ShowMsg sets.
class Recorder : public Model {
 public:
  Cmd Init() override { return init; }
  void Stop() override {
    stops.fetch_add(1);
    if (on_stop) on_stop();
  }

  Cmd Update(const Msg& msg) override {
    std::string note;
    Cmd cmd;
    if (const auto* k = std::any_cast<term::KeyMsg>(&msg)) {
      note = k->String();
    } else if (const auto* p = std::any_cast<term::PasteMsg>(&msg)) {
      note = "paste:" + p->text;
    } else if (const auto* s = std::any_cast<WindowSizeMsg>(&msg)) {
      note = "size " + std::to_string(s->width) + "x" + std::to_string(s->height);
    } else if (const auto* show = std::any_cast<ShowMsg>(&msg)) {
      view = show->text;
      note = "show";
    } else if (const auto* run = std::any_cast<RunMsg>(&msg)) {
      cmd = run->cmd;
      note = "run";
    } else if (const auto* text = std::any_cast<std::string>(&msg)) {
      note = *text;
    } else if (const auto* failed = std::any_cast<CommandFailedMsg>(&msg)) {
      note = "failed: " + failed->error;
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      notes.push_back(note);
      arrived.push_back(Clock::now());
    }
    cv.notify_all();
    return cmd;
  }

  std::string View() override {
    views.fetch_add(1);
    return view;
  }

  // Waits until n notes arrived and returns them, clearing them.
  std::vector<std::string> Take(size_t n, milliseconds timeout = milliseconds(5000)) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, timeout, [&] { return notes.size() >= n; });
    std::vector<std::string> out;
    out.swap(notes);
    arrived.clear();
    return out;
  }

  Cmd init;
  std::function<void()> on_stop;
  std::atomic<int> stops{0};
  std::string view = "ready";
  std::atomic<int> views{0};
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> notes;
  std::vector<Clock::time_point> arrived;
};

// A program on a pty, run on a thread of its own.
class ProgramOnPty {
 public:
  explicit ProgramOnPty(Recorder* model, bool detect_output = false, ProgramOptions o = {}) : pty(80, 24) {
    o.in_fd = o.out_fd = pty.slave();
    o.detect_output = detect_output;
    ::tcgetattr(pty.slave(), &before);
    program = std::make_unique<Program>(model, o);
    thread = std::thread([this] { result = program->Run(); });
  }
  ~ProgramOnPty() { Stop(); }

  void Stop() {
    if (!thread.joinable()) return;
    program->Send(QuitMsg{});
    thread.join();
  }

  term::Pty pty;
  termios before;
  std::unique_ptr<Program> program;
  std::thread thread;
  base::Error result;
};

TEST(ProgramTest, KeysOverAPty) {
  struct Case {
    std::vector<std::string> writes;  // each written alone, a pause between them
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{"\x1b[A\x1b[B\x1b[C\x1b[D"}, {"up", "down", "right", "left"}},
      {{"\x1bOA\x1bOB\x1bOC\x1bOD"}, {"up", "down", "right", "left"}},
      {{"\x1b[H\x1b[F\x1b[1~\x1b[4~\x1b[7~\x1b[8~\x1bOH\x1bOF"},
       {"home", "end", "home", "end", "home", "end", "home", "end"}},
      {{"\x1b[5~\x1b[6~\x1b[3~\x1b[Z\t"}, {"pgup", "pgdown", "delete", "shift+tab", "tab"}},
      {{"\x01\x13\x0c\x03\x1a"}, {"ctrl+a", "ctrl+s", "ctrl+l", "ctrl+c", "ctrl+z"}},  // no signal, no flow control
      {{"\x7f\x08\r\n"}, {"backspace", "backspace", "enter", "enter"}},
      {{"\x1bx", "qG"}, {"alt+x", "q", "G"}},
      {{"é☃"}, {"é", "☃"}},
      {{"\xe2\x98", "\x83"}, {"☃"}},  // a character split across two writes
      {{"\x1b[", "A"}, {"up"}},       // a sequence split across two writes
      {{"\x1b[200~fo o\nq\x1b[201~"}, {"paste:fo o\nq"}},
  };
  // The program waits for the rest of a sequence longer than the test runs,
  // so that however late the second part of a split write is read, it
  // joins the first: the pause between the writes lets the program read
  // each part alone, and decides nothing.
  ProgramOptions patient;
  patient.escape_timeout = std::chrono::hours(1);
  Recorder model;
  ProgramOnPty run(&model, false, patient);
  ASSERT_EQ(model.Take(1), std::vector<std::string>{"size 80x24"});
  for (const Case& c : cases) {
    for (const std::string& w : c.writes) {
      run.pty.Type(w);
      std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_EQ(model.Take(c.want.size(), base::ScaledBound(milliseconds(5000))), c.want)
        << ::testing::PrintToString(c.writes);
  }
  run.Stop();
  EXPECT_FALSE(run.result) << run.result.message();
}

TEST(ProgramTest, ALoneEscIsEscOnceTheEscapeTimeoutPasses) {
  // With the usual 50 ms, "esc" comes no sooner than 50 ms after the byte
  // was written (the wait starts once it is read).
  Recorder model;
  ProgramOnPty run(&model);
  ASSERT_EQ(model.Take(1), std::vector<std::string>{"size 80x24"});
  auto sent = Clock::now();
  run.pty.Type("\x1b");
  {
    std::unique_lock<std::mutex> lock(model.mu);
    model.cv.wait_for(lock, base::ScaledBound(milliseconds(5000)), [&] { return !model.notes.empty(); });
    ASSERT_EQ(model.notes, std::vector<std::string>{"esc"});
    EXPECT_GE(model.arrived[0] - sent, milliseconds(50));
    model.notes.clear();
  }
  run.Stop();
  EXPECT_FALSE(run.result) << run.result.message();
}

TEST(ProgramTest, BackgroundAnswerSetsTheOutputAndKeysTypedMeanwhileArrive) {
  look::SetOutput({look::Profile::kANSI, true});
  Recorder model;
  ProgramOnPty run(&model, /*detect_output=*/true);
  ASSERT_TRUE(run.pty.WaitForOutput("\x1b]11;?\x07", milliseconds(5000)));
  run.pty.Type("x\x1b]11;rgb:ffff/ffff/ffff\x07");
  EXPECT_EQ(model.Take(2), (std::vector<std::string>{"size 80x24", "x"}));
  EXPECT_FALSE(look::CurrentOutput().dark);
  run.Stop();
  look::SetOutput({});
}

TEST(ProgramTest, OneChangedLineIsAllAFrameWrites) {
  Recorder model;
  model.view = "one\ntwo\nthree";
  ProgramOnPty run(&model);
  ASSERT_TRUE(run.pty.WaitForOutput("three", milliseconds(5000)));
  ASSERT_TRUE(run.pty.WaitForQuiet(milliseconds(100), milliseconds(5000)));
  run.pty.TakeNewOutput();
  run.program->Send(ShowMsg{"one\nTWO\nthree"});
  ASSERT_TRUE(run.pty.WaitForOutput("TWO", milliseconds(5000)));
  ASSERT_TRUE(run.pty.WaitForQuiet(milliseconds(100), milliseconds(5000)));
  EXPECT_EQ(run.pty.TakeNewOutput(), "\x1b[2;1HTWO\x1b[K");
}

TEST(ProgramTest, ABurstIsDrawnAtMostOncePerFrameInterval) {
  Recorder model;
  ProgramOnPty run(&model);
  ASSERT_EQ(model.Take(1).size(), 1u);
  int before = model.views.load();
  auto start = Clock::now();
  for (int i = 0; i < 400; ++i) run.program->Send(ShowMsg{"frame " + std::to_string(i)});
  model.Take(400);
  ASSERT_TRUE(run.pty.WaitForOutput("frame 399", milliseconds(5000)));
  auto elapsed = Clock::now() - start;
  EXPECT_LE(model.views.load() - before, 2 + elapsed / milliseconds(16));
}

TEST(ProgramTest, CommandsRunOnThreadsOfTheirOwnAndTimersFire) {
  Recorder model;
  // The first command waits for the second: it only ends when both run at once.
  auto gate = std::make_shared<std::atomic<bool>>(false);
  Cmd waits = [gate] {
    while (!gate->load()) std::this_thread::sleep_for(milliseconds(1));
    return Msg(std::string("waited"));
  };
  Cmd opens = [gate] {
    gate->store(true);
    return Msg(std::string("opened"));
  };
  Cmd tick = Tick(milliseconds(30), [](std::chrono::system_clock::time_point) { return Msg(std::string("tick")); });
  model.init = Batch({waits, Cmd(), opens, Cmd::Message(std::string("direct")), tick});
  ProgramOnPty run(&model);
  std::vector<std::string> notes = model.Take(5);
  std::sort(notes.begin(), notes.end());
  EXPECT_EQ(notes, (std::vector<std::string>{"direct", "opened", "size 80x24", "tick", "waited"}));
}

// The end of a run stops the model and then waits for its commands: one
// that the model's Stop ends is over when Run returns; one that nothing
// ends is left running once stop_wait has passed.
TEST(ProgramTest, TheEndOfARunStopsTheModelAndWaitsABoundedTimeForItsCommands) {
  for (const bool stop_ends_it : {true, false}) {
    SCOPED_TRACE(stop_ends_it ? "Stop ends the command" : "nothing ends the command");
    Recorder model;
    auto [ctx, cancel] = base::WithCancel(base::Background());
    auto [never, release] = base::WithCancel(base::Background());
    if (stop_ends_it) model.on_stop = cancel;
    auto ended = std::make_shared<std::atomic<bool>>(false);
    Cmd waits = [ctx = ctx, never = never, ended] {
      while (!ctx.Done() && !never.Done()) ctx.WaitFor(milliseconds(10));
      ended->store(true);
      return Msg(std::string("ended"));
    };
    ProgramOptions o;
    o.stop_wait = stop_ends_it ? base::ScaledBound(std::chrono::seconds(30)) : milliseconds(100);
    ProgramOnPty run(&model, false, o);
    ASSERT_EQ(model.Take(1), std::vector<std::string>{"size 80x24"});
    run.program->Send(RunMsg{Batch({waits, Quit()})});
    run.thread.join();
    EXPECT_FALSE(run.result);
    EXPECT_EQ(model.stops.load(), 1);
    EXPECT_EQ(ended->load(), stop_ends_it);
    release();
  }
}

// A command or a tick without a thread becomes CommandFailedMsg and the run
// goes on; a later tick starts the timer.
TEST(ProgramTest, CommandsAndTicksWithoutAThreadFail) {
  Recorder model;
  ProgramOnPty run(&model);
  ASSERT_EQ(model.Take(1), (std::vector<std::string>{"size 80x24"}));
  Cmd command = [] { return Msg(std::string("ran")); };
  Cmd tick = Tick(milliseconds(1), [](std::chrono::system_clock::time_point) { return Msg(std::string("tick")); });
  std::vector<std::string> notes;
  {
    base::ScopedThreadStartRefusal refuse;
    run.program->Send(RunMsg{Batch({command, tick})});
    notes = model.Take(3);
  }
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0], "run");
  EXPECT_EQ(notes[1].rfind("failed: start command: start thread: ", 0), 0u) << notes[1];
  EXPECT_EQ(notes[2].rfind("failed: start the timer: start thread: ", 0), 0u) << notes[2];
  run.program->Send(RunMsg{tick});
  EXPECT_EQ(model.Take(2), (std::vector<std::string>{"run", "tick"}));
}

TEST(ProgramTest, QuitSignalsRestoreTheTerminal) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    Recorder model;
    ProgramOnPty run(&model);
    ASSERT_TRUE(run.pty.WaitForOutput("ready", milliseconds(5000)));
    termios raw;
    ::tcgetattr(run.pty.slave(), &raw);
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG));
    ::raise(sig);
    run.thread.join();
    EXPECT_FALSE(run.result) << strsignal(sig);
    termios after;
    ::tcgetattr(run.pty.slave(), &after);
    EXPECT_EQ(after.c_lflag, run.before.c_lflag) << strsignal(sig);
    EXPECT_EQ(after.c_iflag, run.before.c_iflag) << strsignal(sig);
    EXPECT_TRUE(run.pty.WaitForOutput("\x1b[?25h\x1b[?1049l", milliseconds(5000))) << strsignal(sig);
  }
}

TEST(ProgramTest, WindowChangesArriveAsSizeMessages) {
  Recorder model;
  ProgramOnPty run(&model);
  ASSERT_EQ(model.Take(1), std::vector<std::string>{"size 80x24"});
  run.pty.Resize(100, 30);
  ::raise(SIGWINCH);
  EXPECT_EQ(model.Take(1), std::vector<std::string>{"size 100x30"});
}

TEST(ProgramTest, RunNeedsATerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Recorder model;
  ProgramOptions o;
  o.in_fd = fds[0];
  o.out_fd = fds[1];
  Program program(&model, o);
  base::Error err = program.Run();
  EXPECT_NE(err.message().find("open terminal: "), std::string::npos) << err.message();
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace tui::loop
