// The voice group through the built program, as the daemon runs it: a
// temporary home, a custody store with the provider definitions installed,
// documents on standard input and JSON on standard output.
#include "zarnu-tools/code/cmd/zarnu-tools/voice.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "credentials/resolver.h"
#include "providercatalog/embedded.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "voice/catalog.h"
#include "voice/profile.h"
#include "zarnu-tools/code/cmd/zarnu-tools/child_testing.h"
#include "zarnu-tools/code/cmd/zarnu-tools/scratch_testing.h"
#include "zarnu-tools/code/src/credentials/credentials.h"

namespace tools::cmd {
namespace {

// Repeats one digit 64 times after the prefix. Hash('1') and Hash('2') serve as fingerprint and
// key hash throughout, so the claim, release and bind documents for one draft agree with each
// other.
std::string Hash(char digit) { return "sha256:" + std::string(64, digit); }

// A scratch home whose custody store holds the 26 provider definitions.
class VoiceGroupTest : public ::testing::Test {
 protected:
  VoiceGroupTest() : custody_(s_.root() + "/custody.json") {
    // Child processes get the store's path through this map, which leaves the test process's own
    // environment alone. That is why the installation below, which runs in this process, goes
    // through WithCustody.
    s_.env()["ZARNU_CUSTODY_PATH"] = custody_;
    WithCustody([] {
      auto [ids, err] = tools::credentials::Install(base::Background());
      EXPECT_FALSE(err) << err.message();
      EXPECT_EQ(ids.size(), 26u);
    });
  }

  // Runs f with ZARNU_CUSTODY_PATH naming the test's store.
  template <class F>
  void WithCustody(F f) {
    // The value is copied into a string before setenv runs, because the pointer getenv returns may
    // not survive a change to the same variable. The optional keeps "was unset" apart from "was
    // empty".
    const char* old = std::getenv("ZARNU_CUSTODY_PATH");
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("ZARNU_CUSTODY_PATH", custody_.c_str(), 1);
    // The environment belongs to the whole process, so call this only while no other thread of the
    // test is reading or changing it.
    f();
    // A variable that was unset is removed again rather than left empty, so later code sees
    // exactly what was there before.
    if (saved) {
      ::setenv("ZARNU_CUSTODY_PATH", saved->c_str(), 1);
    } else {
      ::unsetenv("ZARNU_CUSTODY_PATH");
    }
  }

  // Puts a provider key into the test's store from inside this process; no voice subcommand is
  // involved. Commands started afterwards find it because their environment names the same file.
  void StoreKey(const std::string& provider, const std::string& key) {
    WithCustody([&] {
      ::credentials::Resolver r(*providercatalog::Load());
      EXPECT_FALSE(r.Store(base::Background(), provider, key));
    });
  }

  // zarnu-tools voice args, with input on standard input when given.
  ChildOutcome Voice(const std::vector<std::string>& args, const std::optional<std::string>& input = std::nullopt) {
    // The argument list is local and the scratch members are only passed on, which lets the
    // concurrency tests call Voice from several threads. Do not change s_.env() while such threads
    // run.
    std::vector<std::string> argv = {ZARNU_TOOLS_BINARY, "voice"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, s_.work(), s_.env(), input);
  }

  // A profile the command printed.
  static voice::Profile Printed(const ChildOutcome& o) {
    // A parse failure is recorded but does not stop the test, so the caller may receive a blank
    // profile. The child's error text is added to the message because a failed command prints
    // nothing to parse.
    voice::Profile p;
    EXPECT_FALSE(jsonx::Unmarshal(o.out, &p)) << o.out << o.err;
    return p;
  }

  // Creates a profile from the JSON document and returns its id.
  std::string Create(const std::string& doc) {
    // Without --voices-dir the profile lands in the default registry under the scratch home, the
    // one VoicesDir() names.
    ChildOutcome o = Voice({"create"}, doc);
    EXPECT_EQ(o.code, 0) << o.err;
    return Printed(o).id;
  }

  std::string VoicesDir() const { return s_.home() + "/.zarnu/voices"; }
  // Returns the raw bytes of the stored registry, so a test can check that a command left the file
  // exactly as it was and not merely equivalent.
  std::string Registry() const { return ReadFile(VoicesDir() + "/profiles.json"); }

