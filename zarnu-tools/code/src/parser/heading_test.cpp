/*
 * Pins down which script lines count as scene headings and how they come apart into type, location
 * and time of day. Tables of lines with expected results drive ParseSceneHeading, Slugline and
 * IsTimeOfDay. SplitLocationAndTime is instead compared, on random text, with NaiveSplit, a plain
 * regex version that also asks IsTimeOfDay about the right side. A change to the separator rules
 * therefore has to reach NaiveSplit too, or the two disagree.
 */
#include "zarnu-tools/code/src/parser/heading.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <utility>

namespace tools::parser {
namespace {

TEST(HeadingTest, Recognition) {
  struct Case {
    const char* line;
    // When false, the row's remaining fields are left empty and not compared.
    bool heading;
    const char* type;
    const char* location;
    const char* time;
    bool forced;
  };
  // Without a type the time must be recognised and in upper case: "HOUSE - KITCHEN" is refused,
  // while "INT. HOUSE - KITCHEN" passes with KITCHEN as its time. With a type, a lower-case time
  // is accepted and comes back in upper case, as "I/E CAR - day" shows.
  const Case cases[] = {
      {"INT. KITCHEN - DAY", true, "INT", "KITCHEN", "DAY", false},
      {"INTERIOR KITCHEN - NIGHT", true, "INT", "KITCHEN", "NIGHT", false},
      {"EXTERIOR FIELD", true, "EXT", "FIELD", "", false},
      {"EXT. PARK - BENCH - NIGHT", true, "EXT", "PARK - BENCH", "NIGHT", false},
      {"INT. HOUSE - KITCHEN", true, "INT", "HOUSE", "KITCHEN", false},
      {"INT. HOUSE", true, "INT", "HOUSE", "", false},
      {"INT./EXT. CAR - MOVING - DAY", true, "INT/EXT", "CAR - MOVING", "DAY", false},
      {"I/E CAR - day", true, "INT/EXT", "CAR", "DAY", false},
      {"EXT/INT. DOOR", true, "INT/EXT", "DOOR", "", false},
      {"EST. CITY - DAWN", true, "EST", "CITY", "DAWN", false},
      {"INT. HALL \u2014 LATER THAT NIGHT", true, "INT", "HALL", "LATER THAT NIGHT", false},
      {"INT. HALL - DAY - CONTINUOUS", true, "INT", "HALL", "DAY - CONTINUOUS", false},
      {"INT. -- HALL", true, "INT", "HALL", "", false},
      {"EXT - QUARRY - NIGHT", true, "EXT", "QUARRY", "NIGHT", false},
      {"EXT. QUARRY - NIGHT", true, "EXT", "QUARRY", "NIGHT", false},
      {"INT \u2013 MILL \u2014 DUSK", true, "INT", "MILL", "DUSK", false},
      {"CUT TO: INT. HALL - DAY", true, "INT", "HALL", "DAY", false},
      {"12 INT. HOUSE - DAY #12#", true, "INT", "HOUSE", "DAY", false},
      {"INT. ROOM 101", true, "INT", "ROOM 101", "", false},
      {".FLASHBACK", true, "", "", "", true},
      {"HOUSE - NIGHT", true, "", "HOUSE", "NIGHT", false},
      {"House - night", false, "", "", "", false},
      {"HOUSE - KITCHEN", false, "", "", "", false},
      {"int. house - day", false, "", "", "", false},
      {"...and then", false, "", "", "", false},
      {"INT.HOUSE", false, "", "", "", false},
      {"INTERNATIONAL RESCUE", false, "", "", "", false},
      {"BOB", false, "", "", "", false},
  };
  for (const Case& c : cases) {
    std::optional<SceneInfo> info = ParseSceneHeading(c.line);
    ASSERT_EQ(info.has_value(), c.heading) << c.line;
    // The assertion above has shown that both sides agree there is no heading, so nothing is left
    // to dereference.
    if (!info) continue;
    EXPECT_EQ(info->type, c.type) << c.line;
    EXPECT_EQ(info->location, c.location) << c.line;
    EXPECT_EQ(info->time, c.time) << c.line;
    EXPECT_EQ(info->forced, c.forced) << c.line;
  }
}

// A trailing number is part of the heading unless it repeats a leading
// scene number that was removed.
TEST(HeadingTest, SceneNumbersAndSluglines) {
  struct Case {
    const char* line;
    const char* slugline;
  };
  // A number between # marks goes even without a leading one, and removing <> leaves a single
  // space. "CUT TO:" stays in the slugline, though ParseSceneHeading reads past it to find the
  // type.
  const Case cases[] = {
      {"12 INT. HOUSE - DAY #12#", "INT. HOUSE - DAY"},
      {"12 INT. HOUSE - DAY 12", "INT. HOUSE - DAY"},
      {"12 INT. ROOM 101", "INT. ROOM 101"},
      {"INT. ROOM 101", "INT. ROOM 101"},
      {"INT. ROOM 102", "INT. ROOM 102"},
      {"EXT. BERLIN - 1989", "EXT. BERLIN - 1989"},
      {"INT. HOUSE - DAY #1A#", "INT. HOUSE - DAY"},
      {"INT. HOUSE <> KITCHEN", "INT. HOUSE KITCHEN"},
      {".FLASHBACK", "FLASHBACK"},
      {". FLASHBACK 7", "FLASHBACK 7"},
      {"CUT TO: INT. HALL - DAY", "CUT TO: INT. HALL - DAY"},
      {"3 EXT. PIER 3", "EXT. PIER"},
  };
  for (const Case& c : cases) EXPECT_EQ(Slugline(c.line), c.slugline) << c.line;
}

TEST(HeadingTest, TimesOfDay) {
  // "DAY - CONTINUOUS" has to pass as a whole: otherwise "HALL - DAY - CONTINUOUS" would split at
  // its last separator and give the location "HALL - DAY".
  for (const char* t : {"DAY", "day", "DAY - CONTINUOUS", "LATER THAT NIGHT", "MOMENTS LATER", "NEXT MORNING"}) {
    EXPECT_TRUE(IsTimeOfDay(t)) << t;
  }
  // One part that is no time spoils the whole, a dangling dash does too, and DAY does not match
  // inside DAYLIGHT.
  for (const char* t : {"", "KITCHEN", "DAY - KITCHEN", "1989", "DAYLIGHT", "DAY -"}) {
    EXPECT_FALSE(IsTimeOfDay(t)) << t;
  }
}

// The split as written in the rules: every separator visited in order, the
// right side tested afresh each time. SplitLocationAndTime must agree with
// it while staying linear.
LocationAndTime NaiveSplit(std::string_view text) {
  // White space is required before a separator but optional after it, so "A -DAY" splits and "A-
  // DAY" does not. The greedy --? takes both dashes of "--", which keeps the second one out of the
  // right side.
  static const RE2 sep(R"(\s+(?:--?|—|–|\.{3}")\s*)");
  LocationAndTime remembered;
  bool have = false;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece m;
  size_t pos = 0;
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
  };
  // A match holds at least one white space character and a mark, so pos grows each round and the
  // loop ends.
  while (pos < text.size() && sep.Match(input, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
    // The match points into text's own bytes, so subtracting the start gives its offset.
    size_t b = m.data() - text.data();
    size_t e = b + m.size();
    std::string left = trim(text.substr(0, b));
    std::string right = trim(text.substr(e));
    if (!left.empty() && !right.empty()) {
      // The first separator with a time on its right wins, which keeps the time as long as
      // possible. In "CAR - MOVING - DAY" the right side "MOVING - DAY" fails, then DAY passes and
      // the location is "CAR - MOVING".
      if (IsTimeOfDay(right)) return {left, right, true};
      // Overwritten at each later separator, so with no time found the last usable split stands.
      remembered = {left, right, false};
      have = true;
    }
    pos = e;
  }
  if (have) return remembered;
  // Reached when no separator has text on both sides: " - DAY" comes back whole as the location "-
  // DAY".
  return {trim(text), "", false};
}

TEST(HeadingTest, SplitAgreesWithTheDirectReading) {
  const char* pieces[] = {"DAY",      "NIGHT",  "KITCHEN", "LATER", "X",  " - ",           " -- ",   " \u2014 ",
                          " \u2013 ", " ...\"", " ",       "-",     "  ", "MOMENTS LATER", "DAY - ", "1989"};
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    // One to eight pieces, joined without added spaces, so separators can meet, lead or trail.
    int n = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < n; ++i) text += pieces[rng() % std::size(pieces)];
    LocationAndTime want = NaiveSplit(text);
    LocationAndTime got = SplitLocationAndTime(text);
    ASSERT_EQ(got.location, want.location) << '"' << text << '"';
    ASSERT_EQ(got.time, want.time) << '"' << text << '"';
    // Tells a recognised time from a mere last part, since KITCHEN in "HOUSE - KITCHEN" also lands
    // in time.
    ASSERT_EQ(got.found_time, want.found_time) << '"' << text << '"';
  }
}

