/*
 * Computes the figures of a coverage report from the package model alone, without reading files or
 * asking a language model. computeMetrics drives the rest: it counts the cast and sums the runtime
 * first, because the acts need the total runtime and the complexity tier needs the number of
 * speaking roles. Figures that carry evidence are wrapped by Deterministic, and card fields the
 * model cannot supply are filled with absent values. Names and sluglines are upper-cased before
 * they are compared, so the letter case of the screenplay does not matter.
 */
#include "zarnu-tools/code/src/bot/coverage/metrics.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <tuple>

#include "base/format.h"
#include "base/utf8.h"
#include "zarnu-tools/code/src/parser/unicode.h"

namespace tools::bot::coverage {

namespace {

// The casts avoid integer division. The total must not be 0, since 0/0 would give NaN; callers
// test for that first.
double ratio(int64_t count, int64_t total) { return static_cast<double>(count) / static_cast<double>(total); }

// Finds the words anywhere in the text, without regard to word boundaries: "OLD" is found in
// "GOLD". The case must already agree, which is why callers pass upper-case text.
bool containsAny(std::string_view text, std::span<const std::string_view> words) {
  for (std::string_view w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

// A stored time of day wins; the slugline is consulted only when that is empty. "INT. KITCHEN -
// DAY" then yields "DAY" and true, "EXT. GARDEN - NIGHT" yields false. The caller must pass the
// slugline in upper case.
bool isDay(std::string_view time_of_day, std::string_view upper_slugline) {
  std::string tod = parser::ToUpper(time_of_day);
  if (tod.empty()) {
    // The last hyphen is taken, because a place name may contain one itself: "INT. X-RAY ROOM -
    // DAY" still gives "DAY".
    size_t dash = upper_slugline.rfind('-');
    if (dash != std::string_view::npos) tod = std::string(base::TrimWhiteSpace(upper_slugline.substr(dash + 1)));
  }
  // "DAY" is matched as a prefix, so "DAY 2" counts, while the other two must be the whole text.
  return tod.starts_with("DAY") || tod == "MORNING" || tod == "AFTERNOON";
}

std::pair<double, double> computeSceneRatios(const std::vector<tolq::ModelScene>& scenes) {
  if (scenes.empty()) return {0, 0};
  int64_t interior = 0;
  int64_t day = 0;
  for (const tolq::ModelScene& s : scenes) {
    const std::string upper = parser::ToUpper(s.slugline);
    // Goes by the opening letters: "INT./EXT." counts as interior, "EXT./INT." does not.
    if (upper.starts_with("INT")) ++interior;
    if (isDay(s.time_of_day, upper)) ++day;
  }
  const int64_t n = static_cast<int64_t>(scenes.size());
  return {ratio(interior, n), ratio(day, n)};
}

std::vector<CharacterCard> computeCharacterCards(const std::vector<tolqpkg::ModelCharacter>& characters) {
  // The whole sum is needed before the first card, since each weight is a share of it.
  int64_t total = 0;
  for (const tolqpkg::ModelCharacter& c : characters) total += c.dialogue_lines;
  std::vector<CharacterCard> cards;
  cards.reserve(characters.size());
  for (const tolqpkg::ModelCharacter& c : characters) {
    CharacterCard card;
    card.name = c.name;
    card.scene_count = c.scene_count;
    // A character with 30 of 120 lines weighs 0.25. In a script without dialogue every weight is 0
    // instead of a division by zero.
    const double weight = total > 0 ? ratio(c.dialogue_lines, total) : 0;
    card.dialogue_weight =
        Deterministic(weight, {EvidenceRef{c.id, base::Sprintf("%s: %d dialogue lines in %d scenes", c.name,
                                                               c.dialogue_lines, c.scene_count)}});
    card.importance = absentString();
    card.arc_summary = absentString();
    card.strengths = absentStrings();
    card.concerns = absentStrings();
    cards.push_back(std::move(card));
  }
  return cards;
}

std::vector<SceneCard> computeSceneCards(const std::vector<tolq::ModelScene>& scenes) {
  std::vector<SceneCard> cards;
  cards.reserve(scenes.size());
  for (const tolq::ModelScene& s : scenes) {
    SceneCard card;
    card.index = s.index;
    card.slugline = s.slugline;
    card.characters = s.characters;
    card.summary = absentString();
    card.narrative_role = absentString();
    card.duration_ms = Deterministic(s.duration_ms, {EvidenceRef{s.id, s.slugline}});
    cards.push_back(std::move(card));
  }
  return cards;
}

bool hasChildRoles(const std::vector<tolqpkg::ModelCharacter>& characters) {
  for (const tolqpkg::ModelCharacter& c : characters) {
    if (containsAny(parser::ToUpper(c.name), kChildRoleWords)) return true;
  }
  return false;
}

bool hasPeriodSetting(const std::vector<tolq::ModelScene>& scenes) {
  for (const tolq::ModelScene& s : scenes) {
    if (containsAny(parser::ToUpper(s.slugline), kPeriodWords)) return true;
  }
  return false;
}

bool hasExtrasOrCrowdScenes(const std::vector<tolq::ModelScene>& scenes) {
  for (const tolq::ModelScene& s : scenes) {
    // Counts the characters listed for one scene, so a crowd mentioned only in the action text
    // does not set the flag.
    if (s.characters.size() >= 6) return true;
  }
  return false;
}

bool hasActionHeavyScenes(const std::vector<tolq::ModelScene>& scenes) {
  for (const tolq::ModelScene& s : scenes) {
    int64_t action = 0;
    int64_t dialogue = 0;
    for (const tolq::ModelEvent& e : s.events) {
      if (e.kind == "action") ++action;
      if (e.kind == "dialogue") ++dialogue;
    }
    // Strictly more than twice as many: with 2 dialogue events 5 actions qualify and 4 do not. A
    // scene without dialogue needs just one action.
    if (action >= 1 && action > 2 * dialogue) return true;
  }
  return false;
}

std::map<std::string, int64_t> buildLocationFreq(const std::vector<tolq::ModelScene>& scenes) {
  std::map<std::string, int64_t> freq;
  for (const tolq::ModelScene& s : scenes) {
    // Scenes without a location id are grouped by their upper-cased slugline, so repeated
    // sluglines still count as one place.
    ++freq[s.location_id.empty() ? parser::ToUpper(s.slugline) : s.location_id];
  }
  return freq;
}

// Returns the n largest counts in descending order, or all of them when there are fewer. It is a
// selection sort stopped after k places: {2, 5, 3} with n = 2 becomes {5, 2, 3}, then {5, 3, 2},
// and is cut to {5, 3}.
std::vector<int64_t> topNValues(const std::map<std::string, int64_t>& counts, size_t n) {
  std::vector<int64_t> values;
  values.reserve(counts.size());
  for (const auto& [key, count] : counts) values.push_back(count);
  const size_t k = std::min(n, values.size());
  for (size_t i = 0; i < k; ++i) {
    size_t best = i;
    for (size_t j = i + 1; j < values.size(); ++j) {
      if (values[j] > values[best]) best = j;
    }
    std::swap(values[i], values[best]);
  }
  values.resize(k);
  return values;
}

Attributed<double> computeContainedLocationPct(const std::vector<tolq::ModelScene>& scenes) {
  double x = 0;
  if (!scenes.empty()) {
    // With 10 scenes spread 4, 2, 1, 1, 1, 1 the top three hold 7, so x is 0.7 and the evidence
    // says 70%. The value stays a fraction despite the Pct in the name.
    int64_t top = 0;
    for (int64_t v : topNValues(buildLocationFreq(scenes), 3)) top += v;
    x = ratio(top, static_cast<int64_t>(scenes.size()));
  }
  return Deterministic(x, {EvidenceRef{"locations", base::Sprintf("%.0f%% of scenes in top-3 locations", 100 * x)}});
}

ProductionFlags computeProductionFlags(const std::vector<tolq::ModelScene>& scenes,
                                       const std::vector<tolqpkg::ModelCharacter>& characters) {
  ProductionFlags f;
  f.child_roles = hasChildRoles(characters);
  f.period_setting = hasPeriodSetting(scenes);
  f.extras_or_crowd_scenes = hasExtrasOrCrowdScenes(scenes);
  f.action_heavy_scenes = hasActionHeavyScenes(scenes);
  f.contained_location_pct = computeContainedLocationPct(scenes);
  return f;
}

std::vector<ActSummary> computeActs(const std::vector<tolq::ModelScene>& scenes, int64_t runtime_ms) {
  if (scenes.empty()) return {};
  const int64_t n = static_cast<int64_t>(scenes.size());
  const int64_t q1 = n / 4;
  // Multiplying before dividing matters for the rounding: 10 scenes give q1 = 2 and q3 = 7, so the
  // acts have 2, 5 and 3 scenes. The third act takes the remainder, which keeps the sum at n; a
  // single scene falls into Act III.
  const int64_t q3 = 3 * n / 4;
  auto act = [&](const char* name, int64_t count) {
    ActSummary a;
    a.name = name;
    a.scene_count = count;
    a.percentage = ratio(count, n);
    // An estimate from the share of scenes, not the sum of their own durations. Each act is cut to
    // whole milliseconds, so the three can add up to slightly less than the runtime.
    a.duration_ms = static_cast<int64_t>(a.percentage * static_cast<double>(runtime_ms));
    return a;
  };
  return {act("Act I", q1), act("Act II", q3 - q1), act("Act III", n - q3)};
}

std::string complexityTier(int64_t unique_locations, int64_t speaking_roles) {
  // Each comparison adds one point, so a value above 20 scores twice. 25 locations and 12 speaking
  // roles make 3 points, "high"; 25 locations alone make 2, "medium"; exactly 10 of each make
  // none, "low".
  const int points = (unique_locations > 10) + (unique_locations > 20) + (speaking_roles > 10) + (speaking_roles > 20);
  if (points >= 3) return "high";
  if (points >= 1) return "medium";
  return "low";
}

coverageMetrics computeMetrics(const tolqpkg::Model& model) {
  coverageMetrics m;
  m.SceneCount = static_cast<int64_t>(model.scenes.size());
  m.CharacterCount = static_cast<int64_t>(model.characters.size());
  m.UniqueLocations = static_cast<int64_t>(model.locations.size());
  for (const tolqpkg::ModelCharacter& c : model.characters) {
    // Anyone who speaks or appears belongs to the cast, but a speaking role takes at least three
    // dialogue lines.
    if (c.dialogue_lines > 0 || c.scene_count > 0) ++m.CastSize;
    if (c.dialogue_lines >= 3) ++m.SpeakingRoles;
  }
  // When no character has lines or scenes recorded, the plain number of characters is used instead
  // of 0.
  if (m.CastSize == 0) m.CastSize = m.CharacterCount;
  std::tie(m.InteriorRatio, m.DayRatio) = computeSceneRatios(model.scenes);
  for (const tolq::ModelScene& s : model.scenes) {
    // Truncated per scene, not on the total: two scenes of 1.9 pages add 2, not 3.
    m.PageCount += static_cast<int64_t>(std::trunc(s.page_count));
    m.RuntimeMs += s.duration_ms;
  }
  m.Acts = computeActs(model.scenes, m.RuntimeMs);
  m.CharacterCards = computeCharacterCards(model.characters);
  m.SceneCards = computeSceneCards(model.scenes);
  m.Flags = computeProductionFlags(model.scenes, model.characters);
  m.ComplexityTier = complexityTier(m.UniqueLocations, m.SpeakingRoles);
  return m;
}

}  // namespace tools::bot::coverage
