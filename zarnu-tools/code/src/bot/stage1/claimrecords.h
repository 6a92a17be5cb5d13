// Pending claim records of one stage-one reply: every entity, object and
// place name grounded in the scene's own lines and tied to its event becomes
// a pending appearance (in an action event; persons only when present) or a
// pending reference, every relation a pending candidate; what cannot be
// placed, or is read two ways at one span, is dropped with a reason. Every
// record's spans are checked against the screenplay text and the scene
// before the claims leave. A claimRecords builder belongs to one build.
//
//   base::Result<PendingSceneClaims> c = buildPendingSceneClaims(scene, text, map, story, events, ids, data);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_CLAIMRECORDS_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_CLAIMRECORDS_H_

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "tolqprotocol/claims/entity_appearance.h"
#include "tolqprotocol/claims/location_appearance.h"
#include "tolqprotocol/claims/reference.h"
#include "tolqprotocol/claims/scene_source.h"
#include "tolqprotocol/entity/object_appearance.h"
#include "tolqprotocol/entity/relation_candidate.h"
#include "tolqprotocol/story/screenplay_view.h"
#include "zarnu-tools/code/src/bot/stage1/claimevents.h"
#include "zarnu-tools/code/src/bot/stage1/grounding.h"
#include "zarnu-tools/code/src/bot/stage1/storydata.h"

namespace tools::bot::stage1 {

// A claim left out: kind "entity", "object" or "location".
struct DroppedClaim {
  std::string kind;
  std::string name;
  std::string reason;
};

// A relation left out, as the reply gave it.
struct DroppedRelation {
  StageOneRelation relation;
  std::string reason;
};

// One grounded occurrence of a reply entity name.
struct PendingEntitySourceClaim {
  std::string name;
  std::string entity_kind;
  std::string presence;
  tolq::SourceSpan span;
  std::vector<tolq::SourceSpan> continuation;
  claimEvent event;
};

// The pending claims of one scene extraction.
struct PendingSceneClaims {
  std::vector<LLMSceneEntity> entities;
  std::vector<PendingEntitySourceClaim> entity_occurrences;
  std::vector<tolq::EntityAppearance> entity_appearances;
  std::string response;
  std::vector<tolq::ObjectAppearance> objects;
  std::vector<tolq::LocationAppearance> locations;
  std::vector<tolq::Reference> references;
  std::vector<tolq::RelationCandidate> relations;
  std::vector<DroppedRelation> dropped_relations;
  std::vector<DroppedClaim> dropped_claims;
};

// A claim by kind and head span.
struct claimKey {
  std::string kind;
  int64_t line = 0;
  int64_t start = 0;
  int64_t end = 0;
  auto operator<=>(const claimKey&) const = default;
};

// The key of kind at the head span.
claimKey keyOf(std::string_view kind, const tolq::SourceSpan& head);

// The record builder of one scene.
class claimRecords {
 public:
  claimRecords(std::string scene_id, std::string source_hash, const claimIdentities* identities)
      : scene_id_(std::move(scene_id)), source_hash_(std::move(source_hash)), identities_(identities) {}

  base::Error entities(const std::vector<PendingEntitySourceClaim>& occurrences);
  base::Error entity(const PendingEntitySourceClaim& occurrence);
  base::Error reference(std::string_view referent_kind, std::string_view name, std::string_view entity_kind,
                        const claimEvent& event, const claimSpan& span);
  base::Error objects(const std::vector<claimLine>& lines, const std::vector<claimEvent>& events,
                      const std::vector<StageOneObject>& objects);
  base::Error objectAppearance(std::string_view display_noun, const claimEvent& event, const claimSpan& span);
  base::Error locations(const std::vector<claimLine>& lines, const std::vector<claimEvent>& events,
                        const std::vector<LLMSceneLocation>& locations);
  base::Error locationAppearance(std::string_view phrase, const claimEvent& event, const claimSpan& span);

  // Marks key as made; false when it already was.
  bool mark(const claimKey& key) { return made_.insert(key).second; }
  bool made(const claimKey& key) const { return made_.count(key) > 0; }

  std::vector<DroppedClaim> dropped;
  std::vector<tolq::EntityAppearance> entity_appearances;
  std::vector<tolq::ObjectAppearance> object_appearances;
  std::vector<tolq::LocationAppearance> location_appearances;
  std::vector<tolq::Reference> references;

 private:
  struct listedName {
    std::string name;
    claimKeep keep;
  };
  struct listedSpan {
    std::string name;
    groundedSpan grounded;
  };
  std::vector<listedSpan> listedSpans(const std::vector<claimLine>& lines, const std::vector<claimEvent>& events,
                                      std::string_view kind, const std::vector<listedName>& names);

  std::string scene_id_;
  std::string source_hash_;
  const claimIdentities* identities_;
  std::set<claimKey> made_;
};

// Whether two texts capitalise their words alike.
bool sameCapitals(std::string_view a, std::string_view b);

// The pending claims of the decoded reply.
base::Result<PendingSceneClaims> buildPendingSceneClaims(std::string_view scene_id, std::string_view text,
                                                         const tolq::SceneSourceMap& map, const tolq::Story& story,
                                                         const std::vector<claimEvent>& events,
                                                         const claimIdentities& identities, const SceneStoryData& data);

// Every record's spans checked against the text, the screenplay and the
// scene.
base::Error validatePendingSceneClaims(std::string_view text, const tolq::Story& story, const tolq::SceneSourceMap& map,
                                       std::string_view scene_id, const PendingSceneClaims& claims);

}  // namespace tools::bot::stage1

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_CLAIMRECORDS_H_
