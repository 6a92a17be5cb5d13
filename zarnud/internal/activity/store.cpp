/*
 * Keeps activity records in a map rebuilt at start from an append-only file, and console entries
 * in a second file that is read back on demand. Open reads and trims both files before it opens
 * them for appending, then cancels leftover running work through Put. From then on Put writes a
 * line and then the map, Update changes the map alone, and Get, List and UnitPace answer from the
 * map. One shared mutex covers the map and both files: writers hold it exclusively, readers share
 * it. Query text passes through ParseQuery to List, whose NextCursor can come back as the "before"
 * parameter.
 */
#include "zarnud/internal/activity/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include "base/encoding.h"
#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/mkdirall.h"
#include "base/syserror.h"
#include "base/ulid.h"
#include "tolqprotocol/jsonx/fields.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/jobs/job.h"

namespace zarnud::activity {

namespace {

struct WireRefs {
  std::string jobId, generationId, traceId;
  std::optional<int64_t> changeSeq;
  std::string serviceId;
  static const jsonx::RecordDesc& JsonFields() {
    using jsonx::Field;
    using jsonx::kOmitEmpty;
    // Built on first use and never freed, so the description stays valid even while other static
    // objects are being destroyed at exit. The other JsonFields below do the same.
    static const auto* d = new jsonx::RecordDesc({
        Field("jobId", &WireRefs::jobId, kOmitEmpty),
        Field("generationId", &WireRefs::generationId, kOmitEmpty),
        Field("traceId", &WireRefs::traceId, kOmitEmpty),
        Field("changeSeq", &WireRefs::changeSeq, kOmitEmpty),
        Field("serviceId", &WireRefs::serviceId, kOmitEmpty),
    });
    return *d;
  }
};

struct WireProgress {
  int64_t done = 0, total = 0;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("done", &WireProgress::done),
        jsonx::Field("total", &WireProgress::total),
    });
    return *d;
  }
};

struct WireError {
  std::string code, message, reason;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("code", &WireError::code, jsonx::kOmitEmpty),
        jsonx::Field("message", &WireError::message),
        jsonx::Field("reason", &WireError::reason, jsonx::kOmitEmpty),
    });
    return *d;
  }
};

// The shape of one line in records.ndjson. The field names are the format of files already on
// disk, so renaming one cuts off the values stored under the old name. Times are held as text here
// and parsed separately, and "record" keeps the source JSON unparsed.
struct Wire {
  std::string id, at, updatedAt, kind, status, summary, projectPath, projectTitle;
  WireRefs refs;
  std::optional<WireProgress> progress;
  std::optional<WireError> error;
  jsonx::RawValue record;
  static const jsonx::RecordDesc& JsonFields() {
    using jsonx::Field;
    using jsonx::kOmitEmpty;
    static const auto* d = new jsonx::RecordDesc({
        Field("id", &Wire::id),
        Field("at", &Wire::at),
        Field("updatedAt", &Wire::updatedAt),
        Field("kind", &Wire::kind),
        Field("status", &Wire::status),
        Field("summary", &Wire::summary),
        Field("projectPath", &Wire::projectPath, kOmitEmpty),
        Field("projectTitle", &Wire::projectTitle, kOmitEmpty),
        Field("refs", &Wire::refs),
        Field("progress", &Wire::progress, kOmitEmpty),
        Field("error", &Wire::error, kOmitEmpty),
        Field("record", &Wire::record),
    });
    return *d;
  }
};

base::Time utc(const base::Time& t) { return base::WithOffset(t, 0); }

// Turns a stored line back into a Record, the reverse of MarshalRecord. It returns nothing for bad
// JSON or a time that does not parse; Open then counts the line as skipped and goes on. An empty
// time is accepted and leaves the field at its default.
std::optional<Record> decodeRecord(std::string_view line) {
  Wire w;
  if (jsonx::Unmarshal(line, &w, jsonx::Lenient())) return std::nullopt;
  Record r;
  r.ID = w.id;
  for (auto [text, out] : {std::pair{&w.at, &r.At}, std::pair{&w.updatedAt, &r.UpdatedAt}}) {
    if (text->empty()) continue;
    base::Result<base::Time> t = base::ParseRFC3339(*text);
    if (!t.ok()) return std::nullopt;
    *out = *t;
  }
  r.Kind = w.kind;
  r.Status = w.status;
  r.Summary = w.summary;
  r.ProjectPath = w.projectPath;
  r.ProjectTitle = w.projectTitle;
  r.Refs = Refs{w.refs.jobId, w.refs.generationId, w.refs.traceId, w.refs.changeSeq, w.refs.serviceId};
  if (w.progress) r.Progress = Progress{w.progress->done, w.progress->total};
  if (w.error) r.Error = ErrorInfo{w.error->code, w.error->message, w.error->reason};
  r.Source = w.record;
  return r;
}

