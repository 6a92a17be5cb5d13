/*
 * Tests the provider queries against the process's cached catalogue, and the matching rules and
 * escaping against small catalogues built by hand. The expected models, version and provider count
 * are those of the cached catalogue, so they have to follow its contents when it changes.
 */
#include "zarnu-tools/code/src/providercatalog/catalog.h"

#include <gtest/gtest.h>

#include "providercatalog/embedded.h"

namespace tools::providercatalog {
namespace {

TEST(ToolCatalog, PerProviderAnswers) {
  EXPECT_EQ(DefaultModel("deepseek"), "deepseek-flash");
  EXPECT_EQ(DefaultModel("nosuch"), "");
  EXPECT_EQ(KnownModels("ollama"), (std::vector<std::string>{"hermes3:8b", "gemma4:31b"}));
  EXPECT_TRUE(KnownModels("nosuch").empty());
  EXPECT_TRUE(ModelsAreLocallyInstalled("lmstudio"));
  EXPECT_FALSE(ModelsAreLocallyInstalled("edge-tts"));  // local_cli
  EXPECT_FALSE(ModelsAreLocallyInstalled("openai"));
  // Provider names match whatever their case.
  EXPECT_EQ(ChatURL("openai"), ChatURL("OPENAI"));
  EXPECT_NE(ChatURL("ollama").find("/v1/chat/completions"), std::string::npos);
  EXPECT_EQ(Capabilities("aws-polly").value(), (std::vector<std::string>{"media.voice"}));
  EXPECT_FALSE(Capabilities("nosuch"));
}

TEST(ToolCatalog, ResolveModel) {
  ::providercatalog::Catalog c;
  ::providercatalog::Provider p;
  p.id = "local";
  p.aliases = {"loc"};
  // The ids are prefixes of one another with the shorter ones first, so a match that stopped at
  // the first fitting id would fail the cases below.
  for (const char* id : {"qwen", "qwen3", "qwen3-14b", "llama"}) {
    ::providercatalog::Model m;
    m.id = id;
    p.models.push_back(m);
  }
  c.providers = {p};
  struct Case {
    const char* name;
    const char* id;  // empty: no match
    const char* kind;
  };
  // "qwen3-8b" falls back to "qwen3" because '-' follows that prefix; it does not fit "qwen",
  // where the next character is '3'. "qwenx" and "llama3" extend an id without a separator and so
  // match nothing.
  for (const Case& k : std::vector<Case>{{"qwen3-14b", "qwen3-14b", kMatchExact},
                                         {"qwen3-14b:q4", "qwen3-14b", kMatchFamily},
                                         {"qwen3@latest", "qwen3", kMatchFamily},
                                         {"qwen3-8b", "qwen3", kMatchFamily},
                                         {"qwenx", "", ""},
                                         {"llama3", "", ""}}) {
    SCOPED_TRACE(k.name);
    // The upper-case alias also checks that the provider is found by alias and without regard to
    // case.
    auto m = ResolveModelIn(c, "LOC", k.name);
    if (std::string(k.id).empty()) {
      EXPECT_FALSE(m);
    } else {
      ASSERT_TRUE(m);
      EXPECT_EQ(m->model.id, k.id);
      EXPECT_EQ(m->kind, k.kind);
    }
  }
  EXPECT_EQ(ResolveModel("ollama", "hermes3:8b-q4")->kind, kMatchFamily);
}

TEST(ToolCatalog, MarshalIsTheStandardIndentedForm) {
  base::Result<std::string> text = Marshal(*::providercatalog::Cached());
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->back(), '\n');
  // rfind from position 0 can match only at the start, so this is a prefix test. It pins the
  // two-space indent and the order of the first keys.
  EXPECT_EQ(text->rfind("{\n  \"schema_version\": 1,\n  \"catalog_version\": \"2026.10.0\",", 0), 0u);
  // The printed text must load again, with none of the providers lost.
  base::Result<::providercatalog::Catalog> again = ::providercatalog::LoadText(*text);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(again->providers.size(), 25u);
  ::providercatalog::Catalog html;
  html.schema_version = 1;
  html.catalog_version = "<a&b>";
  EXPECT_NE(Marshal(html)->find("\\u003ca\\u0026b\\u003e"), std::string::npos);
}

}  // namespace
}  // namespace tools::providercatalog
