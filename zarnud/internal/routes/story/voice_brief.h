// The voice brief of a character: what a person needs to choose or design
// its voice, taken from the casting section of the character's analysis
// (whether it speaks, a short description in sentences, the audition lines
// and the voice suggestions with what each rests on). Reads only.
// Stateless; safe from any thread.
//
//   GET /api/characters/voice-brief?projectPath=P&characterId=character_...
#ifndef ZARNUD_INTERNAL_ROUTES_STORY_VOICE_BRIEF_H_
#define ZARNUD_INTERNAL_ROUTES_STORY_VOICE_BRIEF_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/server/http.h"

namespace jsonx {
class RecordDesc;
}

namespace zarnud::api {

struct AuditionLine {
  std::string line;   // "line"
  std::string scene;  // "scene"

  static const jsonx::RecordDesc& JsonFields();
};

struct VoiceSuggests {
  std::string detail;    // "detail"
  std::string rests_on;  // "restsOn"

  static const jsonx::RecordDesc& JsonFields();
};

struct VoiceBrief {
  std::string character_id;                  // "characterId"
  bool speaks = false;                       // "speaks": the analysis gave it an audition line
  std::string description;                   // "description"
  std::vector<AuditionLine> audition_lines;  // "auditionLines" []
  std::vector<VoiceSuggests> suggested;      // "suggested" []

  static const jsonx::RecordDesc& JsonFields();
};

// "/api/characters/voice-brief": GET only; 404 "NOT_ANALYSED" for a
// character without an analysis.
Endpoint VoiceBriefHandler();

// The brief of the analysis JSON (its body keys at the top level): empty
// unless its casting's voice profile has audition lines; then the lines,
// the suggestions and up to four sentences (demographics, voice, accent,
// design note) of the stated values. The decoder's error for JSON of
// another shape.
base::Result<VoiceBrief> voiceBriefFrom(const std::string& character_id, std::string_view analysis);

// text with its first code point upper-cased (Unicode's simple mapping);
// everything else, and a first character without an upper case, kept.
std::string upperFirst(std::string_view text);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_STORY_VOICE_BRIEF_H_