// Calls f with every non-empty line of text, without its newline.
void eachLine(std::string_view text, const std::function<void(std::string_view)>& f) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without a newline is still delivered: substr with npos takes the rest, and the
    // empty view then ends the loop. The views point into the caller's text and must not outlive
    // it.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty()) f(line);
  }
}

// Order of the listing: later time first, and for equal times the greater id first. The Before
// test in List must follow the same order, or pages would repeat or lose records.
bool sortsBefore(const Record& a, const Record& b) {
  int c = base::Compare(a.At, b.At);
  return c != 0 ? c > 0 : a.ID > b.ID;
}

// Reads a file whole, cutting a torn last line off on disk.
base::Result<std::string> readWhole(const std::string& path, int64_t* skipped) {
  base::Result<std::string> text = base::ReadFile(path);
  if (!text.ok()) {
    // A missing file counts as empty, which is the normal case for a new directory.
    if (base::Is(text.error(), base::ErrNotExist())) return std::string();
    return base::Errorf("activity: read %s: %w", path, text.error());
  }
  size_t nl = text->rfind('\n');
  // Everything after the last newline is an unfinished write. For "a\nb" the newline is at 1, so 2
  // bytes are kept and "b" is dropped; with no newline at all, nothing is kept.
  size_t keep = nl == std::string::npos ? 0 : nl + 1;
  if (keep < text->size()) {
    (*skipped)++;
    // The file itself must be cut, not just the text in memory: it is later opened for appending,
    // and the next record would otherwise be joined to the fragment and both would be unreadable.
    if (truncate(path.c_str(), static_cast<off_t>(keep)) != 0) {
      return base::Errorf("activity: cut torn line from %s: %w", path, base::SysError("truncate", path, errno));
    }
    text->resize(keep);
  }
  return text;
}

struct StopError {
  const char* kind;
  const char* message;
};
// Kinds whose running records are ended at start, with the message each gets. A kind not listed
// here, such as "engine", keeps its "running" status across a restart.
const StopError kStopErrors[] = {{"job", "zarnud stopped before this job ended"},
                                 {"service", "zarnud stopped before this service step ended"}};

}  // namespace

// Times are converted to UTC before formatting, so the stored text does not depend on the offset
// the caller's time carried.
base::Result<std::string> MarshalRecord(const Record& r) {
  Wire w;
  w.id = r.ID;
  w.at = base::FormatRFC3339Nano(utc(r.At));
  w.updatedAt = base::FormatRFC3339Nano(utc(r.UpdatedAt));
  w.kind = r.Kind;
  w.status = r.Status;
  w.summary = r.Summary;
  w.projectPath = r.ProjectPath;
  w.projectTitle = r.ProjectTitle;
  w.refs = WireRefs{r.Refs.JobID, r.Refs.GenerationID, r.Refs.TraceID, r.Refs.ChangeSeq, r.Refs.ServiceID};
  if (r.Progress) w.progress = WireProgress{r.Progress->Done, r.Progress->Total};
  if (r.Error) w.error = WireError{r.Error->Code, r.Error->Message, r.Error->Reason};
  w.record = r.Source;
  return jsonx::Marshal(w);
}

const base::Error& ErrInvalidQuery() {
  static const base::Error* err = new base::Error(base::Error::New("invalid activity query"));
  return *err;
}

// The time is written with its fraction of a second, since List compares it with record times
// exactly; a rounded time could skip or repeat records at a page border.
std::string Cursor::String() const { return base::Base64URLEncode(base::FormatRFC3339Nano(utc(At)) + "\n" + ID); }

base::Result<Cursor> ParseCursor(const std::string& text) {
  base::Error malformed = base::Errorf("%w: malformed cursor", ErrInvalidQuery());
  base::Result<std::string> raw = base::Base64URLDecode(text);
  if (!raw.ok()) return malformed;
  size_t nl = raw->find('\n');
  // The split is at the first newline, which an RFC 3339 time cannot contain. An empty id is
  // refused too: "<time>\n" has its newline in the last position, so nl + 1 equals the size.
  if (nl == std::string::npos || nl + 1 >= raw->size()) return malformed;
  base::Result<base::Time> at = base::ParseRFC3339(raw->substr(0, nl));
  if (!at.ok()) return malformed;
  return Cursor{*at, raw->substr(nl + 1)};
}

