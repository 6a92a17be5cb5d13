/*
 * Answers the scene read HTTP routes: planning, admitting, listing, playing, resuming, choosing
 * and deleting scene takes. A handler decodes its body or query, has the runtime prepare a plan or
 * the journal look up a workflow, and shapes the result into a JSON view. The workflow id doubles
 * as the scene take id in the package, so one id leads to both the journal record and the stored
 * take. Records are read through a check on project and scene, and the revision read there goes
 * back with a later retire or resume. Runs start after the journal has accepted the admission or
 * resume, and scene errors become HTTP answers in one shared function.
 */
#include "zarnud/internal/routes/scenereads/scene_routes.h"

#include <cmath>

#include "base/sha256.h"
#include "base/ulid.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/media/media_entry.h"
#include "tolqprotocol/media/scene_take.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/store/listing.h"
#include "tolqprotocol/story/scene_document.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/api/project_path.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/synthd/answers.h"
#include "zarnud/internal/synthd/log.h"
#include "zarnud/internal/synthd/request.h"
#include "zarnud/internal/synthd/scene_assembly.h"
#include "zarnud/internal/synthd/tableread.h"
#include "zarnud/internal/synthd/takes.h"
#include "zarnud/internal/tolqdata/media.h"

namespace zarnud::synthd {

namespace {

// Both prefixes end in a slash, so what remains after cutting one off begins with the id itself.
constexpr std::string_view kPlansPrefix = "/api/synth/scene-read-plans/";
constexpr std::string_view kTakesPrefix = "/api/synth/scene-takes/";
constexpr size_t kMaxSceneBody = 1 << 20;

// The JSON views, members in the order the answers show them.
struct Counts {
  // Each planned line adds one to total and one to exactly one of the other three, so total equals
  // reused + new_local + new_hosted.
  int64_t total = 0, reused = 0, new_local = 0, new_hosted = 0;
  static const jsonx::RecordDesc& JsonFields() {
    // Built on the first call and never deleted, so the descriptor outlives every use, including
    // during static destruction. The other views here follow the same pattern.
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("total", &Counts::total),
        jsonx::Field("reused", &Counts::reused),
        jsonx::Field("newLocal", &Counts::new_local),
        jsonx::Field("newHosted", &Counts::new_hosted),
    });
    return *d;
  }
};

// Progress of a workflow, where total equals reused + completed + remaining. A reused line counts
// as reused whatever its state, so completed covers newly recorded lines alone.
struct ReadCounts {
  int64_t total = 0, reused = 0, completed = 0, remaining = 0;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("total", &ReadCounts::total),
        jsonx::Field("reused", &ReadCounts::reused),
        jsonx::Field("completed", &ReadCounts::completed),
        jsonx::Field("remaining", &ReadCounts::remaining),
    });
    return *d;
  }
};

struct Skipped {
  std::string element, kind, reason;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("element", &Skipped::element),
        jsonx::Field("kind", &Skipped::kind),
        jsonx::Field("reason", &Skipped::reason),
    });
    return *d;
  }
};

// The members are filled by position in presentScenePlan. All seven are strings, so reordering
// them would still compile and put values under the wrong names.
struct PlanLine {
  std::string id, voice_name, provider_name, model_name, profile, action, execution;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("id", &PlanLine::id),
        jsonx::Field("voiceName", &PlanLine::voice_name),
        jsonx::Field("providerName", &PlanLine::provider_name),
        jsonx::Field("modelName", &PlanLine::model_name),
        jsonx::Field("profile", &PlanLine::profile, jsonx::kOmitZero),
        jsonx::Field("action", &PlanLine::action),
        jsonx::Field("execution", &PlanLine::execution),
    });
    return *d;
  }
};

// A plan as shown before approval. plan_id and workflow_id carry the same value, and approval is
// "none" or, as soon as one new line is hosted, "unpriced".
struct PlanView {
  std::string plan_id, workflow_id, scene_take_id, plan_digest, approval_scope, scene_heading;
  Counts counts;
  std::vector<PlanLine> lines;
  std::string approval;
  std::vector<Skipped> skipped;
  std::string started_at, rendered_at;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("planId", &PlanView::plan_id),
        jsonx::Field("workflowId", &PlanView::workflow_id),
        jsonx::Field("sceneTakeId", &PlanView::scene_take_id),
        jsonx::Field("planDigest", &PlanView::plan_digest),
        jsonx::Field("approvalScope", &PlanView::approval_scope),
        jsonx::Field("sceneHeading", &PlanView::scene_heading),
        jsonx::Field("counts", &PlanView::counts),
        jsonx::Field("lines", &PlanView::lines),
        jsonx::Field("approval", &PlanView::approval),
        jsonx::Field("skipped", &PlanView::skipped, jsonx::kOmitZero),
        jsonx::Field("startedAt", &PlanView::started_at, jsonx::kOmitZero),
        jsonx::Field("renderedAt", &PlanView::rendered_at, jsonx::kOmitZero),
    });
    return *d;
  }
};

struct ReadLine {
  std::string id, take_id, media_id, classification, state, generation_id, content_hash;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("id", &ReadLine::id),
        jsonx::Field("takeId", &ReadLine::take_id),
        jsonx::Field("mediaId", &ReadLine::media_id),
        jsonx::Field("classification", &ReadLine::classification),
        jsonx::Field("state", &ReadLine::state),
        jsonx::Field("generationId", &ReadLine::generation_id, jsonx::kOmitZero),
        jsonx::Field("contentHash", &ReadLine::content_hash, jsonx::kOmitZero),
    });
    return *d;
  }
};

