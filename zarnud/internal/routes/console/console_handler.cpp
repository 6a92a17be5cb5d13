/*
 * Answers console requests by the part of the path after the prefix: a page of entries, a live
 * stream, a download or counts, with DELETE emptying the ring. Listing and export first copy the
 * ring and then pass the copy through the same filter, so they work on a snapshot while logging
 * goes on. The stream instead holds a subscription to the log, which it gives back when its loop
 * ends. CSV output passes through a fixed buffer that needs a final flush after the last row.
 */
#include "zarnud/internal/routes/console/console_handler.h"

#include <algorithm>
#include <set>

#include "base/casefold.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/query_int.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/logging/logging.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kConsolePrefix[] = "/api/console";
constexpr size_t kCSVBuffer = 4096;

// An empty field sets no condition, and those that are set must all hold. Level, source and
// project must match exactly; only the search ignores case.
struct consoleFilter {
  std::string search, level, source, project;

  bool empty() const { return search.empty() && level.empty() && source.empty() && project.empty(); }
  // The caller folds the search text once for the whole list; passing it unfolded would miss
  // matches.
  bool keeps(const console::Entry& e, const std::string& folded_search) const {
    if (!level.empty() && e.Level != level) return false;
    if (!source.empty() && e.Source != source) return false;
    if (!project.empty() && e.ProjectPath != project) return false;
    if (search.empty()) return true;
    // The spaces keep the end of one field from running into the start of the next. A search that
    // itself holds a space can still span two fields.
    std::string hay = e.Text + " " + e.Topic + " " + e.TraceID + " " + e.RunID + " " + e.TargetID;
    return base::FoldCase(hay).find(folded_search) != std::string::npos;
  }
};

consoleFilter filterOf(const server::Request& r) {
  return {r.Query("search"), r.Query("level"), r.Query("source"), r.Query("projectPath")};
}

// Keeps the order of the entries. They are taken by value, so they can be moved into the result or
// handed straight back when there is no filter.
std::vector<console::Entry> filtered(std::vector<console::Entry> entries, const consoleFilter& f) {
  if (f.empty()) return entries;
  std::string folded = base::FoldCase(f.search);
  std::vector<console::Entry> kept;
  for (console::Entry& e : entries) {
    if (f.keeps(e, folded)) kept.push_back(std::move(e));
  }
  return kept;
}

std::vector<console::Entry> ringCopy(const console::Log* log) { return log->List(0, static_cast<int64_t>(log->Len())); }

// The JSON list of the entries; an entry that does not encode is left out.
std::string entriesJSON(const std::vector<console::Entry>& entries) {
  std::string out = "[";
  for (const console::Entry& e : entries) {
    base::Result<std::string> one = console::MarshalEntry(e);
    if (!one.ok()) continue;
    // Tests the text and not an index, so skipping the first entry leaves no leading comma.
    if (out.size() > 1) out += ",";
    out += *one;
  }
  return out + "]";
}

// Merges, then filters, then cuts the page, so offset and limit count matching entries and not
// places in the ring.
void listEntries(server::ResponseWriter& w, const server::Request& r, const console::Log* log,
                 const activity::Store* store) {
  int64_t offset = intParam(r, "offset", 0, 0);
  int64_t limit = intParam(r, "limit", 1, 100);
  std::vector<console::Entry> entries = ringCopy(log);
  if (std::string trace = r.Query("traceId"); !trace.empty()) {
    std::vector<console::Entry> merged;
    if (store) {
      // A failed read ends the request with an error, so a client never takes a partial trace for
      // the whole one.
      base::Result<std::vector<console::Entry>> stored = store->ConsoleLines(trace);
      if (!stored.ok()) {
        server::WriteError(w, 500, "INTERNAL_ERROR", stored.error().message());
        return;
      }
      merged = std::move(*stored);
    }
    // A line can be both in the store and in the ring. The stored copy is kept and the ring's copy
    // with the same id is dropped.
    std::set<std::string> stored_ids;
    for (const console::Entry& e : merged) stored_ids.insert(e.ID);
    for (console::Entry& e : entries) {
      if (e.TraceID == trace && !stored_ids.count(e.ID)) merged.push_back(std::move(e));
    }
    // The sort is stable, so at equal times stored lines stay ahead of those from the ring.
    std::stable_sort(merged.begin(), merged.end(), [](const console::Entry& a, const console::Entry& b) {
      return base::Compare(a.Timestamp, b.Timestamp) < 0;
    });
    entries = std::move(merged);
  }
  entries = filtered(std::move(entries), filterOf(r));
  size_t n = entries.size();
  // Capping the start at n keeps n - from below from wrapping around. The limit is compared with
  // what is left and not added first, so a huge limit cannot overflow. With 1000 entries, offset
  // 998 and limit 100, 2 are left and the page is 998 to 1000.
  size_t from = std::min(static_cast<size_t>(offset), n);
  size_t to = static_cast<uint64_t>(limit) >= n - from ? n : from + static_cast<size_t>(limit);
  std::vector<console::Entry> page(entries.begin() + from, entries.begin() + to);
  std::string list = entriesJSON(page);
  server::WriteEnvelopedCompat(w, 200, list, R"({"data":)" + list + R"(,"entries":)" + list + R"(,"ok":true})");
}

