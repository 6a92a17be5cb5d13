/*
 * Folds parsed locations into one another as declared. ApplyLocationMerge first collects the names
 * that are to be absorbed, then takes the entries one at a time: it refuses an entry or resolves
 * both names to keys of sp.locations, and mergeLocations joins the data, re-points the scenes and
 * erases the absorbed key. Each merge changes the table the next entry is resolved against. The
 * alias helpers keep a location's own name and repeats out of its alias list.
 */
#include "zarnu-tools/code/src/parser/locmerge.h"

#include <algorithm>
#include <optional>
#include <set>

#include "base/format.h"
#include "base/strings.h"
#include "zarnu-tools/code/src/parser/unicode.h"

namespace tools::parser {

namespace {

// An exact key wins even when other keys normalise alike. Otherwise exactly one key must match:
// with the keys "Hall" and "HALL", the name "hall" gives nullopt, which the caller reports as an
// unknown location.
std::optional<std::string> resolveLocationKey(const ParsedScreenplay& sp, const std::string& name) {
  if (sp.locations.count(name)) return name;
  std::string norm = NormalizeLocationName(name);
  if (norm.empty()) return std::nullopt;
  std::optional<std::string> found;
  for (const auto& [key, loc] : sp.locations) {
    if (NormalizeLocationName(key) != norm) continue;
    if (found) return std::nullopt;
    found = key;
  }
  return found;
}

// Both keys must exist and differ: operator[] would create a missing entry, and the erase at the
// end would remove the kept one if they were equal. The absorbed entry is copied, so its name and
// lists outlive that erase.
void mergeLocations(ParsedScreenplay& sp, const std::string& canonical, const std::string& absorbed) {
  ParsedLocation gone = sp.locations[absorbed];
  ParsedLocation& kept = sp.locations[canonical];
  AppendLocationAlias(kept.aliases, kept.name, gone.name);
  for (const std::string& a : gone.aliases) AppendLocationAlias(kept.aliases, kept.name, a);
  // A scene held by both counts once: {1, 3} and {3, 4} give {1, 3, 4} and a scene_count of 3.
  // Page counts, in contrast, are simply added.
  for (int64_t s : gone.scenes) {
    if (std::find(kept.scenes.begin(), kept.scenes.end(), s) == kept.scenes.end()) kept.scenes.push_back(s);
  }
  std::sort(kept.scenes.begin(), kept.scenes.end());
  kept.scene_count = static_cast<int64_t>(kept.scenes.size());
  kept.page_count += gone.page_count;
  for (const std::string& t : gone.time_variations) {
    if (std::find(kept.time_variations.begin(), kept.time_variations.end(), t) == kept.time_variations.end()) {
      kept.time_variations.push_back(t);
    }
  }
  // An empty kind gives way to the other side's, and equal kinds stay. Two different ones, such as
  // "INT" and "EXT", become "INT/EXT".
  if (!gone.kind.empty()) {
    if (kept.kind.empty() || kept.kind == gone.kind) {
      kept.kind = gone.kind;
    } else {
      kept.kind = "INT/EXT";
    }
  }
  // Scenes refer to their location by its name, not by its key, and the comparison is exact. A
  // scene left out here would name a location that is gone from the table.
  for (ParsedScene& scene : sp.scenes) {
    if (scene.location_name == gone.name) scene.location_name = kept.name;
  }
  sp.locations.erase(absorbed);
  sp.metadata.total_locations = static_cast<int64_t>(sp.locations.size());
}

}  // namespace

std::string NormalizeLocationName(std::string_view name) {
  std::vector<std::string> words;
  for (std::string_view w : Fields(name)) words.emplace_back(w);
  return ToUpper(base::Join(words, " "));
}

// Comparison uses the normalised form, but the candidate is stored as spelled, so the first
// spelling stays: after "Old Barn", "old  barn" adds nothing.
void AppendLocationAlias(std::vector<std::string>& aliases, std::string_view own_name, std::string_view candidate) {
  std::string norm = NormalizeLocationName(candidate);
  if (norm.empty() || norm == NormalizeLocationName(own_name)) return;
  for (const std::string& a : aliases) {
    if (NormalizeLocationName(a) == norm) return;
  }
  aliases.emplace_back(candidate);
}

std::vector<std::string> MergeLocationAliases(const std::vector<std::string>& prior, std::string_view name,
                                              const std::vector<std::string>& current) {
  std::vector<std::string> out;
  for (const std::string& a : prior) AppendLocationAlias(out, name, a);
  for (const std::string& a : current) AppendLocationAlias(out, name, a);
  return out;
}

std::vector<std::string> ApplyLocationMerge(ParsedScreenplay& sp, const std::map<std::string, std::string>& merges) {
  std::vector<std::string> skips;
  if (merges.empty()) return skips;
  // Collected before any merge, so the refusal of chains does not depend on entry order. With A ->
  // B and B -> C, A -> B is skipped and B -> C is applied. An entry naming itself stays out of the
  // set, so B -> B does not block A -> B.
  std::set<std::string> declared_absorbed;
  for (const auto& [a, c] : merges) {
    std::string na = NormalizeLocationName(a);
    if (na != NormalizeLocationName(c)) declared_absorbed.insert(na);
  }
  std::vector<tolq::LocationMerge> done;
  for (const auto& [a, c] : merges) {
    if (NormalizeLocationName(a) == NormalizeLocationName(c)) {
      skips.push_back(base::Sprintf("location %q declared merged into itself", a));
      continue;
    }
    if (declared_absorbed.count(NormalizeLocationName(c))) {
      skips.push_back(base::Sprintf(
          "canonical %q in location merge is itself declared absorbed; this entry is skipped (declare the merge you "
          "want directly rather than chaining)",
          c));
      continue;
    }
    // Resolved against the table as earlier merges left it: if "KITCHEN" has just been absorbed, a
    // second entry for "kitchen" is reported as unknown.
    std::optional<std::string> ak = resolveLocationKey(sp, a);
    if (!ak) {
      skips.push_back(base::Sprintf("unknown absorbed location %q in location merge", a));
      continue;
    }
    std::optional<std::string> ck = resolveLocationKey(sp, c);
    if (!ck) {
      skips.push_back(base::Sprintf("unknown canonical location %q in location merge", c));
      continue;
    }
    if (*ak == *ck) {
      skips.push_back(base::Sprintf("location %q declared merged into itself", a));
      continue;
    }
    mergeLocations(sp, *ck, *ak);
    done.push_back({*ck, *ak});
  }
  // The report is created only once a merge has succeeded, and an existing one is added to, so its
  // character results remain.
  if (!done.empty()) {
    if (!sp.consolidations) sp.consolidations.emplace();
    sp.consolidations->location_merges.insert(sp.consolidations->location_merges.end(), done.begin(), done.end());
  }
  return skips;
}

}  // namespace tools::parser
