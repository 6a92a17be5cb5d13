// Endpoint offers: the links a client could make for the endpoints of
// pending relation candidates, computed from the committed story data. A
// bound claim (an entity, object or location appearance, or a reference) is
// offered for a side that has no source yet when it lies in the candidate's
// scene, on its screenplay, at exactly the side's span, binds the side's
// chosen identity (or any, when none is chosen), and passes the endpoint
// check. Pure over the files given; safe from several threads.
//
//   std::vector<tolq::RelationEndpointOffer> offers = tolq::relationEndpointOffers(&files, pending);
#ifndef TOLQPROTOCOL_RELATION_OFFERS_H_
#define TOLQPROTOCOL_RELATION_OFFERS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolqprotocol/claims/story_bytes.h"
#include "tolqprotocol/entity/relation_candidate.h"
#include "tolqprotocol/ledger/source_span.h"
#include "tolqprotocol/relation/adjudication.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// One link a client could make.
struct RelationEndpointOffer {
  std::string candidate_id;   // "candidateId"
  std::string side;           // "side": "from" or "to"
  RelationEndpointLink link;  // "link": the identity and the claim

  static const jsonx::RecordDesc& JsonFields();
};

// A bound claim as an offer sees it: the link it would make, and where the
// claim lies.
struct boundAppearance {
  RelationEndpointLink link;
  std::string scene_id;
  std::string source_hash;
  SourceSpan span;
};

// The bound claim of the file at path, by its folder: story/entity/
// appearance/ ("character", "characterId"), story/object/appearance/
// ("object", "objectId"), story/location/appearance/ ("location",
// "locationId"), story/reference/ (its referent kind, "entity" read as
// "character", "referentId"); none for another path, bytes that do not
// decode, a status other than "bound" or no bound identity. Records are not
// validated here.
std::optional<boundAppearance> boundEndpoint(std::string_view path, std::string_view bytes);

// The offers for candidates in their order, "from" before "to" for each,
// over the bound claims of files (null: none) sorted by claim id.
std::vector<RelationEndpointOffer> relationEndpointOffers(const StoryFileMap* files,
                                                          const std::vector<RelationCandidate>& candidates);

// The offers of one side of candidate with its span and chosen identity.
std::vector<RelationEndpointOffer> sideOffers(const StoryFileMap& files, std::string_view side, std::string_view chosen,
                                              const std::vector<boundAppearance>& bound,
                                              const RelationCandidate& candidate, const SourceSpan& span);

}  // namespace tolq

#endif  // TOLQPROTOCOL_RELATION_OFFERS_H_