// Whether a resume request may be tried. A refusal carries a sentence saying why; when allowed is
// true the reason is empty.
struct Resume {
  bool allowed = false;
  std::string reason;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("allowed", &Resume::allowed),
        jsonx::Field("reason", &Resume::reason, jsonx::kOmitZero),
    });
    return *d;
  }
};

struct ReadView {
  std::string admission, workflow_id, scene_take_id, plan_digest;
  // Set when the journal record has an admission id and left without a value for an unadmitted
  // plan. It lacks the omit-zero flag that the times below carry.
  std::optional<std::string> admission_id;
  std::string state;
  ReadCounts counts;
  std::vector<ReadLine> lines;
  Resume resume;
  std::vector<Skipped> skipped;
  std::string started_at, rendered_at;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("admission", &ReadView::admission),
        jsonx::Field("workflowId", &ReadView::workflow_id),
        jsonx::Field("sceneTakeId", &ReadView::scene_take_id),
        jsonx::Field("planDigest", &ReadView::plan_digest),
        jsonx::Field("admissionId", &ReadView::admission_id),
        jsonx::Field("state", &ReadView::state),
        jsonx::Field("counts", &ReadView::counts),
        jsonx::Field("lines", &ReadView::lines),
        jsonx::Field("resume", &ReadView::resume),
        jsonx::Field("skipped", &ReadView::skipped, jsonx::kOmitZero),
        jsonx::Field("startedAt", &ReadView::started_at, jsonx::kOmitZero),
        jsonx::Field("renderedAt", &ReadView::rendered_at, jsonx::kOmitZero),
    });
    return *d;
  }
};

// The answer to an accepted admission or resume. It names the workflow without its lines; progress
// is read later through the take's own route or the list.
struct Receipt {
  std::string workflow_id, scene_take_id, plan_digest, admission_id;
  std::vector<Skipped> skipped;
  std::string started_at, rendered_at;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("workflowId", &Receipt::workflow_id),
        jsonx::Field("sceneTakeId", &Receipt::scene_take_id),
        jsonx::Field("planDigest", &Receipt::plan_digest),
        jsonx::Field("admissionId", &Receipt::admission_id),
        jsonx::Field("skipped", &Receipt::skipped, jsonx::kOmitZero),
        jsonx::Field("startedAt", &Receipt::started_at, jsonx::kOmitZero),
        jsonx::Field("renderedAt", &Receipt::rendered_at, jsonx::kOmitZero),
    });
    return *d;
  }
};

struct ServedSceneTake {
  std::string id, created_at;
  // Three states: true, false, or no value when the staleness check itself failed. A failed check
  // must not look like a take that is up to date.
  std::optional<bool> stale;
  std::vector<ServedSceneTakeLine> lines;
  // Paths built from project, scene and take id, not the recording itself.
  std::string audio, peaks;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("id", &ServedSceneTake::id),
        jsonx::Field("createdAt", &ServedSceneTake::created_at),
        jsonx::Field("stale", &ServedSceneTake::stale, jsonx::kOmitZero),
        jsonx::Field("lines", &ServedSceneTake::lines),
        jsonx::Field("audio", &ServedSceneTake::audio),
        jsonx::Field("peaks", &ServedSceneTake::peaks),
    });
    return *d;
  }
};

// Joins two sources: takes come from the project package, reading from journal records of admitted
// workflows that are running, partial or indeterminate.
struct Collection {
  std::string scene_id, chosen_take_id;
  std::vector<ServedSceneTake> takes;
  std::vector<ReadView> reading;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("sceneId", &Collection::scene_id),
        jsonx::Field("chosenTakeId", &Collection::chosen_take_id, jsonx::kOmitZero),
        jsonx::Field("takes", &Collection::takes),
        jsonx::Field("reading", &Collection::reading),
    });
    return *d;
  }
};

// The bodies.
struct PlanRequest {
  std::string project, scene_id;
  double pause_seconds = 0;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("project", &PlanRequest::project),
        jsonx::Field("sceneId", &PlanRequest::scene_id),
        jsonx::Field("pauseSeconds", &PlanRequest::pause_seconds),
    });
    return *d;
  }
};

// Two forms are accepted. With a plan id, the digest, scope and idempotency key come from the
// caller; with an empty plan id, admitHTTP makes a plan and fills in all four itself.
struct AdmissionRequest {
  std::string project, scene_id, plan_id, plan_digest, approval_scope, idempotency_key;
  std::optional<GenerationCost> cost;
  double pause_seconds = 0;
  static const jsonx::RecordDesc& JsonFields() {
    using A = AdmissionRequest;
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("project", &A::project),
        jsonx::Field("sceneId", &A::scene_id),
        jsonx::Field("planId", &A::plan_id),
        jsonx::Field("planDigest", &A::plan_digest),
        jsonx::Field("approvalScope", &A::approval_scope),
        jsonx::Field("idempotencyKey", &A::idempotency_key),
        jsonx::Field("cost", &A::cost),
        jsonx::Field("pause_seconds", &A::pause_seconds),
    });
    return *d;
  }
};

// Both values go to the journal's Resume together with the revision just read, so the caller has
// to name the plan and the admission it means to continue.
struct ResumeRequest {
  std::string plan_digest, admission_id;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("planDigest", &ResumeRequest::plan_digest),
        jsonx::Field("admissionId", &ResumeRequest::admission_id),
    });
    return *d;
  }
};

