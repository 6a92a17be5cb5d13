// ConsolidationReport is the story document "story/consolidation.json": what
// the screenplay importer decided while it consolidated character names and
// applied location merges (the merges it made on its own, the similar pairs
// it left for a person, the mapping entries and location merges it skipped,
// the location merges it applied). Every member is omitted when its list is
// empty, so an empty report encodes as {}. A plain value; safe to share
// between threads while nobody changes it.
//
//   tolq::ConsolidationReport r;
//   r.auto_merged.push_back({"BOB", "Bob", 0.95, "case_insensitive"});
//   if (base::Error err = r.Validate()) { ... }   // wraps tolq::ErrNotConform()
#ifndef TOLQPROTOCOL_STORY_CONSOLIDATION_H_
#define TOLQPROTOCOL_STORY_CONSOLIDATION_H_

#include <string>
#include <vector>

#include "base/error.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// One merge the importer made by itself: alias was folded into canonical.
struct AutoMerge {
  std::string canonical;  // "canonical": the surviving name
  std::string alias;      // "alias": the name merged into it
  double confidence = 0;  // "confidence": the similarity score, 0 to 1
  std::string strategy;   // "strategy": the matching strategy that scored it

  static const jsonx::RecordDesc& JsonFields();
};

// A pair of similar character names that was not merged.
struct ConsolidationConflict {
  std::string name1;      // "name1"
  std::string name2;      // "name2"
  double confidence = 0;  // "confidence": 0 to 1
  std::string strategy;   // "strategy"

  static const jsonx::RecordDesc& JsonFields();
};

// A location merge that was applied.
struct LocationMerge {
  std::string canonical;  // "canonical": the location that remains
  std::string absorbed;   // "absorbed": the location merged into it

  static const jsonx::RecordDesc& JsonFields();
};

// An alias of a location that collides with another, live location.
struct LocationAliasCollision {
  std::string location;       // "location": the location holding the alias
  std::string alias;          // "alias"
  std::string live_location;  // "liveLocation": the live location it collides with

  static const jsonx::RecordDesc& JsonFields();
};

struct ConsolidationReport {
  std::vector<AutoMerge> auto_merged;                             // "autoMerged"
  std::vector<ConsolidationConflict> conflicts;                   // "conflicts"
  std::vector<std::string> mapping_skips;                         // "mappingSkips": never validated
  std::vector<LocationMerge> location_merges;                     // "locationMerges"
  std::vector<std::string> location_merge_skips;                  // "locationMergeSkips": never validated
  std::vector<LocationAliasCollision> location_alias_collisions;  // "locationAliasCollisions"

  static const jsonx::RecordDesc& JsonFields();

  // No error when the report may be written; else the first failure, in the
  // order autoMerged, conflicts, locationMerges, locationAliasCollisions, each
  // from index 0, wrapping ErrNotConform().
  base::Error Validate() const;
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORY_CONSOLIDATION_H_
