// EventLog is the engine's in-memory, numbered sequence of events: state
// changes and progress reports of generations. Appending numbers an event
// under a short lock and then hands it to every observer registered at that
// moment, outside the lock, on the appending thread. The log is never
// trimmed and is not persisted. Safe from several threads; an observer may
// append, observe or replay without deadlock.
#ifndef SYNTH_EVENTS_H_
#define SYNTH_EVENTS_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "synth/record.h"

namespace synth {

struct Event {
  uint64_t seq = 0;
  std::string generation_id;
  std::string type;  // a state name, or "progress"
  Instant at;
  std::string stage;  // progress only
  int64_t done = 0;
  int64_t total = 0;
  bool operator==(const Event&) const = default;
};

using Observer = std::function<void(const Event&)>;

class EventLog {
 public:
  // Appends {id, type, at} and returns it with its number.
  Event Append(const std::string& generation_id, const std::string& type, const Instant& at);
  // Appends a complete event (its own number is replaced).
  Event Add(Event e);
  // Registers an observer; there is no way to unregister.
  void Observe(Observer fn);
  // Every event numbered from on, oldest first (0 and 1 give all).
  std::vector<Event> Replay(uint64_t from) const;

 private:
  mutable std::mutex mu_;
  uint64_t seq_ = 0;
  std::vector<Event> items_;
  std::vector<Observer> observers_;
};

}  // namespace synth

#endif  // SYNTH_EVENTS_H_
