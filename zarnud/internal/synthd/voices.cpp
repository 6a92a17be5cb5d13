/*
 * Resolves the voice of a speech request along one of two paths, both entered at
 * SelectVoiceForHosted. Inline fields go through ParseVoice and leave with no kind, language or
 * provider; a profile id goes through ReadVoiceProfile, which parses preset ids itself and asks
 * the resolver for others, and then VoiceFromProfileForHosted, which picks the first form the
 * profile fits. ParseVoice returns plain errors, and its callers turn them into Rejections through
 * refuse. The state kept between calls is the hosted wiring that DefaultHosted builds once.
 */
#include "zarnud/internal/synthd/voices.h"

#include <cctype>

#include "base/encoding.h"
#include "base/format.h"
#include "base/utf8.h"
#include "synth/custodybinding.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "voice/bindings.h"
#include "zarnud/internal/synthd/answers.h"
#include "zarnud/internal/synthd/log.h"

namespace zarnud::synthd {

namespace {

// Compares byte by byte, so only single-byte letters fold: "PilotTTS" equals "pilottts". The casts
// to unsigned char are needed because std::tolower is undefined for negative char values.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

base::Error refuse(const std::string& reason, std::string message, const std::string& profile_id) {
  Rejection r;
  r.step = "select_voice";
  r.reason = reason;
  r.message = std::move(message);
  r.profile_id = profile_id;
  return Reject(std::move(r));
}

// Tells an unknown id from other failures by the resolver's error text alone. The quoted id is
// part of the match, so a change to that wording turns UNKNOWN_VOICE_PROFILE into
// VOICE_RESOLVE_FAILED.
base::Error classifyProfileReadError(const std::string& id, const base::Error& err) {
  if (err.message().find(base::Sprintf("voice profile %q not found", id)) != std::string::npos) {
    return refuse("UNKNOWN_VOICE_PROFILE", base::Sprintf("unknown voice profile %q", id), id);
  }
  Logf("synth: voice profile read failed (%s)", id);
  return refuse("VOICE_RESOLVE_FAILED", base::Sprintf("could not resolve voice profile %q", id), id);
}

synth::Instant nowOf(const synth::Hosted& hosted) { return hosted.now ? hosted.now() : synth::Instant(base::Now()); }

// Tries the eligible speech choices in order and takes the first whose scope resolves the binding
// and whose adapter accepts the voice. The caller must have checked that profile.provider_binding
// is set, as it is dereferenced for the kind.
base::Result<VoiceSelection> hostedVoiceSelection(const std::string& id, const synth::Hosted* hosted,
                                                  const voice::Profile& profile) {
  if (hosted != nullptr) {
    synth::Instant now = nowOf(*hosted);
    for (const synth::HostedProfileChoice& choice : hosted->EligibleProfiles()) {
      if (choice.operation != "speech" || choice.provider.provider != profile.provider) continue;
      base::Result<synth::ProviderVoiceRef> bound =
          voice::ResolveProviderBinding(profile, choice.scope.account, choice.scope.project, now);
      // A binding is resolved against one choice's account and project, so a failure rules out
      // that choice only and a later one may still fit.
      if (!bound.ok()) continue;
      // The adapter lookup takes a whole task, so a small one is built around the bound voice. It
      // serves the lookup alone; the selection takes the voice and the provider, not the probe
      // text.
      synth::SpeechSynthesis probe;
      probe.text = "Readiness check";
      probe.voice = synth::VoiceRef{};
      probe.voice->provider = *bound;
      if (hosted->AdapterFor(choice.provider, synth::Task(probe)) == nullptr) continue;
      VoiceSelection s;
      s.voice.provider = *bound;
      s.kind = profile.provider_binding->origin == voice::kOriginCloned ? kKindClone : kKindPreset;
      s.provider = choice.provider;
      return s;
    }
  }
  // Null hosted, no eligible choice, a binding that does not resolve and a missing adapter all end
  // here, so the caller can't tell them apart by reason.
  return refuse("UNSUPPORTED_VOICE_PROFILE",
                "provider voice is unavailable, expired, or lacks a certified speech profile", id);
}

base::Result<VoiceSelection> cloneFromProfile(const std::string& id, const voice::Profile& profile) {
  auto unusable = [&](const std::string& why) {
    return refuse("INVALID_VOICE_PROFILE",
                  base::Sprintf("voice profile %q has an unusable clone reference: %s", id, why), id);
  };
  // Reached when a profile has reference text but no audio, since the caller sends either one
  // here.
  if (profile.reference_audio_b64.empty()) return unusable("no reference audio");
  VoiceSelection s;
  s.kind = kKindClone;
  // This route decodes the clip itself instead of calling ParseVoice, because ParseVoice refuses
  // audio without a transcript and here the transcript may be empty.
  if (equalFold(profile.provider, "pilottts")) {
    base::Result<std::string> audio = base::Base64Decode(profile.reference_audio_b64);
    if (!audio.ok()) return unusable(audio.error().message());
    s.voice.ref_audio.data = std::move(*audio);
    s.voice.ref_text = profile.reference_text;
    s.provider = PilotSpeechProvider();
    return s;
  }
  base::Result<synth::VoiceRef> v = ParseVoice("", "", profile.reference_audio_b64, profile.reference_text);
  if (!v.ok()) return unusable(v.error().message());
  // The provider stays zero, which selects the default local speech route.
  s.voice = std::move(*v);
  return s;
}

base::Result<VoiceSelection> designFromProfile(const std::string& id, const voice::Profile& profile) {
  // Trimming comes before the empty test, so a description of blanks such as " \t " is refused
  // rather than sent on as an empty instruction.
  std::string_view description = base::TrimWhiteSpace(profile.description);
  if (description.empty()) {
    return refuse("INVALID_VOICE_PROFILE",
                  base::Sprintf("voice profile %q is a voice-design profile with no description", id), id);
  }
  VoiceSelection s;
  s.voice.instruct = std::string(description);
  s.kind = kKindDesign;
  return s;
}

}  // namespace

synth::ProviderRef LocalSpeechProvider() { return {"local", "qwen3-tts", "local-qwen3-tts"}; }
synth::ProviderRef KittenSpeechProvider() { return {"local", "kitten-tts", "local-kitten-tts"}; }
synth::ProviderRef PilotSpeechProvider() { return {"local", "pilot-tts", "local-pilot-tts"}; }

bool NeedsLock(const std::string& kind) { return kind == kKindDesign; }

const synth::Hosted& DefaultHosted() {
  // Built on first use under the language's thread-safe static initialization. The object is never
  // deleted, so the returned reference stays valid even while other statics are destroyed at exit.
  static const synth::Hosted* h = [] {
    synth::Hosted hosted;
    hosted.profiles = synth::CertifiedGeminiProfiles();
    return new synth::Hosted(synth::WithCredentials(std::move(hosted)));
  }();
  return *h;
}

base::Result<synth::VoiceRef> ParseVoice(const std::string& instruct, const std::string& voice,
                                         const std::string& ref_audio_b64, const std::string& ref_text) {
  synth::VoiceRef v;
  v.instruct = instruct;
  v.speaker = voice;
  // Without audio the transcript is dropped, so a lone ref_text is no error here.
  if (ref_audio_b64.empty()) return v;
  base::Result<std::string> audio = base::Base64Decode(ref_audio_b64);
  if (!audio.ok()) return base::Errorf("invalid ref_audio_b64: %w", audio.error());
  // Checked after decoding, so audio that is both undecodable and without a transcript reports the
  // decoding error.
  if (ref_text.empty()) return base::Error::New("ref_text is required with ref_audio_b64");
  v.ref_audio.data = std::move(*audio);
  v.ref_text = ref_text;
  return v;
}

// Underscores become spaces, runs of white space collapse to one space, and the first byte of each
// word is upper-cased: "expr_voice_2  f" gives "Expr Voice 2 F".
std::string PresetName(const std::string& voice_id) {
  std::string spaced = voice_id;
  for (char& c : spaced) {
    if (c == '_') c = ' ';
  }
  std::string out;
  std::string_view rest = spaced;
  while (true) {
    rest = base::TrimWhiteSpace(rest);
    if (rest.empty()) break;
    size_t end = 0;
    while (end < rest.size()) {
      char32_t rune = 0;
      size_t n = base::DecodeRune(rest.substr(end), &rune);
      if (base::IsWhiteSpace(rune)) break;
      // Steps over a whole rune so that multi-byte characters are not split; the minimum of 1
      // keeps the loop moving if the decoder reports no length.
      end += n == 0 ? 1 : n;
    }
    std::string word(rest.substr(0, end));
    if (!word.empty()) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    if (!out.empty()) out += ' ';
    out += word;
    rest = rest.substr(end);
  }
  return out;
}

// Splits at the first colon after the prefix, so a voice id may itself contain colons. For
// "preset:kittentts:Luna" the rest is "kittentts:Luna", the colon is at 9, and the parts are
// "kittentts" and "Luna". The prefix must match in case.
std::optional<voice::Profile> PresetProfile(const std::string& id) {
  constexpr std::string_view kPrefix = "preset:";
  if (!std::string_view(id).starts_with(kPrefix)) return std::nullopt;
  std::string rest = id.substr(kPrefix.size());
  size_t colon = rest.find(':');
  // Both parts must be non-empty. "preset:voicebox:" leaves "voicebox:" with the colon at 8 and
  // size 9, so it is no preset and ReadVoiceProfile looks it up in the registry as an ordinary id.
  if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size()) return std::nullopt;
  voice::Profile p;
  p.id = id;
  p.provider = rest.substr(0, colon);
  p.provider_voice_id = rest.substr(colon + 1);
  p.name = PresetName(p.provider_voice_id);
  return p;
}