// The heading and separator rules are read by hand rather than by their
// patterns; these lines sit on the edges of the patterns' white space (\s
// has no vertical tab), dotted types and separators.
TEST(HeadingTest, PatternEdges) {
  // Each line with "type|location|time", or null where it is no heading.
  const std::pair<const char*, const char*> cases[] = {
      {"INT.\vX", nullptr},
      {"INT.\tKITCHEN - NIGHT", "INT|KITCHEN|NIGHT"},
      {"INT./EXT CAR", "INT/EXT|CAR|"},
      {"INT/EXT. CAR", "INT/EXT|CAR|"},
      {"EXT./INT. Y", "INT/EXT|Y|"},
      {"I/E. BOAT - DUSK", "INT/EXT|BOAT|DUSK"},
      {"INTX - DAY", "|INTX|DAY"},
      {"EST CITY", "EST|CITY|"},
      {"INT.", nullptr},
      {"HOUSE ... \" NIGHT", nullptr},
      {"HOUSE -- DAY", "|HOUSE|DAY"},
      {"A ---DAY", nullptr},
      {"A -DAY", "|A|DAY"},
      {"A- DAY", nullptr},
      {"HALL\t\u2014\tNIGHT", "|HALL|NIGHT"},
      {"ROOM - MOMENTS LATER - CONTINUOUS", "|ROOM|MOMENTS LATER - CONTINUOUS"},
      {"INT. A\v- NIGHT", "INT|A\v- NIGHT|"},
      {"HALL - day", nullptr},
      {"SMASH CUT TO: EXT. C - DAY", "EXT|C|DAY"},
      {"Smash cut", nullptr},
      // Most lines are refused by their first bytes; these begin as such
      // lines do but are cleaned into headings, or hold their lower case
      // only in the scene numbers that cleaning removes.
      {"<>INT. SHED - DAWN", "INT|SHED|DAWN"},
      {"BACK TO: INT. BARN - DAY", "INT|BARN|DAY"},
      {"BACKTO: INT. BARN - DAY", "|BACKTO: INT. BARN|DAY"},
      {"2 EXT. PIER - DAY", "EXT|PIER|DAY"},
      {"HALL - NIGHT #1a#", "|HALL|NIGHT"},
      {"#1# HALL - NIGHT", "|#1# HALL|NIGHT"},
      {"ESCAPE - NIGHT", "|ESCAPE|NIGHT"},
      {"Escape - NIGHT", nullptr},
      {"Hall - NIGHT #1#", nullptr},
  };
  for (const auto& [line, want] : cases) {
    std::optional<SceneInfo> info = ParseSceneHeading(line);
    // A parsed heading always contains two bars, so it cannot be mistaken for "none".
    EXPECT_EQ(info ? info->type + "|" + info->location + "|" + info->time : "none", want ? want : "none") << line;
  }
}

}  // namespace
}  // namespace tools::parser
