/*
 * Turns the runtime file into a base URL and token by a fixed run of checks: read, decode, start
 * time, port, process. The first check that fails decides the error, so a bad start time is
 * reported before a dead process. Nothing is cached; each call reads the file again.
 */
#include "zarnu-tui/internal/zarnud/runtime.h"

#include <signal.h>

#include <cstdint>
#include <optional>

#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/homedir.h"
#include "base/timefmt.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tui::zarnud {

namespace {

// The runtime file as far as it is read; other members are skipped.
struct RuntimeInfo {
  int64_t pid = 0;
  int64_t port = 0;
  // Optional, so a file without the member passes, while a value that is present must parse. The
  // parsed time is then dropped.
  std::optional<std::string> started_at;
  std::string version;
  std::string token;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("pid", &RuntimeInfo::pid),
        jsonx::Field("port", &RuntimeInfo::port),
        jsonx::Field("startedAt", &RuntimeInfo::started_at),
        jsonx::Field("version", &RuntimeInfo::version),
        jsonx::Field("token", &RuntimeInfo::token),
    });
    return *d;
  }
};

}  // namespace

std::string RuntimeJSONPath() { return base::filepath::Join({base::homedir::ZarnuDir(), "runtime.json"}); }

base::Result<Discovery> Discover() { return DiscoverFromPath(RuntimeJSONPath()); }

// The sign test comes first because kill takes 0 as the caller's own process group and negative
// numbers as groups or every process.
bool isProcessAlive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

base::Result<Discovery> DiscoverFromPath(const std::string& path) {
  base::Result<std::string> text = base::ReadFile(path);
  if (!text.ok()) return base::Errorf("read runtime.json: %w", text.error());
  RuntimeInfo info;
  if (base::Error err = jsonx::Unmarshal(*text, &info)) return base::Errorf("parse runtime.json: %w", err);
  if (info.started_at) {
    base::Result<base::Time> started = base::ParseRFC3339(*info.started_at);
    if (!started.ok()) return base::Errorf("parse runtime.json: %w", started.error());
  }
  if (info.port == 0) return base::Error::New("runtime.json has no port");
  // The range is checked before the cast: 4294967297 would narrow to pid 1 and probe the wrong
  // process.
  if (info.pid > INT32_MAX || !isProcessAlive(static_cast<pid_t>(info.pid))) {
    return base::Errorf("zarnud process (pid %d) is not running", info.pid);
  }
  return Discovery{base::Sprintf("http://127.0.0.1:%d", info.port), info.token};
}

}  // namespace tui::zarnud
