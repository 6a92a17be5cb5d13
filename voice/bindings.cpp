/*
 * Decides whether a profile's provider voice may be used and moves its binding through its states.
 * BindProviderVoice stores an accepted, active binding on a claimed draft, ReserveProviderCleanup
 * stores one already marked deleting, and TransitionProviderVoice takes either towards deleted.
 * These three refuse bad arguments before calling changeProfile and test the stored profile inside
 * its callback. ResolveProviderBinding adds state, acceptance and expiry to the checks of
 * providerBindingIdentity, which the cleanup path uses without them. ValidateProviderVoiceID
 * stands apart and checks only the form of an id.
 */
#include "voice/bindings.h"

#include <re2/re2.h>

#include <array>
#include <string_view>

#include "base/format.h"
#include "base/timefmt.h"
#include "base/utf8.h"
#include "providercatalog/embedded.h"
#include "synth/json_codec.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "voice/registry.h"
#include "voice/registry_steps.h"

namespace voice {

const base::Error& ErrProviderBindingRequired() {
  // Allocated once and never freed, so the returned reference stays valid even while other statics
  // are destroyed at exit.
  static const base::Error* err = new base::Error(base::Error::New("voice requires an accepted provider binding"));
  return *err;
}

const base::Error& ErrTTSProviderNotInCatalog() {
  static const base::Error* err = new base::Error(base::Error::New("TTS provider is not in the provider catalog"));
  return *err;
}

const jsonx::RecordDesc& CandidateBinding::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("binding", &CandidateBinding::binding),
      jsonx::Field("admission", &CandidateBinding::admission),
  });
  return *d;
}

namespace {

// Handed to changeProfile as the error for an unknown id; the admission functions pass the
// conflict error there instead.
const base::Error& notFound() {
  static const base::Error* err = new base::Error(base::Error::New("voice profile not found"));
  return *err;
}

bool noReference(const Profile& p) { return p.reference_audio_b64.empty() && p.reference_text.empty(); }

// The admission reserved the profile: valid and identical to its own.
bool admits(const Profile& profile, const CandidateAdmission& admission) {
  return ValidAdmission(admission) && profile.candidate_admission && *profile.candidate_admission == admission;
}

}  // namespace

// A draft is a named profile that nothing has filled yet: a binding, an audition proof, a voice id
// or reference material each rule it out. Once a binding is stored the answer stays false in every
// state, deleted included.
bool IsProviderDraft(const std::string& provider, const Profile& profile) {
  if (profile.provider != provider || base::TrimWhiteSpace(profile.name).empty()) return false;
  if (profile.provider_binding || profile.stock_audition_proof || !profile.provider_voice_id.empty() ||
      !noReference(profile)) {
    return false;
  }
  base::Result<providercatalog::Catalog> catalog = providercatalog::Load();
  // A catalog that cannot be loaded counts as "not a draft", so callers report a conflict and not
  // the load error.
  if (!catalog.ok()) return false;
  std::optional<providercatalog::Provider> found = catalog->Get(profile.provider);
  return found && found->id == profile.provider && found->connection_type == "cloud" &&
         found->adapter_type == "gemini-developer-tts";
}

// Checks that the binding is complete and agrees with the profile and the caller's account and
// project. State, acceptance and expiry are left to ResolveProviderBinding, because a binding in
// the deleting state must pass here too.
base::Result<synth::ProviderVoiceRef> providerBindingIdentity(const Profile& profile, const std::string& account,
                                                              const std::string& project) {
  if (!profile.provider_binding) return ErrProviderBindingRequired();
  const ProviderBinding& b = *profile.provider_binding;
  const synth::ProviderVoiceRef& v = b.voice;
  const bool stock = v.ownership == synth::kOwnershipStock;
  // The emptiness tests keep an empty account or project from matching an equally empty argument.
  // Origin and ownership must agree on being stock: a cloned origin with stock ownership compares
  // false with true and fails. Unknown values on both sides would compare equal, so the last two
  // clauses also limit each to its known names.
  const bool well_formed = !v.scope.account.empty() && !v.scope.project.empty() && v.scope.account == account &&
                           v.scope.project == project && !v.id.empty() && !v.profile.empty() && !v.revision.empty() &&
                           v.provider == profile.provider && v.id == profile.provider_voice_id &&
                           noReference(profile) && (b.origin == kOriginStock) == stock &&
                           (stock || v.ownership == synth::kOwnershipCustom) &&
                           (b.origin == kOriginDesigned || b.origin == kOriginCloned || b.origin == kOriginStock);
  if (!well_formed) return ErrProviderBindingRequired();
  base::Result<providercatalog::Catalog> catalog = providercatalog::Load();
  if (!catalog.ok()) return base::Errorf("voice: load provider catalogue: %w", catalog.error());
  std::optional<providercatalog::Provider> found = catalog->Get(profile.provider);
  if (!found || found->id != profile.provider) return ErrTTSProviderNotInCatalog();
  return v;
}

