// The speech providers of the catalogue (capability "media.voice") as the
// voice endpoints see them: the user's switch and endpoint for each, kept
// in "voice-providers.json" in the daemon folder, with the live state of
// each provider's local command or service; and the set of speech
// providers usable right now. The file is read afresh on each request;
// every change is one read-change-write under a process-wide lock, written
// through a temporary file, synced and renamed, so no change loses another
// and a crash leaves the old file or the new one. Safe from any thread.
//
//   mux.Handle("/api/voices/providers", VoiceProviderHandlerWithServices(home + "/.zarnu", manager));
//   std::map<std::string, bool> usable = CheckTTSProviderAvailability();
#ifndef ZARNUD_INTERNAL_ROUTES_VOICES_VOICE_PROVIDERS_H_
#define ZARNUD_INTERNAL_ROUTES_VOICES_VOICE_PROVIDERS_H_

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/result.h"
#include "tolqprotocol/jsonx/fields.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/localservices/manager.h"
#include "zarnud/internal/providerlink/credential.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

// One provider's entry of the voice-provider file ("endpoint" left out
// when empty).
struct TTSProviderConfig {
  bool enabled = false;
  std::string endpoint;
  bool operator==(const TTSProviderConfig&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// One row of the provider list.
struct TTSProviderStatus {
  std::string id;
  std::string name;
  bool configured = false;           // an entry with enabled true
  bool connected = false;            // its local command or service is usable
  std::string endpoint;              // left out when empty
  std::string service_state;         // "cli" for edge-tts, else its service's state
  std::optional<bool> ready_to_use;  // left out when not known
  static const jsonx::RecordDesc& JsonFields();
};

// The file's name in the daemon folder.
inline constexpr char kVoiceProvidersFile[] = "voice-providers.json";

// The entries of the file in dir; none when it is missing, an error when
// it cannot be read or is no JSON object of entries.
base::Result<std::map<std::string, TTSProviderConfig>> LoadVoiceProviders(const std::string& dir);

// "/api/voices/providers": GET lists the rows in catalogue order (405
// "use GET" otherwise); "/api/voices/providers/<id>[/...]": PUT stores the
// body's entry for id (405 "use PUT" otherwise). dir is the daemon folder;
// services, when given, supplies the local services' states.
Endpoint VoiceProviderHandlerWithServices(std::string dir, localservices::Manager* services);

// How availability is looked up; the daemon's own lookups by default.
struct TTSAvailabilityProbes {
  std::function<CredentialState(const std::string& provider)> credential;
  std::function<std::string()> edge_tts;  // the command's path, "" when none
  std::function<bool(const std::string& url)> probe;
};

// The daemon's probes: the custody store's credential status, the edge-tts
// lookup and ProbeLocalPort.
TTSAvailabilityProbes DefaultTTSAvailabilityProbes();

// The speech providers usable now, in a set (each id maps to true):
// "zarnu-synth" never; a cloud or gateway provider with a held credential
// (present or expired); a local command provider when the edge-tts command
// is found; a local server, or any other provider with a base URL, while
// its port answers. Never fails.
std::map<std::string, bool> CheckTTSProviderAvailability();
std::map<std::string, bool> CheckTTSProviderAvailability(const TTSAvailabilityProbes& probes);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_VOICES_VOICE_PROVIDERS_H_
