#include "zarnud/internal/routes/voices/handlers.h"

#include <map>

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/query/runner.h"
#include "zarnud/internal/routes/voices/accept_candidate.h"
#include "zarnud/internal/routes/voices/generation_id.h"
#include "zarnud/internal/routes/voices/guard.h"
#include "zarnud/internal/routes/voices/providers.h"
#include "zarnud/internal/routes/voices/writes.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/synthd/answers.h"
#include "zarnud/internal/synthd/log.h"

namespace zarnud::voicesd {

namespace {

constexpr const char* kSceneReadsUnavailable = "Scene read storage is unavailable.";
constexpr std::string_view kDetailPrefix = "/api/voices/";
// The keep body, which needs no more than its id.
constexpr size_t kMaxKeepBody = 4096;

struct BuiltinVoice {
  std::string provider;
  std::string voice_id;
  static const jsonx::RecordDesc& JsonFields() {
    static const jsonx::RecordDesc d(
        {jsonx::Field("provider", &BuiltinVoice::provider), jsonx::Field("voiceId", &BuiltinVoice::voice_id)});
    return d;
  }
};

struct BuiltinVoicesResponse {
  std::vector<BuiltinVoice> voices;
  bool ready = false;
  std::string reason;
  static const jsonx::RecordDesc& JsonFields() {
    static const jsonx::RecordDesc d({jsonx::Field("voices", &BuiltinVoicesResponse::voices),
                                      jsonx::Field("ready", &BuiltinVoicesResponse::ready),
                                      jsonx::Field("reason", &BuiltinVoicesResponse::reason, jsonx::kOmitEmpty)});
    return d;
  }
};

bool getOnly(server::ResponseWriter& w, const server::Request& r) {
  if (r.method == "GET") return true;
  server::WriteError(w, 405, "METHOD_NOT_ALLOWED", "GET only");
  return false;
}

template <class T>
std::string encoded(const T& value) {
  base::Result<std::string> json = jsonx::Marshal(value);
  return json.ok() ? *json : "null";
}

// The profile id of path: what lies between the prefix and suffix.
std::string profileIdOf(const std::string& path, std::string_view suffix) {
  std::string_view rest = path;
  if (rest.starts_with(kDetailPrefix)) rest.remove_prefix(kDetailPrefix.size());
  if (rest.ends_with(suffix)) rest.remove_suffix(suffix.size());
  return std::string(rest);
}

bool postOnly(server::ResponseWriter& w, const server::Request& r) {
  if (r.method == "POST") return true;
  server::WriteError(w, 405, "METHOD_NOT_ALLOWED", "POST only");
  return false;
}

void serveKeep(const VoiceRouteDeps& deps, server::ResponseWriter& w, server::Request& r) {
  if (!postOnly(w, r)) return;
  if (!deps.engine || !deps.registry) {
    synthd::SynthUnavailable(w);
    return;
  }
  std::string id = profileIdOf(r.path, "/keep");
  std::optional<std::string> generation = ReadGenerationID(w, r, kMaxKeepBody);
  if (!generation) return;
  base::Result<std::string> out = KeepTake(r.ctx, *deps.registry, *deps.engine, deps.hosted.get(), id, *generation);
  if (!out.ok()) {
    WriteKeepError(w, out.error(), "INTERNAL_ERROR");
    return;
  }
  server::WriteJSONRaw(w, 200, *out);
}

void serveDeleteProvider(const VoiceRouteDeps& deps, server::ResponseWriter& w, server::Request& r) {
  if (!postOnly(w, r)) return;
  std::string id = profileIdOf(r.path, "/delete-provider");
  base::Result<std::string> stored =
      deps.registry ? deps.registry->VoiceGet(r.ctx, id) : base::Result<std::string>(base::Error::New("no registry"));
  if (!stored.ok()) {
    server::WriteError(w, 404, "NOT_FOUND", "profile not found");
    return;
  }
  voice::Profile p;
  if (jsonx::Unmarshal(*stored, &p, jsonx::Lenient()) || !p.provider_binding) {
    server::WriteError(w, 400, "VOICE_NOT_BOUND", "profile has no remote binding");
    return;
  }
  if (p.provider_binding->voice.ownership == synth::kOwnershipStock) {
    server::WriteError(w, 422, "VOICE_NOT_OWNED", "stock provider voices cannot be deleted");
    return;
  }
  std::unique_ptr<synth::GeminiTTS> manager =
      deps.hosted ? deps.hosted->VoiceManager(p.provider_binding->voice) : nullptr;
  if (!manager) {
    server::WriteError(w, 422, "VOICE_MANAGEMENT_UNAVAILABLE",
                       "no reviewed live-certified management profile is installed");
    return;
  }
  base::Result<std::string> out = DeleteProviderVoice(r.ctx, *deps.registry, id, *manager);
  if (!out.ok()) {
    WriteKeepError(w, out.error(), "VOICE_DELETE_FAILED", "remote deletion state could not be saved");
    return;
  }
  server::WriteJSONRaw(w, 200, *out);
}

// The PUT guard: the patch may not bind, and the profile it leaves must be
// savable; the patch itself (never the merged profile) goes on to detail.
void guardPut(const VoiceRouteDeps& deps, const server::Handler& detail, const std::string& id,
              server::ResponseWriter& w, server::Request& r) {
  std::optional<std::string> body = ReadProfileBody(w, r);
  if (!body) return;
  if (RejectsProviderBindingWrite(w, *body)) return;
  if (!deps.registry) {
    ForwardWithBody(detail, w, r, std::move(*body));
    return;
  }
  base::Result<std::string> stored = deps.registry->VoiceGet(r.ctx, id);
  if (!stored.ok()) {
    // An id the tool would read as a flag names no profile either.
    if (stored.error().message().find("not found") != std::string::npos ||
        base::Is(stored.error(), query::ErrFlagArgument())) {
      server::WriteError(w, 404, "NOT_FOUND", "voice profile " + id + " not found");
    } else {
      server::WriteError(w, 500, "INTERNAL_ERROR", stored.error().message());
    }
    return;
  }
  base::Result<std::string> merged = MergeProfilePatch(*stored, *body);
  if (!merged.ok()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "invalid patch JSON");
    return;
  }
  if (base::Error err = SavableProfileError(deps.hosted.get(), id, *merged)) {
    RefuseUnvoiceable(w, err);
    return;
  }
  ForwardWithBody(detail, w, r, std::move(*body));
}

}  // namespace

