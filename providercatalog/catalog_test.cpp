/*
 * Tests the embedded catalogue, the lookups and rules of Catalog, and the decoding and checking of
 * configurations. The embedded data is checked through counts and known entries, so editing that
 * data can require changes here. The rule tests are tables: a valid base is changed in one respect
 * and the exact error message compared, with an empty message standing for success. As Validate
 * returns the first broken rule, a changed case must break nothing that is checked earlier.
 */
#include "providercatalog/catalog.h"

#include <gtest/gtest.h>

#include <functional>

#include "providercatalog/configuration.h"
#include "providercatalog/embedded.h"

namespace providercatalog {
namespace {

// EXPECT is used because the ASSERT macros return without a value and so can't stand in a function
// that returns one. The reference returned points into the result Cached hands out, so that result
// has to outlive the test using it.
const Catalog& embedded() {
  const base::Result<Catalog>& c = Cached();
  EXPECT_TRUE(c.ok()) << c.error().message();
  return *c;
}

TEST(EmbeddedCatalog, PassesAndHasItsContent) {
  base::Result<Catalog> c = Load();
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->providers.size(), 25u);
  EXPECT_EQ(c->measured_models.size(), 1u);
  EXPECT_EQ(c->catalog_version, "2026.10.0");
  base::Result<std::vector<Configuration>> configs = EmbeddedConfigurations();
  ASSERT_TRUE(configs.ok()) << configs.error().message();
  // An ASSERT, because index 1 is read below and a shorter list must end the test first.
  ASSERT_EQ(configs->size(), 2u);
  for (const Configuration& cfg : *configs) EXPECT_FALSE(ValidateConfiguration(*c, cfg)) << cfg.id;
  EXPECT_EQ((*configs)[1].Capabilities().front(), "analysis.text");
  for (const Provider& p : c->providers) {
    EXPECT_FALSE(p.description.empty()) << p.id;
    EXPECT_FALSE(p.remediation.empty()) << p.id;
  }
  // Unknown members are ignored, and names match without regard to case.
  base::Result<Catalog> lenient = LoadText(R"({"Schema_Version":1,"catalog_version":"x","extra":1,"providers":[]})");
  EXPECT_TRUE(lenient.ok());
}

TEST(EmbeddedCatalog, Lookups) {
  const Catalog& c = embedded();
  struct Case {
    const char* in;
    const char* canonical;
    bool found;
  };
  // Canonical folds case and trims but doesn't exchange "_" and "-", so AWS_POLLY is found only
  // because the catalogue lists a name with the underscore. The last two cases show the two ways
  // to miss: an unknown name comes back normalised, a blank one comes back empty.
  for (const Case& k : std::vector<Case>{{"  OpenRouter \t", "openrouter", true},
                                         {"AWS_POLLY", "polly", true},
                                         {" No-Such ", "no-such", false},
                                         {"   ", "", false}}) {
    EXPECT_EQ(c.Canonical(k.in), k.canonical) << k.in;
    EXPECT_EQ(c.Get(k.in).has_value(), k.found) << k.in;
  }
  // The argument is resolved to the provider as an alias; the result is the gateway's own spelling
  // from gateway_aliases, which happens to be the same text.
  EXPECT_EQ(c.GatewayAlias("aws-polly", "drubo").value_or(""), "aws-polly");
  EXPECT_FALSE(c.GatewayAlias("openai", "drubo"));
  EXPECT_TRUE(
      c.Measured("openrouter", "TypeSafe", "typesafe/jev-1.13", "typesafe/jev-1.13-20260917", "presence-3990549aefbb"));
  // Only the case of the provider differs from the call above, which shows that Measured doesn't
  // normalise it.
  EXPECT_FALSE(
      c.Measured("OpenRouter", "TypeSafe", "typesafe/jev-1.13", "typesafe/jev-1.13-20260917", "presence-3990549aefbb"));
  // FindModel accepts the provider in another case but needs the model id exactly, as the next
  // line shows.
  ASSERT_NE(FindModel("OpenRouter", "typesafe/jev-1.13"), nullptr);
  EXPECT_EQ(FindModel("openrouter", "TypeSafe/Jev-1.13"), nullptr);
  EXPECT_EQ(ProviderKind("typesafe").value_or(""), "decision");
  EXPECT_EQ(ProviderKind("aws-polly").value_or(""), "tts");
  EXPECT_FALSE(ProviderKind("nope"));
}

// The smallest provider that passes Validate: without a base_url, health_path has to be "none".
// Using the id as title as well keeps the title from being empty.
Provider provider(const std::string& id) {
  Provider p;
  p.id = id;
  p.title = id;
  p.kind = "llm";
  p.health_path = "none";
  return p;
}

TEST(Catalog, Validate) {
  struct Case {
    const char* name;
    std::function<void(Catalog&)> change;
    const char* message;
  };
  // Some cases sit on the edge of a rule. The report digest has the right length but upper-case
  // letters, while the holdout digest is too short, so both checks of the digest test are reached.
  // The alias "A" on provider a is valid because a provider may repeat its own name.
  std::vector<Case> cases = {
      {"valid", [](Catalog&) {}, ""},
      {"schema", [](Catalog& c) { c.schema_version = 0; }, "providercatalog: schema_version is unset"},
      {"version", [](Catalog& c) { c.catalog_version = ""; }, "providercatalog: catalog_version is empty"},
      {"empty id", [](Catalog& c) { c.providers[1].id = ""; }, "providercatalog: provider at index 1 has empty id"},
      {"title", [](Catalog& c) { c.providers[0].title = ""; }, "providercatalog: provider \"a\" has empty title"},
      {"kind", [](Catalog& c) { c.providers[0].kind = ""; }, "providercatalog: provider \"a\" has invalid kind \"\""},
      {"connection", [](Catalog& c) { c.providers[0].connection_type = "lan"; },
       "providercatalog: provider \"a\" has invalid connection_type \"lan\""},
      {"billing", [](Catalog& c) { c.providers[0].fallback.billing = "cheap"; },
       "providercatalog: provider \"a\" has invalid billing \"cheap\""},
      {"base without health",
       [](Catalog& c) {
         // Both fields change, since a base_url together with the helper's "none" would be valid.
         c.providers[0].base_url = "http://x";
         c.providers[0].health_path = "";
       },
       "providercatalog: provider \"a\" has a base_url but no health_path; declare a path or \"none\""},
      {"no base no health", [](Catalog& c) { c.providers[0].health_path = ""; },
       "providercatalog: provider \"a\" has no base_url, so no endpoint can be formed; declare one or health_path "
       "\"none\""},
      {"chat url", [](Catalog& c) { c.providers[0].chat_url = "ftp://x/chat"; },
       "providercatalog: provider \"a\" has chat_url \"ftp://x/chat\", which is not an absolute http(s) URL"},
      {"capability unserved",
       [](Catalog& c) {
         c.providers[0].capabilities = {"media.voice"};
         // The model list must not be empty, or the capability check would be skipped and the case
         // would pass.
         c.providers[0].models = {Model{"m", "", "", {"analysis.text"}, {}, false, 0, 0, 0, false}};
       },
       "providercatalog: provider \"a\" offers capability \"media.voice\" but none of its models serves it"},
      {"capabilities without models", [](Catalog& c) { c.providers[0].capabilities = {"anything"}; }, ""},
      {"gateway spelling",
       [](Catalog& c) {
         c.providers[0].gateway_aliases = {{"drubo", ""}};
       },
       "providercatalog: provider \"a\" has an empty gateway spelling for gateway \"drubo\""},
      {"duplicate", [](Catalog& c) { c.providers[1].id = "A"; },
       "providercatalog: duplicate provider id \"A\" (also \"a\")"},
      {"empty alias", [](Catalog& c) { c.providers[0].aliases = {""}; },
       "providercatalog: provider \"a\" has an empty alias"},
      {"alias collides", [](Catalog& c) { c.providers[0].aliases = {"B"}; },
       "providercatalog: alias \"B\" of provider \"a\" collides with \"b\""},
      {"own alias", [](Catalog& c) { c.providers[0].aliases = {"A"}; }, ""},
      {"measured field", [](Catalog& c) { c.measured_models[0].build = ""; },
       "providercatalog: measured model at index 0 is missing a field"},
      {"cutoff", [](Catalog& c) { c.measured_models[0].cutoff = 1.5; },
       "providercatalog: measured model at index 0 has cutoff 1.5 outside [0, 1]"},
      {"report digest", [](Catalog& c) { c.measured_models[0].report_sha256 = std::string(64, 'A'); },
       "providercatalog: measured model at index 0 has an invalid report_sha256"},
      {"holdout digest", [](Catalog& c) { c.measured_models[0].holdout_report_sha256 = "abc"; },
       "providercatalog: measured model at index 0 has an invalid holdout_report_sha256"},
      {"unknown provider", [](Catalog& c) { c.measured_models[0].provider = "zz"; },
       "providercatalog: measured model at index 0 names unknown provider \"zz\""},
      {"repeated tuple",
       [](Catalog& c) {
         c.measured_models.push_back(c.measured_models[0]);
         // The evidence version and cutoff differ from the first entry, yet the entry is still a
         // repeat because neither is part of the tuple.
         c.measured_models[1].evidence_version = "other";
         c.measured_models[1].cutoff = 0.5;
       },
       "providercatalog: measured model at index 1 repeats a measurement tuple"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The catalogue is built anew for each case, so one change can't leak into the next.
    Catalog c;
    c.schema_version = 1;
    c.catalog_version = "1";
    c.providers = {provider("a"), provider("b")};
    // The values follow the declaration order of MeasuredModel, so "p" is the policy version and
    // "a" the provider, which must be one of the two above. Reordering the struct's fields would
    // silently shift them.
    MeasuredModel m{"p", "a", "r", "m", "b", "pv", "ev", 0.5, std::string(64, 'a'), std::string(64, 'b')};
    c.measured_models = {m};
    k.change(c);
    EXPECT_EQ(c.Validate().message(), k.message);
  }
}

TEST(Configuration, DecodeAndValidate) {
  // Leaves the object open until the end, so extra has to start with a comma and mustn't close the
  // object itself. The trailing-data case breaks this on purpose: its text closes the record early
  // and leaves "{}" behind it.
  auto cfg = [](const std::string& extra) {
    return R"({"kind":"zarnu-configuration","version":1,"id":"x","title":"X")" + extra + "}";
  };
  // "é" takes two bytes in UTF-8, so the accepted summary is 280 characters but 560 bytes. A limit
  // that counted bytes would fail this case.
  std::string summary280, summary281;
  for (int i = 0; i < 280; ++i) summary280 += "é";
  summary281 = summary280 + "é";
  struct Case {
    std::string text;
    const char* message;
  };
  // An empty routes object is accepted, while a missing one and null give the same error. The
  // message "*" stands for a failure of which only the start is compared.
  std::vector<Case> cases = {
      {cfg(R"(,"routes":{})"), ""},
      {cfg(""), "providercatalog: configuration \"x\" has no routes"},
      {cfg(R"(,"routes":null)"), "providercatalog: configuration \"x\" has no routes"},
      {cfg(R"(,"routes":{}} {)"), "providercatalog: configuration: trailing data after the record"},
      {cfg(R"(,"routes":{},"extra":1)"), "*"},
      {cfg(R"(,"summary":")" + summary280 + R"(","routes":{})"), ""},
      {cfg(R"(,"summary":")" + summary281 + R"(","routes":{})"),
       "providercatalog: configuration \"x\" summary is 281 characters, over 280"},
      {R"({"kind":"other","version":1,"id":"x","title":"X","routes":{}})",
       "providercatalog: configuration kind \"other\", want \"zarnu-configuration\""},
      {R"({"kind":"zarnu-configuration","version":2,"id":"x","title":"X","routes":{}})",
       "providercatalog: configuration version 2, want 1"},
      {R"({"kind":"zarnu-configuration","version":1,"id":" ","title":"X","routes":{}})",
       "providercatalog: configuration has an empty id"},
      {cfg(R"(,"routes":{"media.voice":{"provider":"p","model":""}})"),
       "providercatalog: configuration \"x\" route \"media.voice\" is incomplete"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    base::Result<Configuration> c = DecodeConfiguration(k.text);
    if (std::string(k.message).empty()) {
      EXPECT_TRUE(c.ok()) << c.error().message();
    } else if (std::string(k.message) == "*") {
      ASSERT_FALSE(c.ok());
      // rfind with position 0 can match only at the start, so this tests for the prefix without
      // fixing the wording after it.
      EXPECT_EQ(c.error().message().rfind("providercatalog: configuration: ", 0), 0u);
    } else {
      ASSERT_FALSE(c.ok());
      EXPECT_EQ(c.error().message(), k.message);
    }
  }
  const Catalog& cat = embedded();
  struct Route3 {
    const char* cap;
    const char* provider;
    const char* model;
    const char* message;
  };
  // The first case uses an alias that Get resolves, which shows that a route must name the
  // provider by its id. The others go one step further each: a known provider without the model,
  // then a listed model that doesn't serve the capability.
  for (const Route3& r : std::vector<Route3>{
           {"media.voice", "aws-polly", "x",
            "providercatalog: configuration \"x\" route \"media.voice\": unknown provider \"aws-polly\""},
           {"media.voice", "openai", "gpt-9",
            "providercatalog: configuration \"x\" route \"media.voice\": provider \"openai\" does not list model "
            "\"gpt-9\""},
           {"media.voice", "openai", "gpt-6-luna",
            "providercatalog: configuration \"x\" route \"media.voice\": model \"gpt-6-luna\" does not serve "
            "\"media.voice\""},
       }) {
    // Dereferencing without a check relies on this text decoding, which the first case of the
    // table above covers. Its empty routes object is what makes *c.routes usable on the next line.
    Configuration c = *DecodeConfiguration(cfg(R"(,"routes":{})"));
    (*c.routes)[r.cap] = Route{r.provider, r.model};
    EXPECT_EQ(ValidateConfiguration(cat, c).message(), r.message);
  }
  // The same valid record twice: each decodes alone, so only the check across the list can fail.
  base::Result<std::vector<Configuration>> dup =
      DecodeConfigurations("[" + cfg(R"(,"routes":{})") + "," + cfg(R"(,"routes":{})") + "]");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().message(), "providercatalog: duplicate configuration id \"x\"");
  EXPECT_TRUE(DecodeConfigurations("[]")->empty());
}

}  // namespace
}  // namespace providercatalog
