/*
 * Turns job events, console lines and service events into activity records in the store. Job
 * snapshots from Handle and Terminal meet in fold, which keeps one record per job ID, while a
 * service's setup and download events share one open record until a ready, cached or error event
 * closes it. The mutex guards the two maps that tie jobs and services to their record IDs. Opening
 * and closing writes go through Put, whose error reaches the caller; progress in between goes
 * through Update.
 */
#include "zarnud/internal/activity/recorder.h"

#include "base/format.h"
#include "tolqprotocol/jsonx/fields.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace zarnud::activity {

namespace {

// Takes a record's status, as jobStatus returns it, not a job's own.
bool terminal(const std::string& status) { return status == "succeeded" || status == "failed" || status == "canceled"; }

base::Time utc(const base::Time& t) { return base::WithOffset(t, 0); }

// The epoch itself counts as an unset time.
bool isZero(const base::Time& t) { return t.unix_seconds == 0 && t.nanos == 0; }

// Any status other than the three final ones, such as one for a waiting job, is shown as running.
std::string jobStatus(const std::string& s) {
  if (s == jobs::kCompleted) return "succeeded";
  if (s == jobs::kFailed) return "failed";
  if (s == jobs::kCanceled) return "canceled";
  return "running";
}

// A job of type "render" with params {"scope":"act1"} gives "render act1"; with no params,
// unreadable ones, or a scope that is empty or not a string, it gives just "render".
std::string jobSummary(const jobs::Job& j) {
  std::map<std::string, jsonx::RawValue> params;
  if (!j.Params.empty() && !jsonx::Unmarshal(j.Params.text, &params)) {
    auto it = params.find("scope");
    std::string scope;
    if (it != params.end() && !it->second.text.empty() && it->second.text[0] == '"' &&
        !jsonx::Unmarshal(it->second.text, &scope) && !scope.empty()) {
      return j.Type + " " + scope;
    }
  }
  return j.Type;
}

struct ServiceData {
  std::string state, reason, model, name;
  // Optional, so that a count of 0 differs from one the event did not carry.
  std::optional<int64_t> bytesDownloaded, bytesTotal;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("state", &ServiceData::state),
        jsonx::Field("reason", &ServiceData::reason),
        jsonx::Field("model", &ServiceData::model),
        jsonx::Field("name", &ServiceData::name),
        jsonx::Field("bytesDownloaded", &ServiceData::bytesDownloaded),
        jsonx::Field("bytesTotal", &ServiceData::bytesTotal),
    });
    return *d;
  }
};

}  // namespace

Recorder::Recorder(Store* store, JobSource jobs, base::Clock clock)
    : store_(store), jobs_(std::move(jobs)), clock_(std::move(clock)) {}

base::Error Recorder::Handle(const events::Envelope& e) {
  if (!e.Kind.empty() || e.JobID.empty()) return {};
  std::optional<jobs::Job> job = jobs_ ? jobs_(e.JobID) : std::nullopt;
  // Finished jobs are left to Terminal, which has the completion time.
  if (!job || jobs::IsTerminal(job->Status)) return {};
  return fold(*job, e.Timestamp);
}

base::Error Recorder::Terminal(const jobs::Job& job) {
  return fold(job, job.CompletedAt ? *job.CompletedAt : base::Now(clock_));
}

base::Error Recorder::fold(const jobs::Job& job, const base::Time& at) {
  std::lock_guard<std::mutex> lock(mu_);
  bool first = false;
  auto it = record_of_.find(job.ID);
  if (it == record_of_.end()) {
    it = record_of_.emplace(job.ID, NewID(job.CreatedAt)).first;
    first = true;
  }
  const std::string& id = it->second;
  if (!first) {
    // Handle fetches its snapshot before taking the lock, so a running snapshot can arrive after
    // Terminal has stored "succeeded"; dropping it keeps the finished record from reopening.
    if (std::optional<Record> current = store_->Get(id); current && terminal(current->Status)) return {};
  }
  base::Result<std::string> source = jobs::MarshalJob(job);
  if (!source.ok()) return base::Errorf("activity: encode job %s: %w", job.ID, source.error());
  Record r;
  r.ID = id;
  r.At = utc(job.CreatedAt);
  r.UpdatedAt = utc(at);
  r.Kind = "job";
  r.Status = jobStatus(job.Status);
  r.Summary = jobSummary(job);
  r.ProjectPath = job.ProjectPath;
  r.Refs.JobID = job.ID;
  if (job.Completed && job.Total) r.Progress = Progress{*job.Completed, *job.Total};
  if (!job.Error.empty()) r.Error = ErrorInfo{"", job.Error, ""};
  r.Source = jsonx::RawValue{*source};
  // A job first seen when already finished is stored by this one Put.
  if (first || terminal(r.Status)) return store_->Put(r);
  store_->Update(r);
  return {};
}

