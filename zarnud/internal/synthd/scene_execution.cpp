// The run of one admitted scene-read record: each line brought to
// "recorded" (an attempt fixed in the journal before the engine sees it,
// accepted, rendered, saved as the line's voice take, recorded), then the
// scene take assembled. Every step writes its outcome to the journal before
// the next begins, so a run cut short is picked up from what it holds.
#include <optional>
#include <string>

#include "synth/error.h"
#include "synth/wire.h"
#include "tolqprotocol/media/voice_take.h"
#include "zarnud/internal/synthd/log.h"
#include "zarnud/internal/synthd/scene_assembly.h"
#include "zarnud/internal/synthd/scene_runtime.h"
#include "zarnud/internal/synthd/tableread.h"
#include "zarnud/internal/synthd/takes.h"

namespace zarnud::synthd {

namespace {

// A marker that Run() recognises: the run stops at once and the record is not finished, as if the
// process had ended there.
const base::Error& errOwnerInterrupted() {
  static const base::Error* e = new base::Error(base::Error::New("scene read owner interrupted"));
  return *e;
}

// A step's outcome: the record state to finish with and the error.
struct Step {
  // Matters only when err is set. Empty means no particular state, which finish() turns into
  // indeterminate.
  std::string state;
  base::Error err;
};

Step fail(std::string_view state, base::Error err) { return {std::string(state), std::move(err)}; }

}  // namespace

// Carries one record through its steps with a private copy of the view. Each journal change sends
// the revision last seen and replaces the summary with the journal's answer, so a reference into
// the summary's lines must not be used after a transition.
class SceneExecution {
 public:
  SceneExecution(SceneReadRuntime* rt, sceneread::ExecutionView view) : rt_(rt), view_(std::move(view)) {}

  const sceneread::Summary& summary() const { return view_.summary; }
  const sceneread::ExecutionView& view() const { return view_; }

  // Asks the runtime's fault hook, if one is set, whether to stop at the named point; without a
  // hook it does nothing.
  base::Error checkpoint(std::string_view name) {
    if (rt_->fault() && rt_->fault()(name)) return errOwnerInterrupted();
    return {};
  }

  // Takes the line up wherever the journal left it. If a run stopped after saving a take but
  // before recording it, the next run finds the take here and records it without asking the engine
  // to render.
  Step line(size_t i, bool submit) {
    const sceneread::LineSummary& ls = view_.summary.lines[i];
    if (ls.state == sceneread::kLineRecorded) return {};
    if (ls.state == sceneread::kLinePending || ls.state == sceneread::kLineFailedNoWork) {
      // Without leave to submit, the line is passed over without error. Run() later sees that it
      // is not recorded and finishes the record as partial.
      if (!submit) return {};
      Step accepted = accept(i);
      if (accepted.err) return accepted;
    }
    // The line is looked up again because accept() may have replaced the summary that ls refers
    // to.
    if (!view_.summary.lines[i].generation_id.empty()) {
      base::Result<std::optional<std::string>> saved = SavedSceneLine(ctx(), i, view_);
      if (!saved.ok()) return fail(sceneread::kPartial, saved.error());
      if (*saved) return record(i, **saved);
    }
    // Any state other than accepted, such as an intent left by an interrupted run, needs the
    // engine's receipt before the render can be awaited.
    if (view_.summary.lines[i].state != sceneread::kLineAccepted) {
      Step attached = attach(i);
      if (attached.err) return attached;
    }
    return capture(i);
  }

  void finish(std::string_view state) {
    // Once the context is done the record is left as it stands, for a later run to continue.
    if (ctx().Done()) return;
    (void)rt_->journal().Finish(ctx(), view_.summary.id, view_.summary.revision,
                                state.empty() ? sceneread::kIndeterminate : state);
  }

 private:
  const base::Context& ctx() const { return rt_->context(); }

  base::Error transition(size_t i, std::string_view state, const std::string& generation_id,
                         const std::string& content_hash, const std::string& engine_digest,
                         const std::optional<sceneread::ReceiptProof>& proof) {
    base::Result<sceneread::Summary> next =
        rt_->journal().Transition(ctx(), view_.summary.id, view_.summary.revision, static_cast<int64_t>(i), state,
                                  generation_id, content_hash, engine_digest, proof);
    if (!next.ok()) return next.error();
    // Replaced only on success. The next change needs the new revision, and later steps read the
    // new attempt and digests from here.
    view_.summary = std::move(*next);
    return {};
  }