void streamEntries(server::ResponseWriter& w, server::Request& r, console::Log* log,
                   std::chrono::nanoseconds heartbeat) {
  // Must come before the headers, while an error status can still be sent.
  if (!w.CanFlush()) {
    server::WriteError(w, 500, "STREAMING_ERROR", "streaming not supported");
    return;
  }
  w.Header().Set("Content-Type", "text/event-stream");
  w.Header().Set("Cache-Control", "no-cache");
  w.Header().Set("Connection", "keep-alive");
  w.WriteHeader(200);
  // Subscribing before "ready" goes out means that an entry logged after the client has seen
  // "ready" reaches this subscriber.
  std::shared_ptr<console::Subscriber> sub = log->Subscribe();
  writeNamedSSE(w, "ready", "{}");
  auto next_beat = Clock::now() + heartbeat;
  for (;;) {
    auto [until_beat, stop_wait] = base::WithDeadline(r.stream, next_beat);
    std::optional<console::Entry> e = sub->Pop(until_beat);
    stop_wait();
    // Checked before the entry is used, so one that arrives as the request ends is dropped and not
    // written.
    if (r.stream.Done()) break;
    if (e) {
      base::Result<std::string> json = console::MarshalEntry(*e);
      if (json.ok()) writeNamedSSE(w, "console", *json);
      continue;
    }
    // Reached only when Pop gave nothing, which means that the beat is due or the subscription has
    // closed.
    if (sub->closed()) break;
    // Beats missed during a delay are skipped, not sent in a burst. With a beat of 200 ms due at
    // 200 and the time now 650, one goes out and the next is due at 800. The heartbeat must be
    // above zero, or the loop that moves the time on would not end.
    if (Clock::now() >= next_beat) {
      writeFrame(w, ": heartbeat\n\n");
      while (next_beat <= Clock::now()) next_beat += heartbeat;
    }
  }
  // Both ways out of the loop lead here, so the log does not keep a subscriber that nobody reads.
  log->Unsubscribe(sub);
}

