// The manager over stand-in services: small Python listeners on free
// loopback ports, with every duration shortened.
#include "zarnud/internal/localservices/manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/fileio.h"
#include "base/format.h"
#include "base/tempdir_testing.h"
#include "base/thread.h"
#include "base/timescale_testing.h"
#include "zarnud/internal/childenv/childenv_testing.h"
#include "zarnud/internal/localservices/detect.h"
#include "zarnud/internal/localservices/health.h"
#include "zarnud/internal/localservices/ports_testing.h"

namespace zarnud::localservices {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Listens on SYNTH_PORT after OPEN_AFTER seconds (never when negative)
// and exits with status 3 after EXIT_AFTER seconds (never when negative)
// or on SIGUSR1, whichever comes first.
const char kListener[] = R"(import os, signal, socket, sys, time
open_after = float(os.environ.get("OPEN_AFTER", "0"))
exit_after = float(os.environ.get("EXIT_AFTER", "-1"))
signal.signal(signal.SIGUSR1, lambda *_: os._exit(3))
start = time.time()
if open_after >= 0:
    time.sleep(open_after)
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", int(os.environ["SYNTH_PORT"])))
    s.listen(8)
while exit_after < 0 or time.time() - start < exit_after:
    time.sleep(0.01)
sys.exit(3)
)";

// Serves GET HEALTH_PATH on SYNTH_PORT: while the model downloads, each
// answer moves the download to the next of PERCENTS with model_loaded
// false; then model_loaded true. While the file SICK exists it answers 503.
const char kHealthServer[] = R"(import http.server, json, os
percents = [float(p) for p in os.environ["PERCENTS"].split(",") if p]
calls = [0]
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path != os.environ["HEALTH_PATH"] or os.path.exists(os.environ["SICK"]):
            self.send_response(503)
            self.end_headers()
            return
        n = calls[0]
        calls[0] += 1
        if n < len(percents):
            body = {"model_loaded": False, "download": {"phase": "weights", "bytesDownloaded": n * 10,
                    "bytesTotal": 100, "percent": percents[n]}}
        else:
            body = {"model_loaded": True, "model_name": "tiny"}
        data = json.dumps(body).encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def log_message(self, *args):
        pass
http.server.HTTPServer(("127.0.0.1", int(os.environ["SYNTH_PORT"])), H).serve_forever()
)";