// One JSON object of at most 1 MiB, re-encoded and decoded strictly.
template <class T>
base::Error decodeSceneJSON(const server::Request& r, T* out) {
  // A body that cannot be read and one over the limit give the same invalid input error as
  // malformed JSON.
  base::Result<std::string> body = api::RequestBytes(r, {.limit = kMaxSceneBody});
  if (!body.ok()) return sceneread::ErrInvalidInput();
  tolq::JsonValue value;
  // An array, string, number or null can be well-formed JSON, so the kind is tested apart from the
  // parse.
  if (value.UnmarshalJSON(*body, jsonx::Strict()) || value.kind != tolq::JsonValue::Kind::kObject) {
    return sceneread::ErrInvalidInput();
  }
  std::string again;
  if (value.MarshalJSON(&again)) return sceneread::ErrInvalidInput();
  return StrictSceneJSON(again, out);
}

// An instant equal to the default one means the moment has not come yet and becomes an empty
// string, which the views' omit-zero time members rely on. Without this a workflow not yet
// rendered would show a made-up date.
std::string timeOf(const synth::Instant& at) {
  return base::Compare(at.time, synth::Instant().time) == 0 ? "" : base::FormatRFC3339(at.time);
}

std::vector<Skipped> skippedOf(const sceneread::Summary& s) {
  std::vector<Skipped> out;
  for (const sceneread::SkippedElement& e : s.skipped) out.push_back({e.element_id, e.kind, e.reason});
  return out;
}

// Turns an execution view into the plan answer, sorting each line into reuse, new local or new
// hosted as it goes. For example, two reused lines, one new local and one new hosted give total 4,
// reused 2, newLocal 1, newHosted 1 and approval "unpriced". Without the hosted line approval
// stays "none", which is what admitHTTP demands before admitting a plan the caller has not seen.
PlanView presentScenePlan(const sceneread::ExecutionView& v) {
  PlanView out;
  out.plan_id = out.workflow_id = v.summary.id;
  out.scene_take_id = v.summary.scene_take_id;
  out.plan_digest = v.summary.digest;
  // Derived from the digest, so a client can send it back unchanged and admitHTTP can recompute it
  // without storing anything.
  out.approval_scope = ApprovalScope(v.summary.digest);
  out.scene_heading = v.plan.scene_heading;
  out.approval = "none";
  for (const sceneread::PlannedLine& l : v.plan.lines) {
    PlanLine line{l.element_id, l.voice_name, l.provider_name, l.model_name, "", "", ""};
    ++out.counts.total;
    if (l.reuse) {
      line.action = "reuse";
      // A reused line with no provider name counts as local. Nothing is generated for it either
      // way, so it never changes the approval.
      line.execution = l.provider_name.empty() || l.provider_name == "local" ? "local" : "hosted";
      ++out.counts.reused;
    } else {
      line.action = "new";
      // A new line takes its provider and profile from its render, not from the line's display
      // names; a missing render falls back to a default one.
      const sceneread::Render render = l.render.value_or(sceneread::Render{});
      line.profile = render.provider.profile;
      if (render.provider.provider == "local") {
        line.execution = "local";
        ++out.counts.new_local;
      } else {
        line.execution = "hosted";
        ++out.counts.new_hosted;
        // One hosted new line is enough, and nothing in the loop sets this back to "none".
        out.approval = "unpriced";
      }
    }
    out.lines.push_back(std::move(line));
  }
  out.skipped = skippedOf(v.summary);
  out.started_at = timeOf(v.summary.started_at);
  out.rendered_at = timeOf(v.summary.rendered_at);
  return out;
}

// Turns a journal summary into the progress answer. The resume verdict is settled in steps, later
// ones overriding earlier: not admitted, then the workflow's state, then any line that blocks,
// then retirement. The order of these steps decides which sentence the client sees.
ReadView presentSceneRead(const sceneread::Summary& s) {
  ReadView out;
  out.admission = "unadmitted";
  out.workflow_id = s.id;
  out.scene_take_id = s.scene_take_id;
  out.plan_digest = s.digest;
  out.state = s.state;
  out.resume = {false, "This plan has not been admitted."};
  if (!s.admission_id.empty()) {
    out.admission = "admitted";
    out.admission_id = s.admission_id;
    // The refusal sentence is stored even when the state is partial and resuming is allowed; it is
    // cleared after the lines have been checked.
    out.resume = {s.state == sceneread::kPartial, "This workflow cannot resume in its current state."};
  }
  // With two reused lines, one newly recorded and two pending, the counts come to total 5, reused
  // 2, completed 1, remaining 2.
  for (const sceneread::LineSummary& l : s.lines) {
    ++out.counts.total;
    std::string classification = l.reused ? "reuse" : l.provider.provider == "local" ? "new_local" : "new_hosted";
    if (l.reused) {
      ++out.counts.reused;
    } else if (l.state == sceneread::kLineRecorded) {
      ++out.counts.completed;
    } else {
      ++out.counts.remaining;
    }
    // Recorded, pending and failed-without-work lines leave the verdict alone. Any other state, on
    // a reused line too, blocks the whole workflow, even a partial one, because that line may not
    // be generated a second time.
    if (l.state != sceneread::kLineRecorded && l.state != sceneread::kLinePending &&
        l.state != sceneread::kLineFailedNoWork) {
      out.resume = {false, "A line needs an exact saved receipt; it cannot be generated again."};
    }
    // Filled by position, so the order must match ReadLine's members.
    out.lines.push_back(
        {l.element_id, l.take_id, l.media_id, classification, l.state, l.generation_id, l.content_hash});
  }
  // A blocking line has replaced the verdict by now, so its reason survives; only an allowed
  // resume loses the leftover sentence.
  if (out.resume.allowed) out.resume.reason.clear();
  // Comes last so that retirement wins over whatever the admission and the lines said.
  if (s.state == sceneread::kRetired) out.resume = {false, "This workflow has been retired."};
  out.skipped = skippedOf(s);
  out.started_at = timeOf(s.started_at);
  out.rendered_at = timeOf(s.rendered_at);
  return out;
}

