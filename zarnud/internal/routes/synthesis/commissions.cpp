// The hosted commissions: an approved probe of the hosted speech provider
// and the clips it captured.
#include <cctype>

#include "base/strings.h"
#include "base/utf8.h"
#include "synth/custodybinding.h"
#include "synth/error.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/routes/synthesis/engine_routes.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/synthd/answers.h"
#include "zarnud/internal/synthd/log.h"

namespace zarnud::synthd {

namespace {

// Both members must hold more than whitespace. The handler checks that itself after decoding,
// since a body that decodes may still leave either one empty.
struct CommissionRequest {
  std::string approval;
  std::string key;
  static const jsonx::RecordDesc& JsonFields() {
    // Built once, on first use, and never deleted, so a request still running while the process
    // exits cannot meet a destroyed descriptor.
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("approval", &CommissionRequest::approval),
        jsonx::Field("key", &CommissionRequest::key),
    });
    return *d;
  }
};

// The status under its own member names.
struct StatusView {
  std::string ID, Next;
  bool InFlight = false, Indeterminate = false, CleanupPending = false, CleanupConfirmed = false, Expired = false,
       PreviewCaptured = false, SpeechCaptured = false;
  std::string ErrorCategory, ErrorStep, ProviderStatus, ErrorDetail, ProviderMessage;
  synth::DesignCommissionUsage CreateUsage, SpeechUsage;
  static const jsonx::RecordDesc& JsonFields() {
    using S = StatusView;
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("ID", &S::ID),
        jsonx::Field("Next", &S::Next),
        jsonx::Field("InFlight", &S::InFlight),
        jsonx::Field("Indeterminate", &S::Indeterminate),
        jsonx::Field("CleanupPending", &S::CleanupPending),
        jsonx::Field("CleanupConfirmed", &S::CleanupConfirmed),
        jsonx::Field("Expired", &S::Expired),
        jsonx::Field("PreviewCaptured", &S::PreviewCaptured),
        jsonx::Field("SpeechCaptured", &S::SpeechCaptured),
        jsonx::Field("ErrorCategory", &S::ErrorCategory),
        jsonx::Field("ErrorStep", &S::ErrorStep),
        jsonx::Field("ProviderStatus", &S::ProviderStatus),
        jsonx::Field("ErrorDetail", &S::ErrorDetail),
        jsonx::Field("ProviderMessage", &S::ProviderMessage),
        jsonx::Field("CreateUsage", &S::CreateUsage),
        jsonx::Field("SpeechUsage", &S::SpeechUsage),
    });
    return *d;
  }
};

// The values are matched to StatusView by position, not by name, so this list must keep the order
// in which its members are declared. Two neighbouring flags swapped here would still compile and
// would report each other's value.
StatusView viewOf(const synth::DesignCommissionStatus& s) {
  return {s.id,
          s.next,
          s.in_flight,
          s.indeterminate,
          s.cleanup_pending,
          s.cleanup_confirmed,
          s.expired,
          s.preview_captured,
          s.speech_captured,
          s.error_category,
          s.error_step,
          s.provider_status,
          s.error_detail,
          s.provider_message,
          s.create_usage,
          s.speech_usage};
}

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// a plain char can hold for bytes above 127.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Turns a runner with six parameters into the three-argument CommissionRun by fixing the
// credentials, the null transport and the default options. Both commissions share it, so their
// runners must keep the same signature. The credentials object is made anew for each run, not when
// the route is built.
CommissionRun custodyRun(synth::CommissionOutcome (*run)(
    const base::Context&, synth::Engine&, const synth::GeminiCommissionApproval&,
    std::shared_ptr<synth::GeminiCredentials>, std::shared_ptr<synth::Transport>, const synth::CommissionRunOptions&)) {
  return [run](const base::Context& ctx, synth::Engine& engine, const synth::GeminiCommissionApproval& approval) {
    auto credentials = std::make_shared<synth::CustodyGeminiCredentials>(
        "gemini-tts", synth::VoiceScope{"gemini", "developer-api"}, synth::CredentialsKeyFunc(),
        synth::CredentialsFailureKinds());
    return run(ctx, engine, approval, credentials, nullptr, {});
  };
}

}  // namespace

