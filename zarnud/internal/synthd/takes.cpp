#include "zarnud/cmd/zarnud/synth/takes.h"

#include <cstring>
#include <span>

#include "base/format.h"
#include "base/sha256.h"
#include "base/ulid.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/media/media_entry.h"
#include "tolqprotocol/media/take_rules.h"
#include "tolqprotocol/media/voice_take.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/store/listing.h"
#include "tolqprotocol/story/event.h"
#include "zarnud/cmd/zarnud/synth/accept.h"
#include "zarnud/cmd/zarnud/synth/answers.h"
#include "zarnud/cmd/zarnud/synth/log.h"
#include "zarnud/cmd/zarnud/synth/surface.h"
#include "zarnud/cmd/zarnud/synth/tableread.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/tolqdata/media.h"

namespace zarnud::synthd {

namespace {

constexpr std::string_view kTakesPrefix = "/api/synth/takes/";

std::string label(const synth::Generation& g, const std::string& name) {
  auto it = g.labels.find(name);
  return it == g.labels.end() ? "" : it->second;
}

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

struct RemoveRequest {
  std::vector<std::string> take_ids;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("takeIds", &RemoveRequest::take_ids)});
    return *d;
  }
};

void acceptTake(synth::Engine& engine, SceneStory& story, VoiceResolver& resolver, server::ResponseWriter& w,
                server::Request& r) {
  TakeRequest req;
  base::Result<std::string> body = r.ReadBody(kMaxReadBody);
  if (!body.ok() || jsonx::Unmarshal(*body, &req, jsonx::Lenient()) || req.project.empty() || req.event_id.empty()) {
    WriteGenerationError(w, refuse("decode", "INVALID_INPUT", "a JSON body with project and eventId is required"));
    return;
  }
  base::Result<TableReadLine> line = CastLine(r.ctx, story, resolver, req.project, req.event_id);
  if (!line.ok()) {
    WriteGenerationError(w, line.error());
    return;
  }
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
    WriteGenerationError(w, AtElement(g.error(), line->element, line->character_id));
    return;
  }
  base::Result<std::string> view = PresentGeneration(*g);
  base::Result<std::string> cast = jsonx::Marshal(*line);
  if (!view.ok() || !cast.ok()) {
    WriteGenerationError(w, view.ok() ? cast.error() : view.error());
    return;
  }
  WriteSynthJSON(w, 202, R"({"generation":)" + *view + R"(,"line":)" + *cast + "}");
}

}  // namespace

std::string NowUTC() {
  base::Time now = base::Now();
  now.nanos = 0;
  now.offset_seconds = 0;
  return base::FormatRFC3339(now);
}

tolq::LedgerChange NewLedgerChange() {
  tolq::LedgerChange c;
  base::Result<std::string> id = base::GenerateEntityID("change_");
  if (id.ok()) c.id = *id;
  c.at = NowUTC();
  c.actor = "zarnud";
  return c;
}

std::pair<std::string, std::string> TakeIDs(const synth::Generation& g) {
  base::Sha256Digest digest = base::Sha256Bytes(g.id);
  base::Time created = base::FromUnixMillis(base::UnixMillis(g.created_at.time));
  auto ulid = [&](size_t from) {
    base::ULIDSource source;
    source.clock = [created] { return created; };
    source.random = [&digest, from](std::span<uint8_t> out) {
      std::memcpy(out.data(), digest.data() + from, std::min<size_t>(out.size(), 10));
      return base::Error();
    };
    base::Result<std::string> id = base::GenerateULID(source);
    return id.ok() ? *id : std::string();
  };
  return {"take_" + ulid(0), "media_" + ulid(10)};
}

