// Store is the daemon's durable history: "records.ndjson" holds every
// written version of every activity record (the last line of an id is its
// state) and "console.ndjson" the console entries of traced operations.
// Open cuts a torn last line (counted in Skipped) and ends the job and
// service records a stopped daemon left running. Safe from any thread; each
// line is one write under the store's lock.
#ifndef ZARNUD_INTERNAL_ACTIVITY_STORE_H_
#define ZARNUD_INTERNAL_ACTIVITY_STORE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/fsys.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "tolqprotocol/jsonx/raw.h"
#include "zarnud/internal/console/console.h"

namespace zarnud::activity {

struct Refs {
  std::string JobID, GenerationID, TraceID;
  std::optional<int64_t> ChangeSeq;
  std::string ServiceID;
};

struct Progress {
  int64_t Done = 0, Total = 0;
};

struct ErrorInfo {
  std::string Code, Message, Reason;
};

struct Record {
  std::string ID;
  base::Time At;
  base::Time UpdatedAt;
  std::string Kind;    // "job", "service", "engine"
  std::string Status;  // "running", "succeeded", "failed", "canceled", "info", "warning"
  std::string Summary;
  std::string ProjectPath;
  std::string ProjectTitle;
  activity::Refs Refs;
  std::optional<activity::Progress> Progress;
  std::optional<ErrorInfo> Error;
  jsonx::RawValue Source;  // "record": the job, event or entry it came from
};

// The record as one JSON line (without the newline).
base::Result<std::string> MarshalRecord(const Record& r);

// "invalid activity query": wrapped by every query error.
const base::Error& ErrInvalidQuery();

// A position in the listing order.
struct Cursor {
  base::Time At;
  std::string ID;
  // Unpadded base64url of "<At RFC 3339>\n<ID>".
  std::string String() const;
};
// "%w: malformed cursor" around ErrInvalidQuery.
base::Result<Cursor> ParseCursor(const std::string& text);

struct Query {
  std::string ProjectPath;
  std::vector<std::string> Kinds, Statuses;
  std::optional<Cursor> Before;
  int64_t Limit = 100;
};

// A query from a project path and URL parameters (name to values).
base::Result<Query> ParseQuery(const std::string& project_path,
                               const std::map<std::string, std::vector<std::string>>& params);

struct Page {
  std::vector<Record> Records;
  std::string NextCursor;
};

// A ULID for t; ids made for one millisecond increase in order.
std::string NewID(const base::Time& t);

class Store {
 public:
  static base::Result<std::unique_ptr<Store>> Open(const std::string& dir, base::Clock clock = {});
  ~Store();

  // Appends the record's line and makes it current: "activity: encode %s:
  // %w", "activity: append %s: %w" (memory unchanged then).
  base::Error Put(const Record& r);
  // Makes the record current in memory only.
  void Update(const Record& r);
  std::optional<Record> Get(const std::string& id) const;
  // Newest first (later At, then greater id), at most Limit (100 when 0 or
  // less), with the cursor of the last kept record when more matched.
  Page List(const Query& q) const;
  base::Error AppendConsoleLine(const console::Entry& e);
  // The stored console entries of a trace, in file order.
  base::Result<std::vector<console::Entry>> ConsoleLines(const std::string& trace_id) const;
  // Milliseconds per unit and runs of succeeded jobs of the type, provider
  // and model; nothing when no run counts.
  std::optional<std::pair<int64_t, int64_t>> UnitPace(const std::string& type, const std::string& provider,
                                                      const std::string& model) const;
  // Lines dropped at open.
  int64_t Skipped() const { return skipped_; }
  base::Error Close();

 private:
  Store() = default;
  base::Error putLocked(const Record& r);

  mutable std::shared_mutex mu_;
  std::string dir_;
  base::File records_file_;
  base::File console_file_;
  std::map<std::string, Record> records_;
  int64_t skipped_ = 0;
  base::Error close_err_;
  bool closed_ = false;
};

}  // namespace zarnud::activity

#endif  // ZARNUD_INTERNAL_ACTIVITY_STORE_H_
