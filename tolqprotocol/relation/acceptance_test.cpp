// Acceptance, refusal, "unresolved" and endpoint links of relation
// candidates on a committed two-scene package: the documents each writes,
// the ledger records with their numbering, and the refusals.
#include "tolqprotocol/relation/acceptance.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/entity/entity_testing.h"
#include "tolqprotocol/entity/graph_records.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/relation/adjudication.h"
#include "tolqprotocol/relation/relation_testing.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/transaction/publish.h"
#include "tolqprotocol/transaction/transaction_testing.h"

namespace tolq {
namespace {

using relationtest::RelationPackage;
using storetest::TestID;

const base::Context kCtx = base::Background();

std::string Message(const base::Result<LedgerChange>& r) { return r.ok() ? "ok" : r.error().message(); }

// A link of the "from" side to the bound "Anna" appearance.
RelationCandidateEndpointLinks LinkFrom(const RelationPackage& pkg, uint64_t n) {
  RelationCandidateEndpointLinks l;
  l.candidate_id = pkg.candidate().id;
  l.from = RelationEndpointLink{pkg.anna(), {"character", pkg.story().s.anna.id}};
  l.actor = "ana";
  l.actor_type = "person";
  l.at = "2026-01-03T04:05:06Z";
  l.change_id = TestID("change_", n);
  return l;
}

TEST(RelationAcceptance, WritesTheAssertionTheCandidateAndTheNumberedDecision) {
  RelationPackage pkg;
  pkg.RaiseTop(41);
  const int64_t top = 41;  // the highest sequence number: action 42, change 43, outcome 44
  base::Result<LedgerChange> c = AcceptRelationCandidate(kCtx, pkg.root(), pkg.Acceptance(3));
  ASSERT_TRUE(c.ok()) << c.error().message();
  const Ledger ledger = pkg.ReadLedger();
  const LedgerAction& action = ledger.actions.back();
  EXPECT_EQ(action.seq, top + 1);
  EXPECT_EQ(action.kind, "accept");
  EXPECT_EQ(action.target.kind, "relation");
  EXPECT_EQ(action.target.id, pkg.candidate().id);
  EXPECT_EQ(action.note, "reads right");
  ASSERT_TRUE(action.proposal.has_value());
  const ProposalDigestPair digests = *relationProposalDigest(pkg.candidate());
  EXPECT_EQ(*action.proposal,
            (LedgerProposal{"relation", pkg.candidate().id, digests.source_digest, digests.equivalence_digest}));
  EXPECT_EQ(c->seq, top + 2);
  EXPECT_EQ(c->action_seq, top + 1);
  EXPECT_EQ(c->kind, "relationDeposit");
  EXPECT_EQ(ledger.changes.back(), *c);
  ASSERT_FALSE(ledger.outcomes.empty());
  EXPECT_EQ(ledger.outcomes.back().seq, top + 3);
  EXPECT_EQ(ledger.outcomes.back().status, "landed");
  EXPECT_EQ(ledger.outcomes.back().change_seq, top + 2);

  const RelationCandidate accepted = pkg.ReadCandidate(pkg.candidate().id);
  EXPECT_EQ(accepted.status, "accepted");
  EXPECT_EQ(accepted.decision_seq, top + 1);
  EXPECT_EQ(accepted.from_id, pkg.anna());
  EXPECT_EQ(accepted.to_id, pkg.door());
  EXPECT_EQ(accepted.assertion_id, TestID("edge_", 3));
  EXPECT_EQ(accepted.support->span_indices, (std::vector<int64_t>{0, 1}));

  GraphAssertion a;
  ASSERT_FALSE(jsonx::Unmarshal(pkg.Committed("graph/assertion/" + TestID("edge_", 3) + ".json"), &a));
  EXPECT_EQ(a.type, "ner_relation");
  EXPECT_EQ(a.origin, "llm");
  EXPECT_EQ(a.from, pkg.anna());
  EXPECT_EQ(a.to, pkg.door());
  EXPECT_EQ(a.evidence, (std::vector<std::string>{pkg.story().s.scene1}));
  EXPECT_EQ(a.candidate_id, pkg.candidate().id);
  EXPECT_EQ(*jsonx::MarshalDeterministic(a.provenance), *jsonx::MarshalDeterministic(pkg.candidate().provenance));
  EXPECT_EQ(*jsonx::MarshalDeterministic(a.body), R"({"label":"opens"})");

  // A second decision on the decided candidate is a conflict.
  base::Result<LedgerChange> again = AcceptRelationCandidate(kCtx, pkg.root(), pkg.Acceptance(4));
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(base::Is(again.error(), ErrChanged()));
  EXPECT_EQ(again.error().message(),
            "tolq: document changed since it was loaded: relation candidate already has a verdict");
}

TEST(RelationAcceptance, RefusalsBeforeAndInsideTheCommit) {
  struct Case {
    const char* name;
    std::function<void(RelationCandidateAcceptance&)> change;
    std::string message;
  };
  const std::string bad = "tolq: document does not conform: ";
  RelationPackage pkg;
  const std::string anna = pkg.anna(), door = pkg.door();
  const std::vector<Case> cases = {
      {"model without evidence", [](auto& a) { a.actor_type = "model"; },
       bad + "relation model evidence must match a model actor"},
      {"person with evidence", [](auto& a) { a.model_evidence = LedgerModelDecision{}; },
       bad + "relation model evidence must match a model actor"},
      {"blank actor", [](auto& a) { a.actor = " \t"; }, bad + "invalid relation acceptance identity or actor"},
      {"bad assertion id", [](auto& a) { a.assertion_id = "edge_1"; },
       bad + "invalid relation acceptance identity or actor"},
      {"bad time", [](auto& a) { a.at = "yesterday"; }, bad + "relation acceptance time is not RFC 3339"},
      {"from listed only as to", [&](auto& a) { a.from_id = door; },
       bad + "accepted relation endpoints were not proposed"},
      {"provenance differs", [](auto& a) { a.provenance.text = R"({"input":{"scene":"x"},"fingerprint":"y"})"; },
       bad + "relation acceptance provenance differs from the candidate's recorded provenance"},
      {"model on unlinked endpoints",
       [](auto& a) {
         a.actor_type = "model";
         a.model_evidence = LedgerModelDecision{};
       },
       bad + "model relation acceptance needs linked source-bound endpoints"},
  };
  const std::string before = pkg.Committed(relationtest::CandidatePath(pkg.candidate().id));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RelationCandidateAcceptance a = pkg.Acceptance(3);
    c.change(a);
    base::Result<LedgerChange> r = AcceptRelationCandidate(kCtx, pkg.root(), a);
    EXPECT_EQ(Message(r), c.message);
    EXPECT_TRUE(!r.ok() && base::Is(r.error(), ErrNotConform()));
  }
  EXPECT_EQ(pkg.Committed(relationtest::CandidatePath(pkg.candidate().id)), before);
  EXPECT_EQ(pkg.ReadLedger().changes.size(), 2u);

