/*
 * Tests a relation candidate from four sides: the order and wording of its validation rules, its
 * JSON decoding, its proposal digests, and the two ways it reaches a package, an ordinary Create
 * and a draft commit. Each test starts from the same conforming candidate,
 * entitytest::AnnaOpensDoor, and changes parts of it, so an expected sentence points at one rule.
 * The first three tests need only values in memory. The last two call entitytest::BindTypes()
 * first and work on a package whose text the candidate's spans must match.
 */
#include "tolqprotocol/entity/relation_candidate.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tolqprotocol/claims/claims_testing.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/errors_testing.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/entity/entity_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/docops.h"
#include "tolqprotocol/store/docstore_testing.h"

namespace tolq {
namespace {

using storetest::TestID;

// Fills in together the fields that rule 8 wants of an accepted candidate, so that a case can call
// this and then break just one of them. The chosen from_id and to_id also stand in the candidate
// lists, since rule 7 refuses a chosen endpoint missing from its list, and the support indexes 0
// and 1 need the fixture's two source spans.
void accept(RelationCandidate& c) {
  c.status = "accepted";
  c.decision_seq = 4;
  c.candidate_from_ids = std::vector<std::string>{TestID("character_", 1)};
  c.candidate_to_ids = std::vector<std::string>{TestID("object_", 1)};
  c.from_id = TestID("character_", 1);
  c.to_id = TestID("object_", 1);
  c.assertion_id = TestID("edge_", 1);
  c.support = RelationTextSupport{"supported", {0, 1}};
}

TEST(RelationCandidateTest, RulesInOrder) {
  const claimstest::TwoScene s = claimstest::MakeTwoScene();
  const std::string line = "Anna opens the old cellar door.";
  const std::string provenance_rule =
      "relation candidate lacks the _provenance of the extraction run that proposed it (input and fingerprint, RFC "
      "0080 §2); a package written before tolqprotocol v0.63.0 must be regenerated";
  // want is the sentence Validate must give, empty when the candidate must conform. The number
  // opening a name is the rule the edit aims at; an edit has to leave the earlier rules satisfied,
  // since the first failing rule is the one reported.
  struct Case {
    const char* name;
    std::function<void(RelationCandidate&)> edit;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"valid", [](RelationCandidate&) {}, ""},
      {"1 id", [](RelationCandidate& c) { c.id = TestID("edge_", 1); },
       "invalid relation candidate identity or source hash"},
      {"1 hash", [](RelationCandidate& c) { c.source_hash = "sha256:" + std::string(63, 'a'); },
       "invalid relation candidate identity or source hash"},
      {"2 no spans", [](RelationCandidate& c) { c.source_spans.clear(); },
       "relation candidate needs evidence and label"},
      {"2 blank label", [](RelationCandidate& c) { c.label = " \t"; }, "relation candidate needs evidence and label"},
      {"3 no provenance", [](RelationCandidate& c) { c.provenance.text.clear(); }, provenance_rule},
      {"3 empty input",
       [](RelationCandidate& c) {
         // The fingerprint here is well formed, 64 lower-case digits, so the refusal comes from
         // the empty input object alone.
         c.provenance.text = R"({"input":{},"fingerprint":"sha256:)" + std::string(64, 'a') + "\"}";
       },
       provenance_rule},
      {"3 upper-case fingerprint",
       [](RelationCandidate& c) {
         c.provenance.text = R"({"input":{"a":1},"fingerprint":"sha256:)" + std::string(64, 'A') + "\"}";
       },
       provenance_rule},
      {"4 end inside a character",
       [&](RelationCandidate& c) {
         // The é takes two bytes, C3 A9, at offsets 3 and 4, so the span [0, 4) ends between them.
         // The span text repeats exactly those four bytes, which leaves the cut character as the
         // only reason to refuse it.
         c.source_spans.push_back({3, "Café noir", 0, 4, "Caf\xC3"});
       },
       "relation candidate has an invalid source span"},
      {"4 span to the end of its line",
       [&](RelationCandidate& c) {
         // The line is 31 bytes long and "door." starts at byte 26, so 31 is an exclusive end
         // equal to the line's length. A bounds check that used < in place of <= would refuse it.
         c.source_spans.push_back({3, line, 26, 31, "door."});
       },
       ""},
      {"4 repeated span", [](RelationCandidate& c) { c.source_spans.push_back(c.source_spans[0]); },
       "relation candidate repeats a source span"},
      {"5 absent index", [](RelationCandidate& c) { c.to_span_index.reset(); },
       "relation endpoints lack exact source occurrences"},
      {"5 index out of range", [](RelationCandidate& c) { c.from_span_index = 2; },
       "relation endpoints lack exact source occurrences"},
      {"5 phrase differs", [](RelationCandidate& c) { c.to_phrase = "door"; },
       "relation endpoints lack exact source occurrences"},
      {"5 both ends at one span",
       [](RelationCandidate& c) {
         // Both endpoints may share one occurrence. Index and phrase change together, because rule
         // 5 compares the phrase with the text of the span at that index.
         c.to_span_index = 0;
         c.to_phrase = "Anna";
       },
       ""},
      {"6 endpoint source",
       [](RelationCandidate& c) {
         c.from_source = RelationEndpointSource{"person", TestID("appear_", 1)};
       },
       "invalid typed relation endpoint appearance"},
      {"6 endpoint reference",
       [](RelationCandidate& c) {
         c.to_source = RelationEndpointSource{"object", TestID("ref_", 1)};
       },
       ""},
      {"7 absent list", [](RelationCandidate& c) { c.candidate_from_ids.reset(); },
       "relation candidate IDs must be a sorted array"},
      {"7 unsorted",
       [](RelationCandidate& c) {
         c.candidate_to_ids = std::vector<std::string>{TestID("object_", 2), TestID("object_", 1)};
       },
       "relation candidate IDs must be a sorted array"},
      {"7 duplicate",
       [](RelationCandidate& c) {
         // Equal neighbours pass the sort check and are caught by the duplicate check, hence a
         // different sentence from the unsorted case.
         c.candidate_to_ids = std::vector<std::string>{TestID("object_", 1), TestID("object_", 1)};
       },
       "invalid or duplicate relation candidate endpoint ID"},
      {"7 not durable", [](RelationCandidate& c) { c.candidate_to_ids = std::vector<std::string>{"Object_1"}; },
       "invalid or duplicate relation candidate endpoint ID"},
      {"7 chosen elsewhere", [](RelationCandidate& c) { c.from_id = TestID("character_", 1); },
       "chosen relation endpoint is absent from candidates"},
      {"8 pending with a decision", [](RelationCandidate& c) { c.decision_seq = 3; },
       "pending relation candidate has a verdict"},
      {"8 accepted", accept, ""},
      {"8 accepted without assertion",
       [](RelationCandidate& c) {
         accept(c);
         c.assertion_id.clear();
       },
       "accepted relation candidate lacks endpoints, decision, or assertion"},
      {"8 unsupported",
       [](RelationCandidate& c) {
         // accept also gives support a value; without it this would dereference an empty optional,
         // which is undefined.
         accept(c);
         c.support->verdict = "unsupported";
       },
       "accepted relation candidate lacks explicit text support"},
      {"8 no support spans",
       [](RelationCandidate& c) {
         accept(c);
         c.support->span_indices.clear();
       },
       "accepted relation candidate lacks explicit text support"},
      {"8 support repeats",
       [](RelationCandidate& c) {
         // Index 0 is in range, so it is the repetition that rule 8 refuses here.
         accept(c);
         c.support->span_indices = {0, 0};
       },
       "relation support references an invalid source span"},
      {"8 refused with support",
       [](RelationCandidate& c) {
         c.status = "refused";
         c.decision_seq = 2;
         c.support = RelationTextSupport{"supported", {0}};
       },
       "terminal relation candidate has inconsistent verdict fields"},
      {"8 status", [](RelationCandidate& c) { c.status = "bound"; }, "unknown relation candidate status \"bound\""},
  };
  for (const Case& c : cases) {
    RelationCandidate r = entitytest::AnnaOpensDoor(s);
    c.edit(r);
    coretest::ExpectNonconformSentence(r.Validate(), c.want, c.name);
  }
}

