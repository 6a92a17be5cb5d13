// Two views of one character for the dashboard: every place where the text
// refers to it, grouped by the wording each committed reference records
// (CharacterMentions), and every line it speaks, in story order
// (CharacterDialogue). Stateless; safe from several threads.
//
//   base::Result<std::vector<tolqdata::Mention>> m = tolqdata::CharacterMentions(ctx, root, id);
//   // most-used wording first; each with its scenes and occurrences in story order
#ifndef ZARNUD_INTERNAL_TOLQDATA_MENTIONS_H_
#define ZARNUD_INTERNAL_TOLQDATA_MENTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/claims/reference.h"
#include "tolqprotocol/story/event.h"

namespace jsonx {
class RecordDesc;
}

namespace zarnud::tolqdata {

// One reference of a mention.
struct MentionOccurrence {
  std::string reference_id;  // "referenceId"
  std::string scene_id;      // "sceneId"
  int64_t line_number = 0;   // "lineNumber"
  std::string line_text;     // "lineText"

  static const jsonx::RecordDesc& JsonFields();
};

// One wording used for the character.
struct Mention {
  std::string wording;                         // "wording": the references' shared "name"
  int64_t count = 0;                           // "count"
  std::vector<std::string> scene_ids;          // "sceneIds": each once, in story order of first use
  std::vector<MentionOccurrence> occurrences;  // "occurrences": in story order

  static const jsonx::RecordDesc& JsonFields();
};

// One event of the character.
struct DialogueLine {
  std::string element_id;                    // "element_id": the event id
  std::string scene_id;                      // "scene_id"
  std::string scene_slugline;                // "scene_slugline"
  std::string character_id;                  // "character_id"
  std::string text;                          // "text"
  std::string parenthetical;                 // "parenthetical": written even when empty
  std::vector<tolq::EmphasisSpan> emphasis;  // "emphasis": [] when none

  static const jsonx::RecordDesc& JsonFields();
};

// The character's mentions, most used first: "%w: %q is not a character id"
// (tolq::ErrInvalidEntityID()) before anything is read, "read bound
// references: %w", "read story index: %w". A well-formed id that nothing
// refers to gives an empty list.
base::Result<std::vector<Mention>> CharacterMentions(const base::Context& ctx, const std::string& root,
                                                     const std::string& character_id);

// The references grouped by wording: sorted (on a copy, stably) by the
// position of their scene in scene_order (unlisted scenes last), line and
// start byte; mentions ordered by count, highest first, then by wording.
std::vector<Mention> groupMentions(const std::vector<tolq::Reference>& references,
                                   const std::vector<std::string>& scene_order);

// The character's lines in model order: "character %s: %w" around
// ErrCharacterNotFound() when the model lacks it.
base::Result<std::vector<DialogueLine>> CharacterDialogue(const base::Context& ctx, const std::string& root,
                                                          const std::string& character_id);

}  // namespace zarnud::tolqdata

#endif  // ZARNUD_INTERNAL_TOLQDATA_MENTIONS_H_
