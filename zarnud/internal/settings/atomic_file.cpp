#include "zarnud/internal/settings/atomic_file.h"

#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "tolqprotocol/store/atomic.h"

namespace zarnud::settings {

base::Error writeFileAtomic(const std::string& target, std::string_view bytes, std::string_view what) {
  std::string dir = base::filepath::Dir(target);
  base::Result<base::File> created = base::Fs().CreateTemp(dir, base::filepath::Base(target) + ".tmp-");
  if (!created.ok()) return base::Errorf("create temp %s: %w", what, created.error());
  base::File file = *created;
  std::string temp = file.path;
  base::Error err = base::Fs().WriteAll(file, bytes);
  base::Fs().Step("settings.written");
  if (!err) err = base::Fs().Chmod(file, 0644);
  if (!err) err = base::Fs().Sync(file);
  base::Error closed = base::Fs().Close(file);
  if (!err) err = closed;
  if (err) {
    base::Error removed = base::Fs().Remove(temp);
    (void)removed;
    return base::Errorf("write temp %s: %w", what, err);
  }
  base::Fs().Step("settings.beforeRename");
  if (base::Error renamed = base::Fs().Rename(temp, target)) {
    base::Error removed = base::Fs().Remove(temp);
    (void)removed;
    return base::Errorf("replace %s: %w", what, renamed);
  }
  // The rename is durable only once the folder is; a folder that cannot be
  // opened for its sync does not undo the replacement.
  base::Error synced = tolq::syncDir(dir);
  (void)synced;
  return base::Error();
}

}  // namespace zarnud::settings
