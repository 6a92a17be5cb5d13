// The ledger-side steps of a story transaction: the appenders that record a
// decision action between staging the intent and publishing the served
// files, the digest that identifies a terminal decision, the write of the
// whole next ledger, and the rules for the ledger's entity table.
//
// The appenders check that the story-transaction lock is held exclusively
// and that the intent they are given is the one staged on disk, and record
// nothing durable: the action lands in story/ledger.json with the ledger
// write, as part of the next ledger (where the commit already placed it at
// its sequence number). A transaction rolled back before its ledger write
// therefore leaves the committed ledger byte for byte as it was: no
// never-applied action, no "failed" outcome naming a change ID that a retry
// reuses.
//
// Everything here runs on the thread that holds the lock; the pure
// functions are safe from several threads.
#ifndef TOLQPROTOCOL_TRANSACTION_LEDGER_ACTIONS_H_
#define TOLQPROTOCOL_TRANSACTION_LEDGER_ACTIONS_H_

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/transaction/intent.h"
#include "tolqprotocol/transaction/txn_files.h"

namespace tolq {

class StoryReadSession;

// The standard appender: a v2 intent (with a DecisionSeq) goes to
// appendStoryTerminalDecisionActionLocked, any other to
// appendStoryApplicationActionLocked.
base::Error appendStoryDecisionActionLocked(const base::Context& ctx, const std::string& root,
                                            StoryReadSession* session, const StoryTransactionIntent& intent,
                                            const LedgerAction& action);

// One application: the action's Seq must be the intent's ActionSeq and its
// kind "accept", "split" or "link" ("%w: application action needs a staged
// intent and package lock"); then appendStagedStoryActionsLocked.
base::Error appendStoryApplicationActionLocked(const base::Context& ctx, const std::string& root,
                                               StoryReadSession* session, const StoryTransactionIntent& intent,
                                               const LedgerAction& action);

// The actions of a batched run: a v3 intent naming one application per
// action ("%w: batched application actions need a staged batch intent");
// each action "accept", "refuse" or "unresolved", all applications or all
// terminal verdicts, with the Seq of its application ("%w: batched
// application action %d differs from its intent", counted from 1).
base::Error appendStoryApplicationActionsLocked(const base::Context& ctx, const std::string& root,
                                                StoryReadSession* session, const std::vector<LedgerAction>& actions,
                                                const StoryTransactionIntent& intent);

// The writer of applications and batches: refuses ("%w: application action
// needs a staged intent and package lock") without the lock held
// exclusively or when the intent file on disk is not this intent.
base::Error appendStagedStoryActionsLocked(const base::Context& ctx, const std::string& root, StoryReadSession* session,
                                           const StoryTransactionIntent& intent,
                                           const std::vector<LedgerAction>& actions);

// The writer of a "refuse" or "unresolved" decision: needs the lock, a
// staged v2 intent whose DecisionSeq is the action's Seq and whose
// DecisionDigest is terminalDecisionDigest of it ("%w: terminal decision
// needs a staged intent and package lock").
base::Error appendStoryTerminalDecisionActionLocked(const base::Context& ctx, const std::string& root,
                                                    StoryReadSession* session, const StoryTransactionIntent& intent,
                                                    const LedgerAction& action);

// The writer of a restore action: needs the lock, a "restore" action and a
// staged v1 intent whose ActionSeq is its Seq ("%w: restore action needs a
// package lock and restore verdict").
base::Error appendStoryRestoreActionLocked(const base::Context& ctx, const std::string& root, StoryReadSession* session,
                                           const StoryTransactionIntent& intent, const LedgerAction& action);

// "sha256:" and the hexadecimal SHA-256 of the action's deterministic
// encoding, Seq included; "tolq: encode terminal decision: %w" on failure.
base::Result<std::string> terminalDecisionDigest(const LedgerAction& action);

// Replaces story/ledger.json with the compact encoding of next, durably
// (through writeStoryTransactionFile; file and directory synced). Needs the
// lock held exclusively ("%w: story transaction lock is required").
base::Error writeStoryLedgerCommit(const base::Context& ctx, const std::string& root, StoryReadSession* session,
                                   const Ledger& next);
// The same with next already encoded (jsonx::Marshal's result, its error
// included), for a caller that encoded it ahead: the same checks in the
// same order, the same errors and the same write.
base::Error writeEncodedStoryLedgerCommit(const base::Context& ctx, const std::string& root, StoryReadSession* session,
                                          const base::Result<std::string>& encoded);
// The bytes of an encoded ledger (none when encoded failed) staged ahead
// for writeStagedStoryLedgerCommit: stageStoryTransactionFile with the
// ledger write's file sync, into ahead's file when it holds one (an
// encoding's error leaves it to be removed).
base::Result<StagedStoryTransactionFile> stageStoryLedgerBytes(
    const std::string& root, const base::Result<std::string>& encoded,
    AheadStoryTransactionTemp ahead = AheadStoryTransactionTemp());
// writeEncodedStoryLedgerCommit for a ledger whose bytes were staged ahead
// (staged is stageStoryLedgerBytes's result for encoded): the same checks
// in the same order, the staging's error where the write would have met
// it, then the rename and the directory sync. An unused staging is removed.
base::Error writeStagedStoryLedgerCommit(const base::Context& ctx, const std::string& root, StoryReadSession* session,
                                         const base::Result<std::string>& encoded,
                                         base::Result<StagedStoryTransactionFile> staged);

// The entity rule for proposed against the committed entity of its ID
// (none for a new one), in this order: an id, a sourceKey and a known type
// ("%w: ledger entity %q needs an id, a sourceKey and a scene, character,
// location or element type"); then for an update: "%w: ledger entity %s
// cannot change type", "... must keep its priorSourceKeys and append only
// its previous sourceKey", "... cannot change firstSeen", "... must keep
// its adjudications and only append to them", "... must keep its
// extensions verbatim".
base::Error checkLedgerEntityUpdate(const std::optional<LedgerEntity>& committed, const LedgerEntity& proposed);

// Whether both values encode to the same deterministic bytes; an encoding
// failure makes them unequal.
template <class T>
bool sameJSON(const T& a, const T& b);

// The committed entities with the staged ones checked and laid over them:
// a known ID replaces its entry in place, a new one is appended; with
// nothing staged the committed list itself. The first rule failure is
// returned.
base::Result<std::vector<LedgerEntity>> overlayLedgerEntities(const std::vector<LedgerEntity>& committed,
                                                              std::vector<LedgerEntity> staged);

}  // namespace tolq

#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

template <class T>
bool sameJSON(const T& a, const T& b) {
  base::Result<std::string> ea = jsonx::MarshalDeterministic(a);
  base::Result<std::string> eb = jsonx::MarshalDeterministic(b);
  return ea.ok() && eb.ok() && *ea == *eb;
}

}  // namespace tolq

#endif  // TOLQPROTOCOL_TRANSACTION_LEDGER_ACTIONS_H_
