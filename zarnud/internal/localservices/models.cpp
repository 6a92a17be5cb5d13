/*
 * Tracks pinned model revisions in the hub cache on disk and fetches or deletes them. The disk is
 * the only record of what is installed: LocalModel::State works it out afresh on each call, and
 * HubDownloader uses that same answer as its final check. HubTreeFetcher produces the fetch
 * function HubTrees wraps with memory and a retry pause, and HubDownloader produces the function
 * ModelDownloads runs on a detached thread. Both classes guard their maps with one mutex and
 * release it during the slow call.
 */
#include "zarnud/internal/localservices/models.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "base/child.h"
#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/thread.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/childenv/childenv.h"
#include "zarnud/internal/cmdout/cmdout.h"
#include "zarnud/internal/localservices/config.h"
#include "zarnud/internal/localservices/provision.h"
#include "zarnud/internal/logging/line_text.h"

#ifndef ZARNU_HOST_HUB
// A build may define its own value. HubTreeFetcher appends "/api/models/..." directly to the base,
// so it is written without a trailing slash.
#define ZARNU_HOST_HUB "https://huggingface.co"
#endif

namespace zarnud::localservices {

namespace fs = std::filesystem;

namespace {

std::string hubRoot() {
  const char* h = std::getenv("HOME");
  return base::filepath::Join({h != nullptr ? h : "", ".cache", "huggingface", "hub"});
}

// stat follows symbolic links, so a link whose target is gone counts as absent, as does a path
// that cannot be examined for some other reason.
bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// Whether every shard the index names lies beside it.
bool shardsPresent(const fs::path& index) {
  // An index that can't be read or parsed counts as incomplete, because nothing then tells which
  // shards the model needs.
  base::Result<std::string> text = base::ReadFile(index.string());
  if (!text.ok()) return false;
  struct Index {
    std::map<std::string, std::string> weight_map;
    static const jsonx::RecordDesc& JsonFields() {
      static const auto* d = new jsonx::RecordDesc({jsonx::Field("weight_map", &Index::weight_map)});
      return *d;
    }
  } idx;
  if (jsonx::Unmarshal(*text, &idx)) return false;
  for (const auto& [tensor, shard] : idx.weight_map) {
    // Shard names are relative to the index's own folder. Many tensors can name the same shard,
    // which merely repeats the check.
    if (!exists((index.parent_path() / shard).string())) return false;
  }
  return true;
}

// Counts partial files whose finished blob is missing. The text before the first dot is taken as
// the blob's name: "abc.1f.incomplete" counts as 1 when "abc" is absent and 0 when it is present.
// Two partials of one missing blob count as 2, and a missing folder gives 0.
int unfinishedBlobs(const std::string& blobs) {
  std::error_code ec;
  // All names are gathered before any is judged, since directory order is unspecified and a
  // partial may be listed ahead of its finished blob.
  std::set<std::string> names;
  for (auto it = fs::directory_iterator(blobs, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.insert(it->path().filename().string());
  }
  int n = 0;
  for (const std::string& name : names) {
    size_t dot = name.find('.');
    if (dot == std::string::npos || !name.ends_with(".incomplete")) continue;
    if (names.count(name.substr(0, dot)) == 0) ++n;
  }
  return n;
}

// Percent-encodes each byte outside the unreserved URL set, slash included, so the result stays
// one path segment: '/' is 0x2F, giving "%2F", and "refs/pr/1" becomes "refs%2Fpr%2F1".
std::string pathEscape(const std::string& s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a negative char would be invalid for isalnum and would index
  // outside hex.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::optional<ServiceConfig> configFor(const std::string& id) {
  for (const ServiceConfig& c : AllConfigs()) {
    if (c.ID == id) return c;
  }
  return std::nullopt;
}

// Runs under the background context, so cancelling a caller's context does not reach the child
// process.
base::Error run(const std::vector<std::string>& argv, const std::vector<std::string>& env, std::string* output) {
  return RunTeed(base::Background(), argv, env, LogWriter{}, output);
}

}  // namespace

std::string LocalModel::RepoDir() const { return base::filepath::Join({hubRoot(), ModelCacheDirName(RepoID)}); }

std::string LocalModel::SnapshotDir() const { return base::filepath::Join({RepoDir(), "snapshots", Revision}); }

// Judges the revision from its snapshot folder plus the repository's blobs folder. With three
// files of which one is a dangling link, counted is 3 and complete is false, so the result is
// Partial and SizeBytes is the sum of the other two. Without files, TotalBytes stays 0.
ModelState LocalModel::State(const HubFiles* files) const {
  ModelState s;
  s.Location = SnapshotDir();
  if (files != nullptr) {
    for (const auto& [path, size] : *files) s.TotalBytes += size;
  }
  int counted = 0;
  bool complete = true;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(s.Location, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code kind;
    if (it->is_directory(kind)) continue;
    ++counted;
    struct stat st;
    // Following the link yields the size of the file behind it, not of the link. A dangling link
    // still counts as a file, which makes the revision partial rather than absent.
    if (::stat(it->path().c_str(), &st) != 0) {
      complete = false;
      continue;
    }
    s.SizeBytes += st.st_size;
    if (it->path().string().ends_with(".safetensors.index.json") && !shardsPresent(it->path())) complete = false;
  }
  // The blobs folder belongs to the whole repository, so a partial left by another revision also
  // keeps this one from counting as installed.
  int unfinished = unfinishedBlobs(base::filepath::Join({RepoDir(), "blobs"}));
  s.Installed = counted > 0 && complete && unfinished == 0;
  s.Partial = !s.Installed && (counted > 0 || unfinished > 0);
  if (!s.Installed && !s.Partial) s.SizeBytes = 0;
  return s;
}

// Counts bytes per inode before deleting. A file is freed only if all its hard links lie in this
// folder: with 2 links, both inside, its size counts once; with one of them elsewhere it counts as
// 0. A folder that doesn't exist is a success with 0 bytes.
base::Result<int64_t> LocalModel::Remove() const {
  std::string dir = RepoDir();
  struct Blob {
    int64_t size = 0;
    nlink_t links = 0;
    int inRepo = 0;
  };
  std::map<std::pair<dev_t, ino_t>, Blob> blobs;
  struct stat top;
  if (::lstat(dir.c_str(), &top) != 0) {
    if (errno == ENOENT) return int64_t{0};
    return base::Errorf("walk %s: %s", dir, std::strerror(errno));
  }
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st;
    // lstat does not follow links, so symbolic links are skipped here and their targets are not
    // counted through them.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    Blob& b = blobs[{st.st_dev, st.st_ino}];
    b.size = st.st_size;
    b.links = st.st_nlink;
    ++b.inRepo;
  }
  // A failed walk returns before anything is deleted. An error from remove_all below can leave the
  // folder partly removed.
  if (ec) return base::Errorf("walk %s: %s", dir, ec.message());
  int64_t freed = 0;
  for (const auto& [id, b] : blobs) {
    if (b.inRepo >= static_cast<int>(b.links)) freed += b.size;
  }
  fs::remove_all(dir, ec);
  if (ec) return base::Errorf("remove %s: %s", dir, ec.message());
  return freed;
}

// Entries are filled by position, so they must follow the field order of LocalModel. Service must
// equal the ID of a ServiceConfig, or HubDownloader refuses the model. Revision names the snapshot
// folder, so changing it makes State look in a different place.
std::vector<LocalModel> SpeechModels() {
  return {
      {"qwen3-tts-voicedesign", "Qwen3-TTS 1.7B VoiceDesign (MLX, 8-bit)", "speech", "synth-speech", "Designed voices",
       "mlx-community/Qwen3-TTS-12Hz-1.7B-VoiceDesign-8bit", "f90d617701d9f7f4ca499291e0b57f2b3c2fd2ee"},
      {"qwen3-tts-base", "Qwen3-TTS 1.7B Base (MLX, 8-bit)", "speech", "synth-speech", "Cloned voices",
       "mlx-community/Qwen3-TTS-12Hz-1.7B-Base-8bit", "e7dd0585652209fa0d7783659aad4e8a324de11c"},
      {"qwen3-tts-base-fast", "Qwen3-TTS 0.6B Base (MLX, 8-bit)", "speech", "synth-speech",
       "Faster cloned voices (clone_model: fast)", "mlx-community/Qwen3-TTS-12Hz-0.6B-Base-8bit",
       "50f45ef0047cde7e84c2ef04326acb8ada2436a7"},
      {"qwen3-tts-customvoice", "Qwen3-TTS 1.7B CustomVoice (MLX, 8-bit)", "speech", "synth-speech", "Preset voices",
       "mlx-community/Qwen3-TTS-12Hz-1.7B-CustomVoice-8bit", "41d3337e8b7f2843a75841595fc14e4b9a7a4b96"},
      {"qwen3-tts-emotion-tags", "Qwen3-TTS Emotion Tags", "speech", "synth-speech", "Emotion tags on preset voices",
       "SpragAI/qwen3-tts-emotion-tags", "879b35395446f27cbcec2de0a523bcfa87161b76"},
      {"kitten-tts-micro", "Kitten TTS micro 0.8", "speech", "synth-kitten", "Eight built-in English voices",
       "KittenML/kitten-tts-micro-0.8", "1ccf72b2c2048fd17efac7de2fab32d10e225084"},
      {"pilot-tts", "PilotTTS", "speech", "synth-pilot", "Expressive cloned voices (with w2v-BERT 2.0)",
       "AmapVoice/PilotTTS", "95f37771c51baa51b77ba6279f173de74a60d163"},
      {"w2v-bert-2", "w2v-BERT 2.0", "speech", "synth-pilot", "Expressive cloned voices (with PilotTTS)",
       "facebook/w2v-bert-2.0", "da985ba0987f70aaeb84a80f2851cfac8c697a7b"},
      {"openmoss-sound-effect", "OpenMOSS Sound Effect (MLX)", "sfx", "synth-sfx",
       "Sound effects (with its audio codec)", "appautomaton/openmoss-sound-effect-mlx",
       "5dcecb4d2cc8f48ba45eab61a61bbc5865a5585a"},
      {"openmoss-audio-tokenizer", "OpenMOSS audio codec (MLX)", "sfx", "synth-sfx",
       "Sound effects (with the sound-effect model)", "appautomaton/openmoss-audio-tokenizer-mlx",
       "3b22b5958c15f807e3ca8faae2cc3b7cc4b74552"},
      {"minimax-music3", "MiniMax Music3 (MLX, 4-bit)", "music", "synth-music", "Songs from a caption and lyrics",
       "mlx-community/MiniMax-Music3-4bit", "c7ea32923b245fe5afc22d740a1936ad2ac590f3"},
      {"flux2-klein-4b", "FLUX.2 Klein 4B (MLX, 4-bit)", "image", "synth-image", "Images from a prompt, with LoRAs",
       "mlx-community/FLUX.2-Klein-4B-4bit", "1cebb9b45c21ece14a42615b16bf5fa4de9b56da"},
      {"flux2-klein-9b", "FLUX.2 Klein 9B (MLX, 8-bit)", "image", "synth-image", "Higher-quality images, with LoRAs",
       "mlx-community/flux2-klein-9b-8bit", "07c85fd971952e5959a9314f4f2da446ff1b59b2"},
  };
}

HubTrees::HubTrees(TreeFetch fetch, base::Clock clock, std::function<void(const std::string&)> log)
    : fetch_(std::move(fetch)), clock_(std::move(clock)), log_(std::move(log)) {}

// Does not look at the disk, so a list stays available here after the repository folder is
// removed.
std::optional<HubFiles> HubTrees::Cached(const LocalModel& model) {
  std::lock_guard<std::mutex> hold(mu_);
  auto it = files_.find(model.RepoID + "@" + model.Revision);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

// The folder check comes first, so even a remembered list is withheld while the repository is
// absent. A fetch that failed at second 100 blocks calls up to second 159; at 160 the hub is asked
// again.
std::optional<HubFiles> HubTrees::Files(const base::Context& ctx, const LocalModel& model) {
  if (!exists(model.RepoDir())) return std::nullopt;
  std::string key = model.RepoID + "@" + model.Revision;
  base::Time now = base::Now(clock_);
  {
    std::lock_guard<std::mutex> hold(mu_);
    auto it = files_.find(key);
    if (it != files_.end()) return it->second;
    auto f = failed_.find(key);
    if (f != failed_.end() && base::Sub(now, f->second) < std::chrono::seconds(60)) return std::nullopt;
  }
  // Runs without the lock so that a slow hub doesn't block Cached or other models. Two callers may
  // therefore fetch the same key at once; the later success overwrites the earlier one.
  base::Result<HubFiles> got =
      fetch_ ? fetch_(ctx, model.RepoID, model.Revision) : base::Result<HubFiles>(base::Errorf("no hub fetcher"));
  std::lock_guard<std::mutex> hold(mu_);
  if (got.ok()) {
    files_[key] = *got;
    return *got;
  }
  // The lock is held here, so the log function must not call back into this object: the mutex is
  // not recursive.
  if (log_) log_(logging::LogLineText(base::Sprintf("localservices: hub file list for %s: %v", key, got.error())));
  // The clock is read again so that the pause starts when the fetch ended, not when it began.
  failed_[key] = base::Now(clock_);
  return std::nullopt;
}

std::string DefaultHubBase() { return ZARNU_HOST_HUB; }

// The returned function keeps the raw http pointer, so a client passed in must outlive it; null
// selects the default client.
TreeFetch HubTreeFetcher(const std::string& hub_base, TokenFunc token, custody::HttpDoer* http) {
  return [hub_base, token, http](const base::Context& ctx, const std::string& repo,
                                 const std::string& revision) -> base::Result<HubFiles> {
    base::Result<std::string> t = token ? token(ctx) : base::Result<std::string>(std::string());
    if (!t.ok()) return t.error();
    custody::HttpRequest req;
    // The repo goes in unescaped because its slash separates owner from name, while the revision
    // must fit in one segment.
    req.url = hub_base + "/api/models/" + repo + "/tree/" + pathEscape(revision) + "?recursive=true";
    if (!t->empty()) req.headers.push_back({"Authorization", "Bearer " + *t});
    custody::HttpDoer& doer = http != nullptr ? *http : custody::DefaultHttpClient();
    base::Result<custody::HttpResponse> res = doer.Do(ctx, req);
    if (!res.ok()) return res.error();
    if (res->status != 200) return base::Errorf("hub answered %d", res->status);
    struct Entry {
      std::string type, path;
      int64_t size = 0;
      static const jsonx::RecordDesc& JsonFields() {
        static const auto* d =
            new jsonx::RecordDesc({jsonx::Field("type", &Entry::type), jsonx::Field("path", &Entry::path),
                                   jsonx::Field("size", &Entry::size)});
        return *d;
      }
    };
    std::vector<Entry> entries;
    if (base::Error err = jsonx::Unmarshal(res->body, &entries)) return err;
    HubFiles files;
    for (const Entry& e : entries) {
      // The recursive listing also has entries for folders, which would otherwise appear as files.
      if (e.type == "file") files[e.path] = e.size;
    }
    // An empty list is an error so that HubTrees retries later instead of keeping it for good.
    if (files.empty()) return base::Errorf("hub listed no files");
    return files;
  };
}

ModelDownloads::ModelDownloads(DownloadFunc run) : run_(std::move(run)) {}

// The check and the "downloading" mark share one lock, so two callers cannot both start the same
// model. Since running_ rises before the thread exists, a Wait right after Start already sees the
// download. The detached thread uses this object, which must therefore outlive it; Wait gives that
// point.
bool ModelDownloads::Start(const LocalModel& model) {
  {
    std::lock_guard<std::mutex> hold(mu_);
    if (states_[model.ID] == "downloading") return false;
    states_[model.ID] = "downloading";
    errors_.erase(model.ID);
    ++running_;
  }
  auto finish = [this, model](const base::Error& err) {
    std::lock_guard<std::mutex> hold(mu_);
    if (err) {
      states_[model.ID] = "failed";
      errors_[model.ID] = err.message();
    } else {
      // Success leaves no entry, so State answers the same as for a model never started; whether
      // it is installed comes from LocalModel::State.
      states_.erase(model.ID);
    }
    --running_;
    // Notifying under the lock keeps a waiter from returning, and perhaps destroying this object,
    // while the call is still in progress.
    idle_.notify_all();
  };
  base::Result<std::thread> t = base::StartThread([this, model, finish] { finish(run_(base::Background(), model)); });
  if (t.ok()) {
    t->detach();
  } else {
    // finish takes the mutex itself, which is why the first block has released it by now. Start
    // still returns true, and the failure is read through State.
    finish(base::Errorf("download %s: %w", model.ID, t.error()));
  }
  return true;
}

std::pair<std::string, std::string> ModelDownloads::State(const std::string& id) {
  std::lock_guard<std::mutex> hold(mu_);
  auto s = states_.find(id);
  auto e = errors_.find(id);
  return {s == states_.end() ? "" : s->second, e == errors_.end() ? "" : e->second};
}

void ModelDownloads::Wait() {
  std::unique_lock<std::mutex> hold(mu_);
  // Covers downloads of every model, including ones started while waiting.
  idle_.wait(hold, [this] { return running_ == 0; });
}

DownloadFunc HubDownloader(const std::string& zarnu_dir, TokenFunc token, const std::string& script_dir,
                           std::function<void(const std::string&)> log) {
  return [=](const base::Context& ctx, const LocalModel& m) -> base::Error {
    std::optional<ServiceConfig> cfg = configFor(m.Service);
    if (!cfg) return base::Errorf("no service %q owns model %s", m.Service, m.ID);
    std::string hf = base::filepath::Join({zarnu_dir, cfg->VenvSubdir, "bin", "hf"});
    if (!exists(hf)) {
      return base::Errorf("%s is not set up yet — set it up in Settings > On-device Engines, then download",
                          cfg->DisplayName());
    }
    base::Result<std::vector<std::string>> env = childenv::Env(ctx);
    if (!env.ok()) return env.error();
    // Copied before the token is added, so the dedupe script runs without HF_TOKEN.
    std::vector<std::string> base_env = *env;
    base::Result<std::string> t = token ? token(ctx) : base::Result<std::string>(std::string());
    if (!t.ok()) return t.error();
    if (!t->empty()) env->push_back("HF_TOKEN=" + *t);
    std::string out;
    if (base::Error err = run({hf, "download", m.RepoID, "--revision", m.Revision}, *env, &out)) {
      return base::Errorf("download %s: %s", m.RepoID, cmdout::LastLine(out, err.message()));
    }
    out.clear();
    if (base::Error err =
            run({hf, "cache", "verify", m.RepoID, "--revision", m.Revision, "--fail-on-missing-files"}, *env, &out)) {
      return base::Errorf("verify %s: %s", m.RepoID, cmdout::LastLine(out, err.message()));
    }
    std::error_code ec;
    // Runs only after verification succeeded. Leftover partials would otherwise make
    // unfinishedBlobs report the model as partial and fail the check below. A failed removal is
    // only logged, and that check then decides.
    for (auto it = fs::directory_iterator(base::filepath::Join({m.RepoDir(), "blobs"}), ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (!it->path().string().ends_with(".incomplete")) continue;
      std::error_code rm;
      fs::remove(it->path(), rm);
      if (rm && log)
        log(base::Sprintf("localservices: remove orphaned partial %s: %s", it->path().string(), rm.message()));
    }
    // Success from both commands does not prove that the files lie where State looks, so the
    // result is confirmed on disk.
    if (!m.State().Installed) {
      return base::Errorf("download %s finished but revision %s is not on disk", m.RepoID, m.Revision);
    }
    out.clear();
    // The model is already installed at this point, so a dedupe failure is logged and the download
    // still succeeds.
    if (base::Error err = run({"/bin/bash", base::filepath::Join({script_dir, "dedupe_blobs.sh"})}, base_env, &out)) {
      if (log) {
        log(logging::LogLineText(
            base::Sprintf("localservices: dedupe after %s: %s", m.RepoID, cmdout::LastLine(out, err.message()))));
      }
    }
    return base::Error();
  };
}

}  // namespace zarnud::localservices
