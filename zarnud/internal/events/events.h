// Envelope is the one record in which everything that happens inside the
// daemon is announced; Broadcaster offers each envelope to every registered
// client queue without ever waiting: a queue that holds 64 unread envelopes
// simply misses the next ones. Every operation is safe from any thread.
//
//   events::Broadcaster b;
//   auto q = b.AddClient();
//   b.Broadcast(env);
//   std::optional<events::Envelope> e = q->Pop(ctx);
//   b.RemoveClient(q);
#ifndef ZARNUD_INTERNAL_EVENTS_EVENTS_H_
#define ZARNUD_INTERNAL_EVENTS_EVENTS_H_

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "tolqprotocol/jsonx/raw.h"
#include "zarnud/internal/events/queue.h"

namespace zarnud::events {

struct Envelope {
  std::string Kind;          // "kind": "" for jobs, "service", "provider", "synth"
  std::string JobID;         // "jobId"
  std::string ServiceID;     // "id"
  std::string ProviderID;    // "providerId"
  std::string GenerationID;  // "generationId"
  std::string Type;          // "type", always written
  jsonx::RawValue Data;      // "data", left out when absent
  std::string ProjectPath;   // "projectPath"
  base::Time Timestamp;      // "timestamp", RFC 3339 with up to nine fractional digits
};

// The envelope as the event stream sends it: empty members left out,
// "type" and "timestamp" always present.
base::Result<std::string> MarshalEnvelope(const Envelope& e);

// The room of each client queue.
inline constexpr size_t kClientQueueSize = 64;

// A bounded queue of envelopes owned by one listener.
using ClientQueue = BoundedQueue<Envelope>;

class Broadcaster {
 public:
  // Registers and answers a new queue with room for 64 envelopes.
  std::shared_ptr<ClientQueue> AddClient();
  // Unregisters and closes q; a queue not registered is left alone.
  void RemoveClient(const std::shared_ptr<ClientQueue>& q);
  // Offers a copy of e to every registered queue; full queues miss it.
  void Broadcast(const Envelope& e);
  size_t clients() const;

 private:
  mutable std::shared_mutex mu_;
  std::set<std::shared_ptr<ClientQueue>> clients_;
};

}  // namespace zarnud::events

#endif  // ZARNUD_INTERNAL_EVENTS_EVENTS_H_
