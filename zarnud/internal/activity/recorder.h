// Recorder turns what happens in the daemon into activity records: job
// events and endings into one record per job (its first sighting and its
// final state on disk, progress in memory), console entries into stored
// console lines and "engine" records, and service events into one record
// per service step. Safe from any thread; its lock comes before the store's.
#ifndef ZARNUD_INTERNAL_ACTIVITY_RECORDER_H_
#define ZARNUD_INTERNAL_ACTIVITY_RECORDER_H_

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "zarnud/internal/activity/store.h"
#include "zarnud/internal/console/console.h"
#include "zarnud/internal/events/events.h"
#include "zarnud/internal/jobs/job.h"

namespace zarnud::activity {

// Where the recorder looks jobs up (the job registry).
using JobSource = std::function<std::optional<jobs::Job>(const std::string& id)>;

class Recorder {
 public:
  Recorder(Store* store, JobSource jobs, base::Clock clock = {});

  // A job event: folds the job while it has not ended.
  base::Error Handle(const events::Envelope& e);
  // A job's ending: its final record.
  base::Error Terminal(const jobs::Job& job);
  // A console entry: traced entries are stored; entries not from a job
  // become "engine" records.
  base::Error Console(const console::Entry& e);
  // A local service event: one record per setup step or download.
  base::Error Service(const events::Envelope& e);

 private:
  base::Error fold(const jobs::Job& job, const base::Time& at);

  Store* store_;
  JobSource jobs_;
  base::Clock clock_;
  std::mutex mu_;
  std::map<std::string, std::string> record_of_;
  std::map<std::string, std::string> open_service_;
};

}  // namespace zarnud::activity

#endif  // ZARNUD_INTERNAL_ACTIVITY_RECORDER_H_
