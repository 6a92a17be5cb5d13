// The media of a story package over HTTP, read only: its recordings (voice
// takes and scene takes joined with scenes, lines, characters and voice
// names), its visual references by subject, and the bytes of one reference
// image. Every route answers GET only ("use GET") and needs the project
// path. Stateless; safe from any thread.
//
//   GET /api/audio/assets?projectPath=P[&characterId=character_...]
//   GET /api/visual/assets?projectPath=P[&subjectKind=character&subjectId=character_...]
//   GET /api/visual/references/visual_reference_.../image?projectPath=P
#ifndef ZARNUD_INTERNAL_ROUTES_STORY_MEDIA_H_
#define ZARNUD_INTERNAL_ROUTES_STORY_MEDIA_H_

#include <functional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/server/http.h"
#include "zarnud/internal/tolqdata/media.h"

namespace zarnud::api {

// Reads one voice profile's JSON (the query runner's "voice get").
using VoiceProfiles = std::function<base::Result<std::string>(const base::Context& ctx, const std::string& id)>;

// The "name" member of the profile profiles gives; "" when the profile
// cannot be read or decoded.
tolqdata::VoiceName voiceNamer(VoiceProfiles profiles);

// "/api/audio/assets": the recordings, every voice named through profiles
// (asked once per distinct profile and request).
Endpoint AudioAssetsHandler(VoiceProfiles profiles);

// "/api/visual/assets": every subject's references, or one subject's when
// subjectKind and subjectId are given together.
Endpoint VisualAssetsHandler();

// "/api/visual/references/": <visual reference id>/image answers the
// image's bytes with their sniffed content type, marked cacheable for a
// year (the bytes of an id never change). The id is checked before the
// project path.
Endpoint VisualReferenceImageHandler();

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_STORY_MEDIA_H_
