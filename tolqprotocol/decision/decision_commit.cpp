/*
 * Carries a decision from its verdict to the ledger. commitVerdict opens a draft, picks the record
 * kinds and builds the action and change; commitDecision then wraps the caller's stage in a
 * preparation step that the transaction calls back with the committed ledger and the next number.
 * Documents exist twice meanwhile, in the draft that the stage writes and in the plain map that
 * the commit captures, so the step has to copy the draft's changes across after staging.
 */
#include "tolqprotocol/decision/decision_commit.h"

#include <optional>
#include <utility>

#include "base/utf8.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/transaction/commit.h"

namespace tolq {

namespace {

// Brings the commit's plain copy of the files up to the draft's after a
// staging step: only the paths the step wrote when the draft's log is
// exact (those the draft wrote before the commit are compared), else every
// file.
void syncCommitFiles(const StoryDataDraft& draft, std::map<std::string, std::string>& files) {
  // Without an exact log the touched paths may be incomplete, so the whole map is rebuilt.
  if (!draft.files.exact()) {
    files = plainStoryFiles(draft.files);
    return;
  }
  for (const std::string& path : draft.files.touched()) {
    auto it = draft.files.find(path);
    if (it == draft.files.end()) {
      // A touched path that the draft no longer holds was removed; leaving it in the map would
      // commit the removed document.
      files.erase(path);
      continue;
    }
    auto old = files.find(path);
    if (old == files.end()) {
      files.emplace(path, it->second.str());
    } else if (old->second != it->second.str()) {
      old->second = it->second.str();
    }
  }
}

}  // namespace

DecisionKinds decisionKindsFor(std::string_view verdict) {
  if (verdict == "bound") return {"accept", "merge"};
  if (verdict == "refused") return {"refuse", "adjudication"};
  // Other verdicts name their own action, so "unresolved" gives {"unresolved", "adjudication"}.
  return {std::string(verdict), "adjudication"};
}

LedgerAction decisionAction(std::string_view at, std::string_view actor, std::string_view actor_type,
                            std::string_view note, std::string_view kind, std::string_view target_kind,
                            std::string_view target_id) {
  LedgerAction a;
  a.at = std::string(at);
  a.actor = std::string(actor);
  a.actor_type = std::string(actor_type);
  a.note = std::string(note);
  a.kind = std::string(kind);
  a.target.kind = std::string(target_kind);
  a.target.id = std::string(target_id);
  return a;
}

LedgerChange decisionChange(std::string_view id, std::string_view at, std::string_view kind, std::string_view actor) {
  LedgerChange c;
  c.id = std::string(id);
  c.at = std::string(at);
  c.kind = std::string(kind);
  c.actor = std::string(actor);
  return c;
}

bool notBlank(std::string_view text) { return !base::TrimWhiteSpace(text).empty(); }

base::Result<LedgerChange> commitDecision(const base::Context& ctx, StoryDataDraft* draft, const LedgerAction& action,
                                          const LedgerChange& change, const DecisionStage& stage) {
  if (base::Error err = writable(draft)) return err;
  // The commit reads the action again after the preparation step, so the
  // proposal and model decision the step sets on it are the ones recorded.
  std::optional<LedgerAction> prepared = action;
  // The lambda captures locals by reference, which holds because it runs inside the commit call
  // below, before this function returns.
  const StoryPrepareStep step = [&](const Ledger& committed, int64_t next,
                                    std::map<std::string, std::string>& files) -> base::Error {
    DecisionLedger ledger(committed);
    // A failing stage returns before the sync, so the commit's map never receives a half-staged
    // draft.
    if (base::Error err = stage(draft, *prepared, ledger, next, draft->files)) return err;
    syncCommitFiles(*draft, files);
    return base::Error();
  };
  // The plain map is taken here, before the step runs, and so already has what the caller staged
  // earlier. The draft's base_seq lets the commit detect a base that has moved since the draft was
  // opened.
  return commitExistingStoryDataWithPreparedActionAtBase(ctx, draft->root, plainStoryFiles(draft->files),
                                                         draft->carried, prepared, draft->base_seq, draft->observed,
                                                         change, step);
}

base::Result<LedgerChange> commitVerdict(const base::Context& ctx, const std::string& root,
                                         std::string_view target_kind, const VerdictHeader& v, std::string_view no_base,
                                         const DecisionStage& stage) {
  base::Result<std::unique_ptr<StoryDataDraft>> draft = BeginStoryDataDraft(ctx, root);
  if (!draft.ok()) return draft.error();
  // A base sequence of 0 means that nothing has been committed at root, so there is no record to
  // decide.
  if ((*draft)->base_seq == 0) return Nonconform("%s", no_base);
  const DecisionKinds kinds = decisionKindsFor(v.verdict);
  const LedgerAction action =
      decisionAction(v.at, v.actor, v.actor_type, v.note, kinds.action, target_kind, v.record_id);
  // The draft is owned by this function and is dropped on return, whether the commit succeeded or
  // not.
  return commitDecision(ctx, draft->get(), action, decisionChange(v.change_id, v.at, kinds.change, v.actor), stage);
}

}  // namespace tolq
