/*
 * Serves the voice takes of a story event: listing them, asking for a new one, choosing or
 * deleting one, playing its recording and removing several at once. Only asking for a take needs
 * the engine; the other routes work on the project named in the query. A new take starts as a
 * speech generation tied to its project and event, and it appears in the listing only after it has
 * been rendered and recorded.
 */
#include "zarnud/internal/routes/synthesis/takes_routes.h"

#include <string>
#include <vector>

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/media/voice_take.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/api/project_path.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/synthd/accept.h"
#include "zarnud/internal/synthd/answers.h"
#include "zarnud/internal/synthd/log.h"
#include "zarnud/internal/synthd/tableread.h"

namespace zarnud::synthd {

namespace {

// The route table is mounted on this prefix and the take id is cut out of the path with it, so
// both uses must keep the same value.
constexpr std::string_view kTakesPrefix = "/api/synth/takes/";

base::Error refuse(const std::string& step, const std::string& reason, std::string message) {
  Rejection r;
  r.step = step;
  r.reason = reason;
  r.message = std::move(message);
  return Reject(std::move(r));
}

// The body of a take request.
struct TakeRequest {
  std::string project;
  std::string event_id;
  std::string direction;
  std::string idempotency_key;
  // Being optional, a cost the client left out stays distinct from one it sent, and is handed on
  // that way.
  std::optional<GenerationCost> cost;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("project", &TakeRequest::project),
        jsonx::Field("eventId", &TakeRequest::event_id),
        jsonx::Field("direction", &TakeRequest::direction),
        jsonx::Field("idempotency_key", &TakeRequest::idempotency_key),
        jsonx::Field("cost", &TakeRequest::cost),
    });
    return *d;
  }
};

// Only the ids come in the body; the project and the owner of the takes come from the query.
struct RemoveRequest {
  std::vector<std::string> take_ids;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("takeIds", &RemoveRequest::take_ids)});
    return *d;
  }
};

// Casts the event to a line with its text and voice, submits that as a speech generation and
// answers with both. The caller must have checked that there is an engine, since this takes a
// reference.
void acceptTake(synth::Engine& engine, SceneStory& story, VoiceResolver& resolver, server::ResponseWriter& w,
                server::Request& r) {
  TakeRequest req;
  // Serves both an undecodable body and one with unusable fields, so the two get the same answer.
  // It ignores its error argument, which is why an empty one can be passed below.
  api::BodyRefusal bad = [](server::ResponseWriter& w, const base::Error&) {
    WriteGenerationError(w, refuse("decode", "INVALID_INPUT", "a JSON body with project and eventId is required"));
  };
  if (!api::DecodeRequest(w, r, &req, api::Lenient(kMaxReadBody, bad))) return;
  // The path check comes last, so it runs, and logs a refusal, only when both fields are filled.
  if (req.project.empty() || req.event_id.empty() ||
      RefusedProject(r.ctx, req.project, api::PathUse::kName, kTakeRefused)) {
    bad(w, base::Error());
    return;
  }
  base::Result<TableReadLine> line = CastLine(r.ctx, story, resolver, req.project, req.event_id);
  if (!line.ok()) {
    WriteGenerationError(w, line.error());
    return;
  }
  // Text and voice come from the cast line, never from the client, which supplies only the
  // direction, key and cost. Project and event must be set: they are what gets the rendered speech
  // recorded as a take of that event.
  GenerationRequest speech;
  speech.kind = "speech";
  speech.text = line->text;
  speech.voice_profile_id = line->voice_profile_id;
  speech.direction = req.direction;
  speech.project = req.project;
  speech.event_id = req.event_id;
  speech.idempotency_key = req.idempotency_key;
  speech.cost = req.cost;
  base::Result<synth::Generation> g = AcceptGeneration(r.ctx, engine, resolver, speech);
  if (!g.ok()) {
    // The error goes out with the line's element and character, so the client can tell which part
    // of the story was refused.
    WriteGenerationError(w, AtElement(g.error(), line->element, line->character_id));
    return;
  }
  base::Result<std::string> view = PresentGeneration(*g);
  base::Result<std::string> cast = jsonx::Marshal(*line);
  if (!view.ok() || !cast.ok()) {
    WriteGenerationError(w, view.ok() ? cast.error() : view.error());
    return;
  }
  // The status is 202 because the take does not exist yet; the client finds it later by listing
  // the event's takes.
  WriteSynthJSON(w, 202, R"({"generation":)" + *view + R"(,"line":)" + *cast + "}");
}

}  // namespace

api::Endpoint TakesHandler(std::shared_ptr<synth::Engine> engine, std::shared_ptr<SceneStory> story,
                           std::shared_ptr<VoiceResolver> resolver) {
  return api::Methods({"GET", "POST"}, "GET or POST only",
                      [engine, story, resolver](server::ResponseWriter& w, server::Request& r) {
                        if (r.method == "GET") {
                          // The query values are not checked here; ListTakes judges them, and its
                          // error decides the answer.
                          base::Result<TakeList> list = ListTakes(r.ctx, r.Query("project"), r.Query("eventId"));
                          if (!list.ok()) {
                            WriteTakeError(w, list.error());
                            return;
                          }
                          base::Result<std::string> json = jsonx::Marshal(*list);
                          WriteSynthJSON(w, 200, json.ok() ? *json : "null");
                          return;
                        }
                        // This test comes after the GET branch on purpose: existing takes can be
                        // listed when there is no engine.
                        if (!engine) {
                          SynthUnavailable(w);
                          return;
                        }
                        acceptTake(*engine, *story, *resolver, w, r);
                      });
}

