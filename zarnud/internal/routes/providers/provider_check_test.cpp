/*
 * Drives the provider test and status endpoints, first in process over a fake probe and then
 * against a started daemon. FakeProbe plays the provider's service, TestServer carries the
 * requests to the handler, and Events gathers what the handler emits. Without an emitter the POST
 * answer holds the result; with one the answer is 202 and the outcome follows as events, so those
 * tests wait before they assert. The daemon test reads the same outcome back from the console log
 * file.
 */
#include "zarnud/internal/routes/providers/provider_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/fileio.h"
#include "base/format.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "credentials/operations.h"
#include "credentials/resolver.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/childenv/childenv_testing.h"
#include "zarnud/internal/daemontest/daemon_testing.h"
#include "zarnud/internal/routes/providers/provider_status.h"

namespace zarnud::api {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Collects the events an emitter is given.
class Events {
 public:
  // The returned function keeps a pointer to this object, so the object must outlive the handler
  // that holds it. Each event becomes one text of id, type and, when there is any, data: openai
  // provider.ready {"modelCount":2}. The lock is needed because events arrive on other threads
  // than the one in wait.
  ProviderEventEmitter emitter() {
    return [this](const events::Envelope& e) {
      std::lock_guard<std::mutex> hold(mu_);
      seen_.push_back(e.ProviderID + " " + e.Type + (e.Data.empty() ? "" : " " + e.Data.text));
      EXPECT_EQ(e.Kind, "provider");
      EXPECT_EQ(e.Timestamp.offset_seconds, 0);
      cv_.notify_all();
    };
  }
  // The events once there are n of them (at most 20 s).
  std::vector<std::string> wait(size_t n) {
    std::unique_lock<std::mutex> hold(mu_);
    // The predicate is checked before sleeping, so events that came earlier count too. On a
    // timeout the shorter list is returned and the caller's comparison fails instead of hanging.
    cv_.wait_for(hold, base::ScaledBound(20s), [&] { return seen_.size() >= n; });
    return seen_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> seen_;
};

// A probe that lists two models, or fails as set.
struct FakeProbe {
  base::Error err;
  // Atomic because the handler may run probes on its own threads while the test reads the count.
  std::atomic<int> calls{0};
  // Reads err at each call, not when the probe is made, so a test can change the outcome of a
  // server that is already running. A set err wins over the model list.
  Probe probe() {
    return [this](const base::Context&, const std::string& id) -> base::Result<providerprobe::ProbeResult> {
      ++calls;
      if (err) return err;
      return providerprobe::ProbeResult{id, "probe", 3ms, {{"a", "", std::nullopt, false}, {"b", "", {}, false}}};
    };
  }
};

// An absent credential is a test result, answered 200 with "ok" false, while a failed token
// refresh is an error of the request, answered 502.
TEST(ProviderTestHandlerTest, WithoutAnEmitterTheAnswerIsTheResult) {
  modelsync::Cache cache;
  FakeProbe fake;
  TestServer srv({{"/api/providers/", ProviderTestHandler(nullptr, &cache, fake.probe())}});
  // The id is written in mixed case here, yet both the answer and the cache entry use "openai".
  server::Reply ok = srv.Do("POST", "/api/providers/OpenAI/test");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body,
            R"({"ok":true,"provider":"openai","latency_ms":3,"verified_by":"probe","models":[{"id":"a"},{"id":"b"}]})"
            "\n");
  ASSERT_TRUE(cache.Listed("openai"));
  // Stops the test when the list is too short, which keeps the index 1 below within range.
  ASSERT_GE(cache.Listed("openai")->size(), 2u);  // the two listed, then the catalogue's models
  EXPECT_EQ((*cache.Listed("openai"))[1].ID, "b");
  fake.err = base::Errorf("providerprobe: openai credential: %w", credentials::ErrCredentialAbsent());
  server::Reply absent = srv.Do("POST", "/api/providers/openai/test");
  EXPECT_EQ(absent.status, 200);
  EXPECT_EQ(absent.body, R"({"ok":false,"provider":"openai","latency_ms":0,"error":"provider is not authenticated",)"
                         R"("error_kind":"auth"})"
                         "\n");
  fake.err = base::Errorf("providerprobe: openai credential: %w", credentials::ErrTokenRefreshFailed());
  server::Reply refresh = srv.Do("POST", "/api/providers/openai/test");
  EXPECT_EQ(refresh.status, 502);
  EXPECT_THAT(refresh.body, HasSubstr(R"({"error":{"code":"REFRESH_FAILED","message":"providerprobe: openai)"));
  ExpectExchanges(srv, {
                           {"GET", "/api/providers/openai/test", 405,
                            R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use POST"}})"},
                           {"POST", "/api/providers/a/b/test", 400,
                            R"({"error":{"code":"MISSING_PROVIDER","message":"provider ID required"}})"},
                           {"POST", "/api/providers/nope/test", 404,
                            R"({"error":{"code":"UNKNOWN_PROVIDER","message":"provider not found: nope"}})"},
                       });
}

TEST(ProviderTestHandlerTest, WithAnEmitterEachTestReportsInTheBackground) {
  modelsync::Cache cache;
  FakeProbe fake;
  Events events;
  TestServer srv({{"/api/providers/", ProviderTestHandler(events.emitter(), &cache, fake.probe())}});
  for (int i = 0; i < 2; i++) {
    server::Reply r = srv.Do("POST", "/api/providers/openai/test");
    EXPECT_EQ(r.status, 202);
    EXPECT_EQ(r.body, "{\"ok\":true,\"provider\":\"openai\",\"auth_method\":\"pending\"}\n");
  }
  // Two tests emit two events each, hence four. The background tasks may interleave, so the texts
  // are sorted, which puts "provider.ready" before "provider.verifying".
  std::vector<std::string> seen = events.wait(4);
  std::sort(seen.begin(), seen.end());
  EXPECT_THAT(seen,
              ElementsAre(R"(openai provider.ready {"modelCount":2})", R"(openai provider.ready {"modelCount":2})",
                          "openai provider.verifying", "openai provider.verifying"));
  // Follows the wait directly, so the models must be in the cache by the time the ready events are
  // emitted.
  EXPECT_TRUE(cache.Listed("openai"));
  // A failed test names its kind; a failed token refresh is one too.
  Events failures;
  TestServer failing({{"/api/providers/", ProviderTestHandler(failures.emitter(), &cache, fake.probe())}});
  // Set only once the four events above are in: both earlier probes have returned by then, so no
  // background task reads err during the write.
  fake.err = base::Errorf("providerprobe: mistral credential: %w", credentials::ErrTokenRefreshFailed());
  EXPECT_EQ(failing.Do("POST", "/api/providers/mistral/test").status, 202);
  // Not sorted, unlike above: one test runs alone, and its verifying event must come before the
  // failed one.
  EXPECT_THAT(failures.wait(2),
              ElementsAre("mistral provider.verifying", R"(mistral provider.failed {"errorKind":"refresh_failed"})"));
  EXPECT_FALSE(cache.Listed("mistral"));
}

TEST(ProviderTestHandlerTest, AStatusCheckRecordsNoModels) {
  childenv::InstalledStore store;
  ASSERT_FALSE(credentials::SetKey(base::Background(), "openai", "k"));
  // The status handler is given no cache, so the process-wide one is checked. It is shared with
  // whatever ran earlier in this process, so the entry is dropped first.
  modelsync::Cache& cache = modelsync::ProcessCache();
  cache.Forget("openai");
  FakeProbe fake;
  TestServer srv({{"/api/providers/status", ProviderStatusHandler({}, fake.probe())}});
  server::Reply r = srv.Do("GET", "/api/providers/status");
  EXPECT_EQ(r.status, 200);
  EXPECT_THAT(r.body, HasSubstr(R"({"id":"openai","status":"ready","auth_method":"api_key","latency_ms":3,)"
                                R"("model_count":2,"capabilities":[)"));
  // Shows that the probe did run; otherwise an empty cache below would prove nothing.
  EXPECT_GT(fake.calls.load(), 0);
  EXPECT_FALSE(cache.Get("openai"));
}

// The console log of a daemon once it holds want (at most 20 s).
std::string consoleWith(const daemontest::Daemon& d, const std::string& want) {
  std::string path = d.zarnu_dir() + "/logs/zarnud-console.log", text;
  auto deadline = std::chrono::steady_clock::now() + base::ScaledBound(20s);
  // The daemon writes the file from its own process, so the only way to follow it is to read it
  // again every 20 ms. A file that can't be read yet counts as empty. After the deadline the last
  // text read is returned, which lets the caller's assertion print it.
  while (std::chrono::steady_clock::now() < deadline) {
    base::Result<std::string> t = base::ReadFile(path);
    text = t.ok() ? *t : "";
    if (text.find(want) != std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  }
  return text;
}

TEST(ProviderTestEndpointTest, TheBuiltDaemonLogsEachTestsEvents) {
  base::ScopedTempDir tools;
  daemontest::DaemonOptions o;
  std::string bin = tools.path() + "/edge-tts";
  // The temporary stream closes at the end of the statement, so the script is complete on disk
  // before it is made executable and the daemon is pointed at it.
  std::ofstream(bin) << "#!/bin/sh\n";
  ASSERT_EQ(chmod(bin.c_str(), 0755), 0);
  o.env = {"ZARNU_EDGE_TTS_BIN=" + bin};
  daemontest::Daemon d(o);
  ASSERT_TRUE(d.Start());
  server::Reply r = d.Do("POST", "/api/providers/edge-tts/test");
  EXPECT_EQ(r.status, 202);
  EXPECT_EQ(r.body, "{\"ok\":true,\"provider\":\"edge-tts\",\"auth_method\":\"pending\"}\n");
  // Waits for the later of the two lines, so the verifying line must already be in the text
  // returned.
  std::string log = consoleWith(d, "provider edge-tts: ready");
  EXPECT_THAT(log, HasSubstr("provider edge-tts: verifying"));
  EXPECT_THAT(log, HasSubstr("provider edge-tts: ready"));
  EXPECT_LT(log.find("provider edge-tts: verifying"), log.find("provider edge-tts: ready"));
  // Without a key the test fails for authentication.
  EXPECT_EQ(d.Do("POST", "/api/providers/openai/test").status, 202);
  EXPECT_THAT(consoleWith(d, "provider openai: failed"), HasSubstr("provider openai: failed (auth)"));
  EXPECT_EQ(d.Do("POST", "/api/providers/a/b/test").status, 400);
  EXPECT_EQ(d.Do("POST", "/api/providers/nope/test").status, 404);

  // The variable now names a folder instead of a program. It takes a second daemon, as the
  // environment is part of the options given before the start.
  daemontest::DaemonOptions folder;
  folder.env = {"ZARNU_EDGE_TTS_BIN=" + tools.path()};
  daemontest::Daemon f(folder);
  ASSERT_TRUE(f.Start());
  EXPECT_EQ(f.Do("POST", "/api/providers/edge-tts/test").status, 202);
  std::string failed = consoleWith(f, "provider edge-tts: failed");
  // The closing quote is what pins the end of the text: without it "failed (auth)" would match as
  // well.
  EXPECT_THAT(failed, HasSubstr("provider edge-tts: failed\""));  // no kind after it
}

}  // namespace
}  // namespace zarnud::api
