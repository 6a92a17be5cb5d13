// The model cache over crafted hub folders below a temporary HOME, a
// loopback hub and a scripted hf.
#include "zarnud/internal/localservices/models.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/fileio.h"
#include "base/format.h"
#include "base/shell_quote.h"
#include "base/tempdir_testing.h"
#include "base/thread.h"
#include "zarnud/internal/childenv/childenv_testing.h"

namespace zarnud::localservices {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Opening the stream truncates, so a second put to the same path replaces the content. An existing
// file keeps its mode bits.
void put(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

class ModelsTest : public ::testing::Test {
 protected:
  ModelsTest() {
    // HOME changes before a test asks for a folder, which is why RepoDir falls below dir_ and the
    // real cache of the user running the tests stays out of reach.
    env_.Set("HOME", dir_.path());
    model_ = SpeechModels()[5];  // kitten-tts-micro
  }
  // A blob and its snapshot link.
  void file(const std::string& rel, const std::string& hash, const std::string& bytes) {
    put(model_.RepoDir() + "/blobs/" + hash, bytes);
    // rel may name subfolders, so the link's parent is created, not just the snapshot folder.
    fs::create_directories(fs::path(model_.SnapshotDir() + "/" + rel).parent_path());
    // create_symlink throws when the link already exists, so a test can use each rel once.
    fs::create_symlink(model_.RepoDir() + "/blobs/" + hash, model_.SnapshotDir() + "/" + rel);
  }
  // Declared first, so it is built before env_ and model_ and destroyed after them.
  base::ScopedTempDir dir_;
  childenv::ScopedEnv env_;
  LocalModel model_;
};

TEST_F(ModelsTest, Table) {
  std::vector<LocalModel> all = SpeechModels();
  ASSERT_EQ(all.size(), 13u);
  EXPECT_EQ(all[0].ID, "qwen3-tts-voicedesign");
  EXPECT_EQ(all[12].ID, "flux2-klein-9b");
  EXPECT_EQ(model_.ID, "kitten-tts-micro");
  EXPECT_EQ(model_.RepoDir(), dir_.path() + "/.cache/huggingface/hub/models--KittenML--kitten-tts-micro-0.8");
}

TEST_F(ModelsTest, State) {
  // With nothing on disk both flags are false, yet Location already names the snapshot folder.
  ModelState none = model_.State();
  EXPECT_FALSE(none.Installed || none.Partial);
  EXPECT_EQ(none.SizeBytes, 0);
  EXPECT_EQ(none.Location, model_.SnapshotDir());
  // An unfinished blob alone: partial.
  put(model_.RepoDir() + "/blobs/aaa.incomplete", "xx");
  EXPECT_TRUE(model_.State().Partial);
  // Beside its finished blob it does not count.
  file("config.json", "aaa", "12345");
  // The hub's list supplies the total, 5 + 10 = 15. It does not decide completeness: model.onnx is
  // absent from the disk and the model still counts as installed.
  HubFiles files = {{"config.json", 5}, {"model.onnx", 10}};
  ModelState ok = model_.State(&files);
  EXPECT_TRUE(ok.Installed);
  EXPECT_FALSE(ok.Partial);
  // Only the 5 bytes of the finished blob count; the 2 bytes of aaa.incomplete do not.
  EXPECT_EQ(ok.SizeBytes, 5);
  EXPECT_EQ(ok.TotalBytes, 15);
  // A shard named in the index but missing: partial, with what is there.
  file("model.safetensors.index.json", "idx",
       R"({"weight_map":{"a":"model-1.safetensors","b":"model-2.safetensors"}})");
  // The index names two shards and one is present now, so the model stays partial until model-2 is
  // added below.
  file("model-1.safetensors", "s1", "1234567");
  ModelState partial = model_.State();
  EXPECT_TRUE(partial.Partial);
  EXPECT_FALSE(partial.Installed);
  file("model-2.safetensors", "s2", "1");
  EXPECT_TRUE(model_.State().Installed);
  // A link whose blob is gone.
  fs::remove(model_.RepoDir() + "/blobs/s2");
  // The snapshot link to model-2 is still there but dangles, so a check that merely listed link
  // names would miss the loss.
  EXPECT_TRUE(model_.State().Partial);
}

TEST_F(ModelsTest, RemoveCountsOnlyBlobsNotLinkedElsewhere) {
  // Removing a model that has no folder succeeds and frees 0 bytes.
  EXPECT_EQ(*model_.Remove(), 0);
  file("a.bin", "ha", std::string(100, 'a'));
  file("b.bin", "hb", std::string(30, 'b'));
  // Another model's folder hard-links the first blob.
  LocalModel other = SpeechModels()[6];
  fs::create_directories(other.RepoDir() + "/blobs");
  fs::create_hard_link(model_.RepoDir() + "/blobs/ha", other.RepoDir() + "/blobs/ha");
  // A second link inside the same folder still counts as inside.
  fs::create_hard_link(model_.RepoDir() + "/blobs/hb", model_.RepoDir() + "/blobs/hb-copy");
  base::Result<int64_t> freed = model_.Remove();
  ASSERT_TRUE(freed.ok()) << freed.error().message();
  // Traced: ha holds 100 bytes but has a second link in the other model's folder, so deleting it
  // here frees nothing. hb holds 30 bytes and both of its links lie inside the folder, so it
  // counts once. That gives 30, not 60 or 130.
  EXPECT_EQ(*freed, 30);
  EXPECT_FALSE(fs::exists(model_.RepoDir()));
  EXPECT_TRUE(fs::exists(other.RepoDir() + "/blobs/ha"));
}

// A hub on a loopback port.
class Hub {
 public:
  Hub() {
    // The first group matches across slashes, since a repository id such as
    // KittenML/kitten-tts-micro-0.8 contains one. Each request overwrites the recorded fields, so
    // they describe the latest one.
    server_.Get(R"(/api/models/(.+)/tree/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits_;
      // The marker tells an absent header from one sent with an empty value.
      auth_ = req.has_header("Authorization") ? req.get_header_value("Authorization") : "<none>";
      query_ = req.get_param_value("recursive");
      path_ = req.path;
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    // Binding happens on the constructing thread, so base() has the real port as soon as the
    // constructor returns; just the accept loop moves to thread_.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Hub() {
    // The stop must come before the join: listen_after_bind returns once the server is stopped,
    // and a join ahead of it would wait on a running loop.
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Counted on the server's threads and read by the test thread, hence atomic. Tests set body_ and
  // status_ between requests and read the recorded strings after the fetch has returned.
  std::atomic<int> hits_{0};
  std::string auth_, query_, path_, body_;
  int status_ = 200;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(ModelsTest, FilesFromTheHub) {
  Hub hub;
  // The directory entry must be left out of the result, and the two files are expected under their
  // full paths.
  hub.body_ = R"([{"type":"directory","path":"onnx","size":0},{"type":"file","path":"onnx/m.onnx","size":40},)"
              R"({"type":"file","path":"config.json","size":2}])";
  base::Time now = base::Now();
  std::vector<std::string> logs;
  std::string token;
  // The token and the clock are captured by reference, so later assignments to token and now take
  // effect in the same HubTrees. While token is empty no Authorization header is sent.
  HubTrees trees(
      HubTreeFetcher(hub.base(), [&](const base::Context&) -> base::Result<std::string> { return token; }),
      [&] { return now; }, [&](const std::string& l) { logs.push_back(l); });
  // Never downloaded: no request.
  EXPECT_FALSE(trees.Files(base::Background(), model_));
  EXPECT_EQ(hub.hits_, 0);
  // The existence of the repository folder is what marks a model as downloaded and permits a
  // request.
  fs::create_directories(model_.RepoDir());
  std::optional<HubFiles> files = trees.Files(base::Background(), model_);
  ASSERT_TRUE(files);
  EXPECT_EQ(*files, (HubFiles{{"config.json", 2}, {"onnx/m.onnx", 40}}));
  EXPECT_EQ(hub.auth_, "<none>");
  EXPECT_EQ(hub.query_, "true");
  EXPECT_EQ(hub.path_, "/api/models/KittenML/kitten-tts-micro-0.8/tree/" + model_.Revision);
  EXPECT_TRUE(trees.Files(base::Background(), model_));
  // The second call was answered from the cache, so the count stays at 1.
  EXPECT_EQ(hub.hits_, 1);
  EXPECT_TRUE(trees.Cached(model_));
  // A failure is remembered for 60 seconds.
  LocalModel other = SpeechModels()[6];
  fs::create_directories(other.RepoDir());
  // A reply with status 200 that holds only directories counts as a failure, the same as an error
  // status.
  hub.body_ = R"([{"type":"directory","path":"x","size":0}])";
  token = "hf_secret";
  EXPECT_FALSE(trees.Files(base::Background(), other));
  EXPECT_EQ(hub.auth_, "Bearer hf_secret");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_THAT(logs[0], HasSubstr(": hub listed no files"));
  // At 59 seconds the remembered failure still answers: hits stays at 2, one for each model.
  now = base::Add(now, std::chrono::seconds(59));
  EXPECT_FALSE(trees.Files(base::Background(), other));
  EXPECT_EQ(hub.hits_, 2);
  // At exactly 60 seconds the failure has expired, so the next call reaches the hub and hits
  // becomes 3.
  now = base::Add(now, std::chrono::seconds(1));
  hub.status_ = 500;
  EXPECT_FALSE(trees.Files(base::Background(), other));
  EXPECT_EQ(hub.hits_, 3);
  EXPECT_THAT(logs.back(), HasSubstr("hub answered 500"));
  EXPECT_FALSE(trees.Cached(other));
}

TEST_F(ModelsTest, HubDownloader) {
  childenv::InstalledStore store;
  std::string zarnu = dir_.path() + "/zarnu";
  std::string scripts = dir_.path() + "/scripts";
  std::string record = dir_.path() + "/hf.log";
  DownloadFunc download = HubDownloader(
      zarnu, [](const base::Context&) -> base::Result<std::string> { return std::string("hf_tok"); }, scripts);
  // No hf exists below zarnu yet, which is reported as a service that is not set up.
  EXPECT_EQ(download(base::Background(), model_).message(),
            "Synth Kitten is not set up yet — set it up in Settings > On-device Engines, then download");
  LocalModel stray = model_;
  stray.Service = "synth-none";
  EXPECT_EQ(download(base::Background(), stray).message(), "no service \"synth-none\" owns model kitten-tts-micro");
  // An hf that records its argv and token and leaves an unfinished blob.
  std::string hf = zarnu + "/synth-kitten/venv/bin/hf";
  const std::string blobs = base::ShellQuoted(model_.RepoDir() + "/blobs");
  // The record is appended to, so the two runs of hf in one download show up as two lines in their
  // order. "$*" joins the arguments with spaces, and the token after the bar proves it travels in
  // the environment, not in argv.
  put(hf, "#!/bin/sh\necho \"$*|$HF_TOKEN\" >> " + base::ShellQuoted(record) + "\nmkdir -p " + blobs + "\ntouch " +
              blobs + "/zzz.incomplete\n");
  ::chmod(hf.c_str(), 0755);
  base::Error err = download(base::Background(), model_);
  // Both hf commands exit with 0 but no snapshot was made, so the downloader looks at the disk
  // itself before it reports success.
  EXPECT_EQ(err.message(),
            "download " + model_.RepoID + " finished but revision " + model_.Revision + " is not on disk");
  EXPECT_EQ(*base::ReadFile(record), "download " + model_.RepoID + " --revision " + model_.Revision + "|hf_tok\n" +
                                         "cache verify " + model_.RepoID + " --revision " + model_.Revision +
                                         " --fail-on-missing-files|hf_tok\n");
  // The unfinished blob that the fake hf left behind is gone after the download, even though that
  // download ended in an error.
  EXPECT_FALSE(fs::exists(model_.RepoDir() + "/blobs/zzz.incomplete"));
  file("config.json", "cfg", "{}");
  EXPECT_FALSE(download(base::Background(), model_));  // the dedupe script is missing: only logged
  // Overwriting keeps the 0755 mode set above, so no second chmod is needed. Of the two output
  // lines the last one becomes the error text.
  put(hf, "#!/bin/sh\necho 'Fetching'\necho 'Error: 401 unauthorized'\nexit 1\n");
  EXPECT_EQ(download(base::Background(), model_).message(), "download " + model_.RepoID + ": Error: 401 unauthorized");

  ModelDownloads downloads([&](const base::Context& c, const LocalModel& m) { return download(c, m); });
  ASSERT_TRUE(downloads.Start(model_));
  EXPECT_EQ(downloads.State(model_.ID).first, "downloading");
  // A second Start for a model that is still downloading is refused.
  EXPECT_FALSE(downloads.Start(model_));
  downloads.Wait();
  EXPECT_EQ(downloads.State(model_.ID),
            (std::pair<std::string, std::string>{"failed", "download " + model_.RepoID + ": Error: 401 unauthorized"}));
  put(hf, "#!/bin/sh\nexit 0\n");
  ASSERT_TRUE(downloads.Start(model_));
  // Starting again clears the error text of the failed run at once, before the new run ends.
  EXPECT_EQ(downloads.State(model_.ID).second, "");
  downloads.Wait();
  EXPECT_EQ(downloads.State(model_.ID), (std::pair<std::string, std::string>{"", ""}));
  {
    base::ScopedThreadStartRefusal refuse;
    // Start still returns true when no thread can be created; the failure is reported through
    // State, as for a download that went wrong.
    ASSERT_TRUE(downloads.Start(model_));
  }
  downloads.Wait();
  EXPECT_EQ(downloads.State(model_.ID).first, "failed");
  // rfind with position 0 tests for a prefix, leaving the system's own wording after it open.
  EXPECT_EQ(downloads.State(model_.ID).second.rfind("download " + model_.ID + ": start thread: ", 0), 0u);
  // The refused thread must not leave the model marked as downloading, or this Start would return
  // false.
  ASSERT_TRUE(downloads.Start(model_));
  downloads.Wait();
  EXPECT_EQ(downloads.State(model_.ID), (std::pair<std::string, std::string>{"", ""}));
}

}  // namespace
}  // namespace zarnud::localservices