base::Result<voice::Profile> ReadVoiceProfile(const base::Context& ctx, VoiceResolver& resolver,
                                              const std::string& id) {
  if (std::optional<voice::Profile> preset = PresetProfile(id)) return *preset;
  base::Result<std::string> raw = resolver.VoiceGet(ctx, id);
  if (!raw.ok()) return classifyProfileReadError(id, raw.error());
  voice::Profile p;
  // Unmarshal yields an error that tests true on failure, so the body is the failing branch.
  if (jsonx::Unmarshal(*raw, &p, jsonx::Lenient())) {
    return refuse("VOICE_RESOLVE_FAILED", base::Sprintf("could not read voice profile %q", id), id);
  }
  return p;
}

// The order of tests decides the outcome. A binding wins over reference material, and that wins
// over a named speaker; a voicebox or kittentts profile with no voice id falls through to the
// unsupported refusal.
base::Result<VoiceSelection> VoiceFromProfileForHosted(const std::string& id, const synth::Hosted* hosted,
                                                       const voice::Profile& profile) {
  if (profile.provider_binding) return hostedVoiceSelection(id, hosted, profile);
  // Text alone also counts as a clone, so such a profile is refused as INVALID_VOICE_PROFILE for
  // its missing audio instead of being read as some other form.
  if (!profile.reference_audio_b64.empty() || !profile.reference_text.empty()) return cloneFromProfile(id, profile);
  if (equalFold(profile.provider, "voicebox") && !profile.provider_voice_id.empty()) {
    VoiceSelection s;
    s.voice.speaker = profile.provider_voice_id;
    s.kind = kKindPreset;
    return s;
  }
  if (equalFold(profile.provider, "kittentts") && !profile.provider_voice_id.empty()) {
    VoiceSelection s;
    s.voice.speaker = profile.provider_voice_id;
    s.kind = kKindPreset;
    s.provider = KittenSpeechProvider();
    return s;
  }
  // A design needs steering kind "instructions" and an empty provider. A profile naming another
  // provider is refused even if it has a description.
  if (!equalFold(profile.steering_kind, "instructions") || !profile.provider.empty()) {
    return refuse("UNSUPPORTED_VOICE_PROFILE",
                  base::Sprintf("voice profile %q uses provider %q, which the local speech engine cannot serve", id,
                                profile.provider),
                  id);
  }
  return designFromProfile(id, profile);
}

