/*
 * Publishes the daemon's connection record as a JSON file, reads it back, and removes or restores
 * it. Writing goes through a private temporary that is filled and synced before a rename puts it
 * at the final path, so a reader finds either the old record or the whole new one. Removal first
 * reads the record to compare its pid, and the keeper loop calls the same writer when the path is
 * empty. The functions share no state beyond the file itself.
 */
#include "zarnud/internal/runtime/runtime.h"

#include <fcntl.h>
#include <openssl/rand.h>

#include <cstdint>
#include <vector>

#include "base/encoding.h"
#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/homedir.h"
#include "base/mkdirall.h"
#include "base/syserror.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace zarnud::runtime {

const jsonx::RecordDesc& Runtime::JsonFields() {
  // Built once on first use, which C++ makes thread-safe, and never deleted, so it stays valid
  // during static destruction.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("pid", &Runtime::pid),
      jsonx::Field("port", &Runtime::port),
      jsonx::Field("host", &Runtime::host),
      jsonx::Field("startedAt", &Runtime::startedAt),
      jsonx::Field("version", &Runtime::version),
      jsonx::Field("token", &Runtime::token),
      jsonx::Field("socket", &Runtime::socket, jsonx::kOmitEmpty),
  });
  return *d;
}

std::string DefaultRuntimeDir() { return base::homedir::ZarnuDir(); }
std::string DefaultRuntimePath() { return base::filepath::Join({DefaultRuntimeDir(), "runtime.json"}); }
std::string DefaultLockPath() { return base::filepath::Join({DefaultRuntimeDir(), "zarnud.lock"}); }

base::Result<std::string> GenerateToken() {
  std::vector<unsigned char> bytes(32);
  // RAND_bytes answers 1 only on success. The 32 bytes are 256 bits, and at 6 bits a character
  // that takes 43 characters.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return base::Errorf("generate api token: %w", base::Error::New("random source failed"));
  }
  return base::Base64URLEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

namespace {

base::Error writeExclusive(const std::string& tmp, std::string_view bytes) {
  base::FileSystem& fs = base::Fs();
  // A leftover temporary, or one planted by someone else, is never reused:
  // it could carry another owner or a wider mode.
  if (base::Error err = fs.Remove(tmp); err && !base::Is(err, base::ErrNotExist())) return err;
  // O_EXCL makes the open fail if a file appeared after the removal above.
  base::Result<base::File> f = fs.Open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!f.ok()) return f.error();
  // The umask can clear bits of the mode given to open; chmod sets exactly 0600.
  base::Error err = fs.Chmod(*f, 0600);
  if (!err) err = fs.WriteAll(*f, bytes);
  if (!err) err = fs.Sync(*f);
  // Closed even after a failure, and the earliest error is the one reported.
  base::Error cerr = fs.Close(*f);
  if (!err) err = cerr;
  return err;
}

}  // namespace

base::Error WriteRuntimeFile(const std::string& path, const Runtime& rt) {
  std::string dir = base::filepath::Dir(path);
  if (base::Error err = base::MkdirAll(dir, 0755)) return base::Errorf("create runtime dir: %w", err);
  base::Result<std::string> bytes = jsonx::MarshalIndent(rt, "  ");
  if (!bytes.ok()) return base::Errorf("marshal runtime: %w", bytes.error());
  // Same folder as the target, since a rename cannot cross file systems.
  std::string tmp = path + ".tmp";
  if (base::Error err = writeExclusive(tmp, *bytes)) {
    return base::Errorf("write temp runtime file: %w", err);
  }
  if (base::Error err = base::Fs().Rename(tmp, path)) {
    (void)base::Fs().Remove(tmp);
    return base::Errorf("rename runtime file: %w", err);
  }
  // Syncing the folder makes the rename itself durable. The record is already in place, so a
  // failure here is not reported.
  base::Result<base::File> d = base::Fs().Open(dir, O_RDONLY | O_DIRECTORY, 0);
  if (d.ok()) {
    (void)base::Fs().Sync(*d);
    (void)base::Fs().Close(*d);
  }
  return {};
}

base::Result<Runtime> ReadRuntimeFile(const std::string& path) {
  base::Result<std::string> text = base::ReadFile(path);
  if (!text.ok()) return base::Errorf("read runtime file: %w", text.error());
  Runtime rt;
  if (base::Error err = jsonx::Unmarshal(*text, &rt, jsonx::Lenient())) {
    return base::Errorf("parse runtime file: %w", err);
  }
  return rt;
}

base::Error RemoveRuntimeFile(const std::string& path, int64_t pid) {
  base::Result<Runtime> rt = ReadRuntimeFile(path);
  if (!rt.ok() || rt->pid != pid) return {};
  // A file that vanished after the read counts as removed.
  base::Error err = base::Fs().Remove(path);
  if (err && !base::Is(err, base::ErrNotExist())) return base::Errorf("remove runtime file: %w", err);
  return {};
}

void KeepRuntimeFile(const base::Context& ctx, const std::string& path, std::chrono::nanoseconds interval,
                     const Runtime& rt, const std::function<void(const std::string&)>& log) {
  // The wait comes first, so the first check happens one interval after the call.
  while (!ctx.WaitFor(interval)) {
    base::Result<struct stat> st = base::Fs().Lstat(path);
    // Lstat also counts a dangling link as present, and errors other than a missing file cause no
    // write.
    if (st.ok() || !base::Is(st.error(), base::ErrNotExist())) continue;
    if (base::Error err = WriteRuntimeFile(path, rt)) {
      log(base::Sprintf("WARN: could not restore %s: %v", path, err));
    } else {
      log(base::Sprintf("restored missing runtime file %s", path));
    }
  }
}

}  // namespace zarnud::runtime