base::Result<synth::ProviderVoiceRef> ResolveProviderBinding(const Profile& profile, const std::string& account,
                                                             const std::string& project, const synth::Instant& now) {
  const std::optional<ProviderBinding>& b = profile.provider_binding;
  if (!b || b->state != kStateActive || b->accepted_at.IsZero()) return ErrProviderBindingRequired();
  const synth::Instant& expires = b->voice.expires_at;
  // A custom voice must carry an expiry, while a stock voice without one does not expire.
  if (b->voice.ownership == synth::kOwnershipCustom && expires.IsZero()) return ErrProviderBindingRequired();
  // The expiry instant itself is already too late: with an expiry of 12:00:00, a call at exactly
  // 12:00:00 is refused.
  if (!expires.IsZero() && synth::Compare(now, expires) >= 0) return ErrProviderBindingRequired();
  return providerBindingIdentity(profile, account, project);
}

base::Result<Profile> BindProviderVoice(const std::string& dir, const std::string& id,
                                        const CandidateBinding& candidate) {
  const ProviderBinding& given = candidate.binding;
  if (given.voice.ownership != synth::kOwnershipCustom || given.origin == kOriginStock || given.state != kStateActive ||
      given.accepted_at.IsZero()) {
    return ErrProviderBindingConflict();
  }
  return changeProfile(dir, id, notFound(), [&](Profile& p) -> base::Result<bool> {
    // The admission is tested before the existing binding, so even a repeated bind has to present
    // the claim it was made under.
    if (!admits(p, candidate.admission)) return ErrProviderBindingConflict();
    if (p.provider_binding) {
      const ProviderBinding& held = *p.provider_binding;
      // The acceptance time is not compared, so a retry carrying a later accepted_at still counts
      // as the same bind and the first time is kept. A held binding that has moved on to deleting
      // makes the retry a conflict. False reports that the profile is unchanged.
      if (held.voice == given.voice && held.state == kStateActive && !held.accepted_at.IsZero() &&
          held.origin == given.origin) {
        return false;  // the same bind again
      }
      return ErrProviderBindingConflict();
    }
    if (!IsProviderDraft(given.voice.provider, p)) return ErrProviderBindingConflict();
    // The edits go to a copy, so a refusal by ResolveProviderBinding leaves p as it was.
    Profile bound = p;
    bound.provider_binding = given;
    bound.provider = given.voice.provider;
    bound.provider_voice_id = given.voice.id;
    bound.reference_audio_b64.clear();
    bound.reference_text.clear();
    // The candidate's own account and project are passed in, so for the scope this proves only
    // that both are filled. What it adds is the expiry test against the current time and the
    // completeness of the voice reference.
    base::Result<synth::ProviderVoiceRef> usable = ResolveProviderBinding(
        bound, given.voice.scope.account, given.voice.scope.project, synth::Instant(base::Now()));
    if (!usable.ok()) return usable.error();
    bound.updated_at = profileTimeNow();
    p = std::move(bound);
    return true;
  });
}

// Records a voice that was never accepted, hence the zero accepted_at, so that
// TransitionProviderVoice can follow its deletion. ResolveProviderBinding refuses such a binding,
// as it is not active.
base::Result<Profile> ReserveProviderCleanup(const std::string& dir, const std::string& id,
                                             const CandidateBinding& candidate) {
  const ProviderBinding& given = candidate.binding;
  if (given.state != kStateDeleting || !given.accepted_at.IsZero() ||
      given.voice.ownership != synth::kOwnershipCustom) {
    return ErrProviderBindingConflict();
  }
  // A throwaway profile lets providerBindingIdentity judge the binding before the stored profile
  // is touched. Provider and voice id are copied in because the check compares them with the
  // binding.
  Profile shape;
  shape.provider_binding = given;
  shape.provider = given.voice.provider;
  shape.provider_voice_id = given.voice.id;
  base::Result<synth::ProviderVoiceRef> identity =
      providerBindingIdentity(shape, given.voice.scope.account, given.voice.scope.project);
  if (!identity.ok()) return identity.error();
  return changeProfile(dir, id, notFound(), [&](Profile& p) -> base::Result<bool> {
    // Unlike BindProviderVoice, a repeat with an identical binding is a conflict here.
    if (!admits(p, candidate.admission) || p.provider_binding) return ErrProviderBindingConflict();
    if (!IsProviderDraft(given.voice.provider, p)) return ErrProviderBindingConflict();
    p.provider_binding = given;
    p.provider = given.voice.provider;
    p.provider_voice_id = given.voice.id;
    p.reference_audio_b64.clear();
    p.reference_text.clear();
    p.updated_at = profileTimeNow();
    return true;
  });
}

