#include "tolqprotocol/store/exclusive.h"

#include <fcntl.h>

#include "base/filepath.h"
#include "base/format.h"
#include "base/syserror.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/store/atomic.h"

namespace tolq {

namespace {

constexpr char kTempPrefix[] = ".tolq-tmp-";

base::Error AlreadyExists(const std::string& path) {
  return base::Errorf("tolq: %s at %s: %w", base::filepath::Base(path), path, ErrAlreadyExists());
}

}  // namespace

const base::Error& ErrHardLinksUnavailable() {
  static const base::Error* e = new base::Error(base::Error::New("tolq: hard links are unavailable here"));
  return *e;
}

base::Error writeAndClose(base::File& file, std::string_view bytes) {
  auto fail = [&file](std::string_view what, const base::Error& err) {
    if (file.is_open()) (void)base::Fs().Close(file);
    return base::Errorf("tolq: cannot %s %s: %w", what, file.path, err);
  };
  if (base::Error err = base::Fs().WriteAll(file, bytes)) return fail("write", err);
  // The mode before the sync, which makes it durable with the bytes.
  if (base::Error err = base::Fs().Chmod(file, 0644)) return fail("set the mode of", err);
  if (base::Error err = syncFile(file)) return fail("sync", err);
  if (base::Error err = base::Fs().Close(file)) return base::Errorf("tolq: cannot close %s: %w", file.path, err);
  return base::Error();
}

base::Error linkExpectingAbsent(const std::string& path, std::string_view bytes) {
  const std::string dir = base::filepath::Dir(path);
  base::Result<base::File> created = base::Fs().CreateTemp(dir, kTempPrefix);
  if (!created.ok()) {
    return base::Errorf("tolq: cannot create a temporary file beside %s: %w", path, created.error());
  }
  base::File tmp = std::move(*created);
  struct RemoveTemp {
    base::File& file;
    bool done = false;
    void operator()() {
      if (done) return;
      done = true;
      if (file.is_open()) (void)base::Fs().Close(file);
      (void)base::Fs().Remove(file.path);
    }
    ~RemoveTemp() { (*this)(); }
  } remove_temp{tmp};

  if (base::Error err = writeAndClose(tmp, bytes)) return err;
  base::Error linked = base::Fs().Link(tmp.path, path);
  // The temporary name goes before the directory's sync, which then makes
  // its removal durable along with the link: a power loss never brings it
  // back.
  remove_temp();
  if (linked) {
    if (base::Is(linked, base::ErrExist())) return AlreadyExists(path);
    return base::Errorf("%w: %v", ErrHardLinksUnavailable(), linked);
  }
  return syncDir(dir);
}

base::Error exclExpectingAbsent(const std::string& path, std::string_view bytes) {
  base::Result<base::File> opened = base::Fs().Open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (!opened.ok()) {
    if (base::Is(opened.error(), base::ErrExist())) return AlreadyExists(path);
    return base::Errorf("tolq: creating %s: %w", path, opened.error());
  }
  base::File file = std::move(*opened);
  if (base::Error err = writeAndClose(file, bytes)) {
    // The name is this writer's own since the exclusive open: take it back so
    // no later reader or creator meets a partial document.
    (void)base::Fs().Remove(path);
    return err;
  }
  return syncDir(base::filepath::Dir(path));
}

base::Error writeExpectingAbsent(const std::string& path, std::string_view bytes) {
  base::Error err = linkExpectingAbsent(path, bytes);
  if (err && base::Is(err, ErrHardLinksUnavailable())) return exclExpectingAbsent(path, bytes);
  return err;
}

}  // namespace tolq
