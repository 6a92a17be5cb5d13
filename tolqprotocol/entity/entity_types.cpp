#include "tolqprotocol/entity/entity_types.h"

#include "tolqprotocol/entity/location_redirects.h"
#include "tolqprotocol/entity/object_registry.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/store/doctype.h"

namespace tolq {

void BindEntityDocumentTypes() {
  BindDocumentType<CharacterProfile>("story/character");
  BindDocumentType<LocationProfile>("story/location");
  BindDocumentType<ObjectProfile>("story/object");
  BindDocumentType<ObjectRegistry>("story/object-registry");
  BindDocumentType<LocationRedirects>("story/location-redirects");
}

}  // namespace tolq
