#include "zarnud/internal/settings/atomic_file.h"

#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "tolqprotocol/store/atomic.h"

namespace zarnud::settings {

namespace {

base::Error wrapFailure(const base::Error& err, const std::string& prefix) {
  return prefix.empty() ? err : base::Wrap(err, prefix);
}

}  // namespace

base::Error writeFileAtomic(const std::string& target, std::string_view bytes, const AtomicFile& how) {
  // The folder as the target writes it, not cleaned: the temporary goes
  // where the rename lands, also through "<link>/..", so the rename stays
  // within one folder and nothing is made where the cleaned text leads.
  std::string dir = base::filepath::DirAsWritten(target);
  base::Result<base::File> created =
      base::Fs().CreateTemp(dir, how.temp_prefix.empty() ? base::filepath::Base(target) + ".tmp-" : how.temp_prefix);
  if (!created.ok()) return wrapFailure(created.error(), how.create_failure);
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
    return wrapFailure(err, how.write_failure);
  }
  base::Fs().Step("settings.beforeRename");
  if (base::Error renamed = base::Fs().Rename(temp, target)) {
    base::Error removed = base::Fs().Remove(temp);
    (void)removed;
    return wrapFailure(renamed, how.replace_failure);
  }
  // The rename is durable only once the folder is; a folder that cannot be
  // opened for its sync does not undo the replacement.
  base::Error synced = tolq::syncDir(dir);
  (void)synced;
  return base::Error();
}

}  // namespace zarnud::settings