// Filled by position in the order of Receipt's members; most are strings, so a swapped pair would
// compile unnoticed.
Receipt sceneReceipt(const sceneread::Summary& s) {
  return {s.id, s.scene_take_id, s.digest, s.admission_id, skippedOf(s), timeOf(s.started_at), timeOf(s.rendered_at)};
}

template <class T>
void answer(server::ResponseWriter& w, int status, const T& value) {
  // Encoded in full before anything is written, so a failure here can still be answered with its
  // own error status.
  base::Result<std::string> json = jsonx::Marshal(value);
  if (!json.ok()) {
    WriteSceneError(w, json.error());
    return;
  }
  WriteSynthJSON(w, status, *json);
}

// A refusal of the project path (api::JudgeProjectPath) as a scene read's:
// a NUL byte is its invalid input.
base::Error sceneRefusal(const base::Error& err) {
  // Any other error passes through unchanged, and so does the absence of one. prepare depends on
  // that when it hands over the path verdict without checking it first.
  if (!base::Is(err, api::ErrProjectPathNUL())) return err;
  // Keeps the message and holds both errors, so a caller can still find the NUL cause while
  // WriteSceneError recognises invalid input.
  return base::Error::Wrapping(err.message(), {err, sceneread::ErrInvalidInput()});
}

// The project path's NUL byte as the scene read's invalid input, logged.
base::Error refusedNUL(const base::Context& ctx, const std::string& project) {
  return sceneRefusal(RefusedProject(ctx, project, api::PathUse::kName, "synth: scene read refused: "));
}

// The record of a workflow in one project's scene; another scope's looks
// absent.
base::Result<sceneread::Summary> scoped(SceneReadRuntime& rt, const base::Context& ctx, const std::string& id,
                                        const std::string& project, const std::string& scene_id) {
  // Empty values are refused before the journal is asked. This also covers a path that ends right
  // after its prefix and so yields an empty id.
  if (id.empty() || project.empty() || scene_id.empty()) return sceneread::ErrInvalidInput();
  if (base::Error err = refusedNUL(ctx, project)) return err;
  base::Result<sceneread::Summary> s = rt.journal().Get(ctx, id);
  if (!s.ok()) return s.error();
  // Answers the same error as an unknown id, so a caller naming the wrong project or scene does
  // not learn that the workflow exists.
  if (s->scope_digest != sceneread::ScopeDigest(project, scene_id)) return sceneread::ErrNotFound();
  return s;
}

// A plan of the scene. A refusal logs one line naming its cause, which its
// answer's fixed sentence does not: a project path with a NUL byte, a
// folder that is no package, the element, its character, the scene, or
// what the engine refused. A story read that failed has logged its own.
base::Result<sceneread::ExecutionView> prepare(SceneReadRuntime& rt, const base::Context& ctx,
                                               const std::string& project, const std::string& scene_id,
                                               double pause_seconds) {
  base::Error unusable = sceneRefusal(api::JudgeProjectPath(ctx, project));
  base::Result<sceneread::ExecutionView> plan =
      unusable ? base::Result<sceneread::ExecutionView>(unusable) : rt.Prepare(ctx, project, scene_id, pause_seconds);
  if (plan.ok()) return plan;
  const Rejection* r = FindRejection(plan.error());
  // Any refusal without a rejection is logged as well; the one reason left out has already been
  // logged where the story was read.
  if (r == nullptr || r->reason != "STORY_READ_FAILED") Logf("synth: scene read plan refused: %v", plan.error());
  return plan;
}

// Admits a plan and starts its run. The caller either names a plan seen earlier or leaves the plan
// id empty, in which case a plan is made here and admitted at once, provided it needs no approval.
// Both ways then pass through the same scope, approval and cost checks.
void admitHTTP(SceneReadRuntime& rt, server::ResponseWriter& w, server::Request& r) {
  AdmissionRequest req;
  if (decodeSceneJSON(r, &req) || req.project.empty() || req.scene_id.empty()) {
    WriteSceneError(w, sceneread::ErrInvalidInput());
    return;
  }
  if (req.plan_id.empty()) {
    base::Result<sceneread::ExecutionView> plan = prepare(rt, r.ctx, req.project, req.scene_id, req.pause_seconds);
    if (!plan.ok()) {
      WriteSceneError(w, plan.error());
      return;
    }
    PlanView view = presentScenePlan(*plan);
    base::Result<std::string> key = base::GenerateULID(base::ULIDSource{});
    // A plan with a new hosted line cannot take this short way: the caller has to fetch it, see
    // its approval and send its id. A plan with only reused and new local lines goes on.
    if (view.approval != "none" || !key.ok()) {
      WriteSceneError(w, sceneread::ErrInvalidInput());
      return;
    }
    // Overwrites whatever digest, scope or key was sent along with the empty plan id, so these
    // always belong to the plan just made.
    req.plan_id = view.plan_id;
    req.plan_digest = view.plan_digest;
    req.approval_scope = view.approval_scope;
    // Every request without a plan id gets a fresh key, so two such requests are two separate
    // admissions, not a repeat of one.
    req.idempotency_key = "local-scene-read/" + *key;
  }
  base::Result<sceneread::Summary> s = scoped(rt, r.ctx, req.plan_id, req.project, req.scene_id);
  if (!s.ok()) {
    WriteSceneError(w, s.error());
    return;
  }
  // Shows that the scope and digest in the request belong together. The digest itself is handed to
  // Admit below along with the plan id.
  if (req.approval_scope != ApprovalScope(req.plan_digest)) {
    WriteSceneError(w, sceneread::ErrConflict());
    return;
  }
  // A cost that sets a ceiling is refused outright; the part of a cost used here is the consent to
  // unpriced work.
  if (req.cost && req.cost->ceiling) {
    WriteSceneError(w, sceneread::ErrInvalidInput());
    return;
  }
  // No cost at all counts as no consent.
  bool consent = req.cost && req.cost->unpriced_consent;
  base::Result<sceneread::Admission> a =
      rt.journal().Admit(r.ctx, req.plan_id, req.plan_digest, req.idempotency_key, consent);
  if (!a.ok()) {
    WriteSceneError(w, a.error());
    return;
  }
  // Repeating an admission that already stands gets the same 202 receipt but must not start the
  // run a second time.
  if (a->newly_admitted) rt.Start(a->summary.id, true);
  answer(w, 202, sceneReceipt(a->summary));
}

