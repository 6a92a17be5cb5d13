// The decision-model deciders of the analyses: the tie decider (ties of a
// character, place mentions), the stage-one presence gate and the stage-one
// claim classifier. Each is the dependency table's own opener when it has
// one; for the provider "mock" an offline decider that reads nothing;
// otherwise a decision client for the catalogue's single measured
// decision-model record, whichever provider the analysis itself runs on. The
// catalogue is read afresh on every call through a deciderCatalog, which
// tests fill with their own. Building sends nothing. Command thread only.
//
//   base::Result<std::shared_ptr<decision::Client>> tie = TieDecider(deps.get(), ctx, run->ProviderName);
//   if (!tie.ok()) return tie.error();   // *tie may be null: no decider
#ifndef TOOLS_BOTCMD_COMMANDS_DECIDERS_H_
#define TOOLS_BOTCMD_COMMANDS_DECIDERS_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "providercatalog/catalog.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/command.h"
#include "zarnu-tools/code/src/bot/stage1/classifier.h"
#include "zarnu-tools/code/src/bot/stage1/presence.h"
#include "zarnu-tools/code/src/decision/client.h"

namespace tools::botcmd::commands {

namespace decision = ::tools::decision;
namespace stage1 = ::tools::bot::stage1;

// Where the builders read the decision model: the catalogue, the capability
// lists the router asks, and a provider's decision endpoint.
struct deciderCatalog {
  std::function<base::Result<::providercatalog::Catalog>()> Load;
  std::shared_ptr<decision::CatalogSource> Capabilities;
  std::function<base::Result<std::string>(std::string_view provider, std::string_view capability)> Endpoint;
};

// The shipped catalogue: the embedded catalogue loaded afresh, the
// process's capability lists and endpoints.
deciderCatalog shippedDeciderCatalog();

// The tie decider; null without error for "mock" and when the catalogue has
// no measured presence record. Errors: "load provider catalog: %w", "find
// the decision model for ties: %w", "address %s: %w", "resolve %s credential
// for ties: %w".
base::Result<std::shared_ptr<decision::Client>> TieDecider(const Dependencies* deps, const base::Context& ctx,
                                                           const std::string& provider,
                                                           const deciderCatalog& catalog = shippedDeciderCatalog());

// The presence gate; unmeasured for "mock" and without a measured record.
// Errors: "load provider catalog: %w", "find the presence record: %w",
// "route decision.presence: %w", "address %s: %w", "resolve %s credential
// for presence: %w", "open measured presence: %w".
base::Result<std::shared_ptr<stage1::StageOnePresence>> StageOnePresence(
    const Dependencies* deps, const base::Context& ctx, const std::string& provider,
    const deciderCatalog& catalog = shippedDeciderCatalog());

// The classifier; the extracted kinds kept for "mock". Errors: "load
// provider catalog: %w", "find the decision model for classification: %w"
// (a missing record included), "route decision.classify: %w", "address %s:
// %w", "resolve %s credential for classification: %w".
base::Result<std::shared_ptr<stage1::StageOneClassifier>> StageOneClassifier(
    const Dependencies* deps, const base::Context& ctx, const std::string& provider,
    const deciderCatalog& catalog = shippedDeciderCatalog());

}  // namespace tools::botcmd::commands

#endif  // TOOLS_BOTCMD_COMMANDS_DECIDERS_H_
