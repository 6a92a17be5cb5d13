/*
 * Decides whether one endpoint of a relation may take a given identity. The full check first looks
 * the identity up in the story index and validates its profile, then, if a claim source is given,
 * finds the claim's file and tests that the claim binds that identity at that occurrence. The
 * first failing step ends the check with its own message, so the order of steps decides which
 * refusal a caller sees. Nothing is cached: each call decodes the index, the profile and the claim
 * again from the file map.
 */
#include "tolqprotocol/relation/endpoints.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/format.h"
#include "tolqprotocol/claims/entity_appearance.h"
#include "tolqprotocol/claims/location_appearance.h"
#include "tolqprotocol/claims/reference.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/entity/object_appearance.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/story/story_index.h"

namespace tolq {

namespace {

// A missing file is read as empty bytes, so the caller's decode step handles it and needs no
// separate branch. The view points into the map's own bytes and holds only while the map keeps
// that entry.
std::string_view fileOrEmpty(const StoryFileMap& files, const std::string& path) {
  auto it = files.find(path);
  return it == files.end() ? std::string_view() : std::string_view(it->second);
}

// Whether the claim's own position is the endpoint's occurrence.
template <class Claim>
bool sameOccurrence(const Claim& c, std::string_view id, std::string_view scene_id, std::string_view source_hash,
                    const SourceSpan& span) {
  // Offsets are compared as well as text, because the same phrase can occur twice in a line:
  // "garden" at bytes 11 to 17 is a different occurrence from "garden" elsewhere in that line.
  return c.id == id && c.scene_id == scene_id && c.source_hash == source_hash && c.line_number == span.line_number &&
         c.line_text == span.line_text && c.start_byte == span.start_byte && c.end_byte == span.end_byte &&
         c.source_phrase == span.source_phrase;
}

// Whether bytes decode and validate as Claim, lie at the occurrence and
// pass bound.
template <class Claim, class Bound>
bool bindsAt(std::string_view bytes, std::string_view claim_id, std::string_view scene_id, std::string_view source_hash,
             const SourceSpan& span, const Bound& bound) {
  Claim c;
  // Decoding and validation come first, so bound is called just on a valid record that already
  // lies at the occurrence. The reason for a failure is dropped, and the callers report one
  // message for all of them.
  if (jsonx::Unmarshal(bytes, &c) || c.Validate()) return false;
  return sameOccurrence(c, claim_id, scene_id, source_hash, span) && bound(c);
}

template <class Profile>
bool validProfile(std::string_view bytes, std::string_view id) {
  Profile p;
  if (jsonx::Unmarshal(bytes, &p) || p.Validate()) return false;
  // A profile without an id is accepted, since its path already names the identity. One that
  // carries another id is refused, which catches a profile stored in the wrong identity's folder.
  return p.id.empty() || p.id == id;
}

}  // namespace

bool isReferenceClaimID(std::string_view id) { return ValidateEntityID(id, "ref_"); }

// The last branch takes every id that has neither of the two tested prefixes as a character, so a
// caller must sort out other kinds of id first. validateIndexedRelationEndpoint does so before it
// calls this.
base::Error validateRelationEndpointProfile(std::string_view bytes, std::string_view id) {
  if (id.starts_with("object_")) {
    if (!validProfile<ObjectProfile>(bytes, id)) return Nonconform("invalid relation object profile");
  } else if (id.starts_with("location_")) {
    if (!validProfile<LocationProfile>(bytes, id)) return Nonconform("invalid relation location profile");
  } else if (!validProfile<CharacterProfile>(bytes, id)) {
    return Nonconform("invalid relation character profile");
  }
  return base::Error();
}

base::Error validateIndexedRelationEndpoint(const StoryFileMap& files, std::string_view id) {
  StoryIndex index;
  if (base::Error err = jsonx::Unmarshal(fileOrEmpty(files, "story/story.json"), &index)) {
    return Nonconform("decode story index for relation endpoint: %v", err);
  }
  // The index must validate before its lists are trusted to answer whether an id exists.
  if (base::Error err = index.Validate()) return err;
  // The prefix selects both the list to search and the profile path, so an id is looked for under
  // its own kind and nowhere else.
  const std::vector<std::string>* listed = nullptr;
  std::string profile;
  const std::string key(id);
  if (id.starts_with("object_")) {
    listed = &index.objects;
    profile = "story/object/" + key + "/object.json";
  } else if (id.starts_with("location_")) {
    listed = &index.locations;
    profile = "story/location/" + key + "/location.json";
  } else if (id.starts_with("character_")) {
    listed = &index.characters;
    profile = "story/character/" + key + "/character.json";
  } else {
    return Nonconform("relation endpoint is not an object, location, or character");
  }
  // Listing is tested before the profile, so an unlisted id is reported as absent from the index
  // even if a profile file for it exists.
  if (std::find(listed->begin(), listed->end(), id) == listed->end()) {
    return Nonconform("relation endpoint is absent from the story index");
  }
  auto it = files.find(profile);
  if (it == files.end()) return Nonconform("relation endpoint profile is absent");
  return validateRelationEndpointProfile(it->second, id);
}

base::Error validateBoundRelationEndpoint(const RelationEndpointSource& source, std::string_view bytes,
                                          std::string_view scene_id, std::string_view source_hash,
                                          const SourceSpan& span, std::string_view id) {
  // The claim's id, not the source's kind, tells a reference from an appearance. A source
  // {"character", "ref_..."} is therefore decoded as a Reference and compared by its referent.
  if (isReferenceClaimID(source.id)) {
    if (!bindsAt<Reference>(bytes, source.id, scene_id, source_hash, span,
                            [&](const Reference& r) { return r.referent_id == id; })) {
      return Nonconform("reference relation endpoint does not bind the chosen ID");
    }
    return base::Error();
  }
  if (source.kind == "object") {
    if (!bindsAt<ObjectAppearance>(bytes, source.id, scene_id, source_hash, span, [&](const ObjectAppearance& a) {
          return a.status == "bound" && a.object_id == id;
        })) {
      return Nonconform("object relation endpoint appearance does not bind the chosen ID");
    }
  } else if (source.kind == "location") {
    if (!bindsAt<LocationAppearance>(bytes, source.id, scene_id, source_hash, span, [&](const LocationAppearance& a) {
          return a.status == "bound" && a.location_id == id;
        })) {
      return Nonconform("location relation endpoint appearance does not bind the chosen ID");
    }
  } else if (!bindsAt<EntityAppearance>(bytes, source.id, scene_id, source_hash, span, [&](const EntityAppearance& a) {
               return a.status == "bound" && a.character_id == id;
             })) {
    return Nonconform("character relation endpoint appearance does not bind the chosen ID");
  }
  return base::Error();
}

base::Error validateRelationEndpointAppearance(const StoryFileMap& files, const RelationEndpointSource& source,
                                               std::string_view scene_id, std::string_view source_hash,
                                               const SourceSpan& span, std::string_view id) {
  const bool agrees = (source.kind == "object" && id.starts_with("object_")) ||
                      (source.kind == "location" && id.starts_with("location_")) ||
                      (source.kind == "character" && id.starts_with("character_"));
  // This test also keeps the path choice below sound: after it the kind is one of three values, so
  // the final else can mean "character".
  if (!agrees) return Nonconform("relation endpoint kind differs from appearance");
  std::string path;
  if (isReferenceClaimID(source.id)) {
    path = "story/reference/" + source.id + ".json";
  } else if (source.kind == "object") {
    path = "story/object/appearance/" + source.id + ".json";
  } else if (source.kind == "location") {
    path = "story/location/appearance/" + source.id + ".json";
  } else {
    path = "story/entity/appearance/" + source.id + ".json";
  }
  auto it = files.find(path);
  if (it == files.end()) return Nonconform("relation endpoint appearance is absent");
  return validateBoundRelationEndpoint(source, it->second, scene_id, source_hash, span, id);
}

base::Error validateRelationEndpointFilesWithRedirects(const StoryFileMap& files, const LocationRedirects* redirects,
                                                       const std::optional<RelationEndpointSource>& source,
                                                       std::string_view scene_id, std::string_view source_hash,
                                                       const SourceSpan& span, std::string_view id) {
  // Resolution changes just the id used for the index lookup. A claim that still names the old
  // location is compared with the id as given, so resolving it for the claim too would refuse that
  // claim.
  std::string indexed(id);
  if (redirects != nullptr && id.starts_with("location_")) {
    base::Result<std::string> resolved = redirects->Resolve(id);
    if (!resolved.ok()) return resolved.error();
    indexed = std::move(*resolved);
  }
  if (base::Error err = validateIndexedRelationEndpoint(files, indexed)) return err;
  // An endpoint with no claim behind it is accepted on the strength of the index and profile
  // alone.
  if (!source.has_value()) return base::Error();
  return validateRelationEndpointAppearance(files, *source, scene_id, source_hash, span, id);
}

}  // namespace tolq