// The lambda holds a copy of the commission because the endpoint may outlive the object it was
// made from. The copy is taken now, so replacing run or clips afterwards does not reach an
// endpoint already built. RequirePresent stands in front because the lambda dereferences engine
// without a check of its own.
api::Endpoint GeminiCommission::Handler(std::shared_ptr<synth::Engine> engine) const {
  GeminiCommission c = *this;
  return api::After(RequirePresent(engine),
                    api::Methods({"POST"}, "POST only", [c, engine](server::ResponseWriter& w, server::Request& r) {
                      CommissionRequest req;
                      // One refusal serves both an undecodable body and blank members, so the two
                      // give the client the same 400 and the same text about cost.
                      api::BodyRefusal bad =
                          api::RefuseBody(400, "INVALID_INPUT", "approval and key are required: " + c.pays);
                      if (!api::DecodeRequest(w, r, &req, api::Lenient(kMaxCommissionBody, bad))) return;
                      if (base::TrimWhiteSpace(req.approval).empty() || base::TrimWhiteSpace(req.key).empty()) {
                        bad(w, base::Error());
                        return;
                      }
                      // Trimming is only for the emptiness check: approval and key go to the run
                      // exactly as sent, with any surrounding spaces.
                      synth::CommissionOutcome out = c.run(r.ctx, *engine, {req.approval, req.key});
                      if (out.err) Logf("synth: %s: %v", c.name, out.err);
                      // A non-empty id is what marks a commission as started. Once started, the
                      // answer is 200 even if the run failed: ok is then false and the status
                      // carries the error details. Answering 409 here would claim that nothing was
                      // sent.
                      if (!out.status.id.empty()) {
                        base::Result<std::string> status = jsonx::Marshal(viewOf(out.status));
                        WriteSynthJSON(w, 200,
                                       R"({"commission":)" + (status.ok() ? *status : "null") + R"(,"ok":)" +
                                           (out.err ? "false" : "true") + "}");
                        return;
                      }
                      // A synth error lends its category, in capitals, as the code:
                      // idempotency_conflict becomes IDEMPOTENCY_CONFLICT. Any other error gives
                      // COMMISSION_REFUSED.
                      const synth::Error* e = synth::Find(out.err);
                      server::WriteError(w, 409, e != nullptr ? upper(e->category) : "COMMISSION_REFUSED",
                                         "the commission did not start; nothing was sent to the provider");
                    }));
}

api::Endpoint GeminiCommission::AudioHandler(std::shared_ptr<synth::Engine> engine) const {
  GeminiCommission c = *this;
  // Another method gets the answer of a malformed request, as always.
  api::Endpoint audio = api::Methods({"GET"}, "", [c, engine](server::ResponseWriter& w, server::Request& r) {
    std::string_view rest = r.path;
    std::string prefix = c.path + "/";
    // For the path /api/synth/commissions/gemini-design/abc/audio the rest is abc/audio, which
    // splits at index 3 into the id abc and the remainder audio. A path without the prefix leaves
    // an empty id. Without a second slash the whole rest becomes the id and the remainder is
    // empty. Both are refused below.
    rest = rest.starts_with(prefix) ? rest.substr(prefix.size()) : std::string_view();
    size_t slash = rest.find('/');
    std::string id(rest.substr(0, slash));
    std::string remainder = slash == std::string_view::npos ? "" : std::string(rest.substr(slash + 1));
    std::string clip = r.Query("clip");
    // Checked against this commission's own list, so clip=preview on the stock route is a 400 for
    // a bad request, not a 404 for a missing clip.
    bool known = std::find(c.clips.begin(), c.clips.end(), clip) != c.clips.end();
    if (id.empty() || remainder != "audio" || !known) {
      server::WriteError(w, 400, "INVALID_INPUT", "GET {id}/audio?clip=" + base::Join(c.clips, " or clip="));
      return;
    }
    // The clip name shrinks to one flag here: speech is true and every other listed name is false,
    // meaning the preview. A third name added to clips would be served as the preview unless this
    // call changes too.
    base::Result<synth::Blob> blob = engine->ReadDesignCommissionAudio(r.ctx, id, clip == "speech");
    if (!blob.ok()) {
      server::WriteError(w, 404, "NOT_FOUND", "this commission holds no such clip");
      return;
    }
    w.Header().Set("Content-Type", blob->media_type);
    w.WriteHeader(200);
    (void)w.Write(blob->bytes);
  });
  audio.refusal = {400, "INVALID_INPUT", "GET {id}/audio?clip=" + base::Join(c.clips, " or clip=")};
  return api::After(RequirePresent(engine), std::move(audio));
}

GeminiCommission DesignCommission() {
  // Filled by position: path, name, pays, clips, run. The path has no trailing slash, because
  // AudioHandler appends one to form its prefix.
  return {"/api/synth/commissions/gemini-design",
          "gemini design commission",
          "the probe makes two unpriced provider calls",
          {"preview", "speech"},
          custodyRun(&synth::RunGeminiDesignCommission)};
}

GeminiCommission StockCommission() {
  return {"/api/synth/commissions/gemini-stock",
          "gemini stock commission",
          "the probe makes one unpriced provider call",
          {"speech"},
          custodyRun(&synth::RunGeminiStockCommission)};
}

}  // namespace zarnud::synthd