api::Endpoint TakeDetailHandler() {
  // The take id and what follows it, the project and the event.
  struct Target {
    std::string take_id, suffix, project, event_id;
  };
  // For "/api/synth/takes/t1/chosen" the rest is "t1/chosen", giving take id "t1" and suffix
  // "chosen". "t1" and "t1/" both give an empty suffix, so a trailing slash makes no difference.
  // The parts are copied into strings because rest is only a view of the request's path.
  auto target = [](const server::Request& r) {
    std::string_view rest = r.path;
    if (rest.starts_with(kTakesPrefix)) rest.remove_prefix(kTakesPrefix.size());
    size_t slash = rest.find('/');
    return Target{std::string(rest.substr(0, slash)),
                  slash == std::string_view::npos ? "" : std::string(rest.substr(slash + 1)), r.Query("project"),
                  r.Query("eventId")};
  };
  // Guards the rows below, which is why the handlers use their target without looking for empty
  // parts again.
  api::Check required = [target](server::ResponseWriter& w, server::Request& r) {
    Target t = target(r);
    if (!t.project.empty() && !t.event_id.empty() && !t.take_id.empty() &&
        !RefusedProject(r.ctx, t.project, api::PathUse::kName, kTakeRefused)) {
      return true;
    }
    server::WriteError(w, 400, "INVALID_INPUT", "project, eventId and a take id are required");
    return false;
  };
  server::Handler change = [target](server::ResponseWriter& w, server::Request& r) {
    Target t = target(r);
    // This has to come before the change: a folder that is no story package is refused here, and
    // nothing gets written into it.
    if (base::Error err = AbsentTakes(r.ctx, t.project, "synth: take: ")) {
      WriteTakeError(w, err);
      return;
    }
    tolq::LedgerChange change = NewLedgerChange();
    // The suffix picks the operation, not the method. That holds because the table lets only
    // DELETE reach the empty suffix and only PUT reach "chosen"; a new row using this handler with
    // another suffix would choose the take.
    base::Error err = t.suffix.empty() ? tolq::DeleteVoiceTake(r.ctx, t.project, t.event_id, t.take_id, change)
                                       : tolq::ChooseVoiceTake(r.ctx, t.project, t.event_id, t.take_id, change);
    if (err) {
      WriteTakeError(w, err);
      return;
    }
    w.WriteHeader(204);
  };
  server::Handler recording = [target](server::ResponseWriter& w, server::Request& r) {
    Target t = target(r);
    // One handler serves both recording rows; the suffix, "audio" or "peaks", tells ServeRecording
    // which form to send.
    ServeRecording(w, t.suffix, TakeAudio(r.ctx, t.project, t.event_id, t.take_id));
  };
  // The rows and the unmatched case share this text, so a new row should be added to it as well.
  const std::string refusal = "DELETE, PUT .../chosen, GET .../audio or GET .../peaks";
  api::SubRoutes table;
  table.prefix = std::string(kTakesPrefix);
  table.rows = {
      {"{id}", api::Methods({"DELETE"}, refusal, change)},
      {"{id}/", api::Methods({"DELETE"}, refusal, change)},
      {"{id}/chosen", api::Methods({"PUT"}, refusal, change)},
      {"{id}/audio", api::Methods({"GET"}, refusal, recording)},
      {"{id}/peaks", api::Methods({"GET"}, refusal, recording)},
  };
  table.unmatched = api::MethodRefusal(refusal);
  return api::Below(std::move(table), required);
}

// The key names the query parameter that says whose takes are meant, and remover does the removal,
// so one handler can serve different kinds of owner. With key "eventId" the refusal reads
// "project, eventId and a non-empty takeIds are required".
api::Endpoint RemoveTakesHandler(const std::string& key, TakeRemover remover) {
  return api::Methods({"POST"}, "POST only", [key, remover](server::ResponseWriter& w, server::Request& r) {
    std::string project = r.Query("project");
    std::string value = r.Query(key);
    RemoveRequest req;
    api::BodyRefusal bad =
        api::RefuseBody(400, "INVALID_INPUT", "project, " + key + " and a non-empty takeIds are required");
    if (!api::DecodeRequest(w, r, &req, api::Lenient(kMaxReadBody, bad))) return;
    // An empty list is refused here, so remover is never called with nothing to remove.
    if (project.empty() || value.empty() || req.take_ids.empty()) {
      bad(w, base::Error());
      return;
    }
    if (base::Error err = remover(r.ctx, project, value, req.take_ids, NewLedgerChange())) {
      // A request the remover itself finds invalid, such as a project path with a NUL byte, gets
      // the same 400 as a missing field. Other errors go on with the ids, so the answer can name
      // the take that does not exist.
      if (base::Is(err, ErrInvalidTakeRequest())) {
        bad(w, err);
        return;
      }
      WriteRemoveTakesError(w, err, req.take_ids);
      return;
    }
    // The count is the length of the list in the request: three ids answer {"removed":3}.
    WriteSynthJSON(w, 200, base::Sprintf(R"({"removed":%d})", req.take_ids.size()));
  });
}

}  // namespace zarnud::synthd