  // Provenance equal to the candidate's passes.
  RelationCandidateAcceptance same = pkg.Acceptance(3);
  same.provenance = pkg.candidate().provenance;
  EXPECT_EQ(Message(AcceptRelationCandidate(kCtx, pkg.root(), same)), "ok");
}

TEST(RelationAcceptance, TheCallersPublisherPublishesTheAcceptance) {
  {
    RelationPackage pkg;
    int calls = 0;
    StoryPublishFunc counting = [&calls](const base::Context& ctx, const std::string& root, StoryReadSession* s,
                                         std::string_view bp, std::string_view bd, std::string_view tp,
                                         std::string_view td) {
      ++calls;
      return publishStorySnapshotTarget(ctx, root, s, bp, bd, tp, td);
    };
    EXPECT_EQ(Message(acceptRelationCandidateWithPublisher(kCtx, pkg.root(), counting, pkg.Acceptance(3))), "ok");
    EXPECT_EQ(calls, 1);
  }
  // A failed publication leaves nothing of the acceptance.
  for (bool publish_first : {false, true}) {
    SCOPED_TRACE(publish_first ? "publisher fails after publishing" : "publisher fails at once");
    RelationPackage pkg;
    const std::string before = pkg.Committed(relationtest::CandidatePath(pkg.candidate().id));
    base::Result<LedgerChange> r = acceptRelationCandidateWithPublisher(
        kCtx, pkg.root(), txntest::StoppingPublisher(publish_first), pkg.Acceptance(3));
    EXPECT_EQ(Message(r), "publication stopped");
    EXPECT_EQ(pkg.ReadLedger().changes.size(), 2u);
    EXPECT_EQ(pkg.Committed(relationtest::CandidatePath(pkg.candidate().id)), before);
  }
}

TEST(RelationAcceptance, AnExistingAssertionIDIsRefused) {
  RelationPackage pkg;
  const std::string path = "graph/assertion/" + TestID("edge_", 3) + ".json";
  pkg.Edit(3, [&](std::map<std::string, std::string>& files) {
    GraphAssertion a;
    a.id = TestID("edge_", 3);
    a.type = "interaction";
    a.origin = "authored";
    a.from = pkg.anna();
    a.to = pkg.door();
    a.body.text = R"({"label":"holds"})";
    a.authored_action_seq = 1;
    files[path] = *jsonx::MarshalIndent(a, "  ");
  });
  ASSERT_FALSE(pkg.Committed(path).empty());
  RelationCandidateAcceptance a = pkg.Acceptance(4);
  a.assertion_id = TestID("edge_", 3);
  base::Result<LedgerChange> r = AcceptRelationCandidate(kCtx, pkg.root(), a);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), ErrAlreadyExists()));
  EXPECT_EQ(r.error().message(), "tolq: document already exists: relation assertion ID already exists");
}

