// Object memberships: an individual object recorded as one member of a
// group object, stored as an authored graph assertion
// (graph/assertion/<id>.json) labelled "member_of" from the member to the
// group that cites the one object appearance whose bound "member" decision
// established it:
//
//   {"schemaVersion": "2.0.0", "id": "edge_...", "type": "ner_relation", "origin": "authored",
//    "from": "object_<member>", "to": "object_<group>", "evidence": ["appear_..."],
//    "body": {"label": "member_of"}, "authoredActionSeq": 42}
//
// A graph assertion is a membership when its origin is "authored", its
// body's label is "member_of" and both ends are "object_" identifiers; a
// membership cites exactly one "appear_" identifier. A membership is written
// once and never changed.
//
// ReadObjectMemberships takes the story-transaction lock shared while it
// reads; the rest work on a draft that belongs to one caller.
//
//   base::Result<std::vector<tolq::ObjectMembership>> m = tolq::ReadObjectMemberships(ctx, root);
#ifndef TOLQPROTOCOL_DECISION_OBJECT_MEMBERSHIP_H_
#define TOLQPROTOCOL_DECISION_OBJECT_MEMBERSHIP_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/entity/graph_records.h"
#include "tolqprotocol/entity/object_appearance.h"
#include "tolqprotocol/story/story_index.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

struct ObjectAppearanceAdjudication;

// One committed membership.
struct ObjectMembership {
  std::string member_id;      // "memberId": the assertion's "from"
  std::string group_id;       // "groupId": its "to"
  std::string assertion_id;   // "assertionId": its "id"
  std::string appearance_id;  // "appearanceId": its one evidence entry
  int64_t action_seq = 0;     // "actionSeq": its "authoredActionSeq"

  static const jsonx::RecordDesc& JsonFields();
};

// The memberships of the package's committed story data, sorted by
// assertion ID (empty when there are none). The committed read's error
// (no committed state, the lock) and the first decoding error of a graph
// file are returned, with no partial list.
base::Result<std::vector<ObjectMembership>> ReadObjectMemberships(const base::Context& ctx, const std::string& root);

// One graph file: none for a path outside "graph/assertion/*.json" or an
// assertion that is no membership; the assertion when it is one. "%w:
// invalid committed graph assertion %s" (the path) for an assertion that
// does not decode, fails its Validate or lies under another ID's name;
// "%w: object membership %s does not cite one appearance" (the ID). Both
// wrap ErrNotConform().
base::Result<std::optional<GraphAssertion>> decodeObjectMembership(std::string_view path, std::string_view bytes);

// The object id must be listed in the index ("%w: object %s is absent from
// the story index", ErrChanged()), have a valid profile in the draft (its
// read or validation error) of identity kind kind ("%w: object %s is not an
// %s object", ErrNotConform()).
base::Error requireIndexedObjectKind(const StoryDataDraft* draft, const StoryIndex& index, std::string_view id,
                                     std::string_view kind);

// Stages the membership of a bound "member" decision: appearance is the
// bound record, seq the decision's Seq. Nothing when the draft already
// holds a membership of the same member and group; "%w: membership
// assertion ID already exists" (ErrAlreadyExists()) when the assertion's
// path is taken; a decoding error of any graph file of the draft.
base::Error stageObjectMembership(const base::Context& ctx, StoryDataDraft* draft, const StoryFileMap& files,
                                  const ObjectAppearance& appearance, int64_t seq,
                                  const ObjectAppearanceAdjudication& adjudication);

}  // namespace tolq

#endif  // TOLQPROTOCOL_DECISION_OBJECT_MEMBERSHIP_H_
