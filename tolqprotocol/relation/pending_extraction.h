// The read side of the stage-one work queue: ReadPendingExtraction gives,
// from a package's committed story data, every claim still "pending" (entity,
// object and location appearances, references, relation candidates), each
// list sorted by id, with the endpoint offers of the pending relation
// candidates and the classification offers that link a pending non-person
// entity appearance to object or location appearances on the same words.
// ReadBoundReferences gives the committed references bound to one identity.
// Both read the committed data under the shared story-transaction lock and
// write nothing; every claim file of the kinds they read is checked, and
// one bad file fails the whole read. Safe from several threads and
// processes.
//
//   base::Result<tolq::PendingExtraction> p = tolq::ReadPendingExtraction(ctx, root);
#ifndef TOLQPROTOCOL_RELATION_PENDING_EXTRACTION_H_
#define TOLQPROTOCOL_RELATION_PENDING_EXTRACTION_H_

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/claims/entity_appearance.h"
#include "tolqprotocol/claims/location_appearance.h"
#include "tolqprotocol/claims/reference.h"
#include "tolqprotocol/claims/story_bytes.h"
#include "tolqprotocol/entity/object_appearance.h"
#include "tolqprotocol/entity/relation_candidate.h"
#include "tolqprotocol/relation/offers.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// A pending non-person entity appearance and the object or location
// appearances that can classify it.
struct EntityClassificationOffer {
  std::string appearance_id;                           // "appearanceId"
  std::vector<std::string> classified_appearance_ids;  // "classifiedAppearanceIds": ascending

  static const jsonx::RecordDesc& JsonFields();
};

// What ReadPendingExtraction returns; every list is written as an array.
struct PendingExtraction {
  std::vector<EntityAppearance> entity_appearances;               // "entityAppearances": by id
  std::vector<ObjectAppearance> object_appearances;               // "objectAppearances": by id
  std::vector<LocationAppearance> location_appearances;           // "locationAppearances": by id
  std::vector<Reference> references;                              // "references": by id
  std::vector<RelationCandidate> relations;                       // "relations": by id
  std::vector<RelationEndpointOffer> relation_endpoints;          // "relationEndpoints"
  std::vector<EntityClassificationOffer> entity_classifications;  // "entityClassifications"

  static const jsonx::RecordDesc& JsonFields();
};

// The pending claims and offers of the package at root. The committed
// read's error is returned unchanged; a claim file that does not decode or
// validate is "%w: invalid committed extraction record %s", one not at its
// id's path "%w: extraction record %s is not at its ID's path" (both
// ErrNotConform(), with the path). No partial result with an error.
base::Result<PendingExtraction> ReadPendingExtraction(const base::Context& ctx, const std::string& root);

// The committed references whose referent is identity_id, sorted by id.
// The id must be a "character_", "object_" or "location_" identifier ("%w:
// %q is not a character, object or location", ErrInvalidEntityID()),
// checked before anything is read; a package without story/ledger.json
// gives an empty list; then the committed read's and the reference files'
// errors as for ReadPendingExtraction.
base::Result<std::vector<Reference>> ReadBoundReferences(const base::Context& ctx, const std::string& root,
                                                         std::string_view identity_id);

// The five claim lists of files (pending only, or all), each sorted by id;
// the offer lists are left empty. The first bad claim file's error.
base::Result<PendingExtraction> readExtraction(const StoryFileMap& files, bool pending_only);

// The step every claim kind shares: decodes and validates bytes as T
// ("%w: invalid committed extraction record %s"), requires path to be
// prefix + id + ".json" ("%w: extraction record %s is not at its ID's
// path"), and appends the record when pending_only is off or its status is
// "pending". Defined for the five claim kinds above.
template <class T>
base::Error appendPending(std::vector<T>& list, bool pending_only, std::string_view path, std::string_view prefix,
                          std::string_view bytes,
                          const std::function<std::pair<std::string, std::string>(const T&)>& id_and_status);

// The classification offers of the pending entity appearances (in their
// order) over the committed files.
std::vector<EntityClassificationOffer> entityClassificationOffers(const StoryFileMap& files,
                                                                  const std::vector<EntityAppearance>& pending);

}  // namespace tolq

#endif  // TOLQPROTOCOL_RELATION_PENDING_EXTRACTION_H_