class ManagerTest : public ::testing::Test {
 protected:
  ManagerTest() {
    zarnu_ = dir_.path() + "/zarnu";
    scripts_ = dir_.path() + "/scripts";
    std::filesystem::create_directories(scripts_);
    std::ofstream(scripts_ + "/listener.py") << kListener;
    std::ofstream(scripts_ + "/health.py") << kHealthServer;
    options_.stopGrace = 1s;
    // With the doubling described in the header, five restarts wait 20, 40, 80, 160 and 320 ms,
    // 620 ms in all, where the default would take over a minute.
    options_.restartBackoff = 20ms;
    options_.readyBudget = 30s;  // a loaded machine may take seconds to start Python
    options_.pollEvery = 10ms;
    options_.reapWait = 1s;
    options_.orphanGrace = 500ms;
    options_.orphanWait = 2s;
    // The constructor has already written the scripts, so fetching does nothing and succeeds. Left
    // unset, this would select the built-in fetch.
    options_.fetchScripts = [](const base::Context&) { return base::Error(); };
    options_.log = [this](const std::string& line) {
      std::lock_guard<std::mutex> hold(mu_);
      logLines_.push_back(line);
    };
  }
  // Kept apart from the constructor because the manager takes a copy of options_: a change made
  // after this call has no effect. A second call builds the new manager first and then destroys
  // the old one; events_ and logLines_ keep their earlier entries.
  void make() {
    m_ = std::make_unique<Manager>(zarnu_, scripts_, options_);
    m_->SetEventEmitter([this](const events::Envelope& e) {
      std::lock_guard<std::mutex> hold(mu_);
      // An event becomes one string, its type, a space and its JSON, so a test can compare it
      // whole or select it by prefix.
      events_.push_back(e.Type + " " + e.Data.text);
    });
  }
  // A service "stand-in" running the listener with the given behaviour.
  ServiceConfig standIn(const std::string& id, const std::string& open_after, const std::string& exit_after) {
    // Needs make() first, since it registers with m_. "0" and "-1" listen at once and run until
    // signalled; "-1" and "0.05" never listen and exit with status 3 after about 50 ms.
    ServiceConfig c;
    c.ID = id;
    c.Name = "Stand-in";
    c.Port = FreeLoopbackPort();
    c.Script = "listener.py";
    c.RestartOnCrash = true;
    c.Env = {"SYNTH_PORT=" + std::to_string(c.Port), "OPEN_AFTER=" + open_after, "EXIT_AFTER=" + exit_after};
    std::string script = scripts_ + "/listener.py";
    // The script path is captured by value because the manager calls the builder at a later start,
    // when this function's locals are gone.
    m_->RegisterCustom(c, [script](const ServiceConfig&) {
      return std::make_pair(std::string("/usr/bin/python3"), std::vector<std::string>{script});
    });
    return c;
  }
  // Returns a copy, so a test can loop over it while the manager's threads append more.
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> hold(mu_);
    return events_;
  }
  // Counts from the start of the test, never from the last call, so callers compare with running
  // totals.
  int count(const std::string& prefix) {
    int n = 0;
    for (const std::string& e : events()) n += e.starts_with(prefix) ? 1 : 0;
    return n;
  }
  // Makes the running process of id crash with status 3.
  void crash(const std::string& id) {
    // Call this only after service.ready: the listener installs its SIGUSR1 handler before it
    // listens, so a ready one exits with status 3 instead of dying of the signal. The check for a
    // pid above 1 matters because kill with pid 0 would signal the test's own process group.
    pid_t pid = m_->Status(id).PID;
    ASSERT_GT(pid, 1) << id << " has no process";
    ASSERT_EQ(::kill(pid, SIGUSR1), 0) << id;
  }
  bool waitFor(const std::function<bool()>& ok, std::chrono::milliseconds within = 10s) {
    auto until = std::chrono::steady_clock::now() + base::ScaledBound(within);
    while (std::chrono::steady_clock::now() < until) {
      if (ok()) return true;
      std::this_thread::sleep_for(10ms);
    }
    // One last look after the deadline, for a condition that came true during the final sleep.
    return ok();
  }
  ~ManagerTest() override {
    if (m_) m_->StopAll();
  }

  base::ScopedTempDir dir_;
  childenv::InstalledStore store_;
  std::string zarnu_, scripts_;
  ManagerOptions options_;
  std::unique_ptr<Manager> m_;
  std::mutex mu_;
  std::vector<std::string> events_, logLines_;
};