  // Must stay declared before custody_: members are initialised in declaration order, and the
  // constructor builds custody_ from s_.root().
  Scratch s_;
  std::string custody_;
};

TEST_F(VoiceGroupTest, DispatchAndUsage) {
  const std::string usage = ReadTestdata("voice_usage.txt");
  // Without this stop, a missing testdata file would give an empty text, and the comparisons below
  // would pass for a command that printed nothing.
  ASSERT_FALSE(usage.empty());
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  // An empty err means the usage is expected on standard output, whatever the status: no words at
  // all gives status 1 with the usage, "help" gives 0 with the same text. "-help" is not one of
  // the help words, so it is treated as an unknown command.
  const std::vector<Case> cases = {
      {{}, 1, ""},
      {{"help"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"-h"}, 0, ""},
      {{"get", "help"}, 0, ""},
      {{"delete", "X", "-h"}, 0, ""},
      {{"-help"}, 1, "✗ unknown voice command: -help\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ChildOutcome o = Voice(c.args);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, c.err.empty() ? usage : "");
  }
  // Checked after all the cases, since "get help" and "delete X -h" name real subcommands that
  // would otherwise have gone to the registry.
  EXPECT_FALSE(Exists(VoicesDir())) << "help touches no registry";
}

TEST_F(VoiceGroupTest, OptionsAndInputs) {
  const std::string other = s_.root() + "/other";
  // The creation order matters: the unfiltered listing below expects One before Two.
  const std::string en = Create(R"({"name":"One","language":"en","provider":"kittentts"})");
  Create(R"({"name":"Two","language":"en-US"})");

  // --voices-dir is looked for only after the id.
  ChildOutcome before = Voice({"get", "--voices-dir", VoicesDir(), en});
  // The word right after "get" is taken as the id even when it looks like an option, so the lookup
  // fails on the text "--voices-dir" itself.
  EXPECT_EQ(before.code, 1);
  EXPECT_EQ(before.err, "✗ voiceGet: voice profile \"--voices-dir\" not found\n");
  EXPECT_EQ(before.out, "");
  ChildOutcome after = Voice({"get", en, "--voices-dir", VoicesDir()});
  EXPECT_EQ(after.code, 0) << after.err;
  EXPECT_EQ(Printed(after).name, "One");

  // Returns the names in printed order, so the comparisons below check the order of the listing as
  // well as its content.
  auto listed = [&](const std::vector<std::string>& args) {
    ChildOutcome o = Voice(args);
    EXPECT_EQ(o.code, 0) << o.err;
    std::vector<voice::Profile> profiles;
    EXPECT_FALSE(jsonx::Unmarshal(o.out, &profiles)) << o.out;
    std::vector<std::string> names;
    for (const voice::Profile& p : profiles) names.push_back(p.name);
    return names;
  };
  // An option with no word after it counts as absent, so nothing is filtered out.
  EXPECT_EQ(listed({"list", "--provider"}), (std::vector<std::string>{"One", "Two"}));
  // The language filter compares whole tags: "en" does not select the profile stored as "en-US".
  EXPECT_EQ(listed({"list", "--language", "en"}), std::vector<std::string>{"One"});
  // The first --provider wins. Had the second been used, "x" would have matched neither profile.
  EXPECT_EQ(listed({"list", "--provider", "kittentts", "--provider", "x"}), std::vector<std::string>{"One"});
  // A directory that does not exist yet lists as an empty array, not as an error. This has to run
  // before the create further down that fills the same directory.
  EXPECT_EQ(Voice({"list", "--voices-dir", other}).out, "[]\n");

  struct Refusal {
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::string err;
  };
  // Each row fails for one reason. Rows about arguments mostly carry a well-formed document, so
  // the words alone are at fault. A repeated member name is refused instead of letting the last
  // one win, voice names are case-sensitive ("bella" is not "Bella"), and claim-candidate reports
  // empty input in its own words, not as "no JSON on stdin".
  const std::vector<Refusal> refusals = {
      {{"create", "x"},
       R"({"name":"n"})",
       "✗ usage: voice create < profile.json (JSON is read from stdin, not argv)\n"},
      {{"update", en, "x"},
       "{}",
       "✗ usage: voice update <profileId> < patch.json (JSON is read from stdin, not argv)\n"},
      {{"update", "--voices-dir"},
       "{}",
       "✗ usage: voice update <profileId> < patch.json (JSON is read from stdin, not argv)\n"},
      {{"create"}, "", "✗ voiceCreate: no JSON on stdin\n"},
      {{"create"}, " \n\t", "✗ voiceCreate: no JSON on stdin\n"},
      {{"create"}, R"({"name":"n","name":"m"})", "✗ parse profile JSON: invalid schema\n"},
      {{"create"}, R"({"description":"no name"})", "✗ name is required\n"},
      {{"create"},
       R"({"name":"n","provider":"kittentts","providerVoiceId":"bella"})",
       "✗ voiceCreate: validate provider voice i d: invalid KittenTTS voice ID \"bella\": expected one of Bella, "
       "Jasper, Luna, Bruno, Rosie, Hugo, Kiki, Leo\n"},
      {{"claim-candidate", en}, "", "✗ candidate admission: invalid input\n"},
      {{"claim-candidate", en}, R"({"provider":1})", "✗ candidate admission: invalid schema\n"},
      {{"claim-candidate"}, "", "✗ usage: voice claim-candidate|release-candidate <profileId> < claim.json\n"},
      {{"bind-provider", en}, R"({"binding":[]})", "✗ provider voice mutation: invalid binding schema\n"},
      {{"transition-provider", en}, R"({"next":true})", "✗ provider voice mutation: invalid transition schema\n"},
      {{"delete"}, std::nullopt, "✗ usage: voice delete <profileId>\n"},
      {{"resolve"}, std::nullopt, "✗ usage: voice resolve <profileId>\n"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(::testing::PrintToString(r.args));
    // A row with nullopt passes no input at all, while "" passes an input that is empty.
    ChildOutcome o = Voice(r.args, r.input);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, r.err);
    EXPECT_EQ(o.out, "");
  }

  ChildOutcome created = Voice({"create", "--voices-dir", other}, R"({"name":"Elsewhere"})");
  EXPECT_EQ(created.code, 0) << created.err;
  // Only Elsewhere appears, although One and Two exist in the default registry: the option
  // replaces the directory and does not add to it.
  EXPECT_EQ(listed({"list", "--voices-dir", other}), std::vector<std::string>{"Elsewhere"});
  ChildOutcome updated = Voice({"update", Printed(created).id, "--voices-dir", other}, R"({"tone":"dry"})");
  EXPECT_EQ(updated.code, 0) << updated.err;
  EXPECT_EQ(Printed(updated).tone, "dry");

  ChildOutcome deleted = Voice({"delete", en});
  EXPECT_EQ(deleted.code, 0) << deleted.err;
  EXPECT_EQ(deleted.out, "{\n  \"deleted\": true\n}\n");
}

TEST_F(VoiceGroupTest, SeedOnAFreshHome) {
  ChildOutcome o = Voice({"seed"});
  EXPECT_EQ(o.code, 0) << o.err;
  // With nothing to migrate both counts are zero, yet the registry directory is created.
  EXPECT_EQ(o.out, "{\n  \"migrated\": 0,\n  \"total\": 0\n}\n");
  EXPECT_TRUE(Exists(VoicesDir()));
  // Replaces the registry with a profile whose id, "openai-alloy", is not in the voice_profile_
  // form, which gives seed one profile to migrate.
  WriteFile(VoicesDir() + "/profiles.json", R"([{"id":"openai-alloy","name":"Alloy"}])");
  EXPECT_EQ(Voice({"seed"}).out, "{\n  \"migrated\": 1,\n  \"total\": 1\n}\n");
  // Finds nothing left to do because the seed just before it already migrated the only profile.
  // Swapping the two commands would change both results.
  EXPECT_EQ(Voice({"migrate"}).out, "{\n  \"profilesMigrated\": 0\n}\n");
}

// A custom voice of the hosted draft provider, as the daemon sends it.
std::string CustomVoice(const std::string& id) {
  // The id is spliced in without escaping, so pass only text that needs none. The members of the
  // voice itself are capitalised, unlike those of the documents that wrap it. The expiry lies far
  // ahead so that the voice counts as current when the test runs.
  return R"({"Provider":"gemini-tts","ID":")" + id +
         R"(","Scope":{"Account":"acct","Project":"proj"},"Profile":"gemini-3.8-flash-tts","Revision":"r1",)"
         R"("Ownership":"custom","ExpiresAt":"2099-01-01T00:00:00Z"})";
}

// An empty admission id asks for a new claim; a filled one names an existing claim, as
// release-candidate needs.
std::string ClaimDoc(const std::string& admission_id) {
  return R"({"provider":"gemini-tts","admission":{"id":")" + admission_id + R"(","fingerprint":")" + Hash('1') +
         R"(","keyHash":")" + Hash('2') + R"("}})";
}

