/*
 * Serves the voice-profile routes by passing registry work to the command-line tool and keeping
 * the sample recordings as files under the voices folder. One endpoint lists and creates profiles;
 * the other splits the path below "/api/voices/" and sends it on to a profile, its samples or one
 * sample file. Adding or removing a sample changes the disk first and then pushes the new count to
 * the registry. Helpers that return nullopt or "" have already written the error response, so
 * their callers must return without writing again.
 */
#include "zarnud/internal/routes/voices/voice_profiles.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/encoding.h"
#include "base/fileio.h"
#include "base/fsys.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/routes/voices/voice_ids.h"
#include "zarnud/internal/routes/voices/voice_samples.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

using jsonx::Field;

namespace {

// Holds just the members checked before creation. The tool receives the raw body, so members not
// named here still reach it.
struct createRequest {
  std::string name;
  std::string provider;
  std::string providerVoiceId;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("name", &createRequest::name),
        Field("provider", &createRequest::provider),
        Field("providerVoiceId", &createRequest::providerVoiceId),
    });
    return *d;
  }
};

// Read only for the voice-id check; as with creation, the raw body is what goes to the tool.
struct profilePatch {
  std::optional<std::string> provider;
  std::optional<std::string> providerVoiceId;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("provider", &profilePatch::provider),
        Field("providerVoiceId", &profilePatch::providerVoiceId),
    });
    return *d;
  }
};

struct sampleUpload {
  std::string reference_text;
  std::string audio_data;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("reference_text", &sampleUpload::reference_text),
        Field("audio_data", &sampleUpload::audio_data),
    });
    return *d;
  }
};

// The answer to an upload. Its names are camelCase, while the upload's own members are snake_case.
struct sampleAnswer {
  std::string id;
  std::string profileId;
  std::string audioPath;
  std::string referenceText;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("id", &sampleAnswer::id),
        Field("profileId", &sampleAnswer::profileId),
        Field("audioPath", &sampleAnswer::audioPath),
        Field("referenceText", &sampleAnswer::referenceText),
    });
    return *d;
  }
};

// The provider of a listed profile, for the availability filter.
struct listedProvider {
  std::string provider;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({Field("provider", &listedProvider::provider)});
    return *d;
  }
};

constexpr char kDeleted[] = "{\"deleted\":true}";

// A std::string can carry a NUL in its middle, but a C path or argument ends there and would name
// something else.
bool holdsNUL(const std::string& s) { return s.find('\0') != std::string::npos; }

// Whether a profile id from the path cannot name a profile: it holds a NUL
// byte, or the tool would read it as a flag.
bool refusedID(const std::string& id) { return holdsNUL(id) || query::CheckPositional(id); }

// The body when it is one JSON value of at most 32 MiB; none once 400
// "invalid JSON" is written.
std::optional<std::string> jsonBody(server::ResponseWriter& w, const server::Request& r) {
  std::string body;
  if (!ReadJSONBody(w, r, &body, {.refuse = InvalidBody("invalid JSON")})) return std::nullopt;
  return body;
}

// A profile command's answer: its output with status, 404 "profile not
// found" when the tool has no such profile, else 500 with the error.
void writeToolAnswer(server::ResponseWriter& w, int status, const base::Result<std::string>& out) {
  if (out.ok()) {
    server::WriteJSONRaw(w, status, *out);
  } else if (isProfileNotFound(out.error())) {
    server::WriteError(w, 404, "NOT_FOUND", "profile not found");
  } else {
    server::WriteError(w, 500, "INTERNAL_ERROR", out.error().message());
  }
}

