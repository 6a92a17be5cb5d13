// Operational keys: the keys the daemon makes itself to seal the synthesis
// spool and the scene-read journal, kept in credential custody under the
// accounts "synth-spool" and "scene-read-journal". A key is 24 random bytes
// written as 32 unpadded base64url characters, whose 32 bytes are the key.
// It is created at most once: under an exclusive lock on the file beside the
// custody store (its path + ".spool-key.lock", opened O_NOFOLLOW, 0600), and
// never while the sealed directory still holds records. Safe from several
// threads and processes.
#ifndef SYNTH_KEYS_H_
#define SYNTH_KEYS_H_

#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "synth/adapters.h"
#include "synth/engine.h"

namespace synth {

// What the key protocol needs of credential custody.
struct KeyCustody {
  // The account's key ("credentials: Resolve").
  std::function<base::Result<std::string>(const base::Context&, const std::string& account)> resolve;
  // Stores the key as the account's api_key field "key".
  std::function<base::Error(const base::Context&, const std::string& account, const std::string& key)> set_key;
  // The custody store's path.
  std::function<base::Result<std::string>()> store_path;
  // Whether a resolve failure is the "credential absent" error.
  std::function<bool(const base::Error&)> is_absent;
};

// The account's key, created when absent and the directory holds no record
// but exempt; refuses creation when records exist, wrapping records_err.
base::Result<std::string> OperationalKeyFor(const base::Context& ctx, const KeyCustody& custody,
                                            const std::string& account, const std::string& dir,
                                            const std::string& exempt, const base::Error& records_err);

// The 32 key bytes of the scene-read journal in dir.
base::Result<std::string> SceneReadJournalKey(const base::Context& ctx, const KeyCustody& custody,
                                              const std::string& dir);

// A new key text: 24 random bytes as unpadded base64url.
base::Result<std::string> NewSpoolKey();

// Whether dir holds an entry other than exempt (empty: every entry counts);
// a missing dir holds none.
base::Result<bool> OperationalHoldsRecords(const std::string& dir, const std::string& exempt);

// Opens the engine at daemon start: the spool key through the key protocol,
// then OpenEngine over dir with a catalogue that admits exactly what
// AdapterFor(services, ...) serves.
base::Result<std::shared_ptr<Engine>> New(const base::Context& ctx, const KeyCustody& custody, const std::string& dir,
                                          const Services& services, EngineOptions options = {});

}  // namespace synth

#endif  // SYNTH_KEYS_H_
