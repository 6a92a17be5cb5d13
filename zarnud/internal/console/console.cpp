/*
 * Stores console entries in a fixed ring and passes each new one on to the file writer, the sink
 * and the subscriber queues. Every append goes through AppendEntry, which fills in id and time,
 * stores under mu_, and delivers after letting mu_ go. mu_ guards the ring, the counters, the
 * writer and the sink, while sub_mu_ guards the set of subscribers; no method holds both at once.
 * Because delivery happens outside mu_, entries from two threads can reach the sink or a queue in
 * another order than the ring holds them.
 */
#include "zarnud/internal/console/console.h"

#include <mutex>

#include "tolqprotocol/jsonx/fields.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace zarnud::console {

namespace {

constexpr size_t kSubscriberRoom = 64;

struct Wire {
  std::string id, ts, level, topic, text, traceId, runId, targetId, projectPath, projectTitle, source;
  static const jsonx::RecordDesc& JsonFields() {
    using jsonx::Field;
    using jsonx::kOmitEmpty;
    // Built once on first use and never deleted, so the returned reference stays valid until the
    // process ends.
    static const auto* d = new jsonx::RecordDesc({
        Field("id", &Wire::id),
        Field("ts", &Wire::ts),
        Field("level", &Wire::level),
        Field("topic", &Wire::topic),
        Field("text", &Wire::text),
        Field("traceId", &Wire::traceId, kOmitEmpty),
        Field("runId", &Wire::runId, kOmitEmpty),
        Field("targetId", &Wire::targetId, kOmitEmpty),
        Field("projectPath", &Wire::projectPath, kOmitEmpty),
        Field("projectTitle", &Wire::projectTitle, kOmitEmpty),
        Field("source", &Wire::source, kOmitEmpty),
    });
    return *d;
  }
};

bool isZero(const base::Time& t) { return t.unix_seconds == 0 && t.nanos == 0; }

}  // namespace

const jsonx::RecordDesc& ProjectStat::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("title", &ProjectStat::Title),
      jsonx::Field("count", &ProjectStat::Count),
  });
  return *d;
}

const jsonx::RecordDesc& Stats::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("total", &Stats::Total),
      jsonx::Field("info", &Stats::Info),
      jsonx::Field("warn", &Stats::Warn),
      jsonx::Field("error", &Stats::Error),
      jsonx::Field("byLevel", &Stats::ByLevel),
      jsonx::Field("byTopic", &Stats::ByTopic),
      jsonx::Field("byProject", &Stats::ByProject),
  });
  return *d;
}

base::Result<std::string> MarshalEntry(const Entry& e) {
  // Values are matched to Wire's members by position. They are all strings, so a changed order
  // would still compile and put text under the wrong name.
  Wire w{e.ID,          base::FormatRFC3339Nano(e.Timestamp),
         e.Level,       e.Topic,
         e.Text,        e.TraceID,
         e.RunID,       e.TargetID,
         e.ProjectPath, e.ProjectTitle,
         e.Source};
  return jsonx::Marshal(w);
}

base::Result<Entry> UnmarshalEntry(std::string_view text) {
  Wire w;
  if (base::Error err = jsonx::Unmarshal(text, &w)) return err;
  Entry e{w.id, {}, w.level, w.topic, w.text, w.traceId, w.runId, w.targetId, w.projectPath, w.projectTitle, w.source};
  // A missing or empty ts is no error: Timestamp stays zero, which AppendEntry later takes as a
  // request for the current time.
  if (!w.ts.empty()) {
    base::Result<base::Time> t = base::ParseRFC3339(w.ts);
    if (!t.ok()) return t.error();
    e.Timestamp = *t;
  }
  return e;
}

Log::Log(size_t capacity, base::ULIDSource source) : source_(std::move(source)), ring_(capacity) {}

void Log::count(const std::string& level, int delta) {
  // A level other than these three, such as "debug", has no running counter and shows up only in
  // Total and ByLevel.
  int64_t* c = level == "info" ? &info_ : level == "warn" ? &warn_ : level == "error" ? &error_ : nullptr;
  if (c == nullptr) return;
  *c += delta;
  if (*c < 0) *c = 0;
}

