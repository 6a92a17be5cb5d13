/*
 * Drives a voice commission through the engine: install the profile, begin, claim and advance step
 * by step, then read the result back. Both public runners go through runCommission and differ only
 * in the RunnerSettings they hand it. The profiles are built once from a common base and shared by
 * reference, and the commission catalogue, which answers from two stored lookups, is used when the
 * options name no other.
 */
#include "synth/commission_runners.h"

#include <chrono>
#include <variant>

#include "base/format.h"
#include "providercatalog/embedded.h"

namespace synth {

namespace {

// The catalogue check looks up exactly these two strings, so the embedded provider catalogue must
// list this model under this provider, or installation against it is refused.
constexpr const char* kCommissionProvider = "gemini-tts";
constexpr const char* kCommissionModel = "gemini-3.8-flash-tts";
// Both profiles read the same interactions API document.
constexpr const char* kInteractionsOpenAPIDigest = "add18a8bc4501ab2ffe8a4f4f6dd013044012cdf2d7987da1dc2556bd9680280";

// Fills what both profiles share; the callers add the sources, the texts and the stock flag. These
// fields are part of the commission digest, so changing one changes the digest of every later
// request.
DesignCommissionProfile commonProfile(std::string id, int64_t reviewed_unix) {
  DesignCommissionProfile p;
  // The id is copied here before the next line moves it away; in the other order the provider
  // reference would take a moved-from string.
  p.provider = {kCommissionProvider, kCommissionModel, id};
  p.id = std::move(id);
  p.scope = {"gemini", "developer-api"};
  p.reviewed_at = Instant(base::Time{reviewed_unix, 0, 0});
  // In bytes, 8 MiB and 4 MiB. Base64 turns 4194304 bytes of audio into 5592408 characters, so a
  // clip at its limit still fits inside a response.
  p.max_response_bytes = 8388608;
  p.max_audio_bytes = 4194304;
  p.call_timeout = std::chrono::seconds(90);
  p.list_page_size = 10;
  return p;
}

// The settings that tell the two runners apart.
struct RunnerSettings {
  // Not owned; both runners point it at a profile that lives until the program ends.
  const DesignCommissionProfile* profile;
  DesignCommissionPermission flags;  // authorization_ref filled from the approval
  int max_steps;
  // Both texts hold one %w, which wraps the engine's error so that its category can still be found
  // behind the prefix.
  const char* install_text;
  const char* begin_text;
};

// Installing and beginning receive neither credentials nor transport; these are passed only to the
// steps.
CommissionOutcome runCommission(const base::Context& ctx, Engine& engine, const GeminiCommissionApproval& approval,
                                const std::shared_ptr<GeminiCredentials>& credentials,
                                const std::shared_ptr<Transport>& transport, const CommissionRunOptions& options,
                                const RunnerSettings& s) {
  // Lives on this stack, so the pointer taken below is good until the function returns. A
  // catalogue from the options stays the caller's.
  CommissionCatalog embedded;
  Catalog* catalog = options.catalog != nullptr ? options.catalog : &embedded;
  if (base::Error err = engine.InstallDesignCommissionProfile(ctx, catalog, *s.profile)) {
    return {DesignCommissionStatus{}, base::Errorf(s.install_text, err)};
  }
  const Instant now = options.now ? options.now() : Instant(base::Now());
  DesignCommissionRequest request;
  request.idempotency_key = approval.idempotency_key;
  request.profile = s.profile->id;
  // The flags come first: they carry their own reference field, and assigning them after the next
  // line would overwrite the approval's reference.
  request.permission = s.flags;
  request.permission.authorization_ref = approval.reference;
  // A clock at 1796083200 gives a deadline of 1796086800, well within the 24 hours a request may
  // ask for.
  request.expires_at = Add(now, std::chrono::hours(1));
  CommissionOutcome begun = engine.BeginDesignCommission(ctx, request);
  if (begun.err) return {DesignCommissionStatus{}, base::Errorf(s.begin_text, begun.err)};

  DesignCommissionStatus current = begun.status;
  base::Error first_step_err;
  // Ends early once no step is named. When speech is refused in a design run, passes one to three
  // succeed, the fourth fails and the fifth deletes the voice; a refused creation leaves nothing
  // next, so one pass is enough.
  for (int i = 0; i < s.max_steps && !current.next.empty(); ++i) {
    // A claim that fails ends the driving; what it says is dropped, since
    // the final read reports the commission as it stands.
    if (engine.NextDesignCommission(ctx, current.id).err) break;
    CommissionOutcome step = engine.AdvanceDesignCommission(ctx, current.id, credentials, transport);
    // Taken on failure too, because the next pass depends on the step this status names.
    current = step.status;
    // The first error is the cause; a delete that fails after it must not replace it.
    if (step.err && !first_step_err) first_step_err = step.err;
  }
  // Uses the id from the beginning, since current has been overwritten by the steps. If a claim
  // failed and no step did, the outcome has no error and only the status shows how far the run
  // got.
  CommissionOutcome read = engine.GetDesignCommission(ctx, begun.status.id);
  if (!read.err) return {read.status, first_step_err};
  return {current, base::Join(first_step_err, read.err)};
}

}  // namespace

CommissionCatalog::CommissionCatalog()
    : CommissionCatalog([](std::string_view provider) { return providercatalog::ProviderKind(provider); },
                        [](std::string_view provider, std::string_view model) {
                          return providercatalog::FindModel(provider, model) != nullptr;
                        }) {}

CommissionCatalog::CommissionCatalog(KindFunc kind, HasModelFunc has_model)
    : kind_(std::move(kind)), has_model_(std::move(has_model)) {}

// Any other task is refused before a lookup runs. An unknown provider has no kind and stops at the
// second check, so the model lookup is reached only for "tts".
base::Result<bool> CommissionCatalog::SupportsTask(const ProviderRef& provider, const Task& task) {
  if (!std::holds_alternative<VoiceDesign>(task) && !std::holds_alternative<SpeechSynthesis>(task)) return false;
  std::optional<std::string> kind = kind_(provider.provider);
  if (!kind || *kind != "tts") return false;
  return has_model_(provider.provider, provider.model);
}

const DesignCommissionProfile& GeminiDesignCommissionProfile() {
  // Built on first use, once even with several threads, and never deleted, so the reference stays
  // valid during program shutdown.
  static const DesignCommissionProfile* const profile = [] {
    // 1791763200 is midnight UTC on the day in the id; the two must change together.
    auto* p = new DesignCommissionProfile(commonProfile("gemini-flash-tts-design-commission-2026-10-12", 1791763200));
    // Positional: voice design, speech generation, voices, changelog, pricing, interactions API.
    // Two swapped digests would still compile.
    p->sources = {"5db2f78d2b235cac80d37da701011a1b7a25aa092bedd96f0d0919d78253e386",
                  "9b9d6d0c1538d6792357059ea954c99c871d73a30535c8d271d42b8cd01823d3",
                  "421e9c9582e1acadcb3ea671010ebc29dad278378d76ef929f463dbe9dc83198",
                  "e1b1d22e5a851bc65a5ed58f8015dd96e8080207691eecf25a386c66eb35d146",
                  "06ecae0173d0e22771a43b6343dd7fa85851f9e2d16e86a9eaab7892e5aa4adb",
                  kInteractionsOpenAPIDigest};
    p->description = "A warm, unhurried woman in her forties with a low, clear voice and a slight smile in it.";
    p->speech_text = "The rain had stopped by the time she reached the bridge.";
    p->direction = "quietly, as if telling a secret";
    return p;
  }();
  return *profile;
}

const DesignCommissionProfile& GeminiStockCommissionProfile() {
  static const DesignCommissionProfile* const profile = [] {
    auto* p = new DesignCommissionProfile(commonProfile("gemini-flash-tts-stock-commission-2026-10-13", 1791849600));
    p->sources = {"",
                  "d6d6bd4d1dc781b505f5592e0d02db0814525938ef22753be81a3e0b7789937c",
                  "b8f60093553ea9d33c36ec040b625d23ceb6e0d5645a729c9a036460acb5b0f4",
                  "4da1f491859a3e94a9f5f46c60880aeea33c65ed781a0f245cd853e22ee82cb5",
                  "1350d3085fbfac01e898ed3b686c98c08831ff01cb264e73f4bc85850ec71041",
                  kInteractionsOpenAPIDigest};
    p->speech_text = "The lamp in the window was still burning when the last train pulled in.";
    p->direction = "warmly, without hurry";
    // Makes Steps() return the two-step table, which has no "delete", so CleanupCursor() is the
    // table's length.
    p->stock = true;
    return p;
  }();
  return *profile;
}

CommissionOutcome RunGeminiDesignCommission(const base::Context& ctx, Engine& engine,
                                            const GeminiCommissionApproval& approval,
                                            std::shared_ptr<GeminiCredentials> credentials,
                                            std::shared_ptr<Transport> transport, const CommissionRunOptions& options) {
  // The flags are create_unpriced, speech_unpriced and cleanup, in that order. Five is the length
  // of the design table, so a run without failures reaches "delete" on its last pass.
  RunnerSettings s{&GeminiDesignCommissionProfile(),
                   {"", true, true, true},
                   5,
                   "gemini design commission: install the profile: %w",
                   "gemini design commission: begin: %w"};
  return runCommission(ctx, engine, approval, credentials, transport, options, s);
}

CommissionOutcome RunGeminiStockCommission(const base::Context& ctx, Engine& engine,
                                           const GeminiCommissionApproval& approval,
                                           std::shared_ptr<GeminiCredentials> credentials,
                                           std::shared_ptr<Transport> transport, const CommissionRunOptions& options) {
  // The stock table neither creates nor deletes a voice, so those two approvals stay false.
  RunnerSettings s{&GeminiStockCommissionProfile(),
                   {"", false, true, false},
                   2,
                   "gemini stock commission: install the profile: %w",
                   "gemini stock commission: begin: %w"};
  return runCommission(ctx, engine, approval, credentials, transport, options, s);
}

}  // namespace synth
