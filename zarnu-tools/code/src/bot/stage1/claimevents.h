// The scene events and claim identities of one stage-one attempt: the
// events a scene's compositions place, in placement order, the rule that
// ties a grounded occurrence to one of them, and what the package already
// knows by name (objects, places, parsed characters, the heading's place),
// from which claims take their candidates and proposed ids. Read once per
// attempt before the model is called; read-only afterwards.
//
//   base::Result<std::vector<claimEvent>> events = sceneClaimEvents(committed, scene_id);
//   auto [event, tied] = eventFor(*events, 0, 0, head, {});
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_CLAIMEVENTS_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_CLAIMEVENTS_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/ledger/source_span.h"
#include "tolqprotocol/story/event.h"
#include "tolqprotocol/transaction/committed_read.h"

namespace tools::bot::stage1 {

// One event of the scene; all empty for an occurrence tied to no event.
struct claimEvent {
  std::string id;
  // "action_", "dialogue_", "transition_", "lyric_", "synopsis_" or "".
  std::string kind;
  std::string speaker;
  tolq::EventSourceLines lines;
};

// The ids of the events the compositions place in the scene, first
// placement first, compositions in path order.
base::Result<std::vector<std::string>> sceneEventIDs(const tolq::CommittedStoryData& committed,
                                                     std::string_view scene_id);

// The scene's events in that order.
base::Result<std::vector<claimEvent>> sceneClaimEvents(const tolq::CommittedStoryData& committed,
                                                       std::string_view scene_id);

// The event that holds an occurrence (head and continuation), and whether
// it is tied at all; cue_line and heading_line 0 mean none.
std::pair<claimEvent, bool> eventFor(const std::vector<claimEvent>& events, int64_t cue_line, int64_t heading_line,
                                     const tolq::SourceSpan& head, const std::vector<tolq::SourceSpan>& continuation);

// The binding note of a character registry entry's origin, and whether the
// origin binds ("parsed", "authored", "introduced").
std::pair<std::string, bool> bindNote(std::string_view character_id, std::string_view authored,
                                      std::string_view origin);

// What the package knows by name.
struct claimIdentities {
  // NormalizeObjectName key -> object ids, ascending.
  std::map<std::string, std::vector<std::string>> objects;
  // NormalizeName key -> location id.
  std::map<std::string, std::string> places;
  // NormalizeName key -> character id, binding origins only.
  std::map<std::string, std::string> characters;
  // The heading's current location id, empty when none.
  std::string heading_place;

  // Whether the two phrases name one thing.
  bool sameThing(std::string_view a, std::string_view b) const;
  // The candidate object ids, or no candidates and a new proposed id.
  base::Error objectProposal(std::string_view name, std::vector<std::string>* candidates, std::string* proposed) const;
  // The candidate location ids, or a new proposed id and display name.
  base::Error locationProposal(std::string_view name, std::vector<std::string>* candidates, std::string* proposed,
                               std::string* display) const;
  // ids plus the heading place, sorted.
  std::vector<std::string> locationCandidates(std::vector<std::string> ids) const;
};

// The registries of the package at root, read through a draft that is never
// committed.
base::Result<claimIdentities> readClaimIdentities(const base::Context& ctx, const std::string& root);

// readClaimIdentities and the current id of the scene's location.
base::Result<claimIdentities> sceneClaimIdentities(const base::Context& ctx, const std::string& root,
                                                   std::string_view scene_id, std::string_view location_id);

}  // namespace tools::bot::stage1

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_CLAIMEVENTS_H_
