// The two hosted voice commissions run from beginning to end in one call:
// the designed-voice commission (create, read back, list, speak, delete a
// voice made from a description) and the stock commission (find a prebuilt
// voice, speak with it). Each runner installs its dated profile on the
// engine against the commission catalogue, begins a commission under the
// caller's approval and key with a deadline one hour from now, drives at
// most as many steps as its table holds, and returns the final status. A
// failed step does not stop the run: the step machine moves the commission
// to its cleanup, which the next pass performs. Runners keep no state and
// take no lock of their own; the engine's locking covers them.
//
//   synth::GeminiCommissionApproval a{"approval-7", "key-1"};
//   synth::CommissionOutcome o = synth::RunGeminiDesignCommission(ctx, engine, a, creds, nullptr);
//   if (o.status.id.empty()) ... the commission did not start ...
#ifndef SYNTH_COMMISSION_RUNNERS_H_
#define SYNTH_COMMISSION_RUNNERS_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "synth/commission.h"
#include "synth/engine.h"
#include "synth/gemini.h"

namespace synth {

// What the caller of a runner brings: the approval's reference (the
// request's authorization ref) and the caller's idempotency key.
struct GeminiCommissionApproval {
  std::string reference;
  std::string idempotency_key;
};

// The catalogue both commission profiles are installed against: a voice
// design or a speech task on a provider of kind "tts" whose catalogue lists
// the model. It answers without error, so an installation against it fails
// with "unsupported_profile" but never "catalogue_unavailable".
class CommissionCatalog : public Catalog {
 public:
  // The lookups of the provider catalogue: a provider's kind and whether it
  // lists a model.
  using KindFunc = std::function<std::optional<std::string>(std::string_view provider)>;
  using HasModelFunc = std::function<bool(std::string_view provider, std::string_view model)>;

  // Over the programs' embedded provider catalogue.
  CommissionCatalog();
  // Over the lookups given (tests).
  CommissionCatalog(KindFunc kind, HasModelFunc has_model);

  base::Result<bool> SupportsTask(const ProviderRef& provider, const Task& task) override;

 private:
  KindFunc kind_;
  HasModelFunc has_model_;
};

// The dated, reviewed profiles: "gemini-flash-tts-design-commission-2026-10-12"
// and "gemini-flash-tts-stock-commission-2026-10-13".
const DesignCommissionProfile& GeminiDesignCommissionProfile();
const DesignCommissionProfile& GeminiStockCommissionProfile();

// What a run may be given besides its arguments.
struct CommissionRunOptions {
  // The catalogue the profile is installed against; null: CommissionCatalog
  // over the embedded provider catalogue.
  Catalog* catalog = nullptr;
  // The clock the deadline is taken from; empty: the system clock.
  std::function<Instant()> now;
};

// Runs the designed-voice commission. Errors: "gemini design commission:
// install the profile: %w" and "gemini design commission: begin: %w" with a
// zero status; otherwise the first failed step's error, joined with the
// final read's error when that read fails (the last step's status then
// returned). transport may be null (the hosted adapter's default).
CommissionOutcome RunGeminiDesignCommission(const base::Context& ctx, Engine& engine,
                                            const GeminiCommissionApproval& approval,
                                            std::shared_ptr<GeminiCredentials> credentials,
                                            std::shared_ptr<Transport> transport,
                                            const CommissionRunOptions& options = {});

// Runs the stock commission: as the design run with only unpriced speech
// approved, at most two steps, and "gemini stock commission: ..." texts.
CommissionOutcome RunGeminiStockCommission(const base::Context& ctx, Engine& engine,
                                           const GeminiCommissionApproval& approval,
                                           std::shared_ptr<GeminiCredentials> credentials,
                                           std::shared_ptr<Transport> transport,
                                           const CommissionRunOptions& options = {});

}  // namespace synth

#endif  // SYNTH_COMMISSION_RUNNERS_H_
