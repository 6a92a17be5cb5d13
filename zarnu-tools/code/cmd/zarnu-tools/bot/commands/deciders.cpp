/*
 * Builds the three deciders through one shared path. Each public function first tries the
 * dependency table's opener, then the offline answer for "mock", and otherwise calls buildClient
 * with a row of words that sets its messages, its capability and whether it routes. The functions
 * differ mainly in what they make of a catalogue without a measured record: no decider, an
 * unmeasured gate or an error.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/deciders.h"

#include "base/format.h"
#include "providercatalog/embedded.h"

namespace tools::botcmd::commands {

namespace {

// What each builder names in its messages.
struct builderWords {
  // Used as a format string, so it must keep exactly one %w for the cause.
  const char* find;        // step 4 prefix
  const char* route;       // "" for no routing, else the short capability
  const char* capability;  // the endpoint's capability
  const char* credential;  // "ties", "presence", "classification"
};

constexpr builderWords kTie{"find the decision model for ties: %w", "", "decision.classify", "ties"};
constexpr builderWords kPresence{"find the presence record: %w", "presence", "decision.presence", "presence"};
constexpr builderWords kClassify{"find the decision model for classification: %w", "classify", "decision.classify",
                                 "classification"};

// The measured record and the client for it, or why there is none.
struct builtClient {
  // When set, record is left default and client null, so callers must test this flag or accept a
  // null client.
  bool no_record = false;  // the catalogue has no measured presence record
  ::providercatalog::MeasuredModel record;
  std::shared_ptr<decision::Client> client;
};

// Runs in a fixed order and stops at the first failure: load, find the record, route, address,
// resolve the key, make the client. With several things wrong, the earliest step decides the
// message.
base::Result<builtClient> buildClient(const Dependencies* deps, const base::Context& ctx,
                                      const deciderCatalog& catalog, const builderWords& words) {
  base::Result<::providercatalog::Catalog> loaded = catalog.Load();
  if (!loaded.ok()) return base::Errorf("load provider catalog: %w", loaded.error());
  base::Result<::providercatalog::MeasuredModel> record = stage1::PresenceRecord(*loaded);
  builtClient out;
  if (!record.ok()) {
    // A missing record is an answer for ties ("") and presence, but an error for classification.
    // The string_view makes this compare text, not pointers. Other failures, such as two matching
    // records, are errors for all three.
    if (base::Is(record.error(), stage1::ErrNoPresenceRecord()) && words.route != std::string_view("classify")) {
      out.no_record = true;
      return out;
    }
    return base::Errorf(words.find, record.error());
  }
  out.record = *record;
  if (*words.route != '\0') {
    decision::Router router(catalog.Capabilities);
    // The routed name is not used; the step matters for its error, which reports a provider that
    // lacks the capability.
    if (base::Result<std::string> routed = router.Route(out.record.provider, words.route); !routed.ok()) {
      return base::Errorf("route %s: %w", words.capability, routed.error());
    }
  }
  // Address and key both belong to the record's provider, not to the one the analysis runs on. For
  // an analysis on "openai" the key asked for is still the record's.
  base::Result<std::string> endpoint = catalog.Endpoint(out.record.provider, words.capability);
  if (!endpoint.ok()) return base::Errorf("address %s: %w", out.record.provider, endpoint.error());
  base::Result<std::string> key = ResolveProviderAPIKey(deps, ctx, out.record.provider);
  if (!key.ok()) {
    return base::Errorf("resolve %s credential for %s: %w", out.record.provider, words.credential, key.error());
  }
  auto client = std::make_shared<decision::HTTPClient>(*endpoint, *key, out.record.model);
  client->SetTokenBudget(decision::kTokenBudget);
  out.client = std::move(client);
  return out;
}

}  // namespace

// Load is a closure, so making this default argument reads no catalogue. The "mock" and
// table-opener paths return without calling it.
deciderCatalog shippedDeciderCatalog() {
  deciderCatalog c;
  c.Load = [] { return ::providercatalog::Load(); };
  c.Capabilities = std::make_shared<decision::CatalogLookup>();
  c.Endpoint = [](std::string_view provider, std::string_view capability) {
    return decision::Endpoint(provider, capability);
  };
  return c;
}

base::Result<std::shared_ptr<decision::Client>> TieDecider(const Dependencies* deps, const base::Context& ctx,
                                                           const std::string& provider,
                                                           const deciderCatalog& catalog) {
  // The table's opener is tried before the "mock" test, so it decides for "mock" as well, and its
  // result or error is returned unchanged.
  if (deps && deps->OpenTieDecider) return deps->OpenTieDecider(ctx, provider);
  if (provider == "mock") return std::shared_ptr<decision::Client>();
  base::Result<builtClient> built = buildClient(deps, ctx, catalog, kTie);
  if (!built.ok()) return built.error();
  // Null when no_record was set, because buildClient returns before making a client. Callers must
  // check the pointer as well as ok().
  return built->client;
}

base::Result<std::shared_ptr<stage1::StageOnePresence>> StageOnePresence(const Dependencies* deps,
                                                                         const base::Context& ctx,
                                                                         const std::string& provider,
                                                                         const deciderCatalog& catalog) {
  using Gate = std::shared_ptr<stage1::StageOnePresence>;
  if (deps && deps->OpenStageOnePresence) return deps->OpenStageOnePresence(ctx, provider);
  if (provider == "mock") return Gate(std::make_shared<stage1::unmeasuredPresence>());
  base::Result<builtClient> built = buildClient(deps, ctx, catalog, kPresence);
  if (!built.ok()) return built.error();
  // Has to come before NewMeasuredPresence, which would otherwise be given a null client and a
  // default record.
  if (built->no_record) return Gate(std::make_shared<stage1::unmeasuredPresence>());
  base::Result<std::shared_ptr<stage1::MeasuredPresence>> gate =
      stage1::NewMeasuredPresence(built->client, built->record);
  if (!gate.ok()) return base::Errorf("open measured presence: %w", gate.error());
  return Gate(*gate);
}

base::Result<std::shared_ptr<stage1::StageOneClassifier>> StageOneClassifier(const Dependencies* deps,
                                                                             const base::Context& ctx,
                                                                             const std::string& provider,
                                                                             const deciderCatalog& catalog) {
  using Classifier = std::shared_ptr<stage1::StageOneClassifier>;
  if (deps && deps->OpenStageOneClassifier) return deps->OpenStageOneClassifier(ctx, provider);
  if (provider == "mock") return Classifier(std::make_shared<stage1::keepExtractedKinds>());
  base::Result<builtClient> built = buildClient(deps, ctx, catalog, kClassify);
  if (!built.ok()) return built.error();
  // No no_record test is needed: for this row buildClient turns a missing record into an error, so
  // the client is set here.
  return Classifier(stage1::NewDecisionClassifier(built->client, built->record.provider));
}

}  // namespace tools::botcmd::commands
