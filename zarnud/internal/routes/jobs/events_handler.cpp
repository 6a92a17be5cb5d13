/*
 * Answers two kinds of request: a live event stream and reads of stored activity records. A stream
 * registers a queue with the broadcaster, then loops: wait for an event until the next beat is
 * due, filter it, write it as one data frame. The queue is taken off again only below the loop, so
 * every way out of the loop has to be a break. A record request takes the id from the path, and
 * with no id it lists a page chosen by the query.
 */
#include "zarnud/internal/routes/jobs/events_handler.h"

#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/project_path.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

namespace {

using Clock = std::chrono::steady_clock;

// Job events of another project are held back by a project filter; every
// other kind passes.
bool passes(const events::Envelope& e, const std::string& filter) {
  if (filter.empty()) return true;
  // An event with no Kind counts as a job event: under the filter "/p", one from "/q" is held
  // back, while a "service" event from "/q" passes.
  if (!e.Kind.empty() && e.Kind != "job") return true;
  return e.ProjectPath == filter;
}

void listActivity(server::ResponseWriter& w, server::Request& r, const activity::Store* store) {
  std::optional<std::string> project = QueryProjectPath(w, r);
  if (!project) return;
  base::Result<activity::Query> q = activity::ParseQuery(*project, r.QueryValues());
  if (!q.ok()) {
    server::WriteError(w, 400, "INVALID_REQUEST", q.error().message());
    return;
  }
  activity::Page page = store->List(*q);
  std::string records = "[";
  for (const activity::Record& rec : page.Records) {
    base::Result<std::string> one = activity::MarshalRecord(rec);
    // Nothing has been sent yet, so a record that fails to encode can still turn the whole answer
    // into a 500.
    if (!one.ok()) {
      server::WriteError(w, 500, "READ_ERROR", one.error().message());
      return;
    }
    // The opening bracket alone has size 1; anything longer means a record is already in.
    if (records.size() > 1) records += ",";
    records += *one;
  }
  records += "]";
  base::Result<std::string> cursor = page.NextCursor.empty() ? std::string("null") : jsonx::Marshal(page.NextCursor);
  server::WriteEncoded(w, 200,
                       cursor.ok() ? base::Result<std::string>(R"({"records":)" + records + R"(,"nextCursor":)" +
                                                               *cursor + R"(,"sources":[]})")
                                   : cursor);
}

}  // namespace

Endpoint EventsHandler(events::Broadcaster* broadcaster, std::chrono::nanoseconds heartbeat) {
  return AnyMethod([broadcaster, heartbeat](server::ResponseWriter& w, server::Request& r) {
    if (!canStream(w)) return;
    std::optional<std::string> filter = QueryProjectPath(w, r);
    if (!filter) return;
    w.Header().Set("Content-Type", "text/event-stream");
    w.Header().Set("Cache-Control", "no-cache");
    w.Header().Set("Connection", "keep-alive");
    w.WriteHeader(200);
    // Registered before the greeting, so a client that has read ": connected" is already on the
    // broadcaster's list.
    std::shared_ptr<events::ClientQueue> queue = broadcaster->AddClient();
    writeFrame(w, ": connected\n\n");
    auto next_beat = Clock::now() + heartbeat;
    for (;;) {
      auto [until_beat, stop_wait] = base::WithDeadline(r.stream, next_beat);
      std::optional<events::Envelope> e = queue->Pop(until_beat);
      stop_wait();
      if (r.stream.Done()) break;
      if (e) {
        if (!passes(*e, *filter)) continue;
        base::Result<std::string> json = events::MarshalEnvelope(*e);
        if (json.ok()) writeFrame(w, "data: " + *json + "\n\n");
        continue;
      }
      // Looked at only when Pop gave no event, so events it still hands out are written first.
      if (queue->closed()) break;
      // The due time moves by whole beats until it lies ahead, so beats missed during a slow write
      // give one heartbeat and not a burst: with 200 ms beats, one due at 200 and written at 650
      // puts the next at 800. The heartbeat must be above zero for the loop to end.
      if (Clock::now() >= next_beat) {
        writeFrame(w, ": heartbeat\n\n");
        while (next_beat <= Clock::now()) next_beat += heartbeat;
      }
    }
    broadcaster->RemoveClient(queue);
  });
}

Endpoint ActivityHandler(const activity::Store* store) {
  return Methods({"GET"}, "use GET", [store](server::ResponseWriter& w, server::Request& r) {
    // The min keeps substr in range for a path shorter than the prefix.
    std::string rest = r.path.substr(std::min(r.path.size(), std::string("/api/activity").size()));
    size_t from = rest.find_first_not_of('/');
    // Slashes go from both ends only: "/7/" gives "7", and "//" gives an empty id, which means the
    // list.
    std::string id = from == std::string::npos ? "" : rest.substr(from, rest.find_last_not_of('/') - from + 1);
    if (id.empty()) {
      listActivity(w, r, store);
      return;
    }
    std::optional<activity::Record> rec = store->Get(id);
    if (!rec) {
      server::WriteError(w, 404, "NOT_FOUND", "activity record not found: " + id);
      return;
    }
    base::Result<std::string> body = activity::MarshalRecord(*rec);
    server::WriteEncoded(w, 200, body);
  });
}

}  // namespace zarnud::api