bool needsQuotes(std::string_view field) {
  if (field.empty()) return false;
  if (field == "\\.") return true;
  if (field.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  char32_t first = 0;
  // Decodes a whole character, since white space such as the no-break space takes more than one
  // byte.
  base::DecodeRune(field, &first);
  return base::IsWhiteSpace(first);
}

// Appends to a buffer that goes to the writer whenever it fills.
class bufferedOut {
 public:
  explicit bufferedOut(server::ResponseWriter& w) : w_(w) { buf_.reserve(kCSVBuffer); }
  void put(std::string_view s) {
    while (!s.empty()) {
      // The buffer is never full between calls, as it is flushed on reaching its size, so there is
      // room for at least one byte and the loop advances. With 4090 bytes held and 10 to add, 6 go
      // in, the buffer is flushed and 4 remain.
      size_t room = kCSVBuffer - buf_.size();
      buf_.append(s.substr(0, room));
      s.remove_prefix(std::min(room, s.size()));
      if (buf_.size() == kCSVBuffer) flush();
    }
  }
  // The owner must call this after the last row; nothing else sends a partly filled buffer.
  void flush() {
    if (!buf_.empty()) (void)w_.Write(buf_);
    buf_.clear();
  }

 private:
  server::ResponseWriter& w_;
  std::string buf_;
};

void putRow(bufferedOut& out, const std::vector<std::string_view>& fields) {
  for (size_t i = 0; i < fields.size(); i++) {
    if (i > 0) out.put(",");
    std::string_view f = fields[i];
    if (!needsQuotes(f)) {
      out.put(f);
      continue;
    }
    out.put("\"");
    // Each turn writes the text before a quote and then two quotes, so say "hi" leaves as "say
    // ""hi""". Only the local view is shortened, not the caller's field.
    for (size_t q; (q = f.find('"')) != std::string_view::npos; f.remove_prefix(q + 1)) {
      out.put(f.substr(0, q));
      out.put("\"\"");
    }
    out.put(f);
    out.put("\"");
  }
  out.put("\n");
}

void exportEntries(server::ResponseWriter& w, const server::Request& r, const console::Log* log,
                   const base::Clock& clock) {
  std::vector<console::Entry> entries = filtered(ringCopy(log), filterOf(r));
  std::string stamp = exportStamp(base::Now(clock));
  // The value must be exactly "csv"; anything else, "CSV" included, gives NDJSON.
  if (r.Query("format") == "csv") {
    w.Header().Set("Content-Type", "text/csv");
    w.Header().Set("Content-Disposition", "attachment; filename=console-export-" + stamp + ".csv");
    w.WriteHeader(200);
    writeConsoleCSV(w, entries);
    return;
  }
  w.Header().Set("Content-Type", "application/x-ndjson");
  w.Header().Set("Content-Disposition", "attachment; filename=console-export-" + stamp + ".ndjson");
  w.WriteHeader(200);
  for (const console::Entry& e : entries) {
    base::Result<std::string> json = console::MarshalEntry(e);
    // The status has already been sent, so a failure here can only end the body early.
    if (!json.ok() || w.Write(*json + "\n")) break;
  }
}

void writeStats(server::ResponseWriter& w, const console::Log* log) {
  base::Result<std::string> json = jsonx::Marshal(log->GetStats());
  server::WriteJSON(w, 200, json.ok() ? *json : "{}");
}

}  // namespace

std::string exportStamp(const base::Time& t) {
  // "YYYY-MM-DDTHH:MM:SSZ" without its separators.
  std::string iso = logging::FormatLogTime(t), out;
  // The first 19 characters reach to the seconds and leave out the "Z": "2026-01-01T22:04:05Z"
  // becomes "20260101-220405".
  for (char c : iso.substr(0, 19)) {
    if (c == 'T') {
      out += '-';
    } else if (c != '-' && c != ':') {
      out += c;
    }
  }
  return out;
}

void writeConsoleCSV(server::ResponseWriter& w, const std::vector<console::Entry>& entries) {
  bufferedOut out(w);
  putRow(out, {"ts", "level", "topic", "text", "traceId", "runId", "targetId", "projectPath", "source"});
  for (const console::Entry& e : entries) {
    // Needs a name of its own because the row holds views, which must stay valid until putRow
    // returns.
    std::string ts = logging::FormatLogTime(e.Timestamp);
    putRow(out, {ts, e.Level, e.Topic, e.Text, e.TraceID, e.RunID, e.TargetID, e.ProjectPath, e.Source});
  }
  out.flush();
}

Endpoint ConsoleHandler(console::Log* log, const activity::Store* store, base::Clock clock,
                        std::chrono::nanoseconds heartbeat) {
  // The handler keeps the bare pointers, so the log and the store must outlive it.
  return Methods({"GET", "DELETE"}, "use GET or DELETE",
                 [log, store, clock, heartbeat](server::ResponseWriter& w, server::Request& r) {
                   // The array's size includes the final NUL, hence the minus one, and the minimum
                   // keeps substr from throwing on a shorter path. "/api/console/entries" gives
                   // "entries", while a trailing slash stays in the rest and ends in a 404.
                   std::string rest = r.path.substr(std::min(r.path.size(), sizeof kConsolePrefix - 1));
                   if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
                   if (r.method == "DELETE") {
                     if (rest != "entries") {
                       server::WriteError(w, 404, "NOT_FOUND", "unknown console endpoint");
                       return;
                     }
                     log->Clear();
                     w.WriteHeader(204);
                     return;
                   }
                   if (rest == "entries") {
                     listEntries(w, r, log, store);
                   } else if (rest == "events") {
                     streamEntries(w, r, log, heartbeat);
                   } else if (rest == "export") {
                     exportEntries(w, r, log, clock);
                   } else if (rest == "stats") {
                     writeStats(w, log);
                   } else {
                     server::WriteError(w, 404, "NOT_FOUND", "unknown console endpoint");
                   }
                 });
}

}  // namespace zarnud::api