base::Result<std::string> sceneTakeAudio(const base::Context& ctx, const std::string& project,
                                         const std::string& scene_id, const std::string& id) {
  // A folder that is no package holds no take.
  if (base::Error err = AbsentTakes(ctx, project, "synth: scene takes not read: ")) return err;
  // Takes are stored under the scene id, a slash and the take id. The take names the media asset
  // that holds its sound.
  base::Result<tolq::SceneTake> take = LoadSceneTake(ctx, project, scene_id + "/" + id);
  if (!take.ok()) return take.error();
  return tolq::ReadMedia(ctx, project, take->media_asset_id);
}

// Adds the package's takes for one scene, and the chosen one, to the collection. The first take
// that cannot be loaded ends the listing with an error, so a caller must not serve a partly filled
// collection after a failure.
base::Error listSceneTakes(const base::Context& ctx, const std::string& project, const std::string& scene_id,
                           Collection* out) {
  base::Result<std::vector<std::string>> keys = tolq::ListWithin<tolq::SceneTake>(ctx, project, scene_id);
  if (!keys.ok()) {
    if (!base::Is(keys.error(), tolq::ErrNotFound())) return sceneread::ErrStorage();
    // A scene with nothing stored under it is an empty list, not an error.
    keys = std::vector<std::string>();
  }
  for (const std::string& key : *keys) {
    base::Result<tolq::SceneTake> take = LoadSceneTake(ctx, project, key);
    // A take that does not conform keeps its own error, which WriteSceneError answers with 422 and
    // its message. Other failures are reported as storage trouble.
    if (!take.ok()) return base::Is(take.error(), tolq::ErrNotConform()) ? take.error() : sceneread::ErrStorage();
    ServedSceneTake served;
    served.id = take->id;
    served.created_at = take->created_at;
    base::Result<bool> stale = tolq::SceneTakeStale(ctx, project, scene_id, take->id);
    // A failed staleness check leaves the member unset and the take is still listed.
    if (stale.ok()) served.stale = *stale;
    served.lines = ServeSceneTakeLines(take->lines);
    served.audio = tolqdata::SceneTakeAudioPath(project, scene_id, take->id);
    served.peaks = tolqdata::SceneTakePeaksPath(project, scene_id, take->id);
    out->takes.push_back(std::move(served));
  }
  base::Result<tolq::Handle<tolq::SceneTakeSelection>> selection =
      tolq::Load<tolq::SceneTakeSelection>(ctx, project, scene_id);
  if (selection.ok()) {
    out->chosen_take_id = selection->Value()->chosen_take_id;
  } else if (!base::Is(selection.error(), tolq::ErrNotFound())) {
    // A scene with no selection simply has no chosen take; any other failure to load it fails the
    // list.
    return sceneread::ErrStorage();
  }
  return {};
}

// Lists finished takes from the package together with unfinished reads from the journal. Plans are
// cleaned up before the query is even checked, and a failure there ends the request.
void durableSceneTakeList(SceneReadRuntime& rt, server::ResponseWriter& w, server::Request& r) {
  if (base::Error err = rt.CleanupPlans(r.ctx)) {
    WriteSceneError(w, err);
    return;
  }
  std::string project = r.Query("project"), scene_id = r.Query("sceneId");
  if (project.empty() || scene_id.empty()) {
    WriteSceneError(w, sceneread::ErrInvalidInput());
    return;
  }
  // Has to come before the general path check below, which logs its error and carries on; a NUL
  // byte must end the request instead.
  if (base::Error err = refusedNUL(r.ctx, project)) {
    WriteSceneError(w, err);
    return;
  }
  Collection out;
  out.scene_id = scene_id;
  // A folder that is no package holds no take; the journal may still hold
  // reads of it.
  if (base::Error missing = api::JudgeProjectPath(r.ctx, project)) {
    Logf("synth: scene takes not read: %v", missing);
  } else if (base::Error err = listSceneTakes(r.ctx, project, scene_id, &out)) {
    WriteSceneError(w, err);
    return;
  }
  base::Result<std::vector<sceneread::Summary>> records =
      rt.journal().List(r.ctx, sceneread::ScopeDigest(project, scene_id));
  if (!records.ok()) {
    WriteSceneError(w, records.error());
    return;
  }
  for (const sceneread::Summary& s : *records) {
    // Plans that were never admitted are left out. Completed workflows are left out as well, since
    // their result appears among the takes.
    if (s.admission_id.empty()) continue;
    if (s.state == sceneread::kRunning || s.state == sceneread::kPartial || s.state == sceneread::kIndeterminate) {
      out.reading.push_back(presentSceneRead(s));
    }
  }
  answer(w, 200, out);
}

