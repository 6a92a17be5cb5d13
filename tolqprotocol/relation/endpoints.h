// The endpoint check of relation decisions: before an endpoint of a
// relation candidate takes an identity (on acceptance, on a link, or as an
// offered link) the identity must be listed in the story index with a valid
// profile and, when the endpoint is grounded in a claim record, that claim
// must bind exactly that identity at exactly the endpoint's text occurrence.
// Pure over the file map it is given (a draft's files or the committed
// story data); safe from several threads.
//
//   if (base::Error err = tolq::validateRelationEndpointFilesWithRedirects(
//           files, nullptr, c.from_source, c.scene_id, c.source_hash, span, "character_01..."))
//     return err;
#ifndef TOLQPROTOCOL_RELATION_ENDPOINTS_H_
#define TOLQPROTOCOL_RELATION_ENDPOINTS_H_

#include <optional>
#include <string_view>

#include "base/error.h"
#include "tolqprotocol/claims/story_bytes.h"
#include "tolqprotocol/entity/location_redirects.h"
#include "tolqprotocol/entity/relation_candidate.h"
#include "tolqprotocol/ledger/source_span.h"

namespace tolq {

// The whole check, every refusal wrapping ErrNotConform(): with redirects
// given, a "location_" id is resolved through them for the index test only
// (a resolve error is returned); then validateIndexedRelationEndpoint; then,
// with a source, validateRelationEndpointAppearance with the id as given.
base::Error validateRelationEndpointFilesWithRedirects(const StoryFileMap& files, const LocationRedirects* redirects,
                                                       const std::optional<RelationEndpointSource>& source,
                                                       std::string_view scene_id, std::string_view source_hash,
                                                       const SourceSpan& span, std::string_view id);

// The id is listed in story/story.json (which must decode, "decode story
// index for relation endpoint: %v", and validate) under its kind's list and
// its profile is in files and valid: "relation endpoint is not an object,
// location, or character", "relation endpoint is absent from the story
// index", "relation endpoint profile is absent", and the profile refusals
// of validateRelationEndpointProfile.
base::Error validateIndexedRelationEndpoint(const StoryFileMap& files, std::string_view id);

// The profile bytes of id decode as its kind's profile, validate, and carry
// id or no id: "invalid relation object profile", "invalid relation
// location profile", "invalid relation character profile".
base::Error validateRelationEndpointProfile(std::string_view bytes, std::string_view id);

// The source's kind agrees with the id's prefix ("relation endpoint kind
// differs from appearance"), its claim file is in files ("relation endpoint
// appearance is absent": story/reference/<id>.json for a "ref_" id, else
// the appearance folder of its kind), and validateBoundRelationEndpoint.
base::Error validateRelationEndpointAppearance(const StoryFileMap& files, const RelationEndpointSource& source,
                                               std::string_view scene_id, std::string_view source_hash,
                                               const SourceSpan& span, std::string_view id);

// The claim bytes decode and validate as the source's record, carry the
// source's id, the scene, the source hash and the span's five fields; an
// appearance is "bound" to id, a reference names id as its referent
// (whatever its status). Otherwise, by kind: "reference relation endpoint
// does not bind the chosen ID", "object ...", "location ...", "character
// relation endpoint appearance does not bind the chosen ID".
base::Error validateBoundRelationEndpoint(const RelationEndpointSource& source, std::string_view bytes,
                                          std::string_view scene_id, std::string_view source_hash,
                                          const SourceSpan& span, std::string_view id);

// Whether id is "ref_" and a ULID.
bool isReferenceClaimID(std::string_view id);

}  // namespace tolq

#endif  // TOLQPROTOCOL_RELATION_ENDPOINTS_H_
