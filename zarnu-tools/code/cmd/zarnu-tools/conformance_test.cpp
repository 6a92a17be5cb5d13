// The conformance check against the drubo gateway stand-in, run in process
// with the catalogue, the credential lookup and the HTTP limit injected.
#include "zarnu-tools/code/cmd/zarnu-tools/conformance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/timescale_testing.h"
#include "credentials/resolver.h"
#include "providercatalog/embedded.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/cmd/zarnu-tools/drubo_standin_testing.h"
#include "zarnu-tools/code/src/common/logging/capture_testing.h"

namespace tools::cmd {
namespace {

using namespace std::chrono_literals;
using Route = DruboStandIn::Route;

// Matches what the embedded catalogue dispatches: with this list there is neither drift nor an
// unmapped provider. A catalogue change that adds or drops a gateway spelling means updating this
// list and the counts in the tests below.
const char kShippedLive[] = R"([{"id":"aws-polly"},{"id":"azure-speech"},{"id":"qwen3-tts"}])";
// Repeats the program's wording on purpose, since the tests compare whole output lines.
const char kReason[] = "drubo credential absent in custody; zarnu-custody set drubo";

// Wraps the absent-credential error with %w, as a real resolver may, so the check has to look
// through the wrapping to recognise it.
ConformanceLookup NoCredential() {
  return [](const base::Context&, const std::string&) -> base::Result<std::string> {
    return base::Errorf("resolve drubo credential: %w", credentials::ErrCredentialAbsent());
  };
}

// Does not wrap the absent-credential error, so the check must treat it as a broken store and not
// as a missing key.
ConformanceLookup Unreadable() {
  return [](const base::Context&, const std::string&) -> base::Result<std::string> {
    return base::Error::New("custody store unavailable: mode is 0644");
  };
}

// The lambda holds its own copy of the key, so it outlives the argument. It also verifies that the
// check asks for the gateway's credential and no other.
ConformanceLookup Key(std::string key) {
  return [key](const base::Context&, const std::string& provider) -> base::Result<std::string> {
    EXPECT_EQ(provider, "drubo");
    return key;
  };
}

// A voice list naming these providers.
std::string Voices(const std::vector<std::string>& providers) {
  // Voices({"polly"}) gives {"voices":[{"id":"v0","providerId":"polly"}]}. Ids are numbered by
  // position, so a repeated provider still has distinct voices. Names are inserted without
  // escaping and must not contain quotes or backslashes.
  std::string doc = R"({"voices":[)";
  for (size_t i = 0; i < providers.size(); ++i) {
    doc +=
        (i ? "," : "") + std::string(R"({"id":"v)") + std::to_string(i) + R"(","providerId":")" + providers[i] + "\"}";
  }
  return doc + "]}";
}

// The starting code of -1 is no status the check returns, so an outcome that was never filled in
// cannot pass for a result.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
  // The JSON report, when one was written.
  std::optional<std::map<std::string, jsonx::RawValue>> Report() const {
    std::map<std::string, jsonx::RawValue> r;
    // Both an empty stream and text that is not a JSON object give no report, so a test that needs
    // one asserts Report() first.
    if (out.empty() || jsonx::Unmarshal(out, &r)) return std::nullopt;
    return r;
  }
  // A member of the report in compact form; "<absent>" without one.
  std::string Member(const std::string& key) const {
    std::optional<std::map<std::string, jsonx::RawValue>> r = Report();
    if (!r || !r->count(key)) return "<absent>";
    // Compact form lets a test compare a nested member as one string, independent of the
    // indentation that the pretty printer adds.
    return *jsonx::Marshal(r->at(key));
  }
};

class ConformanceTest : public ::testing::Test {
 protected:
  ConformanceTest() { gw_.Set(DruboStandIn::kProviders, DruboStandIn::Document(kShippedLive)); }

  // All three URLs are overridden, so no request goes to the default gateway addresses.
  std::vector<std::string> Args(bool json = true) const {
    std::vector<std::string> args = {"--providers-url",     gw_.URL(DruboStandIn::kProviders),
                                     "--static-voices-url", gw_.URL(DruboStandIn::kStaticVoices),
                                     "--live-voices-url",   gw_.URL(DruboStandIn::kLiveVoices)};
    if (json) args.push_back("--json");
    return args;
  }