void listProfiles(server::ResponseWriter& w, server::Request& r, query::Runner* runner,
                  const ProviderAvailability& availability) {
  base::Result<std::string> out = runner->VoiceList(r.ctx);
  if (!out.ok()) {
    server::WriteError(w, 500, "INTERNAL_ERROR", out.error().message());
    return;
  }
  // Raw values keep each profile's own text, so members this code does not know survive the
  // filter.
  std::vector<jsonx::RawValue> profiles;
  // With no availability function, or with output that is no JSON array, the tool's text is passed
  // on as it came.
  if (!availability || jsonx::Unmarshal(*out, &profiles)) {
    server::WriteJSONRaw(w, 200, *out);
    return;
  }
  std::map<std::string, bool> available = availability();
  std::vector<jsonx::RawValue> kept;
  for (jsonx::RawValue& p : profiles) {
    listedProvider lp;
    // Drops a profile only when its provider is readable, not empty and not a key of the map; the
    // mapped bool is not consulted. With azure as the only key, an azure profile and one without a
    // provider stay, and a polly profile goes.
    if (!jsonx::Unmarshal(p.text, &lp) && !lp.provider.empty() && !available.count(lp.provider)) continue;
    kept.push_back(std::move(p));
  }
  server::WriteEncoded(w, 200, jsonx::Marshal(kept));
}

void readProfile(server::ResponseWriter& w, server::Request& r, query::Runner* runner, const std::string& id) {
  writeToolAnswer(w, 200, runner->VoiceGet(r.ctx, id));
}

void updateProfile(server::ResponseWriter& w, server::Request& r, query::Runner* runner, const std::string& id) {
  std::optional<std::string> body = jsonBody(w, r);
  if (!body) return;
  profilePatch patch;
  if (jsonx::Unmarshal(*body, &patch)) {
    server::WriteError(w, 400, "INVALID_JSON", "invalid patch JSON");
    return;
  }
  // The form of a voice id depends on the provider, and only the patch is read here, so the check
  // needs both members. A patch with one of them goes to the tool without it.
  if (patch.provider && patch.providerVoiceId && !patch.provider->empty() && !patch.providerVoiceId->empty()) {
    if (base::Error err = ValidateProviderVoiceID(*patch.provider, *patch.providerVoiceId)) {
      server::WriteError(w, 400, "INVALID_VOICE_ID", err.message());
      return;
    }
  }
  writeToolAnswer(w, 200, runner->VoiceUpdate(r.ctx, id, *body));
}

void deleteProfile(server::ResponseWriter& w, server::Request& r, query::Runner* runner, const std::string& voices,
                   const std::string& id) {
  // The registry entry goes first: if the tool fails, the samples are still in place for the
  // profile that remains.
  base::Result<std::string> out = runner->VoiceDelete(r.ctx, id);
  if (!out.ok()) {
    // The result is a failure here, so the 200 is not used; the call picks between 404 and 500.
    writeToolAnswer(w, 200, out);
    return;
  }
  // Best effort: the profile is gone either way.
  std::error_code ignored;
  // The error_code overload reports a failed removal through its argument instead of throwing, and
  // a folder that does not exist is no error.
  std::filesystem::remove_all(ProfileSampleDir(voices, id), ignored);
  server::WriteJSON(w, 200, kDeleted);
}

// Pushes the folder's count into the registry; best effort, the next
// sample change recounts.
void pushSampleCount(server::Request& r, query::Runner* runner, const std::string& id, int count) {
  (void)runner->VoiceUpdate(r.ctx, id, SampleCountPatch(count));
}

void addSample(server::ResponseWriter& w, server::Request& r, query::Runner* runner, const std::string& voices,
               const std::string& id) {
  sampleUpload req;
  if (!DecodeRequest(w, r, &req, {.refuse = InvalidBody("invalid JSON")})) return;
  if (req.audio_data.empty()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "audio_data is required");
    return;
  }
  // Looked up before anything is decoded or saved, so an upload for an unknown profile leaves no
  // file behind.
  if (!runner->VoiceGet(r.ctx, id).ok()) {
    server::WriteError(w, 404, "NOT_FOUND", "profile not found");
    return;
  }
  base::Result<std::string> audio = base::Base64Decode(req.audio_data);
  if (!audio.ok()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "invalid base64 audio data");
    return;
  }
  base::Result<SavedSample> saved = SaveProfileSample(voices, id, *audio);
  if (!saved.ok()) {
    server::WriteError(w, 500, "INTERNAL_ERROR", saved.error().message());
    return;
  }
  pushSampleCount(r, runner, id, saved->count);
  // Filled by position: id, profileId, audioPath, referenceText. All four are strings, so a
  // swapped pair would still compile. The reference text is echoed from the request.
  sampleAnswer answer{saved->id, id, ProfileSamplePath(voices, id, saved->id), req.reference_text};
  server::WriteEncoded(w, 201, jsonx::Marshal(answer));
}

