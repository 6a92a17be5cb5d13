/*
 * Runs the lookups and refusal sentences against the real embedded catalogue rather than a
 * fixture. Expectations are therefore of two kinds: fixed ids and sentences that must not change,
 * and values recomputed from the loaded catalogue where its content may be edited freely.
 */
#include "zarnud/internal/settings/providers.h"

#include <gtest/gtest.h>

namespace zarnud::settings {
namespace {

TEST(Providers, CatalogueLoads) {
  // Stops here on a load failure and prints its message, since the remaining checks would only
  // report empty lists.
  ASSERT_FALSE(CatalogLoadError()) << CatalogLoadError().message();
  std::vector<Provider> all = ListProviders();
  ASSERT_EQ(all.size(), LoadedCatalog().providers.size());
  EXPECT_EQ(all.front().ID, LoadedCatalog().providers.front().id);
  EXPECT_FALSE(Configurations().empty());
  EXPECT_EQ(TaskLabels().size(), 8u);
  EXPECT_EQ(TaskLabel("decision.same_entity"), "Same Entity");
  // A task outside the table comes back as its own id.
  EXPECT_EQ(TaskLabel("media.other"), "media.other");
}

TEST(Providers, Lookups) {
  // Spaces and capitals are ignored by the lookup, and the returned ID is the catalogue's
  // spelling.
  std::optional<Provider> p = GetProvider("  OpenRouter ");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->ID, "openrouter");
  EXPECT_EQ(GetProvider("aws-polly")->ID, "polly");
  EXPECT_FALSE(GetProvider("no-such-provider"));
  ASSERT_TRUE(ResolveProvider("openrouter_api_key"));
  EXPECT_EQ(ResolveProvider("openrouter_api_key")->ID, "openrouter");
  EXPECT_FALSE(ResolveProvider("   "));
  EXPECT_TRUE(RunsLocally("ollama"));
  EXPECT_FALSE(RunsLocally("openrouter"));
  EXPECT_FALSE(RunsLocally("no-such-provider"));
  // Holds either way: the model must be listed if the provider lists any, and a catalogue without
  // models for it passes too.
  EXPECT_TRUE(p->Measured("typesafe/jev-1.13") || !p->Offered());
  if (p->Offered()) {
    EXPECT_TRUE(p->Measured(p->Models.front().ID + ":latest"));
    EXPECT_FALSE(p->Measured(p->Models.front().ID + ":other"));
  }
  std::optional<Provider> ollama = GetProvider("ollama");
  ASSERT_TRUE(ollama && ollama->Offered());
  // Another provider's model must not count as measured here, which shows that the search stays
  // within one provider's list.
  EXPECT_FALSE(p->Measured(ollama->Models.front().ID));
  Provider none;
  none.HealthPath = "none";
  EXPECT_TRUE(none.DeclaresNoHealthEndpoint());
  EXPECT_FALSE(Provider{}.DeclaresNoHealthEndpoint());
  // With no models listed, even an empty name finds no match.
  EXPECT_FALSE(Provider{}.Measured(""));
}

TEST(Providers, ServiceRemediation) {
  std::optional<Remediation> r = ServiceRemediation(" SYNTH-KITTEN ");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->text.empty());
  // Repeats the first-match rule on the raw catalogue: the first provider of the service with a
  // remediation supplies both text and link, hence the break after one comparison.
  for (const providercatalog::Provider& p : LoadedCatalog().providers) {
    if (p.service_id != "synth-kitten" || p.remediation.empty()) continue;
    EXPECT_EQ(r->text, p.remediation);
    if (p.guidance) {
      EXPECT_EQ(r->url, p.guidance->setup_url.empty() ? p.guidance->docs_url : p.guidance->setup_url);
    }
    break;
  }
  EXPECT_FALSE(ServiceRemediation("no-such-service"));
  EXPECT_FALSE(ServiceRemediation(" "));
}

TEST(Providers, RefusalTexts) {
  // "acme" is not in the catalogue, so its rows show the text as passed, while the "openrouter"
  // rows show the title. The row with a quote in the name covers escaping.
  struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      {NoModelSelectedReason("openrouter", "analysis.text"),
       "OpenRouter has no model selected — choose one in Settings > Routing > Analysis"},
      {NoModelSelectedReason("acme", "media.other"),
       "acme has no model selected — choose one in Settings > Routing > media.other"},
      {CannotRenderSpeechReason("acme"),
       "acme cannot render speech here — choose a model in Settings > Routing > Speech Generation"},
      {AppleSiliconOnlyReason("acme"),
       "acme runs only on Apple Silicon — choose another model in Settings > Routing > Speech Generation"},
      {SpeechEnvironmentMissingReason("acme"),
       "acme needs its speech environment, which is not built — set up Riruz Evazaz in Settings > On-device engines"},
      {NoSpeechCheckpointReason("acme"),
       "acme has no speech checkpoint downloaded — download a Qwen3-TTS checkpoint in Settings > On-device engines"},
      {UnknownProviderReason("a\"b", "media.voice"),
       "Unknown provider \"a\\\"b\" — choose one in Settings > Routing > Speech Generation"},
      {DoesNotOfferReason("openrouter", "media.music"),
       "OpenRouter does not offer Music — choose one in Settings > Routing > Music"},
      {UnmeasuredReason("openrouter", "x/y"), "x/y has not been measured on OpenRouter — choose a listed model"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Providers, ServedForm) {
  std::optional<Provider> p = GetProvider("ollama");
  ASSERT_TRUE(p);
  base::Result<std::string> json = jsonx::Marshal(*p);
  ASSERT_TRUE(json.ok());
  // Pins the start of the served object, and with it the order of the first two keys.
  EXPECT_TRUE(json->starts_with("{\"id\":\"ollama\",\"title\":")) << *json;
  // A search over the whole text, so the word may not appear in a key or in any value of this
  // provider.
  EXPECT_EQ(json->find("billing"), std::string::npos);
  EXPECT_EQ(json->find("aliases"), std::string::npos);
}

}  // namespace
}  // namespace zarnud::settings
