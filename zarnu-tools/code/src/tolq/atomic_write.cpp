#include "zarnu-tools/code/src/tolq/atomic_write.h"

#include <fcntl.h>

#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"

namespace tools::tolqpkg {

namespace {

// Flushes the directory so that the rename inside it survives a power cut.
base::Error syncDir(const std::string& dir) {
  base::FileSystem& fs = base::Fs();
  base::Result<base::File> d = fs.Open(dir, O_RDONLY | O_DIRECTORY, 0);
  if (!d.ok()) return d.error();
  base::Error err = fs.Sync(*d);
  (void)fs.Close(*d);
  return err;
}

}  // namespace

base::Error atomicWrite(const std::string& path, std::string_view bytes) { return atomicWriteMode(path, bytes, 0600); }

base::Error atomicWriteMode(const std::string& path, std::string_view bytes, mode_t mode) {
  base::FileSystem& fs = base::Fs();
  const std::string dir = base::filepath::Dir(path);
  base::Result<base::File> tmp = fs.CreateTemp(dir, ".tmp-");
  if (!tmp.ok()) return base::Errorf("cannot create temp file: %w", tmp.error());
  base::File f = *tmp;
  const std::string tmp_path = f.path;
  auto fail = [&](const char* text, const base::Error& cause) {
    if (f.is_open()) (void)fs.Close(f);
    (void)fs.Remove(tmp_path);
    return base::Errorf(text, cause);
  };
  if (mode != 0600) {
    if (base::Error err = fs.Chmod(f, mode)) return fail("cannot write to temp file: %w", err);
  }
  if (base::Error err = fs.WriteAll(f, bytes)) return fail("cannot write to temp file: %w", err);
  // Every write through here is flushed; there is no switch to skip it.
  if (base::Error err = fs.Sync(f)) return fail("cannot sync temp file: %w", err);
  (void)fs.Close(f);  // a failure to close is not reported
  if (base::Error err = fs.Rename(tmp_path, path)) return fail("cannot rename temp file: %w", err);
  if (base::Error err = syncDir(dir)) return base::Errorf("cannot sync directory: %w", err);
  return base::Error();
}

}  // namespace tools::tolqpkg
