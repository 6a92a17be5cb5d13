// The runtime file through which local clients find the daemon: a JSON
// record of the process id, the bound port, the host, the start time, the
// version, the API token and the control socket path, written atomically
// with mode 0600 and kept in place while the daemon runs. Safe from several
// threads (each call works on the file alone).
//
//   runtime::Runtime rt{getpid(), port, host, started, version, token, sock};
//   base::Error err = runtime::WriteRuntimeFile(path, rt);
#ifndef ZARNUD_INTERNAL_RUNTIME_RUNTIME_H_
#define ZARNUD_INTERNAL_RUNTIME_RUNTIME_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/jsonx/fields.h"

namespace zarnud::runtime {

// The content of the runtime file, members in this order.
struct Runtime {
  int64_t pid = 0;
  int64_t port = 0;
  std::string host;
  std::string startedAt;  // RFC 3339 with fractional seconds
  std::string version;
  std::string token;
  std::string socket;  // left out of the file when empty

  static const jsonx::RecordDesc& JsonFields();
};

// home/.zarnu, home/.zarnu/runtime.json and home/.zarnu/zarnud.lock.
std::string DefaultRuntimeDir();
std::string DefaultRuntimePath();
std::string DefaultLockPath();

// 32 secure random bytes in unpadded base64url (43 characters); error
// "generate api token: %w".
base::Result<std::string> GenerateToken();

// Writes the record indented by two spaces, without a final newline, mode
// 0600, through path + ".tmp" and a rename. The temporary is removed first
// and created exclusively without following a link, so a file planted there
// by someone else never receives the token.
base::Error WriteRuntimeFile(const std::string& path, const Runtime& rt);

// Reads the record: "read runtime file: %w" or "parse runtime file: %w".
base::Result<Runtime> ReadRuntimeFile(const std::string& path);

// Removes the file only when it parses and names pid; anything else (no
// file, another daemon's record, an unreadable record) is left alone.
base::Error RemoveRuntimeFile(const std::string& path, int64_t pid);

// Every interval until ctx ends: when no file is at path, writes rt again
// and logs "restored missing runtime file %s" (or "WARN: could not restore
// %s: %v") through log.
void KeepRuntimeFile(const base::Context& ctx, const std::string& path, std::chrono::nanoseconds interval,
                     const Runtime& rt, const std::function<void(const std::string&)>& log);

}  // namespace zarnud::runtime

#endif  // ZARNUD_INTERNAL_RUNTIME_RUNTIME_H_
