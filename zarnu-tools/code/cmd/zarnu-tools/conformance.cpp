/*
 * Compares what the provider catalogue sends to the gateway with what the gateway reports over
 * HTTP, and turns the result into text, optional JSON and an exit status. Control runs from the
 * credential lookup to the live provider list, then drift, unmapped providers and, when a key was
 * found, the two voice lists. All findings gather in one report, which is written before the
 * status is chosen. Errors from the lookup and from the voice comparison are held back so that
 * drift can outrank them. Failures before the live list is known leave through a separate path
 * that writes no report.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/conformance.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "base/format.h"
#include "base/utf8.h"
#include "credentials/resolver.h"
#include "custody/http.h"
#include "providercatalog/embedded.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "voice/catalog.h"
#include "voice/endpoints.h"
#include "zarnu-tools/code/cmd/zarnu-tools/io.h"
#include "zarnu-tools/code/cmd/zarnu-tools/voice.h"
#include "zarnu-tools/code/src/common/ux/format.h"

namespace tools::cmd {

namespace {

using jsonx::Field;
using jsonx::kOmitEmpty;

// A longer body is cut here rather than refused, so an oversized JSON document usually surfaces as
// a parse error and not as a transport error.
constexpr size_t kMaxBody = 8u << 20;
constexpr size_t kMaxErrorBody = 4096;

// Serves two roles: an expected spelling while the catalogue is gathered, and a reported failure
// once that spelling is found missing. The fields are therefore filled before anyone knows whether
// there is drift.
struct DriftFailure {
  std::string canonical_id;
  std::string drubo_spelling;
  std::string kind;  // "gateway_alias" or "passthrough"
  static const jsonx::RecordDesc& JsonFields() {
    // Built on the first call and deliberately reachable for the rest of the process, so no
    // destructor runs at exit while a late caller might still use it. The other descriptors follow
    // the same pattern.
    static const auto* d = new jsonx::RecordDesc({
        Field("canonical_id", &DriftFailure::canonical_id),
        Field("drubo_spelling", &DriftFailure::drubo_spelling),
        Field("kind", &DriftFailure::kind),
    });
    return *d;
  }
};

struct UnmappedWarning {
  std::string drubo_id;
  std::string name;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("drubo_id", &UnmappedWarning::drubo_id),
        Field("name", &UnmappedWarning::name, kOmitEmpty),
    });
    return *d;
  }
};

// Either skipped is true and reason says why, or skipped is false and the two lists hold the
// differences. Empty lists are left out of the JSON, so full agreement is written as skipped false
// and nothing else.
struct ReconciliationReport {
  bool skipped = false;
  std::string reason;
  std::vector<std::string> static_only;
  std::vector<std::string> live_only;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("skipped", &ReconciliationReport::skipped),
        Field("reason", &ReconciliationReport::reason, kOmitEmpty),
        Field("static_only", &ReconciliationReport::static_only, kOmitEmpty),
        Field("live_only", &ReconciliationReport::live_only, kOmitEmpty),
    });
    return *d;
  }
};

struct ConformanceReport {
  // Depends on drift alone. It can be true while the exit status is 2 or 3, because reconciliation
  // and credential errors do not touch it.
  bool ok = false;
  std::string providers_url;
  int64_t live_provider_count = 0;
  std::vector<DriftFailure> failures;
  std::vector<UnmappedWarning> warnings;
  // Stays unset when the credential lookup or the reconciliation failed, and the JSON then has no
  // such member. A missing key is different: it produces a value marked as skipped.
  std::optional<ReconciliationReport> reconciliation;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("ok", &ConformanceReport::ok),
        Field("providers_url", &ConformanceReport::providers_url),
        Field("live_provider_count", &ConformanceReport::live_provider_count),
        Field("failures", &ConformanceReport::failures),
        Field("warnings", &ConformanceReport::warnings),
        Field("reconciliation", &ConformanceReport::reconciliation, jsonx::kOmitZero),
    });
    return *d;
  }
};

// One provider of the gateway's list.
struct DruboProviderRecord {
  std::string id;
  std::string name;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("id", &DruboProviderRecord::id),
        Field("name", &DruboProviderRecord::name),
    });
    return *d;
  }
};

struct DruboProvidersEnvelope {
  std::vector<DruboProviderRecord> providers;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({Field("providers", &DruboProvidersEnvelope::providers)});
    return *d;
  }
};

// The words the gateway compares: trimmed, lower-cased.
std::string folded(std::string_view s) {
  std::string out(base::TrimWhiteSpace(s));
  for (char& c : out) {
    // Only ASCII letters change, whatever the locale; bytes of multi-byte characters pass through.
    // " AWS-Polly " becomes "aws-polly".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The spellings the catalogue dispatches to the gateway, each once (the
// first provider that writes it owns it).
std::vector<DriftFailure> gatherExpectedDruboSpellings(const providercatalog::Catalog& catalog) {
  // Aliases are collected before the gateway's own models, so an alias wins when both write the
  // same folded spelling. With aliases "Dup" (alpha) and "dup" (beta) and a model "DUP", only
  // alpha's "Dup" is kept, in its original case.
  std::vector<DriftFailure> expected;
  std::set<std::string> seen;
  for (const providercatalog::Provider& p : catalog.providers) {
    auto alias = p.gateway_aliases.find("drubo");
    if (alias == p.gateway_aliases.end() || alias->second.empty()) continue;
    if (seen.insert(folded(alias->second)).second) expected.push_back({p.id, alias->second, "gateway_alias"});
  }
  if (std::optional<providercatalog::Provider> drubo = catalog.Get("drubo")) {
    for (const providercatalog::Model& m : drubo->models) {
      if (m.id.empty()) continue;
      // The model id itself is the spelling sent, while the canonical id is looked up for the
      // report; the two may differ, as with "AWS-Polly" under a provider "polly".
      if (seen.insert(folded(m.id)).second) expected.push_back({catalog.Canonical(m.id), m.id, "passthrough"});
    }
  }
  return expected;
}

base::Result<std::vector<DruboProviderRecord>> parseProviders(const std::string& body, const std::string& url) {
  std::vector<DruboProviderRecord> records;
  base::Error err;
  // The list may be a bare array or an object with a "providers" member, told apart by the first
  // non-blank character. An object without that member can parse to an empty list, which the
  // caller must reject. On an empty body substr yields an empty view, so the object branch is
  // taken.
  if (base::TrimWhiteSpace(body).substr(0, 1) == "[") {
    err = jsonx::Unmarshal(body, &records);
  } else {
    DruboProvidersEnvelope envelope;
    err = jsonx::Unmarshal(body, &envelope);
    records = std::move(envelope.providers);
  }
  if (err) return base::Errorf("parse drubo providers (%s): %w", url, err);
  return records;
}

// The canonical provider ids of a voice list, each once, in first-seen order.
std::vector<std::string> canonicalProviderIDs(const providercatalog::Catalog& catalog,
                                              const std::vector<voice::DruboVoice>& voices) {
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const voice::DruboVoice& v : voices) {
    if (v.provider_id.empty()) continue;
    std::string id = catalog.Canonical(v.provider_id);
    // Different spellings of one provider collapse here, so "polly" and "aws-polly" count once if
    // the catalogue maps both to the same id. The set takes a copy before the string is moved into
    // the list.
    if (!id.empty() && seen.insert(id).second) ids.push_back(std::move(id));
  }
  return ids;
}

// The ids of from that are not in other, sorted.
std::vector<std::string> missingFrom(const std::vector<std::string>& from, const std::vector<std::string>& other) {
  std::vector<std::string> out;
  for (const std::string& id : from) {
    // An exact comparison, so both lists must already hold canonical ids. Duplicates in the first
    // list would be kept; the callers pass lists without any.
    if (std::find(other.begin(), other.end(), id) == other.end()) out.push_back(id);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// An empty bearer sends the request without credentials. The what text only labels fetch errors;
// parse errors name the URL instead.
base::Result<std::vector<voice::DruboVoice>> fetchVoices(const std::string& url, const std::string& bearer,
                                                         std::chrono::milliseconds limit, const char* what) {
  base::Result<std::string> body = httpGetBody(url, bearer, limit);
  if (!body.ok()) return base::Errorf("reconciliation: fetch %s: %w", what, body.error());
  base::Result<std::vector<voice::DruboVoice>> voices = voice::ParseDruboCatalog(*body);
  if (!voices.ok()) return base::Errorf("parse drubo voices (%s): %w", url, voices.error());
  return voices;
}

base::Result<ReconciliationReport> buildReconciliation(const providercatalog::Catalog& catalog,
                                                       const std::string& static_url, const std::string& live_url,
                                                       const std::string& key, std::chrono::milliseconds limit) {
  // The static list is fetched first and without the key. If it fails, the live list is never
  // requested, so the key is not sent at all.
  base::Result<std::vector<voice::DruboVoice>> fixed = fetchVoices(static_url, "", limit, "static voices");
  if (!fixed.ok()) return fixed.error();
  base::Result<std::vector<voice::DruboVoice>> live = fetchVoices(live_url, key, limit, "live voices");
  if (!live.ok()) return live.error();
  const std::vector<std::string> static_ids = canonicalProviderIDs(catalog, *fixed);
  const std::vector<std::string> live_ids = canonicalProviderIDs(catalog, *live);
  // Argument order decides the direction: static minus live first, then live minus static.
  // Swapping them would invert the report.
  return ReconciliationReport{false, "", missingFrom(static_ids, live_ids), missingFrom(live_ids, static_ids)};
}

// Writes the text for people only and decides nothing about the status. Credential and
// reconciliation errors are not in the report, so the caller adds those lines afterwards.
void writeHumanReport(const ConformanceReport& r, logging::Writer& err) {
  writeLine(err, ux::Muted(base::Sprintf("Drubo conformance — %d live providers from %s", r.live_provider_count,
                                         r.providers_url)));
  if (!r.failures.empty()) {
    writeLine(err, ux::Error(base::Sprintf("%d gateway spelling(s) dispatched by the catalog are missing from Drubo:",
                                           r.failures.size())));
    for (const DriftFailure& f : r.failures) {
      writeLine(err, base::Sprintf("  ✗ %s (%s spelling %q) no longer served by Drubo", f.canonical_id, f.kind,
                                   f.drubo_spelling));
    }
  } else {
    writeLine(err, ux::Success("no dispatched gateway spelling has disappeared"));
  }
  for (const UnmappedWarning& w : r.warnings) {
    writeLine(err, ux::Warning(base::Sprintf(
                       "Drubo provider %q is unmapped — no catalog provider folds to it (voice merge-catalog skips "
                       "its voices)",
                       w.drubo_id)));
  }
  // Nothing is printed when the comparison could not be made, which keeps a failure from looking
  // like agreement.
  if (!r.reconciliation) return;
  const ReconciliationReport& rec = *r.reconciliation;
  if (rec.skipped) {
    writeLine(err, ux::Muted("Reconciliation: " + rec.reason));
  } else if (!rec.static_only.empty() || !rec.live_only.empty()) {
    writeLine(err, ux::Warning(base::Sprintf("Reconciliation drift: %d static-only, %d live-only provider(s)",
                                             rec.static_only.size(), rec.live_only.size())));
    for (const std::string& id : rec.static_only) {
      writeLine(err, "  - " + id + " present in static voices.json but not live /v1/voices");
    }
    for (const std::string& id : rec.live_only) {
      writeLine(err, "  + " + id + " present in live /v1/voices but not static voices.json");
    }
  } else {
    writeLine(err, ux::Success("Reconciliation: static voices.json and live /v1/voices agree on providers"));
  }
}

}  // namespace

base::Result<std::string> httpGetBody(const std::string& url, const std::string& bearer,
                                      std::chrono::milliseconds limit) {
  {
    // Parsing the URL up front separates a malformed one ("build request") from a transport
    // failure ("GET"). The handle is freed at the end of this block, before the request starts.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed) return base::Errorf("build request: %s", "out of memory");
    // With no flags libcurl does not guess a scheme, so an address without one is rejected here.
    CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
    if (rc != CURLUE_OK) return base::Errorf("build request: parse %q: %s", url, curl_url_strerror(rc));
  }
  custody::HttpRequest request;
  request.method = "GET";
  request.url = url;
  if (!bearer.empty()) request.headers.push_back({"Authorization", "Bearer " + bearer});
  request.max_body = kMaxBody;
  request.max_error_body = kMaxErrorBody;
  request.timeout = limit;
  base::Result<custody::HttpResponse> response = custody::DefaultHttpClient().Do(base::Background(), request);
  if (!response.ok()) return base::Errorf("GET %s: %w", url, response.error());
  // Redirects are not followed, so a 302 ends up here as an error along with 4xx and 5xx answers.
  if (response->status < 200 || response->status > 299) {
    return base::Errorf("GET %s returned %d: %s", url, response->status, base::TrimWhiteSpace(response->body));
  }
  return std::move(response->body);
}

int runConformanceWith(const std::vector<std::string>& args, logging::Writer& out, logging::Writer& err,
                       const ConformanceLookup& lookup, const base::Result<providercatalog::Catalog>& catalog,
                       std::chrono::milliseconds http_limit) {
  const bool json = std::find(args.begin(), args.end(), "--json") != args.end();
  const std::string web(voice::DruboWebOrigin());
  const std::string providers_url = firstOption(args, "--providers-url").value_or(web + "/api/v1/providers.json");
  const std::string static_url = firstOption(args, "--static-voices-url").value_or(web + "/data/voices.json");
  const std::string live_url =
      firstOption(args, "--live-voices-url").value_or(std::string(voice::DruboEndpoint()) + "/v1/voices");

  std::string key;
  base::Error credential_error;
  // Three outcomes matter later: a key, no key, or a broken store. An empty lookup function, which
  // would throw if called, counts as no key, and so does a stored but empty key.
  if (lookup) {
    base::Result<std::string> found = lookup(base::Background(), "drubo");
    if (found.ok()) {
      key = *found;
    } else if (!base::Is(found.error(), credentials::ErrCredentialAbsent())) {
      // Kept instead of returned, because drift must still be checked and takes precedence over
      // this error.
      credential_error = found.error();
    }
  }

  // A failure before the live list is known ends the check without a report.
  auto early = [&](const base::Error& failure) {
    writeLine(err, ux::Error(failure.message()));
    if (credential_error) {
      writeLine(err, ux::Error(credential_error.message()));
      return 3;
    }
    return 2;
  };
  // Checked after the credential lookup, so an unreadable store still turns this failure into
  // status 3.
  if (!catalog.ok()) return early(base::Errorf("load provider catalog: %w", catalog.error()));
  base::Result<std::string> body = httpGetBody(providers_url, "", http_limit);
  if (!body.ok()) return early(base::Errorf("fetch drubo providers: %w", body.error()));
  base::Result<std::vector<DruboProviderRecord>> records = parseProviders(*body, providers_url);
  if (!records.ok()) return early(records.error());
  // Folded and without repeats: ids "Mystery" and "mystery" count as one live provider, and blank
  // ids are dropped.
  std::set<std::string> live;
  for (const DruboProviderRecord& r : *records) {
    std::string id = folded(r.id);
    if (!id.empty()) live.insert(std::move(id));
  }
  // Against an empty set every expected spelling would look missing, so a changed document shape
  // would be reported as drift everywhere.
  if (live.empty()) {
    return early(base::Errorf(
        "no live Drubo providers parsed from %s (empty or unrecognized envelope); refusing to report mass drift",
        providers_url));
  }

  ConformanceReport report;
  report.providers_url = providers_url;
  report.live_provider_count = static_cast<int64_t>(live.size());
  for (const DriftFailure& want : gatherExpectedDruboSpellings(*catalog)) {
    // Both sides are folded for the comparison, while the failure keeps the catalogue's own
    // spelling.
    if (!live.count(folded(want.drubo_spelling))) report.failures.push_back(want);
  }
  for (const DruboProviderRecord& r : *records) {
    // Walks the raw records and not the set, so a provider listed twice is warned about twice,
    // each time with the name from that listing. Blank ids are passed over.
    if (base::TrimWhiteSpace(r.id).empty() || catalog->Get(r.id)) continue;
    report.warnings.push_back({r.id, r.name});
  }
  base::Error reconciliation_error;
  if (!credential_error) {
    if (key.empty()) {
      ReconciliationReport skipped;
      skipped.skipped = true;
      skipped.reason = "drubo credential absent in custody; zarnu-custody set drubo";
      report.reconciliation = skipped;
    } else {
      base::Result<ReconciliationReport> rec = buildReconciliation(*catalog, static_url, live_url, key, http_limit);
      if (rec.ok()) {
        report.reconciliation = std::move(*rec);
      } else {
        reconciliation_error = rec.error();
      }
    }
  }
  report.ok = report.failures.empty();
  // Written before any status is chosen, so a consumer of the JSON gets the report even when the
  // run ends with 1, 2 or 3 from here on.
  if (json) (void)writePretty(out, report);
  writeHumanReport(report, err);
  // Drift returns first, and a pending credential or reconciliation error is then not printed.
  if (!report.failures.empty()) return 1;
  if (credential_error) {
    writeLine(err, ux::Error(credential_error.message()));
    return 3;
  }
  // Cannot coincide with a credential error, since the comparison is only tried when the lookup
  // did not fail.
  if (reconciliation_error) {
    writeLine(err, ux::Error(reconciliation_error.message()));
    return 2;
  }
  return 0;
}

int runProvidersConformance(const std::vector<std::string>& args, logging::Writer& out, logging::Writer& err,
                            const ConformanceLookup& lookup) {
  return runConformanceWith(args, out, err, lookup, providercatalog::Load(), kConformanceHTTPLimit);
}

}  // namespace tools::cmd