TEST(RelationAcceptance, ALinkedEndpointKeepsItsIdentity) {
  RelationPackage pkg;
  ASSERT_EQ(Message(LinkRelationCandidateEndpoints(kCtx, pkg.root(), LinkFrom(pkg, 3))), "ok");
  // Bob is listed but not proposed: propose him too, then try to accept him.
  const std::string bob = pkg.story().s.bob;
  pkg.Edit(4, [&](std::map<std::string, std::string>& files) {
    RelationCandidate c = pkg.ReadCandidate(pkg.candidate().id);
    c.candidate_from_ids->push_back(bob);
    std::sort(c.candidate_from_ids->begin(), c.candidate_from_ids->end());
    files[relationtest::CandidatePath(c.id)] = claimstest::Encode(c);
  });
  RelationCandidateAcceptance a = pkg.Acceptance(5);
  a.from_id = bob;
  EXPECT_EQ(Message(AcceptRelationCandidate(kCtx, pkg.root(), a)),
            "tolq: document does not conform: accepted relation endpoints differ from resolved identities");
  EXPECT_EQ(Message(AcceptRelationCandidate(kCtx, pkg.root(), pkg.Acceptance(5))), "ok");
}

// A model's acceptance of a candidate whose two endpoints are linked, on a
// ledger that holds the model's inference run.
TEST(RelationAcceptance, AModelAcceptsWithEvidenceAboutTheCandidatesOwnSpans) {
  RelationPackage pkg;
  const claimstest::TwoScene& s = pkg.story().s;
  ObjectAppearance door = entitytest::CellarDoor(s);
  door.candidate_object_ids = std::vector<std::string>{pkg.door()};
  door.status = "bound";
  door.object_id = pkg.door();
  door.decision_seq = 1;
  RelationCandidate linked = pkg.candidate();
  linked.from_source = RelationEndpointSource{"character", s.anna.id};
  linked.from_id = pkg.anna();
  linked.to_source = RelationEndpointSource{"object", door.id};
  linked.to_id = pkg.door();
  pkg.Edit(3, [&](std::map<std::string, std::string>& files) {
    files["story/object/appearance/" + door.id + ".json"] = claimstest::Encode(door);
    files[relationtest::CandidatePath(linked.id)] = claimstest::Encode(linked);
  });
  LedgerRun run;
  run.id = TestID("run_", 1);
  run.at = "2026-01-03T00:00:00Z";
  run.producer = "zarnu-tools";
  run.provider = "stand-in";
  run.model = "judge-1";
  run.calls = 1;
  pkg.AddRun(run);

  LedgerModelDecision evidence;
  evidence.run_id = run.id;
  evidence.candidate_id = linked.id;
  evidence.choice = "supported";
  evidence.probabilities = {{"supported", 0.9}, {"unsupported", 0.05}, {"unresolved", 0.05}};
  evidence.provider = "stand-in";
  evidence.requested_model = "judge-1";
  evidence.model = "judge-1";
  evidence.predicate_version = "relation-v1";
  evidence.policy_version = "policy-v1";
  evidence.same_threshold = 0.7;
  evidence.same_probability = 0.9;
  evidence.evidence_assembly_version = "assembly-v1";
  evidence.primary_report_digest = "sha256:" + std::string(64, '1');
  evidence.holdout_report_digest = "sha256:" + std::string(64, '2');
  evidence.source_hash = linked.source_hash;
  evidence.subject = linked.source_spans[0];
  evidence.candidate_evidence = {linked.source_spans[1]};
  evidence.proposal_digest = "sha256:" + std::string(64, '0');  // replaced by the proposal's

  RelationCandidateAcceptance a = pkg.Acceptance(5);
  a.actor = "zarnu-tools";
  a.actor_type = "model";
  a.model_evidence = evidence;
  a.model_evidence->candidate_evidence = linked.source_spans;  // the "from" span too
  EXPECT_EQ(Message(AcceptRelationCandidate(kCtx, pkg.root(), a)),
            "tolq: document does not conform: relation model evidence is not the candidate's source spans");
  a.model_evidence = evidence;
  base::Result<LedgerChange> c = AcceptRelationCandidate(kCtx, pkg.root(), a);
  ASSERT_TRUE(c.ok()) << c.error().message();
  const LedgerAction action = pkg.ReadLedger().actions.back();
  ASSERT_TRUE(action.model_decision.has_value());
  EXPECT_EQ(action.model_decision->proposal_digest, relationProposalDigest(linked)->source_digest);
  EXPECT_EQ(action.model_decision->proposal_digest, action.proposal->source_digest);
}