  // The defaults use the embedded catalogue and the normal time limit; tests replace one or both.
  // The two streams are captured separately, which lets a test tell the JSON from the human
  // report.
  Outcome Run(const ConformanceLookup& lookup, const std::vector<std::string>& args,
              const base::Result<providercatalog::Catalog>& catalog = providercatalog::Load(),
              std::chrono::milliseconds limit = kConformanceHTTPLimit) {
    logging::CaptureWriter out, err;
    int code = runConformanceWith(args, out, err, lookup, catalog, limit);
    return Outcome{code, out.Text(), err.Text()};
  }
  Outcome Run(const ConformanceLookup& lookup) { return Run(lookup, Args()); }

  // The argument is the number of distinct folded ids, not the number of records in the document.
  std::string Header(int live) const {
    return "Drubo conformance — " + std::to_string(live) + " live providers from " + gw_.URL(DruboStandIn::kProviders) +
           "\n";
  }

  // The constructor argument is the key that the live voice list demands; another one is answered
  // with 401.
  DruboStandIn gw_{"k-123"};
};

TEST_F(ConformanceTest, ConformantWithoutACredential) {
  Outcome o = Run(NoCredential(), Args(false));
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "");
  // The whole stream is compared, so an extra line would fail too. The reconciliation line has no
  // mark in front because a skipped comparison is neither a success nor a warning.
  EXPECT_EQ(o.err, Header(3) + "✓ no dispatched gateway spelling has disappeared\nReconciliation: " + kReason + "\n");

  Outcome json = Run(NoCredential());
  EXPECT_EQ(json.code, 0);
  EXPECT_EQ(json.err, o.err) << "the human report still goes to the error stream";
  // Pins member order, indentation and the final newline. Empty failures and warnings are still
  // written as [], while the empty provider lists of the skipped reconciliation are left out.
  EXPECT_EQ(json.out, "{\n  \"ok\": true,\n  \"providers_url\": \"" + gw_.URL(DruboStandIn::kProviders) +
                          "\",\n  \"live_provider_count\": 3,\n  \"failures\": [],\n  \"warnings\": [],\n"
                          "  \"reconciliation\": {\n    \"skipped\": true,\n    \"reason\": \"" +
                          kReason + "\"\n  }\n}\n");
}

TEST_F(ConformanceTest, ProviderDocumentsThatListNobodyAreRefused) {
  // Three ways to end with no usable id: an empty array, an object without a "providers" member,
  // and records whose id is missing or blank.
  for (const char* doc : {"[]", R"({"items":[{"id":"aws-polly"}]})", R"([{"name":"no id"},{"id":"  "}])"}) {
    SCOPED_TRACE(doc);
    gw_.Set(DruboStandIn::kProviders, DruboStandIn::Document(doc));
    Outcome o = Run(NoCredential());
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.out, "") << "no report, not even with --json";
    EXPECT_EQ(o.err, "✗ no live Drubo providers parsed from " + gw_.URL(DruboStandIn::kProviders) +
                         " (empty or unrecognized envelope); refusing to report mass drift\n");
  }
  // The same early path after a credential error exits 3 with both lines.
  Outcome o = Run(Unreadable());
  EXPECT_EQ(o.code, 3);
  EXPECT_NE(o.err.find("✗ no live Drubo providers parsed"), std::string::npos);
  EXPECT_NE(o.err.find("\n✗ custody store unavailable: mode is 0644\n"), std::string::npos) << o.err;
}

