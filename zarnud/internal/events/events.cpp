#include "zarnud/internal/events/events.h"

#include <chrono>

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
  Wire w{e.Kind, e.JobID, e.ServiceID, e.ProviderID, e.GenerationID, e.Type,
         e.Data, e.ProjectPath, base::FormatRFC3339Nano(e.Timestamp)};
  return jsonx::Marshal(w);
}

bool ClientQueue::TryPut(const Envelope& e) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_ || items_.size() >= kClientQueueSize) return false;
    items_.push_back(e);
  }
  cv_.notify_one();
  return true;
}

std::optional<Envelope> ClientQueue::Pop(const base::Context& ctx) {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (!items_.empty()) {
      Envelope e = std::move(items_.front());
      items_.pop_front();
      return e;
    }
    if (closed_ || ctx.Done()) return std::nullopt;
    // The context has no hook into this queue's condition: wake now and then
    // to look at it.
    cv_.wait_for(lock, std::chrono::milliseconds(50));
  }
}

std::optional<Envelope> ClientQueue::TryPop() {
  std::lock_guard<std::mutex> lock(mu_);
  if (items_.empty()) return std::nullopt;
  Envelope e = std::move(items_.front());
  items_.pop_front();
  return e;
}

bool ClientQueue::closed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_;
}

size_t ClientQueue::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return items_.size();
}

void ClientQueue::close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

std::shared_ptr<ClientQueue> Broadcaster::AddClient() {
  auto q = std::make_shared<ClientQueue>();
  std::unique_lock<std::shared_mutex> lock(mu_);
  clients_.insert(q);
  return q;
}

void Broadcaster::RemoveClient(const std::shared_ptr<ClientQueue>& q) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  if (clients_.erase(q) == 0) return;
  q->close();
}

void Broadcaster::Broadcast(const Envelope& e) {
  std::shared_lock<std::shared_mutex> lock(mu_);
  for (const auto& q : clients_) (void)q->TryPut(e);
}

size_t Broadcaster::clients() const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  return clients_.size();
}

}  // namespace zarnud::events
