#include "zarnud/internal/routes/providers/keys.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "credentials/operations.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/providerlink/credential.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/settings/features.h"
#include "zarnud/internal/settings/providers.h"

namespace zarnud::api {

namespace {

constexpr size_t kMaxKeyBody = 65536;

using KeyMap = std::map<std::string, std::string>;

struct KeyPayload {
  KeyMap keys;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("keys", &KeyPayload::keys)});
    return *d;
  }
};

// The key map of the body's first 64 KiB; what lies beyond is not read, so
// a longer body fails to decode. False once the refusal is written.
bool decodeKeyPayload(server::ResponseWriter& w, const server::Request& r, KeyMap* out) {
  KeyPayload p;
  BodyOptions options{.limit = kMaxKeyBody, .case_blind = true, .first_value = true, .cut_at_limit = true};
  options.refuse = RefuseBody(400, "PARSE_ERROR", R"(request body must be JSON: {"keys": {"<provider>": "<key>"}})");
  options.unreadable = [](server::ResponseWriter& w, const base::Error& err) {
    server::WriteError(w, 400, "READ_ERROR", err.message());
  };
  if (!DecodeRequest(w, r, &p, options)) return false;
  *out = std::move(p.keys);
  return true;
}

// Names that carry a key but resolve to no provider, sorted.
std::vector<std::string> unknownProviderKeys(const KeyMap& keys) {
  std::vector<std::string> out;
  for (const auto& [name, value] : keys) {
    if (base::TrimWhiteSpace(value).empty()) continue;
    if (!settings::ResolveProvider(name)) out.push_back(name);
  }
  return out;  // a map's names are sorted already
}

// The first provider, by sorted name, that signs in through the browser.
std::optional<settings::Provider> signInOnlyUnderBasic(const KeyMap& keys) {
  for (const auto& entry : keys) {
    std::optional<settings::Provider> p = settings::ResolveProvider(entry.first);
    if (p && std::find(p->AuthMethods.begin(), p->AuthMethods.end(), "oauth") != p->AuthMethods.end()) return p;
  }
  return std::nullopt;
}

// Stores each non-empty key exactly as sent and removes each emptied one;
// the first failure stops.
base::Error applyKeys(const base::Context& ctx, const KeyMap& keys) {
  for (const auto& [name, value] : keys) {
    std::optional<settings::Provider> p = settings::ResolveProvider(name);
    if (!p) continue;
    base::Error err = value.empty() ? credentials::Remove(ctx, p->ID) : credentials::SetKey(ctx, p->ID, value);
    if (err) return err;
  }
  return {};
}

void writeKeyFingerprints(server::ResponseWriter& w, const base::Context& ctx) {
  if (base::Error err = StoreReadable(ctx)) {
    WriteCredentialError(w, err);
    return;
  }
  std::map<std::string, std::string> fingerprints;
  for (const settings::Provider& p : settings::ListProviders()) {
    CredentialState st = CredentialStatus(ctx, p.ID);
    if (st.err) {
      WriteCredentialError(w, st.err);
      return;
    }
    if (!st.defined) continue;
    if (std::string fp = KeyFingerprint(st.status); !fp.empty()) fingerprints[p.ID] = fp;
  }
  base::Result<std::string> keys = jsonx::Marshal(fingerprints);
  server::WriteJSON(w, 200, R"({"ok":true,"keys":)" + (keys.ok() ? *keys : "{}") + "}");
}

}  // namespace

Endpoint KeysHandlerFor(std::function<bool()> basic) {
  return Methods({"PUT"}, "use PUT", [basic = std::move(basic)](server::ResponseWriter& w, server::Request& r) {
    KeyMap keys;
    if (!decodeKeyPayload(w, r, &keys)) return;
    if (std::vector<std::string> unknown = unknownProviderKeys(keys); !unknown.empty()) {
      std::string names;
      for (const std::string& n : unknown) names += (names.empty() ? "" : ", ") + n;
      server::WriteError(w, 400, "UNKNOWN_PROVIDER_KEY", "unrecognized provider key(s): " + names);
      return;
    }
    if (basic && basic()) {
      if (std::optional<settings::Provider> p = signInOnlyUnderBasic(keys)) {
        std::string reason = settings::SignInOnlyInBasicReason(p->Title);
        server::WriteErrorWithFields(w, 422, "ADVANCED_ONLY", reason, {{"provider", p->ID}, {"reason", reason}});
        return;
      }
    }
    if (base::Error err = applyKeys(r.ctx, keys)) {
      WriteCredentialError(w, err);
      return;
    }
    writeKeyFingerprints(w, r.ctx);
  });
}

}  // namespace zarnud::api