server::Handler SynthVoicesHandler(VoiceRouteDeps deps) {
  return [deps](server::ResponseWriter& w, server::Request& r) {
    if (!deps.registry) {
      synthd::SynthUnavailable(w);
      return;
    }
    if (!getOnly(w, r)) return;
    bool scene_reads = deps.engine && deps.scene_reads_available && deps.scene_reads_available();
    base::Result<std::vector<SynthVoice>> voices =
        ListSynthVoices(r.ctx, *deps.registry, deps.hosted.get(), deps.capabilities);
    if (!voices.ok()) {
      synthd::Logf("synth: %v", voices.error());
      server::WriteError(w, 500, "VOICE_LIST_FAILED", "could not list voice profiles");
      return;
    }
    if (!scene_reads) {
      for (SynthVoice& v : *voices) {
        v.scene_read_ready = false;
        v.scene_read_unavailable_reason = kSceneReadsUnavailable;
      }
    }
    synthd::WriteSynthJSON(w, 200, encoded(*voices));
  };
}

server::Handler BuiltinVoicesHandler(BuiltinVoiceSource source) {
  return [source](server::ResponseWriter& w, server::Request& r) {
    if (!getOnly(w, r)) return;
    base::Result<BuiltinOffer> offer = source.Discover(r.ctx);
    if (!offer.ok()) {
      synthd::Logf("synth: built-in voices: %v", offer.error());
      if (base::Is(offer.error(), ErrBuiltinPageBound())) {
        server::WriteErrorWithDetails(
            w, 502, "BUILTIN_VOICES_INCOMPLETE",
            base::Sprintf("the provider's voice list ran past %d pages of %d; a partial list is not served",
                          kBuiltinMaxPages, kBuiltinPageSize),
            {{"maxPages", jsonx::RawValue{std::to_string(kBuiltinMaxPages)}},
             {"pageSize", jsonx::RawValue{std::to_string(kBuiltinPageSize)}}});
        return;
      }
      server::WriteError(w, 502, "BUILTIN_VOICES_UNAVAILABLE", "the provider's voice list could not be read");
      return;
    }
    BuiltinVoicesResponse out;
    for (const synth::ProviderVoiceRef& v : offer->voices) out.voices.push_back({v.provider, v.id});
    out.ready = offer->reason.empty();
    out.reason = offer->reason;
    synthd::WriteSynthJSON(w, 200, encoded(out));
  };
}

server::Handler VoiceProvidersHandler(std::shared_ptr<const synth::Hosted> hosted) {
  return [hosted](server::ResponseWriter& w, server::Request& r) {
    if (!getOnly(w, r)) return;
    server::WriteJSON(w, 200, encoded(VoiceProviderChoices(hosted.get())));
  };
}

server::Handler VoiceProtocolHandler() {
  return [](server::ResponseWriter& w, server::Request& r) {
    if (!getOnly(w, r)) return;
    server::WriteJSON(w, 200, R"({"protocol":1})");
  };
}

server::Handler VoiceProfilesHandler(VoiceRouteDeps deps, server::Handler create) {
  return [deps, create](server::ResponseWriter& w, server::Request& r) {
    if (r.method == "GET" && deps.registry) {
      base::Result<std::string> list = ListVoiceableProfiles(r.ctx, *deps.registry, deps.hosted.get());
      if (!list.ok()) {
        server::WriteError(w, 500, "INTERNAL_ERROR", list.error().message());
        return;
      }
      server::WriteJSON(w, 200, *list);
      return;
    }
    if (r.method != "POST") {
      create(w, r);
      return;
    }
    std::optional<std::string> body = ReadProfileBody(w, r);
    if (!body) return;
    if (RejectsProviderBindingWrite(w, *body)) return;
    if (base::Error err = SavableProfileError(deps.hosted.get(), "new profile", *body)) {
      RefuseUnvoiceable(w, err);
      return;
    }
    ForwardWithBody(create, w, r, std::move(*body));
  };
}

server::Handler VoiceDetailHandler(VoiceRouteDeps deps, server::Handler detail) {
  return [deps, detail](server::ResponseWriter& w, server::Request& r) {
    std::string_view path = r.path;
    if (path.ends_with("/delete-provider")) {
      serveDeleteProvider(deps, w, r);
      return;
    }
    if (path.ends_with("/accept-candidate")) {
      ServeAcceptCandidate(deps.engine.get(), deps.registry.get(), profileIdOf(r.path, "/accept-candidate"), w, r);
      return;
    }
    if (path.ends_with("/keep")) {
      serveKeep(deps, w, r);
      return;
    }
    std::string rest = profileIdOf(r.path, "");
    if (r.method == "PUT" && !rest.empty() && rest.find('/') == std::string::npos) {
      guardPut(deps, detail, rest, w, r);
      return;
    }
    detail(w, r);
  };
}

}  // namespace zarnud::voicesd
