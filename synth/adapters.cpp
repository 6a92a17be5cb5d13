/*
 * Picks the performer for a generation and turns its task into the JSON body a local server
 * receives. AdapterFor chooses by provider and task type and fills in the server address and
 * defaults. LocalAdapter::Execute then runs the shared sequence of Validate, BuildBody and
 * PostLocal, with each subclass supplying the first two. BuildBody relies on Validate having
 * passed: it takes the task type, and in places the voice, for granted. An optional setting
 * generally comes from the task, then from the adapter's own member where there is one, and is
 * otherwise left out of the body.
 */
#include "synth/adapters.h"

#include <algorithm>
#include <cctype>

#include "base/encoding.h"
#include "synth/error.h"

namespace synth {

namespace {

// The detail names the offending field. A task of the wrong type gets a different code through
// otherKind, so callers can tell "not mine" from "mine but malformed".
base::Error refuse(const char* detail) { return Fail(kInvalidInput, detail, true); }
base::Error otherKind() { return Fail(kUnsupportedTask); }

bool isProviderVoice(const std::optional<VoiceRef>& v) { return v && v->provider; }

const char* kPresets[] = {"Vivian", "Serena", "Uncle_Fu", "Dylan", "Eric", "Ryan", "Aiden", "Ono_Anna", "Sohee"};

std::string lower(std::string s) {
  // The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
  // 127 become where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A clone model makes sense only with reference audio, and must then be "fast" or "quality". So
// "fast" without audio is bad, while an empty clone model is fine either way.
bool badCloneModel(const VoiceRef& v) {
  return !v.clone_model.empty() && (v.ref_audio.empty() || (v.clone_model != "fast" && v.clone_model != "quality"));
}

std::string trimSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

// Presets match in any case and come back in lower case: "UNCLE_fu" gives "uncle_fu". A name
// outside the list is returned exactly as given.
std::string LocalSpeaker(const std::string& name) {
  std::string l = lower(name);
  for (const char* p : kPresets) {
    if (lower(p) == l) return l;
  }
  return name;
}

MusicLimits MusicBounds() { return MusicLimits{}; }

ProviderRef KittenRef() { return ProviderRef{"local", "kitten-tts", "local-kitten-tts"}; }
ProviderRef PilotRef() { return ProviderRef{"local", "pilot-tts", "local-pilot-tts"}; }

// Validate must come before BuildBody, whose std::get throws on another task type. It also
// precedes the address check, so a bad task is reported as invalid input even when no server is
// set; a missing address is an internal error.
base::Result<Output> LocalAdapter::Execute(const base::Context& ctx, const Generation& g, const Inputs& inputs) {
  if (!g.task) return otherKind();
  if (base::Error err = Validate(*g.task)) return err;
  if (server_url.empty()) return Fail(kInternal, "server_url");
  base::Result<Body> body = BuildBody(*g.task, inputs);
  if (!body.ok()) return body.error();
  return PostLocal(ctx, trimSlashes(server_url) + Path(), *body);
}

// Image.

base::Error FluxImage::Validate(const Task& task) const {
  const auto* t = std::get_if<ImageGeneration>(&task);
  if (t == nullptr) return otherKind();
  if (t->prompt.empty()) return refuse("prompt");
  if (!t->model.empty() && t->model != "flux2-klein-4b" && t->model != "flux2-klein-9b") return refuse("model");
  if (t->steps < 0) return refuse("steps");
  // Zero means unset and passes. Other sizes must be multiples of 16: 528 is 33 times 16 and
  // passes, 520 leaves 8 and is refused.
  if (t->width < 0 || t->width % 16 != 0) return refuse("width");
  if (t->height < 0 || t->height % 16 != 0) return refuse("height");
  if (t->guidance < 0) return refuse("guidance");
  for (const LoRAUse& u : t->loras) {
    if (u.id.empty() || u.scale < 0) return refuse("lora");
  }
  return {};
}

base::Result<Body> FluxImage::BuildBody(const Task& task, const Inputs& inputs) const {
  const auto& t = std::get<ImageGeneration>(task);
  Body b;
  b["prompt"] = JSONText(t.prompt);
  if (!t.model.empty()) b["model"] = JSONText(t.model);
  // A nonzero task value wins, then a nonzero adapter value; with neither, the field is omitted.
  // With adapter defaults of 512 by 512, a task asking for width 768 and height 0 sends 768 by
  // 512.
  auto pick = [&](const char* name, int64_t task_value, int64_t own) {
    if (task_value != 0) {
      b[name] = JSONInt(task_value);
    } else if (own != 0) {
      b[name] = JSONInt(own);
    }
  };
  pick("steps", t.steps, steps);
  pick("width", t.width, width);
  pick("height", t.height, height);
  // The task's seed is optional, so an explicit 0 is sent. The adapter's seed is a plain number,
  // where 0 means none.
  if (t.seed) {
    b["seed"] = JSONInt(*t.seed);
  } else if (seed != 0) {
    b["seed"] = JSONInt(seed);
  }
  if (t.guidance != 0) b["guidance"] = JSONNumber(t.guidance);
  if (!t.loras.empty()) {
    std::string arr = "[";
    for (size_t i = 0; i < t.loras.size(); ++i) {
      const LoRAUse& u = t.loras[i];
      // The weights must be among the run inputs, or the whole body fails; the base name may be
      // missing and is then sent as an empty string. For id "ink" with scale 0, "lora:ink" is
      // required and scale 1 is sent.
      auto w = inputs.find("lora:" + u.id);
      if (w == inputs.end()) return Fail(kNotFound, "lora");
      auto base_it = inputs.find("lora-base:" + u.id);
      std::string base_name = base_it == inputs.end() ? "" : base_it->second;
      if (i) arr += ",";
      arr += "{\"b64\":" + JSONText(base::Base64Encode(w->second)).text + ",\"base\":" + JSONText(base_name).text +
             ",\"scale\":" + JSONNumber(u.scale == 0 ? 1 : u.scale).text + "}";
    }
    // The array is spliced in as ready JSON, which is why every string in it went through JSONText
    // for quoting.
    b["loras"] = jsonx::RawValue{arr + "]"};
  }
  return b;
}

// Speech.

base::Error QwenSpeech::Validate(const Task& task) const {
  const auto* t = std::get_if<SpeechSynthesis>(&task);
  if (t == nullptr) return otherKind();
  if (isProviderVoice(t->voice)) return refuse("provider_voice");
  if (t->text.empty()) return refuse("text");
  VoiceRef v = t->voice.value_or(VoiceRef{});
  // Reference audio needs its transcript, since BuildBody sends the two together. A missing voice
  // is allowed and treated as an empty one.
  if (!v.ref_audio.empty() && v.ref_text.empty()) return refuse("ref_text");
  if (badCloneModel(v)) return refuse("clone_model");
  // The body has no speed field, so a requested speed is refused rather than silently dropped.
  if (t->speed != 0) return refuse("speed");
  if (t->seed && *t->seed < 0) return refuse("seed");
  return {};
}

base::Result<Body> QwenSpeech::BuildBody(const Task& task, const Inputs&) const {
  const auto& t = std::get<SpeechSynthesis>(task);
  Body b;
  b["text"] = JSONText(t.text);
  VoiceRef v = t.voice.value_or(VoiceRef{});
  // DirectedInstruct takes its instruct from a voice, so a copy carries the task's instruct, or
  // the adapter's when that is empty, in place of the voice's own. The original v is still used
  // for audio and speaker below.
  VoiceRef for_instruct = v;
  for_instruct.instruct = !t.instruct.empty() ? t.instruct : instruct;
  std::string ins = DirectedInstruct(t.direction, for_instruct);
  if (!ins.empty()) b["instruct"] = JSONText(ins);
  // Reference audio takes precedence: when a voice has both audio and a speaker name, the name is
  // not sent.
  if (!v.ref_audio.empty()) {
    b["ref_audio_b64"] = JSONText(base::Base64Encode(v.ref_audio.data));
    b["ref_text"] = JSONText(v.ref_text);
    if (!v.clone_model.empty()) b["clone_model"] = JSONText(v.clone_model);
  } else if (!v.speaker.empty()) {
    b["voice"] = JSONText(LocalSpeaker(v.speaker));
  }
  // Sampling values of zero or below count as unset and are left out.
  if (t.temperature > 0) b["temperature"] = JSONNumber(t.temperature);
  if (t.top_k > 0) b["top_k"] = JSONInt(t.top_k);
  if (t.top_p > 0) b["top_p"] = JSONNumber(t.top_p);
  if (t.repetition_penalty > 0) b["repetition_penalty"] = JSONNumber(t.repetition_penalty);
  if (t.seed) b["seed"] = JSONInt(*t.seed);
  std::string lang = !t.lang_code.empty() ? t.lang_code : lang_code;
  if (!lang.empty()) b["lang"] = JSONText(lang);
  return b;
}

base::Error KittenSpeech::Validate(const Task& task) const {
  const auto* t = std::get_if<SpeechSynthesis>(&task);
  if (t == nullptr) return otherKind();
  if (isProviderVoice(t->voice)) return refuse("provider_voice");
  if (t->text.empty()) return refuse("text");
  // Needs a named speaker and no reference audio. This check must stay ahead of those below, which
  // dereference the voice without testing it.
  if (!t->voice || t->voice->speaker.empty() || !t->voice->ref_audio.empty()) return refuse("voice");
  if (!t->direction.empty()) return refuse("direction");
  if (!t->instruct.empty() || !t->voice->instruct.empty()) return refuse("instruct");
  if (!t->voice->clone_model.empty()) return refuse("clone_model");
  // None of these has a place in the body, so any of them set is refused. The seed is optional, so
  // even an explicit 0 counts as set.
  if (t->temperature != 0 || t->top_k != 0 || t->top_p != 0 || t->repetition_penalty != 0 || t->seed) {
    return refuse("sampling");
  }
  return {};
}

base::Result<Body> KittenSpeech::BuildBody(const Task& task, const Inputs&) const {
  const auto& t = std::get<SpeechSynthesis>(task);
  Body b;
  b["text"] = JSONText(t.text);
  // Validate guarantees the voice here. The speaker name goes out as written, without
  // LocalSpeaker's lower-casing.
  b["voice"] = JSONText(t.voice->speaker);
  if (!t.lang_code.empty()) b["lang"] = JSONText(t.lang_code);
  if (t.speed != 0) b["speed"] = JSONNumber(t.speed);
  return b;
}

base::Error PilotSpeech::Validate(const Task& task) const {
  const auto* t = std::get_if<SpeechSynthesis>(&task);
  if (t == nullptr) return otherKind();
  if (isProviderVoice(t->voice)) return refuse("provider_voice");
  if (t->text.empty()) return refuse("text");
  // The voice must be a recording; a speaker name alone is not enough. Unlike QwenSpeech, no
  // transcript is asked for.
  if (!t->voice || t->voice->ref_audio.empty()) return refuse("ref_audio");
  // BuildBody always sends a language, so either the task or the adapter must supply one.
  if (t->lang_code.empty() && lang_code.empty()) return refuse("lang");
  if (!t->voice->clone_model.empty()) return refuse("clone_model");
  if (t->speed != 0) return refuse("speed");
  if (t->repetition_penalty != 0) return refuse("repetition_penalty");
  if (t->seed) return refuse("seed");
  return {};
}

base::Result<Body> PilotSpeech::BuildBody(const Task& task, const Inputs&) const {
  const auto& t = std::get<SpeechSynthesis>(task);
  Body b;
  b["text"] = JSONText(t.text);
  b["ref_audio_b64"] = JSONText(base::Base64Encode(t.voice->ref_audio.data));
  b["lang"] = JSONText(!t.lang_code.empty() ? t.lang_code : lang_code);
  if (t.temperature > 0) b["temperature"] = JSONNumber(t.temperature);
  if (t.top_k > 0) b["top_k"] = JSONInt(t.top_k);
  if (t.top_p > 0) b["top_p"] = JSONNumber(t.top_p);
  return b;
}

// Music and sound effects.

base::Error MiniMaxMusic::Validate(const Task& task) const {
  const auto* t = std::get_if<Music>(&task);
  if (t == nullptr) return otherKind();
  MusicLimits lim = MusicBounds();
  if (t->caption.empty()) return refuse("caption");
  if (t->lyrics.empty()) return refuse("lyrics");
  // Both upper limits are inclusive, and 0 passes as "not given", which leaves the field to
  // BuildBody's fallbacks.
  if (t->duration < 0 || t->duration > lim.max_duration) return refuse("duration");
  if (t->steps < 0 || t->steps > lim.max_steps) return refuse("steps");
  return {};
}

base::Result<Body> MiniMaxMusic::BuildBody(const Task& task, const Inputs&) const {
  const auto& t = std::get<Music>(task);
  Body b;
  b["caption"] = JSONText(t.caption);
  b["lyrics"] = JSONText(t.lyrics);
  // Duration has no adapter fallback, unlike steps and seed: 0 simply leaves it out.
  if (t.duration != 0) b["duration"] = JSONInt(t.duration);
  if (t.steps != 0) {
    b["steps"] = JSONInt(t.steps);
  } else if (steps != 0) {
    b["steps"] = JSONInt(steps);
  }
  if (t.seed) {
    b["seed"] = JSONInt(*t.seed);
  } else if (seed != 0) {
    b["seed"] = JSONInt(seed);
  }
  return b;
}

base::Error MossSoundEffect::Validate(const Task& task) const {
  const auto* t = std::get_if<SoundEffect>(&task);
  if (t == nullptr) return otherKind();
  if (t->prompt.empty()) return refuse("prompt");
  if (t->duration_seconds < 0) return refuse("duration");
  return {};
}

base::Result<Body> MossSoundEffect::BuildBody(const Task& task, const Inputs&) const {
  const auto& t = std::get<SoundEffect>(task);
  Body b;
  b["prompt"] = JSONText(t.prompt);
  // Duration is always sent; a task value of 0 is replaced by the adapter's.
  b["duration"] = JSONNumber(t.duration_seconds != 0 ? t.duration_seconds : duration_seconds);
  return b;
}

// Dialogue.

base::Error QwenDialogue::Validate(const Task& task) const {
  const auto* t = std::get_if<Dialogue>(&task);
  if (t == nullptr) return otherKind();
  if (t->lines.empty()) return refuse("lines");
  for (const DialogueLine& l : t->lines) {
    if (l.voice.provider) return refuse("provider_voice");
    if (badCloneModel(l.voice)) return refuse("clone_model");
  }
  return {};
}

base::Result<Body> QwenDialogue::BuildBody(const Task& task, const Inputs&) const {
  const auto& t = std::get<Dialogue>(task);
  std::string arr = "[";
  for (size_t i = 0; i < t.lines.size(); ++i) {
    const DialogueLine& l = t.lines[i];
    Body line;
    line["role"] = JSONText(l.role);
    line["text"] = JSONText(l.text);
    // The voice is passed unchanged, so its own instruct applies; there is no adapter default here
    // as in QwenSpeech.
    std::string ins = DirectedInstruct(l.direction, l.voice);
    if (!ins.empty()) line["instruct"] = JSONText(ins);
    if (!l.voice.ref_audio.empty()) {
      line["ref_audio_b64"] = JSONText(base::Base64Encode(l.voice.ref_audio.data));
      // The transcript is optional for a dialogue line, so it is sent only when present.
      if (!l.voice.ref_text.empty()) line["ref_text"] = JSONText(l.voice.ref_text);
      if (!l.voice.clone_model.empty()) line["clone_model"] = JSONText(l.voice.clone_model);
    } else if (!l.voice.speaker.empty()) {
      line["voice"] = JSONText(LocalSpeaker(l.voice.speaker));
    }
    if (!l.language.empty()) line["lang"] = JSONText(l.language);
    // Each line is encoded as its own object and joined by commas into a raw array, keeping the
    // lines in spoken order.
    base::Result<std::string> text = EncodeBody(line);
    if (!text.ok()) return Fail(kInternal, "encode", true);
    if (i) arr += ",";
    arr += *text;
  }
  Body b;
  b["lines"] = jsonx::RawValue{arr + "]"};
  b["pause_seconds"] = JSONNumber(t.pause_seconds);
  return b;
}

// Null means that no performer takes this provider and task. A returned adapter may still have an
// empty server address, which shows up only in Execute.
std::unique_ptr<Adapter> AdapterFor(const Services& s, const Generation& g) {
  if (!g.task) return nullptr;
  // Providers other than "local" are left entirely to the hosted services, and without those there
  // is no adapter.
  if (g.provider.provider != "local") return s.hosted ? s.hosted->AdapterFor(g.provider, *g.task) : nullptr;
  const Task& t = *g.task;
  if (std::holds_alternative<ImageGeneration>(t)) {
    auto a = std::make_unique<FluxImage>();
    a->server_url = s.image;
    a->steps = 4;
    a->seed = 42;
    a->width = 512;
    a->height = 512;
    return a;
  }
  if (std::holds_alternative<SpeechSynthesis>(t)) {
    // Only an exact match selects Kitten or Pilot; any other local reference falls through to
    // QwenSpeech. The remaining task types do not look beyond "local".
    if (g.provider == KittenRef()) {
      auto a = std::make_unique<KittenSpeech>();
      a->server_url = s.kitten;
      return a;
    }
    if (g.provider == PilotRef()) {
      auto a = std::make_unique<PilotSpeech>();
      a->server_url = s.pilot;
      return a;
    }
    auto a = std::make_unique<QwenSpeech>();
    a->server_url = s.speech;
    a->instruct = "a warm, measured narrator";
    return a;
  }
  if (std::holds_alternative<Dialogue>(t)) {
    auto a = std::make_unique<QwenDialogue>();
    a->server_url = s.speech;
    return a;
  }
  if (std::holds_alternative<Music>(t)) {
    auto a = std::make_unique<MiniMaxMusic>();
    a->server_url = s.music;
    return a;
  }
  if (std::holds_alternative<SoundEffect>(t)) {
    auto a = std::make_unique<MossSoundEffect>();
    a->server_url = s.sfx;
    return a;
  }
  return nullptr;
}

// Answers by building an adapter and discarding it. The task's values are not validated, so a
// supported task can still be refused by Execute.
base::Result<bool> AdapterCatalog::SupportsTask(const ProviderRef& provider, const Task& task) {
  Generation g;
  g.provider = provider;
  g.task = task;
  return AdapterFor(services_, g) != nullptr;
}

}  // namespace synth
