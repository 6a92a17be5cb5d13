/*
 * Asks the decision client whether each pending appearance really stands in its scene, and demotes
 * those it does not confirm. PresenceRecord picks the measured record, NewMeasuredPresence builds
 * a gate from it, and gatePresence then calls Present for one appearance at a time, using
 * entityReference for the refused ones. The gate's spend_ gathers calls, cost and answers across
 * scenes; since cuts one stretch out of that account.
 */
#include "zarnu-tools/code/src/bot/stage1/presence.h"

#include <algorithm>

#include "base/format.h"
#include "base/ulid.h"
#include "zarnu-tools/code/src/decision/questions/questions.h"

namespace tools::bot::stage1 {
namespace {

// Both versions must match: changing either the question or the evidence put before it makes older
// measurements unusable until a new record exists.
bool measuresShippedQuestion(const ::providercatalog::MeasuredModel& r) {
  return r.predicate_version == decision::questions::PresencePredicateVersion() &&
         r.evidence_version == kPresenceEvidenceVersion;
}

// The audit's samePolicy compares these same eight pairs, so a field added here has to be added
// there, or a difference in it goes unseen.
tolq::PresenceRun policyOf(const ::providercatalog::MeasuredModel& r) {
  tolq::PresenceRun p;
  p.policy_version = r.policy_version;
  p.reported_provider = r.reported_provider;
  p.build = r.build;
  p.predicate_version = r.predicate_version;
  p.evidence_assembly_version = r.evidence_version;
  p.cutoff = r.cutoff;
  p.primary_report_digest = r.report_sha256;
  p.holdout_report_digest = r.holdout_report_sha256;
  return p;
}

}  // namespace

// Provider, model and policy stay those of the later account. Answers are only ever appended, so
// the new ones follow the first earlier.answers.size(): 5 calls and 4 answers since 2 and 2 leave
// 3 calls and the last 2 answers. The min keeps the start iterator within the vector if earlier
// holds more.
PresenceSpend PresenceSpend::since(const PresenceSpend& earlier) const {
  PresenceSpend out = *this;
  out.calls = calls - earlier.calls;
  out.cost_usd = cost_usd - earlier.cost_usd;
  out.answers.assign(answers.begin() + static_cast<std::ptrdiff_t>(std::min(earlier.answers.size(), answers.size())),
                     answers.end());
  return out;
}

const base::Error& ErrNoPresenceRecord() {
  // Allocated once and never deleted, so the reference stays valid even while other statics are
  // destroyed at exit.
  static const base::Error* e =
      new base::Error(base::Error::New("no measured record for the shipped presence question"));
  return *e;
}

base::Result<::providercatalog::MeasuredModel> PresenceRecord(const ::providercatalog::Catalog& catalog) {
  std::vector<::providercatalog::MeasuredModel> found;
  for (const auto& m : catalog.measured_models) {
    if (measuresShippedQuestion(m)) found.push_back(m);
  }
  if (found.empty()) return ErrNoPresenceRecord();
  // Several matches are an error, since taking the first would let catalog order decide which
  // cutoff applies.
  if (found.size() > 1) {
    return base::Errorf("%d measured records name the shipped presence question; one must be chosen", found.size());
  }
  return found[0];
}

base::Result<std::shared_ptr<MeasuredPresence>> NewMeasuredPresence(std::shared_ptr<decision::Client> client,
                                                                    const ::providercatalog::MeasuredModel& record) {
  if (!measuresShippedQuestion(record)) {
    return base::Errorf("presence record %s measured %s/%s, the shipped question is %s/%s", record.policy_version,
                        record.predicate_version, record.evidence_version,
                        decision::questions::PresencePredicateVersion(), kPresenceEvidenceVersion);
  }
  auto gate = std::shared_ptr<MeasuredPresence>(new MeasuredPresence());
  gate->client_ = std::move(client);
  gate->record_ = record;
  gate->spend_.provider = record.provider;
  // Set at creation, so the account names its policy even if no appearance is ever asked about.
  gate->spend_.policy = policyOf(record);
  return gate;
}

base::Result<bool> MeasuredPresence::Present(const base::Context& ctx, std::string_view scene_text,
                                             const tolq::EntityAppearance& appearance) {
  // Counted before the request, so a failed call shows in the account. Calls can therefore exceed
  // the stored answers.
  ++spend_.calls;
  decision::Request req;
  req.state = decision::NewState(std::string(scene_text));
  req.questions["presence"] = decision::questions::PresenceQuestion(appearance.name);
  base::Result<decision::Response> resp = client_->Choice(ctx, req);
  if (!resp.ok()) return base::Errorf("decide presence of %q: %w", appearance.name, resp.error());
  // Cost and model are booked before the answer is looked up, because a response without a
  // "presence" answer has still been paid for.
  spend_.cost_usd += resp->cost;
  if (!resp->model.empty()) spend_.model = resp->model;
  auto it = resp->answers.find("presence");
  if (it == resp->answers.end()) return base::Errorf("decide presence of %q: no answer", appearance.name);
  const decision::Choice& c = it->second;
  auto p = c.probabilities.find("present");
  // A missing probability counts as 0, which fails any cutoff above zero even when the chosen
  // option is "present".
  double present_p = p == c.probabilities.end() ? 0 : p->second;
  // The cutoff was measured for one provider and build, so an answer from another one is refused
  // however sure it is. The bound is inclusive: at a cutoff of 0.9, a probability of 0.9 passes
  // and 0.89 does not.
  bool present = resp->provider == record_.reported_provider && resp->model == record_.build && c.option == "present" &&
                 present_p >= record_.cutoff;
  tolq::PresenceAnswer a;
  a.scene_id = appearance.scene_id;
  a.name = appearance.name;
  // The audit finds the appearance or reference again by scene, line, start, end and name, so
  // these are copied unchanged. Refused answers are stored as well.
  a.subject = {appearance.line_number, appearance.line_text, appearance.start_byte, appearance.end_byte,
               appearance.source_phrase};
  a.choice = c.option;
  a.probabilities = c.probabilities;
  a.reported_provider = resp->provider;
  a.model = resp->model;
  a.present = present;
  spend_.answers.push_back(std::move(a));
  return present;
}

base::Result<bool> unmeasuredPresence::Present(const base::Context&, std::string_view, const tolq::EntityAppearance&) {
  return false;
}

// Takes over the appearance's span and name unchanged, which lets the audit match the reference to
// its refused answer. Validate runs last, once all fields are set.
base::Result<tolq::Reference> entityReference(const tolq::EntityAppearance& a) {
  base::Result<std::string> id = base::GenerateEntityID("ref_");
  if (!id.ok()) return base::Errorf("generate reference ID: %w", id.error());
  tolq::Reference r;
  r.id = *id;
  r.scene_id = a.scene_id;
  r.event_id = a.event_id;
  r.source_hash = a.source_hash;
  r.line_number = a.line_number;
  r.line_text = a.line_text;
  r.start_byte = a.start_byte;
  r.end_byte = a.end_byte;
  r.source_phrase = a.source_phrase;
  r.continuation_spans = a.continuation_spans;
  r.referent_kind = "entity";
  r.name = a.name;
  r.entity_kind = a.entity_kind;
  r.candidate_ids = std::vector<std::string>{};
  r.status = "pending";
  if (base::Error err = r.Validate()) return base::Errorf("reference at line %d: %w", r.line_number, err);
  return r;
}

// Kept appearances hold their order, and new references go after those already in claims. An error
// returns before the kept list is stored: entity_appearances is then as it was, while references
// may already have grown.
base::Error gatePresence(const base::Context& ctx, StageOnePresence& gate, std::string_view scene_text,
                         PendingSceneClaims* claims) {
  std::vector<tolq::EntityAppearance> kept;
  for (const tolq::EntityAppearance& a : claims->entity_appearances) {
    base::Result<bool> present = gate.Present(ctx, scene_text, a);
    if (!present.ok()) return base::Errorf("presence at line %d: %w", a.line_number, present.error());
    if (*present) {
      kept.push_back(a);
      continue;
    }
    base::Result<tolq::Reference> r = entityReference(a);
    if (!r.ok()) return r.error();
    claims->references.push_back(std::move(*r));
  }
  claims->entity_appearances = std::move(kept);
  return base::Error();
}

}  // namespace tools::bot::stage1
