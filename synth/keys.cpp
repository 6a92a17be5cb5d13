/*
 * Finds or creates the keys that seal the spool and the scene-read journal. OperationalKeyFor
 * holds the protocol: resolve the key, and if it is absent take a file lock, resolve again, make
 * sure the directory holds no records, then store a new key. New and SceneReadJournalKey call it
 * with their own account and exempt entry, and differ in what follows: New passes the key to
 * OpenEngine and wipes its copy, while SceneReadJournalKey checks the length and returns the key.
 */
#include "synth/keys.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/file.h>

#include "base/encoding.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/syserror.h"
#include "synth/open.h"

namespace synth {

namespace {

// A null err stays null, so a success is never turned into an error by the wrapping.
base::Error wrapKey(const std::string& account, const base::Error& err) {
  if (!err) return {};
  return base::Errorf("generation: %s key: %w", account, err);
}

// Takes the key-creation lock; the returned file is unlocked and closed by
// releaseLock.
base::Result<base::File> lockSpoolKeyCreation(const KeyCustody& custody) {
  base::Result<std::string> store = custody.store_path ? custody.store_path() : base::Error::New("no custody store");
  if (!store.ok()) return base::Errorf("locate the store: %w", store.error());
  // The lock sits beside the custody store, not in the sealed directory, so processes that share
  // the store contend for the same file, whichever account they create.
  std::string path = *store + ".spool-key.lock";
  // O_NOFOLLOW makes the open fail when the name is a symbolic link, so no file is created at the
  // link's target.
  base::Result<base::File> f = base::Fs().Open(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (!f.ok()) return base::Errorf("open the spool-key lock: %w", f.error());
  if (base::Error err = base::Fs().Flock(*f, LOCK_EX)) {
    base::File copy = *f;
    (void)base::Fs().Close(copy);
    return base::Errorf("take the lock on %s: %w", path, err);
  }
  return f;
}

void releaseLock(base::File f) {
  (void)base::Fs().Flock(f, LOCK_UN);
  (void)base::Fs().Close(f);
}

}  // namespace

base::Result<std::string> NewSpoolKey() {
  unsigned char b[24];
  if (RAND_bytes(b, sizeof b) != 1)
    return base::Errorf("read random bytes: %w", base::Error::New("random source failed"));
  // 24 bytes are 8 groups of 3, and each group becomes 4 characters, so the text is 32 characters
  // with no padding.
  std::string key = base::Base64URLEncode(std::string_view(reinterpret_cast<char*>(b), sizeof b));
  // OPENSSL_cleanse is used because a plain memset of a buffer about to go out of scope may be
  // optimised away.
  OPENSSL_cleanse(b, sizeof b);
  return key;
}

base::Result<bool> OperationalHoldsRecords(const std::string& dir, const std::string& exempt) {
  base::Result<std::vector<base::DirEntry>> entries = base::Fs().ReadDir(dir);
  if (!entries.ok()) {
    if (base::Is(entries.error(), base::ErrNotExist())) {
      // ReadDir also reports "not exist" for a symbolic link whose target is gone. Lstat looks at
      // the name itself, so just a name that is truly missing counts as empty; a dangling link is
      // an error.
      base::Result<struct stat> st = base::Fs().Lstat(dir);
      if (!st.ok() && base::Is(st.error(), base::ErrNotExist())) return false;
    }
    return base::Errorf("read %s: %w", dir, entries.error());
  }
  for (const base::DirEntry& e : *entries) {
    if (exempt.empty() || e.name != exempt) return true;
  }
  return false;
}

base::Result<std::string> OperationalKeyFor(const base::Context& ctx, const KeyCustody& custody,
                                            const std::string& account, const std::string& dir,
                                            const std::string& exempt, const base::Error& records_err) {
  // The usual path: an existing key is returned without taking the lock.
  base::Result<std::string> key = custody.resolve(ctx, account);
  if (key.ok()) return key;
  // Only the absent error may lead to creation. Any other failure might hide a key that exists,
  // and storing a new one would replace it.
  if (!custody.is_absent(key.error())) return wrapKey(account, key.error());
  base::Result<base::File> lock = lockSpoolKeyCreation(custody);
  if (!lock.ok()) return wrapKey(account, lock.error());
  // Unlocks on each return below, including the errors, and so after set_key has finished.
  struct Release {
    base::File f;
    ~Release() { releaseLock(f); }
  } release{*lock};
  // Another process may have stored its key while this one waited for the lock; without this
  // second look the new key would overwrite it.
  key = custody.resolve(ctx, account);
  if (key.ok()) return key;
  if (!custody.is_absent(key.error())) return wrapKey(account, key.error());
  base::Result<bool> holds = OperationalHoldsRecords(dir, exempt);
  if (!holds.ok()) return base::Errorf("generation: %s directory: %w", account, holds.error());
  if (*holds) {
    return base::Errorf(
        "generation: the %s key is absent but %s holds records sealed under it; a new key would leave them "
        "unreadable, so none is created — restore the key, or move the spool aside to start empty: %w",
        account, dir, records_err);
  }
  base::Result<std::string> created = NewSpoolKey();
  if (!created.ok()) return base::Errorf("generation: create %s key: %w", account, created.error());
  if (base::Error err = custody.set_key(ctx, account, *created)) {
    return base::Errorf("generation: store the created %s key: %w", account, err);
  }
  return created;
}

base::Result<std::string> SceneReadJournalKey(const base::Context& ctx, const KeyCustody& custody,
                                              const std::string& dir) {
  if (dir.find_first_not_of(" \t\r\n\v\f") == std::string::npos) {
    return base::Error::New("generation: scene read journal directory is required");
  }
  // Looked at even when the key already exists, so a directory that cannot be read fails here
  // instead of passing unnoticed.
  base::Result<bool> holds = OperationalHoldsRecords(dir, "");
  if (!holds.ok()) return base::Errorf("generation: scene read journal directory: %w", holds.error());
  static const base::Error kRecords = base::Error::New("scene read journal holds records but its key is absent");
  // The empty exempt name means that any entry, even a file named LOCK, blocks creation of a key.
  base::Result<std::string> key = OperationalKeyFor(ctx, custody, "scene-read-journal", dir, "", kRecords);
  if (!key.ok()) return base::Errorf("generation: scene read journal key: %w", key.error());
  if (key->size() != 32) {
    static const base::Error kLength = base::Error::New("scene read journal key is not 32 bytes");
    return base::Errorf("generation: stored %s key is %d bytes: %w", "scene-read-journal", key->size(), kLength);
  }
  return std::string(*key);
}

base::Result<std::shared_ptr<Engine>> New(const base::Context& ctx, const KeyCustody& custody, const std::string& dir,
                                          const Services& services, EngineOptions options) {
  static const base::Error kRecords = base::Error::New("spool holds records but its key is absent");
  // A spool holding nothing but its LOCK file still counts as empty, so a first start that got no
  // further can be repeated.
  base::Result<std::string> key = OperationalKeyFor(ctx, custody, "synth-spool", dir, "LOCK", kRecords);
  if (!key.ok()) return key.error();
  base::Result<std::shared_ptr<Engine>> engine =
      OpenEngine(ctx, dir, *key, std::make_shared<AdapterCatalog>(services), std::move(options));
  // Must come after OpenEngine, which reads the key, and runs whether or not the engine opened.
  OPENSSL_cleanse(key->data(), key->size());
  return engine;
}

}  // namespace synth
