/*
 * Turns a spool directory and key into a running engine. The key length is checked before the disk
 * is touched, then the directory is made, the spool opened and handed to the engine, and Resume
 * run. A failure at any step returns its error, so a caller gets a resumed engine or none.
 */
#include "synth/open.h"

#include <fcntl.h>

#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/syserror.h"
#include "synth/spool.h"

namespace synth {

namespace {

const base::Error& errKeyLength() {
  static const base::Error e = base::Error::New("spool key is not 32 bytes");
  return e;
}

// Makes dir and its missing parents with mode 0700, syncing each parent.
base::Error makeDirs(const std::string& dir) {
  base::FileSystem& fs = base::Fs();
  base::Result<struct stat> st = fs.Stat(dir);
  if (st.ok()) {
    if (!S_ISDIR(st->st_mode)) return base::Errorf("%s is not a directory", dir);
    return {};
  }
  if (!base::Is(st.error(), base::ErrNotExist())) return st.error();
  std::string parent = base::filepath::Dir(dir);
  // The recursion stops where Dir returns its own argument, as it does for the root.
  if (parent != dir) {
    if (base::Error err = makeDirs(parent)) return err;
  }
  base::Error err = fs.Mkdir(dir, 0700);
  // An entry that already exists is accepted, since another process may create it between the Stat
  // and the Mkdir.
  if (err && !base::Is(err, base::ErrExist())) return err;
  // Syncing the parent makes the new directory entry survive a crash.
  base::Result<base::File> p = fs.Open(parent, O_RDONLY | O_DIRECTORY, 0);
  if (!p.ok()) return p.error();
  base::Error serr = fs.Sync(*p);
  (void)fs.Close(*p);
  return serr;
}

}  // namespace

base::Result<std::shared_ptr<Engine>> OpenEngine(const base::Context& ctx, const std::string& dir, std::string_view key,
                                                 std::shared_ptr<Catalog> catalog, EngineOptions options) {
  if (key.size() != kSpoolKeyBytes) {
    return base::Errorf("generation: stored %s key is %d bytes: %w", "synth-spool", key.size(), errKeyLength());
  }
  if (base::Error err = makeDirs(dir)) return base::Errorf("generation: spool dir: %w", err);
  base::Result<std::unique_ptr<Spool>> spool = Spool::Open(dir, key);
  if (!spool.ok()) return base::Errorf("generation: open spool: %w", spool.error());
  auto engine =
      std::make_shared<Engine>(std::move(catalog), std::shared_ptr<Store>(std::move(*spool)), std::move(options));
  if (base::Error err = engine->Resume(ctx)) return base::Errorf("generation: resume spool: %w", err);
  return engine;
}

}  // namespace synth
