/*
 * Loads and saves durable documents for the typed handle templates, working on a void pointer and
 * a DocType in place of the document's C++ type. Loading settles the root, takes the bytes from
 * the caller or the file, decodes them and records their revision and unmodelled keys in a
 * HandleState. Saving encodes that state first, then takes a guard or lock, compares the file's
 * revision with the recorded one and replaces the file. The state is updated last, so every
 * earlier return leaves it as it was.
 */
#include "tolqprotocol/store/handle.h"

#include <optional>

#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/syserror.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/lock/writelock.h"
#include "tolqprotocol/store/atomic.h"
#include "tolqprotocol/store/docread.h"
#include "tolqprotocol/store/keys.h"
#include "tolqprotocol/store/mkdirs.h"
#include "tolqprotocol/store/storyroot.h"
#include "tolqprotocol/store/writeguard.h"

namespace tolq::internal {

base::Result<HandleState> LoadErasedFrom(const base::Context& ctx, const Registration& reg, const DocType& type,
                                         std::string_view root, std::string_view key, ServedBytes served,
                                         const void* source) {
  if (reg.write_class != Class::kDurable) {
    return base::Errorf("tolq: %w: Load is durable-only, %s is %s", ErrWriteClass(), reg.kind, String(reg.write_class));
  }
  if (base::Error err = validateKey(key, reg)) return err;
  if (base::Error err = ctx.Err()) return err;
  // The handle keeps the settled root, so that its save writes where the
  // load read.
  const std::string settled = settledStoryPackageRoot(std::string(root));
  const std::string path = reg.path(settled, key);
  // The lookup path is built with an empty root, which makes it package-relative: for media it is
  // "media.json", not the full path used in errors.
  const std::string* held = served != nullptr ? served(source, reg.path("", key)) : nullptr;
  std::string read;
  if (held == nullptr) {
    base::Result<std::string> file = ReadDocumentFile(reg.kind, path);
    if (!file.ok()) return file.error();
    read = std::move(*file);
  }
  const std::string& bytes = held != nullptr ? *held : read;
  base::Result<std::shared_ptr<void>> doc = DecodeDocument(type, path, bytes);
  if (!doc.ok()) return doc.error();
  HandleState state;
  state.root = settled;
  state.key = std::string(key);
  state.reg = reg;
  // Only the address is kept, so the DocType must outlive the state.
  state.type = &type;
  state.value = std::move(*doc);
  // The revision is taken from the raw bytes, so a change of white space alone also counts as a
  // change.
  state.revision = revisionOf(bytes);
  state.preserved = PreservedSetErased(type, state.value.get());
  return state;
}

base::Result<HandleState> LoadErased(const base::Context& ctx, const Registration& reg, const DocType& type,
                                     std::string_view root, std::string_view key) {
  return LoadErasedFrom(ctx, reg, type, root, key, nullptr, nullptr);
}

// files must point to a std::map<std::string, std::string>, as the cast cannot check it; the
// result points into that map and lasts as long as its entry.
const std::string* servedFileOf(const void* files, std::string_view rel) {
  const auto& map = *static_cast<const std::map<std::string, std::string>*>(files);
  auto it = map.find(std::string(rel));
  return it == map.end() ? nullptr : &it->second;
}

base::Error SaveErased(const base::Context& ctx, HandleState& state) {
  const DocType& type = *state.type;
  base::Result<std::string> bytes =
      PrepareErased(ctx, Class::kDurable, state.key, type, state.value.get(), state.preserved, state.reg);
  if (!bytes.ok()) return bytes.error();
  if (type.package_evidence != nullptr) {
    if (base::Error err = type.package_evidence(state.value.get(), ctx, state.root)) return err;
  }
  const std::string path = state.reg.path(state.root, state.key);
  base::Result<OrdinaryStoryWrite> guard = beginOrdinaryStoryWrite(ctx, state.root, path);
  if (!guard.ok()) return guard.error();
  if (base::Error err = makeDirectories(base::filepath::Dir(path), 0755)) {
    return base::Errorf("tolq: creating the parent of %s: %w", path, err);
  }
  // Without the story lock, the package's write lock keeps the re-read, the
  // revision test and the rename one step for every writer of the file.
  std::optional<DocumentWriteLock> write_lock;
  // write_lock is declared outside this block so that the lock is held until the function returns,
  // past the rename.
  if (guard->lock() == nullptr) {
    base::Result<DocumentWriteLock> taken = DocumentWriteLock::Acquire(ctx, state.root);
    if (!taken.ok()) return taken.error();
    write_lock.emplace(std::move(*taken));
  }
  base::Result<std::string> current = base::ReadFile(path);
  if (!current.ok()) {
    // A missing file is an error rather than a reason to create it, so a save does not bring back
    // a document someone deleted.
    if (base::Is(current.error(), base::ErrNotExist())) {
      return base::Errorf("tolq: %s at %s vanished: %w", state.reg.kind, path, ErrNotFound());
    }
    return base::Errorf("tolq: re-reading %s: %w", path, current.error());
  }
  const std::string current_revision = revisionOf(*current);
  if (current_revision != state.revision) {
    return base::Errorf("tolq: %s at %s changed since it was loaded (%s → %s): %w", state.reg.kind, path,
                        state.revision, current_revision, ErrChanged());
  }
  if (base::Error err = atomicWrite(path, *bytes)) return err;
  // Computed from the bytes written, not from a new read, so another writer's later change still
  // fails the next save's test.
  state.revision = revisionOf(*bytes);
  state.preserved = PreservedSetErased(type, state.value.get());
  return base::Error();
}

}  // namespace tolq::internal