void Log::AppendEntry(Entry e) {
  base::Time now = base::Now(source_.clock);
  if (e.ID.empty()) {
    // The id is made from the same instant as the default Timestamp, so the two agree when both
    // are filled in here.
    base::ULIDSource at{[now] { return now; }, source_.random};
    base::Result<std::string> id = base::GenerateULID(at);
    // When no id can be made the entry is still stored and delivered, with an empty ID.
    if (id.ok()) e.ID = *id;
  }
  if (isZero(e.Timestamp)) e.Timestamp = now;
  std::shared_ptr<logging::FileWriter> fw;
  std::function<void(const Entry&)> sink;
  {
    std::unique_lock<std::shared_mutex> lock(mu_);
    if (!ring_.empty()) {
      // In a full ring head_ is the oldest entry, about to be overwritten, so its level must be
      // discounted while it can still be read.
      if (count_ == ring_.size()) count(ring_[head_].Level, -1);
      ring_[head_] = e;
      head_ = (head_ + 1) % ring_.size();
      if (count_ < ring_.size()) count_++;
      count(e.Level, 1);
    }
    // Copies taken under the lock keep the writer and sink alive if another thread replaces them
    // meanwhile. Calling them unlocked lets a sink read this log without deadlock.
    fw = fw_;
    sink = sink_;
  }
  if (fw) {
    logging::LogEntry line;
    line.Timestamp = logging::FormatLogTime(e.Timestamp);
    line.Level = e.Level;
    line.Component = "console";
    line.Msg = e.Text;
    line.Topic = e.Topic;
    line.TraceID = e.TraceID;
    (void)fw->Write(std::move(line));
  }
  if (sink) sink(e);
  std::shared_lock<std::shared_mutex> lock(sub_mu_);
  // A full queue misses the entry; the appending thread does not wait for a slow subscriber.
  for (const auto& s : subs_) (void)s->TryPut(e);
}

void Log::Append(const std::string& level, const std::string& topic, const std::string& text) {
  Entry e;
  e.Level = level;
  e.Topic = topic;
  e.Text = text;
  AppendEntry(std::move(e));
}

size_t Log::Len() const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  return count_;
}

// The caller must hold mu_, shared or exclusive.
std::vector<Entry> Log::listLocked() const {
  std::vector<Entry> out;
  if (ring_.empty()) return out;
  // Adding the size before subtracting keeps the unsigned value from wrapping. With room for 3,
  // two appends give (2 + 3 - 2) % 3 = 0, and four give (1 + 3 - 3) % 3 = 1, the slot of the
  // second entry.
  size_t start = (head_ + ring_.size() - count_) % ring_.size();
  for (size_t i = 0; i < count_; i++) out.push_back(ring_[(start + i) % ring_.size()]);
  return out;
}

std::vector<Entry> Log::List(int64_t offset, int64_t limit) const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  if (offset < 0 || static_cast<size_t>(offset) >= count_ || limit <= 0) return {};
  std::vector<Entry> all = listLocked();
  // With 3 entries held, offset 2 and limit 5 give min(3, 7) = 3, so one entry is returned.
  size_t end = std::min(all.size(), static_cast<size_t>(offset) + static_cast<size_t>(limit));
  return std::vector<Entry>(all.begin() + offset, all.begin() + static_cast<std::ptrdiff_t>(end));
}

Stats Log::GetStats() const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  Stats s;
  for (const Entry& e : listLocked()) {
    s.ByLevel[e.Level]++;
    if (!e.Topic.empty()) s.ByTopic[e.Topic]++;
    if (!e.ProjectPath.empty()) {
      ProjectStat& p = s.ByProject[e.ProjectPath];
      p.Count++;
      // Entries come oldest first, so the newest non-empty title wins and an untitled entry leaves
      // it alone.
      if (!e.ProjectTitle.empty()) p.Title = e.ProjectTitle;
    }
  }
  s.Total = static_cast<int64_t>(count_);
  s.Info = info_;
  s.Warn = warn_;
  s.Error = error_;
  return s;
}

void Log::Clear() {
  std::unique_lock<std::shared_mutex> lock(mu_);
  // Blanks the slots but keeps the ring's size, which is the capacity that AppendEntry wraps
  // around.
  ring_.assign(ring_.size(), Entry{});
  head_ = count_ = 0;
  info_ = warn_ = error_ = 0;
}

std::shared_ptr<Subscriber> Log::Subscribe() {
  auto s = std::make_shared<Subscriber>(kSubscriberRoom);
  std::unique_lock<std::shared_mutex> lock(sub_mu_);
  subs_.insert(s);
  return s;
}

size_t Log::Subscribers() const {
  std::shared_lock<std::shared_mutex> lock(sub_mu_);
  return subs_.size();
}

void Log::Unsubscribe(const std::shared_ptr<Subscriber>& s) {
  std::unique_lock<std::shared_mutex> lock(sub_mu_);
  // erase returns 0 for a queue already removed, so a second call does nothing. The exclusive lock
  // means no append is putting into the queue as it closes.
  if (subs_.erase(s)) s->Close();
}

void Log::SetFileWriter(std::shared_ptr<logging::FileWriter> fw) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  fw_ = std::move(fw);
}

void Log::SetSink(std::function<void(const Entry&)> sink) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  sink_ = std::move(sink);
}

void Log::Close() {
  std::unique_lock<std::shared_mutex> lock(mu_);
  if (fw_) (void)fw_->Close();
  // Later appends find no writer and skip the file, while ring, sink and subscribers carry on.
  fw_.reset();
}

}  // namespace zarnud::console