base::Result<bool> RecordSynthTake(const base::Context& ctx, const std::string& audio, const synth::Generation& g) {
  std::string project = label(g, "tolq.project");
  std::string event = label(g, "tolq.eventId");
  if (project.empty() || event.empty()) return false;
  auto [take_id, media_id] = TakeIDs(g);
  std::string now = NowUTC();
  tolq::VoiceTakeRecording rec;
  rec.take.id = take_id;
  rec.take.event_id = event;
  rec.take.media_asset_id = media_id;
  rec.take.voice_profile_id = label(g, "tolq.voiceProfileId");
  rec.take.text = label(g, "tolq.text");
  rec.take.created_at = now;
  rec.take.generation_id = g.id;
  rec.audio = audio;
  rec.media.type = "voice";
  rec.media.format = "wav";
  rec.media.created_at = now;
  rec.media.provider = g.provider.provider;
  rec.media.provider_model = g.provider.model;
  rec.change = NewLedgerChange();
  base::Result<tolq::VoiceTake> recorded = tolq::RecordVoiceTake(ctx, project, rec);
  if (!recorded.ok()) return recorded.error();
  return true;
}

void ConsumeRecordedGeneration(const base::Context& ctx, synth::Engine& engine, const std::string& id) {
  base::Result<synth::Generation> consumed = engine.Consume(ctx, id);
  if (!consumed.ok()) Logf("synth: generation %s: content left in the spool: %v", id, consumed.error());
}

void RecordLeftoverTakes(const base::Context& ctx, synth::Engine& engine) {
  base::Result<std::vector<synth::Generation>> all = engine.List(ctx);
  if (!all.ok()) return;
  for (const synth::Generation& g : *all) {
    if (g.state != synth::kSucceeded || label(g, "tolq.project").empty() || label(g, "tolq.eventId").empty()) continue;
    base::Result<std::string> audio = OutputArtifact(ctx, engine, g);
    if (!audio.ok()) continue;
    base::Result<bool> recorded = RecordSynthTake(ctx, *audio, g);
    if (!recorded.ok()) {
      Logf("synth: take %s not recorded: %v", g.id, recorded.error());
      continue;
    }
    if (*recorded) ConsumeRecordedGeneration(ctx, engine, g.id);
  }
}

base::Result<TableReadLine> CastLine(const base::Context& ctx, SceneStory& story, VoiceResolver& resolver,
                                     const std::string& project, const std::string& event_id) {
  std::string kind = EventKindOf(event_id);
  if (kind.empty()) return refuse("decode", "INVALID_INPUT", base::Sprintf("%s is not an event id", event_id));
  if (kind != "dialogue" && kind != "action") {
    return refuse("assemble", "INVALID_INPUT",
                  base::Sprintf("event %s is %s; only dialogue and action lines are voiced", event_id, kind));
  }
  base::Result<tolq::Handle<tolq::Event>> doc = tolq::Load<tolq::Event>(ctx, project, event_id);
  if (!doc.ok()) {
    if (base::Is(doc.error(), tolq::ErrNotFound())) {
      return refuse("read_story", "EVENT_NOT_FOUND", base::Sprintf("event %s is not in %s", event_id, project));
    }
    Logf("synth: take: read event %s: %v", event_id, doc.error());
    return refuse("read_story", "STORY_READ_FAILED", "could not read event " + event_id);
  }
  SceneElement element{event_id, kind, 0, doc->Value()->text, doc->Value()->character_id, "", ""};
  std::map<std::string, std::string> cast;
  std::string narrator;
  if (kind == "dialogue") {
    base::Result<std::map<std::string, std::string>> voices = ReadCastVoices(ctx, story, project);
    if (!voices.ok()) return voices.error();
    cast = std::move(*voices);
  } else {
    base::Result<std::string> n = ReadNarratorVoice(ctx, story, project);
    if (!n.ok()) return n.error();
    narrator = *n;
  }
  base::Result<CastScene> scene = CastSceneLines(event_id, {element}, cast, narrator);
  if (!scene.ok()) return scene.error();
  if (base::Error err = RequireLockedVoices(ctx, resolver, scene->lines)) return err;
  return scene->lines[0];
}

const jsonx::RecordDesc& ServedTake::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &ServedTake::id),
      jsonx::Field("createdAt", &ServedTake::created_at),
      jsonx::Field("voiceProfileId", &ServedTake::voice_profile_id),
      jsonx::Field("text", &ServedTake::text),
      jsonx::Field("generationId", &ServedTake::generation_id, jsonx::kOmitZero),
      jsonx::Field("stale", &ServedTake::stale, jsonx::kOmitZero),
      jsonx::Field("audio", &ServedTake::audio),
      jsonx::Field("peaks", &ServedTake::peaks),
  });
  return *d;
}

