// Engine is the durable synthesis job engine: it admits generation requests
// exactly once per idempotency key, hands queued generations to one worker
// (Next), runs them through adapters (Run), records outcomes and retention,
// cancels them, settles records a restart interrupted (Resume), drops
// content when it is consumed or expires, and keeps the LoRA weights image
// tasks use. Every operation takes a context first; a context already done
// is answered with its own error. Failures are synth::Error values (error.h).
//
// Safe from several threads. The engine lock guards the in-memory maps and
// orders store writes; it is never held during a provider call. Event
// observers run on the appending thread, sometimes under the engine lock:
// they must not call the engine or block.
#ifndef SYNTH_ENGINE_H_
#define SYNTH_ENGINE_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "synth/adapter.h"
#include "synth/commission.h"
#include "synth/events.h"
#include "synth/record.h"
#include "synth/store.h"

namespace synth {

// Answers whether a provider reference may perform a task.
class Catalog {
 public:
  virtual ~Catalog() = default;
  virtual base::Result<bool> SupportsTask(const ProviderRef& provider, const Task& task) = 0;
};

// What an import of voice-clone recordings returns.
struct VoiceCloneInputs {
  std::string generation_id;
  std::string source_artifact_id;
  std::string consent_artifact_id;
  std::string source_sha256;
  std::string consent_sha256;
  Instant expires_at;
};

// Deletes a voice at its provider.
class VoiceDeleter {
 public:
  virtual ~VoiceDeleter() = default;
  virtual base::Error DeleteVoice(const base::Context& ctx, const ProviderVoiceRef& voice) = 0;
};

// One stored LoRA.
struct LoRA {
  std::string id;  // "lora-" + the first 32 hex digits of sha256
  std::string name;
  std::string base;
  std::string trigger_word;
  std::string sha256;
  int64_t byte_length = 0;
  Instant created_at;
  bool operator==(const LoRA&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// The two image base models, in order.
std::vector<std::string> ImageBases();

// What a claimed generation's run left behind.
struct RunResult {
  Generation generation;
  std::string bytes;  // only on success
  base::Error err;
};

class DesignCommissionStore;
class GeminiCredentials;
class Transport;

// A commission's status and the error beside it (the status is zero when
// nothing was read or started).
struct CommissionOutcome {
  DesignCommissionStatus status;
  base::Error err;
};

struct EngineOptions {
  // The engine's clock; empty means the wall clock (UTC).
  std::function<Instant()> now;
  // The id source; empty means NewID (ids.h).
  std::function<base::Result<std::string>()> new_id;
};

class Engine {
 public:
  // An engine over catalog and store; either may be null, and the
  // operations that need it then fail with "internal", "engine_not_configured".
  Engine(std::shared_ptr<Catalog> catalog, std::shared_ptr<Store> store, EngineOptions options = {});

  // The generation admitted for the request's idempotency key.
  base::Result<Generation> Accept(const base::Context& ctx, const Request& request);
  // The stored record of id.
  base::Result<Generation> Get(const base::Context& ctx, const std::string& id);
  // Every record.
  base::Result<std::vector<Generation>> List(const base::Context& ctx);
  // The blob of an artifact, as the store answers it.
  base::Result<Blob> Artifact(const base::Context& ctx, const std::string& id);
  // Deletes one blob; the id must be an engine id.
  base::Error DeleteArtifact(const base::Context& ctx, const std::string& id);
  // Registers an event observer.
  void Observe(Observer fn);
  // The events numbered from on.
  std::vector<Event> Replay(uint64_t from) const;

  // Claims the oldest queued generation after an expiry sweep; found false
  // (std::nullopt) when none is queued.
  base::Result<std::optional<Generation>> Next(const base::Context& ctx);
  // Runs a claimed generation through adapter.
  RunResult Run(const base::Context& ctx, Adapter* adapter, const Generation& g);
  // Cancels a generation; a terminal one is returned as it is.
  base::Result<Generation> Cancel(const base::Context& ctx, const std::string& id);
  // Settles records a restart left "accepted", "running" or
  // "cancel_requested", declares missing retention, then sweeps. Assumes no
  // run is in progress.
  base::Error Resume(const base::Context& ctx);
  // Drops a terminal generation's content and returns its tombstone.
  base::Result<Generation> Consume(const base::Context& ctx, const std::string& id);

  // Marks a succeeded generation's voice "active" (bound to a profile).
  base::Result<Generation> AcknowledgeVoiceHandoff(const base::Context& ctx, const std::string& id);
  // Deletes a terminal generation's custom voice at its provider through
  // deleter, marking it "deleting" first; the lock is released for the
  // provider call, and the outcome is written onto the record as it is
  // then stored, so content dropped meanwhile stays dropped.
  base::Result<Generation> DeleteVoice(const base::Context& ctx, const std::string& id, VoiceDeleter* deleter);
  // Records as "deleted" a voice whose deletion the caller has settled.
  base::Result<Generation> ResolveVoiceDeletion(const base::Context& ctx, const std::string& id);

  // Checks and stores the two recordings a clone task names, as the
  // artifacts of a finished input generation bound under a reserved key.
  base::Result<VoiceCloneInputs> ImportVoiceCloneInputs(const base::Context& ctx, const std::string& source,
                                                        const std::string& consent);

  // Stores LoRA weights (only name, base and trigger word of lora are used).
  base::Result<LoRA> PutLoRA(const base::Context& ctx, const LoRA& lora, const std::string& weights);
  // The LoRA index, in upload order.
  base::Result<std::vector<LoRA>> LoRAs(const base::Context& ctx);
  // Removes a LoRA from the index and deletes its weights.
  base::Error DeleteLoRA(const base::Context& ctx, const std::string& id);

  // Voice-design commissions (the store must also be a
  // DesignCommissionStore). Installs a reviewed profile the catalogue
  // supports; an identical one again changes nothing.
  base::Error InstallDesignCommissionProfile(const base::Context& ctx, Catalog* catalog,
                                             const DesignCommissionProfile& profile);
  // The status of a commission, expiring it once its deadline has passed.
  CommissionOutcome GetDesignCommission(const base::Context& ctx, const std::string& id);
  // Begins a commission once per idempotency key under an approval that
  // fits the profile exactly.
  CommissionOutcome BeginDesignCommission(const base::Context& ctx, const DesignCommissionRequest& request);
  // Claims the next step (settling a step a gone process left claimed).
  CommissionOutcome NextDesignCommission(const base::Context& ctx, const std::string& id);
  // Performs the claimed step through a hosted adapter made for it.
  CommissionOutcome AdvanceDesignCommission(const base::Context& ctx, const std::string& id,
                                            std::shared_ptr<GeminiCredentials> credentials,
                                            std::shared_ptr<Transport> transport);
  // The speech (speech true) or preview clip, until the deadline.
  base::Result<Blob> ReadDesignCommissionAudio(const base::Context& ctx, const std::string& id, bool speech);
  // Expires a commission now, whatever its deadline.
  CommissionOutcome ConsumeDesignCommission(const base::Context& ctx, const std::string& id);

 private:
  base::Error configured() const;
  // The stored record of id: "internal", "store" or "not_found" otherwise.
  base::Result<Generation> stored(const base::Context& ctx, const std::string& id);
  Instant now() const;
  base::Error voiceUsableLocked(const Task& task);
  base::Error expireLocked(const base::Context& ctx);
  base::Error dropContent(const base::Context& ctx, bool expired, const Generation& g);
  base::Error loraInputs(const base::Context& ctx, const Task& task, Inputs& inputs);
  base::Result<std::vector<LoRA>> loraIndexLocked(const base::Context& ctx);
  base::Error writeLoRAIndexLocked(const base::Context& ctx, const std::vector<LoRA>& index);
  // finish: records an outcome under the lock.
  RunResult finish(const Generation& g, const std::function<std::string(Generation&)>& complete);
  RunResult completeWithError(const Generation& g, const base::Error& err);

  std::shared_ptr<Catalog> catalog_;
  std::shared_ptr<Store> store_;
  EventLog events_;
  std::function<Instant()> now_;
  std::function<base::Result<std::string>()> new_id_;

  std::mutex mu_;
  std::map<std::string, base::CancelFunc> running_;
  std::set<std::string> claims_;
  std::map<std::string, DesignCommissionProfile> commission_profiles_;
  std::map<std::string, std::string> commission_claims_;  // id -> claimed step, empty once performing
  std::set<std::string> commission_active_;

  DesignCommissionStore* commissionStore() const;
  base::Error expireCommissionLocked(DesignCommissionStore* cs, DesignCommissionRecord& r);
  base::Error expireCommissionsLocked();
  CommissionOutcome finishCommission(DesignCommissionStore* cs, const std::string& step, const base::Error& step_err,
                                     DesignCommissionRecord r);
};

// The error of a run reduced to an Error record: an Error in the chain as
// it is, anything else "internal" with no detail.
base::Error SafeError(const base::Error& err);

// Whether bytes pass the safetensors test.
bool IsSafetensors(std::string_view bytes);

}  // namespace synth

#endif  // SYNTH_ENGINE_H_
