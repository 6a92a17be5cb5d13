/*
 * Checks the cache, the capability rules, the two ways of building a list, the refresh pass and
 * the fallbacks of discovery. Lambdas stand in for the connection test, so no provider is
 * contacted, and a clock moved by hand makes expiry exact. Two sample providers, one local and one
 * hosted, feed most cases. Within a test the steps share one cache and build on each other, so
 * their order matters.
 */
#include "zarnud/internal/modelsync/modelsync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/format.h"
#include "credentials/resolver.h"

namespace zarnud::modelsync {
namespace {

using namespace std::chrono_literals;

// Reduces a list to its ids in order, so one comparison checks both membership and sequence.
std::vector<std::string> ids(const std::vector<ModelDetail>& models) {
  std::vector<std::string> out;
  for (const ModelDetail& m : models) out.push_back(m.ID);
  return out;
}

settings::Provider localServer() {
  settings::Provider p;
  p.ID = "ollama";
  p.ConnectionType = "local_server";
  // The spaces and capitals make CanListModels depend on normalizing the path before it compares
  // the ending.
  p.HealthPath = " /API/Tags ";
  // Decision and text capabilities are interleaved, so the expected lists show both the filtering
  // and the kept order.
  p.Capabilities = {"decision.presence", "analysis.text", "chat.project", "decision.same_entity"};
  p.Models = {{"llama3", "Llama 3", "Meta", {"analysis.text"}, {}, true}};
  return p;
}

settings::Provider hosted() {
  settings::Provider p;
  p.ID = "openai";
  p.ConnectionType = "api";
  p.HealthPath = "/v1/models";
  p.Capabilities = {"analysis.text", "media.voice"};
  // The second model has an empty name and no capabilities, which lets the merge test tell a
  // catalogue copy from a listed model.
  p.Models = {{"gpt-x", "GPT X", "OpenAI", {"analysis.text"}, {}, true}, {"gpt-y", "", "", {}, {}, false}};
  return p;
}

// A test's answer: ok or not, the error text, the models listed.
ConnectionTestResult result(bool ok, std::string error, std::vector<DiscoveredModel> models) {
  ConnectionTestResult r;
  r.OK = ok;
  r.Error = std::move(error);
  r.Models = std::move(models);
  return r;
}

// A wall clock the test moves by hand.
struct FakeClock {
  base::Time now{1'800'000'000, 0, 0};
  base::Clock clock() {
    // The function captures this object's address, so the FakeClock must outlive the cache and
    // stay in place. Changes to now are seen on the next read.
    return [this] { return now; };
  }
};

// Follows one entry through failure, success, expiry and removal; each step relies on the state
// the previous one left.
TEST(CacheTest, FreshnessFailuresAndForgetting) {
  FakeClock t;
  Cache cache(t.clock());
  EXPECT_FALSE(cache.Listed("ollama"));
  EXPECT_FALSE(cache.Fresh("ollama"));
  // A failure before any success leaves a zero entry: not listed, not fresh.
  auto [failed, has_models] = cache.SetFailure("ollama", "down");
  EXPECT_FALSE(has_models);
  EXPECT_EQ(failed.sync_error, "down");
  EXPECT_FALSE(cache.Listed("ollama"));
  EXPECT_FALSE(cache.Fresh("ollama"));

  Entry ok = cache.SetSuccess("ollama", {{"a", "", "", {}, {}, false}});
  EXPECT_EQ(ok.synced_at, t.now);
  EXPECT_EQ(ok.sync_error, "");
  ASSERT_TRUE(cache.Listed("ollama"));
  EXPECT_EQ(ids(*cache.Listed("ollama")), std::vector<std::string>{"a"});
  // One second short of the default ttl of 300.
  t.now = base::Add(t.now, 299s);
  EXPECT_TRUE(cache.Fresh("ollama"));
  // A later failure keeps the list and the time, and does not renew it.
  std::tie(failed, has_models) = cache.SetFailure("ollama", "timeout");
  EXPECT_TRUE(has_models);
  EXPECT_EQ(failed.synced_at, ok.synced_at);
  // The total is now exactly 300 seconds since the success, where freshness ends. Had the failure
  // at 299 renewed the time, the entry would still be fresh here. Listed ignores age, so it keeps
  // answering.
  t.now = base::Add(t.now, 1s);
  EXPECT_FALSE(cache.Fresh("ollama"));
  EXPECT_TRUE(cache.Listed("ollama"));
  cache.Forget("ollama");
  EXPECT_FALSE(cache.Get("ollama"));
  EXPECT_FALSE(cache.Listed("ollama"));
}

TEST(ListingTest, WhoListsAndWhatCapabilitiesAModelGets) {
  EXPECT_TRUE(CanListModels(localServer()));
  EXPECT_TRUE(ListsLocalModels(localServer()));
  settings::Provider run_by_daemon = localServer();
  // A service id is enough to take a server out of local listing, although its path still
  // qualifies.
  run_by_daemon.ServiceID = "synth-kitten";
  EXPECT_FALSE(ListsLocalModels(run_by_daemon));
  for (const char* id : {"polly", "drubo"}) {
    settings::Provider p = localServer();
    p.ID = id;
    EXPECT_FALSE(CanListModels(p)) << id;
  }
  // A health path without a listing ending rules a provider out even when its id is allowed.
  settings::Provider none = hosted();
  none.HealthPath = "none";
  EXPECT_FALSE(CanListModels(none));

  const settings::Provider p = localServer();
  struct Case {
    const char* id;
    std::vector<std::string> want;
  } cases[] = {
      {"Kokoro-TTS", {"media.voice"}}, {"whisper-large", {"media.voice"}},
      {"dall-e-3", {"media.image"}},   {"nomic-embed-text", {"embedding"}},
      {"llama-guard", {"embedding"}},  {"qwen3:8b", {"analysis.text", "chat.project"}},
  };
  // "Kokoro-TTS" needs the lower-casing to match "tts", and "nomic-embed-text" hits "embed" before
  // any text rule applies. "qwen3:8b" matches no word, so it gets the provider's text capabilities
  // without the decision ones.
  for (const Case& c : cases) EXPECT_EQ(InferModelCapabilities(c.id, p), c.want) << c.id;
  settings::Provider no_text = p;
  no_text.Capabilities = {"decision.presence"};
  // With no text capability to offer, the fallback is everything the provider has.
  EXPECT_EQ(InferModelCapabilities("qwen3", no_text), std::vector<std::string>{"decision.presence"});

  // "decision" comes first and so do its two capabilities. "vlm" repeats what "llm" added, the two
  // embedding spellings collapse into one, and "tools" adds nothing.
  EXPECT_EQ(DeclaredCapabilities({"decision", "llm", "vlm", "embeddings", "embedding", "tools"}, p),
            (std::vector<std::string>{"decision.presence", "decision.same_entity", "analysis.text", "chat.project",
                                      "embedding"}));
  EXPECT_TRUE(DeclaredCapabilities({}, p).empty());
}

TEST(ListingTest, LocalServersShowWhatIsInstalledHostedOnesMergeTheCatalogue) {
  // Covers the three states of declared types: absent, present but empty, and present with a known
  // type.
  std::vector<DiscoveredModel> found = {
      {"llama3:latest", "llama3:latest", std::nullopt},
      {"bge-embed", "bge", std::vector<std::string>{}},
      {"phi", "phi", std::vector<std::string>{"decision"}},
  };
  std::vector<ModelDetail> installed = InstalledModels(found, localServer());
  ASSERT_EQ(ids(installed), (std::vector<std::string>{"llama3:latest", "bge-embed", "phi"}));
  EXPECT_EQ(installed[0].Name, "Llama 3");  // the catalogue's name, matched with ":latest"
  EXPECT_EQ(installed[0].Capabilities, (std::vector<std::string>{"analysis.text", "chat.project"}));
  EXPECT_EQ(installed[0].Publisher, "");           // nothing else comes from the catalogue
  EXPECT_TRUE(installed[1].Capabilities.empty());  // declared, but nothing known
  EXPECT_EQ(installed[2].Capabilities, (std::vector<std::string>{"decision.presence", "decision.same_entity"}));

  std::vector<ModelDetail> merged =
      MergeWithCatalog({{"gpt-y", "listed name", std::nullopt}, {"tts-1", "TTS", std::nullopt}}, hosted());
  // Listed models come first in listing order, then "gpt-x", the catalogue model that was not
  // listed. "gpt-y" appears once although both sides have it.
  ASSERT_EQ(ids(merged), (std::vector<std::string>{"gpt-y", "tts-1", "gpt-x"}));
  EXPECT_EQ(merged[0].Name, "");  // the catalogue's name wins, even an empty one
  EXPECT_EQ(merged[1].Capabilities, std::vector<std::string>{"media.voice"});
  EXPECT_EQ(merged[2].Publisher, "OpenAI");
}

TEST(RefreshTest, LocalServersOnlyAndAStoppedServerIsForgotten) {
  FakeClock t;
  Cache cache(t.clock());
  std::vector<std::string> asked;
  bool up = true;
  // Captures by reference, so flipping up later changes what the same function answers.
  ConnectionTest test = [&](const base::Context&, const settings::Provider& p) -> base::Result<ConnectionTestResult> {
    asked.push_back(p.ID);
    if (!up) return result(false, "connection refused", {});
    return result(true, "", {{"qwen3", "qwen3", std::nullopt}});
  };
  RefreshOnce(base::Background(), cache, {hosted(), localServer()}, test);
  // The hosted provider comes first in the list yet is not asked, which shows that the pass skips
  // it and continues.
  EXPECT_EQ(asked, std::vector<std::string>{"ollama"});
  ASSERT_TRUE(cache.Listed("ollama"));
  EXPECT_EQ(ids(*cache.Listed("ollama")), std::vector<std::string>{"qwen3"});
  EXPECT_EQ(cache.Get("ollama")->synced_at, t.now);

  up = false;
  Entry down = DiscoverLocalModels(base::Background(), cache, localServer(), test);
  EXPECT_EQ(down.sync_error, "connection refused");
  EXPECT_TRUE(down.models.empty());
  // The entry is gone altogether, unlike a hosted failure, which would keep the models.
  EXPECT_FALSE(cache.Get("ollama"));
  // An error of the test itself (no credential) is a failure too.
  cache.SetSuccess("ollama", {});
  test = [](const base::Context&, const settings::Provider&) -> base::Result<ConnectionTestResult> {
    return base::Errorf("custody: credential absent");
  };
  EXPECT_EQ(DiscoverLocalModels(base::Background(), cache, localServer(), test).sync_error,
            "custody: credential absent");
  // The success stored just before had no models but was synced, so Listed would have returned an
  // empty list; its absence proves the entry was erased.
  EXPECT_FALSE(cache.Listed("ollama"));
}

TEST(DiscoverTest, WhereAListComesFrom) {
  FakeClock t;
  Cache cache(t.clock());
  // The lambda below returns whatever this variable holds at the time, so each step sets the
  // provider's next answer by assigning it.
  base::Result<ConnectionTestResult> answer = result(true, "", {{"gpt-z", "Z", std::nullopt}});
  int tests = 0;
  ConnectionTest test = [&](const base::Context&, const settings::Provider&) {
    ++tests;
    return answer;
  };
  auto discover = [&](const settings::Provider& p, bool force) {
    base::Result<Discovery> d = DiscoverModels(base::Background(), cache, p, force, test);
    // The message is evaluated only when the check fails, so error() is not called on a good
    // result.
    EXPECT_TRUE(d.ok()) << d.error().message();
    return d.ok() ? *d : Discovery{};
  };
  // A hosted provider's listing merges the catalogue; within five minutes
  // it is served from the cache unless forced.
  Discovery live = discover(hosted(), false);
  EXPECT_EQ(live.source, "live");
  EXPECT_EQ(ids(live.models), (std::vector<std::string>{"gpt-z", "gpt-x", "gpt-y"}));
  EXPECT_EQ(live.synced_at, t.now);
  t.now = base::Add(t.now, 60s);
  EXPECT_EQ(discover(hosted(), false).source, "cached");
  // The count is still one: the second call at 60 seconds was answered without a listing.
  EXPECT_EQ(tests, 1);
  // A failed listing keeps the earlier list, with the failure's text.
  answer = result(false, "HTTP 503", {});
  // Forced because the entry is only 60 seconds old; otherwise the cache would answer and the
  // failure would not be reached.
  Discovery kept = discover(hosted(), true);
  EXPECT_EQ(kept.source, "cached");
  EXPECT_EQ(kept.sync_error, "HTTP 503");
  EXPECT_EQ(kept.synced_at, live.synced_at);
  // Without any earlier list: the catalogue, and the default text for an
  // empty listing.
  cache.Forget("openai");
  answer = result(true, "", {});
  // This stores an entry with an error but no sync time. It is not fresh, so the unforced calls
  // below still run the test.
  Discovery empty = discover(hosted(), false);
  EXPECT_EQ(empty.source, "catalog");
  EXPECT_EQ(empty.sync_error, "provider returned no models");
  EXPECT_EQ(ids(empty.models), (std::vector<std::string>{"gpt-x", "gpt-y"}));
  // No stored credential: the catalogue without a sync error; any other
  // error of the test: its text; a failed token refresh leaves discovery.
  answer = base::Errorf("providerprobe: openai credential: %w", credentials::ErrCredentialAbsent());
  EXPECT_EQ(discover(hosted(), false).sync_error, "");
  answer = base::Errorf("providerprobe: openai: provider not in catalog");
  // An error that is neither of the two credential kinds becomes the sync error of a catalogue
  // answer.
  EXPECT_EQ(discover(hosted(), false).sync_error, "providerprobe: openai: provider not in catalog");
  answer = base::Errorf("providerprobe: openai credential: %w", credentials::ErrTokenRefreshFailed());
  // Calls DiscoverModels directly because the discover helper expects success.
  EXPECT_FALSE(DiscoverModels(base::Background(), cache, hosted(), false, test).ok());
  Discovery never_fails = DiscoverModelsCached(base::Background(), cache, hosted(), false, test);
  EXPECT_EQ(never_fails.source, "catalog");
  EXPECT_EQ(ids(never_fails.models), (std::vector<std::string>{"gpt-x", "gpt-y"}));
  EXPECT_EQ(never_fails.sync_error, "providerprobe: openai credential: token refresh failed");
  // A provider that cannot list is never asked.
  settings::Provider polly = hosted();
  polly.ID = "polly";
  tests = 0;
  EXPECT_EQ(discover(polly, true).source, "catalog");
  // Even a forced call returns the catalogue before reaching the test, as the provider's id is
  // excluded.
  EXPECT_EQ(tests, 0);
  // A local server lists what is installed, or nothing once it stops.
  answer = result(true, "", {{"qwen3", "qwen3", std::nullopt}});
  // The catalogue's "llama3" is absent: a local list holds only what the server reported.
  EXPECT_EQ(ids(discover(localServer(), false).models), std::vector<std::string>{"qwen3"});
  answer = result(false, "connection refused", {});
  // Forced, since the success just stored is still fresh.
  Discovery stopped = discover(localServer(), true);
  EXPECT_EQ(stopped.source, "live");
  EXPECT_TRUE(stopped.models.empty());
  EXPECT_EQ(stopped.sync_error, "connection refused");
}

}  // namespace
}  // namespace zarnud::modelsync
