// Event holds one element of the screenplay's text (story/event/<id>/event.json,
// kind "story/event"): an action paragraph, a line of dialogue with its
// speaker, a transition, a lyric or a synopsis. The identifier's prefix is the
// event's kind. Which scene an event belongs to is recorded by a composition.
//
// Plain values; safe to copy, and safe to read from several threads while no
// one changes them.
//
//   std::string_view kind = tolq::EventPrefixOf(id);   // "dialogue_", or "" for no event identifier
//   if (base::Error err = event.Validate()) return err;
#ifndef TOLQPROTOCOL_STORY_EVENT_H_
#define TOLQPROTOCOL_STORY_EVENT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// The style of an emphasis span: "italic", "bold", "boldItalic" or
// "underline" (case-sensitive).
using EmphasisStyle = std::string;

// Whether style is one of the four emphasis styles.
bool ValidEmphasisStyle(std::string_view style);

// A styled run of an event's text, counted in code points.
struct EmphasisSpan {
  int64_t offset = 0;   // "offset": the first styled code point, from 0
  int64_t length = 0;   // "length": the number of styled code points; 1 or more
  EmphasisStyle style;  // "style"

  static const jsonx::RecordDesc& JsonFields();
  bool operator==(const EmphasisSpan&) const = default;
};

// Where an event lies in the screenplay source text, by line (from 1). The
// event's text lines are firstLine to lastLine less the parenthetical lines.
struct EventSourceLines {
  std::string source_hash;                   // "sourceHash": the source's digest, "sha256:" and 64 hex digits
  int64_t first_line = 0;                    // "firstLine": first line of the event's text
  int64_t last_line = 0;                     // "lastLine": last line, inclusive
  int64_t cue_line = 0;                      // "cueLine", omitted when zero: dialogue's cue, before firstLine
  std::vector<int64_t> parenthetical_lines;  // "parentheticalLines", omitted when empty: dialogue only

  static const jsonx::RecordDesc& JsonFields();

  // The first failing rule for an event of kind prefix, as an error wrapping
  // ErrNotConform(): the digest and an ordered line range; a dialogue's cue
  // line before its first line; no cue line and no parenthetical lines on
  // other kinds; parenthetical lines sorted, distinct and inside the range.
  base::Error validate(std::string_view prefix) const;
};

struct Event {
  std::string id;                                // "id": an event prefix and a ULID
  std::string text;                              // "text": not empty
  std::string character_id;                      // "characterId", omitted when empty: dialogue's speaker
  bool centered = false;                         // "centered", omitted when false: action only
  bool simultaneous = false;                     // "simultaneous", omitted when false: dialogue only
  std::vector<EmphasisSpan> emphasis;            // "emphasis", omitted when empty: styled spans of text
  std::string parenthetical;                     // "parenthetical", omitted when empty: dialogue only, without brackets
  std::optional<EventSourceLines> source_lines;  // "sourceLines", omitted when absent

  static const jsonx::RecordDesc& JsonFields();

  // EventPrefixOf(id).
  std::string_view Kind() const;
  // Whether the event is dialogue.
  bool IsDialogue() const;

  // The first failing rule, as an error wrapping ErrNotConform(): the id;
  // an empty text; centering off action; simultaneity off dialogue; the
  // emphasis spans ("event %s: %w" around validateEmphasis); the source
  // lines ("event %s: %w" around their validate); for dialogue a valid
  // speaker, for the other kinds no speaker and then no parenthetical.
  base::Error Validate() const;
};

// The event prefix of id ("action_", "dialogue_", "transition_", "lyric_"
// or "synopsis_", tried in that order) when id is that prefix and a ULID;
// "" when it is no event identifier.
std::string_view EventPrefixOf(std::string_view id);

// The first bad span, in list order, against the code points of text: its
// style, a length below 1, then a range outside the text. The error names
// the span as "emphasis[k]" and does not wrap ErrNotConform() itself.
base::Error validateEmphasis(std::string_view text, const std::vector<EmphasisSpan>& spans);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORY_EVENT_H_