  // Describes the line as the summary shows it now, so it must be built after the transition that
  // set the attempt and before the next one.
  sceneread::ReceiptProof proof(size_t i, std::string_view source, const std::string& generation_id,
                                const std::string& content_hash = "") const {
    const sceneread::LineSummary& ls = view_.summary.lines[i];
    sceneread::ReceiptProof p;
    p.source = std::string(source);
    p.attempt = ls.attempt;
    p.task_digest = ls.task_digest;
    p.engine_request_digest = ls.engine_request_digest;
    p.generation_id = generation_id;
    p.take_id = ls.take_id;
    p.media_id = ls.media_id;
    p.content_hash = content_hash;
    return p;
  }

  // Rebuilds the request of the attempt already in the journal, hence no + 1 as in accept().
  synth::Request current(size_t i) const {
    return SceneEngineRequest(view_.plan, view_.summary, i, view_.summary.lines[i].attempt);
  }

  bool local(size_t i) const {
    const std::optional<sceneread::Render>& render = view_.plan.lines[i].render;
    return render && render->provider.provider == "local";
  }

  // The order guards against paying twice. The intent, with the request's digest, is in the
  // journal before the engine is called, so a run cut off in between leaves a trace that attach()
  // can follow instead of submitting blindly.
  Step accept(size_t i) {
    if (base::Error err = checkpoint("before_intent")) return fail("", err);
    // The new attempt is one above the recorded one: after attempt 1 failed without work, this
    // builds attempt 2.
    synth::Request request = SceneEngineRequest(view_.plan, view_.summary, i, view_.summary.lines[i].attempt + 1);
    base::Result<std::string> digest = synth::Digest(request);
    if (!digest.ok()) return fail(sceneread::kPartial, digest.error());
    if (base::Error err = transition(i, sceneread::kLineIntent, "", "", *digest, std::nullopt)) {
      return fail(sceneread::kIndeterminate, err);
    }
    if (base::Error err = checkpoint("after_intent")) return fail("", err);
    base::Result<synth::Generation> g = rt_->engine().Accept(ctx(), request);
    if (!g.ok()) return rejected(i, g.error());
    if (base::Error err = checkpoint("after_accept")) return fail("", err);
    // The engine's answer must match the request before its id is written down; otherwise the line
    // stays at intent.
    if (!ExactSceneGeneration(*digest, *g, request)) return fail(sceneread::kIndeterminate, sceneread::ErrConflict());
    if (base::Error err =
            transition(i, sceneread::kLineAccepted, g->id, "", "", proof(i, sceneread::kSourceEngine, g->id))) {
      return fail("", err);
    }
    return {};
  }

  Step rejected(size_t i, const base::Error& refusal) {
    const synth::Error* e = synth::Find(refusal);
    // Only an explicit statement that no provider work was done makes the line eligible for a new
    // attempt. Any other refusal leaves it indeterminate, and a later run goes through attach()
    // rather than accept().
    if (e != nullptr && e->no_provider_work) {
      if (base::Error err = transition(i, sceneread::kLineFailedNoWork, "", "", "",
                                       proof(i, sceneread::kSourceAcceptRejectedNoWork, ""))) {
        return fail(sceneread::kIndeterminate, err);
      }
      return fail(sceneread::kPartial, refusal);
    }
    if (base::Error err = transition(i, sceneread::kLineIndeterminate, "", "", "", std::nullopt)) {
      return fail(sceneread::kIndeterminate, err);
    }
    return fail(sceneread::kIndeterminate, refusal);
  }