TEST(RelationAdjudication, RefusalAndUnresolvedAppendActionAndChangeOnly) {
  for (const char* verdict : {"refused", "unresolved"}) {
    SCOPED_TRACE(verdict);
    RelationPackage pkg;
    pkg.RaiseTop(41);
    const Ledger before = pkg.ReadLedger();
    const int64_t top = 41;  // action 42, change 43, no outcome
    base::Result<LedgerChange> c = AdjudicateRelationCandidate(kCtx, pkg.root(), pkg.Verdict(3, verdict));
    ASSERT_TRUE(c.ok()) << c.error().message();
    const Ledger ledger = pkg.ReadLedger();
    EXPECT_EQ(ledger.actions.back().seq, top + 1);
    EXPECT_EQ(ledger.actions.back().kind, std::string(verdict) == "refused" ? "refuse" : "unresolved");
    EXPECT_EQ(ledger.actions.back().note, "not in the text");
    EXPECT_EQ(c->seq, top + 2);
    EXPECT_EQ(c->action_seq, 0);
    EXPECT_EQ(c->kind, "adjudication");
    EXPECT_EQ(ledger.outcomes.size(), before.outcomes.size());
    const RelationCandidate decided = pkg.ReadCandidate(pkg.candidate().id);
    EXPECT_EQ(decided.status, verdict);
    EXPECT_EQ(decided.decision_seq, top + 1);

    base::Result<LedgerChange> again = AdjudicateRelationCandidate(kCtx, pkg.root(), pkg.Verdict(4, verdict));
    ASSERT_FALSE(again.ok());
    EXPECT_TRUE(base::Is(again.error(), ErrChanged()));
  }
}

TEST(RelationAdjudication, Refusals) {
  RelationPackage pkg;
  EXPECT_EQ(Message(AdjudicateRelationCandidate(kCtx, pkg.root(), pkg.Verdict(3, "accepted"))),
            "tolq: document does not conform: invalid relation candidate decision");
  EXPECT_EQ(Message(AdjudicateRelationCandidate(kCtx, pkg.root(), pkg.Verdict(3, "pending"))),
            "tolq: document does not conform: invalid relation candidate decision");
  RelationCandidateAdjudication late = pkg.Verdict(3, "refused");
  late.at = "2026-01-03 04:05:06";
  EXPECT_EQ(Message(AdjudicateRelationCandidate(kCtx, pkg.root(), late)),
            "tolq: document does not conform: relation candidate decision time is not RFC 3339");
  // A candidate whose scene left the story index.
  pkg.Edit(3, [&](std::map<std::string, std::string>& files) {
    const RelationCandidate c = pkg.ReadCandidate(pkg.candidate().id);
    RelationCandidate moved = c;
    moved.id = TestID("relation_", 61);
    moved.scene_id = TestID("scene_", 9);
    files[relationtest::CandidatePath(moved.id)] = claimstest::Encode(moved);
  });
  RelationCandidateAdjudication gone = pkg.Verdict(4, "refused");
  gone.candidate_id = TestID("relation_", 61);
  base::Result<LedgerChange> r = AdjudicateRelationCandidate(kCtx, pkg.root(), gone);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), ErrNotConform())) << r.error().message();
}

