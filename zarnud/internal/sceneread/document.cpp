/*
 * Builds the stored form of a scene-read plan and checks it, both when it is new and when it is
 * read back. A new plan goes through shareReferences and then validatePlan, while its ids are
 * still blank; allocateLine and summarizeLine then fill in ids and first summaries.
 * validateDocument takes each stored record through the admission, record and line checks and
 * recomputes digests from the plan to compare them with the summary. Those digests are hashes of
 * JSON text, so a change to a described field's name or order makes existing records fail. Once
 * compactPlan has emptied a plan, its digests can no longer be recomputed and the checks require
 * the emptied fields to stay empty.
 */
#include "zarnud/internal/sceneread/document.h"

#include <cmath>
#include <set>

#include "synth/json_codec.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/sceneread/errors.h"

namespace sceneread::internal {

using jsonx::Field;

// The descriptor is built on the first call and deliberately never freed, so it stays usable while
// other statics are destroyed at exit. The names and their order are the stored format.
const jsonx::RecordDesc& Record::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("Plan", &Record::plan),
      Field("Summary", &Record::summary),
      Field("KeyHash", &Record::key_hash),
  });
  return *d;
}

const jsonx::RecordDesc& Document::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("Version", &Document::version),
      Field("Records", &Document::records),
  });
  return *d;
}

// validateRecord hashes this text and compares it with the stored digest, so the same plan must
// give the same bytes each time.
base::Result<std::string> Canonical(const Plan& v) { return jsonx::Marshal(v); }
base::Result<std::string> Canonical(const Document& v) { return jsonx::Marshal(v); }

namespace {

// The binding a rendered line is tied to, digested as {"Scope", "Revision"}.
struct BindingScopeRevision {
  synth::VoiceScope scope;
  std::string revision;
  // Renaming or reordering these two changes binding_scope_revision, and validateStoredLine would
  // then refuse lines already stored.
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("Scope", &BindingScopeRevision::scope),
        Field("Revision", &BindingScopeRevision::revision),
    });
    return *d;
  }
};

bool finite(double v) { return std::isfinite(v); }

bool finiteNotNegative(double v) { return std::isfinite(v) && v >= 0; }

// The hash covers the JSON text and not the memory, so it can be recomputed after the value has
// been stored and read back. The one failure is a value that cannot be encoded.
template <class T>
base::Result<std::string> hashOf(const T& value) {
  base::Result<std::string> json = jsonx::Marshal(value);
  if (!json.ok()) return json.error();
  return Hash(*json);
}

}  // namespace