TEST_F(ConformanceTest, DriftAndTheCredentialStore) {
  // Case and blanks do not make drift.
  gw_.Set(DruboStandIn::kProviders,
          DruboStandIn::Document(R"({"providers":[{"id":" AWS-Polly "},{"id":"Azure-Speech"},{"id":"QWEN3-TTS"}]})"));
  // Uses the object form with padded, mixed-case ids, which covers the envelope branch and the
  // folding together.
  EXPECT_EQ(Run(NoCredential()).code, 0);

  gw_.Set(DruboStandIn::kProviders, DruboStandIn::Document(R"([{"id":"aws-polly"},{"id":"qwen3-tts"}])"));
  Outcome drift = Run(Unreadable());
  EXPECT_EQ(drift.code, 1) << "drift wins over an unavailable credential store";
  // The text ends after the failure line: the store error is not mentioned when drift decides the
  // status.
  EXPECT_EQ(drift.err, Header(2) +
                           "✗ 1 gateway spelling(s) dispatched by the catalog are missing from Drubo:\n"
                           "  ✗ azure (gateway_alias spelling \"azure-speech\") no longer served by Drubo\n");
  ASSERT_TRUE(drift.Report());
  EXPECT_EQ(drift.Member("failures"),
            R"([{"canonical_id":"azure","drubo_spelling":"azure-speech","kind":"gateway_alias"}])");
  // A broken store leaves the member out altogether, unlike a missing key, which writes a skipped
  // one.
  EXPECT_FALSE(drift.Report()->count("reconciliation"));

  gw_.Set(DruboStandIn::kProviders, DruboStandIn::Document(kShippedLive));
  Outcome store = Run(Unreadable());
  // The same lookup with a conformant list: without drift the store error decides the status, and
  // its line follows the report.
  EXPECT_EQ(store.code, 3);
  EXPECT_EQ(store.err, Header(3) +
                           "✓ no dispatched gateway spelling has disappeared\n"
                           "✗ custody store unavailable: mode is 0644\n");
  ASSERT_TRUE(store.Report());
  EXPECT_FALSE(store.Report()->count("reconciliation"));
}

TEST_F(ConformanceTest, ReconciliationWithAStoredKey) {
  // "polly" here and "aws-polly" in the live list fold to one provider, so neither side reports
  // it. "KittenTTS" comes back in lower case as its canonical id.
  gw_.Set(DruboStandIn::kStaticVoices, DruboStandIn::Document(Voices({"polly", "KittenTTS", "zeta", "polly"})));
  gw_.Set(DruboStandIn::kLiveVoices, DruboStandIn::Document(Voices({"aws-polly", "elevenlabs", "alpha"})));
  Outcome drift = Run(Key("k-123"));
  // Differences between the two voice lists are a warning only and leave the status at 0. Both
  // lists are printed sorted, so alpha precedes elevenlabs although it was served after it.
  EXPECT_EQ(drift.code, 0);
  EXPECT_EQ(drift.err, Header(3) +
                           "✓ no dispatched gateway spelling has disappeared\n"
                           "! Reconciliation drift: 2 static-only, 2 live-only provider(s)\n"
                           "  - kittentts present in static voices.json but not live /v1/voices\n"
                           "  - zeta present in static voices.json but not live /v1/voices\n"
                           "  + alpha present in live /v1/voices but not static voices.json\n"
                           "  + elevenlabs present in live /v1/voices but not static voices.json\n");
  ASSERT_TRUE(drift.Report());
  EXPECT_EQ(drift.Member("reconciliation"),
            R"({"skipped":false,"static_only":["kittentts","zeta"],"live_only":["alpha","elevenlabs"]})");
  std::map<std::string, std::string> bearer;
  for (const DruboStandIn::Request& r : gw_.Requests()) {
    auto it = r.headers.find("Authorization");
    // A request without the header is recorded as an empty string, so the expectations below can
    // tell no header from a wrong one.
    bearer[r.path] = it == r.headers.end() ? "" : it->second;
  }
  // The key may go to the live voice list only; the other two documents are fetched without
  // credentials.
  EXPECT_EQ(bearer[DruboStandIn::kLiveVoices], "Bearer k-123");
  EXPECT_EQ(bearer[DruboStandIn::kStaticVoices], "");
  EXPECT_EQ(bearer[DruboStandIn::kProviders], "");

  gw_.Set(DruboStandIn::kLiveVoices, DruboStandIn::Document(Voices({"Polly", "kittentts", "zeta"})));
  Outcome agree = Run(Key("k-123"), Args(false));
  EXPECT_EQ(agree.code, 0);
  EXPECT_NE(agree.err.find("✓ Reconciliation: static voices.json and live /v1/voices agree on providers\n"),
            std::string::npos)
      << agree.err;

  // The wrong key: the live list refuses it.
  Outcome refused = Run(Key("wrong"));
  // The static list is fetched first and still succeeds, so the 401 can only come from the live
  // list.
  EXPECT_EQ(refused.code, 2);
  EXPECT_NE(refused.err.find("✗ reconciliation: fetch live voices: GET " + gw_.URL(DruboStandIn::kLiveVoices) +
                             " returned 401: {\"error\":\"unauthorized\"}\n"),
            std::string::npos)
      << refused.err;

  const std::string long_body(10000, 'x');
  // The leading blanks show the order of the steps: the body is cut to 4096 bytes first and
  // trimmed afterwards, which leaves 4094.
  gw_.Set(DruboStandIn::kStaticVoices, DruboStandIn::Document("  upstream broke " + long_body, 500));
  Outcome broken = Run(Key("k-123"));
  EXPECT_EQ(broken.code, 2);
  ASSERT_TRUE(broken.Report()) << "a reconciliation error still writes the report";
  EXPECT_FALSE(broken.Report()->count("reconciliation"));
  const std::string line =
      "✗ reconciliation: fetch static voices: GET " + gw_.URL(DruboStandIn::kStaticVoices) + " returned 500: ";
  const size_t at = broken.err.find(line);
  ASSERT_NE(at, std::string::npos) << broken.err;
  // The body contains no newline, so the first one after the prefix ends the message, and the
  // difference gives the length of the quoted body.
  const std::string body = broken.err.substr(at + line.size(), broken.err.find('\n', at) - at - line.size());
  EXPECT_EQ(body.rfind("upstream broke xxx", 0), 0u);
  EXPECT_EQ(body.size(), 4096u - 2) << "at most 4096 bytes of an error body, trimmed";
}

