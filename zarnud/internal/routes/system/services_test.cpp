#include "zarnud/internal/routes/system/services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "base/format.h"
#include "base/tempdir_testing.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/childenv/childenv_testing.h"
#include "zarnud/internal/localservices/ports_testing.h"

namespace zarnud::api {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

class ServicesTest : public ::testing::Test {
 protected:
  ServicesTest() {
    std::string scripts = dir_.path() + "/scripts";
    ::mkdir(scripts.c_str(), 0755);
    std::ofstream(scripts + "/listen.py")
        << "import os, socket, time\ns = socket.socket()\n"
           "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
           "s.bind(('127.0.0.1', int(os.environ['SYNTH_PORT'])))\ns.listen(8)\nwhile True: time.sleep(1)\n";
    localservices::ManagerOptions o;
    o.fetchScripts = [](const base::Context&) { return base::Error(); };
    o.provisionHook = [this](const base::Context& ctx, const localservices::ServiceConfig& c) {
      if (!stall_) return base::Errorf("%s: no python here", c.ID);
      ctx.Wait();  // a setup that never ends on its own
      return base::Errorf("%s stopped: %w", c.ID, ctx.Cause());
    };
    o.appleSilicon = [] { return false; };
    o.stopGrace = 1s;
    manager_ = std::make_unique<localservices::Manager>(dir_.path() + "/zarnu", scripts, o);
    localservices::ServiceConfig c;
    c.ID = "stand-in";
    c.Name = "Stand-in";
    c.Port = localservices::FreeLoopbackPort();
    c.Script = "listen.py";
    c.Env = {"SYNTH_PORT=" + std::to_string(c.Port)};
    std::string script = scripts + "/listen.py";
    manager_->RegisterCustom(c, [script](const localservices::ServiceConfig&) {
      return std::make_pair(std::string("/usr/bin/python3"), std::vector<std::string>{script});
    });
  }
  ~ServicesTest() override { manager_->StopAll(); }

  base::ScopedTempDir dir_;
  childenv::InstalledStore store_;
  std::unique_ptr<localservices::Manager> manager_;
  bool advanced_ = false;
  bool stall_ = false;
};

TEST_F(ServicesTest, ListingFollowsTheSetupPath) {
  server::Handler h = ServicesHandler(
      manager_.get(), [this] { return advanced_; }, [](const std::string& id) { return id == "synth-kitten"; });
  TestServer srv({{"/api/services", h}, {"/api/services/", h}});
  for (const char* path : {"/api/services", "/api/services/"}) {
    server::Reply r = srv.Do("GET", path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, "[]\n") << path;
  }
  advanced_ = true;
  server::Reply r = srv.Do("GET", "/api/services");
  EXPECT_EQ(r.status, 200);
  EXPECT_THAT(r.body, HasSubstr(R"("id":"stand-in")"));
  EXPECT_THAT(r.body, HasSubstr(R"("id":"synth-image")"));
  // Each row is the service's status with start_with_zarnu after it.
  EXPECT_THAT(r.body, HasSubstr(R"("start_with_zarnu":true},{"id":"synth-music")"));
  EXPECT_THAT(r.body, HasSubstr(R"("start_with_zarnu":false},{"id":"synth-pilot")"));
  EXPECT_LT(r.body.find("\"synth-image\""), r.body.find("\"synth-kitten\""));
  EXPECT_EQ(srv.Do("POST", "/api/services").status, 405);
}

TEST_F(ServicesTest, RoutesAndRefusals) {
  server::Handler h = ServicesHandler(manager_.get(), {}, {});
  TestServer srv({{"/api/services", h}, {"/api/services/", h}});
  ExpectExchanges(
      srv, {
               {"GET", "/api/services/stand-in", 404, R"({"error":{"code":"NOT_FOUND","message":"unknown action: "}})"},
               {"GET", "/api/services/stand-in/restart", 404,
                R"({"error":{"code":"NOT_FOUND","message":"unknown action: restart"}})"},
               {"POST", "/api/services/stand-in/status", 405,
                R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use GET"}})"},
               {"GET", "/api/services/stand-in/start", 405,
                R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use POST"}})"},
               {"POST", "/api/services/nope/start", 404,
                R"({"error":{"code":"NOT_FOUND","message":"unknown service: nope"}})"},
               {"GET", "/api/v1/services/nope/status", 404,
                R"({"error":{"code":"NOT_FOUND","message":"unknown service: nope"},"ok":false})"},
           });
  server::Reply status = srv.Do("GET", "/api/services/stand-in/status");
  EXPECT_EQ(status.status, 200);
  EXPECT_THAT(status.body, ::testing::StartsWith(R"({"id":"stand-in","name":"Stand-in","state":"stopped")"));
}

TEST_F(ServicesTest, ActionsAnswerTheirOutcomeIn200) {
  server::Handler h = ServicesHandler(manager_.get(), {}, {});
  TestServer srv({{"/api/services/", h}});
  server::Reply start = srv.Do("POST", "/api/services/stand-in/start");
  EXPECT_EQ(start.status, 200);
  EXPECT_THAT(start.body, ::testing::StartsWith(R"({"ok":true,"service":{"id":"stand-in")"));
  EXPECT_THAT(start.body, HasSubstr(R"("state":"running")"));
  server::Reply stop = srv.Do("POST", "/api/services/stand-in/stop");
  EXPECT_THAT(stop.body, ::testing::StartsWith(R"({"ok":true,"service":{"id":"stand-in")"));
  EXPECT_THAT(stop.body, HasSubstr(R"("state":"stopped")"));
  // A refused start: the failure text and the status after it.
  server::Reply mlx = srv.Do("POST", "/api/services/synth-speech/start");
  EXPECT_EQ(mlx.status, 200);
  EXPECT_THAT(mlx.body, ::testing::StartsWith(
                            R"({"error":"synth-speech requires Apple Silicon (MLX); this host is not supported",)"
                            R"("ok":false,"service":{"id":"synth-speech")"));
  EXPECT_THAT(mlx.body, HasSubstr(R"("state":"error")"));
  // A failed setup answers the status from before it.
  server::Reply setup = srv.Do("POST", "/api/services/stand-in/setup");
  EXPECT_THAT(setup.body, ::testing::StartsWith(R"({"error":"stand-in: no python here","ok":false,)"));
  EXPECT_THAT(setup.body, HasSubstr(R"("state":"stopped")"));
}

TEST_F(ServicesTest, ASetupCutByItsLimitSaysWhichLimit) {
  stall_ = true;
  server::Handler h = ServicesHandler(manager_.get(), {}, {}, 200ms);
  TestServer srv({{"/api/services/", h}});
  server::Reply setup = srv.Do("POST", "/api/services/stand-in/setup");
  EXPECT_EQ(setup.status, 200);
  EXPECT_THAT(setup.body,
              ::testing::StartsWith(R"({"error":"stand-in stopped: exceeded its 200ms time limit","ok":false,)"));
}

}  // namespace
}  // namespace zarnud::api
