/*
 * Runs the models endpoint against real files in a temporary home, with one model fully present
 * and one partly, and with the hub and the download replaced by lambdas. The single test goes
 * through listing, refusals, a download held open until released, and removal. Its order matters,
 * since earlier steps leave files or download state that later ones expect.
 */
#include "zarnud/internal/routes/system/models.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/format.h"
#include "base/tempdir_testing.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/childenv/childenv_testing.h"

namespace zarnud::api {
namespace {

namespace fs = std::filesystem;
using localservices::HubFiles;
using localservices::LocalModel;

class ModelsRouteTest : public ::testing::Test {
 protected:
  ModelsRouteTest()
      : trees_([this](const base::Context&, const std::string& repo, const std::string&) -> base::Result<HubFiles> {
          // The installed model needs one file of 3 bytes; any other needs a second of 7 bytes
          // too, for a total of 10.
          return repo == installed_.RepoID ? HubFiles{{"a.bin", 3}} : HubFiles{{"a.bin", 3}, {"b.bin", 7}};
        }),
        downloads_([this](const base::Context&, const LocalModel&) {
          // Holds the download open until release(), so the test can observe it as downloading,
          // then ends it with an error.
          std::unique_lock<std::mutex> hold(mu_);
          cv_.wait(hold, [this] { return release_; });
          return base::Errorf("hf exited 1");
        }) {
    // Set before the model table and its paths are used, so they can resolve inside the temporary
    // folder.
    env_.Set("HOME", dir_.path());
    std::vector<LocalModel> all = localservices::SpeechModels();
    // Takes two entries by position, so the built-in table needs at least 7 models.
    installed_ = all[5];
    partial_ = all[6];
    blob(installed_, "a.bin", "abc");
    blob(partial_, "a.bin", "abc");
    fs::create_directories(partial_.RepoDir() + "/blobs");
    // An unfinished second file of 2 bytes; the list is still expected to report 3 downloaded
    // bytes, those of the finished file alone.
    std::ofstream(partial_.RepoDir() + "/blobs/b.incomplete") << "xx";
    deps_.downloads = &downloads_;
    deps_.trees = &trees_;
    deps_.serviceRunning = [this](const std::string& s) { return s == running_; };
    deps_.token = [this](const base::Context&) -> base::Result<std::string> {
      if (tokenFails_) return base::Errorf("read custody accounts: broken");
      return std::string();
    };
    deps_.models = [this] { return std::vector<LocalModel>{installed_, partial_}; };
  }
  // A download may still be waiting on cv_ if an assertion ended the test early. Members are
  // destroyed in reverse order, so cv_ and mu_ would go before downloads_; the release and the
  // wait must therefore come first.
  ~ModelsRouteTest() override { release(); }
  // Stores the bytes under blobs and links to them from the snapshot folder, so a file counts as
  // present through its link.
  void blob(const LocalModel& m, const std::string& rel, const std::string& bytes) {
    fs::create_directories(m.RepoDir() + "/blobs");
    fs::create_directories(m.SnapshotDir());
    std::ofstream(m.RepoDir() + "/blobs/h-" + rel) << bytes;
    fs::create_symlink(m.RepoDir() + "/blobs/h-" + rel, m.SnapshotDir() + "/" + rel);
  }
  // The lock is dropped before Wait(), as the download needs mu_ to see release_ and finish. A
  // second call, from the destructor, finds the flag already set.
  void release() {
    {
      std::lock_guard<std::mutex> hold(mu_);
      release_ = true;
    }
    cv_.notify_all();
    downloads_.Wait();
  }