TEST_F(ConformanceTest, UnmappedLiveProvidersAreWarnedPerListing) {
  gw_.Set(DruboStandIn::kProviders, DruboStandIn::Document(R"([{"id":"aws-polly"},{"id":"azure-speech"},)"
                                                           R"({"id":"qwen3-tts"},{"id":"Mystery","name":"M"},)"
                                                           R"({"id":"Mystery"}])"));
  Outcome o = Run(NoCredential());
  EXPECT_EQ(o.code, 0);
  const std::string warning =
      "! Drubo provider \"Mystery\" is unmapped — no catalog provider folds to it (voice merge-catalog skips its "
      "voices)\n";
  // Searching for the line twice in a row proves both that the warning repeats and that nothing is
  // printed between the two.
  EXPECT_NE(o.err.find(warning + warning), std::string::npos) << o.err;
  ASSERT_TRUE(o.Report());
  EXPECT_EQ(o.Member("warnings"), R"([{"drubo_id":"Mystery","name":"M"},{"drubo_id":"Mystery"}])");
  // Five records but four providers, since the repeated id counts once here even though it is
  // warned about twice.
  EXPECT_EQ(o.Member("live_provider_count"), "4");
}

TEST_F(ConformanceTest, AnInjectedCatalogueWithAliasesAndPassthroughModels) {
  providercatalog::Catalog c;
  auto provider = [](const char* id, std::map<std::string, std::string> gateway,
                     std::vector<std::string> aliases = {}) {
    // Only the fields that the check reads are filled in; the rest of the provider keeps its
    // defaults.
    providercatalog::Provider p;
    p.id = id;
    p.gateway_aliases = std::move(gateway);
    p.aliases = std::move(aliases);
    return p;
  };
  // "Dup" and "dup" are one spelling after folding, owned by alpha because it comes first. The
  // gateway's own provider must stay last, because its models are attached through back().
  c.providers = {provider("alpha", {{"drubo", "Dup"}}), provider("beta", {{"drubo", "dup"}}),
                 provider("gamma", {{"drubo", "gw-only"}}), provider("polly", {}, {"aws-polly"}),
                 provider("drubo", {})};
  providercatalog::Model m1, m2, m3;
  m1.id = "AWS-Polly";
  m2.id = "Mystery-Model";
  m3.id = "DUP";
  c.providers.back().models = {m1, m2, m3};
  gw_.Set(DruboStandIn::kProviders, DruboStandIn::Document(R"([{"id":"gw-only"}])"));

  Outcome o = Run(NoCredential(), Args(), c);
  EXPECT_EQ(o.code, 1);
  ASSERT_TRUE(o.Report());
  // "DUP" is absent because alpha's alias already claimed it, and gamma is absent because
  // "gw-only" is live. Aliases come before passthrough models, in catalogue order.
  EXPECT_EQ(o.Member("failures"),
            R"([{"canonical_id":"alpha","drubo_spelling":"Dup","kind":"gateway_alias"},)"
            R"({"canonical_id":"polly","drubo_spelling":"AWS-Polly","kind":"passthrough"},)"
            R"({"canonical_id":"mystery-model","drubo_spelling":"Mystery-Model","kind":"passthrough"}])");
  EXPECT_EQ(o.Member("warnings"), R"([{"drubo_id":"gw-only"}])") << "a gateway alias is no catalogue id or alias";

  // The catalogue error ends the run before any request is made, so the provider list set above
  // plays no part.
  Outcome unloadable = Run(NoCredential(), Args(), base::Error::New("broken catalogue"));
  EXPECT_EQ(unloadable.code, 2);
  EXPECT_EQ(unloadable.err, "✗ load provider catalog: broken catalogue\n");
  EXPECT_EQ(unloadable.out, "");
}

