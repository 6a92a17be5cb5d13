/*
 * Turns a decoded generation request into an engine task with its provider route and idempotency
 * key. TaskBuilderFor picks the builder by kind; image, sound effect and music builders hash the
 * whole task into the key, while speech and dialogue first resolve voices and then spell the
 * request's parts out in it. Voices that come from a profile also add a digest of what they
 * resolved to, so an edited profile yields a new key. RequestCost and TakeLabels work on the same
 * request, independently of the builders.
 */
#include "zarnud/internal/synthd/builders.h"

#include "base/format.h"
#include "base/sha256.h"
#include "synth/json_codec.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/synthd/answers.h"
#include "zarnud/internal/synthd/candidates.h"

namespace zarnud::synthd {

namespace {

// Kept as a char because appending it adds one real byte; appending a C string that starts with
// zero would add nothing.
constexpr char kNul = '\0';

base::Error refuse(std::string message, std::string step = "build_task") {
  Rejection r;
  r.step = std::move(step);
  r.reason = "INVALID_INPUT";
  r.message = std::move(message);
  return Reject(std::move(r));
}

jsonx::EncodeOptions standardEncoding() {
  jsonx::EncodeOptions o;
  o.standard = true;
  return o;
}

template <class T>
std::string jsonOf(const T& value) {
  // A value that cannot be encoded contributes the text null, so callers have no error to handle.
  base::Result<std::string> json = jsonx::MarshalWith(value, standardEncoding());
  return json.ok() ? *json : "null";
}

// "kind" NUL the digest of [task].
template <class T>
std::string taskKey(const char* kind, const T& task) {
  // For a sound effect the key is "sfx", one zero byte and 64 hex digits, 68 bytes in all.
  std::string key = kind;
  key += kNul;
  key += ResolvedVoiceDigest({jsonOf(task)});
  return key;
}

// The built task of a local engine, keyed by its kind and its digest.
template <class T>
BuiltTask localTask(const char* kind, T task, synth::ProviderRef provider) {
  BuiltTask b;
  // The key has to be computed before the next line moves the task away.
  b.key = taskKey(kind, task);
  b.task = std::move(task);
  b.provider = std::move(provider);
  return b;
}

// The separator goes in front of each part, even an empty one, so the parts keep their positions:
// after "speech", an empty text followed by "calm" gives two zero bytes and then "calm".
void append(std::string& key, std::string_view part) {
  key += kNul;
  key += part;
}

// An empty reference counts as the local speech route, because a selection may leave its provider
// unset.
bool isLocalSpeech(const synth::ProviderRef& p) { return p == synth::ProviderRef{} || p == LocalSpeechProvider(); }

uint64_t fnv1a64(std::string_view bytes) {
  uint64_t h = 14695981039346656037ull;
  for (char c : bytes) {
    // The cast keeps bytes above 127 from being sign-extended: where char is signed, 0xC3 would
    // otherwise flip the upper 56 bits too. The multiplication wraps modulo 2^64, as the hash
    // expects.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

synth::ProviderRef LocalImageProvider() { return {"local", "mlx", "local-mlx"}; }
synth::ProviderRef LocalSFXProvider() { return {"local", "openmoss-sfx", "local-openmoss-sfx"}; }
synth::ProviderRef LocalMusicProvider() { return {"local", "minimax-music3", "local-minimax-music3"}; }

// Values are inserted verbatim and must already be compact JSON texts. For example "1" and "null"
// are hashed as [1,null], and an empty list as []. Order matters.
std::string ResolvedVoiceDigest(const std::vector<std::string>& json_values) {
  std::string array = "[";
  for (size_t i = 0; i < json_values.size(); ++i) {
    if (i > 0) array += ',';
    array += json_values[i];
  }
  array += ']';
  return base::Sha256Hex(array);
}

// The context and the resolver go unused; they are there so that the signature fits TaskBuilder.
base::Result<BuiltTask> BuildImageTask(const base::Context&, VoiceResolver&, const GenerationRequest& req) {
  if (req.prompt.empty()) return refuse("prompt is required");
  synth::ImageGeneration task;
  task.prompt = req.prompt;
  task.model = req.model;
  task.steps = req.steps;
  task.seed = req.seed;
  task.width = req.width;
  task.height = req.height;
  task.guidance = req.guidance;
  for (const ImageLoRA& l : req.loras) task.loras.push_back(synth::LoRAUse{l.id, l.scale});
  return localTask("image", std::move(task), LocalImageProvider());
}

base::Result<BuiltTask> BuildSFXTask(const base::Context&, VoiceResolver&, const GenerationRequest& req) {
  if (req.prompt.empty()) return refuse("prompt is required");
  synth::SoundEffect task;
  task.prompt = req.prompt;
  task.duration_seconds = req.duration_seconds;
  return localTask("sfx", std::move(task), LocalSFXProvider());
}

base::Result<std::string> MusicLyrics(const GenerationRequest& req) {
  // The flag has three states: a request that leaves it out is refused rather than read as false.
  if (!req.instrumental) return refuse("instrumental is required: true for no words, false with lyrics");
  if (req.caption.empty()) return refuse("caption is required");
  if (*req.instrumental) {
    // Lyrics sent along with an instrumental are an error, not silently dropped.
    if (!req.lyrics.empty()) return refuse("an instrumental takes no lyrics");
    return std::string("[instrumental]");
  }
  if (req.lyrics.empty()) return refuse("lyrics are required unless instrumental is true");
  return req.lyrics;
}

base::Result<BuiltTask> BuildMusicTask(const base::Context&, VoiceResolver&, const GenerationRequest& req) {
  base::Result<std::string> lyrics = MusicLyrics(req);
  if (!lyrics.ok()) return lyrics.error();
  synth::Music task;
  task.caption = req.caption;
  task.lyrics = *lyrics;
  task.duration = req.duration;
  task.steps = req.steps;
  task.seed = req.seed;
  return localTask("music", std::move(task), LocalMusicProvider());
}

std::optional<int64_t> SpeechSeed(std::optional<int64_t> seed, const std::string& profile_id,
                                  const VoiceSelection& selection) {
  // Presence is tested, not the value, so an explicit seed of 0 is kept.
  if (seed) return seed;
  if (selection.kind == kKindClone && isLocalSpeech(selection.provider)) {
    // The shift leaves 53 bits, so the seed is never negative and stays at or below 2^53 - 1,
    // which a double holds exactly. The same profile id gives the same seed each time, which keeps
    // the key of a repeated request stable.
    return static_cast<int64_t>(fnv1a64(profile_id) >> 11);
  }
  return std::nullopt;
}

// The first ten parts are written for every request, in a fixed order. Later parts appear only
// when set and are preceded by their name, so a request that omits them has the shorter key, and a
// speed of 1.5 cannot be taken for some other number. Changing the order, the names or a number
// format changes the keys of existing requests.
std::string SpeechKey(const GenerationRequest& req, const synth::SpeechSynthesis& task) {
  std::string key = "speech";
  for (const std::string* part : {&req.text, &req.instruct, &req.lang, &req.voice, &req.ref_audio_b64, &req.ref_text}) {
    append(key, *part);
  }
  append(key, base::Sprintf("%g", req.temperature));
  append(key, base::Sprintf("%d", req.top_k));
  append(key, base::Sprintf("%g", req.top_p));
  append(key, base::Sprintf("%g", req.repetition_penalty));
  if (!req.voice_profile_id.empty()) {
    append(key, "profile");
    append(key, req.voice_profile_id);
    append(key, "voice");
    // The profile id alone would hide an edit to the profile, so the resolved instruction,
    // language and voice are digested as well.
    append(key, ResolvedVoiceDigest({jsonOf(task.instruct), jsonOf(task.lang_code),
                                     task.voice ? jsonOf(*task.voice) : std::string("null")}));
  }
  if (!req.direction.empty()) {
    append(key, "direction");
    append(key, req.direction);
  }
  if (!req.clone_model.empty()) {
    append(key, "clone_model");
    append(key, req.clone_model);
  }
  // Zero means that no speed was given and leaves the key as it is without one.
  if (req.speed != 0) {
    append(key, "speed");
    append(key, base::Sprintf("%g", req.speed));
  }
  // The task's seed is used, not the request's, so a seed derived by SpeechSeed enters the key
  // too.
  if (task.seed) {
    append(key, "seed");
    append(key, base::Sprintf("%d", *task.seed));
  }
  return key;
}

// Resolves the voice first, since provider, language, instruction and seed can all depend on it. A
// rejection from the selection is passed on unchanged.
base::Result<BuiltTask> BuildSpeechTaskForHosted(const base::Context& ctx, VoiceResolver& r,
                                                 std::shared_ptr<const synth::Hosted> hosted,
                                                 const GenerationRequest& req) {
  if (req.text.empty()) return refuse("text is required");
  base::Result<VoiceSelection> sel = SelectVoiceForHosted(ctx, r, hosted.get(), req.voice_profile_id, req.instruct,
                                                          req.voice, req.ref_audio_b64, req.ref_text);
  if (!sel.ok()) return sel.error();
  synth::ProviderRef provider = sel->provider == synth::ProviderRef{} ? LocalSpeechProvider() : sel->provider;
  std::string lang = req.lang;
  // The profile's language fills the gap only on a local route; a hosted task keeps the empty
  // language.
  if (lang.empty() && provider.provider == "local") lang = sel->language;
  synth::VoiceRef voice = sel->voice;
  // The instruction travels in the task itself, so it is removed from the voice to avoid carrying
  // it twice.
  voice.instruct.clear();
  voice.clone_model = req.clone_model;
  synth::SpeechSynthesis task;
  task.text = req.text;
  task.instruct = sel->voice.instruct;
  task.lang_code = lang;
  // A clone model on its own does not make a voice: without a provider voice, speaker or reference
  // audio the task has none.
  if (voice.provider || !voice.speaker.empty() || !voice.ref_audio.empty()) task.voice = std::move(voice);
  task.temperature = req.temperature;
  task.top_k = req.top_k;
  task.top_p = req.top_p;
  task.repetition_penalty = req.repetition_penalty;
  task.direction = req.direction;
  task.speed = req.speed;
  task.seed = SpeechSeed(req.seed, req.voice_profile_id, *sel);
  BuiltTask b;
  // SpeechKey reads the finished task, so it must run after the seed is set and before the task is
  // moved.
  b.key = SpeechKey(req, task);
  b.task = std::move(task);
  b.provider = provider;
  b.hosted = std::move(hosted);
  return b;
}

base::Result<BuiltTask> BuildSpeechTask(const base::Context& ctx, VoiceResolver& r, const GenerationRequest& req) {
  // Built on the first call and shared by later ones as const; the language makes this
  // initialization thread-safe.
  static const auto* hosted =
      new std::shared_ptr<const synth::Hosted>(std::make_shared<synth::Hosted>(DefaultHosted()));
  return BuildSpeechTaskForHosted(ctx, r, *hosted, req);
}

base::Result<synth::DialogueLine> BuildDialogueLine(const base::Context& ctx, VoiceResolver& r,
                                                    const DialogueRow& row) {
  base::Result<VoiceSelection> sel =
      SelectVoice(ctx, r, row.voice_profile_id, row.instruct, row.voice, row.ref_audio_b64, row.ref_text);
  if (!sel.ok()) return sel.error();
  // Dialogue tasks are routed to the local speech engine as a whole, so a single line with a
  // hosted voice is turned away.
  if (!isLocalSpeech(sel->provider)) {
    Rejection rej;
    rej.step = "select_voice";
    rej.reason = "UNSUPPORTED_VOICE_PROFILE";
    rej.message =
        base::Sprintf("voice profile %q is voiced by %s, which a dialogue cannot use yet; generate its lines as speech",
                      row.voice_profile_id, sel->provider.model);
    rej.profile_id = row.voice_profile_id;
    return Reject(std::move(rej));
  }
  synth::DialogueLine line;
  line.role = row.role;
  line.text = row.text;
  // Unlike in a speech task, the instruction stays inside the voice here.
  line.voice = sel->voice;
  line.voice.clone_model = row.clone_model;
  line.language = row.lang.empty() ? sel->language : row.lang;
  line.direction = row.direction;
  return line;
}

// The lines must be the ones built from this request's rows. The digest of the resolved lines is
// added at most once, when a row names a profile, and covers every line; with no profile, the
// pause and the rows make up the whole key.
base::Result<std::string> DialogueKey(const std::vector<synth::DialogueLine>& lines, const GenerationRequest& req) {
  base::Result<std::string> rows = RowsJSON(req.lines);
  if (!rows.ok()) return rows.error();
  std::string key = "dialogue";
  append(key, base::Sprintf("%g", req.pause_seconds));
  append(key, *rows);
  for (const DialogueRow& row : req.lines) {
    if (row.voice_profile_id.empty()) continue;
    append(key, "lines");
    append(key, ResolvedVoiceDigest({jsonOf(lines)}));
    break;
  }
  return key;
}

base::Result<BuiltTask> BuildDialogueTask(const base::Context& ctx, VoiceResolver& r, const GenerationRequest& req) {
  if (req.lines.empty()) return refuse("lines are required");
  std::vector<synth::DialogueLine> lines;
  for (size_t i = 0; i < req.lines.size(); ++i) {
    const DialogueRow& row = req.lines[i];
    if (row.text.empty()) return refuse("each line needs text");
    base::Result<synth::DialogueLine> line = BuildDialogueLine(ctx, r, row);
    if (!line.ok()) return AtLine(static_cast<int64_t>(i) + 1, line.error());
    lines.push_back(std::move(*line));
  }
  // Must precede the move of the lines into the task.
  base::Result<std::string> key = DialogueKey(lines, req);
  if (!key.ok()) return refuse("invalid JSON body", "decode");
  synth::Dialogue task;
  task.lines = std::move(lines);
  task.pause_seconds = req.pause_seconds;
  BuiltTask b;
  b.key = std::move(*key);
  b.task = std::move(task);
  b.provider = LocalSpeechProvider();
  return b;
}

// The returned pointer stays valid for the life of the process, since the table is never changed
// or freed.
const TaskBuilder* TaskBuilderFor(const std::string& kind) {
  static const auto* table = new std::map<std::string, TaskBuilder>{
      {"", BuildImageTask},
      {"image", BuildImageTask},
      {"speech", BuildSpeechTask},
      {"dialogue", BuildDialogueTask},
      {"sfx", BuildSFXTask},
      {"music", BuildMusicTask},
      {"voice.design", BuildHostedCandidateTask},
      {"voice.clone", BuildHostedCandidateTask},
  };
  auto it = table->find(kind);
  return it == table->end() ? nullptr : &it->second;
}

// A cost given in the request is checked for local routes as well; only its absence is treated
// differently by route.
base::Result<synth::CostPolicy> RequestCost(const synth::ProviderRef& provider, const GenerationRequest& req) {
  synth::CostPolicy policy;
  if (!req.cost) {
    if (provider.provider == "local") {
      policy.unpriced_consent = true;
      return policy;
    }
    return refuse("hosted generation requires an explicit cost policy", "accept");
  }
  if (req.cost->ceiling) policy.ceiling = synth::CostCeiling{req.cost->ceiling->amount, req.cost->ceiling->unit};
  policy.unpriced_consent = req.cost->unpriced_consent;
  if (!policy.Valid()) return refuse("cost policy requires a positive ceiling or unpriced consent", "accept");
  return policy;
}

// The profile id and the text are included even when empty; only the project and the event id
// decide whether there are labels.
std::map<std::string, std::string> TakeLabels(const GenerationRequest& req) {
  if (req.project.empty() || req.event_id.empty()) return {};
  return {{"tolq.project", req.project},
          {"tolq.eventId", req.event_id},
          {"tolq.voiceProfileId", req.voice_profile_id},
          {"tolq.text", req.text}};
}

}  // namespace zarnud::synthd