// Absent and null span indexes decode alike, and rule 5 refuses both; an
// absent or null candidate list fails rule 7.
TEST(RelationCandidateTest, DecodesAbsentAndNullAlike) {
  const claimstest::TwoScene s = claimstest::MakeTwoScene();
  const std::string text = *jsonx::Marshal(entitytest::AnnaOpensDoor(s));
  // Pins the member's exact spelling in the encoding, which the replacements below search for; a
  // find that returned npos would make replace throw std::out_of_range.
  ASSERT_NE(text.find(R"("fromSpanIndex":0,)"), std::string::npos) << text;
  // from is cut out of the encoded text and to is put in its place. from includes the trailing
  // comma, so an empty to removes the whole member and still leaves valid JSON.
  struct Case {
    std::string from, to, want;
  };
  const std::vector<Case> cases = {
      {R"("fromSpanIndex":0,)", R"("fromSpanIndex":null,)", "relation endpoints lack exact source occurrences"},
      {R"("fromSpanIndex":0,)", "", "relation endpoints lack exact source occurrences"},
      {R"("candidateToIds":[],)", R"("candidateToIds":null,)", "relation candidate IDs must be a sorted array"},
      {R"("candidateToIds":[],)", "", "relation candidate IDs must be a sorted array"},
  };
  for (const Case& c : cases) {
    std::string edited = text;
    edited.replace(edited.find(c.from), c.from.size(), c.to);
    RelationCandidate r;
    // Decoding has to succeed: the missing value is kept as an empty optional and left for
    // Validate to refuse.
    ASSERT_FALSE(jsonx::Unmarshal(edited, &r)) << edited;
    coretest::ExpectNonconformSentence(r.Validate(), c.want, edited);
  }
  RelationCandidate back;
  ASSERT_FALSE(jsonx::Unmarshal(text, &back));
  EXPECT_EQ(*jsonx::Marshal(back), text);  // the provenance is kept as it was
}