// Works as a compare-and-set: the move happens only if the stored voice equals voice and the
// stored state is still expected. Of two callers moving active to deleting, the second finds
// deleting and gets the conflict error.
base::Result<Profile> TransitionProviderVoice(const std::string& dir, const std::string& id,
                                              const std::string& expected, const std::string& next,
                                              const synth::ProviderVoiceRef& voice) {
  // An active voice has to pass through deleting before it can become deleted, and no move leaves
  // deleted. A pending cleanup can only end in deleted.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kMoves = {{
      {kStateActive, kStateDeleting},
      {kStateDeleting, kStateDeleted},
      {kStateDeleting, kStateCleanupPending},
      {kStateCleanupPending, kStateDeleted},
  }};
  bool allowed = false;
  for (const auto& [from, to] : kMoves) allowed = allowed || (from == expected && to == next);
  if (!allowed || voice.ownership != synth::kOwnershipCustom) return ErrProviderBindingConflict();
  return changeProfile(dir, id, notFound(), [&](Profile& p) -> base::Result<bool> {
    if (!p.provider_binding || !(p.provider_binding->voice == voice) || p.provider_binding->state != expected) {
      return ErrProviderBindingConflict();
    }
    p.provider_binding->state = next;
    p.updated_at = profileTimeNow();
    return true;
  });
}

namespace {

// One provider's voice id form, compiled once.
struct VoiceIDForm {
  // Two accepted spellings of the provider; a provider with one spelling repeats it to fill the
  // pair.
  std::string_view providers[2];
  const re2::RE2* pattern;
  // A format taking the rejected id as its single argument.
  const char* message;
};

const std::array<VoiceIDForm, 3>& voiceIDForms() {
  // RE2 reads the patterns as UTF-8, so the Polly range is one of code
  // points (U+00C0 to U+00FF).
  static const std::array<VoiceIDForm, 3> forms = {{
      {{"elevenlabs", "elevenlabs"},
       new re2::RE2("^[a-zA-Z0-9]{20,22}$"),
       "invalid ElevenLabs voice ID %q: expected 20-22 alphanumeric characters"},
      {{"polly", "aws_polly"},
       new re2::RE2("^[A-Z][a-zA-ZÀ-ÿ'-]+$"),
       "invalid Polly voice ID %q: expected capitalized name (e.g. Joanna)"},
      {{"azure", "azure_tts"},
       new re2::RE2("^[a-z]{2}-[A-Z]{2}-[A-Z][a-zA-Z]+Neural$"),
       "invalid Azure TTS voice ID %q: expected format like en-US-AriaNeural"},
  }};
  return forms;
}

}  // namespace

// Tests the form of an id, not whether the provider knows the voice. An empty id passes, and so
// does any id of a provider without a rule here.
base::Error ValidateProviderVoiceID(const std::string& provider, const std::string& voice_id) {
  if (voice_id.empty()) return base::Error();
  if (provider == "kittentts") {
    // The comparison is exact, so "bella" is refused. The error text below spells out the same
    // names and has to change together with this list.
    static constexpr std::string_view kVoices[] = {"Bella", "Jasper", "Luna", "Bruno", "Rosie", "Hugo", "Kiki", "Leo"};
    for (std::string_view v : kVoices) {
      if (voice_id == v) return base::Error();
    }
    return base::Errorf(
        "invalid KittenTTS voice ID %q: expected one of Bella, Jasper, Luna, Bruno, Rosie, Hugo, Kiki, Leo", voice_id);
  }
  for (const VoiceIDForm& form : voiceIDForms()) {
    if (provider != form.providers[0] && provider != form.providers[1]) continue;
    // The whole id must match: for Polly "Joanna" passes, while "J" fails because at least one
    // character must follow the capital. The first form naming the provider decides, and later
    // ones are not tried.
    if (re2::RE2::FullMatch(voice_id, *form.pattern)) return base::Error();
    return base::Errorf(form.message, voice_id);
  }
  return base::Error();
}

}  // namespace voice
