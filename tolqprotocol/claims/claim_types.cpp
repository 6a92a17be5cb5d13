/*
 * Ties each claim type to its document type name in the store. BindDocumentType pairs a C++ type
 * with a string, so a wrong pairing here would still compile.
 */
#include "tolqprotocol/claims/claim_types.h"

#include "tolqprotocol/claims/entity_appearance.h"
#include "tolqprotocol/claims/location_appearance.h"
#include "tolqprotocol/claims/reference.h"
#include "tolqprotocol/claims/scene_source.h"
#include "tolqprotocol/store/doctype.h"

namespace tolq {

void BindClaimDocumentTypes() {
  BindDocumentType<SceneSourceMap>("story/scene-source");
  BindDocumentType<EntityAppearance>("story/entity-appearance");
  BindDocumentType<LocationAppearance>("story/location-appearance");
  BindDocumentType<Reference>("story/reference");
}

}  // namespace tolq
