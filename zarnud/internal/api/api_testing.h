// A daemon HTTP server on a free loopback port serving the given patterns,
// for the endpoint tests: requests carry the token "t".
#ifndef ZARNUD_INTERNAL_API_API_TESTING_H_
#define ZARNUD_INTERNAL_API_API_TESTING_H_

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/child.h"
#include "base/result.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/story/json_value.h"
#include "zarnud/internal/childenv/childenv_testing.h"
#include "zarnud/internal/events/events.h"
#include "zarnud/internal/jobs/executor.h"
#include "zarnud/internal/jobs/registry.h"
#include "zarnud/internal/projects/service.h"
#include "zarnud/internal/server/http.h"
#include "zarnud/internal/server/server.h"
#include "zarnud/internal/server/server_testing.h"

namespace zarnud::api {

// The JSON text as a generic value; a test failure when it is none.
tolq::JsonValue ParseJSON(const std::string& text);
// The value's compact JSON text.
std::string EncodeJSON(const tolq::JsonValue& value);

// The built zarnu-tools run with args in dir, which is also its HOME (PATH
// the system's, NO_COLOR set); both output streams kept, and the reason in
// err when it never ran.
base::ChildRun RunBuiltTool(const std::string& dir, std::vector<std::string> args);

// The sample screenplay imported into dir by the built tool, then each of
// the tool's bot runs (such as "extract-entities") made on it in turn with
// the mock provider; the package's path, or the first failure.
base::Result<std::string> ImportMockAnalysedSample(const std::string& dir, const std::vector<std::string>& runs);

class TestServer {
 public:
  // guard, when set, is installed as the server's guard layer.
  explicit TestServer(const std::vector<std::pair<std::string, server::Handler>>& routes,
                      std::function<server::Handler(server::Handler)> guard = {});
  ~TestServer();
  // A request with the token, to path below the server; headers are added
  // ("Name: value").
  server::Reply Do(const std::string& method, const std::string& path, const std::string& body = "",
                   const std::vector<std::string>& headers = {});
  // The bound port, for raw connections.
  int port() const { return port_; }
  // Shuts the server down now, as the destructor does, and answers the
  // shutdown's error: the deadline's when a request outlived it.
  base::Error Shutdown();

 private:
  std::unique_ptr<server::Server> srv_;
  std::string base_;
  int port_ = 0;
};

// A client of a server-sent event stream on a raw connection: Open sends
// the request with the token and reads the answer's head; Next gives the
// next frame (the text before its blank line), decoding the chunks, or
// none when nothing complete came within the timeout or the stream ended.
class EventStream {
 public:
  EventStream() = default;
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;
  // False when the connection or the head failed; the head is kept.
  bool Open(int port, const std::string& path);
  std::optional<std::string> Next(std::chrono::milliseconds timeout);
  // Closes the connection (the client hangs up).
  void Close();
  const std::string& head() const { return head_; }
  // Whether the server ended the answer (the last chunk or a close).
  bool ended() const { return ended_; }

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  void decode();
  int fd_ = -1;
  std::string head_, raw_, body_;
  bool ended_ = false;
};

// The JSON text of s ("\"a\"").
std::string JSONText(const std::string& s);

// A suite fixture over the sample imported and analysed (stage one, scenes
// and characters) with the mock provider, made once for each suite that
// derives from it; its tests must leave the package as they found it or
// work on a copy.
class AnalysedSampleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  static const std::string& sample() { return sample_; }

 private:
  static base::ScopedTempDir* packages_;
  static std::string sample_;
};

// A fixture of the project endpoints' tests: a fresh HOME and projects
// root (HOME/projects), a custody store with the provider definitions, the
// scripted tool's variables cleared, and a project service, job registry
// and executor over them; TearDown waits for the jobs to end.
class ProjectsFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  base::ScopedTempDir dir_;
  std::string root_ = dir_.path() + "/projects";
  childenv::ScopedEnv env_;
  childenv::InstalledStore store_;
  projects::Cache cache_{std::chrono::seconds(3)};
  projects::Recents recents_{dir_.path() + "/state.json"};
  projects::Service svc_{&cache_, &recents_};
  jobs::Registry registry_;
  events::Broadcaster broadcaster_;
  jobs::Executor executor_{&registry_, &broadcaster_};
  std::mutex mu_;
};

// One request and the answer it must get: the status and the whole body
// without its final newline.
struct Exchange {
  const char* method;
  const char* path;
  long status;
  const char* body;
};
// Makes each request on srv and checks its answer.
void ExpectExchanges(TestServer& srv, const std::vector<Exchange>& exchanges);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_API_API_TESTING_H_