// An unknown status or a bad cursor is an error wrapping ErrInvalidQuery, whereas a bad limit is
// ignored and the default of 100 stays. Kinds are taken as they come, so an unknown kind simply
// matches no record.
base::Result<Query> ParseQuery(const std::string& project_path,
                               const std::map<std::string, std::vector<std::string>>& params) {
  static const char* const kStatuses[] = {"info", "failed", "running", "warning", "canceled", "succeeded"};
  Query q;
  q.ProjectPath = project_path;
  if (auto it = params.find("kind"); it != params.end()) q.Kinds = it->second;
  if (auto it = params.find("status"); it != params.end()) {
    for (const std::string& s : it->second) {
      if (std::find(std::begin(kStatuses), std::end(kStatuses), s) == std::end(kStatuses)) {
        return base::Errorf("%w: unknown status %q", ErrInvalidQuery(), s);
      }
      q.Statuses.push_back(s);
    }
  }
  if (auto it = params.find("before"); it != params.end()) {
    // A "before" that is present but has no value is parsed as empty text and so reported as
    // malformed, not treated as a request for the first page.
    base::Result<Cursor> c = ParseCursor(it->second.empty() ? "" : it->second[0]);
    if (!c.ok()) return c.error();
    q.Before = *c;
  }
  if (auto it = params.find("limit"); it != params.end() && !it->second.empty()) {
    const std::string& v = it->second[0];
    // Digits only and at most nine of them, so stoll can neither throw nor overflow. "9999"
    // becomes 500, while "0", "-1" and "abc" leave the default.
    if (!v.empty() && v.size() < 10 && v.find_first_not_of("0123456789") == std::string::npos) {
      int64_t n = std::stoll(v);
      if (n > 0) q.Limit = std::min<int64_t>(n, 500);
    }
  }
  return q;
}

std::string NewID(const base::Time& t) {
  static std::mutex* mu = new std::mutex;
  static int64_t* last_ms = new int64_t(-1);
  static std::string* last = new std::string;
  std::lock_guard<std::mutex> lock(*mu);
  int64_t ms = base::UnixMillis(t);
  if (ms == *last_ms && !last->empty()) {
    // Same millisecond: the previous id plus one, so ids stay in order.
    static const char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    std::string next = *last;
    // Adds one in base 32, from the last character leftwards: an ending of "9Z" becomes "A0", as Z
    // wraps to 0 and carries. The loop stops before the first 10 characters, which hold the ULID's
    // timestamp.
    for (size_t i = next.size(); i-- > 10;) {
      const char* at = std::find(kAlphabet, kAlphabet + 32, next[i]);
      size_t v = static_cast<size_t>(at - kAlphabet);
      if (v < 31) {
        next[i] = kAlphabet[v + 1];
        break;
      }
      next[i] = '0';
    }
    *last = next;
    return next;
  }
  // A new millisecond gets a fresh ULID stamped with t instead of the current time. If generation
  // fails, an empty id is returned and remembered, and the empty check above makes the next call
  // generate again instead of counting up from nothing.
  base::ULIDSource source;
  source.clock = [t] { return t; };
  base::Result<std::string> id = base::GenerateULID(source);
  *last_ms = ms;
  *last = id.ok() ? *id : std::string();
  return *last;
}