  // Looks for the engine's receipt of an attempt whose outcome the journal does not know. If there
  // is one, the line becomes accepted and capture() can follow; it never submits anything.
  Step attach(size_t i) {
    base::Result<std::optional<synth::Generation>> found =
        SceneReceipt(ctx(), rt_->engine(), i, view_.plan, view_.summary);
    if (!found.ok()) return fail(sceneread::kIndeterminate, found.error());
    if (*found) {
      const std::string id = (*found)->id;
      if (base::Error err =
              transition(i, sceneread::kLineAccepted, id, "", "", proof(i, sceneread::kSourceEngine, id))) {
        return fail(sceneread::kIndeterminate, err);
      }
      return {};
    }
    // Only an intent is changed here. A line in another state keeps it and the record finishes as
    // indeterminate.
    if (view_.summary.lines[i].state == sceneread::kLineIntent) {
      // A local engine that never received the attempt did no work a new
      // attempt would pay for again.
      if (local(i)) {
        if (base::Error err = transition(i, sceneread::kLineFailedNoWork, "", "", "",
                                         proof(i, sceneread::kSourceAcceptRejectedNoWork, ""))) {
          return fail(sceneread::kIndeterminate, err);
        }
        // The run still stops here, but a later run that may submit will start a new attempt for
        // this line.
        return fail(sceneread::kPartial, sceneread::ErrConflict());
      }
      if (base::Error err = transition(i, sceneread::kLineIndeterminate, "", "", "", std::nullopt)) {
        return fail(sceneread::kIndeterminate, err);
      }
    }
    return fail(sceneread::kIndeterminate, sceneread::ErrConflict());
  }

  Step capture(size_t i) {
    // Asked again because attach() may just have supplied the generation id, which line() lacked
    // when it made its own check.
    base::Result<std::optional<std::string>> saved = SavedSceneLine(ctx(), i, view_);
    if (!saved.ok()) return fail(sceneread::kPartial, saved.error());
    if (*saved) return record(i, **saved);
    Rendered r = AwaitRender(ctx(), rt_->engine(), view_.summary.lines[i].generation_id);
    if (r.err) return renderFailed(i, r.err, r.generation);
    // The finished generation is compared once more with the digest fixed at intent, so audio of
    // another request is never saved for this line.
    if (!ExactSceneGeneration(view_.summary.lines[i].engine_request_digest, r.generation, current(i))) {
      return fail(sceneread::kIndeterminate, sceneread::ErrConflict());
    }
    if (!ValidSceneAudio(r.bytes)) return fail(sceneread::kPartial, sceneread::ErrInvalidInput());
    if (base::Error err = save(i, r.bytes, r.generation)) return fail(sceneread::kPartial, err);
    std::string hash = sceneread::Hash(r.bytes);
    // At this point the take is saved but the journal still says accepted; SavedSceneLine() lets
    // the next run close that gap.
    if (base::Error err = checkpoint("after_line_commit")) return fail("", err);
    return record(i, hash);
  }

  Step record(size_t i, const std::string& hash) {
    // A copy, since the transition below replaces the summary that holds the string.
    const std::string generation = view_.summary.lines[i].generation_id;
    if (base::Error err = transition(i, sceneread::kLineRecorded, "", hash, "",
                                     proof(i, sceneread::kSourceSavedTake, generation, hash))) {
      return fail(sceneread::kIndeterminate, err);
    }
    // Comes after the journal holds the recorded line; if that transition fails, the generation is
    // not consumed.
    ConsumeRecordedGeneration(ctx(), rt_->engine(), generation);
    return {};
  }

  // Sorts a failed render into three outcomes. Proven absence of paid work allows a new attempt,
  // an expired or succeeded generation is marked as output unavailable, and everything else stays
  // indeterminate.
  Step renderFailed(size_t i, const base::Error& render_err, const synth::Generation& g) {
    synth::Request request = current(i);
    const sceneread::LineSummary& ls = view_.summary.lines[i];
    // Without an id, or if the generation does not match this request and line, its claim of no
    // work is not believed.
    bool known = !g.id.empty() && ExactKnownSceneGeneration(g, request, ls);
    bool no_work = g.state == synth::kFailed && g.error && g.error->no_provider_work && known;
    // A local render cut short by a crash settles "indeterminate", yet a
    // local engine did no work a repeat would pay for.
    bool local_cut = g.state == synth::kIndeterminateState && g.provider.provider == "local" && known;
    std::string_view line_state = sceneread::kLineIndeterminate;
    std::string_view record_state = sceneread::kIndeterminate;
    std::optional<sceneread::ReceiptProof> evidence;
    if (no_work || local_cut) {
      line_state = sceneread::kLineFailedNoWork;
      record_state = sceneread::kPartial;
      evidence = proof(i, sceneread::kSourceEngineFailedNoWork, g.id);
    } else if (g.state == synth::kExpired || g.state == synth::kSucceeded) {
      line_state = sceneread::kLineOutputUnavailable;
      record_state = sceneread::kPartial;
    }
    // If the context has ended, the failure may be only the wait being cut off. The line stays
    // accepted, and the next run awaits the same generation again.
    if (!ctx().Done()) {
      if (base::Error err = transition(i, line_state, "", "", "", evidence)) {
        return fail(sceneread::kIndeterminate, err);
      }
    }
    return fail(record_state, render_err);
  }

