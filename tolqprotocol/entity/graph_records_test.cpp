/*
 * Checks the rules of the graph records by starting from valid ones, changing one thing at a time
 * and comparing the error text. Most cases call Validate directly and expect exact messages, so
 * rewording an error in the code means changing it here. The last test goes through the store's
 * prepare step and through decision staging, to show that stamping comes before validation and
 * that a staged assertion can be replaced.
 */
#include "tolqprotocol/entity/graph_records.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/entity/decision_staging.h"
#include "tolqprotocol/entity/entity_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/store/prepare.h"

namespace tolq {
namespace {

using storetest::TestID;

// The message of a plain validation error; "" for none.
std::string msg(const base::Error& err) { return err ? err.message() : ""; }

// The valid starting point for the model cases. Origin is left empty, so Stamp sets it to "llm",
// which is what makes candidate_id and provenance required.
GraphAssertion modelAssertion() {
  GraphAssertion a;
  a.id = TestID("edge_", 1);
  a.type = "ner_relation";
  a.from = TestID("character_", 1);
  a.to = TestID("object_", 1);
  a.evidence = std::vector<std::string>{TestID("scene_", 1)};
  a.body.text = R"({"label":"opens"})";
  a.candidate_id = TestID("relation_", 1);
  a.provenance.text = R"({"run":"x"})";
  a.Stamp();
  return a;
}

GraphAssertion authoredAssertion() {
  GraphAssertion a = modelAssertion();
  // Set after modelAssertion has already stamped the record, so the "llm" filled in there is
  // replaced. Candidate and provenance must then go and a positive action number come in, or the
  // authored rules refuse it.
  a.origin = "authored";
  a.candidate_id.clear();
  a.provenance.text.clear();
  a.authored_action_seq = 7;
  a.type = "ner_relation";
  return a;
}

TEST(GraphRecordsTest, DurableIdentifiers) {
  struct Case {
    std::string id;
    bool want;
  };
  // The refused ids each break one rule: 25 characters where 26 are needed, no letters before the
  // underscore, a capital letter, and no underscore at all.
  const std::vector<Case> cases = {
      {TestID("scene_", 1), true},
      {TestID("ref_", 1), true},
      {TestID("appear_", 1), true},
      {"scene_" + std::string(25, '0'), false},
      {"_" + std::string(26, '0'), false},
      {"Scene_" + std::string(26, '0'), false},
      {"scene" + std::string(26, '0'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(isDurableEntityID(c.id), c.want) << c.id;
}

TEST(GraphRecordsTest, AssertionRules) {
  struct Case {
    const char* name;
    std::function<GraphAssertion()> make;
    std::string want;
  };
  // Cases hold functions rather than records, so each one builds a fresh assertion and no edit
  // carries over to the next.
  const std::vector<Case> cases = {
      {"model", modelAssertion, ""},
      {"authored", authoredAssertion, ""},
      {"empty origin becomes llm and needs a candidate",
       [] {
         GraphAssertion a = authoredAssertion();
         a.origin.clear();
         // The second Stamp finds an empty origin and writes "llm", so a record with authored
         // fields is now judged by the model rules and fails.
         a.Stamp();
         return a;
       },
       "model relation assertion requires candidateId and model provenance only"},
      {"authored with empty provenance",
       [] {
         GraphAssertion a = authoredAssertion();
         // An empty object is still a value, so the authored rule refuses it where absent or null
         // provenance would pass.
         a.provenance.text = "{}";
         return a;
       },
       "authored relation assertion requires authoredActionSeq without candidateId or model provenance"},
      {"id",
       [] {
         GraphAssertion a = modelAssertion();
         a.id = "edge_1";
         return a;
       },
       "graph assertion id \"edge_1\" is not edge_ + 26 Crockford characters"},
      {"observation kind",
       [] {
         GraphAssertion a = modelAssertion();
         a.type = "placement";
         return a;
       },
       "type \"placement\" is not an assertion-kind member of the RFC 0049 §6.4 enum"},
      {"interaction fails version 2",
       [] {
         GraphAssertion a = modelAssertion();
         // A valid assertion kind, so the kind test lets it through and the version 2 rule is the
         // one that answers.
         a.type = "interaction";
         return a;
       },
       "version 2 assertion must be ner_relation"},
      {"endpoints",
       [] {
         GraphAssertion a = modelAssertion();
         // The lowercase prefix is fine; the part after the underscore is not 26 characters long.
         a.to = "object_x";
         return a;
       },
       "assertion endpoints \"" + TestID("character_", 1) + "\" -> \"object_x\" are not durable IDs"},
      {"character evidence",
       [] {
         GraphAssertion a = modelAssertion();
         // Accepted, because an assertion's evidence may be any durable id and not just a scene.
         a.evidence = std::vector<std::string>{TestID("character_", 2)};
         return a;
       },
       ""},
      {"evidence",
       [] {
         GraphAssertion a = modelAssertion();
         a.evidence = std::vector<std::string>{"scene 1"};
         return a;
       },
       "assertion evidence \"scene 1\" is not a durable ID — evidence is references only"},
      {"no body",
       [] {
         GraphAssertion a = modelAssertion();
         // Empty raw text is not an object, so this stops at the body test; the next case, "{}",
         // gets one step further and stops at the label.
         a.body.text.clear();
         return a;
       },
       "assertion requires a body"},
      {"empty body fails on the label",
       [] {
         GraphAssertion a = modelAssertion();
         a.body.text = "{}";
         return a;
       },
       "version 2 relation assertion requires body.label"},
      {"version",
       [] {
         GraphAssertion a = modelAssertion();
         // Changed after Stamp has run and not stamped again, so the old number reaches Validate.
         a.schema_version = "1.0.0";
         return a;
       },
       "unsupported assertion schema version \"1.0.0\""},
      {"origin",
       [] {
         GraphAssertion a = modelAssertion();
         a.origin = "person";
         return a;
       },
       "unsupported assertion origin \"person\""},
  };
  for (const Case& c : cases) {
    base::Error err = c.make().Validate();
    EXPECT_EQ(msg(err), c.want) << c.name;
    // Validate returns plain errors for assertions; the non-conformance mark is added when the
    // store writes, as the last test shows.
    EXPECT_FALSE(base::Is(err, ErrNotConform())) << c.name;  // plain errors
  }
}

TEST(GraphRecordsTest, RunObservationContextAndCorrectionRules) {
  GraphRun run;
  run.id = TestID("run_", 1);
  run.at = "2026-05-01T10:00:00Z";
  run.producer = "graph";
  run.producer_version = "1";
  run.input.state_digest = "sha256:" + std::string(64, 'c');
  GraphObservation obs;
  obs.type = "co_appearance";
  obs.run = run.id;
  obs.a = TestID("character_", 1);
  obs.b = TestID("character_", 2);
  // Needed for the observation to pass, since Validate refuses an origin other than
  // "deterministic". It also supplies the empty evidence list seen in the JSON at the end.
  obs.Stamp();
  GraphContext ctx;
  ctx.context.text = R"({"tolq":"https://example.invalid/tolq#"})";
  ctx.directional = {{"ner_relation", true}};
  GraphCorrection corr;
  corr.previous_assertion_id = TestID("edge_", 1);
  corr.kind = "retract";
  corr.action_seq = 3;
  corr.Stamp();

  struct Case {
    const char* name;
    std::function<base::Error()> validate;
    std::string want;
  };
  // The returned function holds its own copies of the valid record and of the edit, and copies the
  // record again on each call, so the shared starting record is never changed. The two helpers
  // below work the same way.
  auto runWith = [&](std::function<void(GraphRun&)> f) {
    return [=] {
      GraphRun r = run;
      f(r);
      return r.Validate();
    };
  };
  auto obsWith = [&](std::function<void(GraphObservation&)> f) {
    return [=] {
      GraphObservation o = obs;
      f(o);
      return o.Validate();
    };
  };
  auto corrWith = [&](std::function<void(GraphCorrection&)> f) {
    return [=] {
      GraphCorrection c = corr;
      f(c);
      return c.Validate();
    };
  };
  const std::vector<Case> cases = {
      {"run", runWith([](GraphRun&) {}), ""},
      {"run id", runWith([](GraphRun& r) { r.id = "run_"; }),
       "graph run id \"run_\" is not run_ + 26 Crockford characters"},
      {"run time", runWith([](GraphRun& r) { r.at = "noon"; }), "graph run at \"noon\" is not RFC 3339: "},
      {"run producer", runWith([](GraphRun& r) { r.producer_version.clear(); }),
       "graph run requires producer and producerVersion"},
      {"run upper-case digest", runWith([](GraphRun& r) { r.input.state_digest = "sha256:" + std::string(64, 'C'); }),
       "graph run stateDigest \"sha256:" + std::string(64, 'C') + "\" is not sha256:<64 hex>"},
      {"run negative", runWith([](GraphRun& r) { r.manifest.observations = -1; }),
       "graph run manifest.observations -1 is negative"},
      {"observation", obsWith([](GraphObservation&) {}), ""},
      {"observation kind", obsWith([](GraphObservation& o) { o.type = "ner_relation"; }),
       "type \"ner_relation\" is not an observation-kind member of the RFC 0049 §6.4 enum"},
      {"observation origin", obsWith([](GraphObservation& o) { o.origin = "llm"; }),
       "observation origin \"llm\" is not \"deterministic\""},
      {"observation run", obsWith([](GraphObservation& o) { o.run = "run_x"; }),
       "observation run \"run_x\" is not run_ + 26 Crockford characters"},
      {"observation character evidence",
       obsWith([](GraphObservation& o) { o.evidence = std::vector<std::string>{TestID("character_", 1)}; }),
       "observation evidence \"" + TestID("character_", 1) + "\" is not a scene id — evidence is references only"},
      {"context", [&] { return ctx.Validate(); }, ""},
      {"context without @context members",
       [&] {
         GraphContext c = ctx;
         // An empty object is refused although it parses, because the context needs at least one
         // member.
         c.context.text = "{}";
         return c.Validate();
       },
       "graph context requires @context and tolq:directional"},
      {"correction", corrWith([](GraphCorrection&) {}), ""},
      {"retract without action", corrWith([](GraphCorrection& c) { c.action_seq = 0; }),
       "tolq: document does not conform: invalid graph correction identity or action"},
      {"retract naming a replacement",
       corrWith([](GraphCorrection& c) { c.replacement_assertion_id = TestID("edge_", 2); }),
       "tolq: document does not conform: retraction cannot name a replacement"},
      {"supersede itself", corrWith([](GraphCorrection& c) {
         c.kind = "supersede";
         // Well formed as an edge id, so it is the test for a distinct replacement that refuses
         // it.
         c.replacement_assertion_id = c.previous_assertion_id;
       }),
       "tolq: document does not conform: supersession needs a distinct replacement assertion"},
      {"supersede", corrWith([](GraphCorrection& c) {
         c.kind = "supersede";
         c.replacement_assertion_id = TestID("edge_", 2);
       }),
       ""},
      {"correction kind", corrWith([](GraphCorrection& c) { c.kind = "undo"; }),
       "tolq: document does not conform: unknown graph correction kind \"undo\""},
  };
  for (const Case& c : cases) {
    // A prefix, since a time's parse error follows its message.
    const std::string got = msg(c.validate());
    // Valid cases need their own branch: the prefix comparison below would accept any message when
    // the expected text is empty.
    if (c.want.empty()) {
      EXPECT_EQ(got, "") << c.name;
    } else {
      EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.name << ": " << got;
    }
  }
  // Pins the member order and the stamped values byte for byte.
  EXPECT_EQ(*jsonx::Marshal(obs),
            R"({"schemaVersion":"1.0.0","type":"co_appearance","origin":"deterministic","run":")" + run.id +
                R"(","a":")" + obs.a + R"(","b":")" + obs.b + R"(","evidence":[]})");
}

TEST(GraphRecordsTest, WritesStampThenValidate) {
  // Has to come before Lookup and the draft calls, which need the graph types bound.
  entitytest::BindTypes();
  storetest::TestPackage pkg;
  const base::Context ctx = base::Background();
  GraphAssertion interaction = modelAssertion();
  interaction.type = "interaction";
  // Clearing the version shows that prepare stamps first. Without the stamp the error would be
  // about an unsupported version, since that test comes before the one on the type.
  interaction.schema_version.clear();
  base::Result<Registration> reg = Lookup<GraphAssertion>();
  ASSERT_TRUE(reg.ok());
  base::Result<std::string> bytes = prepare(ctx, Class::kWriteOnce, interaction.id, &interaction, {}, *reg);
  ASSERT_FALSE(bytes.ok());
  base::Error err = bytes.error();
  // The same rule that gave a plain error from Validate now carries the non-conformance mark, and
  // its message is searched for as a part of the wrapped text.
  ASSERT_TRUE(base::Is(err, ErrNotConform())) << msg(err);
  EXPECT_NE(msg(err).find("version 2 assertion must be ner_relation"), std::string::npos) << msg(err);

  // Decision staging replaces a write-once assertion already in the draft;
  // callers that must not overwrite one look for its path first.
  auto draft = BeginStoryDataDraft(ctx, pkg.root());
  ASSERT_TRUE(draft.ok());
  GraphAssertion a = modelAssertion();
  // An engaged error means failure, so ASSERT_FALSE here says that staging succeeded.
  ASSERT_FALSE(stageDecisionDocument(ctx, draft->get(), a.id, a));
  a.body.text = R"({"label":"slams"})";
  // Same id as before, hence the same path in the draft, but with a different label.
  ASSERT_FALSE(stageDecisionDocument(ctx, draft->get(), a.id, a));
  const std::string stored = (*draft)->files.at("graph/assertion/" + a.id + ".json").str();
  // The word "slams" is in the second body alone, so finding it proves that the later write won.
  EXPECT_NE(stored.find("slams"), std::string::npos) << stored;
}

}  // namespace
}  // namespace tolq
