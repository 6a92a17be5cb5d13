/*
 * Serves the project list as an event stream and a story's activity as single JSON pages. A stream
 * thread sleeps until the next ping or poll is due, compares a signature, and on a change drops
 * the cache, lists again and sends the rows if their fingerprint is new. The last signature and
 * fingerprint are locals of the running request, so streams don't affect one another's idea of
 * what was sent. The activity handler settles the path first, then reads the page and maps
 * failures to HTTP answers.
 */
#include "zarnud/internal/routes/projects/project_events.h"

#include "base/sha256.h"
#include "tolqprotocol/transaction/activity.h"
#include "zarnud/internal/api/package_error.h"
#include "zarnud/internal/api/project_path.h"
#include "zarnud/internal/api/query_int.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/routes/projects/projects_handler.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

namespace {

using Clock = std::chrono::steady_clock;

// The activity page as the endpoint answers it.
struct ActivityAnswer {
  bool ok = true;
  std::vector<tolq::StoryActivity> activity;
  int64_t total = 0;
  int64_t limit = 0;
  int64_t offset = 0;
  bool has_more = false;
  static const jsonx::RecordDesc& JsonFields() {
    // Built once and never freed, so it stays valid during static destruction. The order here is
    // the order of the keys in the answer.
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("ok", &ActivityAnswer::ok),
        jsonx::Field("activity", &ActivityAnswer::activity),
        jsonx::Field("total", &ActivityAnswer::total),
        jsonx::Field("limit", &ActivityAnswer::limit),
        jsonx::Field("offset", &ActivityAnswer::offset),
        jsonx::Field("has_more", &ActivityAnswer::has_more),
    });
    return *d;
  }
};

// Sends the rows when they differ from the last ones sent.
void sendRows(server::ResponseWriter& w, const projectsWatcher& watcher, std::string* last_fingerprint) {
  base::Result<std::vector<projectRow>> rows = watcher.discover();
  if (!rows.ok()) {
    // The message is marshalled to a quoted JSON string, so quotes or line breaks in it cannot
    // break the frame.
    base::Result<std::string> text = jsonx::Marshal(rows.error().message());
    writeNamedSSE(w, "projects-error", R"({"error":)" + (text.ok() ? *text : "\"\"") + "}");
    return;
  }
  std::string fingerprint = projectsFingerprint(*rows);
  // The first call passes an empty fingerprint, which equals no digest, so the first list goes out
  // even when it has no rows.
  if (fingerprint == *last_fingerprint) return;
  base::Result<std::string> json = jsonx::Marshal(*rows);
  if (!json.ok()) return;
  *last_fingerprint = fingerprint;
  writeNamedSSE(w, "projects", *json);
}

}  // namespace

// The lambdas keep the raw pointers, so service and registry must outlive the watcher and the
// endpoint built from it.
projectsWatcher projectsWatcherFor(projects::Service* service, jobs::Registry* registry) {
  projectsWatcher watcher;
  watcher.signature = [service, registry] { return service->Signature() + importSignature(registry->List()); };
  watcher.discover = [service, registry] { return listProjects(service, registry); };
  watcher.invalidate = [service] { service->InvalidateCache(); };
  return watcher;
}

std::string projectsFingerprint(const std::vector<projectRow>& rows) {
  base::Result<std::string> json = jsonx::Marshal(rows);
  // The prefix keeps a failure from equalling a digest, as ":" is no hexadecimal digit.
  if (!json.ok()) return "error:" + json.error().message();
  return base::Sha256Hex(*json);
}

Endpoint newProjectsEventsHandler(std::chrono::nanoseconds interval, projectsWatcher watcher,
                                  std::chrono::nanoseconds keepalive) {
  return AnyMethod([interval, watcher = std::move(watcher), keepalive](server::ResponseWriter& w, server::Request& r) {
    // Checked before the headers are set, while an error status can still be answered.
    if (!canStream(w)) return;
    w.Header().Set("Content-Type", "text/event-stream; charset=utf-8");
    w.Header().Set("Cache-Control", "no-cache, no-transform");
    w.Header().Set("Connection", "keep-alive");
    w.Header().Set("X-Accel-Buffering", "no");
    w.WriteHeader(200);
    auto next_ping = Clock::now() + keepalive;
    auto next_poll = Clock::now() + interval;
    // Taken before the rows are read: a change that lands in between still differs at the next
    // poll. The other order could miss it.
    std::string last_signature = watcher.signature();
    std::string last_fingerprint;
    sendRows(w, watcher, &last_fingerprint);
    for (;;) {
      auto next = std::min(next_ping, next_poll);
      // True once the stream's context has ended; this is the loop's one way out.
      if (r.stream.WaitFor(next - Clock::now())) return;
      auto now = Clock::now();
      if (now >= next_ping) {
        // Late pings are not made up for. With a keepalive of 10 s, a ping due at 10 s and handled
        // at 25 s is written once and the next is due at 30 s. The polls below step the same way,
        // so both durations must be positive or the stepping would not end.
        writeFrame(w, ": ping\n\n");
        while (next_ping <= now) next_ping += keepalive;
      }
      if (now >= next_poll) {
        while (next_poll <= now) next_poll += interval;
        std::string signature = watcher.signature();
        if (signature != last_signature) {
          last_signature = signature;
          // Must come before the listing, which could otherwise answer from the cache filled
          // before the change.
          watcher.invalidate();
          sendRows(w, watcher, &last_fingerprint);
        }
      }
    }
  });
}

Endpoint StoryActivityHandler() {
  return Methods({"GET"}, "use GET", [](server::ResponseWriter& w, server::Request& r) {
    std::string path = r.Query("path");
    if (!AcceptProjectPath(w, path)) return;
    // An empty "path" counts as absent and falls through to the other parameter names.
    if (path.empty()) {
      std::optional<std::string> query = QueryProjectPath(w, r);
      if (!query) return;
      path = *query;
    }
    if (path.empty()) {
      server::WriteError(w, 400, "MISSING_PARAM", "path (or projectPath / project_path) query parameter is required");
      return;
    }
    // A folder that is not a package has no activity, and reading it
    // would take (and so make) its story lock.
    const char kNoActivity[] = "this path holds no committed v3 story, so it has no activity";
    if (JudgeProjectPath(r.ctx, path)) {
      server::WriteError(w, 404, "ACTIVITY_SOURCE_MISSING", kNoActivity);
      return;
    }
    int64_t offset = intParam(r, "offset", 0, 0);
    int64_t limit = intParam(r, "limit", 1, 200);
    base::Result<tolq::StoryActivityPage> page = tolq::ReadStoryActivity(r.ctx, path, offset, limit);
    if (!page.ok()) {
      // A story without committed activity gets the same 404 as a folder that is no package; what
      // writePackageError does not take becomes a 500.
      if (base::Is(page.error(), tolq::ErrNoCommittedActivity())) {
        server::WriteError(w, 404, "ACTIVITY_SOURCE_MISSING", kNoActivity);
      } else if (!writePackageError(w, page.error())) {
        server::WriteError(w, 500, "READ_ERROR", page.error().message());
      }
      return;
    }
    ActivityAnswer a;
    a.activity = std::move(page->activity);
    a.total = page->total;
    a.limit = page->limit;
    a.offset = page->offset;
    // Counts the rows really read, not the limit: 200 rows from offset 0 of 450 leave more, 50
    // rows from offset 400 do not.
    a.has_more = offset + static_cast<int64_t>(a.activity.size()) < a.total;
    base::Result<std::string> body = jsonx::Marshal(a);
    server::WriteEncoded(w, 200, body);
  });
}

}  // namespace zarnud::api
