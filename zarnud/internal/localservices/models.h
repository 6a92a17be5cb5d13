// The local model cache: the fixed list of downloadable models, the state
// of one model revision in the hub cache below $HOME (installed, partial,
// size), the hub's file lists (kept for the daemon's life, a failure
// remembered for 60 seconds), background downloads through the hub tool in
// a service's own venv, and removal with the bytes it frees. HubTrees and
// ModelDownloads are safe from any thread.
#ifndef ZARNUD_INTERNAL_LOCALSERVICES_MODELS_H_
#define ZARNUD_INTERNAL_LOCALSERVICES_MODELS_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "custody/http.h"

namespace zarnud::localservices {

// File path (relative to the revision's root) to size in bytes.
using HubFiles = std::map<std::string, int64_t>;

struct ModelState {
  bool Installed = false;
  bool Partial = false;
  int64_t SizeBytes = 0;
  int64_t TotalBytes = 0;
  std::string Location;
};

struct LocalModel {
  std::string ID;
  std::string Name;
  std::string Kind;  // "speech", "sfx", "music", "image"
  std::string Service;
  std::string Enables;
  std::string RepoID;
  std::string Revision;

  // $HOME/.cache/huggingface/hub/models--<owner>--<name>.
  std::string RepoDir() const;
  // RepoDir()/snapshots/<Revision>.
  std::string SnapshotDir() const;
  // The revision on disk; files gives the expected total.
  ModelState State(const HubFiles* files = nullptr) const;
  // Deletes the whole repository folder; the bytes no link outside it
  // keeps.
  base::Result<int64_t> Remove() const;
};

// The 13 models, in order.
std::vector<LocalModel> SpeechModels();

// The hub token of a request ("" when none is stored).
using TokenFunc = std::function<base::Result<std::string>(const base::Context&)>;
using TreeFetch =
    std::function<base::Result<HubFiles>(const base::Context&, const std::string& repo, const std::string& revision)>;

class HubTrees {
 public:
  HubTrees(TreeFetch fetch, base::Clock clock = {}, std::function<void(const std::string&)> log = {});
  // The model's file list: from memory, none without a repository folder
  // or within 60 s of a failed fetch, else fetched.
  std::optional<HubFiles> Files(const base::Context& ctx, const LocalModel& model);
  // The stored list; never asks the hub.
  std::optional<HubFiles> Cached(const LocalModel& model);

 private:
  TreeFetch fetch_;
  base::Clock clock_;
  std::function<void(const std::string&)> log_;
  std::mutex mu_;
  std::map<std::string, HubFiles> files_;
  std::map<std::string, base::Time> failed_;
};

// GET <hub>/api/models/<repo>/tree/<revision>?recursive=true, with the
// token as bearer when there is one.
TreeFetch HubTreeFetcher(const std::string& hub_base, TokenFunc token, custody::HttpDoer* http = nullptr);
// The hub's API address.
std::string DefaultHubBase();

using DownloadFunc = std::function<base::Error(const base::Context&, const LocalModel&)>;

class ModelDownloads {
 public:
  explicit ModelDownloads(DownloadFunc run);
  // Starts a download unless one of this model runs (then false). A
  // download whose thread cannot start fails at once, its error "download
  // <id>: start thread: ...".
  bool Start(const LocalModel& model);
  // "downloading", "failed" with its error, or two empty texts.
  std::pair<std::string, std::string> State(const std::string& id);
  // Waits until no download runs.
  void Wait();

 private:
  DownloadFunc run_;
  std::mutex mu_;
  std::condition_variable idle_;
  int running_ = 0;
  std::map<std::string, std::string> states_, errors_;
};

// Downloads with <zarnu>/<venv of the model's service>/bin/hf, verifies,
// drops unfinished blobs, checks the revision is on disk and dedupes.
DownloadFunc HubDownloader(const std::string& zarnu_dir, TokenFunc token, const std::string& script_dir,
                           std::function<void(const std::string&)> log = {});

}  // namespace zarnud::localservices

#endif  // ZARNUD_INTERNAL_LOCALSERVICES_MODELS_H_