TEST(RelationAdjudication, AModelVerdictOnAnUnchangedRefusedProposalIsVetoed) {
  RelationPackage pkg;
  base::Result<LedgerChange> refused = AdjudicateRelationCandidate(kCtx, pkg.root(), pkg.Verdict(3, "refused"));
  ASSERT_TRUE(refused.ok()) << refused.error().message();
  const int64_t refusal = refused->action_seq != 0 ? refused->action_seq : refused->seq - 1;
  // Extraction proposes the same relation again under a new id.
  const std::string again = TestID("relation_", 62);
  pkg.Edit(4, [&](std::map<std::string, std::string>& files) {
    RelationCandidate c = pkg.candidate();
    c.id = again;
    files[relationtest::CandidatePath(again)] = claimstest::Encode(c);
  });
  RelationCandidateAdjudication system = pkg.Verdict(5, "unresolved");
  system.candidate_id = again;
  system.actor_type = "system";
  base::Result<LedgerChange> r = AdjudicateRelationCandidate(kCtx, pkg.root(), system);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), ErrChanged()));
  EXPECT_EQ(r.error().message(),
            base::Sprintf("tolq: document changed since it was loaded: unchanged relation proposal is vetoed by "
                          "decision %d",
                          refusal));
  // A person may still decide it.
  system.actor_type = "person";
  EXPECT_EQ(Message(AdjudicateRelationCandidate(kCtx, pkg.root(), system)), "ok");
}

TEST(RelationEndpointLinks, ALinkRefinesTheDigestAndKeepsTheCandidatePending) {
  RelationPackage pkg;
  pkg.RaiseTop(41);
  const int64_t top = 41;  // action 42, change 43, outcome 44
  base::Result<LedgerChange> c = LinkRelationCandidateEndpoints(kCtx, pkg.root(), LinkFrom(pkg, 3));
  ASSERT_TRUE(c.ok()) << c.error().message();
  const Ledger ledger = pkg.ReadLedger();
  const LedgerAction& action = ledger.actions.back();
  EXPECT_EQ(action.kind, "link");
  EXPECT_EQ(action.seq, top + 1);
  ASSERT_TRUE(action.proposal.has_value());
  EXPECT_EQ(action.proposal->source_digest, relationProposalDigest(pkg.candidate())->source_digest);
  EXPECT_FALSE(action.refined_proposal_digest.empty());
  EXPECT_NE(action.refined_proposal_digest, action.proposal->source_digest);
  EXPECT_EQ(c->kind, "endpointLink");
  EXPECT_EQ(c->action_seq, top + 1);
  EXPECT_EQ(ledger.outcomes.back().seq, top + 3);
  const RelationCandidate linked = pkg.ReadCandidate(pkg.candidate().id);
  EXPECT_EQ(linked.status, "pending");
  EXPECT_EQ(linked.from_id, pkg.anna());
  ASSERT_TRUE(linked.from_source.has_value());
  EXPECT_EQ(linked.from_source->id, pkg.story().s.anna.id);
  EXPECT_EQ(action.refined_proposal_digest, relationProposalDigest(linked)->source_digest);

  // The side is linked now: another link of it is a conflict.
  base::Result<LedgerChange> again = LinkRelationCandidateEndpoints(kCtx, pkg.root(), LinkFrom(pkg, 4));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "tolq: document changed since it was loaded: relation endpoint already linked");
}

TEST(RelationEndpointLinks, Refusals) {
  RelationPackage pkg;
  RelationCandidateEndpointLinks none = LinkFrom(pkg, 3);
  none.from.reset();
  EXPECT_EQ(Message(LinkRelationCandidateEndpoints(kCtx, pkg.root(), none)),
            "tolq: document does not conform: invalid relation endpoint link");
  // A chosen identity other than the link's.
  pkg.Edit(3, [&](std::map<std::string, std::string>& files) {
    RelationCandidate c = pkg.candidate();
    c.candidate_from_ids = std::vector<std::string>{pkg.story().s.bob, pkg.anna()};
    std::sort(c.candidate_from_ids->begin(), c.candidate_from_ids->end());
    c.from_id = pkg.story().s.bob;
    files[relationtest::CandidatePath(c.id)] = claimstest::Encode(c);
  });
  EXPECT_EQ(Message(LinkRelationCandidateEndpoints(kCtx, pkg.root(), LinkFrom(pkg, 4))),
            "tolq: document changed since it was loaded: relation endpoint already linked");
  // A valid "from" with a failing "to" commits nothing.
  pkg.Edit(5, [&](std::map<std::string, std::string>& files) {
    files[relationtest::CandidatePath(pkg.candidate().id)] = claimstest::Encode(pkg.candidate());
  });
  RelationCandidateEndpointLinks both = LinkFrom(pkg, 6);
  both.to = RelationEndpointLink{pkg.door(), {"object", TestID("appear_", 99)}};
  EXPECT_EQ(Message(LinkRelationCandidateEndpoints(kCtx, pkg.root(), both)),
            "tolq: document does not conform: relation endpoint appearance is absent");
  EXPECT_EQ(pkg.ReadLedger().changes.size(), 4u);
}

}  // namespace
}  // namespace tolq
