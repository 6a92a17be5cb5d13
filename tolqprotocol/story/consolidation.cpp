/*
 * Describes the consolidation report and its entry types to jsonx and checks a report before it is
 * written. Validation runs one helper per structured list, and each helper walks its list from
 * index 0 and returns at the first broken entry, so a caller learns of one fault at a time. The
 * two scored lists share a single bound test. The checks look at each entry alone and do not
 * compare entries or lists with one another.
 */
#include "tolqprotocol/story/consolidation.h"

#include <string_view>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

const jsonx::RecordDesc& AutoMerge::JsonFields() {
  // Created once, on first use, and kept until the program ends, so callers may hold on to the
  // reference. The other descriptors here follow the same pattern.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("canonical", &AutoMerge::canonical),
      jsonx::Field("alias", &AutoMerge::alias),
      jsonx::Field("confidence", &AutoMerge::confidence),
      jsonx::Field("strategy", &AutoMerge::strategy),
  });
  return *d;
}

const jsonx::RecordDesc& ConsolidationConflict::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("name1", &ConsolidationConflict::name1),
      jsonx::Field("name2", &ConsolidationConflict::name2),
      jsonx::Field("confidence", &ConsolidationConflict::confidence),
      jsonx::Field("strategy", &ConsolidationConflict::strategy),
  });
  return *d;
}

const jsonx::RecordDesc& LocationMerge::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("canonical", &LocationMerge::canonical),
      jsonx::Field("absorbed", &LocationMerge::absorbed),
  });
  return *d;
}

const jsonx::RecordDesc& LocationAliasCollision::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("location", &LocationAliasCollision::location),
      jsonx::Field("alias", &LocationAliasCollision::alias),
      jsonx::Field("liveLocation", &LocationAliasCollision::live_location),
  });
  return *d;
}

const jsonx::RecordDesc& ConsolidationReport::JsonFields() {
  // With kOmitEmpty on each member an empty report encodes as {}. The omission goes by the list
  // and not by its contents: a list holding one empty string is still written.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("autoMerged", &ConsolidationReport::auto_merged, jsonx::kOmitEmpty),
      jsonx::Field("conflicts", &ConsolidationReport::conflicts, jsonx::kOmitEmpty),
      jsonx::Field("mappingSkips", &ConsolidationReport::mapping_skips, jsonx::kOmitEmpty),
      jsonx::Field("locationMerges", &ConsolidationReport::location_merges, jsonx::kOmitEmpty),
      jsonx::Field("locationMergeSkips", &ConsolidationReport::location_merge_skips, jsonx::kOmitEmpty),
      jsonx::Field("locationAliasCollisions", &ConsolidationReport::location_alias_collisions, jsonx::kOmitEmpty),
  });
  return *d;
}

namespace {

// The shared bound test of the two scored lists. A value that is not a
// number (NaN) is refused as well: it lies inside no bound.
base::Error ValidateConfidence(std::string_view list, size_t index, double value) {
  // Both ends count as inside, so 0 and 1 pass while 1.0001 and -0.25 fail. Written as a positive
  // range test because comparisons with NaN are false; testing value < 0 || value > 1 instead
  // would let NaN through.
  if (value >= 0 && value <= 1) return {};
  return Nonconform("%s[%d] reports confidence %v; the schema bounds it to 0..1", list, index, value);
}

// Checks names, then strategy, then confidence within an entry, and finishes one entry before the
// next. An entry with no canonical and no strategy is therefore reported for its names.
base::Error ValidateAutoMerged(const std::vector<AutoMerge>& merges) {
  for (size_t i = 0; i < merges.size(); ++i) {
    const AutoMerge& m = merges[i];
    if (m.canonical.empty() || m.alias.empty()) {
      return Nonconform("autoMerged[%d] names no canonical or no alias; a merge is between two names", i);
    }
    if (m.strategy.empty()) {
      // Quotes both names, which the check above has already shown to be non-empty.
      return Nonconform(
          "autoMerged[%d] (%s \u2190 %s) records no strategy; the strategy is how a reader judges the merge", i,
          m.canonical, m.alias);
    }
    // The list name passed here becomes the start of the message, as in autoMerged[2], so it has
    // to match the JSON member name.
    if (base::Error err = ValidateConfidence("autoMerged", i, m.confidence)) return err;
  }
  return {};
}

// Follows the same order as the merge list. Two equal names are accepted, since the test asks that
// both be present and not that they differ.
base::Error ValidateConsolidationConflicts(const std::vector<ConsolidationConflict>& conflicts) {
  for (size_t i = 0; i < conflicts.size(); ++i) {
    const ConsolidationConflict& c = conflicts[i];
    if (c.name1.empty() || c.name2.empty()) {
      return Nonconform("conflicts[%d] names fewer than two names; a conflict is between two", i);
    }
    if (c.strategy.empty()) {
      return Nonconform("conflicts[%d] (%s / %s) records no strategy", i, c.name1, c.name2);
    }
    if (base::Error err = ValidateConfidence("conflicts", i, c.confidence)) return err;
  }
  return {};
}

// These entries carry neither a strategy nor a score, so the two names are what there is to check.
base::Error ValidateLocationMerges(const std::vector<LocationMerge>& merges) {
  for (size_t i = 0; i < merges.size(); ++i) {
    if (merges[i].canonical.empty() || merges[i].absorbed.empty()) {
      return Nonconform("locationMerges[%d] names no canonical or no absorbed location", i);
    }
  }
  return {};
}

base::Error ValidateLocationAliasCollisions(const std::vector<LocationAliasCollision>& collisions) {
  for (size_t i = 0; i < collisions.size(); ++i) {
    const LocationAliasCollision& c = collisions[i];
    // One message covers the three members, so it does not tell which of them is empty. An alias
    // equal to live_location is accepted.
    if (c.location.empty() || c.alias.empty() || c.live_location.empty()) {
      return Nonconform(
          "locationAliasCollisions[%d] is incomplete; all three of location, alias and liveLocation identify "
          "the collision",
          i);
    }
  }
  return {};
}

}  // namespace

// The order of these calls decides which fault is reported when several lists are broken: a bad
// third merge wins over a bad first conflict. The first three return early, and the last one's
// result, error or not, is the method's own.
base::Error ConsolidationReport::Validate() const {
  if (base::Error err = ValidateAutoMerged(auto_merged)) return err;
  if (base::Error err = ValidateConsolidationConflicts(conflicts)) return err;
  if (base::Error err = ValidateLocationMerges(location_merges)) return err;
  return ValidateLocationAliasCollisions(location_alias_collisions);
}

}  // namespace tolq