// Follows one draft through claim, repeated claim, release, new claim, binding, the two deletion
// states and removal. Each step works on the state left by the one before, so the order cannot be
// changed.
TEST_F(VoiceGroupTest, AHostedCandidateFromDraftToDeletion) {
  const std::string id = Create(R"({"name":"Hosted","provider":"gemini-tts"})");

  struct Claimed {
    voice::Profile profile;
    bool fresh = false;
    static const jsonx::RecordDesc& JsonFields() {
      // Built on first use and deliberately never destroyed, so the descriptor stays valid until
      // the process ends.
      static const auto* d = new jsonx::RecordDesc({
          jsonx::Field("profile", &Claimed::profile),
          jsonx::Field("fresh", &Claimed::fresh),
      });
      return *d;
    }
  };
  // Always claims for the first draft, whose id it captures; the second draft further down calls
  // the command directly.
  auto claim = [&](const std::string& admission_id) {
    ChildOutcome o = Voice({"claim-candidate", id}, ClaimDoc(admission_id));
    EXPECT_EQ(o.code, 0) << o.err;
    Claimed c;
    EXPECT_FALSE(jsonx::Unmarshal(o.out, &c)) << o.out;
    return c;
  };
  Claimed first = claim("");
  EXPECT_TRUE(first.fresh);
  // Stops the test here because the next line reads through the optional.
  ASSERT_TRUE(first.profile.candidate_admission.has_value());
  const std::string claim_id = first.profile.candidate_admission->id;
  EXPECT_TRUE(re2::RE2::FullMatch(claim_id, "claim_[0-9a-f]{32}")) << claim_id;
  // Repeating the same request while the claim is pending returns that claim with fresh false, so
  // a retry does not open a second one.
  Claimed again = claim("");
  EXPECT_FALSE(again.fresh);
  EXPECT_EQ(again.profile.candidate_admission->id, claim_id);

  ChildOutcome released = Voice({"release-candidate", id}, ClaimDoc(claim_id));
  EXPECT_EQ(released.code, 0) << released.err;
  EXPECT_FALSE(Printed(released).candidate_admission.has_value());
  // The first release removed the admission, so the same document now has nothing to match and
  // fails.
  ChildOutcome twice = Voice({"release-candidate", id}, ClaimDoc(claim_id));
  EXPECT_EQ(twice.code, 1);
  EXPECT_EQ(twice.err, "✗ candidate admission failed\n");
  EXPECT_EQ(twice.out, "");

  // The earlier claim was released, so a new one is taken; its id goes into the binding document.
  const std::string admission = claim("").profile.candidate_admission->id;
  const std::string admission_doc =
      R"({"id":")" + admission + R"(","fingerprint":")" + Hash('1') + R"(","keyHash":")" + Hash('2') + R"("})";
  ChildOutcome bound = Voice({"bind-provider", id}, R"({"binding":{"voice":)" + CustomVoice("voice_d1") +
                                                        R"(,"state":"active","acceptedAt":"2026-01-01T00:00:00Z",)"
                                                        R"("origin":"designed"},"admission":)" +
                                                        admission_doc + "}");
  EXPECT_EQ(bound.code, 0) << bound.err;
  // Binding also fills the profile's own voice id from the ID inside the bound voice.
  EXPECT_EQ(Printed(bound).provider_voice_id, "voice_d1");

  // The binding moves one state at a time, active to deleting and then deleting to deleted, with
  // "expected" naming the state it is in before the move.
  for (const auto& [from, to] : {std::pair<const char*, const char*>{"active", "deleting"}, {"deleting", "deleted"}}) {
    ChildOutcome moved =
        Voice({"transition-provider", id},
              R"({"voice":)" + CustomVoice("voice_d1") + R"(,"expected":")" + from + R"(","next":")" + to + R"("})");
    EXPECT_EQ(moved.code, 0) << moved.err;
    EXPECT_EQ(Printed(moved).provider_binding->state, to);
  }
  ChildOutcome deleted = Voice({"delete", id});
  EXPECT_EQ(deleted.code, 0) << deleted.err;

  // A second draft: a created voice that was not accepted is recorded for
  // cleanup; after that the draft takes no binding.
  const std::string second = Create(R"({"name":"Second","provider":"gemini-tts"})");
  // Falls back to an empty id when no admission came back, so a failed claim shows up as a failing
  // reservation below and not as a read of an empty optional.
  const std::string second_claim = [&] {
    ChildOutcome o = Voice({"claim-candidate", second}, ClaimDoc(""));
    Claimed c;
    EXPECT_FALSE(jsonx::Unmarshal(o.out, &c)) << o.err;
    return c.profile.candidate_admission ? c.profile.candidate_admission->id : "";
  }();
  const std::string second_admission =
      R"({"id":")" + second_claim + R"(","fingerprint":")" + Hash('1') + R"(","keyHash":")" + Hash('2') + R"("})";
  // The year 1 acceptance time stands for "not accepted", and the binding starts directly in the
  // deleting state.
  ChildOutcome reserved = Voice({"reserve-provider-cleanup", second},
                                R"({"binding":{"voice":)" + CustomVoice("voice_d2") +
                                    R"(,"state":"deleting","acceptedAt":"0001-01-01T00:00:00Z","origin":"designed"},)"
                                    R"("admission":)" +
                                    second_admission + "}");
  EXPECT_EQ(reserved.code, 0) << reserved.err;
  EXPECT_EQ(Printed(reserved).provider_binding->state, "deleting");
  // Voice and admission are the same as in the reservation; only the state and acceptance time
  // differ. It is still refused, because the reserved binding already occupies the profile.
  ChildOutcome refused =
      Voice({"bind-provider", second}, R"({"binding":{"voice":)" + CustomVoice("voice_d2") +
                                           R"(,"state":"active","acceptedAt":"2026-01-01T00:00:00Z",)"
                                           R"("origin":"designed"},"admission":)" +
                                           second_admission + "}");
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "✗ provider voice mutation: voice profile already has another provider binding\n");
  EXPECT_EQ(refused.out, "");
}

