/*
 * Extracts one scene with a model provider, commits the resulting claims and prints what was
 * committed, retried and dropped. Execute refuses bad arguments and a build without a commit
 * before it opens anything. It then opens the provider, the prompts and the two deciders in turn,
 * hands them to the publisher and formats the publication it gets back.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/stage1extractscene.h"

#include "base/flags.h"
#include "base/format.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/deciders.h"

namespace tools::botcmd::commands {

namespace stage1 = ::tools::bot::stage1;

// Builds the whole report in memory so that the caller writes it in one call. Relations precede
// claims, and the tests rely on that order. A dropped entity Zorblax becomes: Dropped entity
// "Zorblax": and the reason, with the quotes coming from %q.
std::string stageOneSceneReport(const stage1::StageOneScenePublication& publication) {
  std::string report = base::Sprintf("Stage 1 scene claims committed: %s (sequence %d)\n", publication.change.id,
                                     publication.change.seq);
  if (publication.retried) report += base::Sprintf("Retried once after: %s\n", publication.retried->Error());
  for (const stage1::DroppedRelation& r : publication.dropped_relations) {
    report += base::Sprintf("Dropped relation %s -[%s]-> %s: %s\n", r.relation.from, r.relation.relation, r.relation.to,
                            r.reason);
  }
  for (const stage1::DroppedClaim& c : publication.dropped_claims) {
    report += base::Sprintf("Dropped %s %q: %s\n", c.kind, c.name, c.reason);
  }
  return report;
}

base::Error StageOneExtractSceneCommand::Execute(const base::Context& ctx, const CommandOptions& /*options*/) {
  std::string provider_name, model, api_key;
  base::FlagSet fs("stage1-extract-scene");
  fs.String("provider", &provider_name, "ollama", "configured provider");
  fs.String("model", &model, "", "model name");
  fs.String("api-key", &api_key, "", "provider API key");
  if (base::Error err = fs.Parse(args_)) return base::Errorf("stage1-extract-scene flags: %w", err);
  if (fs.Args().size() != 2) return base::Error::New("stage1-extract-scene needs package path and scene ID");
  const std::string& path = fs.Args()[0];
  const std::string& scene_id = fs.Args()[1];
  // Version and commit are both passed to the publisher below; a build without a commit stops
  // here, before a key is looked up or a provider is opened.
  if (build_.commit.empty())
    return base::Error::New("stage1-extract-scene needs a build with injected commit provenance");
  auto deps = cc_.Deps ? cc_.Deps : std::make_shared<const Dependencies>();
  // A key given by flag wins and skips the lookup, so a failing lookup cannot stop a run that
  // brings its own key.
  if (api_key.empty()) {
    base::Result<std::string> key = ResolveProviderAPIKey(deps.get(), ctx, provider_name);
    if (!key.ok()) return base::Errorf("resolve Stage 1 provider: %w", key.error());
    api_key = *key;
  }
  if (model.empty()) model = deps->ResolveDefaultModel(provider_name);
  base::Result<std::shared_ptr<providers::Provider>> provider =
      deps->MustOpenProvider(ctx, provider_name, api_key, model);
  if (!provider.ok()) return base::Errorf("open Stage 1 provider: %w", provider.error());
  // Closes the provider on every return from here on, including the early errors below. It holds a
  // raw pointer, which is sound because provider is declared earlier and so destroyed later. The
  // result of Close is dropped.
  struct closer {
    providers::Provider* p;
    ~closer() { (void)p->Close(); }
  } close_provider{provider->get()};
  base::Result<std::shared_ptr<tools::bot::PromptRegistry>> registry = deps->MustOpenRegistry();
  if (!registry.ok()) return base::Errorf("open Stage 1 prompt registry: %w", registry.error());
  base::Result<std::shared_ptr<stage1::StageOnePresence>> presence = StageOnePresence(deps.get(), ctx, provider_name);
  if (!presence.ok()) return base::Errorf("open Stage 1 presence decisions: %w", presence.error());
  base::Result<std::shared_ptr<stage1::StageOneClassifier>> classifier =
      StageOneClassifier(deps.get(), ctx, provider_name);
  if (!classifier.ok()) return base::Errorf("open Stage 1 classification: %w", classifier.error());
  base::Result<stage1::StageOneScenePublication> publication = stage1::PublishStageOneSceneClaims(
      ctx, **presence, **classifier, path, scene_id, *provider, **registry, build_.version, build_.commit);
  if (!publication.ok()) return base::Errorf("stage1-extract-scene: %w", publication.error());
  std::shared_ptr<logging::Writer> out = cc_.Writer ? cc_.Writer : processStdout();
  // The claims are already committed here. A failed write returns an error but undoes nothing, and
  // running the scene again is then refused as already extracted.
  if (base::Error err = out->Write(stageOneSceneReport(*publication))) {
    return base::Errorf("write Stage 1 scene result: %w", err);
  }
  return {};
}

}  // namespace tools::botcmd::commands
