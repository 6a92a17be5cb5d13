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
#include "zarnud/internal/routes/voices/voice_ids.h"
#include "zarnud/internal/routes/voices/voice_samples.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

using jsonx::Field;

namespace {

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
  std::vector<jsonx::RawValue> profiles;
  if (!availability || jsonx::Unmarshal(*out, &profiles)) {
    server::WriteJSONRaw(w, 200, *out);
    return;
  }
  std::map<std::string, bool> available = availability();
  std::vector<jsonx::RawValue> kept;
  for (jsonx::RawValue& p : profiles) {
    listedProvider lp;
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
  base::Result<std::string> out = runner->VoiceDelete(r.ctx, id);
  if (!out.ok()) {
    writeToolAnswer(w, 200, out);
    return;
  }
  // Best effort: the profile is gone either way.
  std::error_code ignored;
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
  sampleAnswer answer{saved->id, id, ProfileSamplePath(voices, id, saved->id), req.reference_text};
  server::WriteEncoded(w, 201, jsonx::Marshal(answer));
}

// The sample's file when it exists; "" once 404 "sample not found" is
// written.
std::string existingSample(server::ResponseWriter& w, const std::string& voices, const std::string& id,
                           const std::string& sample) {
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
  base::Result<std::string> bytes = base::ReadFile(path);
  if (!bytes.ok()) {
    server::WriteError(w, 500, "INTERNAL_ERROR", bytes.error().message());
    return;
  }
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
  pushSampleCount(r, runner, id, CountProfileSamples(voices, id));
  server::WriteJSON(w, 200, kDeleted);
}

// The path below "/api/voices/" split at "/" into at most three parts, the
// last keeping any further "/".
std::vector<std::string> splitDetailPath(const std::string& rest) {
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
  if (r.method != "GET" && r.method != "PUT" && r.method != "DELETE") {
    server::WriteError(w, 405, "METHOD_NOT_ALLOWED", "use GET, PUT, or DELETE");
    return;
  }
  if (refusedID(id)) {
    server::WriteError(w, 404, "NOT_FOUND", "profile not found");
    return;
  }
  if (r.method == "GET") {
    readProfile(w, r, runner, id);
  } else if (r.method == "PUT") {
    updateProfile(w, r, runner, id);
  } else {
    deleteProfile(w, r, runner, voices, id);
  }
}

}  // namespace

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

server::Handler VoiceProfileHandlerWithAvailability(query::Runner* runner, ProviderAvailability availability) {
  return [runner, availability = std::move(availability)](server::ResponseWriter& w, server::Request& r) {
    if (r.method == "POST") {
      createVoiceProfile(w, r, runner);
    } else if (r.method == "GET") {
      listProfiles(w, r, runner, availability);
    } else {
      server::WriteError(w, 405, "METHOD_NOT_ALLOWED", "use GET or POST");
    }
  };
}

server::Handler VoiceProfileDetailHandler(query::Runner* runner, std::string voices) {
  return [runner, voices = std::move(voices)](server::ResponseWriter& w, server::Request& r) {
    static constexpr std::string_view kPrefix = "/api/voices/";
    std::string rest = r.path.starts_with(kPrefix) ? r.path.substr(kPrefix.size()) : r.path;
    std::vector<std::string> parts = splitDetailPath(rest);
    if (parts.size() == 1) {
      profileRoute(w, r, runner, voices, parts[0]);
      return;
    }
    if (parts[1] != "samples") {
      server::WriteError(w, 404, "NOT_FOUND", "unknown route");
      return;
    }
    const std::string& id = parts[0];
    if (parts.size() == 2) {
      if (r.method != "POST") {
        server::WriteError(w, 405, "METHOD_NOT_ALLOWED", "use POST");
      } else if (refusedID(id)) {
        server::WriteError(w, 404, "NOT_FOUND", "profile not found");
      } else {
        addSample(w, r, runner, voices, id);
      }
      return;
    }
    if (r.method == "GET") {
      serveSample(w, voices, id, parts[2]);
    } else if (r.method == "DELETE") {
      deleteSample(w, r, runner, voices, id, parts[2]);
    } else {
      server::WriteError(w, 405, "METHOD_NOT_ALLOWED", "use GET or DELETE");
    }
  };
}

}  // namespace zarnud::api
