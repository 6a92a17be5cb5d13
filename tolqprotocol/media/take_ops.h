// The choose and delete operations that voice takes and scene takes share,
// over the take's document type, its selection type and the asset folder
// of its audio ("assets/events/" or "assets/scenes/"). A take lives at key
// "<owner>/<take>", its selection at "<owner>", its audio at
// <folder><owner>/audio/<take>.<format>. Each operation is one retrying
// authored edit (commitStoryDraft). Internal to the take files.
#ifndef TOLQPROTOCOL_MEDIA_TAKE_OPS_H_
#define TOLQPROTOCOL_MEDIA_TAKE_OPS_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/format.h"
#include "base/result.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/draft/edit.h"
#include "tolqprotocol/ledger/ledger_records.h"
#include "tolqprotocol/media/take_rules.h"

namespace tolq {

// Removes every asset of the draft, set or carried, whose path begins with
// prefix.
base::Error removeAssetsWithPrefix(StoryDataDraft* draft, std::string_view prefix);

// The owner's chosen take in the draft, or "" when it has none; other read
// errors are returned.
template <class Selection>
base::Result<std::string> chosenTake(const StoryDataDraft* draft, std::string_view owner) {
  base::Result<Selection> sel = ReadStoryDraftDocument<Selection>(draft, owner);
  if (sel.ok()) return sel->chosen_take_id;
  if (base::Is(sel.error(), ErrNotFound())) return std::string();
  return sel.error();
}

// Removes the take, its selection when it names the take, and its audio.
template <class Take, class Selection>
base::Error removeTake(StoryDataDraft* draft, std::string_view folder, std::string_view owner,
                       std::string_view take_id) {
  const std::string key = std::string(owner) + "/" + std::string(take_id);
  if (base::Result<Take> take = ReadStoryDraftDocument<Take>(draft, key); !take.ok()) return take.error();
  base::Result<std::string> chosen = chosenTake<Selection>(draft, owner);
  if (!chosen.ok()) return chosen.error();
  if (*chosen == take_id) {
    if (base::Error err = RemoveStoryDraftDocument<Selection>(draft, owner)) return err;
  }
  if (base::Error err = RemoveStoryDraftDocument<Take>(draft, key)) return err;
  return removeAssetsWithPrefix(draft,
                                std::string(folder) + std::string(owner) + "/audio/" + std::string(take_id) + ".");
}

template <class Take, class Selection>
base::Error chooseTake(const base::Context& ctx, const std::string& root, std::string_view owner,
                       std::string_view take_id, const LedgerChange& change) {
  const std::string key = std::string(owner) + "/" + std::string(take_id);
  base::Result<LedgerChange> c = commitStoryDraft(
      ctx, root,
      [&](StoryDataDraft* draft) -> base::Result<bool> {
        if (base::Result<Take> take = ReadStoryDraftDocument<Take>(draft, key); !take.ok()) return take.error();
        base::Result<std::string> chosen = chosenTake<Selection>(draft, owner);
        if (!chosen.ok()) return chosen.error();
        if (*chosen == take_id) return false;
        if (base::Error err =
                StageStoryDocument(ctx, draft, owner, Selection{std::string(owner), std::string(take_id)})) {
          return err;
        }
        return true;
      },
      change);
  return c.ok() ? base::Error() : c.error();
}

template <class Take, class Selection>
base::Error deleteTake(const base::Context& ctx, const std::string& root, std::string_view folder,
                       std::string_view owner, std::string_view take_id, const LedgerChange& change) {
  base::Result<LedgerChange> c = commitStoryDraft(
      ctx, root,
      [&](StoryDataDraft* draft) -> base::Result<bool> {
        if (base::Error err = removeTake<Take, Selection>(draft, folder, owner, take_id)) return err;
        return true;
      },
      change);
  return c.ok() ? base::Error() : c.error();
}

// The list check before any draft, then every take checked in list order (a
// TakeRefusal for a missing, malformed or chosen one) before any is removed.
template <class Take, class Selection>
base::Error deleteTakes(const base::Context& ctx, const std::string& root, std::string_view folder,
                        std::string_view owner, const std::vector<std::string>& take_ids, const LedgerChange& change) {
  if (base::Error err = checkTakeIDList(take_ids)) return err;
  base::Result<LedgerChange> c = commitStoryDraft(
      ctx, root,
      [&](StoryDataDraft* draft) -> base::Result<bool> {
        base::Result<std::string> chosen = chosenTake<Selection>(draft, owner);
        const std::string chosen_id = chosen.ok() ? *chosen : std::string();
        for (const std::string& id : take_ids) {
          base::Result<Take> take = ReadStoryDraftDocument<Take>(draft, std::string(owner) + "/" + id);
          if (!take.ok()) {
            base::Error err = base::Errorf("take %s: %w", id, take.error());
            if (base::Is(err, ErrNotFound()) || base::Is(err, ErrInvalidEntityID())) {
              return TakeRefusal{id, err}.ToError();
            }
            return err;
          }
          if (!chosen_id.empty() && id == chosen_id) {
            return TakeRefusal{id, base::Errorf("%w: %s", ErrChosenTake(), id)}.ToError();
          }
        }
        for (const std::string& id : take_ids) {
          if (base::Error err = removeTake<Take, Selection>(draft, folder, owner, id)) return err;
        }
        return true;
      },
      change);
  return c.ok() ? base::Error() : c.error();
}

}  // namespace tolq

#endif  // TOLQPROTOCOL_MEDIA_TAKE_OPS_H_
