/*
 * Builds the endpoints of the voice library from one set of dependencies, which the handlers
 * capture by value so that the shared objects outlive each request. Reads go to the listing
 * functions and are written as JSON. Profile writes pass a guard first: the body is read whole,
 * refused if it names a binding, judged as the profile it would leave, and then forwarded
 * unchanged to the handler that was passed in. The take, candidate and deletion actions are rows
 * matched on the end of the path, placed in front of the profile rows. A helper that returns no
 * value has already answered, so its caller just returns.
 */
#include "zarnud/internal/routes/voices/handlers.h"

#include <map>

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/route.h"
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

// Text for the writers, which take finished JSON. A value that cannot be encoded becomes the JSON
// word null.
template <class T>
std::string encoded(const T& value) {
  base::Result<std::string> json = jsonx::Marshal(value);
  return json.ok() ? *json : "null";
}

// The profile id of path: what lies between the prefix and suffix.
std::string profileIdOf(const std::string& path, std::string_view suffix) {
  // With suffix "/keep", "/api/voices/abc/keep" gives "abc". "/api/voices/keep" gives "keep": the
  // prefix takes the slash first, so the suffix no longer matches. An empty suffix removes
  // nothing.
  std::string_view rest = path;
  if (rest.starts_with(kDetailPrefix)) rest.remove_prefix(kDetailPrefix.size());
  if (rest.ends_with(suffix)) rest.remove_suffix(suffix.size());
  return std::string(rest);
}

