/*
 * Reads a package's stage-one data through a table of five functions and accepts the result only
 * if the ledger head is the same before and after. A commit landing between the reads could
 * otherwise mix two states of the story in one snapshot. The table is plain data, so a caller can
 * supply its own readers; defaultStage1Reads binds it to the package's.
 */
#include "zarnu-tools/code/src/bot/stage1/snapshot.h"

#include <utility>

#include "base/format.h"
#include "tolqprotocol/readmodel/read_model.h"
#include "tolqprotocol/relation/pending_extraction.h"
#include "tolqprotocol/stageone/current_places.h"
#include "tolqprotocol/transaction/committed_read.h"

namespace tools::bot::stage1 {

// One heap object made on first use and not destroyed, so the reference stays valid during program
// exit as well.
const base::Error& ErrStage1ReadsStraddled() {
  static const base::Error* e = new base::Error(base::Error::New("stage 1 reads straddled a commit"));
  return *e;
}

// Takes no lock here, but brackets the data reads with two reads of the head id. If the head is c7
// at first and a commit makes it c8 before the last read, the call fails, even when that commit
// came after the data was read.
base::Result<std::shared_ptr<const SceneStage1Snapshot>> stage1Reads::snapshot(const base::Context& ctx,
                                                                               const std::string& root) const {
  base::Result<std::string> first = changeOf(ctx, root);
  if (!first.ok()) return base::Errorf("read the committed story data: %w", first.error());
  base::Result<tolq::Model> model = modelOf(ctx, root);
  if (!model.ok()) return base::Errorf("read the model: %w", model.error());
  base::Result<tolq::Extraction> extraction = extractionOf(ctx, root);
  if (!extraction.ok()) return base::Errorf("read the extraction: %w", extraction.error());
  base::Result<std::vector<tolq::RelationEndpointOffer>> offers = pendingOf(ctx, root);
  if (!offers.ok()) return base::Errorf("read the pending extraction: %w", offers.error());
  base::Result<std::map<std::string, std::string>> places = placesOf(ctx, root);
  if (!places.ok()) return base::Errorf("read the current place appearances: %w", places.error());
  // Must stay after the last data read: a commit between this read and a later one would go
  // unnoticed.
  base::Result<std::string> second = changeOf(ctx, root);
  if (!second.ok()) return base::Errorf("re-read the committed story data: %w", second.error());
  if (*first != *second) {
    return base::Errorf("%w: read at %s, the package is now at %s; analyse again", ErrStage1ReadsStraddled(), *first,
                        *second);
  }
  auto snap = std::make_shared<SceneStage1Snapshot>();
  // The results are moved from only now, since the error above still needs both ids.
  snap->change_id = std::move(*first);
  snap->model = std::make_shared<const tolq::Model>(std::move(*model));
  snap->extraction = std::make_shared<const tolq::Extraction>(std::move(*extraction));
  snap->endpoint_offers = std::move(*offers);
  snap->resolved_places = std::move(*places);
  return std::shared_ptr<const SceneStage1Snapshot>(std::move(snap));
}

const stage1Reads& defaultStage1Reads() {
  static const stage1Reads* reads = new stage1Reads{
      [](const base::Context& ctx, const std::string& root) -> base::Result<std::string> {
        base::Result<tolq::CommittedStoryData> d = tolq::ReadCommittedStoryData(ctx, root);
        if (!d.ok()) return base::Errorf("read the ledger change: %w", d.error());
        return d->change.id;
      },
      [](const base::Context& ctx, const std::string& root) { return tolq::ReadModel(ctx, root); },
      [](const base::Context& ctx, const std::string& root) { return tolq::ReadExtraction(ctx, root); },
      [](const base::Context& ctx, const std::string& root) -> base::Result<std::vector<tolq::RelationEndpointOffer>> {
        base::Result<tolq::PendingExtraction> p = tolq::ReadPendingExtraction(ctx, root);
        if (!p.ok()) return p.error();
        // A member is not moved implicitly on return, so without std::move the list would be
        // copied.
        return std::move(p->relation_endpoints);
      },
      [](const base::Context& ctx, const std::string& root) -> base::Result<std::map<std::string, std::string>> {
        base::Result<std::vector<tolq::CurrentStageOneLocationAppearance>> current =
            tolq::ReadCurrentStageOneLocationAppearances(ctx, root);
        if (!current.ok()) return current.error();
        std::map<std::string, std::string> places;
        for (const tolq::CurrentStageOneLocationAppearance& c : *current) {
          // Assignment lets a later entry win if an appearance id occurs twice.
          places[c.appearance.id] = c.resolved_location_id;
        }
        return places;
      },
  };
  return *reads;
}

}  // namespace tools::bot::stage1