// The ranges are spelled out because isalnum depends on the locale and is undefined for negative
// char values. Bytes from 0x80 up match no range, so "caf\xc3\xa9" fails at \xc3.
bool safeIdentifier(std::string_view s) {
  if (s.empty() || s.size() > 256) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Upper case is refused so that a digest has one spelling and can be compared as plain text.
bool digestValid(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool engineDigestValid(std::string_view s) {
  constexpr std::string_view kPrefix = "sha256:";
  // The prefix test must come first: substr(7) throws on a text shorter than 7 bytes, and && keeps
  // it from being reached. A valid value has 7 + 64 = 71 bytes.
  return s.substr(0, kPrefix.size()) == kPrefix && digestValid(s.substr(kPrefix.size()));
}

// Works on a copy, so when the second id cannot be made the caller's line is unchanged and the
// first id is simply dropped.
base::Result<PlannedLine> allocateLine(const PlannedLine& line, const base::ULIDSource& ids) {
  PlannedLine out = line;
  if (out.reuse) {
    out.take_id = out.reuse->take_id;
    out.media_id = out.reuse->media_id;
    return out;
  }
  base::Result<std::string> take = base::GenerateEntityID("take_", ids);
  if (!take.ok()) return take.error();
  base::Result<std::string> media = base::GenerateEntityID("media_", ids);
  if (!media.ok()) return media.error();
  out.take_id = std::move(*take);
  out.media_id = std::move(*media);
  return out;
}

// Also run by validateStoredLine to recompute the digests of a stored line, so the result must
// depend on the planned line alone: no clock, no new ids.
base::Result<LineSummary> summarizeLine(const PlannedLine& line) {
  LineSummary s;
  s.element_id = line.element_id;
  s.character_id = line.character_id;
  s.voice_profile_id = line.voice_profile_id;
  s.take_id = line.take_id;
  s.media_id = line.media_id;
  s.state = std::string(kLinePending);
  // A reused take needs no rendering, so its line starts as recorded. Its task digest covers the
  // saved take, and binding_scope_revision stays empty, which validLineOutcome allows for reused
  // lines only.
  if (line.reuse) {
    base::Result<std::string> digest = hashOf(*line.reuse);
    if (!digest.ok()) return digest.error();
    s.reused = true;
    s.content_hash = line.reuse->content_hash;
    s.state = std::string(kLineRecorded);
    s.task_digest = std::move(*digest);
    return s;
  }
  if (line.render) {
    // The render holds the key of its reference audio, so other audio gives another digest even
    // though shareReferences has moved the bytes out.
    base::Result<std::string> digest = hashOf(*line.render);
    if (!digest.ok()) return digest.error();
    base::Result<std::string> binding =
        hashOf(BindingScopeRevision{line.render->binding_scope, line.render->binding_revision});
    if (!binding.ok()) return binding.error();
    s.provider = line.render->provider;
    s.task_digest = std::move(*digest);
    s.binding_scope_revision = std::move(*binding);
  }
  return s;
}

Plan shareReferences(Plan plan) {
  for (PlannedLine& line : plan.lines) {
    if (!line.render || !line.render->speech.voice) continue;
    synth::VoiceRef& voice = *line.render->speech.voice;
    if (voice.ref_audio.empty()) continue;
    // The key must be taken before the audio is moved away two lines below.
    std::string key = Hash(voice.ref_audio.data);
    // Audio already in the table is not stored again: lines with clips A, A and B leave two
    // entries, and the second A is just cleared.
    auto [it, fresh] = plan.references.try_emplace(key);
    if (fresh) it->second.data = std::move(voice.ref_audio.data);
    // Needed in both cases: a duplicate still holds its bytes, and a moved-from string has no
    // guaranteed content. validReferences refuses a voice that has both a reference and audio.
    voice.ref_audio.data.clear();
    line.render->reference = std::move(key);
  }
  return plan;
}

// The numbers need only be finite, which JSON requires; no range is checked, so a negative speed
// passes.
bool validRender(const Render& render) {
  const synth::SpeechSynthesis& s = render.speech;
  return !s.text.empty() && safeIdentifier(render.provider.provider) && safeIdentifier(render.provider.model) &&
         safeIdentifier(render.provider.profile) && finite(s.temperature) && finite(s.top_p) &&
         finite(s.repetition_penalty) && finite(s.speed);
}

bool validPlannedLines(const std::vector<PlannedLine>& lines) {
  std::set<std::string_view> seen;
  for (const PlannedLine& line : lines) {
    if (!safeIdentifier(line.element_id) || !safeIdentifier(line.character_id) ||
        !safeIdentifier(line.voice_profile_id)) {
      return false;
    }
    if (!seen.insert(line.element_id).second) return false;
    // The ids must be blank here because allocateLine gives them later.
    if (!line.take_id.empty() || !line.media_id.empty()) return false;
    // Equal answers mean both or neither, so exactly one of render and reuse is set from here on.
    // That lets the else branch below read render without a check.
    if (line.render.has_value() == line.reuse.has_value()) return false;
    if (line.reuse) {
      if (!safeIdentifier(line.reuse->take_id) || !safeIdentifier(line.reuse->media_id) ||
          !digestValid(line.reuse->content_hash)) {
        return false;
      }
    } else if (!validRender(*line.render)) {
      return false;
    }
  }
  return true;
}

bool validSkipped(const std::vector<SkippedElement>& skipped) {
  for (const SkippedElement& e : skipped) {
    if (!safeIdentifier(e.element_id) || !safeIdentifier(e.kind) || e.reason != kNotSpoken) return false;
  }
  return true;
}

// Checks both directions: each key a line names is in the table, and each table entry is named by
// some line and filed under the hash of its own audio. Unused or altered audio therefore fails.
bool validReferences(const Plan& plan) {
  std::set<std::string_view> named;
  for (const PlannedLine& line : plan.lines) {
    if (!line.render || line.render->reference.empty()) continue;
    const Render& r = *line.render;
    if (!r.speech.voice || !r.speech.voice->ref_audio.empty()) return false;
    if (plan.references.find(r.reference) == plan.references.end()) return false;
    named.insert(r.reference);
  }
  for (const auto& [key, audio] : plan.references) {
    if (named.count(key) == 0 || key != Hash(audio.data)) return false;
  }
  return true;
}

base::Error validatePlan(const Options& options, const synth::Instant& now, const Plan& plan) {
  if (!plan.id.empty() || !plan.scene_take_id.empty() || !plan.scene_media_id.empty() || plan.project.empty() ||
      !safeIdentifier(plan.scene_id)) {
    return ErrInvalidInput();
  }
  if (!finiteNotNegative(plan.pause_seconds)) return ErrInvalidInput();
  // A plan that expires exactly now is already too late.
  if (synth::Compare(plan.expires_at, now) <= 0) return ErrInvalidInput();
  if (!validSkipped(plan.skipped)) return ErrInvalidInput();
  if (plan.lines.empty()) return ErrInvalidInput();
  auto limit = static_cast<uint64_t>(options.max_lines);
  // Counted before the lines are checked, so too many lines give ErrCapacity even if one is
  // malformed. Skipped elements were checked above, so a malformed one gives ErrInvalidInput
  // first. The two lists count separately: with a limit of 3, three of each pass.
  if (plan.lines.size() > limit || plan.skipped.size() > limit) return ErrCapacity();
  if (!validPlannedLines(plan.lines)) return ErrInvalidInput();
  if (!validReferences(plan)) return ErrInvalidInput();
  // Encoding also finds text that is not UTF-8, which no check above looks for. The size is taken
  // while the ids are blank, so the plan grows a little once they are filled in.
  base::Result<std::string> json = Canonical(plan);
  if (!json.ok()) return ErrInvalidInput();
  if (json->size() > static_cast<uint64_t>(options.max_bytes)) return ErrCapacity();
  return {};
}

bool oneOf(std::string_view v, std::initializer_list<std::string_view> values) {
  for (std::string_view x : values) {
    if (v == x) return true;
  }
  return false;
}

// Partial and indeterminate records are not compact: they keep the full plan, and validateRecord
// still recomputes its digest.
bool compactState(std::string_view state) { return state == kCompleted || state == kRetired; }

// Ids, expiry, pause and skipped elements stay, because validateRecord and validateStoredLine go
// on checking them in compact records.
void compactPlan(Plan& plan) {
  plan.project.clear();
  plan.scene_heading.clear();
  plan.references.clear();
  for (PlannedLine& line : plan.lines) {
    line.voice_name.clear();
    line.provider_name.clear();
    line.model_name.clear();
    line.render.reset();
    line.reuse.reset();
  }
}

bool validateAdmissionState(const Record& record) {
  const std::string& state = record.summary.state;
  bool keyed = !record.key_hash.empty();
  if (state == kPrepared) return !keyed && record.summary.admission_id.empty();
  if (oneOf(state, {kRunning, kPartial, kCompleted, kIndeterminate})) {
    return keyed && safeIdentifier(record.summary.admission_id);
  }
  // A record can retire before or after admission, so both forms are accepted, but key hash and
  // admission id must be present or absent together.
  if (state == kRetired) {
    if (record.summary.admission_id.empty()) return !keyed;
    return keyed && safeIdentifier(record.summary.admission_id);
  }
  return false;
}

bool validateRecord(const Record& record) {
  const Plan& p = record.plan;
  const Summary& s = record.summary;
  if (!validSkipped(s.skipped) || s.skipped != p.skipped) return false;
  // Both sides must agree: a record has a start time exactly when it has a key hash.
  if (s.started_at.IsZero() != record.key_hash.empty()) return false;
  if (p.id != s.id || p.scene_take_id != s.id || p.scene_media_id != s.scene_media_id || p.scene_id != s.scene_id) {
    return false;
  }
  // validateDocument indexes both line lists with one counter after this check, so unequal lengths
  // must fail here.
  if (p.lines.size() != s.lines.size()) return false;
  if (synth::Compare(p.expires_at, s.expires_at) != 0) return false;
  if (!finiteNotNegative(p.pause_seconds)) return false;
  // A compact plan has lost what the digests were made from, so it is only checked for being
  // empty, and the checks below are left out.
  if (compactState(s.state)) return p.project.empty() && p.scene_heading.empty() && p.references.empty();
  if (p.project.empty() || s.scope_digest != ScopeDigest(p.project, p.scene_id)) return false;
  if (!validReferences(p)) return false;
  base::Result<std::string> json = Canonical(p);
  return json.ok() && s.digest == Hash(*json);
}

bool validateStoredLine(bool compact, const PlannedLine& planned, const LineSummary& line) {
  if (!safeIdentifier(line.take_id) || !safeIdentifier(line.media_id) || !digestValid(line.task_digest)) {
    return false;
  }
  if (line.take_id != planned.take_id || line.media_id != planned.media_id || line.element_id != planned.element_id ||
      line.character_id != planned.character_id || line.voice_profile_id != planned.voice_profile_id) {
    return false;
  }
  if (compact) {
    return !planned.render && !planned.reuse && planned.voice_name.empty() && planned.provider_name.empty() &&
           planned.model_name.empty();
  }
  if (planned.render.has_value() == planned.reuse.has_value()) return false;
  // The first summary is rebuilt from the plan and only the fields that stay fixed are compared.
  // The state is left out because it moves on as the line is worked on.
  base::Result<LineSummary> first = summarizeLine(planned);
  if (!first.ok()) return false;
  return first->task_digest == line.task_digest && first->binding_scope_revision == line.binding_scope_revision &&
         first->reused == line.reused && first->provider == line.provider;
}

// A failure reported by the engine must name its generation; a refusal at acceptance must not have
// one.
bool validNoWorkOutcome(const LineSummary& line) {
  if (line.no_work_source == kSourceEngineFailedNoWork) return safeIdentifier(line.generation_id);
  if (line.no_work_source == kSourceAcceptRejectedNoWork) return line.generation_id.empty();
  return false;
}

bool validLineOutcome(const std::string& record_state, const LineSummary& line) {
  const std::string& state = line.state;
  // A failed line must name a source, a retired line may keep one, and a line in another state
  // must have none.
  if (line.no_work_source.empty()) {
    if (state == kLineFailedNoWork) return false;
  } else if (state != kLineFailedNoWork && state != kLineRetired) {
    return false;
  } else if (!validNoWorkOutcome(line)) {
    return false;
  }
  // The engine digest goes with the attempts: required once attempt is above 0, and empty until
  // then.
  if (line.attempt > 0 ? !engineDigestValid(line.engine_request_digest) : !line.engine_request_digest.empty()) {
    return false;
  }
  if (!line.generation_id.empty() && !safeIdentifier(line.generation_id)) return false;
  if (!line.content_hash.empty() && !digestValid(line.content_hash)) return false;
  if (!line.reused && !digestValid(line.binding_scope_revision)) return false;
  // So a completed record has only recorded lines, and a reused line stays recorded whatever state
  // its record is in, retired included.
  if (state != kLineRecorded && (line.reused || record_state == kCompleted)) return false;
  return true;
}

bool validateLineState(const std::string& record_state, const LineSummary& line) {
  if (!validLineOutcome(record_state, line)) return false;
  const std::string& state = line.state;
  bool attempted = line.attempt > 0;
  bool generated = !line.generation_id.empty();
  if (state == kLinePending) return line.attempt == 0;
  if (state == kLineIntent || state == kLineIndeterminate) return attempted;
  if (state == kLineAccepted || state == kLineOutputUnavailable) return generated && attempted;
  // A reused line needs only its content hash; a rendered one must also show the generation and
  // the attempt that made it.
  if (state == kLineRecorded) return !line.content_hash.empty() && (line.reused || (generated && attempted));
  if (state == kLineFailedNoWork) return attempted && !line.no_work_source.empty();
  if (state == kLineRetired) return record_state == kRetired;
  return false;
}

bool validateDocument(const Document& doc, const Options& options) {
  if (doc.version != 1 || doc.records.size() > static_cast<uint64_t>(options.max_records)) return false;
  auto max_lines = static_cast<uint64_t>(options.max_lines);
  // The sets hold views into doc, which does not change during the walk.
  std::set<std::string_view> ids;
  std::set<std::string_view> keys;
  for (const Record& record : doc.records) {
    const Summary& s = record.summary;
    if (!safeIdentifier(s.id) || !ids.insert(s.id).second || s.id != s.scene_take_id) return false;
    if (!safeIdentifier(s.scene_media_id) || !safeIdentifier(s.scene_id)) return false;
    if (!digestValid(s.digest) || !digestValid(s.scope_digest) || s.revision < 1) return false;
    if (s.lines.empty() || s.lines.size() > max_lines || s.skipped.size() > max_lines) return false;
    // An empty hash is not entered in the set, so several records without a key can stand side by
    // side, while one key can belong to one record only.
    if (!record.key_hash.empty() && (!digestValid(record.key_hash) || !keys.insert(record.key_hash).second)) {
      return false;
    }
    // Must come before the loop, which relies on validateRecord having found as many planned lines
    // as summary lines.
    if (!validateAdmissionState(record) || !validateRecord(record)) return false;
    bool compact = compactState(s.state);
    for (size_t i = 0; i < s.lines.size(); ++i) {
      if (!validateStoredLine(compact, record.plan.lines[i], s.lines[i])) return false;
      if (!validateLineState(s.state, s.lines[i])) return false;
    }
  }
  return true;
}

}  // namespace sceneread::internal