base::Result<VoiceSelection> VoiceFromProfile(const std::string& id, const voice::Profile& profile) {
  return VoiceFromProfileForHosted(id, &DefaultHosted(), profile);
}

base::Result<VoiceSelection> SelectVoiceForHosted(const base::Context& ctx, VoiceResolver& resolver,
                                                  const synth::Hosted* hosted, const std::string& profile_id,
                                                  const std::string& instruct, const std::string& voice,
                                                  const std::string& ref_audio_b64, const std::string& ref_text) {
  if (profile_id.empty()) {
    base::Result<synth::VoiceRef> v = ParseVoice(instruct, voice, ref_audio_b64, ref_text);
    if (!v.ok()) return refuse("INVALID_INPUT", v.error().message(), "");
    VoiceSelection s;
    s.voice = std::move(*v);
    return s;
  }
  // Tested before the profile is read, so an ambiguous request costs no resolver call.
  if (!instruct.empty() || !voice.empty() || !ref_audio_b64.empty() || !ref_text.empty()) {
    return refuse("AMBIGUOUS_VOICE",
                  "voiceProfileId cannot be combined with instruct, voice, ref_audio_b64 or ref_text", profile_id);
  }
  base::Result<voice::Profile> profile = ReadVoiceProfile(ctx, resolver, profile_id);
  if (!profile.ok()) return profile.error();
  base::Result<VoiceSelection> s = VoiceFromProfileForHosted(profile_id, hosted, *profile);
  if (!s.ok()) return s.error();
  // Set here because VoiceFromProfileForHosted leaves the language out. Preset profiles carry
  // none, so theirs stays empty.
  s->language = profile->language;
  return s;
}

base::Result<VoiceSelection> SelectVoice(const base::Context& ctx, VoiceResolver& resolver,
                                         const std::string& profile_id, const std::string& instruct,
                                         const std::string& voice, const std::string& ref_audio_b64,
                                         const std::string& ref_text) {
  return SelectVoiceForHosted(ctx, resolver, &DefaultHosted(), profile_id, instruct, voice, ref_audio_b64, ref_text);
}

}  // namespace zarnud::synthd