const jsonx::RecordDesc& TakeList::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("eventId", &TakeList::event_id),
      jsonx::Field("chosenTakeId", &TakeList::chosen_take_id, jsonx::kOmitZero),
      jsonx::Field("takes", &TakeList::takes),
  });
  return *d;
}

base::Result<TakeList> ListTakes(const base::Context& ctx, const std::string& project, const std::string& event_id) {
  if (project.empty() || event_id.empty()) {
    return base::Errorf("%w: project and eventId are required", tolq::ErrInvalidEntityID());
  }
  base::Result<std::vector<std::string>> keys = tolq::ListWithin<tolq::VoiceTake>(ctx, project, event_id);
  if (!keys.ok()) return keys.error();
  TakeList out;
  out.event_id = event_id;
  for (const std::string& key : *keys) {
    base::Result<tolq::Handle<tolq::VoiceTake>> take = tolq::Load<tolq::VoiceTake>(ctx, project, key);
    if (!take.ok()) return take.error();
    const tolq::VoiceTake& t = *take->Value();
    ServedTake s;
    s.id = t.id;
    s.created_at = t.created_at;
    s.voice_profile_id = t.voice_profile_id;
    s.text = t.text;
    s.generation_id = t.generation_id;
    s.audio = tolqdata::LineTakeAudioPath(project, event_id, t.id);
    s.peaks = tolqdata::LineTakePeaksPath(project, event_id, t.id);
    base::Result<bool> stale = tolq::VoiceTakeStale(ctx, project, event_id, t.id);
    if (stale.ok()) {
      s.stale = *stale;
    } else {
      Logf("synth: take %s: staleness not computed: %v", t.id, stale.error());
    }
    out.takes.push_back(std::move(s));
  }
  base::Result<tolq::Handle<tolq::VoiceTakeSelection>> selection =
      tolq::Load<tolq::VoiceTakeSelection>(ctx, project, event_id);
  if (selection.ok()) {
    out.chosen_take_id = selection->Value()->chosen_take_id;
  } else if (!base::Is(selection.error(), tolq::ErrNotFound())) {
    return selection.error();
  }
  return out;
}

base::Result<std::string> TakeAudio(const base::Context& ctx, const std::string& project, const std::string& event_id,
                                    const std::string& take_id) {
  base::Result<tolq::Handle<tolq::VoiceTake>> take =
      tolq::Load<tolq::VoiceTake>(ctx, project, event_id + "/" + take_id);
  if (!take.ok()) return take.error();
  return tolq::ReadMedia(ctx, project, take->Value()->media_asset_id);
}

void WriteTakeError(server::ResponseWriter& w, const base::Error& err) {
  if (base::Is(err, tolq::ErrNotFound())) {
    server::WriteError(w, 404, "NOT_FOUND", "no such take or event");
  } else if (base::Is(err, tolq::ErrInvalidEntityID()) || base::Is(err, tolq::ErrListedByOtherOperation())) {
    server::WriteError(w, 400, "INVALID_INPUT", err.message());
  } else if (base::Is(err, tolq::ErrNotConform())) {
    server::WriteError(w, 422, "SCENE_TAKE_NOT_CONFORMANT", err.message());
  } else {
    Logf("synth: take: %v", err);
    server::WriteError(w, 500, "INTERNAL_ERROR", "could not read or change the package's takes");
  }
}

std::string NamedTake(const base::Error& err, const std::vector<std::string>& ids) {
  const std::string& text = err.message();
  for (const std::string& id : ids) {
    if (!id.empty() && text.find(id) != std::string::npos) return id;
  }
  return "";
}

void WriteRemoveTakesError(server::ResponseWriter& w, const base::Error& err, const std::vector<std::string>& ids) {
  if (base::Is(err, tolq::ErrChosenTake())) {
    server::WriteErrorWithFields(w, 409, "TAKE_CHOSEN", "the chosen take cannot be removed with the unchosen ones",
                                 {{"takeId", NamedTake(err, ids)}});
  } else if (base::Is(err, tolq::ErrNotFound())) {
    server::WriteErrorWithFields(w, 409, "TAKE_NOT_FOUND", "a named take does not exist",
                                 {{"takeId", NamedTake(err, ids)}});
  } else {
    WriteTakeError(w, err);
  }
}