TEST_F(VoiceGroupTest, ResolveWithTheCustodyStore) {
  struct Resolved {
    // Members are kept as raw JSON so that Text can tell a missing member from an empty one:
    // apiKey of the local voice is "<absent>", provider of the clone is present and "".
    std::map<std::string, jsonx::RawValue> members;
    std::string Text(const std::string& key) const {
      auto it = members.find(key);
      if (it == members.end()) return "<absent>";
      std::string s;
      EXPECT_FALSE(jsonx::Unmarshal(it->second.text, &s));
      return s;
    }
  };
  auto resolve = [&](const std::string& id) {
    ChildOutcome o = Voice({"resolve", id});
    EXPECT_EQ(o.code, 0) << o.err;
    Resolved r;
    EXPECT_FALSE(jsonx::Unmarshal(o.out, &r.members)) << o.out;
    return r;
  };
  const std::string kitten = Create(R"({"name":"Kitten","provider":"KittenTTS","providerVoiceId":"Luna"})");
  Resolved local = resolve(kitten);
  // The profile was created with "KittenTTS"; the resolution gives the lower-case provider id.
  EXPECT_EQ(local.Text("provider"), "kittentts");
  EXPECT_EQ(local.Text("endpoint"), "http://localhost:8771");
  EXPECT_EQ(local.Text("apiKey"), "<absent>");
  // Only children started after this line see the override, since each call to Voice passes the
  // map as it then stands.
  s_.env()["ZARNU_TTS_KITTENTTS_ENDPOINT"] = "http://127.0.0.1:7";
  EXPECT_EQ(resolve(kitten).Text("endpoint"), "http://127.0.0.1:7");
  s_.env()["ZARNU_TTS_KITTENTTS_ENDPOINT"] = "";
  EXPECT_EQ(resolve(kitten).Text("endpoint"), "http://localhost:8771")
      << "an unset or empty override keeps the default";

  const std::string clone = Create(R"({"name":"Clone","provider":"openai","referenceAudioB64":"UklGRg=="})");
  Resolved cloned = resolve(clone);
  // A profile with reference audio resolves without a provider, so it succeeds even though it
  // names openai and no openai key is stored.
  EXPECT_EQ(cloned.Text("provider"), "");
  EXPECT_EQ(cloned.Text("refAudioB64"), "UklGRg==");

  const std::string keyed = Create(R"({"name":"Alloy","provider":"openai","providerVoiceId":"alloy","druboId":"d1"})");
  // Must run before the drubo key is stored: with neither key present the resolution has nowhere
  // to go, and the error names the profile's own provider.
  ChildOutcome missing = Voice({"resolve", keyed});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err,
            "✗ voiceResolve: voice profile \"" + keyed + "\": no credential stored for TTS provider \"openai\"\n");
  EXPECT_EQ(missing.out, "");

  StoreKey("drubo", "drubo-key");
  Resolved gateway = resolve(keyed);
  // With only the drubo key stored, the same profile goes through the gateway. The voice id
  // becomes provider, colon, original id: "openai" and "alloy" give "openai:alloy".
  EXPECT_EQ(gateway.Text("provider"), "drubo");
  EXPECT_EQ(gateway.Text("providerVoiceId"), "openai:alloy");
  EXPECT_EQ(gateway.Text("apiKey"), "drubo-key");
}

