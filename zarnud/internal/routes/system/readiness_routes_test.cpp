#include "zarnud/internal/routes/system/readiness_routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "base/format.h"
#include "zarnud/internal/api/api_testing.h"

namespace zarnud::api {
namespace {

using readiness::Requirement;
using readiness::Result;
using ::testing::HasSubstr;

Result result(std::string id, std::string name, std::string serves, std::string verdict, std::string formula = "") {
  Requirement q;
  q.ID = std::move(id);
  q.Name = std::move(name);
  q.Serves = std::move(serves);
  q.Formula = std::move(formula);
  q.Install = q.Formula.empty() ? "" : "brew install " + q.Formula;
  return Result{q, std::move(verdict), "", ""};
}

class ReadinessRouteTest : public ::testing::Test {
 protected:
  ReadinessRouteTest()
      : store_([this] {
          ++probes_;
          return std::vector<Result>{
              result("homebrew", "Homebrew", "installer", "missing"),
              result("curl", "curl", "core", "satisfied"),
              result("git", "Git", "history", "missing", "git"),
              result("python", "Python 3", "core", "satisfied"),
              result("ffmpeg", "FFmpeg", "core", "satisfied", "ffmpeg"),
          };
        }),
        installs_([this](const Requirement&, const std::string&) {
          std::unique_lock<std::mutex> hold(mu_);
          cv_.wait(hold, [this] { return release_; });
          return base::Errorf("install script exited 1");
        }) {}
  ~ReadinessRouteTest() override { release(); }
  void release() {
    {
      std::lock_guard<std::mutex> hold(mu_);
      release_ = true;
    }
    cv_.notify_all();
    installs_.Wait();
  }
  server::Handler handler() {
    return ReadinessHandler([this] { return choice_; }, &store_, &installs_);
  }

  std::atomic<int> probes_{0};
  readiness::Store store_;
  readiness::Installs installs_;
  readiness::Choice choice_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool release_ = false;
};

TEST_F(ReadinessRouteTest, ShownRequirementsFollowTheChoice) {
  server::Handler h = handler();
  TestServer srv({{"/api/readiness", h}, {"/api/readiness/", h}});
  server::Reply basic = srv.Do("GET", "/api/readiness");
  EXPECT_EQ(basic.status, 200);
  EXPECT_THAT(basic.body, ::testing::StartsWith(R"({"requirements":[],"install_script":"","probed_at":")"));
  EXPECT_EQ(srv.Do("POST", "/api/readiness/curl/install").status, 404);

  choice_.Advanced = true;
  server::Reply advanced = srv.Do("GET", "/api/readiness");
  EXPECT_THAT(advanced.body, HasSubstr(R"("id":"homebrew")"));
  EXPECT_THAT(advanced.body, ::testing::Not(HasSubstr(R"("id":"git")")));
  EXPECT_THAT(advanced.body,
              HasSubstr(R"({"id":"ffmpeg","name":"FFmpeg","description":"","verdict":"satisfied","optional":false,)"
                        R"("install":"brew install ffmpeg","installable":true,"depends_on":["homebrew"],)"
                        R"("methods":[{"id":"brew","command":"brew install ffmpeg","depends_on":["homebrew"]}]})"));
  choice_.Features["history"] = true;
  EXPECT_THAT(srv.Do("GET", "/api/readiness").body, HasSubstr(R"("id":"git")"));
  EXPECT_EQ(probes_, 1);
  server::Reply probed = srv.Do("POST", "/api/readiness/probe");
  EXPECT_EQ(probed.status, 200);
  EXPECT_EQ(probes_, 2);
  const std::string usage =
      R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use GET /api/readiness, POST /api/readiness/probe or )"
      R"(POST /api/readiness/{id}/install"}})"
      "\n";
  EXPECT_EQ(srv.Do("GET", "/api/readiness/probe").body, usage);
  EXPECT_EQ(srv.Do("POST", "/api/readiness").body, usage);
}

TEST_F(ReadinessRouteTest, Installs) {
  server::Handler h = handler();
  TestServer srv({{"/api/readiness/", h}, {"/api/readiness", h}});
  choice_.Advanced = true;
  choice_.Features["history"] = true;
  struct Case {
    std::string path;
    long status;
    std::string code, message;
  } refusals[] = {
      {"/api/readiness/nope/install", 404, "REQUIREMENT_NOT_FOUND", "no requirement nope"},
      {"/api/readiness/python/install", 422, "NOT_INSTALLABLE", "Python 3 cannot be installed from here"},
      {"/api/readiness/ffmpeg/install", 409, "ALREADY_SATISFIED", "FFmpeg is already installed"},
      {"/api/readiness/git/install?method=curl", 422, "UNKNOWN_METHOD", "Git cannot be installed by curl"},
      {"/api/readiness/git/install", 409, "DEPENDENCY_MISSING", "Git needs Homebrew installed first"},
  };
  for (const Case& c : refusals) {
    server::Reply r = srv.Do("POST", c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, R"({"error":{"code":")" + c.code + R"(","message":")" + c.message + "\"}}\n") << c.path;
  }
  server::Reply started = srv.Do("POST", "/api/readiness/homebrew/install");
  EXPECT_EQ(started.status, 202);
  EXPECT_EQ(started.body, R"({"id":"homebrew","install_state":"installing","method":"script"})"
                          "\n");
  EXPECT_EQ(srv.Do("POST", "/api/readiness/homebrew/install").body,
            R"({"error":{"code":"INSTALLING","message":"Homebrew is already installing"}})"
            "\n");
  EXPECT_THAT(srv.Do("GET", "/api/readiness").body, HasSubstr(R"("install_state":"installing")"));
  release();
  EXPECT_THAT(srv.Do("GET", "/api/readiness").body,
              HasSubstr(R"("install_state":"failed","install_error":"install script exited 1")"));
  // The install re-probed nothing here: the store had no hook.
  EXPECT_EQ(probes_, 1);
}

}  // namespace
}  // namespace zarnud::api