TEST_F(ManagerTest, RegistryAndMLXRefusal) {
  make();
  // appleSilicon keeps its default here, so the refusal tested below presumes a host other than
  // macOS on arm64.
  EXPECT_EQ(m_->ServiceIDs(), (std::vector<std::string>{"synth-image", "synth-kitten", "synth-music", "synth-pilot",
                                                        "synth-sfx", "synth-speech"}));
  EXPECT_FALSE(m_->HasService("nope"));
  EXPECT_EQ(m_->Start(base::Background(), "nope").second.message(), "unknown service: nope");
  EXPECT_EQ(m_->Setup(base::Background(), "nope").message(), "unknown service: nope");
  // Status has no error to return: an unknown id is reported as a stopped service named after the
  // id, with no setup steps.
  ServiceInfo unknown = m_->Status("nope");
  EXPECT_EQ(unknown.Name, "nope");
  EXPECT_EQ(unknown.State, "stopped");
  EXPECT_TRUE(unknown.SetupSteps.empty());

  // Set before the start, because the advice has to be in the service.error event as well as in
  // the returned info. Its empty Steps list does not appear in the event's JSON.
  m_->SetRemediationResolver([](const std::string&) { return Remediation{"fix it", {}, "https://x"}; });
  auto [info, err] = m_->Start(base::Background(), "synth-speech");
  EXPECT_EQ(err.message(), "synth-speech requires Apple Silicon (MLX); this host is not supported");
  EXPECT_EQ(info.State, "error");
  EXPECT_EQ(info.Reason, err.message());
  EXPECT_EQ(info.LogPath, zarnu_ + "/logs/synth-speech.log");
  ASSERT_TRUE(info.RemediationAdvice);
  // The state goes straight from stopped to error: the refusal comes before anything is launched,
  // so there is no "starting" event. The state change is sent before the error.
  EXPECT_EQ(events(), (std::vector<std::string>{R"(service.state {"previous":"stopped","state":"error"})",
                                                R"(service.error {"logPath":")" + info.LogPath + R"(","reason":")" +
                                                    err.message() +
                                                    R"(","remediation":{"summary":"fix it","url":"https://x"}})"}));
  // The refusal is also written to the service's own log, so the LogPath given to the user leads
  // to the reason even though no process ever wrote there.
  EXPECT_THAT(*base::ReadFile(info.LogPath), HasSubstr(" zarnud: start refused: " + err.message() + "\n"));
  bool apple = false;
  // Looked up by name, so the check does not depend on the step's place in the list or on how the
  // other steps turned out.
  for (const SetupStep& s : info.SetupSteps) {
    if (s.Name == "apple_silicon") apple = s.State == "failed" && s.Detail == "MLX requires Apple Silicon";
  }
  EXPECT_TRUE(apple);
  ServiceInfo kitten = m_->Status("synth-kitten");
  EXPECT_EQ(kitten.Name, "Synth Kitten");
  EXPECT_EQ(kitten.SetupSteps.size(), 2u);  // python, venv: no Apple Silicon step
  EXPECT_EQ(kitten.SetupSteps.back().State, "pending");
}