// A catalogue voice.
std::string CatalogVoice(const std::string& id, const std::string& provider, const std::string& extra = "") {
  // The extra text goes in just before the closing brace, so it must begin with a comma. Nothing
  // is escaped here; a caller that wants a quote in a provider passes it already escaped for JSON.
  return R"({"id":")" + id + R"(","name":"Voice )" + id + R"(","providerId":")" + provider + R"(")" + extra + "}";
}

std::string Catalog(const std::vector<std::string>& voices) {
  std::string doc = R"({"voices":[)";
  for (size_t i = 0; i < voices.size(); ++i) doc += (i ? "," : "") + voices[i];
  return doc + "]}";
}

// Mirrors the document merge-catalog prints. The flag merged tells whether the registry changed,
// and by_provider splits the skipped count by provider id.
struct Summary {
  int64_t added = 0, drubo_voices = 0, skipped = 0, total = 0;
  bool merged = false;
  std::map<std::string, int64_t> by_provider;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("added", &Summary::added),
        jsonx::Field("druboVoices", &Summary::drubo_voices),
        jsonx::Field("merged", &Summary::merged),
        jsonx::Field("skipped", &Summary::skipped),
        jsonx::Field("skippedByProvider", &Summary::by_provider),
        jsonx::Field("total", &Summary::total),
    });
    return *d;
  }
};

