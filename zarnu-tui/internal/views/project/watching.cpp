// Following the package's files: the watcher over its folders, the queue
// that carries the changes to the screen, the filter and the throttle, the
// digest check that tells a story change from an analysis change, and the
// 2-second poll that stands in when no watcher runs.
//
// The throttle starts a refresh with the first relevant event and no other
// within 600 ms of it. A writer's last events often come within that
// window (an import makes its claim file, renames the screenplay in and
// removes the claim within a few hundred ms), after the refresh has read
// the package as it was; so when an event was dropped, one more refresh
// starts as the window ends, from a timer on the loop. Every event is
// thus followed by a refresh that starts after it, and still no two start
// less than 600 ms apart.
//
// The watch follows the package's "analysis" tree and its ".zarnu" folder
// as they appear: a first analysis makes analysis/scene and a folder per
// scene after the screen opened, and the watcher adds each before its
// arrival is reported, so that the refresh that arrival starts reads what
// landed before the watch began, and later writes make events of their own.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "base/filepath.h"
#include "base/thread.h"
#include "base/utf8.h"
#include "zarnu-tui/internal/views/project/project.h"

namespace tui::project {

namespace {

constexpr auto kWatchThrottle = std::chrono::milliseconds(600);

// Whether t lies within the window of the refresh started at last. A clock
// set back to before last ends the window, so that it holds nothing up.
bool insideWindow(std::chrono::system_clock::time_point last, std::chrono::system_clock::time_point t) {
  if (last == std::chrono::system_clock::time_point{}) return false;
  const auto since = t - last;
  return since >= std::chrono::system_clock::duration::zero() && since < kWatchThrottle;
}

// Whether path names a folder; a symbolic link counts only when links is
// set.
bool isDir(const std::string& path, bool links) {
  struct stat st;
  return (links ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) == 0 && S_ISDIR(st.st_mode);
}

// Appends every folder below root, each folder before its contents and the
// entries of a folder in byte order; unreadable entries are skipped.
void appendTree(const std::string& root, std::vector<std::string>& out) {
  std::error_code ec;
  std::vector<std::string> children;
  for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) children.push_back(it->path().string());
  }
  std::sort(children.begin(), children.end());
  for (const std::string& child : children) {
    if (std::find(out.begin(), out.end(), child) == out.end()) out.push_back(child);
    appendTree(child, out);
  }
}

}  // namespace

std::optional<std::string> insidePackage(std::string_view package, std::string_view path) {
  const std::string root = base::filepath::Clean(package);
  const std::string cleaned = base::filepath::Clean(path);
  if (cleaned == root) return std::string();
  const std::string prefix = root.ends_with('/') ? root : root + "/";
  if (!cleaned.starts_with(prefix)) return std::nullopt;
  return cleaned.substr(prefix.size());
}

bool followsPackageFolder(std::string_view package, std::string_view path) {
  const std::optional<std::string> rel = insidePackage(package, path);
  return rel && (*rel == "analysis" || rel->starts_with("analysis/") || *rel == ".zarnu");
}

bool trySendWatchEvent(watch::Queue<ProjectWatchEventMsg>& queue, ProjectWatchEventMsg msg) {
  return queue.TryPut(std::move(msg));
}

void forwardWatchEvents(watch::Watcher& watcher, watch::Queue<ProjectWatchEventMsg>& queue) {
  for (watch::Notice n; watcher.Next(&n);) {
    trySendWatchEvent(queue, ProjectWatchEventMsg{n.event.path, n.event.op, n.err});
  }
  queue.Close();
}

std::vector<std::string> Model::projectWatchPaths() const {
  std::vector<std::string> out;
  if (base::TrimWhiteSpace(project_.path).empty()) return out;
  const std::vector<std::string> candidates = {project_.path, base::filepath::Join({project_.path, "analysis"}),
                                               base::filepath::Join({project_.path, ".zarnu"})};
  for (const std::string& candidate : candidates) {
    // The package may be reached through a link; nothing below it is.
    if (!isDir(candidate, candidate == project_.path) || std::find(out.begin(), out.end(), candidate) != out.end()) {
      continue;
    }
    out.push_back(candidate);
    if (candidate.ends_with("/analysis")) appendTree(candidate, out);
  }
  return out;
}

void Model::ensureProjectWatcher() {
  if (watch_.watcher) return;
  watch_.stopped = false;
  ++watch_.generation;
  if (base::TrimWhiteSpace(project_.path).empty()) return;
  base::Result<std::unique_ptr<watch::Watcher>> made =
      make_watcher_ ? make_watcher_()
                    : watch::Watcher::New(kWatcherRoom, [package = project_.path](const std::string& path) {
                        return followsPackageFolder(package, path);
                      });
  if (!made.ok()) {
    watch_.last_err = made.error();
    return;
  }
  auto events = std::make_shared<watch::Queue<ProjectWatchEventMsg>>(kWatchQueueRoom);
  for (const std::string& dir : projectWatchPaths()) (void)(*made)->Add(dir);  // an unwatchable folder is skipped
  watch::Watcher* w = made->get();
  base::Result<std::thread> forwarder = base::StartThread([w, events] { forwardWatchEvents(*w, *events); });
  if (!forwarder.ok()) {
    watch_.last_err = forwarder.error();
    return;
  }
  watch_.watcher = std::move(*made);
  watch_.events = std::move(events);
  watch_.forwarder = std::move(*forwarder);
  watch_.last_err = base::Error();
}

loop::Cmd Model::pollProjectWatchCmd() const {
  if (!watch_.events) return loop::Cmd();
  return [events = watch_.events] {
    std::optional<ProjectWatchEventMsg> m = events->Pop();
    if (!m) return loop::Msg(ProjectWatchEventMsg{"", 0, base::Error::New(std::string(kWatcherStopped))});
    return loop::Msg(std::move(*m));
  };
}