// Removes a take together with its journal record, if it has one. The record is retired first,
// then the stored take is deleted. A take without a record can be deleted too, and so can a record
// whose take was never written.
void deleteHTTP(SceneReadRuntime& rt, server::ResponseWriter& w, server::Request& r, const std::string& id,
                const std::string& project, const std::string& scene_id) {
  if (base::Error err = api::JudgeProjectPath(r.ctx, project)) {
    WriteTakeError(w, err);
    return;
  }
  base::Result<sceneread::Summary> s = scoped(rt, r.ctx, id, project, scene_id);
  bool record = s.ok();
  // Not found is no failure yet, as a take may exist without a record. Other errors stop here,
  // before anything has changed.
  if (!record && !base::Is(s.error(), sceneread::ErrNotFound())) {
    WriteSceneError(w, s.error());
    return;
  }
  if (record) {
    // A run still at work could write the take again after it was deleted, so it must have stopped
    // first.
    if (!rt.Stopped(id)) {
      WriteSceneError(w, sceneread::ErrInvalidTransition());
      return;
    }
    // Passes the revision that scoped read, tying the change to the record as it was checked.
    base::Result<sceneread::Summary> retired = rt.journal().Retire(r.ctx, id, s->revision);
    if (!retired.ok()) {
      WriteSceneError(w, retired.error());
      return;
    }
    // Loading the scene first separates a missing scene from a missing take, so a not-found from
    // the delete below can be read as the take being absent.
    base::Result<tolq::Handle<tolq::SceneDocument>> scene = tolq::Load<tolq::SceneDocument>(r.ctx, project, scene_id);
    if (!scene.ok()) {
      WriteTakeError(w, scene.error());
      return;
    }
  }
  base::Error err = tolq::DeleteSceneTake(r.ctx, project, scene_id, id, NewLedgerChange());
  if (!err) {
    w.WriteHeader(204);
    return;
  }
  // Without a record, not found means there was nothing by that id and is reported. With one, the
  // absence may be fine and is checked next.
  if (!record || !base::Is(err, tolq::ErrNotFound())) {
    WriteTakeError(w, err);
    return;
  }
  // A record without its scene take: confirm the take is absent.
  base::Result<tolq::Handle<tolq::SceneTake>> left = tolq::Load<tolq::SceneTake>(r.ctx, project, scene_id + "/" + id);
  if (!left.ok() && base::Is(left.error(), tolq::ErrNotFound())) {
    w.WriteHeader(204);
    return;
  }
  // The delete said not found, yet the take loads: the two answers contradict each other, so this
  // is a conflict and not a success.
  WriteTakeError(w, left.ok() ? sceneread::ErrConflict() : left.error());
}

// Continues an admitted workflow that has stopped. The record is looked up before the body is
// read, so a wrong id or scope is answered first, and the run starts only after the journal has
// accepted the resume.
void resumeHTTP(SceneReadRuntime& rt, server::ResponseWriter& w, server::Request& r, const std::string& id,
                const std::string& project, const std::string& scene_id) {
  base::Result<sceneread::Summary> s = scoped(rt, r.ctx, id, project, scene_id);
  if (!s.ok()) {
    WriteSceneError(w, s.error());
    return;
  }
  ResumeRequest req;
  if (decodeSceneJSON(r, &req)) {
    WriteSceneError(w, sceneread::ErrInvalidInput());
    return;
  }
  // Keeps a second run from being started beside one that is still working on the same workflow.
  if (!rt.Stopped(id)) {
    WriteSceneError(w, sceneread::ErrConflict());
    return;
  }
  base::Result<sceneread::Summary> resumed =
      rt.journal().Resume(r.ctx, id, req.plan_digest, req.admission_id, s->revision);
  if (!resumed.ok()) {
    WriteSceneError(w, resumed.error());
    return;
  }
  rt.Start(id, true);
  answer(w, 202, sceneReceipt(*resumed));
}

// Makes a take the scene's chosen one. A take needs no journal record to be chosen, but if it has
// one, that record must not be retired.
void chooseHTTP(SceneReadRuntime& rt, server::ResponseWriter& w, server::Request& r, const std::string& id,
                const std::string& project, const std::string& scene_id) {
  if (base::Error err = api::JudgeProjectPath(r.ctx, project)) {
    WriteTakeError(w, err);
    return;
  }
  base::Result<sceneread::Summary> s = scoped(rt, r.ctx, id, project, scene_id);
  if (!s.ok() && !base::Is(s.error(), sceneread::ErrNotFound())) {
    WriteSceneError(w, s.error());
    return;
  }
  if (s.ok() && s->state == sceneread::kRetired) {
    WriteSceneError(w, sceneread::ErrInvalidTransition());
    return;
  }
  if (base::Error err = tolq::ChooseSceneTake(r.ctx, project, scene_id, id, NewLedgerChange())) {
    WriteTakeError(w, err);
    return;
  }
  w.WriteHeader(204);
}

}  // namespace