TEST_F(VoiceGroupTest, MergeCatalog) {
  // Pairs a latency as written in the catalogue with the text expected in the stored model card.
  // Whatever its JSON type it ends up as a string: null becomes empty, and 1e300 is written out as
  // a 1 followed by 300 zeros.
  const std::vector<std::pair<std::string, std::string>> latencies = {
      {"120", "120"}, {"120.5", "120.5"}, {R"("fast")", "fast"},
      {"null", ""},   {"true", "true"},   {"1e300", "1" + std::string(300, '0')},
  };
  // The first voice matches a stored profile by its id "abc". The next two have no id, so they
  // compete for one entry, and only the second states an age.
  std::vector<std::string> voices = {
      CatalogVoice("abc", "AWS-Polly", R"(,"qualityTier":"premium","metadata":{"genderPresentation":"male"})"),
      CatalogVoice("", "polly"),
      CatalogVoice("", "polly", R"(,"metadata":{"agePresentation":"old"})"),
  };
  for (size_t i = 0; i < latencies.size(); ++i) {
    voices.push_back(CatalogVoice("lat" + std::to_string(i), "kittentts",
                                  R"(,"modelCard":{"latencyMs":)" + latencies[i].first + "}"));
  }
  const std::string catalog = Catalog(voices);

  // Stored: a bound profile matched by its drubo id whose name was edited,
  // and one whose gender the catalogue does not state.
  std::filesystem::create_directories(VoicesDir());
  WriteFile(VoicesDir() + "/profiles.json",
            R"([{"providerBinding":{"voice":)" + CustomVoice("voice_b") +
                R"(,"state":"active","acceptedAt":"2026-01-01T00:00:00Z","origin":"designed"},)"
                R"("id":"voice_profile_mine","name":"Edited name","gender":"female","druboId":"abc",)"
                R"("provider":"gemini-tts","providerVoiceId":"voice_b","language":"en"},)"
                R"({"id":"voice_profile_lat0","name":"Kept","gender":"female","druboId":"lat0","language":"en"}])");

  ChildOutcome o = Voice({"merge-catalog"}, catalog);
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  Summary s;
  ASSERT_FALSE(jsonx::Unmarshal(o.out, &s)) << o.out;
  EXPECT_TRUE(s.merged);
  // Three voices from the list above plus six latency voices.
  EXPECT_EQ(s.drubo_voices, 9);
  EXPECT_EQ(s.skipped, 0);
  // Of nine voices, abc and lat0 refresh stored profiles and the two without an id count once: 9 -
  // 2 - 1 = 6.
  EXPECT_EQ(s.added, 6) << "the two voices without an id collapse into one; abc and lat0 are refreshed";
  // Two stored profiles plus six added.
  EXPECT_EQ(s.total, 8);

  std::vector<voice::Profile> profiles;
  ASSERT_FALSE(jsonx::Unmarshal(Registry(), &profiles));
  std::map<std::string, voice::Profile> by_drubo;
  // Keyed by drubo id, so the profile made from the voices without an id is found under the empty
  // text.
  for (const voice::Profile& p : profiles) by_drubo[p.drubo_id] = p;
  const voice::Profile& mine = by_drubo["abc"];
  EXPECT_EQ(mine.id, "voice_profile_mine");
  EXPECT_EQ(mine.name, "Edited name");
  EXPECT_EQ(mine.gender, "male") << "an incoming gender replaces the stored one";
  // The catalogue's quality tier "premium" is stored as "neural".
  EXPECT_EQ(mine.voice_quality, "neural");
  EXPECT_TRUE(mine.provider_binding.has_value());
  EXPECT_EQ(by_drubo["lat0"].gender, "female") << "an empty incoming gender clears nothing";
  EXPECT_EQ(by_drubo[""].id, voice::GenerateStableVPID(""));
  EXPECT_EQ(by_drubo[""].age_range, "old") << "the second nameless voice refreshed the first";
  // Starts at 1 because lat0 belongs to the profile stored beforehand; lat1 to lat5 are the ones
  // this merge added.
  for (size_t i = 1; i < latencies.size(); ++i) {
    const voice::Profile& p = by_drubo["lat" + std::to_string(i)];
    EXPECT_EQ(p.provider, "kittentts");
    EXPECT_NE(p.model_card_json.find(R"("latencyMs":")" + latencies[i].second + "\""), std::string::npos)
        << p.model_card_json;
  }

  // The stable id of a catalogue voice that was not stored yet.
  ChildOutcome fresh =
      Voice({"merge-catalog", "--voices-dir", s_.root() + "/fresh"}, Catalog({CatalogVoice("abc", "polly")}));
  EXPECT_EQ(fresh.code, 0) << fresh.err;
  // The id is derived from the drubo id and not drawn at random, so a fixed text can be expected
  // even in an empty directory.
  EXPECT_NE(ReadFile(s_.root() + "/fresh/profiles.json").find("voice_profile_01KDVDNA00P6K72JX5Q0CM04TN"),
            std::string::npos);

  // Merging the same catalogue again must change nothing: no additions, merged false, and the file
  // identical byte for byte.
  const std::string bytes = Registry();
  ChildOutcome again = Voice({"merge-catalog"}, catalog);
  ASSERT_EQ(again.code, 0) << again.err;
  Summary second;
  ASSERT_FALSE(jsonx::Unmarshal(again.out, &second));
  EXPECT_FALSE(second.merged);
  EXPECT_EQ(second.added, 0);
  EXPECT_EQ(second.total, 8);
  EXPECT_EQ(Registry(), bytes);
}

