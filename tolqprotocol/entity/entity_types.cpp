/*
 * Ties the C++ types of the entity model to the catalogue names the store files them under, then
 * registers the model's claim slots and repinners. GraphAssertion, for example, goes with
 * "graph/assertion", which is also how the path of a stored assertion begins. It has to run before
 * such a type is looked up.
 */
#include "tolqprotocol/entity/entity_types.h"

#include "tolqprotocol/entity/claim_slots.h"
#include "tolqprotocol/entity/graph_records.h"
#include "tolqprotocol/entity/location_redirects.h"
#include "tolqprotocol/entity/object_appearance.h"
#include "tolqprotocol/entity/object_registry.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/entity/relation_candidate.h"
#include "tolqprotocol/entity/repinners.h"
#include "tolqprotocol/entity/stage_one.h"
#include "tolqprotocol/store/doctype.h"

namespace tolq {

// A new document kind of this folder needs its own line here, with a type and a name not bound
// before.
void BindEntityDocumentTypes() {
  BindDocumentType<CharacterProfile>("story/character");
  BindDocumentType<LocationProfile>("story/location");
  BindDocumentType<ObjectProfile>("story/object");
  BindDocumentType<ObjectRegistry>("story/object-registry");
  BindDocumentType<LocationRedirects>("story/location-redirects");
  BindDocumentType<ObjectAppearance>("story/object-appearance");
  BindDocumentType<RelationCandidate>("story/relation-candidate");
  BindDocumentType<StageOneSceneResult>("story/stage1-scene-result");
  BindDocumentType<GraphRun>("graph/run");
  BindDocumentType<GraphObservation>("graph/observation");
  BindDocumentType<GraphAssertion>("graph/assertion");
  BindDocumentType<GraphContext>("graph/context");
  BindDocumentType<GraphCorrection>("graph/correction");
  RegisterEntityClaimSlots();
  RegisterEntityRepinners();
}

}  // namespace tolq