// The golden digests come from ledger/testdata/proposal_digests.py.
TEST(RelationCandidateTest, ProposalDigestsMatchTheReference) {
  const claimstest::TwoScene s = claimstest::MakeTwoScene();
  RelationCandidate c = entitytest::AnnaOpensDoor(s);
  base::Result<ProposalDigestPair> before = relationProposalDigest(c);
  ASSERT_TRUE(before.ok()) << before.error().message();
  EXPECT_EQ(before->source_digest, "sha256:92a5d68a16cee76f352b701e1e51666397a138e926e95cdfbcdd6a2747dfbeac");
  EXPECT_EQ(before->equivalence_digest, "sha256:e26267f69173307b4f086dcbdcbeb3a95e9f013e2b5612cf5627080d59a69d36");
  c.from_source = RelationEndpointSource{"character", TestID("appear_", 1)};
  c.to_source = RelationEndpointSource{"object", TestID("appear_", 2)};
  base::Result<ProposalDigestPair> after = relationProposalDigest(c);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->source_digest, "sha256:08b12b533c5965d323d9a34e1a1e66bdff02458dee727a7c7b8fd4d664c35480");
  EXPECT_EQ(after->equivalence_digest, "sha256:fa438615aa432cf43b41ea709bc448521bb75e30fb2229f77d285f5709440a05");

  // The equivalence digest ignores the text's hash and the lines' places.
  RelationCandidate moved = entitytest::AnnaOpensDoor(s);
  // Sixty-four 7s are a well-formed hash, so the candidate still validates; Validate alone does
  // not compare it with any text. That lets the test move the hash and the line numbers without a
  // package.
  moved.source_hash = "sha256:" + std::string(64, '7');
  for (SourceSpan& span : moved.source_spans) span.line_number = 40;
  EXPECT_EQ(relationProposalDigest(moved)->equivalence_digest, before->equivalence_digest);
  EXPECT_NE(relationProposalDigest(moved)->source_digest, before->source_digest);

  // The digest runs Validate first, so an empty label gives the conformance error in place of a
  // digest.
  c.label = "";
  base::Result<ProposalDigestPair> invalid = relationProposalDigest(c);
  ASSERT_FALSE(invalid.ok());
  EXPECT_TRUE(base::Is(invalid.error(), ErrNotConform()));
}