// The sample's file when it exists; "" once 404 "sample not found" is
// written.
std::string existingSample(server::ResponseWriter& w, const std::string& voices, const std::string& id,
                           const std::string& sample) {
  // Checked ahead of building the path, which would otherwise be cut short at the NUL when the
  // file system reads it.
  if (holdsNUL(id) || holdsNUL(sample)) {
    server::WriteError(w, 404, "NOT_FOUND", "sample not found");
    return "";
  }
  std::string path = ProfileSamplePath(voices, id, sample);
  if (!base::Fs().Stat(path).ok()) {
    server::WriteError(w, 404, "NOT_FOUND", "sample not found");
    return "";
  }
  return path;
}

void serveSample(server::ResponseWriter& w, const std::string& voices, const std::string& id,
                 const std::string& sample) {
  std::string path = existingSample(w, voices, id, sample);
  if (path.empty()) return;
  // The whole file is read before the status is sent, so a failed read can still be answered with
  // 500.
  base::Result<std::string> bytes = base::ReadFile(path);
  if (!bytes.ok()) {
    server::WriteError(w, 500, "INTERNAL_ERROR", bytes.error().message());
    return;
  }
  // Headers must be set before WriteHeader sends them.
  w.Header().Set("Content-Type", "audio/wav");
  w.WriteHeader(200);
  (void)w.Write(*bytes);
}

void deleteSample(server::ResponseWriter& w, server::Request& r, query::Runner* runner, const std::string& voices,
                  const std::string& id, const std::string& sample) {
  std::string path = existingSample(w, voices, id, sample);
  if (path.empty()) return;
  if (base::Error err = base::Fs().Remove(path)) {
    server::WriteError(w, 500, "INTERNAL_ERROR", err.message());
    return;
  }
  // Counted again from the folder after the removal, not derived from the old count, so an earlier
  // push that failed is put right here.
  pushSampleCount(r, runner, id, CountProfileSamples(voices, id));
  server::WriteJSON(w, 200, kDeleted);
}

// The path below "/api/voices/" split at "/" into at most three parts, the
// last keeping any further "/".
std::vector<std::string> splitDetailPath(const std::string& rest) {
  // "vp_1/samples/a/b.wav" becomes "vp_1", "samples" and "a/b.wav"; "vp_1" stays a single part.
  // The last part is added even when empty, so the result has at least one element and index 0 is
  // valid for any path.
  std::vector<std::string> parts;
  size_t start = 0;
  while (parts.size() < 2) {
    size_t slash = rest.find('/', start);
    if (slash == std::string::npos) break;
    parts.push_back(rest.substr(start, slash - start));
    start = slash + 1;
  }
  parts.push_back(rest.substr(start));
  return parts;
}

void profileRoute(server::ResponseWriter& w, server::Request& r, query::Runner* runner, const std::string& voices,
                  const std::string& id) {
  if (refusedID(id)) {
    server::WriteError(w, 404, "NOT_FOUND", "profile not found");
    return;
  }
  // Only GET, PUT and DELETE get through the Methods wrapper in VoiceProfileDetailHandler, so the
  // last branch means DELETE. A method added there needs its own branch here, or it would delete
  // the profile.
  if (r.method == "GET") {
    readProfile(w, r, runner, id);
  } else if (r.method == "PUT") {
    updateProfile(w, r, runner, id);
  } else {
    deleteProfile(w, r, runner, voices, id);
  }
}

}  // namespace

