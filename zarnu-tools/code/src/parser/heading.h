// Scene heading recognition: "INT. KITCHEN - NIGHT" gives the type "INT",
// the location "KITCHEN" and the time "NIGHT"; ".FLASHBACK" is a forced
// heading; "HOUSE - NIGHT" in capitals is a location-only heading. The
// patterns are compiled once per process and only read afterwards, so every
// function here is safe from several threads.
//
//   std::optional<SceneInfo> h = ParseSceneHeading("EXT. PARK - BENCH - NIGHT");
//   h->location;   // "PARK - BENCH"
//   Slugline("12 INT. HOUSE - DAY 12");   // "INT. HOUSE - DAY"
#ifndef TOOLS_PARSER_HEADING_H_
#define TOOLS_PARSER_HEADING_H_

#include <optional>
#include <string>
#include <string_view>

namespace tools::parser {

// What a heading line says.
struct SceneInfo {
  std::string type;      // "INT", "EXT", "INT/EXT", "EST"; empty when forced or location-only
  std::string location;  // empty when forced
  std::string time;      // upper case; may be empty
  bool forced = false;   // the line began with a single "."
};

// The heading a trimmed line is, or nothing when it is not one.
std::optional<SceneInfo> ParseSceneHeading(std::string_view trimmed);

// The slugline of a trimmed heading line: a forcing "." removed, then scene
// numbers stripped; a leading transition ("CUT TO:") stays.
std::string Slugline(std::string_view trimmed);

// heading with its scene numbers removed, trimmed: a leading number before
// the heading type, "<>" diamonds, Fountain "#...#" numbers at the end, and
// a trailing number only when it repeats a leading number that was removed
// ("12 INT. HOUSE 12"), so "INT. ROOM 101" keeps its 101.
std::string StripSceneNumbers(std::string_view heading);

// A heading's text after its type, cut into location and time.
struct LocationAndTime {
  std::string location;
  std::string time;
  bool found_time = false;  // the time is a time of day
};

// Cuts text at the first separator (" - ", " -- ", em or en dash) whose
// right side is a time of day; without one, at the last separator with
// something on both sides (no time found); without that, all location.
LocationAndTime SplitLocationAndTime(std::string_view text);

// Whether every separator-delimited part of text begins with one of the
// time words (DAY, NIGHT, DAWN, DUSK, MORNING, AFTERNOON, EVENING, SUNRISE,
// SUNSET, NOON, MIDNIGHT, CONTINUOUS, LATER, SAME, NEXT, MOMENTS).
bool IsTimeOfDay(std::string_view text);

}  // namespace tools::parser

#endif  // TOOLS_PARSER_HEADING_H_
