// Finding a running zarnud: the runtime file it writes at
// ~/.zarnu/runtime.json (its pid, port and bearer token), and whether the
// process it names is alive. The file's "host" is never used: the daemon is
// always reached at 127.0.0.1. Stateless; safe from several threads.
//
//   base::Result<zarnud::Discovery> found = zarnud::Discover();
//   if (found.ok()) client = std::make_shared<zarnud::Client>(found->base_url, found->token);
#ifndef ZARNU_TUI_INTERNAL_ZARNUD_RUNTIME_H_
#define ZARNU_TUI_INTERNAL_ZARNUD_RUNTIME_H_

#include <sys/types.h>

#include <string>

#include "base/result.h"

namespace tui::zarnud {

// Where a daemon was found.
struct Discovery {
  std::string base_url;  // "http://127.0.0.1:<port>"
  std::string token;     // may be empty
};

// ~/.zarnu/runtime.json; ".zarnu/runtime.json" without a home folder. No
// environment variable changes it.
std::string RuntimeJSONPath();

// DiscoverFromPath(RuntimeJSONPath()).
base::Result<Discovery> Discover();

// The daemon the file at path names: "read runtime.json: ...", "parse
// runtime.json: ..." (not JSON, a wrong type, a "startedAt" that is not
// RFC 3339), "runtime.json has no port" (the pid is not looked at), "zarnud
// process (pid <n>) is not running".
base::Result<Discovery> DiscoverFromPath(const std::string& path);

// Whether the null signal can be delivered to pid; pids of 0 and below are
// never alive.
bool isProcessAlive(pid_t pid);

}  // namespace tui::zarnud

#endif  // ZARNU_TUI_INTERNAL_ZARNUD_RUNTIME_H_
