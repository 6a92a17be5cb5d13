// Recovery of interrupted story transactions. Every holder of a package's
// story-transaction lock runs recoverPendingStoryTransactionsLocked before
// it reads or writes story data; it finishes an undo or a restore by Git
// that was stopped part-way (story_rewind.h), then recovers each intent
// file of history/transactions in ascending name order.
//
// Recovering one intent (recoverStoryTransactionLocked): a change has
// landed when the ledger's last change carries the intent's change ID; such
// a change is finished (served files made equal to its snapshot, the intent
// removed). Otherwise the ledger must stand exactly at the intent's base
// (head Seq and snapshot; no ledger at all for a first import), and the
// transaction is rolled back: served files made equal to the base snapshot
// (removed for a first import), the ledger left byte for byte as committed,
// the intent removed; a change rolled back because the file system cannot
// hold one of its files (a name too long, which counts as absent where
// served files are inspected or removed) is named once in the recovery log.
// Before touching anything recovery refuses a ledger in any other state,
// and a served file that equals neither the base nor the target entry (an
// outside edit, reported as a StoryDataConflict naming it); the intent then
// stays. Leftover temporary files of killed writers are removed. Every step
// is idempotent, so recovery killed at any point is finished by the next
// holder; this holds for v1, v2 and v3 intents alike.
//
// Everything here runs on the thread that holds the lock exclusively.
#ifndef TOLQPROTOCOL_TRANSACTION_RECOVERY_H_
#define TOLQPROTOCOL_TRANSACTION_RECOVERY_H_

#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "tolqprotocol/transaction/intent.h"

namespace tolq {

class StoryReadSession;

// Judges a waiting undo or restore (finishStoryRewindLocked: its errors
// end the pass; a finished or dropped one is named once in the recovery
// log), then
// recovers every waiting intent. An absent history/transactions is nothing
// to do; "tolq: inspect story transaction directory: %w", "%w: story
// transaction directory is not a directory", "tolq: list story transaction
// intents: %w"; names not ending ".json" are skipped (the writer's
// temporary files are removed at the end; any other entry stays and is
// named on the error stream, once per process); "%w: invalid story
// transaction intent path %s" for a ".json" entry that is not a regular
// file named by a change ID. The first error ends the pass; the remaining
// intents wait. Needs the lock held exclusively ("%w: story transaction
// lock is required").
base::Error recoverPendingStoryTransactionsLocked(const base::Context& ctx, const std::string& root,
                                                  StoryReadSession* session);

// Recovers one read and validated intent as described above. Refusals:
// "%w: story transaction %s matches neither the ledger's head nor its last
// change" and "%w: story transaction %s ends the ledger with another
// snapshot" (wrapping ErrNotConform()), "tolq: recover story transaction %s:
// %w" around a StoryDataConflict; the errors of the ledger read, the
// snapshot reads and the file steps pass unchanged.
base::Error recoverStoryTransactionLocked(const base::Context& ctx, const std::string& root, StoryReadSession* session,
                                          const StoryTransactionIntent& intent);

// Sends the notes of recovery to log (the error stream until then): the
// program's own log, set once at its start. Safe from several threads.
void SetStoryRecoveryLog(std::function<void(const std::string& line)> log);

// Makes recoverPendingStoryTransactionsLocked the recovery of the ordinary
// write guard (store/writeguard.h), which cannot reach this layer itself.
// InitLibrary calls it; safe to call more than once.
void InstallStoryTransactionRecovery();

// Takes root's story-transaction lock exclusively and recovers what
// waits: every intent, and the temporary files of writers killed before
// they staged one, which lie in history/transactions as well; then
// releases the lock. An import runs it before it reads the package. The
// errors of the lock and the recovery.
base::Error RecoverStoryPackage(const base::Context& ctx, const std::string& root);

// Whether intent files (names ending ".json") wait in history/transactions,
// or it cannot be listed for a reason other than its absence.
bool storyIntentsWaiting(const std::string& root);

}  // namespace tolq

#endif  // TOLQPROTOCOL_TRANSACTION_RECOVERY_H_
