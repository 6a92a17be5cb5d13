/*
 * Maps a question and a target kind to one row of a constant table, or to null when the pair fits
 * no row. ModelDecisionQuestionFor fetches the table through Table and returns a pointer into it.
 * The row then carries the behaviour: callers go through its function pointers, which the small
 * functions above the table bring to one common signature.
 */
#include "tolqprotocol/ledger/model_decision_question.h"

#include "tolqprotocol/core/ids.h"

namespace tolq {

namespace {

// The match is exact and case-sensitive. "none" is an answer of the kind question but not a
// candidate, so it is refused here.
bool ValidKindCandidate(std::string_view candidate) {
  return candidate == "character" || candidate == "place" || candidate == "object";
}

bool ValidRelationCandidate(std::string_view candidate) { return ValidateEntityID(candidate, "relation_"); }

base::Result<ProposalDigestPair> LocationDigest(std::string_view source_hash, const SourceSpan& subject,
                                                std::string_view candidate) {
  // A row's digest pointer passes three values only, so the remaining arguments are fixed here.
  return LocationIdentityEvidenceDigest(source_hash, subject, "existing", candidate, "");
}

base::Result<ProposalDigestPair> ObjectDigest(std::string_view source_hash, const SourceSpan& subject,
                                              std::string_view candidate) {
  return ObjectIdentityEvidenceDigest(source_hash, subject, "existing", candidate, "", "", "");
}

// The designated initializers in Table must follow this member order.
struct QuestionTable {
  ModelDecisionQuestion kind;
  ModelDecisionQuestion location;
  ModelDecisionQuestion object;
  ModelDecisionQuestion relation;
};

const QuestionTable& Table() {
  // Allocated once and never deleted, so row pointers stay valid even while other statics are
  // destroyed at exit.
  static const auto* t = new QuestionTable{
      .kind = {.noun = "kind",
               .positive = "",
               .options = {"character", "place", "object", "none"},
               .distinct = {},
               .distinct_noun = "",
               .valid_candidate = &ValidKindCandidate,
               .digest = &KindEvidenceDigest,
               .retype = true},
      .location = {.noun = "location",
                   .positive = "same",
                   .options = {"same", "related", "neither", "unresolved"},
                   .distinct = {"related", "neither"},
                   .distinct_noun = "distinct-place",
                   .valid_candidate = &ValidateLocationID,
                   .digest = &LocationDigest,
                   .retype = false},
      .object = {.noun = "object",
                 .positive = "same",
                 .options = {"same", "different", "unresolved"},
                 .distinct = {"different"},
                 .distinct_noun = "distinct-object",
                 .valid_candidate = &ValidateObjectID,
                 .digest = &ObjectDigest,
                 .retype = false},
      .relation = {.noun = "relation",
                   .positive = "supported",
                   .options = {"supported", "unsupported", "unresolved"},
                   .distinct = {"unsupported"},
                   .distinct_noun = "unsupported",
                   .valid_candidate = &ValidRelationCandidate,
                   .digest = nullptr,
                   .retype = false},
  };
  return *t;
}

}  // namespace

const ModelDecisionQuestion* ModelDecisionQuestionFor(std::string_view question, std::string_view target_kind) {
  const QuestionTable& t = Table();
  // Without a question the target kind decides alone; "identity" selects the object row.
  if (question.empty()) {
    if (target_kind == "location") return &t.location;
    if (target_kind == "identity") return &t.object;
    if (target_kind == "relation") return &t.relation;
    return nullptr;
  }
  // The same target can yield two rows: "location" gives the location row for an empty question
  // and the kind row here. "relation" falls through to null.
  if (question == "kind") {
    if (target_kind == "entity" || target_kind == "identity" || target_kind == "location" ||
        target_kind == "reference") {
      return &t.kind;
    }
  }
  return nullptr;
}

}  // namespace tolq
