/*
 * Turns a story model into graph observations and stores them as one run, unless an earlier run
 * already covers the same story state. The entry point takes the state digest first, looks for a
 * covering run under it, and builds observations only when there is none. The new run's id is
 * stamped onto the observations last, just before the library call that writes them.
 */
#include "zarnu-tools/code/src/relationships/deposit/deposit.h"

#include <utility>

#include "base/format.h"
#include "base/timefmt.h"
#include "base/ulid.h"
#include "tolqprotocol/graphrun/deposit.h"
#include "tolqprotocol/graphrun/read.h"
#include "tolqprotocol/graphrun/state_digest.h"
#include "zarnu-tools/code/src/relationships/coappearance.h"
#include "zarnu-tools/code/src/relationships/evidence.h"
#include "zarnu-tools/code/src/tolq/authored.h"

namespace tools::relationships::deposit {

namespace {

tolq::GraphObservation observation(std::string type, std::string a, std::string b, std::vector<std::string> scenes) {
  tolq::GraphObservation o;
  o.type = std::move(type);
  o.a = std::move(a);
  o.b = std::move(b);
  o.evidence = std::move(scenes);
  return o;
}

// The current time in UTC to the whole second, "Z" suffixed.
std::string nowText() {
  base::Time t = base::WithOffset(base::Now(), 0);
  t.nanos = 0;
  return base::FormatRFC3339(t);
}

}  // namespace

base::Result<std::optional<tolq::GraphRun>> currentRun(const base::Context& ctx, const std::string& root,
                                                       const std::string& digest) {
  base::Result<std::vector<tolq::GraphRun>> runs = tolq::ListRuns(ctx, root);
  if (!runs.ok()) return base::Errorf("list runs: %w", runs.error());
  for (const tolq::GraphRun& run : *runs) {
    // Producer and digest are known from the listing, so records are read only for runs that could
    // match. A matching run that cannot be read ends the search with an error instead of being
    // passed over.
    if (run.producer != kProducer || run.input.state_digest != digest) continue;
    base::Result<tolq::RunRecords> records = tolq::ReadRun(ctx, root, run.id);
    if (!records.ok()) return base::Errorf("read run %s: %w", run.id, records.error());
    // A run whose manifest says 6 observations but which has 5 stored does not cover the package,
    // and the search moves on.
    if (static_cast<int64_t>(records->observations.size()) == run.manifest.observations) {
      return std::optional<tolq::GraphRun>(run);
    }
  }
  return std::optional<tolq::GraphRun>();
}

std::vector<tolq::GraphObservation> buildObservations(const tolqpkg::Model& model) {
  std::vector<SceneFacts> facts = SceneFactsFromModel(model);
  Graph graph = BuildCoAppearanceGraph(model.story_id, facts);
  std::vector<tolq::GraphObservation> out;
  for (const Edge& e : graph.edges) out.push_back(observation("co_appearance", e.a, e.b, e.shared_scene_ids));
  for (const PlacementEvidence& p : BuildAllPlacementEvidence(&model)) {
    std::vector<std::string> scenes;
    scenes.reserve(p.scenes.size());
    for (const PlacementScene& s : p.scenes) scenes.push_back(s.scene_id);
    // Stores the smaller id as a, so a pair has one spelling whichever end is the character.
    const bool character_first = p.character_id < p.location_id;
    out.push_back(observation("placement", character_first ? p.character_id : p.location_id,
                              character_first ? p.location_id : p.character_id, std::move(scenes)));
  }
  return out;
}

base::Result<Deposit> Observations(const base::Context& ctx, const tolqpkg::Model* model) {
  if (model == nullptr) return base::Error::New("deposit.Observations: model is nil");
  const std::string& root = model->path;
  base::Result<std::string> digest = tolq::StateDigest(root);
  if (!digest.ok()) return base::Errorf("deposit.Observations: state digest: %w", digest.error());
  base::Result<std::optional<tolq::GraphRun>> covering = currentRun(ctx, root, *digest);
  if (!covering.ok()) return base::Errorf("deposit.Observations: currency check: %w", covering.error());
  // The count can come from the manifest because currentRun has just matched it against the stored
  // records.
  if (*covering) return Deposit{(*covering)->id, false, (*covering)->manifest.observations, *digest};

  std::vector<tolq::GraphObservation> observations = buildObservations(*model);
  base::Result<std::string> run_id = base::GenerateEntityID("run_");
  if (!run_id.ok()) return base::Errorf("deposit.Observations: mint run id: %w", run_id.error());
  tolq::GraphRun run;
  run.id = *run_id;
  run.at = nowText();
  run.producer = std::string(kProducer);
  run.producer_version = std::string(kProducerVersion);
  run.input.state_digest = *digest;
  // Must equal the number of observations deposited, because later calls compare it with what is
  // stored to decide whether this run is complete.
  run.manifest.observations = static_cast<int64_t>(observations.size());

  base::Result<bool> v3 = tolqpkg::StoryIsV3(ctx, root);
  if (!v3.ok()) return base::Errorf("deposit.Observations: %w", v3.error());
  // Reached only when no run covers the digest; a package with a covering run has already returned
  // above.
  if (!*v3) return base::Error::New("deposit.Observations: the package predates v3 story data; regenerate it");

  // buildObservations leaves run empty because the id is minted only after it returns.
  for (tolq::GraphObservation& o : observations) o.run = run.id;
  base::Result<tolq::LedgerChange> change = tolq::DepositGraphRun(ctx, root, observations, run);
  if (!change.ok()) return base::Errorf("deposit.Observations: deposit run %s: %w", run.id, change.error());
  return Deposit{run.id, true, run.manifest.observations, *digest};
}

}  // namespace tools::relationships::deposit