std::string ApprovalScope(std::string_view plan_digest) {
  // The label is 22 characters plus a NUL, hence the explicit 23: built from a plain C string it
  // would stop at the NUL. The NUL separates the label from the digest, and changing either the
  // text or the length changes every scope clients hold.
  static const std::string kLabel("zarnud.scene-approve.1\0", 23);
  return base::Sha256Hex(kLabel + std::string(plan_digest));
}

// Maps an error to its status and code; the first match wins. An error that wraps several causes
// is answered by the earliest branch that fits. Anything unrecognised, storage errors among them,
// becomes a 500 with a fixed sentence, so its details are not sent to the client.
void WriteSceneError(server::ResponseWriter& w, const base::Error& err) {
  if (base::Is(err, sceneread::ErrNotFound())) {
    server::WriteError(w, 404, "SCENE_READ_NOT_FOUND", "Scene read was not found.");
  } else if (base::Is(err, sceneread::ErrConflict())) {
    server::WriteError(w, 409, "SCENE_READ_CONFLICT", "The scene read identity or approval does not match.");
  } else if (base::Is(err, sceneread::ErrInvalidTransition())) {
    server::WriteError(w, 409, "SCENE_READ_BLOCKED", "This scene read cannot perform that transition.");
  } else if (base::Is(err, sceneread::ErrInvalidInput())) {
    server::WriteError(w, 400, "INVALID_INPUT", kSceneReadInvalidInput);
  } else if (base::Is(err, sceneread::ErrCapacity())) {
    server::WriteError(w, 503, "SCENE_READ_CAPACITY", "Scene read storage capacity is exhausted.");
  } else if (base::Is(err, tolq::ErrNotConform())) {
    // The one branch that sends the error's own message, since it says what is wrong with the
    // stored take.
    server::WriteError(w, 422, "SCENE_TAKE_NOT_CONFORMANT", err.message());
  } else {
    server::WriteError(w, 500, "SCENE_READ_UNAVAILABLE", "Scene read storage or execution is unavailable.");
  }
}

// Makes a plan and shows it without admitting it; nothing is generated until the plan is admitted.
api::Endpoint ScenePlansHandler(std::shared_ptr<SceneReadRuntime> rt) {
  return api::After(
      RequirePresent(rt), api::Methods({"POST"}, "POST only", [rt](server::ResponseWriter& w, server::Request& r) {
        PlanRequest req;
        // Finiteness is tested separately because comparing NaN with zero is false and would let
        // it through. A pause of 0 is accepted.
        if (decodeSceneJSON(r, &req) || req.project.empty() || req.scene_id.empty() ||
            !std::isfinite(req.pause_seconds) || req.pause_seconds < 0) {
          WriteSceneError(w, sceneread::ErrInvalidInput());
          return;
        }
        base::Result<sceneread::ExecutionView> plan = prepare(*rt, r.ctx, req.project, req.scene_id, req.pause_seconds);
        if (!plan.ok()) {
          WriteSceneError(w, plan.error());
          return;
        }
        answer(w, 200, presentScenePlan(*plan));
      }));
}

// Shows an earlier plan again from the journal, for the project and scene given in the query.
api::Endpoint ScenePlanDetailHandler(std::shared_ptr<SceneReadRuntime> rt) {
  return api::After(
      RequirePresent(rt), api::Methods({"GET"}, "GET only", [rt](server::ResponseWriter& w, server::Request& r) {
        std::string_view rest = r.path;
        if (rest.starts_with(kPlansPrefix)) rest.remove_prefix(kPlansPrefix.size());
        std::string id(rest);
        base::Result<sceneread::Summary> s = scoped(*rt, r.ctx, id, r.Query("project"), r.Query("sceneId"));
        if (!s.ok()) {
          WriteSceneError(w, s.error());
          return;
        }
        // A plan whose expiry equals the current time already counts as expired. This comes after
        // the scope check, so a caller from another scene gets 404 and not 410.
        if (s->state == sceneread::kCompleted || s->state == sceneread::kRetired ||
            base::Compare(s->expires_at.time, base::Now()) <= 0) {
          server::WriteError(w, 410, "SCENE_READ_PLAN_UNAVAILABLE", "This scene read plan is unavailable.");
          return;
        }
        base::Result<sceneread::ExecutionView> view = rt->journal().Execution(r.ctx, id);
        if (!view.ok()) {
          WriteSceneError(w, view.error());
          return;
        }
        answer(w, 200, presentScenePlan(*view));
      }));
}

api::Endpoint SceneTakesHandler(std::shared_ptr<SceneReadRuntime> rt) {
  return api::After(RequirePresent(rt), api::Methods({"GET", "POST"}, "GET or POST only",
                                                     [rt](server::ResponseWriter& w, server::Request& r) {
                                                       // The method check in front lets through GET and
                                                       // POST alone, so the other branch is a POST.
                                                       if (r.method == "GET") {
                                                         durableSceneTakeList(*rt, w, r);
                                                       } else {
                                                         admitHTTP(*rt, w, r);
                                                       }
                                                     }));
}