TEST_F(ManagerTest, StartStatusStop) {
  make();
  ServiceConfig c = standIn("stand-in", "0", "-1");
  auto [info, err] = m_->Start(base::Background(), c.ID);
  ASSERT_FALSE(err) << err.message() << " " << info.Reason;
  EXPECT_EQ(info.State, "running");
  // standIn configures no health endpoint, so an open port is all that readiness takes.
  EXPECT_TRUE(info.HealthOK && info.ReadyToUse);
  EXPECT_GT(info.PID, 1);
  EXPECT_TRUE(PortOpen(c.Port));
  // Its own process group, and the pid file with its start time.
  EXPECT_EQ(::getpgid(info.PID), info.PID);
  // The start time is stored beside the pid because the kernel reuses pids: only the two together
  // identify the process to a later daemon.
  EXPECT_EQ(*base::ReadFile(m_->PidPath(c.ID)), std::to_string(info.PID) + "\n" + ProcessStartTime(info.PID) + "\n");
  struct stat st;
  ASSERT_EQ(::stat((zarnu_ + "/run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(events(),
            (std::vector<std::string>{R"(service.state {"previous":"stopped","state":"starting"})",
                                      R"(service.state {"previous":"starting","state":"running"})",
                                      R"(service.ready {"healthEndpoint":"","port":)" + std::to_string(c.Port) + "}"}));
  // Running and alive: no launch, no event.
  auto again = m_->Start(base::Background(), c.ID);
  EXPECT_FALSE(again.second);
  EXPECT_EQ(again.first.PID, info.PID);
  EXPECT_EQ(events().size(), 3u);
  // Another start of a taken port is refused.
  ServiceConfig twin = c;
  // The twin keeps the port of the running service. Its program, /bin/false, would exit at once,
  // so the message about the port shows that the port is checked before the launch.
  twin.ID = "twin";
  m_->RegisterCustom(
      twin, [](const ServiceConfig&) { return std::make_pair(std::string("/bin/false"), std::vector<std::string>{}); });
  EXPECT_EQ(m_->Start(base::Background(), "twin").second.message(),
            "twin: port " + std::to_string(c.Port) +
                " is already in use by another process; stop it before starting the managed service");
  ASSERT_FALSE(m_->Stop(c.ID));
  EXPECT_EQ(m_->Status(c.ID).State, "stopped");
  // A process that has exited but was not yet waited for still answers kill with signal 0. The
  // call fails only once the exit status is collected, so this waits for the reaping too.
  EXPECT_TRUE(waitFor([&] { return ::kill(info.PID, 0) != 0; }));
  // Waited for rather than checked once, as the file may disappear a little after Stop returns.
  EXPECT_TRUE(waitFor([&] { return ::access(m_->PidPath(c.ID).c_str(), F_OK) != 0; }));
  EXPECT_FALSE(m_->Stop("never-started"));
}

TEST_F(ManagerTest, HealthEndpointReadinessProgressAndLiveness) {
  make();
  ServiceConfig c;
  c.ID = "healthy";
  c.Name = "Health stand-in";
  c.Port = FreeLoopbackPort();
  c.HealthEndpoint = "/health";
  // An answer of 200 is not enough with this set: the service becomes ready only when the body
  // says model_loaded is true.
  c.RequiresModelLoaded = true;
  c.ModelRepoID = "org/tiny-model";  // not in any cache: progress is reported
  std::string sick = dir_.path() + "/sick";
  // Four percents mean four answers with the model still loading; the fifth reports it loaded and
  // ends the start.
  c.Env = {"SYNTH_PORT=" + std::to_string(c.Port), "HEALTH_PATH=/health", "SICK=" + sick, "PERCENTS=10,10.5,11,50"};
  std::string script = scripts_ + "/health.py";
  m_->RegisterCustom(c, [script](const ServiceConfig&) {
    return std::make_pair(std::string("/usr/bin/python3"), std::vector<std::string>{script});
  });
  auto [info, err] = m_->Start(base::Background(), c.ID);
  ASSERT_FALSE(err) << err.message() << " " << info.Reason;
  EXPECT_EQ(info.State, "running");
  EXPECT_TRUE(info.HealthOK && info.ReadyToUse);
  // Four answers 10 ms apart: 10.5 is within 250 ms and under a whole
  // point, so it is not sent; 11 and 50 are.
  std::vector<std::string> progress;
  for (const std::string& e : events()) {
    // 26 is the length of the prefix with its space, which leaves just the JSON.
    if (e.starts_with("service.download-progress ")) progress.push_back(e.substr(26));
  }
  // The server sends bytesDownloaded as ten times the number of the answer, counted from 0, so the
  // missing 10 is the skipped second answer. The third is sent because 11 is a whole point above
  // 10, the last percent sent, not above the skipped 10.5.
  EXPECT_EQ(progress,
            (std::vector<std::string>{
                R"({"bytesDownloaded":0,"bytesTotal":100,"model":"org/tiny-model","percent":10,"phase":"weights"})",
                R"({"bytesDownloaded":20,"bytesTotal":100,"model":"org/tiny-model","percent":11,"phase":"weights"})",
                R"({"bytesDownloaded":30,"bytesTotal":100,"model":"org/tiny-model","percent":50,"phase":"weights"})"}));
  EXPECT_EQ(events().back(), R"(service.ready {"healthEndpoint":"/health","port":)" + std::to_string(c.Port) + "}");
  // The liveness test asks the endpoint; a failing one puts it in error.
  std::ofstream(sick) << "";
  // No wait is needed after creating the file: Status itself asks the endpoint, which answers 503
  // from then on.
  ServiceInfo down = m_->Status(c.ID);
  EXPECT_EQ(down.State, "error");
  EXPECT_FALSE(down.HealthOK);
  EXPECT_EQ(down.Reason, "healthy health endpoint /health on port " + std::to_string(c.Port) + " stopped responding");
  // A start that never passes the check names it in its reason; the
  // process keeps running until it is stopped. What is left of the
  // caller's 300 ms is the budget: none at all on a loaded machine.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 300ms);
  // The file still exists, so the health check cannot pass and the start has to run out of time.
  auto [late, lateErr] = m_->Start(ctx, c.ID);
  cancel();
  EXPECT_EQ(lateErr.message(), "health check timeout for healthy on port " + std::to_string(c.Port));
  EXPECT_THAT(late.Reason, ::testing::MatchesRegex("healthy is running but did not pass its health check on port "
                                                   "[0-9]+ within ([0-9]+ms|0s); see .*healthy.log"));
  ASSERT_FALSE(m_->Stop(c.ID));
}

TEST(ProgressThrottleTest, QuarterSecondsOrWholePoints) {
  using C = ProgressThrottle::Clock;
  // The throttle is handed its times, so the test needs no sleeping and does not depend on the
  // machine's speed.
  C::time_point t0{};
  ProgressThrottle throttle;
  EXPECT_TRUE(throttle.ShouldEmit(t0, -1));
  throttle.Record(t0, 10);
  EXPECT_FALSE(throttle.ShouldEmit(t0 + 100ms, 10.5));
  // Without a percent there is no whole point to gain, so only the 250 ms can let the event
  // through.
  EXPECT_FALSE(throttle.ShouldEmit(t0 + 100ms, -1));
  EXPECT_TRUE(throttle.ShouldEmit(t0 + 100ms, 11));
  EXPECT_TRUE(throttle.ShouldEmit(t0 + 250ms, 10.5));
  // An event without a percent keeps the last percent sent.
  throttle.Record(t0 + 250ms, -1);
  EXPECT_TRUE(throttle.ShouldEmit(t0 + 260ms, 11));
}

TEST_F(ManagerTest, KittenRunsOnItsPortAndAnotherListenerThereRefusesIt) {
  // This test uses the service's real port, 8771, instead of a free one, so the lock is taken
  // before the port is looked at and held to the end.
  FixedPortsLock ports;
  const ServiceConfig kitten = SynthKittenConfig();
  ASSERT_FALSE(PortOpen(kitten.Port)) << "port " << kitten.Port << " is taken on this machine";
  std::ofstream(scripts_ + "/" + kitten.Script) << *base::ReadFile(std::string(ENGINE_SCRIPT));
  std::string venv = zarnu_ + "/" + kitten.VenvSubdir;
  std::filesystem::create_directories(venv + "/bin");
  ASSERT_EQ(::symlink("/usr/bin/python3", (venv + "/bin/python3").c_str()), 0);
  std::ofstream(venv + "/.zarnu-packages") << PackageSet(kitten);
  make();
  auto [info, err] = m_->Start(base::Background(), kitten.ID);
  ASSERT_FALSE(err) << err.message() << " " << info.Reason;
  EXPECT_EQ(info.State, "running");
  EXPECT_EQ(info.Port, 8771);
  EXPECT_TRUE(PortOpen(8771));
  ASSERT_FALSE(m_->Stop(kitten.ID));
  // The port has to be free again before the test can bind it itself.
  ASSERT_TRUE(waitFor([] { return !PortOpen(8771); }));

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // SO_REUSEADDR lets the bind succeed while connections to the stopped service are still in
  // TIME_WAIT on this port.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(8771);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  auto [refused, why] = m_->Start(base::Background(), kitten.ID);
  ::close(fd);
  EXPECT_EQ(why.message(),
            "synth-kitten: port 8771 is already in use by another process; stop it before starting the managed "
            "service");
  EXPECT_EQ(refused.State, "error");
  // Nothing was launched, and the pid of the earlier run is not carried over.
  EXPECT_EQ(refused.PID, 0);
}

TEST_F(ManagerTest, ExitBeforeReadyAndStopWhileStarting) {
  make();
  ServiceConfig early = standIn("early", "-1", "0.05");
  auto [info, err] = m_->Start(base::Background(), early.ID);
  EXPECT_EQ(err.message(), "health check timeout for early on port " + std::to_string(early.Port));
  EXPECT_EQ(info.Reason,
            "early exited before opening port " + std::to_string(early.Port) + "; see " + m_->LogPath("early"));
  // Five times the 20 ms restart delay. RestartOnCrash is set, yet a run that ends before it was
  // ready is not restarted; a second one would have added another change out of "starting".
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(count("service.state {\"previous\":\"starting\""), 1);  // not restarted

  ServiceConfig slow = standIn("slow", "-1", "-1");
  std::pair<ServiceInfo, base::Error> result;
  // Start blocks until the service is ready, which this one never is, so it gets its own thread.
  // result is read only after the join and needs no lock.
  std::thread starter([&] { result = m_->Start(base::Background(), slow.ID); });
  // A Stop sent before the launch would find nothing to stop, and the start would then wait out
  // its whole budget.
  ASSERT_TRUE(waitFor([&] { return m_->Status(slow.ID).State == "starting"; }));
  ASSERT_FALSE(m_->Stop(slow.ID));
  starter.join();
  EXPECT_EQ(result.second.message(), "slow was stopped while starting");
  EXPECT_EQ(m_->Status(slow.ID).State, "stopped");

  // A caller deadline shortens the budget, which the reason names (none
  // may be left of it on a loaded machine).
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 300ms);
  auto [late, lateErr] = m_->Start(ctx, slow.ID);
  EXPECT_THAT(late.Reason,
              ::testing::MatchesRegex("slow is running but did not open port [0-9]+ within ([0-9]+ms|0s); see .*"));
  cancel();
  ASSERT_FALSE(m_->Stop(slow.ID));
}

TEST_F(ManagerTest, OnlyARunNotYetCollectedIsSignalled) {
  std::mutex m;
  std::vector<std::pair<pid_t, int>> sent;
  // Set before make(), and it must deliver the signal itself because it replaces the default. It
  // refers to locals of this test, so both services have to be stopped before the test returns.
  options_.signalGroup = [&](pid_t group, int sig) {
    {
      std::lock_guard<std::mutex> hold(m);
      sent.emplace_back(group, sig);
    }
    ::kill(-group, sig);
  };
  make();
  // A run that ended before its port opened: its record keeps the pid,
  // which, once the exit is collected, may name another process's group.
  ServiceConfig early = standIn("early", "-1", "0.05");
  auto [ended, err] = m_->Start(base::Background(), early.ID);
  ASSERT_TRUE(err);
  ASSERT_GT(ended.PID, 1);
  ASSERT_TRUE(waitFor([&] { return ::kill(ended.PID, 0) != 0; })) << "the run was not collected";
  ASSERT_FALSE(m_->Stop(early.ID));
  EXPECT_EQ(m_->Status(early.ID).State, "stopped");

  // A live run is signalled, by its group.
  ServiceConfig live = standIn("live", "0", "-1");
  auto [running, started] = m_->Start(base::Background(), live.ID);
  ASSERT_FALSE(started) << started.message();
  ASSERT_FALSE(m_->Stop(live.ID));
  std::lock_guard<std::mutex> hold(m);
  // A single entry shows two things: the collected run got no signal, and the live one ended on
  // SIGTERM within the grace period, with no SIGKILL after it.
  EXPECT_EQ(sent, (std::vector<std::pair<pid_t, int>>{{running.PID, SIGTERM}}));
}

TEST_F(ManagerTest, CrashRestartsGiveUpAfterFive) {
  make();
  ServiceConfig c = standIn("crashy", "0", "-1");
  ASSERT_FALSE(m_->Start(base::Background(), c.ID).second);
  // Each run crashes once it was found ready: the first run and five
  // restarts, then no more.
  for (int run = 1; run <= 6; ++run) {
    // Waiting for ready matters: a process killed earlier would end a start instead of counting as
    // a crash of a ready service. The count cannot pass run, since the next start needs the next
    // crash.
    ASSERT_TRUE(waitFor([&] { return count("service.ready") == run; }, 60s)) << run;
    crash(c.ID);
  }
  // The sixth crash exceeds maxRestarts, 5. stableAfter keeps its default of 300 seconds, so none
  // of these short runs clears the count.
  ASSERT_TRUE(waitFor([&] { return m_->Status(c.ID).Reason.find("gave up") != std::string::npos; }, 60s));
  ServiceInfo info = m_->Status(c.ID);
  EXPECT_EQ(info.State, "error");
  EXPECT_THAT(info.Reason,
              ::testing::StartsWith("crashy exited unexpectedly (exit status 3); crashed 6 times in a row, "
                                    "so zarnud gave up restarting it — see "));
  EXPECT_EQ(count("service.ready"), 6);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(count("service.ready"), 6);
  // From here on count() and events() must not be called: they take the same mutex, which is not
  // recursive.
  std::lock_guard<std::mutex> hold(mu_);
  ASSERT_EQ(logLines_.size(), 1u);
  EXPECT_THAT(logLines_[0], ::testing::StartsWith("localservices: crashy exited unexpectedly"));
}

TEST_F(ManagerTest, StableServiceRestartsAfterTheFirstDelay) {
  // At zero, every run that became ready counts as stable, so each crash is the first in a row.
  // With one restart allowed, a count that was not cleared would make the second crash give up.
  options_.stableAfter = 0ms;
  options_.maxRestarts = 1;
  options_.restartBackoff = 300ms;
  make();
  ServiceConfig c = standIn("stable", "0", "-1");
  ASSERT_FALSE(m_->Start(base::Background(), c.ID).second);
  for (int n = 0; n < 3; ++n) {
    crash(c.ID);
    ASSERT_TRUE(waitFor([&] { return count("service.error") > n; })) << n;
    std::vector<std::string> errors;
    for (const std::string& e : events()) {
      if (e.starts_with("service.error ")) errors.push_back(e);
    }
    // Read before the next crash, so the last error belongs to this round. The delay stays at 300
    // ms each time instead of doubling.
    EXPECT_THAT(errors.back(), HasSubstr("; restart 1 of 1 in 300ms"));
    ASSERT_TRUE(waitFor([&] { return count("service.ready") > n + 1; })) << n;
  }
  // A Stop during the delay cancels the restart.
  crash(c.ID);
  ASSERT_TRUE(waitFor([&] { return count("service.error") > 3; }));
  ASSERT_FALSE(m_->Stop(c.ID));
  int ready = count("service.ready");
  // Longer than the 300 ms delay, so a restart still pending would have begun.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(count("service.ready"), ready);
  EXPECT_EQ(m_->Status(c.ID).State, "stopped");
}

TEST_F(ManagerTest, StopAllRefusesLaterStarts) {
  make();
  ServiceConfig c = standIn("last", "0", "-1");
  auto [info, err] = m_->Start(base::Background(), c.ID);
  ASSERT_FALSE(err);
  m_->StopAll();
  EXPECT_EQ(m_->Status(c.ID).State, "stopped");
  EXPECT_TRUE(waitFor([&] { return ::kill(info.PID, 0) != 0; }));
  auto [after, afterErr] = m_->Start(base::Background(), c.ID);
  EXPECT_THAT(afterErr.message(), ::testing::StartsWith("start last: "));
  EXPECT_EQ(after.State, "error");
}

// Without a thread to watch it, a started process is ended and reaped at
// once and the start fails; a stop runs on the caller's thread; a launch
// start that cannot run leaves the service in error with its reason.
TEST_F(ManagerTest, ThreadStartRefusals) {
  make();
  ServiceConfig c = standIn("unwatched", "0", "-1");
  {
    base::ScopedThreadStartRefusal refuse;
    auto [info, err] = m_->Start(base::Background(), c.ID);
    EXPECT_THAT(err.message(), ::testing::StartsWith("start unwatched: start thread: "));
    EXPECT_EQ(info.State, "error");
    EXPECT_EQ(info.Reason, err.message());
    EXPECT_EQ(info.PID, 0);
    EXPECT_FALSE(PortOpen(c.Port));
    EXPECT_NE(::access(m_->PidPath(c.ID).c_str(), F_OK), 0);
    EXPECT_EQ(count("service.error"), 1);
  }
  // The same service starts normally once threads are available, so the failed start left neither
  // a process on the port nor a state that blocks it.
  auto [running, err] = m_->Start(base::Background(), c.ID);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(running.State, "running");
  {
    base::ScopedThreadStartRefusal refuse;
    m_->StopAll();
    // Shows that StopAll did ask for a thread and was refused; otherwise the test could pass
    // without reaching the fallback.
    EXPECT_GE(refuse.refused(), 1);
  }
  EXPECT_EQ(m_->Status(c.ID).State, "stopped");
  EXPECT_TRUE(waitFor([&] { return ::kill(running.PID, 0) != 0; }));

  // A manager refuses starts after StopAll, so the launch case needs a new one. The log lines
  // carry over, which is why only the last is checked below.
  make();
  ServiceConfig launched = standIn("launched", "0", "-1");
  {
    base::ScopedThreadStartRefusal refuse;
    m_->StartOnLaunch([](const std::string& id) { return id == "launched"; });
  }
  // No wait is needed: with the thread refused, the failure is recorded before StartOnLaunch
  // returns.
  ServiceInfo info = m_->Status(launched.ID);
  EXPECT_EQ(info.State, "error");
  EXPECT_THAT(info.Reason, ::testing::StartsWith("launched: start on daemon launch: start thread: "));
  std::lock_guard<std::mutex> hold(mu_);
  ASSERT_FALSE(logLines_.empty());
  EXPECT_THAT(logLines_.back(), ::testing::StartsWith("localservices: launched did not start on daemon launch: "));
}

TEST_F(ManagerTest, ScriptFailureIsASetupStep) {
  options_.fetchScripts = [](const base::Context&) { return base::Errorf("the download host answered 404 Not Found"); };
  make();
  base::Error err = m_->Setup(base::Background(), "synth-kitten");
  EXPECT_EQ(err.message(), "synth-kitten: the download host answered 404 Not Found");
  EXPECT_EQ(events(),
            (std::vector<std::string>{R"(service.setup-step {"detail":"the download host answered 404 Not Found",)"
                                      R"("name":"download-scripts","state":"failed"})"}));
}

// Parent and child both call setpgid, so the group exists whichever runs first. The caller has to
// wait for the child; the 30 seconds bound how long a forgotten one lives.
pid_t spawnGroupLeader() {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::execl("/bin/sleep", "sleep", "30", nullptr);
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  return pid;
}

TEST_F(ManagerTest, OrphansAreReclaimedOnlyWhenTheyAreTheRecordedProcess) {
  make();
  ServiceConfig c = standIn("orphaned", "0", "-1");
  std::filesystem::create_directories(zarnu_ + "/run");
  // The recorded process, with its start time: ended before the launch.
  pid_t orphan = spawnGroupLeader();
  ASSERT_TRUE(waitFor([&] { return !ProcessStartTime(orphan).empty(); }));
  std::ofstream(m_->PidPath(c.ID)) << orphan << "\n" << ProcessStartTime(orphan) << "\n";
  ASSERT_FALSE(m_->Start(base::Background(), c.ID).second);
  int status = 0;
  // The orphan is this test's child, so only the test can collect it. WIFSIGNALED tells a process
  // ended by a signal from a sleep that ran its course.
  EXPECT_EQ(::waitpid(orphan, &status, 0), orphan);
  EXPECT_TRUE(WIFSIGNALED(status));
  ASSERT_FALSE(m_->Stop(c.ID));
  // The old pid file must be gone before the next one is written, or its late removal could delete
  // the new file.
  ASSERT_TRUE(waitFor([&] { return ::access(m_->PidPath(c.ID).c_str(), F_OK) != 0; }));
  // A live process whose start time differs is not the service: it stays.
  pid_t stranger = spawnGroupLeader();
  std::ofstream(m_->PidPath(c.ID)) << stranger << "\n12345\n";
  ASSERT_FALSE(m_->Start(base::Background(), c.ID).second);
  EXPECT_EQ(::kill(stranger, 0), 0);
  // Zero means the child has not changed state. The kill above would also succeed on a dead child
  // not yet collected, so this is the check that proves it lives.
  EXPECT_EQ(::waitpid(stranger, &status, WNOHANG), 0);
  ::kill(stranger, SIGKILL);
  ::waitpid(stranger, &status, 0);
  // Malformed files count as none.
  for (const char* text : {"1\nx\n", "0\nx", "-4\nx", "abc\nx", "4242"}) {
    // Stops the run of the previous round, so that each start reads the file anew. Pids of 1, 0
    // and below must not be taken as a group to signal, and "4242" lacks the start time needed to
    // recognise the process.
    ASSERT_FALSE(m_->Stop(c.ID));
    std::ofstream(m_->PidPath(c.ID)) << text;
    ASSERT_FALSE(m_->Start(base::Background(), c.ID).second) << text;
  }
}

}  // namespace
}  // namespace zarnud::localservices