TEST_F(VoiceGroupTest, MergeCatalogOfUnknownProvidersOnly) {
  ChildOutcome o =
      Voice({"merge-catalog"},
            Catalog({CatalogVoice("a", "Nope"), CatalogVoice("b", " nope "), CatalogVoice("c", "other\\\"one")}));
  ASSERT_EQ(o.code, 0) << o.err;
  // "Nope" and " nope " are trimmed and lower-cased into one provider, hence one line with a count
  // of 2. The quote inside the other name is printed escaped, while the summary below holds it
  // decoded.
  EXPECT_EQ(o.err,
            "! skipped 2 Drubo voice(s) on provider \"nope\" — not in the provider catalog\n"
            "! skipped 1 Drubo voice(s) on provider \"other\\\"one\" — not in the provider catalog\n");
  Summary s;
  ASSERT_FALSE(jsonx::Unmarshal(o.out, &s));
  EXPECT_EQ(s.skipped, s.drubo_voices);
  EXPECT_EQ(s.skipped, 3);
  EXPECT_FALSE(s.merged);
  EXPECT_EQ(s.by_provider, (std::map<std::string, int64_t>{{"nope", 2}, {"other\"one", 1}}));
  EXPECT_FALSE(Exists(VoicesDir() + "/profiles.json")) << "nothing changed, nothing written";

  ChildOutcome bad = Voice({"merge-catalog"}, "");
  EXPECT_EQ(bad.code, 1);
  // Only the beginning is compared, as the rest is the parser's own wording. Empty input is
  // reported as a parse failure here, unlike the "no JSON on stdin" of create.
  EXPECT_EQ(bad.err.rfind("✗ voiceMergeCatalog: parse drubo catalog: ", 0), 0u) << bad.err;
}

