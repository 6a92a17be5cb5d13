/*
 * Numbers events under a lock, stores them and passes them to observers on the calling thread.
 */
#include "synth/events.h"

namespace synth {

Event EventLog::Append(const std::string& generation_id, const std::string& type, const Instant& at) {
  Event e;
  e.generation_id = generation_id;
  e.type = type;
  e.at = at;
  return Add(std::move(e));
}

Event EventLog::Add(Event e) {
  std::vector<Observer> noted;
  {
    std::lock_guard<std::mutex> l(mu_);
    e.seq = ++seq_;
    items_.push_back(e);
    // Copied so that callbacks run unlocked and may call Observe, which changes observers_.
    noted = observers_;
  }
  for (const Observer& fn : noted) fn(e);
  return e;
}

void EventLog::Observe(Observer fn) {
  std::lock_guard<std::mutex> l(mu_);
  observers_.push_back(std::move(fn));
}

std::vector<Event> EventLog::Replay(uint64_t from) const {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<Event> out;
  // Numbers start at 1 without gaps, so event n sits at index n-1: Replay(3) starts at index 2.
  size_t start = from <= 1 ? 0 : static_cast<size_t>(from - 1);
  if (start < items_.size()) out.assign(items_.begin() + static_cast<std::ptrdiff_t>(start), items_.end());
  return out;
}

}  // namespace synth
