/*
 * Gives a package a new story identifier in two steps: one committed edit of the story documents,
 * then a separate rewrite of the package-stage record. ReidentifyPackage runs restageStoryIdentity
 * inside the edit, so those documents change together or not at all. The record comes after the
 * commit, so its failure cannot take the edit back; the error then carries the committed change,
 * which ReidentifiedChange reads out.
 */
#include "tolqprotocol/portability/reidentify.h"

#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/draft/edit.h"
#include "tolqprotocol/store/docops.h"
#include "tolqprotocol/story/composition.h"
#include "tolqprotocol/story/info.h"
#include "tolqprotocol/story/package_stage.h"
#include "tolqprotocol/story/screenplay_view.h"
#include "tolqprotocol/story/story_index.h"

namespace tolq {

namespace {

// The payload of a re-identification whose package-stage step failed.
struct ReidentifiedPayload {
  LedgerChange change;
};

}  // namespace

const LedgerChange* ReidentifiedChange(const base::Error& err) {
  const ReidentifiedPayload* p = base::As<ReidentifiedPayload>(err);
  return p == nullptr ? nullptr : &p->change;
}

base::Error restageStoryIdentity(const base::Context& ctx, StoryDataDraft* draft, const std::string& story_id) {
  base::Result<Info> info = ReadStoryDraftDocument<Info>(draft, "");
  if (!info.ok()) return info.error();
  base::Result<Story> view = ReadStoryDraftDocument<Story>(draft, "");
  if (!view.ok()) return view.error();
  base::Result<StoryIndex> index = ReadStoryDraftDocument<StoryIndex>(draft, "");
  if (!index.ok()) return index.error();
  info->id = story_id;
  view->id = story_id;
  index->story_id = story_id;
  // All three are staged before a result is looked at; the loop then returns the first error in
  // the order info, view, index.
  base::Error staged[] = {
      StageStoryDocument(ctx, draft, "", *info),
      StageStoryDocument(ctx, draft, "", *view),
      StageStoryDocument(ctx, draft, "", *index),
  };
  for (const base::Error& err : staged) {
    if (err) return err;
  }
  // Each composition keeps its own id, the key it is read under; just its story_id changes.
  for (const std::string& id : index->compositions) {
    base::Result<Composition> c = ReadStoryDraftDocument<Composition>(draft, id);
    if (!c.ok()) return c.error();
    c->story_id = story_id;
    if (base::Error err = StageStoryDocument(ctx, draft, id, *c)) return err;
  }
  return base::Error();
}

base::Result<LedgerChange> ReidentifyPackage(const base::Context& ctx, const std::string& root,
                                             const std::string& story_id, const LedgerChange& change) {
  // A first check of form: a lower-case identifier gets past it and is refused when the info
  // document is staged.
  if (!ValidateEntityID(story_id, "story_")) {
    return base::Errorf("%w: %q is not a story id", ErrInvalidEntityID(), story_id);
  }
  // The edit may retry and run the lambda again; it sets fixed values, so a repeat gives the same
  // documents.
  base::Result<LedgerChange> committed = EditStoryData(
      ctx, root, [&](StoryDataDraft* draft) { return restageStoryIdentity(ctx, draft, story_id); }, change);
  if (!committed.ok()) return committed.error();
  // A record that cannot be read stays as it is; the story documents carry
  // the new identifier either way.
  base::Result<PackageStageRecord> stage = Get<PackageStageRecord>(ctx, root, "");
  if (stage.ok()) {
    stage->story_id = story_id;
    if (base::Error err = Replace(ctx, root, "", &*stage)) {
      base::Error wrapped = base::Errorf("tolq: reidentify package-stage.json: %w", err);
      return base::Error::WithPayload(wrapped.message(), ReidentifiedPayload{*committed}, {wrapped});
    }
  }
  return *committed;
}

}  // namespace tolq