// Two processes change the same registry at once. If one wrote back a copy it had read before the
// other finished, either the tone or the two catalogue voices would be lost. Repeating it in
// twelve separate directories gives different interleavings a chance.
TEST_F(VoiceGroupTest, AnUpdateAndAMergeStartedTogetherBothLand) {
  const std::string catalog = Catalog({CatalogVoice("m1", "polly"), CatalogVoice("m2", "kittentts")});
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const std::string dir = s_.root() + "/race" + std::to_string(i);
    ChildOutcome made = Voice({"create", "--voices-dir", dir}, R"({"name":"Raced"})");
    ASSERT_EQ(made.code, 0) << made.err;
    const std::string id = Printed(made).id;
    // Each thread writes only its own outcome, and both are read only after the joins, so no lock
    // is needed.
    ChildOutcome update, merge;
    std::thread a([&] {
      update = Voice({"update", id, "--voices-dir", dir}, R"({"tone":"t)" + std::to_string(i) + "\"}");
    });
    std::thread b([&] { merge = Voice({"merge-catalog", "--voices-dir", dir}, catalog); });
    a.join();
    b.join();
    EXPECT_EQ(update.code, 0) << update.err;
    EXPECT_EQ(merge.code, 0) << merge.err;
    std::vector<voice::Profile> profiles;
    ASSERT_FALSE(jsonx::Unmarshal(ReadFile(dir + "/profiles.json"), &profiles));
    // The raced profile plus m1 and m2. The size is asserted because the next line indexes the
    // list.
    ASSERT_EQ(profiles.size(), 3u);
    // The profile created before the race keeps the first place; merged voices come after it.
    EXPECT_EQ(profiles[0].tone, "t" + std::to_string(i));
  }
}

TEST_F(VoiceGroupTest, TwentyCreatesAtOnce) {
  std::vector<std::thread> threads;
  // Sized before the first thread starts, so the elements never move while threads write, each to
  // its own index.
  std::vector<ChildOutcome> outcomes(20);
  for (int i = 0; i < 20; ++i) {
    // The index is captured by value because the loop variable moves on while the thread is still
    // running.
    threads.emplace_back([&, i] { outcomes[i] = Voice({"create"}, R"({"name":"v)" + std::to_string(i) + "\"}"); });
  }
  for (std::thread& t : threads) t.join();
  std::set<std::string> ids;
  for (const ChildOutcome& o : outcomes) {
    EXPECT_EQ(o.code, 0) << o.err;
    ids.insert(Printed(o).id);
  }
  // A set drops duplicates, so 20 entries mean that no two creates were given the same id.
  EXPECT_EQ(ids.size(), 20u);
  ChildOutcome listed = Voice({"list"});
  std::vector<voice::Profile> profiles;
  ASSERT_FALSE(jsonx::Unmarshal(listed.out, &profiles));
  std::set<std::string> listed_ids;
  for (const voice::Profile& p : profiles) listed_ids.insert(p.id);
  // Every create reported success, so each printed id must also be in the stored list; an
  // overwritten registry would lack some of them.
  EXPECT_EQ(listed_ids, ids);
}

}  // namespace
}  // namespace tools::cmd
