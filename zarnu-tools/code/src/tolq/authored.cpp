/*
 * Turns a change of a package document into one ledger commit, or into a plain file write when the
 * ledger is not version 3. UpdateInfo asks StoryIsV3 which road to take and, for version 3, wraps
 * the caller's mutation in a draft mutation for commitAuthored to run. An attempt begins its own
 * draft, so a lost race passes on nothing but its error.
 */
#include "zarnu-tools/code/src/tolq/authored.h"

#include <memory>

#include "base/format.h"
#include "base/timefmt.h"
#include "base/ulid.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/edit.h"
#include "tolqprotocol/store/docops.h"

namespace tools::tolqpkg {

base::Result<bool> StoryIsV3(const base::Context& ctx, const std::string& path) {
  base::Result<std::string> version = tolq::StoryLedgerVersionAfterWriters(ctx, path);
  if (!version.ok()) {
    if (base::Is(version.error(), tolq::ErrNotFound())) return false;
    return base::Errorf("read story ledger version: %w", version.error());
  }
  return *version == "tolq.ledger.v3";
}

base::Error commitAuthored(const base::Context& ctx, const std::string& path, const DraftMutation& mutation) {
  base::Error last;
  for (int attempt = 0; attempt < kAuthoredEditAttempts; ++attempt) {
    base::Result<std::unique_ptr<tolq::StoryDataDraft>> draft = tolq::BeginStoryDataDraft(ctx, path);
    if (!draft.ok()) return base::Errorf("begin authored edit: %w", draft.error());
    // The mutation's error ends the edit before Commit is reached, so the draft is dropped
    // uncommitted and no retry follows.
    if (base::Error err = mutation(draft->get())) return err;
    base::Result<std::string> id = base::GenerateEntityID("change_");
    if (!id.ok()) return base::Errorf("generate change ID: %w", id.error());
    tolq::LedgerChange change;
    change.id = *id;
    change.at = base::FormatRFC3339(base::Now());
    change.kind = "authoredEdit";
    change.actor = "zarnu-tools";
    base::Result<tolq::LedgerChange> committed = (*draft)->Commit(ctx, change);
    if (committed.ok()) return base::Error();
    // ErrChanged alone leads to another attempt; another commit error would not be cured by a
    // fresh draft and returns at once.
    if (!base::Is(committed.error(), tolq::ErrChanged())) {
      return base::Errorf("commit authored edit: %w", committed.error());
    }
    last = committed.error();
  }
  return base::Errorf("authored edit lost %d commit races: %w", kAuthoredEditAttempts, last);
}

base::Error UpdateInfo(const base::Context& ctx, const std::string& path, const InfoMutation& mutation) {
  base::Result<bool> v3 = StoryIsV3(ctx, path);
  if (!v3.ok()) return v3.error();
  if (!*v3) return tolq::UpdateOrCreate<tolq::Info>(ctx, path, "", mutation);
  return commitAuthored(ctx, path, [&](tolq::StoryDataDraft* draft) -> base::Error {
    // Read inside the lambda and from the draft: a rerun then applies the mutation to what the
    // rival committed instead of writing over it.
    base::Result<tolq::Info> info = tolq::ReadStoryDraftDocument<tolq::Info>(draft, "");
    tolq::Info doc;
    if (info.ok()) {
      doc = std::move(*info);
    } else if (!base::Is(info.error(), tolq::ErrNotFound())) {
      return info.error();
    }
    if (base::Error err = mutation(&doc)) return err;
    return tolq::StageStoryDocument(ctx, draft, "", doc);
  });
}

}  // namespace tools::tolqpkg
