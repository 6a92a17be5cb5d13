/*
 * Turns finished speech generations into voice takes in the project package, and lists, serves and
 * removes those takes. A generation's labels carry the project, event, voice and text, so
 * RecordSynthTake can file the audio without other context. RecordLeftoverTakes consumes spool
 * content after the take is recorded, so a failed recording can be tried again. Project paths are
 * judged before the store is touched, and errors are wrapped so that the error writers can choose
 * a status from them.
 */
#include "zarnud/internal/synthd/takes.h"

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
#include "zarnud/internal/api/project_path.h"
#include "zarnud/internal/sceneread/errors.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/synthd/accept.h"
#include "zarnud/internal/synthd/answers.h"
#include "zarnud/internal/synthd/log.h"
#include "zarnud/internal/synthd/tableread.h"
#include "zarnud/internal/tolqdata/media.h"

namespace zarnud::synthd {

namespace {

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

}  // namespace

std::string NowUTC() {
  base::Time now = base::Now();
  // Cleared so that the timestamp has whole seconds and a zero offset.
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

// Derives both ids from the generation alone, so recording it a second time names the same take
// and media asset instead of new ones.
std::pair<std::string, std::string> TakeIDs(const synth::Generation& g) {
  base::Sha256Digest digest = base::Sha256Bytes(g.id);
  base::Time created = base::FromUnixMillis(base::UnixMillis(g.created_at.time));
  auto ulid = [&](size_t from) {
    base::ULIDSource source;
    source.clock = [created] { return created; };
    // A ULID takes 80 random bits, which is 10 bytes. The take id uses digest bytes 0 to 9 and the
    // media id bytes 10 to 19, so they share none. The digest is captured by reference, which
    // holds because the source is used within this call.
    source.random = [&digest, from](std::span<uint8_t> out) {
      std::memcpy(out.data(), digest.data() + from, std::min<size_t>(out.size(), 10));
      return base::Error();
    };
    base::Result<std::string> id = base::GenerateULID(source);
    return id.ok() ? *id : std::string();
  };
  return {"take_" + ulid(0), "media_" + ulid(10)};
}

// Returns true when a take was recorded and false, without an error, when the project or event
// label is missing. RecordLeftoverTakes consumes the content on true alone.
base::Result<bool> RecordSynthTake(const base::Context& ctx, const std::string& audio, const synth::Generation& g) {
  std::string project = label(g, "tolq.project");
  std::string event = label(g, "tolq.eventId");
  if (project.empty() || event.empty()) return false;
  // The project comes from a label, so its path is judged before anything is recorded there.
  if (base::Error err = api::JudgeProjectPath(ctx, project)) return err;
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

// Meant to run after the take is recorded, so a failure is logged and not returned: the audio is
// already filed and just the spool content remains.
void ConsumeRecordedGeneration(const base::Context& ctx, synth::Engine& engine, const std::string& id) {
  base::Result<synth::Generation> consumed = engine.Consume(ctx, id);
  if (!consumed.ok()) Logf("synth: generation %s: content left in the spool: %v", id, consumed.error());
}

// A best-effort sweep: a generation that cannot be read or recorded is skipped and not consumed,
// so a later sweep can try it again.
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
  // The kind comes from the event id, so an unsuitable id is refused before the package is read.
  std::string kind = EventKindOf(event_id);
  if (kind.empty()) return refuse("decode", "INVALID_INPUT", base::Sprintf("%s is not an event id", event_id));
  if (kind != "dialogue" && kind != "action") {
    return refuse("assemble", "INVALID_INPUT",
                  base::Sprintf("event %s is %s; only dialogue and action lines are voiced", event_id, kind));
  }
  base::Error unusable = api::JudgeProjectPath(ctx, project);
  if (unusable) Logf("synth: take: read event %s: %v", event_id, unusable);
  // A refused project path skips the load and takes the not-found branch below: the caller sees
  // EVENT_NOT_FOUND while the real cause is in the log.
  base::Result<tolq::Handle<tolq::Event>> doc = unusable ? base::Result<tolq::Handle<tolq::Event>>(tolq::ErrNotFound())
                                                         : tolq::Load<tolq::Event>(ctx, project, event_id);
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
  // Reads just the voices this kind needs: a dialogue line does not depend on the narrator's
  // voice, nor an action line on the cast.
  if (kind == "dialogue") {
    base::Result<std::map<std::string, std::string>> voices = ReadCastVoices(ctx, story, project);
    if (!voices.ok()) return voices.error();
    cast = std::move(*voices);
  } else {
    base::Result<std::string> n = ReadNarratorVoice(ctx, story, project);
    if (!n.ok()) return n.error();
    narrator = *n;
  }
  // Casts the single line through the same function as a table read, with the event id in place of
  // the scene id, so both follow the same voice rules.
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
  // Judged as a name first: a refused name is invalid input, whereas the package check further
  // down turns an unusable folder into an empty list.
  bool nul = static_cast<bool>(RefusedProject(ctx, project, api::PathUse::kName, kTakeRefused));
  if (project.empty() || event_id.empty() || nul) {
    return base::Errorf("%w: project and eventId are required", tolq::ErrInvalidEntityID());
  }
  TakeList out;
  out.event_id = event_id;
  if (AbsentTakes(ctx, project, "synth: takes not read: ")) return out;
  base::Result<std::vector<std::string>> keys = tolq::ListWithin<tolq::VoiceTake>(ctx, project, event_id);
  if (!keys.ok()) return keys.error();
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
    // A failed staleness check does not fail the list, unlike a take that cannot be loaded: the
    // take stays listed with stale at its default.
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
  // A missing selection document leaves chosen_take_id empty; other errors fail the call.
  if (selection.ok()) {
    out.chosen_take_id = selection->Value()->chosen_take_id;
  } else if (!base::Is(selection.error(), tolq::ErrNotFound())) {
    return selection.error();
  }
  return out;
}

base::Result<std::string> TakeAudio(const base::Context& ctx, const std::string& project, const std::string& event_id,
                                    const std::string& take_id) {
  if (base::Error err = AbsentTakes(ctx, project, "synth: takes not read: ")) return err;
  // A take is keyed by its event and its own id: event e1 and take t1 load e1/t1. The take then
  // names the media asset that holds the audio.
  base::Result<tolq::Handle<tolq::VoiceTake>> take =
      tolq::Load<tolq::VoiceTake>(ctx, project, event_id + "/" + take_id);
  if (!take.ok()) return take.error();
  return tolq::ReadMedia(ctx, project, take->Value()->media_asset_id);
}

// A wrapped error can match several of these tests, so their order decides, with not-found first.
// The fallback logs the error and sends a general message, which keeps unexpected detail out of
// the response.
void WriteTakeError(server::ResponseWriter& w, const base::Error& err) {
  if (base::Is(err, tolq::ErrNotFound())) {
    server::WriteError(w, 404, "NOT_FOUND", "no such take or event");
  } else if (base::Is(err, tolq::ErrInvalidEntityID()) || base::Is(err, tolq::ErrListedByOtherOperation())) {
    server::WriteError(w, 400, "INVALID_INPUT", err.message());
  } else if (base::Is(err, tolq::ErrNotConform())) {
    server::WriteError(w, 422, "SCENE_TAKE_NOT_CONFORMANT", err.message());
  } else if (base::Is(err, sceneread::ErrInvalidInput())) {
    server::WriteError(w, 400, "INVALID_INPUT", kSceneReadInvalidInput);
  } else {
    Logf("synth: take: %v", err);
    server::WriteError(w, 500, "INTERNAL_ERROR", "could not read or change the package's takes");
  }
}

// Searches the error text for the requested ids in their given order and returns the first that
// occurs, or an empty string. Empty ids are skipped because they would match any text.
std::string NamedTake(const base::Error& err, const std::vector<std::string>& ids) {
  const std::string& text = err.message();
  for (const std::string& id : ids) {
    if (!id.empty() && text.find(id) != std::string::npos) return id;
  }
  return "";
}

// In a removal a missing take gives 409 with its id, not the 404 that WriteTakeError would send,
// so that test must stay ahead of the fallback.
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
  // A suffix other than peaks gets the WAV bytes themselves.
  if (suffix == "peaks") {
    ServePeaks(w, *bytes);
    return;
  }
  w.Header().Set("Content-Type", "audio/wav");
  w.WriteHeader(200);
  (void)w.Write(*bytes);
}

// An empty result means the project passed for the given use. A refusal is logged here after the
// caller's words, so callers need not log it again.
base::Error RefusedProject(const base::Context& ctx, const std::string& project, api::PathUse use,
                           const std::string& words) {
  base::Error err = api::JudgeProjectPath(ctx, project, use);
  if (err) Logf("%s%v", words, err);
  return err;
}

base::Error AbsentTakes(const base::Context& ctx, const std::string& project, const std::string& words,
                        const std::string& prefix) {
  base::Error err = RefusedProject(ctx, project, api::PathUse::kPackage, words);
  if (!err) return {};
  // Wraps both the refusal and ErrNotFound, so base::Is matches either: callers can treat the
  // folder as holding no takes, while the message keeps the real cause after the prefix.
  return base::Error::Wrapping(prefix + err.message(), {err, tolq::ErrNotFound()});
}

const base::Error& ErrInvalidTakeRequest() {
  static const base::Error* e = new base::Error(base::Error::New("invalid take request"));
  return *e;
}

// The returned function checks in two steps: a refused project name becomes ErrInvalidTakeRequest,
// and an unusable package folder becomes not-found. Both come before DeleteVoiceTakes, so a
// refusal removes nothing.
TakeRemover VoiceTakeRemover() {
  return [](const base::Context& ctx, const std::string& project, const std::string& event,
            const std::vector<std::string>& ids, const tolq::LedgerChange& change) -> base::Error {
    if (base::Error err = RefusedProject(ctx, project, api::PathUse::kName, kTakeRefused)) {
      return base::Error::Wrapping(err.message(), {err, ErrInvalidTakeRequest()});
    }
    // A folder that is no package holds none of the takes: the first is
    // named as the removal names a take it does not find.
    std::string named = ids.empty() ? "" : "take " + ids.front() + ": ";
    // With ids t1 and t2 the message begins "take t1: ", from which NamedTake recovers t1 for the
    // takeId field.
    if (base::Error err = AbsentTakes(ctx, project, "synth: take: ", named)) return err;
    return tolq::DeleteVoiceTakes(ctx, project, event, ids, change);
  };
}

}  // namespace zarnud::synthd
