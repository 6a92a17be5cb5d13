/*
 * Writes envelopes as JSON and hands them out to the registered client queues. An envelope is
 * first copied into a flat record whose field table fixes the order of the members and which of
 * them may be missing. The set of queues is guarded by a shared mutex: broadcasts share it, while
 * adding and removing a client take it alone.
 */
#include "zarnud/internal/events/events.h"

#include "tolqprotocol/jsonx/fields.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace zarnud::events {

namespace {

// The JSON form of an envelope.
struct Wire {
  std::string kind, jobId, id, providerId, generationId, type;
  jsonx::RawValue data;
  std::string projectPath, timestamp;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("kind", &Wire::kind, jsonx::kOmitEmpty),
        jsonx::Field("jobId", &Wire::jobId, jsonx::kOmitEmpty),
        jsonx::Field("id", &Wire::id, jsonx::kOmitEmpty),
        jsonx::Field("providerId", &Wire::providerId, jsonx::kOmitEmpty),
        jsonx::Field("generationId", &Wire::generationId, jsonx::kOmitEmpty),
        jsonx::Field("type", &Wire::type),
        jsonx::Field("data", &Wire::data, jsonx::kOmitEmpty),
        jsonx::Field("projectPath", &Wire::projectPath, jsonx::kOmitEmpty),
        jsonx::Field("timestamp", &Wire::timestamp),
    });
    return *d;
  }
};

}  // namespace

base::Result<std::string> MarshalEnvelope(const Envelope& e) {
  // Filled by position, so this order must follow the members of Wire; two swapped strings would
  // still compile.
  Wire w{e.Kind,       e.JobID,        e.ServiceID,
         e.ProviderID, e.GenerationID, e.Type,
         e.Data,       e.ProjectPath,  base::FormatRFC3339Nano(e.Timestamp)};
  return jsonx::Marshal(w);
}

std::shared_ptr<ClientQueue> Broadcaster::AddClient() {
  auto q = std::make_shared<ClientQueue>(kClientQueueSize);
  std::unique_lock<std::shared_mutex> lock(mu_);
  clients_.insert(q);
  return q;
}

void Broadcaster::RemoveClient(const std::shared_ptr<ClientQueue>& q) {
  // Closing under the exclusive lock means no broadcast is halfway through the set. Envelopes
  // already held can still be popped afterwards.
  std::unique_lock<std::shared_mutex> lock(mu_);
  if (clients_.erase(q) == 0) return;
  q->Close();
}

void Broadcaster::Broadcast(const Envelope& e) {
  // Broadcasts from two threads may overlap, so two queues can hold their envelopes in different
  // orders.
  std::shared_lock<std::shared_mutex> lock(mu_);
  for (const auto& q : clients_) (void)q->TryPut(e);
}

size_t Broadcaster::clients() const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  return clients_.size();
}

}  // namespace zarnud::events
