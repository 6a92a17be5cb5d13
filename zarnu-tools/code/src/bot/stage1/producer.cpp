/*
 * Runs the extraction of one scene under a provider identity and turns its outcome into ledger
 * runs and one committed attempt. A preflight reads the committed state and refuses settled scenes
 * before a model is called; it also supplies the source hash and the id of the attempt being
 * retried. The publish path then extracts through an observing provider, appends the runs, commits
 * the attempt and binds characters, in that order, because the attempt names its run and binding
 * needs committed claims. The preview path shares the preflight and extraction but stops before
 * the writes. Both go through one retry wrapper, and errors carry the partial publication as a
 * payload.
 */
#include "zarnu-tools/code/src/bot/stage1/producer.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "base/strings.h"
#include "base/timefmt.h"
#include "base/ulid.h"
#include "base/utf8.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/stageone/pending_commit.h"
#include "tolqprotocol/stageone/scene_claims.h"
#include "tolqprotocol/transaction/durable_file.h"
#include "zarnu-tools/code/src/bot/stage1/characterbindings.h"
#include "zarnu-tools/code/src/bot/stage1/sampling.h"
#include "zarnu-tools/code/src/decision/questions/questions.h"

namespace tools::bot::stage1 {
namespace {

// Goes into both the attempt's producer identity and the ledger runs, so the two records name the
// same tool.
constexpr char kTool[] = "zarnu-tools";

// Wrapped with %w ahead of the real cause when a run append fails. The object is allocated once
// and not destroyed, so the reference holds until the process ends.
const base::Error& errInferenceNotRecorded() {
  static const base::Error* e =
      new base::Error(base::Error::New("the provider call ran but its inference run could not be recorded"));
  return *e;
}

// The error value of a failed producer run, carrying its publication.
base::Error withPublication(base::Error err, StageOneScenePublication pub) {
  // The message is copied before err is moved into the cause list. Reading it inside the call
  // would depend on argument evaluation order, which C++ leaves open.
  std::string text = err.message();
  return base::Error::WithPayload(std::move(text), StageOnePublishError{std::move(pub)}, {std::move(err)});
}

// Rounds to the nearest micro-dollar, halves away from zero: 0.0123456 becomes 12345.6 and is
// stored as 12346. A plain cast would cut it to 12345.
int64_t micros(double usd) { return static_cast<int64_t>(std::llround(usd * 1000000.0)); }

// The seam's clock counts seconds, hence the factor of 1000. Offset and nanoseconds are zeroed so
// that both clocks give the same form of text, UTC in whole seconds.
std::string attemptTime() {
  const stageOneProducerSeams& s = producerSeams();
  base::Time t = s.now_unix ? base::FromUnixMillis(s.now_unix() * 1000) : base::Now();
  t.offset_seconds = 0;
  t.nanos = 0;
  return base::FormatRFC3339(t);
}

// A seam publisher wins over the standard one. The returned reference may point into the seams
// object, so the seam must not be replaced while an append is using it.
const tolq::StageOneLedgerPublisher& publisher() {
  static const tolq::StageOneLedgerPublisher* standard =
      new tolq::StageOneLedgerPublisher(tolq::publishStoryTransactionFile);
  const stageOneProducerSeams& s = producerSeams();
  return s.publish ? s.publish : *standard;
}

// A provider that is null or does not implement Identifiable fails the cast and is refused like
// one with a blank name. Trimming serves the blank test alone; the values are stored as given.
// ledger_run_id stays unset here, since the run does not exist until the model has been called.
base::Result<tolq::StageOneSceneProducer> stageOneProducer(providers::Provider* provider, const std::string& version,
                                                           const std::string& commit) {
  auto* id = dynamic_cast<providers::Identifiable*>(provider);
  std::string name = id ? id->GetName() : "";
  std::string model = id ? id->GetModel() : "";
  if (!id || base::TrimWhiteSpace(name).empty() || base::TrimWhiteSpace(model).empty() ||
      base::TrimWhiteSpace(version).empty() || base::TrimWhiteSpace(commit).empty()) {
    return base::Error::New("stage 1 scene producer needs provider, model, version, and commit identity");
  }
  tolq::StageOneSceneProducer p;
  p.tool = kTool;
  p.version = version;
  p.commit = commit;
  p.provider = name;
  p.model = model;
  p.prompt = tolq::StageOnePrompt{stageOnePromptID(), std::string(kStageOnePromptVersion)};
  return p;
}

// An unset list and an empty list both count as holding no claims, so a failed attempt that lists
// nothing can be retried.
bool hasIDs(const tolq::StageOneSceneAttempt& a) {
  for (const auto* list : {&a.entity_appearance_ids, &a.object_appearance_ids, &a.location_appearance_ids,
                           &a.relation_candidate_ids, &a.reference_ids}) {
    if (*list && !(*list)->empty()) return true;
  }
  return false;
}

// What an attempt takes over from the committed state: the source hash it will be recorded
// against, and the id of the scene's last attempt, which is empty for a first attempt.
struct preflight {
  std::string source_hash;
  std::string retry_of;
};

// Decides from the scene's last attempt whether a new one may run. A last attempt made on a
// different source hash passes both refusals below and becomes retry_of. For a last attempt on the
// current hash the answer depends on its ids and facets.
base::Result<preflight> stageOneScenePreflight(const base::Context& ctx, const std::string& root,
                                               const std::string& scene_id) {
  base::Result<tolq::StageOneCompletion> report = tolq::ReadStageOneCompletion(ctx, root);
  if (!report.ok()) return base::Errorf("read Stage 1 scene state: %w", report.error());
  const tolq::StageOneSceneReading* reading = nullptr;
  for (const auto& r : report->scenes) {
    if (r.scene_id == scene_id) {
      reading = &r;
      break;
    }
  }
  if (!reading) return base::Errorf("scene %s is absent from committed Stage 1 story data", scene_id);
  if (reading->attempts.empty()) return preflight{report->source_hash, ""};
  const tolq::StageOneSceneAttempt& last = reading->attempts.back();
  // A failed attempt on the current source that lists claims lists the
  // claims an earlier source left (a re-import keeps them); the same-source
  // rule would take every further attempt for a new one, so it cannot be
  // retried until the source changes.
  if (last.source_hash == report->source_hash && last.failure && hasIDs(last)) {
    return base::Errorf("scene %s: its failed attempt keeps earlier claims; retry after the source changes", scene_id);
  }
  // Has to come after the check above: a failed attempt with ids also satisfies alreadyExtracted,
  // and the caller would then be told that the scene is extracted instead of that its attempt
  // failed.
  if (alreadyExtracted(report->source_hash, *reading)) {
    return base::Errorf("scene %s: %w", scene_id, ErrSceneAlreadyExtracted());
  }
  return preflight{report->source_hash, last.id};
}

// Drops the stored run and keeps the error; an empty Error, which tests as false, means success.
base::Error appendRun(const base::Context& ctx, const std::string& root, tolq::LedgerRun run) {
  base::Result<tolq::LedgerRun> r = tolq::appendStageOneInferenceRunWithPublisher(ctx, root, publisher(), run);
  return r.ok() ? base::Error() : r.error();
}

// A run of the attempt at time at, without its id.
tolq::LedgerRun newRun(const std::string& at, const std::string& version, const std::string& provider,
                       const std::string& model, int64_t calls) {
  tolq::LedgerRun run;
  run.at = at;
  run.producer = kTool;
  run.provider = provider;
  run.model = model;
  run.producer_version = version;
  run.calls = calls;
  return run;
}

// Records the presence decisions spent on one attempt as a run of their own, apart from the
// scene's inference run. Zero calls succeed without writing a run, so a gate that asked no model
// leaves no trace in the ledger.
base::Error appendStageOnePresenceRun(const base::Context& ctx, const std::string& root, const std::string& version,
                                      const std::string& at, const PresenceSpend& spend) {
  if (spend.calls == 0) return base::Error();
  tolq::LedgerRun run = newRun(at, version, spend.provider, spend.model, spend.calls);
  base::Result<std::string> id = base::GenerateEntityID("run_");
  if (!id.ok()) return base::Errorf("generate presence run ID: %w", id.error());
  run.id = *id;
  if (spend.cost_usd > 0) run.cost_micros = micros(spend.cost_usd);
  if (spend.policy) {
    // The policy assignment replaces the whole presence value, so the answers must be filled in
    // after it or they would be overwritten.
    run.presence = *spend.policy;
    run.presence->answers = spend.answers;
  }
  if (base::Error err = appendRun(ctx, root, run)) return base::Errorf("record Stage 1 presence decisions: %w", err);
  return base::Error();
}

// Works like the presence run, with the same skip on zero calls, but the classification part is
// set on each run written, together with the predicate version that the answers belong to.
base::Error appendStageOneClassificationRun(const base::Context& ctx, const std::string& root,
                                            const std::string& version, const std::string& at,
                                            const ClassificationSpend& spend) {
  if (spend.calls == 0) return base::Error();
  tolq::LedgerRun run = newRun(at, version, spend.provider, spend.model, spend.calls);
  base::Result<std::string> id = base::GenerateEntityID("run_");
  if (!id.ok()) return base::Errorf("generate classification run ID: %w", id.error());
  run.id = *id;
  if (spend.cost_usd > 0) run.cost_micros = micros(spend.cost_usd);
  run.classification =
      tolq::ClassificationRun{decision::questions::ClassifyPredicateVersion(), spend.reported_provider, spend.answers};
  if (base::Error err = appendRun(ctx, root, run)) return base::Errorf("record Stage 1 classification: %w", err);
  return base::Error();
}

// Records the scene's own model call and returns the run id, which the attempt later stores as
// ledger_run_id. A call that left no outcome still gets a run, just without tokens or cost.
base::Result<std::string> appendStageOneSceneRun(const base::Context& ctx, const std::string& root,
                                                 const std::optional<providers::CallOutcome>& outcome,
                                                 const std::string& at, const tolq::StageOneSceneProducer& producer) {
  tolq::LedgerRun run = newRun(at, producer.version, producer.provider, producer.model, 1);
  base::Result<std::string> id = base::GenerateEntityID("run_");
  if (!id.ok()) return base::Errorf("generate inference run ID: %w", id.error());
  run.id = *id;
  if (outcome) {
    run.prompt_tokens = outcome->usage.prompt_tokens;
    run.completion_tokens = outcome->usage.completion_tokens;
    // The test is whether a cost was reported, not whether it is positive: a reported cost of 0 is
    // stored as 0, while the decision runs above leave out a cost of zero.
    if (outcome->usage.cost) run.cost_micros = micros(*outcome->usage.cost);
  }
  if (base::Error err = appendRun(ctx, root, run)) return base::Errorf("record Stage 1 inference: %w", err);
  return *id;
}

// The failure here can differ from the one passed in, because staging the claims may fail during
// the commit step. Callers must look at this one.
struct committed {
  std::optional<StageOneFailure> failure;
  tolq::LedgerChange change;
};

// Writes one attempt, successful or failed, as one ledger change. Without a failure, claims must
// not be null, since it is staged and read below. A failed extraction that was recorded comes back
// as an ok result with failure set; an error result means that the draft, an id or the commit
// itself went wrong.
base::Result<committed> commitStageOneSceneAttempt(const base::Context& ctx, const std::string& root,
                                                   const std::string& scene_id, const PendingSceneClaims* claims,
                                                   std::optional<StageOneFailure> failure,
                                                   const std::string& source_hash, const std::string& retry_of,
                                                   const std::string& at, const tolq::StageOneSceneProducer& producer,
                                                   const std::optional<tolq::StageOneModelResponse>& response) {
  base::Result<std::unique_ptr<tolq::StoryDataDraft>> draft = tolq::BeginStoryDataDraft(ctx, root);
  if (!draft.ok()) return base::Errorf("begin Stage 1 scene change: %w", draft.error());
  base::Result<std::string> attempt_id = base::GenerateEntityID("attempt_");
  if (!attempt_id.ok()) return base::Errorf("generate scene attempt ID: %w", attempt_id.error());
  tolq::StageOneSceneAttempt attempt;
  attempt.id = *attempt_id;
  attempt.retry_of = retry_of;
  attempt.source_hash = source_hash;
  attempt.at = at;
  attempt.producer = producer;
  attempt.response = response;
  if (!failure) {
    if (base::Error err = StagePendingSceneClaims(ctx, draft->get(), claims)) {
      failure =
          StageOneFailure{"processing_failed", std::nullopt, "", base::Errorf("stage Stage 1 scene claims: %w", err)};
      // A fresh draft replaces the one in which staging failed, so that records staged before the
      // error are not committed along with the failed attempt.
      draft = tolq::BeginStoryDataDraft(ctx, root);
      if (!draft.ok()) return base::Errorf("begin failed Stage 1 scene change: %w", draft.error());
    }
  }
  if (failure) {
    attempt.facets = {"failed", "failed", "failed", "failed", "failed"};
    attempt.failure = tolq::StageOneSceneFailure{failure->code, failure->Error(),
                                                 stageOneFailureRules(failure->code).retryable, failure->contract};
  } else {
    attempt.facets = {"complete", "complete", "complete", "complete", "complete"};
    // Dropped claims lower just their own facet. One dropped object and no dropped relations gives
    // objects "partial" and leaves the others "complete". A kind other than the three tested below
    // changes nothing.
    if (!claims->dropped_relations.empty()) attempt.facets.relations = "partial";
    for (const DroppedClaim& d : claims->dropped_claims) {
      if (d.kind == "entity") attempt.facets.entities = "partial";
      if (d.kind == "object") attempt.facets.objects = "partial";
      if (d.kind == "location") attempt.facets.locations = "partial";
    }
  }
  // The attempt lists every claim the scene holds after it: the records it
  // staged and the claims earlier attempts left that a re-import kept (the
  // commit requires the lists to name the scene's whole claim set). Without
  // earlier claims these are the staged records, or nothing on a failure.
  base::Result<tolq::stageOneSceneClaimIDs> ids = tolq::sceneClaimIDs((*draft)->files, scene_id);
  if (!ids.ok()) return base::Errorf("publish Stage 1 scene claims: %w", ids.error());
  attempt.entity_appearance_ids = ids->entity_appearances;
  attempt.object_appearance_ids = ids->object_appearances;
  attempt.location_appearance_ids = ids->location_appearances;
  attempt.relation_candidate_ids = ids->relation_candidates;
  attempt.reference_ids = ids->references;
  base::Result<std::string> change_id = base::GenerateEntityID("change_");
  if (!change_id.ok()) return base::Errorf("generate scene change ID: %w", change_id.error());
  // Failed attempts go through this same commit, which is what lets the next preflight find them
  // and name them in retry_of.
  base::Result<tolq::LedgerChange> change =
      tolq::CommitPendingExtraction(ctx, draft->get(), scene_id, *change_id, attempt);
  if (!change.ok()) return base::Errorf("publish Stage 1 scene claims: %w", change.error());
  return committed{failure, *change};
}

// Keeps the model's raw answer for the attempt record, cut to the library's limit. An empty answer
// yields no record at all rather than an empty text.
std::optional<tolq::StageOneModelResponse> answerRecord(const std::string& answer) {
  if (answer.empty()) return std::nullopt;
  tolq::StageOneModelResponse r;
  if (answer.size() <= tolq::kStageOneResponseLimit) {
    r.text = answer;
    return r;
  }
  // answer[cut] is the first byte left out, and it exists because the answer is longer than the
  // limit. While it is a UTF-8 continuation byte (10xxxxxx) the cut moves back, so no character is
  // split. If a two-byte é straddles the limit, the byte at cut is 0xA9 and the cut steps back
  // once to 0xC3, which stops the loop; the é is dropped whole.
  size_t cut = tolq::kStageOneResponseLimit;
  while (cut > 0 && (static_cast<unsigned char>(answer[cut]) & 0xC0) == 0x80) --cut;
  r.text = answer.substr(0, cut);
  r.truncated = true;
  return r;
}

base::Result<StageOneScenePublication> publishStageOneSceneAttempt(const base::Context& ctx, StageOnePresence& presence,
                                                                   StageOneClassifier& classifier,
                                                                   const std::string& root, const std::string& scene_id,
                                                                   std::shared_ptr<providers::Provider> provider,
                                                                   PromptRegistry& registry, const std::string& version,
                                                                   const std::string& commit) {
  // Identity and preflight come before the extraction, so a refused scene costs no model call and
  // writes nothing.
  base::Result<tolq::StageOneSceneProducer> producer = stageOneProducer(provider.get(), version, commit);
  if (!producer.ok()) return producer.error();
  base::Result<preflight> pre = stageOneScenePreflight(ctx, root, scene_id);
  if (!pre.ok()) return pre.error();
  auto wrapper = std::make_shared<stageOneObservedProvider>(WithDeterministicSampling(provider));
  // The presence gate and classifier keep running totals that can span several scenes or attempts.
  // Subtracting these snapshots later charges this attempt with its own spend alone.
  PresenceSpend presence_base = presence.Spend();
  ClassificationSpend classify_base = classifier.Spend();
  base::Result<PendingSceneClaims> claims =
      ExtractPendingSceneClaims(ctx, presence, classifier, root, scene_id, wrapper, registry);
  // If the scene model was not reached there is no inference to account for: no run and no attempt
  // are written, and the error returns without a publication.
  if (!wrapper->called()) return claims.error();
  std::optional<StageOneFailure> failure =
      classifyStageOneFailure(claims.ok() ? base::Error() : claims.error(), *wrapper);
  // One time is taken for the three runs and the attempt, so records of the same attempt share the
  // same timestamp.
  std::string at = attemptTime();
  // The three appends do not stop at each other's errors. Each is tried and the errors are joined,
  // so one failed append does not lose the record of the other calls.
  base::Error presence_err =
      appendStageOnePresenceRun(ctx, root, producer->version, at, presence.Spend().since(presence_base));
  base::Error classify_err =
      appendStageOneClassificationRun(ctx, root, producer->version, at, classifier.Spend().since(classify_base));
  base::Result<std::string> run_id = appendStageOneSceneRun(ctx, root, wrapper->outcome(), at, *producer);
  base::Error accounting =
      base::Join(base::Join(presence_err, classify_err), run_id.ok() ? base::Error() : run_id.error());
  if (accounting) {
    base::Error cause = base::Errorf("%w: %w", errInferenceNotRecorded(), accounting);
    // The attempt's own failure stays the last cause, so a decision call
    // that failed before any run could name its model is still told.
    if (failure) cause = base::Join(cause, failure->ToError());
    // Missing accounting turns even a good extraction into a failed attempt: with a failure set,
    // the commit does not stage the claims. The answer is attached because this replaces the
    // earlier failure value.
    failure = StageOneFailure{"inference_accounting_failed", std::nullopt, "", cause};
    failure->response = wrapper->answer();
  }
  // Left empty when the scene run could not be appended; the attempt is then recorded as failed
  // without a run to point to.
  producer->ledger_run_id = run_id.ok() ? *run_id : "";
  StageOneScenePublication pub;
  pub.calls = wrapper->calls();
  base::Result<committed> done =
      commitStageOneSceneAttempt(ctx, root, scene_id, claims.ok() ? &*claims : nullptr, failure, pre->source_hash,
                                 pre->retry_of, at, *producer, answerRecord(wrapper->answer()));
  // No attempt was committed at this point, so the publication holds the observed calls but no
  // change. An accounting error is joined in, since it would otherwise not be told.
  if (!done.ok()) return withPublication(base::Join(accounting, done.error()), std::move(pub));
  pub.change = done->change;
  // Reads the failure returned by the commit, which includes a staging failure that the local
  // variable does not show. The %w keeps it reachable for retryStageOneScene, which picks its
  // re-run by the failure code.
  if (done->failure) {
    return withPublication(base::Errorf("scene extraction failed and was recorded: %w", done->failure->ToError()),
                           std::move(pub));
  }
  pub.dropped_relations = claims->dropped_relations;
  pub.dropped_claims = claims->dropped_claims;
  // Binding follows the commit and does not undo it on error. The publication in that error
  // already has its change and dropped claims, so the caller can tell that the claims were saved.
  base::Result<int64_t> bound = bindParsedCharacters(ctx, root, &*claims);
  if (!bound.ok()) {
    return withPublication(
        base::Errorf("scene claims were published; binding parsed characters failed: %w", bound.error()),
        std::move(pub));
  }
  pub.bound = *bound;
  return pub;
}

// Needs no version or commit, because no producer identity is recorded. The preflight still
// applies, so a settled scene is refused here too. In the result, change stays empty and bound
// stays 0.
base::Result<StageOneScenePublication> previewStageOneSceneAttempt(const base::Context& ctx, StageOnePresence& presence,
                                                                   StageOneClassifier& classifier,
                                                                   const std::string& root, const std::string& scene_id,
                                                                   std::shared_ptr<providers::Provider> provider,
                                                                   PromptRegistry& registry) {
  base::Result<preflight> pre = stageOneScenePreflight(ctx, root, scene_id);
  if (!pre.ok()) return pre.error();
  auto wrapper = std::make_shared<stageOneObservedProvider>(WithDeterministicSampling(provider));
  base::Result<PendingSceneClaims> claims =
      ExtractPendingSceneClaims(ctx, presence, classifier, root, scene_id, wrapper, registry);
  StageOneScenePublication pub;
  pub.calls = wrapper->calls();
  // Unlike the publish path, the error carries a publication even when the scene model was not
  // called.
  if (!wrapper->called()) return withPublication(claims.error(), std::move(pub));
  std::optional<StageOneFailure> failure =
      classifyStageOneFailure(claims.ok() ? base::Error() : claims.error(), *wrapper);
  if (failure) {
    return withPublication(base::Errorf("scene extraction failed and was not saved: %w", failure->ToError()),
                           std::move(pub));
  }
  pub.dropped_relations = claims->dropped_relations;
  pub.dropped_claims = claims->dropped_claims;
  return pub;
}

}  // namespace

// Preflight wraps this with %w behind the scene id, so callers should test with base::Is and not
// compare messages.
const base::Error& ErrSceneAlreadyExtracted() {
  static const base::Error* e =
      new base::Error(base::Error::New("already has a complete or nonempty extraction for unchanged source"));
  return *e;
}

// The pointer refers to the payload held by the error, so copy the publication if it must outlive
// err.
const StageOneScenePublication* PublicationOf(const base::Error& err) {
  const StageOnePublishError* p = base::As<StageOnePublishError>(err);
  return p ? &p->publication : nullptr;
}

// One mutable object for the whole process. Both members start empty, which selects the standard
// publisher and the real clock.
stageOneProducerSeams& producerSeams() {
  static stageOneProducerSeams* s = new stageOneProducerSeams();
  return *s;
}

// Looks at the last attempt alone. With an unchanged hash, one listed claim settles the scene even
// if a facet is "partial", and four complete facets settle it even with no claims, as for a scene
// in which nothing was found. Partial or failed facets without claims leave it open.
bool alreadyExtracted(const std::string& source_hash, const tolq::StageOneSceneReading& reading) {
  if (reading.attempts.empty()) return false;
  const tolq::StageOneSceneAttempt& last = reading.attempts.back();
  if (last.source_hash != source_hash) return false;
  if (hasIDs(last)) return true;
  return last.facets.entities == "complete" && last.facets.objects == "complete" &&
         last.facets.locations == "complete" && last.facets.relations == "complete";
}

// Runs the attempt a second time just when the failure's code allows it and the context is still
// live; other errors, refusals by the preflight among them, return as they are. The attempt runs
// its own preflight again, so after a recorded failure the second publish names the first attempt
// in retry_of.
base::Result<StageOneScenePublication> retryStageOneScene(const base::Context& ctx,
                                                          const stageOneAttemptFunc& attempt) {
  base::Result<StageOneScenePublication> first = attempt();
  if (first.ok()) return first;
  const StageOneFailure* f = AsStageOneFailure(first.error());
  if (!f || !stageOneFailureRules(f->code).retry_in_run || ctx.Done()) return first;
  StageOneFailure retried = *f;
  std::vector<StageOneCall> calls;
  if (const StageOneScenePublication* p = PublicationOf(first.error())) calls = p->calls;
  base::Result<StageOneScenePublication> second = attempt();
  StageOneScenePublication pub;
  if (second.ok()) {
    pub = *second;
  } else if (const StageOneScenePublication* p = PublicationOf(second.error())) {
    pub = *p;
  }
  // Set after the assignments above, which replace pub as a whole. If the second attempt also
  // fails, its error is the one returned and the first failure survives just here.
  pub.retried = retried;
  // Calls of the first attempt come first: one call there and two in the second give a list of
  // three. This holds even if the second error carries no publication.
  calls.insert(calls.end(), pub.calls.begin(), pub.calls.end());
  pub.calls = std::move(calls);
  if (second.ok()) return pub;
  return withPublication(second.error(), std::move(pub));
}

base::Result<StageOneScenePublication> PublishStageOneSceneClaims(const base::Context& ctx, StageOnePresence& presence,
                                                                  StageOneClassifier& classifier,
                                                                  const std::string& root, const std::string& scene_id,
                                                                  std::shared_ptr<providers::Provider> provider,
                                                                  PromptRegistry& registry, const std::string& version,
                                                                  const std::string& commit) {
  // Capturing by reference is sound because retryStageOneScene finishes its attempts before it
  // returns.
  return retryStageOneScene(ctx, [&] {
    return publishStageOneSceneAttempt(ctx, presence, classifier, root, scene_id, provider, registry, version, commit);
  });
}

base::Result<StageOneScenePublication> PreviewStageOneSceneClaims(const base::Context& ctx, StageOnePresence& presence,
                                                                  StageOneClassifier& classifier,
                                                                  const std::string& root, const std::string& scene_id,
                                                                  std::shared_ptr<providers::Provider> provider,
                                                                  PromptRegistry& registry) {
  return retryStageOneScene(
      ctx, [&] { return previewStageOneSceneAttempt(ctx, presence, classifier, root, scene_id, provider, registry); });
}

// Reads the completion report once and applies the same settled test as the preflight. The two can
// still differ: an unknown id is counted here but refused there, and a failed attempt on the
// current source that lists claims is not counted, since its ids make it look settled.
base::Result<int64_t> StageOneScenesToExtract(const base::Context& ctx, const std::string& root,
                                              const std::vector<std::string>& scene_ids) {
  base::Result<tolq::StageOneCompletion> report = tolq::ReadStageOneCompletion(ctx, root);
  if (!report.ok()) return base::Errorf("read Stage 1 scene state: %w", report.error());
  std::set<std::string> extracted;
  for (const auto& r : report->scenes) {
    if (alreadyExtracted(report->source_hash, r)) extracted.insert(r.scene_id);
  }
  int64_t n = 0;
  for (const std::string& id : scene_ids) {
    if (!extracted.count(id)) ++n;
  }
  return n;
}

}  // namespace tools::bot::stage1