// Serves everything below one take id. A shared check runs on runtime, id, project and scene, and
// the table then picks a handler by suffix and method. The handlers parse the request again for
// themselves.
api::Endpoint SceneTakeDetailHandler(std::shared_ptr<SceneReadRuntime> rt) {
  // The take id and what follows it, the project and the scene.
  struct Target {
    std::string id, suffix, project, scene_id;
  };
  // A path ending in "abc/audio" gives id "abc" and suffix "audio"; "abc" and "abc/" both give an
  // empty suffix. With no slash, substr up to npos takes the whole rest.
  auto target = [](const server::Request& r) {
    std::string_view rest = r.path;
    if (rest.starts_with(kTakesPrefix)) rest.remove_prefix(kTakesPrefix.size());
    size_t slash = rest.find('/');
    return Target{std::string(rest.substr(0, slash)),
                  slash == std::string_view::npos ? "" : std::string(rest.substr(slash + 1)), r.Query("project"),
                  r.Query("sceneId")};
  };
  // Writes the answer itself before returning false. The handlers below dereference the runtime
  // without a test of their own, so they depend on this check.
  api::Check required = [rt, target](server::ResponseWriter& w, server::Request& r) {
    if (!rt) {
      SynthUnavailable(w);
      return false;
    }
    Target t = target(r);
    base::Error err = t.id.empty() || t.project.empty() || t.scene_id.empty() ? sceneread::ErrInvalidInput()
                                                                              : refusedNUL(r.ctx, t.project);
    if (!err) return true;
    WriteSceneError(w, err);
    return false;
  };
  // GET shows the workflow's progress from the journal, so a take without a record is not found
  // here even though it can be played or deleted.
  server::Handler take = [rt, target](server::ResponseWriter& w, server::Request& r) {
    Target t = target(r);
    if (r.method == "DELETE") {
      deleteHTTP(*rt, w, r, t.id, t.project, t.scene_id);
      return;
    }
    base::Result<sceneread::Summary> s = scoped(*rt, r.ctx, t.id, t.project, t.scene_id);
    if (!s.ok()) {
      WriteSceneError(w, s.error());
      return;
    }
    answer(w, 200, presentSceneRead(*s));
  };
  // Captures no runtime: sound comes from the package alone. The suffix tells ServeRecording
  // whether audio or peaks were asked for, and a failed load is passed on to it within the result.
  server::Handler recording = [target](server::ResponseWriter& w, server::Request& r) {
    Target t = target(r);
    ServeRecording(w, t.suffix, sceneTakeAudio(r.ctx, t.project, t.scene_id, t.id));
  };
  const std::string refusal = "Unsupported scene take method";
  api::SubRoutes table;
  table.prefix = std::string(kTakesPrefix);
  table.rows = {
      {"{id}", api::Methods({"GET", "DELETE"}, refusal, take)},
      {"{id}/", api::Methods({"GET", "DELETE"}, refusal, take)},
      {"{id}/audio", api::Methods({"GET"}, refusal, recording)},
      {"{id}/peaks", api::Methods({"GET"}, refusal, recording)},
      {"{id}/resume", api::Methods({"POST"}, refusal,
                                   [rt, target](server::ResponseWriter& w, server::Request& r) {
                                     Target t = target(r);
                                     resumeHTTP(*rt, w, r, t.id, t.project, t.scene_id);
                                   })},
      {"{id}/chosen", api::Methods({"PUT"}, refusal,
                                   [rt, target](server::ResponseWriter& w, server::Request& r) {
                                     Target t = target(r);
                                     chooseHTTP(*rt, w, r, t.id, t.project, t.scene_id);
                                   })},
  };
  // A path that matches no row gets the same sentence as a wrong method.
  table.unmatched = api::MethodRefusal(refusal);
  return api::Below(std::move(table), required);
}

// Returns a function that removes several takes of one scene at once. It works in two passes: all
// ids are checked before any record is retired, and the package is touched last.
TakeRemover SceneTakeRemover(std::shared_ptr<SceneReadRuntime> rt) {
  return [rt](const base::Context& ctx, const std::string& project, const std::string& scene_id,
              const std::vector<std::string>& ids, const tolq::LedgerChange& change) -> base::Error {
    // Tested when the function is called, so a remover can be created without a runtime and then
    // reports storage as unavailable.
    if (!rt) return sceneread::ErrStorage();
    // Comes first so that a NUL byte is reported as invalid input; the plain path check after it
    // would return its error unwrapped.
    if (base::Error err = refusedNUL(ctx, project)) return err;
    if (base::Error err = api::JudgeProjectPath(ctx, project)) return err;
    // Held to the end: no run starts or is found stopped meanwhile. No path
    // takes the journal's or the package's lock and then this one.
    std::unique_lock<std::mutex> hold = rt->HoldRuns();
    std::vector<std::pair<std::string, uint64_t>> noted;
    for (const std::string& id : ids) {
      base::Result<sceneread::Summary> s = scoped(*rt, ctx, id, project, scene_id);
      if (!s.ok()) {
        // A take without a record has nothing to retire but stays in ids, so it is still deleted
        // at the end.
        if (base::Is(s.error(), sceneread::ErrNotFound())) continue;
        return s.error();
      }
      // Uses the query meant for callers that already hold the runs lock, as a std::mutex must not
      // be locked twice by one thread. With one take completed and a second still running, the
      // call ends here and the first record stays as it was.
      if (rt->ExecutingHeld(id) || (s->state != sceneread::kCompleted && s->state != sceneread::kRetired)) {
        return sceneread::ErrInvalidTransition();
      }
      // Remembers the revision seen during the check, so the second pass retires exactly the state
      // that was judged.
      noted.emplace_back(id, s->revision);
    }
    for (const auto& [id, revision] : noted) {
      base::Result<sceneread::Summary> retired = rt->journal().Retire(ctx, id, revision);
      if (!retired.ok()) return retired.error();
    }
    // Receives the full list of ids, those without a record included, and the caller's ledger
    // change. The runs lock is still held here.
    return tolq::DeleteSceneTakes(ctx, project, scene_id, ids, change);
  };
}

}  // namespace zarnud::synthd
