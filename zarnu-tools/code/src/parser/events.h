// Screenplay events: the raw text of one scene turned into a flat list of
// typed events (action, dialogue, parenthetical, transition, sound,
// centered) with identifiers stable for the scene. The scanner works line by
// line on the scene text with its own simple rules, not on the parser's
// elements. Stateless and safe from several threads.
//
//   std::vector<Event> events = ExtractEvents(scene.text, "scene_01HXYZABCD");
//   events[0].id;   // "event_HXYZABCD_0000"
#ifndef TOOLS_PARSER_EVENTS_H_
#define TOOLS_PARSER_EVENTS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jsonx {
class RecordDesc;
}

namespace tools::parser {

// The event types, as written in "type".
inline constexpr std::string_view kEventAction = "action";
inline constexpr std::string_view kEventDialogue = "dialogue";
inline constexpr std::string_view kEventParenthetical = "parenthetical";
inline constexpr std::string_view kEventTransition = "transition";
inline constexpr std::string_view kEventSound = "sound";
inline constexpr std::string_view kEventCentered = "centered";

// One event of a scene.
struct Event {
  // "id": "event_", the last 8 bytes of the scene identifier, "_" and a
  // counter of at least four digits from 0000.
  std::string id;
  std::string type;  // "type": one of the kEvent names
  // "character", omitted when empty: for dialogue, the speaker line as
  // written, trimmed, extensions included.
  std::string character;
  std::string text;      // "text"
  int64_t line_num = 0;  // "lineNum", omitted when 0: 1-based line in the scene text

  static const jsonx::RecordDesc& JsonFields();
  friend bool operator==(const Event&, const Event&) = default;
};

// The events of a scene's text in order; none for an empty text.
std::vector<Event> ExtractEvents(std::string_view scene_text, std::string_view scene_id);

// Line kinds of the scanner. The first three test the line trimmed.
// An upper-case line holding a transition phrase or ending in "TO:".
bool IsTransitionLine(std::string_view line);
// An upper-case line of at most 40 bytes, not a transition, that keeps at
// least 2 bytes once " (V.O.)", " (O.S.)" and " (CONT'D)" are stripped from
// its end.
bool IsCharacterNameForEvent(std::string_view line);
// An upper-case line holding one of the sound phrases.
bool IsSoundEffect(std::string_view line);
// A line that starts with ">" once leading spaces and tabs are removed.
bool IsCenteredLine(std::string_view line);

}  // namespace tools::parser

#endif  // TOOLS_PARSER_EVENTS_H_
