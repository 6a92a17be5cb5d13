/*
 * Guards the ledger steps of a story transaction and puts the finished ledger on disk. The
 * appenders only compare the action in hand with the intent, the lock and the intent file; each
 * ends in a refusal or an empty error and changes no state. The ledger writers then take the whole
 * next ledger, either as a value, as encoded bytes or as bytes staged beforehand, and check the
 * lock first, then cancellation, then the encoding. The entity functions touch no files: the
 * overlay runs the update rule on each staged entity before laying it into the list.
 */
#include "tolqprotocol/transaction/ledger_actions.h"

#include <map>

#include "base/filepath.h"
#include "base/format.h"
#include "base/sha256.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/store/atomic.h"
#include "tolqprotocol/transaction/txn_files.h"

namespace tolq {

namespace {

// Kinds a single application may carry. Anything else, such as "refuse" on an intent whose
// decision_seq is 0, is turned away by appendStoryApplicationActionLocked.
bool isApplicationKind(const std::string& kind) { return kind == "accept" || kind == "split" || kind == "link"; }

// Whether the intent file of intent's change holds exactly intent.
bool intentIsStaged(const std::string& root, const StoryTransactionIntent& intent) {
  // The file is looked up by change ID, then compared as a whole, so an intent that differs from
  // its staged copy in one field counts as not staged.
  base::Result<StoryTransactionIntent> on_disk = readStoryTransactionIntent(root, intent.change_id);
  // A failed read gives false instead of its own error, so callers report their usual refusal. The
  // ok() test must come first because the value is dereferenced after it.
  return on_disk.ok() && *on_disk == intent;
}

// One text serves the single, batched and shared appenders, so the message alone does not tell
// whether the sequence number, the kind, the lock or the staged file was at fault.
base::Error applicationRefused() {
  return base::Errorf("%w: application action needs a staged intent and package lock", ErrNotConform());
}

}  // namespace

base::Error appendStoryDecisionActionLocked(const base::Context& ctx, const std::string& root,
                                            StoryReadSession* session, const StoryTransactionIntent& intent,
                                            const LedgerAction& action) {
  // The route depends on decision_seq alone; the schema version is checked later, in the terminal
  // appender.
  if (intent.decision_seq != 0) return appendStoryTerminalDecisionActionLocked(ctx, root, session, intent, action);
  return appendStoryApplicationActionLocked(ctx, root, session, intent, action);
}

base::Error appendStoryApplicationActionLocked(const base::Context& ctx, const std::string& root,
                                               StoryReadSession* session, const StoryTransactionIntent& intent,
                                               const LedgerAction& action) {
  // Compared before the context is looked at, so a mismatched action is refused even when ctx is
  // already cancelled.
  if (action.seq != intent.action_seq || !isApplicationKind(action.kind)) return applicationRefused();
  return appendStagedStoryActionsLocked(ctx, root, session, intent, {action});
}

base::Error appendStoryApplicationActionsLocked(const base::Context& ctx, const std::string& root,
                                                StoryReadSession* session, const std::vector<LedgerAction>& actions,
                                                const StoryTransactionIntent& intent) {
  // Equal sizes are what make applications[n] valid in the loop below. Two empty lists pass here
  // and skip the loop, but appendStagedStoryActionsLocked refuses an empty list.
  if (intent.schema_version != kIntentV3 || intent.applications.size() != actions.size()) {
    return base::Errorf("%w: batched application actions need a staged batch intent", ErrNotConform());
  }
  for (size_t n = 0; n < actions.size(); ++n) {
    const LedgerAction& a = actions[n];
    const bool known = a.kind == "accept" || a.kind == "refuse" || a.kind == "unresolved";
    // The first action sets the side for the whole batch. With "accept" in front, a later "refuse"
    // compares false with true and fails; "refuse" followed by "unresolved" passes, since neither
    // is "accept".
    const bool same_side = (a.kind == "accept") == (actions.front().kind == "accept");
    if (!known || !same_side || a.seq != intent.applications[n].action_seq) {
      return base::Errorf("%w: batched application action %d differs from its intent", ErrNotConform(),
                          static_cast<int64_t>(n + 1));
    }
  }
  return appendStagedStoryActionsLocked(ctx, root, session, intent, actions);
}

base::Error appendStagedStoryActionsLocked(const base::Context& ctx, const std::string& root, StoryReadSession* session,
                                           const StoryTransactionIntent& intent,
                                           const std::vector<LedgerAction>& actions) {
  if (base::Error err = ctx.Err()) return err;
  // The lock and the list are tested before the intent file is read, so a call without the lock
  // never reaches the disk.
  if (!holdsStoryLockExclusively(session) || actions.empty() || !intentIsStaged(root, intent)) {
    return applicationRefused();
  }
  // The actions already sit at their sequence numbers in the next ledger,
  // which the ledger write makes durable as a whole.
  return base::Error();
}

base::Error appendStoryTerminalDecisionActionLocked(const base::Context& ctx, const std::string& root,
                                                    StoryReadSession* session, const StoryTransactionIntent& intent,
                                                    const LedgerAction& action) {
  if (base::Error err = ctx.Err()) return err;
  // Built once because four different checks below return it; only a cancelled context and a
  // failed digest report errors of their own.
  const base::Error refused =
      base::Errorf("%w: terminal decision needs a staged intent and package lock", ErrNotConform());
  if (!holdsStoryLockExclusively(session) || intent.schema_version != kIntentV2) return refused;
  if (action.kind != "refuse" && action.kind != "unresolved") return refused;
  // The digest covers the complete action, so an edit made after the intent was staged, even to a
  // note, no longer matches decision_digest although the sequence number still does.
  base::Result<std::string> digest = terminalDecisionDigest(action);
  if (!digest.ok()) return digest.error();
  if (intent.decision_seq != action.seq || intent.decision_digest != *digest) return refused;
  // The arguments agree with each other by now; this last step ties them to the file on disk.
  if (!intentIsStaged(root, intent)) return refused;
  return base::Error();
}

base::Error appendStoryRestoreActionLocked(const base::Context& ctx, const std::string& root, StoryReadSession* session,
                                           const StoryTransactionIntent& intent, const LedgerAction& action) {
  if (base::Error err = ctx.Err()) return err;
  // Zero is excluded on its own because an action with seq 0 would otherwise equal an unset
  // action_seq and pass.
  if (!holdsStoryLockExclusively(session) || action.kind != "restore" || intent.schema_version != kIntentV1 ||
      intent.action_seq == 0 || intent.action_seq != action.seq || !intentIsStaged(root, intent)) {
    return base::Errorf("%w: restore action needs a package lock and restore verdict", ErrNotConform());
  }
  return base::Error();
}

base::Result<std::string> terminalDecisionDigest(const LedgerAction& action) {
  // The encoding includes seq, so the action needs its final sequence number before it is
  // digested; setting it afterwards gives another digest.
  base::Result<std::string> bytes = jsonx::MarshalDeterministic(action);
  if (!bytes.ok()) return base::Errorf("tolq: encode terminal decision: %w", bytes.error());
  return base::DigestText(*bytes);
}

namespace {

// The write of writeStoryLedgerCommit once its checks have passed.
base::Error writeLedgerBytes(const std::string& root, const base::Result<std::string>& bytes) {
  // The encoding's outcome travels down to here unopened so that its error appears only after the
  // lock and context checks of the callers.
  if (!bytes.ok()) return base::Errorf("tolq: encode story ledger: %w", bytes.error());
  // Has to precede the write, which targets a path inside the story directory.
  if (base::Error err = ensureStoryFileParent(root, "story/ledger.json")) return err;
  return writeStoryTransactionFile(root, base::filepath::Join({root, "story", "ledger.json"}), *bytes, syncFile,
                                   stageDirectory);
}

}  // namespace

base::Error writeStoryLedgerCommit(const base::Context& ctx, const std::string& root, StoryReadSession* session,
                                   const Ledger& next) {
  if (!holdsStoryLockExclusively(session)) return storyLockRequired();
  if (base::Error err = ctx.Err()) return err;
  // Encoding happens only after both checks, so a refused or cancelled commit does not pay for it.
  return writeLedgerBytes(root, jsonx::Marshal(next));
}

base::Error writeEncodedStoryLedgerCommit(const base::Context& ctx, const std::string& root, StoryReadSession* session,
                                          const base::Result<std::string>& encoded) {
  if (!holdsStoryLockExclusively(session)) return storyLockRequired();
  if (base::Error err = ctx.Err()) return err;
  return writeLedgerBytes(root, encoded);
}

base::Result<StagedStoryTransactionFile> stageStoryLedgerBytes(const std::string& root,
                                                               const base::Result<std::string>& encoded,
                                                               AheadStoryTransactionTemp ahead) {
  // Returned without the "encode story ledger" prefix. writeStagedStoryLedgerCommit looks at
  // encoded before staged and adds the prefix there, so the caller still sees the same text as
  // from a direct write.
  if (!encoded.ok()) return encoded.error();
  return stageStoryTransactionFile(root, *encoded, syncFile, std::move(ahead));
}

base::Error writeStagedStoryLedgerCommit(const base::Context& ctx, const std::string& root, StoryReadSession* session,
                                         const base::Result<std::string>& encoded,
                                         base::Result<StagedStoryTransactionFile> staged) {
  if (!holdsStoryLockExclusively(session)) return storyLockRequired();
  if (base::Error err = ctx.Err()) return err;
  // Must stay ahead of the staged check: when the encoding failed, staged holds the same error
  // unprefixed, and testing it first would change the reported message.
  if (!encoded.ok()) return base::Errorf("tolq: encode story ledger: %w", encoded.error());
  if (base::Error err = ensureStoryFileParent(root, "story/ledger.json")) return err;
  if (!staged.ok()) return staged.error();
  // Ownership of the staged file passes to the publish step, so staged must not be used after
  // this.
  return publishStagedStoryTransactionFile(std::move(*staged), base::filepath::Join({root, "story", "ledger.json"}),
                                           stageDirectory);
}

base::Error checkLedgerEntityUpdate(const std::optional<LedgerEntity>& committed, const LedgerEntity& proposed) {
  const std::string& id = proposed.id;
  const std::string& t = proposed.type;
  if (id.empty() || proposed.source_key.empty() ||
      (t != "scene" && t != "element" && t != "location" && t != "character")) {
    // The ID is quoted here, unlike in the later messages, because it may be empty at this point.
    return base::Errorf(
        "%w: ledger entity %q needs an id, a sourceKey and a scene, character, location or element type",
        ErrNotConform(), id);
  }
  // A new entity has nothing to be compared with, so its prior keys, adjudications and extensions
  // are accepted as they come.
  if (!committed) return base::Error();
  if (proposed.type != committed->type) {
    return base::Errorf("%w: ledger entity %s cannot change type", ErrNotConform(), id);
  }
  // Builds the one list that is allowed. With committed key "a" and priors {"z"}, moving to "b"
  // requires {"z", "a"}, while staying on "a" requires {"z"}. Order counts and repeats are kept:
  // going back from "b" to "a" then requires {"z", "a", "b"}.
  std::vector<std::string> want = committed->prior_source_keys;
  if (proposed.source_key != committed->source_key) want.push_back(committed->source_key);
  if (proposed.prior_source_keys != want) {
    return base::Errorf("%w: ledger entity %s must keep its priorSourceKeys and append only its previous sourceKey",
                        ErrNotConform(), id);
  }
  if (proposed.first_seen != committed->first_seen) {
    return base::Errorf("%w: ledger entity %s cannot change firstSeen", ErrNotConform(), id);
  }
  // The size test guards the indexing: a shorter proposed list stops the loop before its first
  // comparison. The committed entries must then form the exact start of the proposed ones.
  bool adjudications_kept = proposed.adjudications.size() >= committed->adjudications.size();
  for (size_t i = 0; adjudications_kept && i < committed->adjudications.size(); ++i) {
    adjudications_kept = sameJSON(proposed.adjudications[i], committed->adjudications[i]);
  }
  if (!adjudications_kept) {
    return base::Errorf("%w: ledger entity %s must keep its adjudications and only append to them", ErrNotConform(),
                        id);
  }
  // Skipped when both sides are empty, so the result does not depend on encoding two empty values.
  // If just one side has entries, the comparison runs and fails.
  if ((!proposed.extensions.empty() || !committed->extensions.empty()) &&
      !sameJSON(proposed.extensions, committed->extensions)) {
    return base::Errorf("%w: ledger entity %s must keep its extensions verbatim", ErrNotConform(), id);
  }
  return base::Error();
}

base::Result<std::vector<LedgerEntity>> overlayLedgerEntities(const std::vector<LedgerEntity>& committed,
                                                              std::vector<LedgerEntity> staged) {
  if (staged.empty()) return committed;
  std::vector<LedgerEntity> out;
  out.reserve(committed.size() + staged.size());
  out.insert(out.end(), committed.begin(), committed.end());
  std::map<std::string, size_t> index;
  // emplace keeps the first position if an ID occurs twice in the committed list.
  for (size_t i = 0; i < out.size(); ++i) index.emplace(out[i].id, i);
  for (LedgerEntity& e : staged) {
    auto it = index.find(e.id);
    std::optional<LedgerEntity> before;
    // Copied out of the list rather than referenced, and taken from out rather than committed, so
    // that an earlier staged change to the same ID is what the next one is measured against.
    if (it != index.end()) before = out[it->second];
    // Leaves with the error alone; the partly overlaid list is dropped and the caller's committed
    // list is untouched.
    if (base::Error err = checkLedgerEntityUpdate(before, e)) return err;
    if (it != index.end()) {
      out[it->second] = std::move(e);
    } else {
      // Indexing comes before the move, which may empty e.id, and before push_back, while
      // out.size() is still the position the entity will take.
      index.emplace(e.id, out.size());
      out.push_back(std::move(e));
    }
  }
  return out;
}

}  // namespace tolq