void ServeRecording(server::ResponseWriter& w, const std::string& suffix, const base::Result<std::string>& bytes) {
  if (!bytes.ok()) {
    WriteTakeError(w, bytes.error());
    return;
  }
  if (suffix == "peaks") {
    ServePeaks(w, *bytes);
    return;
  }
  w.Header().Set("Content-Type", "audio/wav");
  w.WriteHeader(200);
  (void)w.Write(*bytes);
}

server::Handler TakesHandler(std::shared_ptr<synth::Engine> engine, std::shared_ptr<SceneStory> story,
                             std::shared_ptr<VoiceResolver> resolver) {
  return [engine, story, resolver](server::ResponseWriter& w, server::Request& r) {
    if (r.method == "GET") {
      base::Result<TakeList> list = ListTakes(r.ctx, r.Query("project"), r.Query("eventId"));
      if (!list.ok()) {
        WriteTakeError(w, list.error());
        return;
      }
      base::Result<std::string> json = jsonx::Marshal(*list);
      WriteSynthJSON(w, 200, json.ok() ? *json : "null");
      return;
    }
    if (r.method == "POST") {
      if (!engine) {
        SynthUnavailable(w);
        return;
      }
      acceptTake(*engine, *story, *resolver, w, r);
      return;
    }
    server::WriteError(w, 405, "METHOD_NOT_ALLOWED", "GET or POST only");
  };
}

server::Handler TakeDetailHandler() {
  return [](server::ResponseWriter& w, server::Request& r) {
    std::string_view rest = r.path;
    if (rest.starts_with(kTakesPrefix)) rest.remove_prefix(kTakesPrefix.size());
    size_t slash = rest.find('/');
    std::string take_id(rest.substr(0, slash));
    std::string suffix = slash == std::string_view::npos ? "" : std::string(rest.substr(slash + 1));
    std::string project = r.Query("project");
    std::string event_id = r.Query("eventId");
    if (project.empty() || event_id.empty() || take_id.empty()) {
      server::WriteError(w, 400, "INVALID_INPUT", "project, eventId and a take id are required");
      return;
    }
    if ((suffix.empty() && r.method == "DELETE") || (suffix == "chosen" && r.method == "PUT")) {
      tolq::LedgerChange change = NewLedgerChange();
      base::Error err = suffix.empty() ? tolq::DeleteVoiceTake(r.ctx, project, event_id, take_id, change)
                                       : tolq::ChooseVoiceTake(r.ctx, project, event_id, take_id, change);
      if (err) {
        WriteTakeError(w, err);
        return;
      }
      w.WriteHeader(204);
      return;
    }
    if ((suffix == "audio" || suffix == "peaks") && r.method == "GET") {
      ServeRecording(w, suffix, TakeAudio(r.ctx, project, event_id, take_id));
      return;
    }
    server::WriteError(w, 405, "METHOD_NOT_ALLOWED", "DELETE, PUT .../chosen, GET .../audio or GET .../peaks");
  };
}

server::Handler RemoveTakesHandler(const std::string& key, TakeRemover remover) {
  return [key, remover](server::ResponseWriter& w, server::Request& r) {
    if (r.method != "POST") {
      server::WriteError(w, 405, "METHOD_NOT_ALLOWED", "POST only");
      return;
    }
    std::string project = r.Query("project");
    std::string value = r.Query(key);
    RemoveRequest req;
    base::Result<std::string> body = r.ReadBody(kMaxReadBody);
    if (!body.ok() || jsonx::Unmarshal(*body, &req, jsonx::Lenient()) || project.empty() || value.empty() ||
        req.take_ids.empty()) {
      server::WriteError(w, 400, "INVALID_INPUT", "project, " + key + " and a non-empty takeIds are required");
      return;
    }
    if (base::Error err = remover(r.ctx, project, value, req.take_ids, NewLedgerChange())) {
      WriteRemoveTakesError(w, err, req.take_ids);
      return;
    }
    WriteSynthJSON(w, 200, base::Sprintf(R"({"removed":%d})", req.take_ids.size()));
  };
}

}  // namespace zarnud::synthd