// Takes no lock because it touches neither map; each line gets a new record ID.
base::Error Recorder::Console(const console::Entry& e) {
  if (!e.TraceID.empty()) {
    if (base::Error err = store_->AppendConsoleLine(e)) return err;
  }
  // Comes after the append, so a job's line still joins its trace but makes no record of its own.
  if (e.Source == "job") return {};
  base::Result<std::string> source = console::MarshalEntry(e);
  if (!source.ok()) return base::Errorf("activity: encode console line %s: %w", e.ID, source.error());
  Record r;
  r.ID = NewID(e.Timestamp);
  r.At = r.UpdatedAt = utc(e.Timestamp);
  r.Kind = "engine";
  r.Status = e.Level == "warn" ? "warning" : e.Level == "error" ? "failed" : "info";
  r.Summary = e.Text;
  r.ProjectPath = e.ProjectPath;
  r.Refs.TraceID = e.TraceID;
  r.Source = jsonx::RawValue{*source};
  if (r.Status == "failed") r.Error = ErrorInfo{"", e.Text, ""};
  return store_->Put(r);
}

base::Error Recorder::Service(const events::Envelope& e) {
  if (e.Kind != "service" || e.ServiceID.empty()) return {};
  base::Result<std::string> source = events::MarshalEnvelope(e);
  if (!source.ok()) return base::Errorf("activity: encode %s event: %w", e.ServiceID, source.error());
  ServiceData data;
  // A failed decode may leave some fields filled, so the data is reset and the event is still
  // recorded, without its details.
  if (e.Data.empty() || jsonx::Unmarshal(e.Data.text, &data)) data = ServiceData{};
  base::Time at = isZero(e.Timestamp) ? utc(base::Now(clock_)) : utc(e.Timestamp);
  const std::string& sid = e.ServiceID;
  Record r;
  r.At = r.UpdatedAt = at;
  r.Kind = "service";
  r.Refs.ServiceID = sid;
  r.Source = jsonx::RawValue{*source};
  // Held from the lookup to the write, so two progress events for one service cannot both find
  // nothing open and start two records.
  std::lock_guard<std::mutex> lock(mu_);
  std::optional<Record> open;
  // An ID whose record the store no longer returns leaves open unset, and the event starts a new
  // record.
  if (auto it = open_service_.find(sid); it != open_service_.end()) open = store_->Get(it->second);
  auto fresh = [&] { r.ID = NewID(at); };
  // State changes stand alone and leave any open setup or download record as it is.
  if (e.Type == "service.state") {
    r.Status = "info";
    r.Summary = sid + " " + data.state;
    fresh();
    return store_->Put(r);
  }
  if (e.Type == "service.setup-step" || e.Type == "service.download-progress") {
    r.Status = "running";
    if (e.Type == "service.setup-step") {
      r.Summary = sid + " setting up " + data.name;
    } else {
      r.Summary = data.model.empty() ? sid + " downloading its model" : sid + " downloading " + data.model;
    }
    if (data.bytesDownloaded && data.bytesTotal) r.Progress = Progress{*data.bytesDownloaded, *data.bytesTotal};
    if (open) {
      // Keeping the ID and start time makes this the same activity; only UpdatedAt moves on.
      r.ID = open->ID;
      r.At = open->At;
      store_->Update(r);
      return {};
    }
    fresh();
    open_service_[sid] = r.ID;
    return store_->Put(r);
  }
  if (e.Type == "service.ready" || e.Type == "service.model-cached" || e.Type == "service.error") {
    r.Status = e.Type == "service.error" ? "failed" : "succeeded";
    if (e.Type == "service.ready") r.Summary = sid + " ready";
    if (e.Type == "service.model-cached") r.Summary = sid + " model cached";
    if (e.Type == "service.error") {
      r.Summary = data.reason.empty() ? sid + " error" : sid + " error: " + data.reason;
      r.Error = ErrorInfo{"", r.Summary, data.reason};
    }
    if (open) {
      r.ID = open->ID;
      r.At = open->At;
      // The closing record keeps saying what was under way: after "tts downloading m1", an error
      // with reason "disk full" leaves that summary and puts "tts error: disk full" in Error.
      r.Summary = open->Summary;
      r.Progress = open->Progress;
      // Forgetting the ID makes the service's next setup or download start a new record.
      open_service_.erase(sid);
    } else {
      fresh();
    }
    return store_->Put(r);
  }
  return {};
}

}  // namespace zarnud::activity