// Replays the files, then opens them. The store is not shared with other threads until it is
// returned, so the map is read here without the lock; Put takes the lock itself and must not be
// called with it held.
base::Result<std::unique_ptr<Store>> Store::Open(const std::string& dir, base::Clock clock) {
  if (dir.empty()) return base::Error::New("activity: store directory is required");
  if (base::Error err = base::MkdirAll(dir, 0700)) return base::Errorf("activity: create %s: %w", dir, err);
  std::unique_ptr<Store> s(new Store);
  s->dir_ = dir;
  std::string records_path = base::filepath::Join({dir, "records.ndjson"});
  std::string console_path = base::filepath::Join({dir, "console.ndjson"});
  base::Result<std::string> text = readWhole(records_path, &s->skipped_);
  if (!text.ok()) return text.error();
  eachLine(*text, [&](std::string_view line) {
    std::optional<Record> r = decodeRecord(line);
    if (!r || r->ID.empty()) {
      s->skipped_++;
      return;
    }
    s->records_[r->ID] = *r;
  });
  base::Result<base::File> f = base::Fs().Open(records_path, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (!f.ok()) return base::Errorf("activity: open %s: %w", records_path, f.error());
  s->records_file_ = *f;
  base::Result<std::string> console_text = readWhole(console_path, &s->skipped_);
  // A failed read of the console file is carried into the same result as a failed open, so both
  // leave through the one cleanup branch below.
  base::Result<base::File> c = console_text.ok() ? base::Fs().Open(console_path, O_WRONLY | O_APPEND | O_CREAT, 0600)
                                                 : base::Result<base::File>(console_text.error());
  if (!c.ok()) {
    (void)base::Fs().Close(s->records_file_);
    // The records file was closed just above; the flag keeps the destructor's Close from closing
    // it a second time.
    s->closed_ = true;
    return base::Errorf("activity: open %s: %w", console_path, c.error());
  }
  s->console_file_ = *c;
  base::Time now = utc(base::Now(clock));
  // The ended versions are gathered first and written afterwards, so the map is not changed while
  // it is being walked.
  std::vector<Record> left;
  for (const auto& [id, r] : s->records_) {
    if (r.Status != "running") continue;
    for (const StopError& stop : kStopErrors) {
      if (r.Kind != stop.kind) continue;
      Record ended = r;
      ended.Status = "canceled";
      ended.UpdatedAt = now;
      ended.Error = ErrorInfo{"DAEMON_STOPPED", stop.message, ""};
      left.push_back(ended);
    }
  }
  for (const Record& r : left) {
    // Going through Put makes the cancellation durable: the next start reads "canceled" as the
    // last line of that id and does not end it again.
    if (base::Error err = s->Put(r)) {
      (void)s->Close();
      return err;
    }
  }
  return s;
}

Store::~Store() { (void)Close(); }

base::Error Store::Put(const Record& r) {
  // Encoding comes before the lock, so readers do not wait for it and a record that cannot be
  // encoded touches neither file nor map.
  base::Result<std::string> line = MarshalRecord(r);
  if (!line.ok()) return base::Errorf("activity: encode %s: %w", r.ID, line.error());
  line->push_back('\n');
  std::unique_lock<std::shared_mutex> lock(mu_);
  if (base::Error err = base::Fs().WriteAll(records_file_, *line))
    return base::Errorf("activity: append %s: %w", r.ID, err);
  records_[r.ID] = r;
  return {};
}

void Store::Update(const Record& r) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  // Nothing is written, so after a restart the record falls back to its last version stored by
  // Put.
  records_[r.ID] = r;
}

std::optional<Record> Store::Get(const std::string& id) const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  auto it = records_.find(id);
  if (it == records_.end()) return std::nullopt;
  return it->second;
}

Page Store::List(const Query& q) const {
  std::vector<Record> matched;
  {
    std::shared_lock<std::shared_mutex> lock(mu_);
    for (const auto& [id, r] : records_) {
      if (!q.ProjectPath.empty() && q.ProjectPath != r.ProjectPath) continue;
      if (!q.Kinds.empty() && std::find(q.Kinds.begin(), q.Kinds.end(), r.Kind) == q.Kinds.end()) continue;
      if (!q.Statuses.empty() && std::find(q.Statuses.begin(), q.Statuses.end(), r.Status) == q.Statuses.end())
        continue;
      if (q.Before) {
        int c = base::Compare(r.At, q.Before->At);
        // Keeps only what comes strictly after the cursor in listing order. With the cursor at
        // time 100 and "id3", "id2" at 100 passes, while "id3" itself and "id4" do not.
        if (!(c < 0 || (c == 0 && r.ID < q.Before->ID))) continue;
      }
      matched.push_back(r);
    }
  }
  std::sort(matched.begin(), matched.end(), sortsBefore);
  size_t limit = q.Limit <= 0 ? 100 : static_cast<size_t>(q.Limit);
  Page page;
  // A cursor is given only when something was cut off, so an empty NextCursor means the last page;
  // exactly limit matches also leave it empty.
  if (matched.size() > limit) {
    matched.resize(limit);
    page.NextCursor = Cursor{matched.back().At, matched.back().ID}.String();
  }
  page.Records = std::move(matched);
  return page;
}