TEST(RelationCandidateTest, OrdinarySaveOfARefusedCandidateFails) {
  entitytest::BindTypes();
  const claimstest::TwoScene s = claimstest::MakeTwoScene();
  storetest::TestPackage pkg;  // no ledger: the write guard lets saves through
  // Create checks the candidate's spans against this text, so it must be in the package before the
  // first save.
  pkg.Write("text.fountain", claimstest::kFountain);
  const base::Context ctx = base::Background();
  RelationCandidate pending = entitytest::AnnaOpensDoor(s);
  EXPECT_FALSE(Create(ctx, pkg.root(), pending.id, &pending));
  // The second argument gives this candidate an identifier of its own, so the failure cannot come
  // from a clash with the pending one just stored. With a decision number and no support it passes
  // rule 8, which leaves the ban on saving decided candidates as the cause.
  RelationCandidate refused = entitytest::AnnaOpensDoor(s, 61);
  refused.status = "refused";
  refused.decision_seq = 3;
  base::Error err = Create(ctx, pkg.root(), refused.id, &refused);
  EXPECT_TRUE(base::Is(err, ErrNotConform()));
  EXPECT_NE(err.message().find("terminal relation candidate requires a decision-linked deposit transaction"),
            std::string::npos)
      << err.message();
}

TEST(RelationCandidateTest, DraftCommitChecksPathAndText) {
  entitytest::BindTypes();
  drafttest::TwoScenePackage pkg;
  ASSERT_TRUE(pkg.import().ok()) << pkg.import().error().message();
  const base::Context ctx = base::Background();
  RelationCandidate c = entitytest::AnnaOpensDoor(pkg.story());
  struct Case {
    const char* name;
    std::string path;
    RelationCandidate rec;
    std::string want;
  };
  // "new" is as long as "old", so the byte offsets after it still cut out the same words; what
  // differs is the whole line compared with the Fountain text.
  RelationCandidate shifted = c;
  shifted.source_spans[1].line_text = "Anna opens the new cellar door.";
  const std::string own = "story/relation/candidate/" + c.id + ".json";
  // The record keeps its own identifier and only the path names number 99, so the commit has to
  // compare the two.
  const std::string other = "story/relation/candidate/" + TestID("relation_", 99) + ".json";
  const std::vector<Case> cases = {
      {"another id", other, c,
       "tolq: document does not conform: relation candidate ID differs from snapshot path " + other},
      {"span off the text", own, shifted,
       "tolq: document does not conform: source line 3 does not match Fountain bytes"},
      {"valid", own, c, ""},
  };
  uint64_t n = 10;
  for (const Case& tc : cases) {
    // A new draft per case keeps a rejected file out of the next commit.
    auto draft = BeginStoryDataDraft(ctx, pkg.root());
    ASSERT_TRUE(draft.ok());
    (*draft)->files[tc.path] = claimstest::Encode(tc.rec);
    base::Result<LedgerChange> r = (*draft)->Commit(ctx, drafttest::Change(n++, "authoredEdit"));
    if (tc.want.empty()) {
      EXPECT_TRUE(r.ok()) << tc.name << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r.ok()) << tc.name;
      EXPECT_EQ(r.error().message().substr(0, tc.want.size()), tc.want) << tc.name << ": " << r.error().message();
    }
  }
}

}  // namespace
}  // namespace tolq