  base::ScopedTempDir dir_;
  childenv::ScopedEnv env_;
  LocalModel installed_, partial_;
  localservices::HubTrees trees_;
  localservices::ModelDownloads downloads_;
  ModelsDeps deps_;
  std::string running_;
  bool tokenFails_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  bool release_ = false;
};

TEST_F(ModelsRouteTest, ListDownloadAndRemove) {
  server::Handler h = ModelsHandler(deps_);
  TestServer srv({{"/api/models", h}, {"/api/models/", h}});
  server::Reply list = srv.Do("GET", "/api/models");
  ASSERT_EQ(list.status, 200);
  EXPECT_THAT(list.body, ::testing::StartsWith(R"({"models":[{"id":")" + installed_.ID + "\""));
  EXPECT_THAT(list.body, ::testing::HasSubstr(R"("installed":true,"size_bytes":3,"location":")" +
                                              installed_.SnapshotDir() + "\"}"));
  EXPECT_THAT(list.body,
              ::testing::HasSubstr(R"("installed":false,"size_bytes":3,"location":")" + partial_.SnapshotDir() +
                                   R"(","partial":{"downloaded_bytes":3,"total_bytes":10}})"));

  struct Case {
    const char* method;
    std::string path;
    long status;
    std::string body;
  } refusals[] = {
      {"GET", "/api/models/" + installed_.ID, 405,
       R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use GET /api/models, POST /api/models/{id}/download or )"
       R"(DELETE /api/models/{id}"}})"},
      {"POST", "/api/models", 405,
       R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use GET /api/models, POST /api/models/{id}/download or )"
       R"(DELETE /api/models/{id}"}})"},
      {"POST", "/api/models/nope/download", 404, R"({"error":{"code":"MODEL_NOT_FOUND","message":"no model nope"}})"},
      {"DELETE", "/api/models/nope", 404, R"({"error":{"code":"MODEL_NOT_FOUND","message":"no model nope"}})"},
      {"POST", "/api/models/" + installed_.ID + "/download", 409,
       R"({"error":{"code":"MODEL_INSTALLED","message":")" + installed_.Name + R"( is already installed"}})"},
  };
  for (const Case& c : refusals) {
    server::Reply r = srv.Do(c.method, c.path);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(r.body, c.body + "\n") << c.method << " " << c.path;
  }

  std::string download = "/api/models/" + partial_.ID + "/download";
  tokenFails_ = true;
  // The failed lookup stops the request before Start, so the same POST is accepted with 202 once
  // the token works.
  server::Reply no_token = srv.Do("POST", download);
  EXPECT_EQ(no_token.status, 500);
  EXPECT_THAT(no_token.body, ::testing::HasSubstr(R"("code":"CREDENTIAL_ERROR")"));
  tokenFails_ = false;
  server::Reply started = srv.Do("POST", download);
  EXPECT_EQ(started.status, 202);
  EXPECT_EQ(started.body, R"({"download":"downloading","id":")" + partial_.ID + "\"}\n");
  // The first download is still held, so a second start and a removal are both refused.
  EXPECT_EQ(srv.Do("POST", download).body,
            R"({"error":{"code":"MODEL_DOWNLOADING","message":")" + partial_.Name + " is already downloading\"}}\n");
  EXPECT_EQ(srv.Do("DELETE", "/api/models/" + partial_.ID).body,
            R"({"error":{"code":"MODEL_DOWNLOADING","message":")" + partial_.Name + " is downloading\"}}\n");
  EXPECT_THAT(srv.Do("GET", "/api/models").body, ::testing::HasSubstr(R"("download":"downloading")"));
  release();
  // release() has waited for the download to end, so the failure is already recorded and no
  // polling is needed.
  EXPECT_THAT(srv.Do("GET", "/api/models").body,
              ::testing::HasSubstr(R"("download":"failed","download_error":"hf exited 1")"));

  // The service's state alone blocks the removal. The files stay in place, as the later removal
  // still frees their 3 bytes.
  running_ = installed_.Service;
  EXPECT_EQ(srv.Do("DELETE", "/api/models/" + installed_.ID).body,
            R"({"error":{"code":"SERVICE_RUNNING","message":"stop )" + installed_.Service + " before removing " +
                installed_.Name + "; it may have the model loaded\"}}\n");
  running_.clear();
  // The keys come out in sorted order, as the reply is built from a std::map.
  EXPECT_EQ(srv.Do("DELETE", "/api/models/" + installed_.ID).body,
            R"({"freed_bytes":3,"id":")" + installed_.ID + R"(","installed":false})" + "\n");
  EXPECT_FALSE(fs::exists(installed_.RepoDir()));
  // Not on disk: nothing freed.
  EXPECT_EQ(srv.Do("DELETE", "/api/models/" + installed_.ID).body,
            R"({"freed_bytes":0,"id":")" + installed_.ID + R"(","installed":false})" + "\n");
}

}  // namespace
}  // namespace zarnud::api
