// Log is the console: a ring of the newest entries the user should see,
// running counts by level, live subscribers (bounded queues of 64 that miss
// entries when full), an optional console log file and one sink. Ids are
// ULIDs whose random part comes from the secure source, so entries made in
// the same instant never share one. Safe from any thread.
//
//   console::Log log(1000);
//   log.Infof("daemon", "zarnud %s started on %s:%d", version, host, port);
#ifndef ZARNUD_INTERNAL_CONSOLE_CONSOLE_H_
#define ZARNUD_INTERNAL_CONSOLE_CONSOLE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "base/ulid.h"
#include "tolqprotocol/jsonx/fields.h"
#include "zarnud/internal/events/queue.h"
#include "zarnud/internal/logging/logging.h"

namespace zarnud::console {

struct Entry {
  std::string ID;            // "id", a ULID; filled on append when empty
  base::Time Timestamp;      // "ts"; now on append when zero
  std::string Level;         // "level"
  std::string Topic;         // "topic"
  std::string Text;          // "text"
  std::string TraceID;       // "traceId", optional
  std::string RunID;         // "runId", optional
  std::string TargetID;      // "targetId", optional
  std::string ProjectPath;   // "projectPath", optional
  std::string ProjectTitle;  // "projectTitle", optional
  std::string Source;        // "source", optional
};

// The entry's JSON form, optional members left out when empty.
base::Result<std::string> MarshalEntry(const Entry& e);
// An entry from its JSON form.
base::Result<Entry> UnmarshalEntry(std::string_view text);

struct ProjectStat {
  std::string Title;  // "title": the last non-empty title seen
  int64_t Count = 0;  // "count"
  static const jsonx::RecordDesc& JsonFields();
};

struct Stats {
  int64_t Total = 0, Info = 0, Warn = 0, Error = 0;
  std::map<std::string, int64_t> ByLevel;
  std::map<std::string, int64_t> ByTopic;
  std::map<std::string, ProjectStat> ByProject;
  // "total", "info", "warn", "error", "byLevel", "byTopic", "byProject".
  static const jsonx::RecordDesc& JsonFields();
};

using Subscriber = events::BoundedQueue<Entry>;

class Log {
 public:
  // A ring of capacity entries; source gives the ids' time and randomness
  // (empty members: the system clock and the secure source).
  explicit Log(size_t capacity, base::ULIDSource source = {});

  void AppendEntry(Entry e);
  void Append(const std::string& level, const std::string& topic, const std::string& text);
  template <class... Args>
  void Infof(const std::string& topic, std::string_view format, const Args&... args) {
    Append("info", topic, base::Sprintf(format, args...));
  }
  template <class... Args>
  void Warnf(const std::string& topic, std::string_view format, const Args&... args) {
    Append("warn", topic, base::Sprintf(format, args...));
  }

  size_t Len() const;
  // Held entries oldest first, from offset, at most limit.
  std::vector<Entry> List(int64_t offset, int64_t limit) const;
  Stats GetStats() const;
  void Clear();

  std::shared_ptr<Subscriber> Subscribe();
  void Unsubscribe(const std::shared_ptr<Subscriber>& s);
  // How many subscribers there are.
  size_t Subscribers() const;

  void SetFileWriter(std::shared_ptr<logging::FileWriter> fw);
  void SetSink(std::function<void(const Entry&)> sink);
  // Closes and drops the file writer; everything else goes on.
  void Close();

 private:
  std::vector<Entry> listLocked() const;
  void count(const std::string& level, int delta);

  base::ULIDSource source_;
  mutable std::shared_mutex mu_;
  std::vector<Entry> ring_;
  size_t head_ = 0;
  size_t count_ = 0;
  int64_t info_ = 0, warn_ = 0, error_ = 0;
  std::shared_ptr<logging::FileWriter> fw_;
  std::function<void(const Entry&)> sink_;
  mutable std::shared_mutex sub_mu_;
  std::set<std::shared_ptr<Subscriber>> subs_;
};

}  // namespace zarnud::console

#endif  // ZARNUD_INTERNAL_CONSOLE_CONSOLE_H_