void serveKeep(const VoiceRouteDeps& deps, server::ResponseWriter& w, server::Request& r) {
  // Both are dereferenced below, so this comes first, before any of the body is read; hosted may
  // be null and is passed on as a plain pointer.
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
  std::string id = profileIdOf(r.path, "/delete-provider");
  // A missing registry is turned into an error here and answered as 404, which is what makes the
  // dereference of deps.registry further down valid.
  base::Result<std::string> stored =
      deps.registry ? deps.registry->VoiceGet(r.ctx, id) : base::Result<std::string>(base::Error::New("no registry"));
  if (!stored.ok()) {
    server::WriteError(w, 404, "NOT_FOUND", "profile not found");
    return;
  }
  voice::Profile p;
  // An undecodable profile is answered like an unbound one; past this test provider_binding holds
  // a value.
  if (jsonx::Unmarshal(*stored, &p, jsonx::Lenient()) || !p.provider_binding) {
    server::WriteError(w, 400, "VOICE_NOT_BOUND", "profile has no remote binding");
    return;
  }
  if (p.provider_binding->voice.ownership == synth::kOwnershipStock) {
    server::WriteError(w, 422, "VOICE_NOT_OWNED", "stock provider voices cannot be deleted");
    return;
  }
  // Null either without hosted wiring or when VoiceManager offers none for this voice; both get
  // the same 422. The manager is owned here and lives until the deletion returns.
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
  // From here on the request's own body has been read, so each path that reaches detail must go
  // through ForwardWithBody.
  std::optional<std::string> body = ReadProfileBody(w, r);
  if (!body) return;
  if (RejectsProviderBindingWrite(w, *body)) return;
  // With no stored profile to merge into, only the binding check applies and detail decides the
  // rest.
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
  // A patch such as {"name":"x"} says nothing about a voice, so it is judged as laid over the
  // stored profile. A bound profile keeps its binding through the merge and so passes the next
  // check.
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

api::Endpoint SynthVoicesHandler(VoiceRouteDeps deps) {
  // The handler below dereferences deps.registry without a test of its own, so this check has to
  // stay in front of it.
  api::Check registry = [deps](server::ResponseWriter& w, server::Request&) {
    if (deps.registry) return true;
    synthd::SynthUnavailable(w);
    return false;
  };
  return api::After(registry, api::Methods({"GET"}, "GET only", [deps](server::ResponseWriter& w, server::Request& r) {
                      // Asked once per request, so all rows of one answer agree; an empty function
                      // or a missing engine counts as no.
                      bool scene_reads = deps.engine && deps.scene_reads_available && deps.scene_reads_available();
                      base::Result<std::vector<SynthVoice>> voices =
                          ListSynthVoices(r.ctx, *deps.registry, deps.hosted.get(), deps.capabilities);
                      if (!voices.ok()) {
                        synthd::Logf("synth: %v", voices.error());
                        server::WriteError(w, 500, "VOICE_LIST_FAILED", "could not list voice profiles");
                        return;
                      }
                      // This overrides what each row worked out for itself, including the reason
                      // to lock a designed voice, since no voice can be scene-read while the
                      // runtime is away.
                      if (!scene_reads) {
                        for (SynthVoice& v : *voices) {
                          v.scene_read_ready = false;
                          v.scene_read_unavailable_reason = kSceneReadsUnavailable;
                        }
                      }
                      synthd::WriteSynthJSON(w, 200, encoded(*voices));
                    }));
}

api::Endpoint BuiltinVoicesHandler(BuiltinVoiceSource source) {
  return api::Methods({"GET"}, "GET only", [source](server::ResponseWriter& w, server::Request& r) {
    base::Result<BuiltinOffer> offer = source.Discover(r.ctx);
    if (!offer.ok()) {
      synthd::Logf("synth: built-in voices: %v", offer.error());
      // A list that ran past the page bound gets its own code, with the bounds as details, so a
      // client can tell it from a provider that could not be read.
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
    // ready is derived from reason: an offer with no reason is ready, and one with a reason still
    // lists the voices it holds.
    out.ready = offer->reason.empty();
    out.reason = offer->reason;
    synthd::WriteSynthJSON(w, 200, encoded(out));
  });
}

api::Endpoint VoiceProvidersHandler(std::shared_ptr<const synth::Hosted> hosted) {
  return api::Methods({"GET"}, "GET only", [hosted](server::ResponseWriter& w, server::Request&) {
    server::WriteJSON(w, 200, encoded(VoiceProviderChoices(hosted.get())));
  });
}

api::Endpoint VoiceProtocolHandler() {
  return api::Methods({"GET"}, "GET only", [](server::ResponseWriter& w, server::Request&) {
    server::WriteJSON(w, 200, R"({"protocol":1})");
  });
}

api::Endpoint VoiceProfilesHandler(VoiceRouteDeps deps, api::Endpoint create) {
  // The methods and the refusal are create's; what the list and the
  // creation checks do not answer is create's too.
  api::Endpoint e = create;
  // The endpoint returned keeps create's other settings but not its before; the captured create
  // still has its own.
  e.before = nullptr;
  e.handler = [deps, create](server::ResponseWriter& w, server::Request& r) {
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
    // The body of a POST is a whole profile, so it is judged as it stands and needs no registry;
    // "new profile" takes the id's place because nothing is stored yet.
    if (base::Error err = SavableProfileError(deps.hosted.get(), "new profile", *body)) {
      RefuseUnvoiceable(w, err);
      return;
    }
    ForwardWithBody(create, w, r, std::move(*body));
  };
  return e;
}

api::Endpoint VoiceProfilesHandler(VoiceRouteDeps deps, server::Handler create) {
  return VoiceProfilesHandler(std::move(deps), api::AnyMethod(std::move(create)));
}

namespace {

// The library's own rows in front of the profile rows: the three actions
// by the end of the path.
std::vector<api::SubRoute> libraryRows(const VoiceRouteDeps& deps) {
  // Each lambda copies deps, so the shared pointers stay alive as long as the rows do; the raw
  // pointers given to ServeAcceptCandidate are borrowed from that copy.
  return {
      {"*/delete-provider",
       api::Methods({"POST"}, "POST only",
                    [deps](server::ResponseWriter& w, server::Request& r) { serveDeleteProvider(deps, w, r); })},
      {"*/accept-candidate", api::Methods({"POST"}, "POST only",
                                          [deps](server::ResponseWriter& w, server::Request& r) {
                                            ServeAcceptCandidate(deps.engine.get(), deps.registry.get(),
                                                                 profileIdOf(r.path, "/accept-candidate"), w, r);
                                          })},
      {"*/keep", api::Methods({"POST"}, "POST only",
                              [deps](server::ResponseWriter& w, server::Request& r) { serveKeep(deps, w, r); })},
  };
}

// A profile's PUT, checked by the guard before detail writes it.
server::Handler guardedPut(const VoiceRouteDeps& deps, server::Handler detail) {
  return [deps, detail](server::ResponseWriter& w, server::Request& r) {
    guardPut(deps, detail, profileIdOf(r.path, ""), w, r);
  };
}

}  // namespace

api::Endpoint VoiceDetailHandler(VoiceRouteDeps deps, server::Handler detail) {
  api::SubRoutes table;
  table.prefix = "/api/voices/";
  table.rows = libraryRows(deps);
  // A profile's PUT is guarded; its other methods are detail's.
  server::Handler put = guardedPut(deps, detail);
  table.rows.push_back({"{id}", api::AnyMethod([put, detail](server::ResponseWriter& w, server::Request& r) {
                          if (r.method == "PUT") {
                            put(w, r);
                          } else {
                            detail(w, r);
                          }
                        })});
  table.otherwise = api::AnyMethod(detail);
  return api::Below(std::move(table));
}

api::Endpoint VoiceDetailHandler(VoiceRouteDeps deps, api::Endpoint detail) {
  if (!detail.below) return VoiceDetailHandler(std::move(deps), server::Handler(detail));
  // A copy, so detail keeps its own table. The guard forwards to detail itself and not to the
  // merged table, so a PUT does not come back to the guard.
  api::SubRoutes table = *detail.below;
  std::vector<api::SubRoute> rows = libraryRows(deps);
  // A profile's PUT goes through the guard; its other methods reach the
  // profile rows below.
  rows.push_back({"{id}", api::Methods({"PUT"}, "use GET, PUT, or DELETE", guardedPut(deps, detail))});
  // detail's rows follow the guarded one, so that its own PUT row does not take the request first.
  rows.insert(rows.end(), table.rows.begin(), table.rows.end());
  table.rows = std::move(rows);
  // Only the rows changed: the prefix, the fallback and detail's before carry over.
  return api::Below(std::move(table), detail.before);
}

}  // namespace zarnud::voicesd