// Checks run from the body's syntax to its shape, then the name, then the voice id, and the tool
// is started only once all have passed. A tool failure is 500 throughout, as there is no existing
// profile to be missing.
void createVoiceProfile(server::ResponseWriter& w, server::Request& r, query::Runner* runner) {
  std::optional<std::string> body = jsonBody(w, r);
  if (!body) return;
  createRequest req;
  if (jsonx::Unmarshal(*body, &req)) {
    server::WriteError(w, 400, "INVALID_REQUEST", "invalid JSON");
    return;
  }
  if (req.name.empty()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "name is required");
    return;
  }
  // The voice id is checked only when both members are given; a profile may be created with
  // neither.
  if (!req.provider.empty() && !req.providerVoiceId.empty()) {
    if (base::Error err = ValidateProviderVoiceID(req.provider, req.providerVoiceId)) {
      server::WriteError(w, 400, "INVALID_VOICE_ID", err.message());
      return;
    }
  }
  base::Result<std::string> out = runner->VoiceCreate(r.ctx, *body);
  if (!out.ok()) {
    server::WriteError(w, 500, "INTERNAL_ERROR", out.error().message());
    return;
  }
  server::WriteJSONRaw(w, 201, *out);
}

// The endpoint keeps the bare runner pointer, which must outlive it, and owns the availability
// function, which is called anew for each listing. An empty function turns the filter off.
Endpoint VoiceProfileHandlerWithAvailability(query::Runner* runner, ProviderAvailability availability) {
  return Methods({"GET", "POST"}, "use GET or POST",
                 [runner, availability = std::move(availability)](server::ResponseWriter& w, server::Request& r) {
                   if (r.method == "POST") {
                     createVoiceProfile(w, r, runner);
                   } else {
                     listProfiles(w, r, runner, availability);
                   }
                 });
}

// The three endpoints each hold their own copy of the voices path and of the splitter, but share
// the runner, which must outlive them.
Endpoint VoiceProfileDetailHandler(query::Runner* runner, std::string voices) {
  // The parts of the path below "/api/voices/": the profile id, "samples"
  // and the sample's file (which may hold slashes).
  auto parts = [](const server::Request& r) {
    static constexpr std::string_view kPrefix = "/api/voices/";
    // A path without the prefix is split whole.
    return splitDetailPath(r.path.starts_with(kPrefix) ? r.path.substr(kPrefix.size()) : r.path);
  };
  Endpoint profile = Methods({"GET", "PUT", "DELETE"}, "use GET, PUT, or DELETE",
                             [runner, voices, parts](server::ResponseWriter& w, server::Request& r) {
                               profileRoute(w, r, runner, voices, parts(r)[0]);
                             });
  Endpoint samples =
      Methods({"POST"}, "use POST", [runner, voices, parts](server::ResponseWriter& w, server::Request& r) {
        // POST to the samples does not pass through profileRoute, so the id is checked here as
        // well.
        const std::string id = parts(r)[0];
        if (refusedID(id)) {
          server::WriteError(w, 404, "NOT_FOUND", "profile not found");
          return;
        }
        addSample(w, r, runner, voices, id);
      });
  Endpoint sample = Methods({"GET", "DELETE"}, "use GET or DELETE",
                            [runner, voices, parts](server::ResponseWriter& w, server::Request& r) {
                              // Index 2 relies on the table below: both sample rows contain two
                              // slashes, so the split gives three parts. "vp_1/samples/" has "" as
                              // its third. Using this endpoint for a shorter row would read past
                              // the end of the vector.
                              std::vector<std::string> p = parts(r);
                              if (r.method == "GET") {
                                serveSample(w, voices, p[0], p[2]);
                              } else {
                                deleteSample(w, r, runner, voices, p[0], p[2]);
                              }
                            });
  SubRoutes table;
  table.prefix = "/api/voices/";
  // The empty row sends a bare "/api/voices/" to the profile endpoint with "" as its id.
  table.rows = {{"", profile},
                {"{id}", profile},
                {"{id}/samples", samples},
                {"{id}/samples/", sample},
                {"{id}/samples/{file...}", sample}};
  table.otherwise = AnyMethod(
      [](server::ResponseWriter& w, server::Request&) { server::WriteError(w, 404, "NOT_FOUND", "unknown route"); });
  return Below(std::move(table));
}

}  // namespace zarnud::api