base::Error Store::AppendConsoleLine(const console::Entry& e) {
  base::Result<std::string> line = console::MarshalEntry(e);
  if (!line.ok()) return base::Errorf("activity: encode console line %s: %w", e.ID, line.error());
  line->push_back('\n');
  std::unique_lock<std::shared_mutex> lock(mu_);
  if (base::Error err = base::Fs().WriteAll(console_file_, *line)) {
    return base::Errorf("activity: append console line %s: %w", e.ID, err);
  }
  return {};
}

base::Result<std::vector<console::Entry>> Store::ConsoleLines(const std::string& trace_id) const {
  // The shared lock holds off appends while the file is read, so a half-written line is not seen.
  // The whole file is read on each call, and lines that do not decode are passed over.
  std::shared_lock<std::shared_mutex> lock(mu_);
  base::Result<std::string> text = base::ReadFile(base::filepath::Join({dir_, "console.ndjson"}));
  if (!text.ok()) return base::Errorf("activity: read console lines: %w", text.error());
  std::vector<console::Entry> out;
  eachLine(*text, [&](std::string_view line) {
    base::Result<console::Entry> e = console::UnmarshalEntry(line);
    if (e.ok() && e->TraceID == trace_id) out.push_back(*e);
  });
  return out;
}

std::optional<std::pair<int64_t, int64_t>> Store::UnitPace(const std::string& type, const std::string& provider,
                                                           const std::string& model) const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  int64_t units = 0, ms = 0, runs = 0;
  for (const auto& [id, r] : records_) {
    if (r.Kind != "job" || r.Status != "succeeded") continue;
    struct JobView {
      std::string type, startedAt, completedAt;
      std::optional<int64_t> completed, skipped;
      std::map<std::string, jsonx::RawValue> params;
      static const jsonx::RecordDesc& JsonFields() {
        static const auto* d = new jsonx::RecordDesc({
            jsonx::Field("type", &JobView::type),
            jsonx::Field("startedAt", &JobView::startedAt),
            jsonx::Field("completedAt", &JobView::completedAt),
            jsonx::Field("completed", &JobView::completed),
            jsonx::Field("skipped", &JobView::skipped),
            jsonx::Field("params", &JobView::params),
        });
        return *d;
      }
    };
    JobView j;
    if (r.Source.empty() || jsonx::Unmarshal(r.Source.text, &j, jsonx::Lenient())) continue;
    auto str = [&](const char* key) -> std::optional<std::string> {
      auto it = j.params.find(key);
      std::string s;
      // Only a JSON string counts. A missing, null or numeric parameter yields no value, which
      // differs from every string, so asking for model "" does not match a job that has no model.
      if (it == j.params.end() || it->second.text.empty() || it->second.text[0] != '"' ||
          jsonx::Unmarshal(it->second.text, &s)) {
        return std::nullopt;
      }
      return s;
    };
    if (j.type != type || str("provider") != provider || str("model") != model) continue;
    if (j.startedAt.empty() || j.completedAt.empty() || !j.completed || !j.skipped) continue;
    // Skipped units took no real work, so they are left out: 12 completed with 2 skipped count as
    // 10. Runs with nothing left are dropped, which also keeps the division below from dividing by
    // zero.
    int64_t done = *j.completed - *j.skipped;
    if (done <= 0) continue;
    base::Result<base::Time> a = base::ParseRFC3339(j.startedAt), b = base::ParseRFC3339(j.completedAt);
    if (!a.ok() || !b.ok()) continue;
    units += done;
    ms += std::chrono::duration_cast<std::chrono::milliseconds>(base::Sub(*b, *a)).count();
    runs++;
  }
  if (runs == 0) return std::nullopt;
  // Total time over total units, so larger runs weigh more: 10 units in 10 s and 30 units in 10 s
  // give 20000 / 40 = 500 ms, rounded towards zero.
  return std::make_pair(ms / units, runs);
}

base::Error Store::Close() {
  std::unique_lock<std::shared_mutex> lock(mu_);
  // Later calls, including the destructor's, get the first call's result without touching the
  // files again. The is_open checks below cover a store whose Open failed before a file was
  // opened.
  if (closed_) return close_err_;
  closed_ = true;
  base::Error a = records_file_.is_open() ? base::Fs().Close(records_file_) : base::Error();
  base::Error b = console_file_.is_open() ? base::Fs().Close(console_file_) : base::Error();
  if (a && b) {
    close_err_ = base::Error::Wrapping(a.message() + "\n" + b.message(), {a, b});
  } else {
    close_err_ = a ? a : b;
  }
  return close_err_;
}

}  // namespace zarnud::activity