  // The take and media ids come from the plan and the time from the journal, so a repeated save
  // names the same take with the same date.
  base::Error save(size_t i, const std::string& audio, const synth::Generation& g) {
    const sceneread::PlannedLine& line = view_.plan.lines[i];
    const sceneread::LineSummary& ls = view_.summary.lines[i];
    SceneReadProvenance p = SceneLineProvenance(i, view_, g);
    std::string at = SceneTime(view_.summary.started_at);
    tolq::VoiceTakeRecording rec;
    rec.take.id = line.take_id;
    rec.take.event_id = line.element_id;
    rec.take.media_asset_id = line.media_id;
    rec.take.voice_profile_id = line.voice_profile_id;
    rec.take.text = line.render ? line.render->speech.text : "";
    // Other outcomes, such as "metadata", leave the take's own direction unset; the provenance in
    // the media context still carries them.
    if (p.direction_applied == "instruct" || p.direction_applied == "not_applied") {
      rec.take.direction = tolq::VoiceTakeDirection{p.direction, p.direction_applied};
    }
    rec.take.created_at = at;
    // SavedSceneLine() compares this exact string, so the two must change together.
    rec.take.reference_source = "scene-read:" + ls.task_digest + ":" + ls.engine_request_digest;
    rec.take.generation_id = g.id;
    rec.audio = audio;
    rec.media.type = "voice";
    rec.media.format = "wav";
    rec.media.created_at = at;
    rec.media.provider = g.provider.provider;
    rec.media.provider_model = g.provider.model;
    // The context holds parsed JSON values, so the record is encoded and then parsed back.
    base::Result<std::string> encoded = jsonx::Marshal(p);
    if (!encoded.ok()) return encoded.error();
    tolq::JsonValue value;
    if (base::Error err = value.UnmarshalJSON(*encoded, jsonx::Strict())) return err;
    rec.media.context = tolq::JsonObject{{"sceneRead", value}};
    rec.change = NewLedgerChange();
    base::Result<tolq::VoiceTake> recorded = tolq::RecordVoiceTake(ctx(), view_.plan.project, rec);
    return recorded.ok() ? base::Error() : recorded.error();
  }

  SceneReadRuntime* rt_;
  sceneread::ExecutionView view_;
};

// Runs the lines in order and stops at the first that fails. The record is finished on the way
// out, except after an interruption or once the context is done.
void SceneReadRuntime::Run(const std::string& id, bool submit) {
  base::Result<sceneread::ExecutionView> view = journal_->Execution(ctx_, id);
  if (!view.ok()) {
    Logf("synth: scene read %s: not run: %v", id, view.error());
    return;
  }
  const sceneread::Summary& s = view->summary;
  // Nothing is done for a record that is completed, retired or not admitted.
  if (s.state == sceneread::kCompleted || s.state == sceneread::kRetired || s.admission_id.empty()) return;
  // Moves the view away, so s must not be used below this line.
  SceneExecution run(this, std::move(*view));
  for (size_t i = 0; i < run.summary().lines.size(); ++i) {
    Step step = run.line(i, submit);
    if (!step.err) continue;
    Logf("synth: scene read %s: line %d stopped (%s): %v", id, static_cast<int64_t>(i + 1), step.state, step.err);
    // An interrupted run writes no final state, so the journal keeps the last step reached.
    if (!base::Is(step.err, errOwnerInterrupted())) run.finish(step.state);
    return;
  }
  for (const sceneread::LineSummary& ls : run.summary().lines) {
    if (ls.state != sceneread::kLineRecorded) {
      run.finish(sceneread::kPartial);
      return;
    }
  }
  // The lines stay recorded when assembly fails, so another run passes over them at once and tries
  // only the assembly again.
  if (AssembleSceneTake(ctx_, run.view())) {
    run.finish(sceneread::kPartial);
    return;
  }
  // The scene take exists but the record is not completed. The next run finds that take, verifies
  // it and then finishes.
  if (run.checkpoint("after_scene_commit")) return;
  run.finish(sceneread::kCompleted);
}

}  // namespace zarnud::synthd