void Model::stopProjectWatcher() {
  if (watch_.watcher) {
    watch_.watcher->Close();  // ends the forwarder, which closes the queue
    if (watch_.forwarder.joinable()) watch_.forwarder.join();
    watch_.watcher.reset();
  }
  watch_.events.reset();
  watch_.last_err = base::Error();
  watch_.stopped = true;
  ++watch_.generation;  // a window-end timer still outstanding does nothing
  watch_.refresh_owed = false;
  watch_.window_end_armed = false;
}

bool Model::shouldUsePollingFallback() const { return !watch_.watcher || !watch_.events || watch_.last_err; }

bool Model::shouldProcessWatchEvent(std::string_view path, uint32_t op) const {
  if (base::TrimWhiteSpace(path).empty() || (op & watch::kChmod) != 0) return false;
  return insidePackage(project_.path, path).has_value();
}

bool Model::shouldRunWatchRefresh() {
  const auto t = now();
  if (insideWindow(watch_.last_refresh, t)) {
    watch_.refresh_owed = true;
    return false;
  }
  watch_.last_refresh = t;
  watch_.refresh_owed = false;
  return true;
}

loop::Cmd Model::watchWindowEndCmd() {
  if (!watch_.refresh_owed || watch_.stopped || watch_.window_end_armed) return loop::Cmd();
  watch_.window_end_armed = true;
  // The rest of the window; never more than a whole one, whatever the
  // clock did.
  const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(watch_.last_refresh + kWatchThrottle - now());
  const auto delay = std::clamp(rest, std::chrono::nanoseconds::zero(), std::chrono::nanoseconds(kWatchThrottle));
  return loop::Tick(delay, [generation = watch_.generation](std::chrono::system_clock::time_point) {
    return loop::Msg(WatchWindowEndMsg{generation});
  });
}

loop::Cmd Model::handleWatchWindowEnd(const WatchWindowEndMsg& m) {
  if (m.generation != watch_.generation) return loop::Cmd();
  watch_.window_end_armed = false;
  if (!watch_.refresh_owed || watch_.stopped) return loop::Cmd();
  // A refresh that an event started since this timer was set has opened a
  // window of its own: the owed refresh waits for that one's end.
  if (!shouldRunWatchRefresh()) return watchWindowEndCmd();
  return loop::Batch(watchTriggerCmds());
}

std::vector<loop::Cmd> Model::watchTriggerCmds() { return {loadAnalysisIndexCmd(), checkStateDigestCmd()}; }

std::vector<loop::Cmd> Model::storyRefreshCmds() {
  data_.scenes.loading = data_.characters.loading = data_.locations.loading = true;
  std::vector<loop::Cmd> cmds = {refreshPipelineStatusCmd(), reloadSummaryCmd(), loadScenesCmd(), loadCharactersCmd(),
                                 loadLocationsCmd()};
  if (pipeline_.ingested_complete) cmds.push_back(graphLoadCmds());
  return cmds;
}

loop::Cmd Model::handleProjectWatchEvent(const ProjectWatchEventMsg& m) {
  std::vector<loop::Cmd> cmds = {pollProjectWatchCmd()};
  if (m.err) {
    watch_.last_err = m.err;
    if (!watch_.polling_active) {
      watch_.polling_active = true;
      cmds.push_back(sceneStatePollCmd());
    }
    return loop::Batch(std::move(cmds));
  }
  watch_.last_err = base::Error();
  if (watch_.polling_active && watch_.watcher && watch_.events) watch_.polling_active = false;
  if (shouldProcessWatchEvent(m.path, m.op)) {
    if (shouldRunWatchRefresh()) {
      for (loop::Cmd& c : watchTriggerCmds()) cmds.push_back(std::move(c));
    } else {
      cmds.push_back(watchWindowEndCmd());
    }
  }
  return loop::Batch(std::move(cmds));
}

loop::Cmd Model::handleStateDigestMsg(const StateDigestMsg& m) {
  std::vector<loop::Cmd> cmds;
  if (m.err) {
    watch_.last_err = m.err;
    cmds = storyRefreshCmds();
    for (loop::Cmd& c : refreshAllAnalysisStateCmds()) cmds.push_back(std::move(c));
    return loop::Batch(std::move(cmds));
  }
  watch_.last_err = base::Error();
  if (m.digest == watch_.last_state_digest) return loop::Batch(refreshAllAnalysisStateCmds());
  watch_.last_state_digest = m.digest;
  return loop::Batch(storyRefreshCmds());
}

loop::Cmd Model::handleSceneStatePollTick() {
  if (!watch_.polling_active) return loop::Cmd();
  std::vector<loop::Cmd> cmds;
  if (watch_.watcher && watch_.events && !watch_.last_err) {
    watch_.polling_active = false;
  } else {
    cmds.push_back(sceneStatePollCmd());
  }
  if (!sel_.ui.detail_open || detail_.load_pending < 1) {
    // The index first: an analysis written since the last tick is known by
    // it alone.
    cmds.push_back(loadAnalysisIndexCmd());
    const auto& scenes = data_.scenes;
    if (pipeline_.ingested_complete && !scenes.loading && !scenes.err && !scenes.value.empty()) {
      cmds.push_back(refreshSceneAnalysisStatesCmd());
    }
    const auto& locations = data_.locations;
    if (!locations.loading && !locations.err && !locations.value.empty()) {
      cmds.push_back(refreshLocationAnalysisStatesCmd());
    }
  }
  return loop::Batch(std::move(cmds));
}

}  // namespace tui::project