TEST_F(ConformanceTest, TheHTTPClientCutsStallsAndRedirects) {
  // A 9 MiB document is cut at 8 MiB and no longer parses.
  std::string huge = R"([{"id":"aws-polly","name":")" + std::string(9u << 20, 'n') + R"("}])";
  gw_.Set(DruboStandIn::kProviders, DruboStandIn::Document(huge));
  Outcome cut = Run(NoCredential());
  EXPECT_EQ(cut.code, 2);
  // rfind with position 0 is a prefix test; the parser's own wording after the prefix is left
  // open.
  EXPECT_EQ(cut.err.rfind("✗ parse drubo providers (" + gw_.URL(DruboStandIn::kProviders) + "): ", 0), 0u)
      << cut.err.substr(0, 200);

  // The stall is far longer than the 200 ms limit passed below. Finishing in under half of it
  // shows that the client gave up and did not wait for the answer.
  const std::chrono::milliseconds stall = base::ScaledBound(20s);
  gw_.Set(DruboStandIn::kProviders, DruboStandIn::Stalled(stall));
  const auto start = std::chrono::steady_clock::now();
  Outcome stalled = Run(NoCredential(), Args(), providercatalog::Load(), 200ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, stall / 2);
  EXPECT_EQ(stalled.code, 2);
  EXPECT_EQ(stalled.err.rfind("✗ fetch drubo providers: GET " + gw_.URL(DruboStandIn::kProviders) + ": ", 0), 0u)
      << stalled.err;

  // The live list redirects elsewhere: not followed, so the key never
  // reaches the other server.
  DruboStandIn other("k-123");
  // The second server accepts the same key and serves a matching voice list, so following the
  // redirect would end in success and the test would notice.
  other.Set(DruboStandIn::kLiveVoices, DruboStandIn::Document(Voices({"polly"})));
  gw_.Set(DruboStandIn::kProviders, DruboStandIn::Document(kShippedLive));
  gw_.Set(DruboStandIn::kStaticVoices, DruboStandIn::Document(Voices({"polly"})));
  gw_.Set(DruboStandIn::kLiveVoices, DruboStandIn::Redirect(other.URL(DruboStandIn::kLiveVoices)));
  Outcome redirected = Run(Key("k-123"));
  EXPECT_EQ(redirected.code, 2);
  // The status is reported as it came, and the empty text after the colon is the empty body of the
  // redirect.
  EXPECT_NE(redirected.err.find("✗ reconciliation: fetch live voices: GET " + gw_.URL(DruboStandIn::kLiveVoices) +
                                " returned 302: \n"),
            std::string::npos)
      << redirected.err;
  // No request at all arrived there, which is a stronger check than looking for a missing header.
  EXPECT_TRUE(other.Requests().empty());

  // The blank in the host and the control character make the URL unparsable, so the call fails
  // before anything is sent and carries the "build request" prefix instead of "GET".
  base::Result<std::string> bad = httpGetBody("http://exa mple.test/\x01", "", 1s);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message().rfind("build request: ", 0), 0u) << bad.error().message();
}

}  // namespace
}  // namespace tools::cmd
