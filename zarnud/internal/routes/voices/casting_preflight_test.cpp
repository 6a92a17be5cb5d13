/*
 * Runs buildCastingPreflight over in-memory sources and compares the whole JSON answer as text, so
 * field order, omitted empty fields, warning wording and sort order are all pinned at once. Each
 * row of the main table supplies castings, provider availability and the edge-tts path, while the
 * character names, voice profiles and provider table are shared by the rows. The fetch source
 * records the ids it is asked for, which lets a row check that a profile is read once for each
 * distinct id. A second test makes the castings or the character names unreadable and checks that
 * the answer is cut short before a profile is fetched.
 */
#include "zarnud/internal/routes/voices/casting_preflight.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace zarnud::api {
namespace {

// Profiles that the stand-in of "voice get" knows.
const std::map<std::string, std::string> kProfiles = {
    {"vp_cartesia", R"({"id":"vp_cartesia","provider":"cartesia"})"},
    {"vp_edge", R"({"provider":"edge-tts"})"},
    {"vp_alias", R"({"provider":"qwen3-tts"})"},
    {"vp_cli", R"({"provider":"cli-tts"})"},
    {"vp_rest", R"({"provider":"rest-tts"})"},
    {"vp_llm", R"({"provider":"openai"})"},
    {"vp_odd", R"({"provider":"nope"})"},
    {"vp_bare", R"({"name":"No provider"})"},
    {"vp_list", R"(["cartesia"])"},
};

// The daemon's provider table, plus a command-line speech provider and one
// with no key variable, which the catalogue does not have.
std::optional<settings::Provider> providerTable(const std::string& id) {
  // Both added entries claim media.voice, and the cases expect them to be reported as
  // providerUnavailable. openai, which comes from settings::GetProvider, is instead expected to be
  // refused as a provider that "does not render speech".
  settings::Provider p;
  p.Capabilities = {"media.voice"};
  // The expected text for this entry is "Cli TTS CLI not found", so the Title set here shows up
  // word for word in the answers and has to change together with them.
  if (id == "cli-tts") {
    p.ID = id;
    p.Title = "Cli TTS";
    p.ConnectionType = "local_cli";
    return p;
  }
  // With no key variable to name, the expected text is the plain "Rest TTS is not available";
  // cartesia's text, by contrast, tells the user to check CARTESIA_API_KEY.
  if (id == "rest-tts") {
    p.ID = id;
    p.Title = "Rest TTS";
    p.ConnectionType = "cloud";
    return p;
  }
  // The remaining ids go to the real table, so the expected answers also depend on its entries:
  // the alias qwen3-tts has to resolve there, and "nope" must stay unknown.
  return settings::GetProvider(id);
}

// Fills CastingDecision by position, so a field added or moved there has to be matched here. An
// empty profile stands for a character that is cast without a voice.
CastingDecision cast(std::string character, std::string profile) {
  return {character, "", profile, "", 0.6, "", {}, false};
}

// One row of the table. The last two fields have defaults, so most rows stop at the answer; a row
// that checks the fetches must still write out "" for edge_tts, because the rows are filled by
// position.
struct PreflightCase {
  const char* name;
  std::vector<CastingDecision> castings;
  std::map<std::string, bool> availability;
  // Expected texts that contain `use)"` are written as R"j(...)j", since that bracket and quote
  // would close a plain R"( literal too early.
  std::string answer;  // the whole JSON answer
  // Empty means that no edge-tts command was found.
  std::string edge_tts = "";
  // Empty means "not checked", not "nothing fetched": several rows leave it out although their
  // castings do name profiles.
  std::vector<std::string> fetched = {};  // the profiles fetched, in order
};

// Two characters share the name Bob so that the tie is settled by id: c_bo2 comes before c_bob,
// because '2' sorts before 'b'. Ids used in the cases but absent here, such as c_gone, get an
// empty name and therefore sort ahead of the named characters.
const std::map<std::string, std::string> kNames = {
    {"c_ann", "Ann"}, {"c_bob", "Bob"}, {"c_bo2", "Bob"}, {"c_cy", "Cy"}};

// The project's warnings follow the sorted report, drop the characterId and keep the first for
// each code and provider. In the last case c_eve (no name, so sorted early) and c_ann both have
// voiceProfileNotFound with no provider, and only c_eve's text about 'vp_gone2' survives.
// providerUnknown stays twice there, since openai and nope are different providers.
TEST(CastingPreflightTest, ReportsEachCastingAndTheProjectsWarningsOnce) {
  // A found edge-tts command is proposed before the providers marked available: with voicebox true
  // and a path given, the fallback is edge-tts, although availableProviders lists only voicebox.
  // Without a path the first available id in map order is taken, so azure wins over edge-tts and
  // voicebox. The install suggestion is expected only beside a providerUnavailable warning, and
  // only while edge-tts is neither found nor marked available. Profile trouble gets no fallback at
  // all: the last case has cartesia available and is still not ready.
  const std::vector<PreflightCase> cases = {
      {"no castings: ready, with one warning",
       {},
       {{"cartesia", true}, {"voicebox", false}},
       R"({"ready":true,"checkLevel":"configuration","characters":[],"warnings":[{"code":"noCastings",)"
       R"("message":"No casting decisions found — assign voices to characters first"}],)"
       R"("availableProviders":["cartesia"]})"},
      {"a casting without a voice is not ready",
       {cast("c_ann", ""), cast("c_bob", "")},
       {},
       R"({"ready":false,"checkLevel":"configuration","characters":[)"
       R"({"characterId":"c_ann","name":"Ann","provider":"","available":false,"fallback":null,"warnings":[)"
       R"({"code":"voiceProfileMissing","message":"No voice profile assigned","characterId":"c_ann"}]},)"
       R"({"characterId":"c_bob","name":"Bob","provider":"","available":false,"fallback":null,"warnings":[)"
       R"({"code":"voiceProfileMissing","message":"No voice profile assigned","characterId":"c_bob"}]}],)"
       R"("warnings":[{"code":"voiceProfileMissing","message":"No voice profile assigned"}],)"
       R"("availableProviders":[]})"},
      {"two characters on one unavailable provider: one project warning, the profile fetched once",
       {cast("c_ann", "vp_cartesia"), cast("c_bob", "vp_cartesia")},
       {{"cartesia", false}},
       R"({"ready":false,"checkLevel":"configuration","characters":[)"
       R"({"characterId":"c_ann","name":"Ann","provider":"cartesia","available":false,"fallback":null,"warnings":[)"
       R"({"code":"providerUnavailable","message":"Cartesia API credential appears unavailable — check )"
       R"(CARTESIA_API_KEY","characterId":"c_ann","provider":"cartesia"}]},)"
       R"({"characterId":"c_bob","name":"Bob","provider":"cartesia","available":false,"fallback":null,"warnings":[)"
       R"({"code":"providerUnavailable","message":"Cartesia API credential appears unavailable — check )"
       R"(CARTESIA_API_KEY","characterId":"c_bob","provider":"cartesia"}]}],)"
       R"("warnings":[{"code":"providerUnavailable","message":"Cartesia API credential appears unavailable — )"
       R"(check CARTESIA_API_KEY","provider":"cartesia"},{"code":"edgeTtsSuggestion","message":"Install edge-tts )"
       R"j(for free fallback: pip install edge-tts (or pipx install edge-tts for CLI-only use)"}],)j"
       R"("availableProviders":[]})",
       "",
       {"vp_cartesia"}},
      {"the edge-tts program found: it is the fallback, and nothing suggests installing it",
       {cast("c_ann", "vp_cartesia")},
       {{"cartesia", false}, {"voicebox", true}},
       R"({"ready":true,"checkLevel":"configuration","characters":[)"
       R"({"characterId":"c_ann","name":"Ann","provider":"cartesia","available":false,"fallback":"edge-tts",)"
       R"("warnings":[{"code":"providerUnavailable","message":"Cartesia API credential appears unavailable — )"
       R"(check CARTESIA_API_KEY","characterId":"c_ann","provider":"cartesia"}]}],)"
       R"("warnings":[{"code":"providerUnavailable","message":"Cartesia API credential appears unavailable — )"
       R"(check CARTESIA_API_KEY","provider":"cartesia"}],"availableProviders":["voicebox"]})",
       "/usr/local/bin/edge-tts"},
      {"edge-tts marked available: its profile is available, nothing suggests installing it, and another "
       "provider falls back to the first available one",
       {cast("c_ann", "vp_edge"), cast("c_bob", "vp_cartesia")},
       {{"edge-tts", true}, {"voicebox", true}, {"azure", true}},
       R"({"ready":true,"checkLevel":"configuration","characters":[)"
       R"({"characterId":"c_ann","name":"Ann","provider":"edge-tts","available":true,"fallback":null},)"
       R"({"characterId":"c_bob","name":"Bob","provider":"cartesia","available":false,"fallback":"azure",)"
       R"("warnings":[{"code":"providerUnavailable","message":"Cartesia API credential appears unavailable — )"
       R"(check CARTESIA_API_KEY","characterId":"c_bob","provider":"cartesia"}]}],)"
       R"("warnings":[{"code":"providerUnavailable","message":"Cartesia API credential appears unavailable — )"
       R"(check CARTESIA_API_KEY","provider":"cartesia"}],"availableProviders":["azure","edge-tts","voicebox"]})"},
      {"an unavailable edge-tts falls back to the first other available provider; the unavailable texts",
       {cast("c_ann", "vp_edge"), cast("c_bob", "vp_cli"), cast("c_cy", "vp_alias"), cast("c_bo2", "vp_rest")},
       {{"voicebox", true}, {"cartesia", true}},
       R"({"ready":true,"checkLevel":"configuration","characters":[)"
       R"({"characterId":"c_ann","name":"Ann","provider":"edge-tts","available":false,"fallback":"cartesia",)"
       R"("warnings":[{"code":"providerUnavailable","message":"edge-tts not found — install with: pip install )"
       R"j(edge-tts (or pipx install edge-tts for CLI-only use)","characterId":"c_ann","provider":"edge-tts"}]},)j"
       R"({"characterId":"c_bo2","name":"Bob","provider":"rest-tts","available":false,"fallback":"cartesia",)"
       R"("warnings":[{"code":"providerUnavailable","message":"Rest TTS is not available","characterId":"c_bo2",)"
       R"("provider":"rest-tts"}]},)"
       R"({"characterId":"c_bob","name":"Bob","provider":"cli-tts","available":false,"fallback":"cartesia",)"
       R"("warnings":[{"code":"providerUnavailable","message":"Cli TTS CLI not found — install or configure the )"
       R"(local CLI tool","characterId":"c_bob","provider":"cli-tts"}]},)"
       R"({"characterId":"c_cy","name":"Cy","provider":"qwen3-tts","available":false,"fallback":"cartesia",)"
       R"("warnings":[{"code":"providerUnavailable","message":"Voicebox not running — start the local server",)"
       R"("characterId":"c_cy","provider":"qwen3-tts"}]}],)"
       R"("warnings":[{"code":"providerUnavailable","message":"edge-tts not found — install with: pip install )"
       R"j(edge-tts (or pipx install edge-tts for CLI-only use)","provider":"edge-tts"},)j"
       R"({"code":"providerUnavailable","message":"Rest TTS is not available","provider":"rest-tts"},)"
       R"({"code":"providerUnavailable","message":"Cli TTS CLI not found — install or configure the local CLI )"
       R"(tool","provider":"cli-tts"},)"
       R"({"code":"providerUnavailable","message":"Voicebox not running — start the local server",)"
       R"("provider":"qwen3-tts"},)"
       R"({"code":"edgeTtsSuggestion","message":"Install edge-tts for free fallback: pip install edge-tts (or )"
       R"j(pipx install edge-tts for CLI-only use)"}],"availableProviders":["cartesia","voicebox"]})j"},
      {"an alias is known, its availability read under the alias; a character missing from the graph first",
       {cast("c_ann", "vp_alias"), cast("c_gone", "vp_alias")},
       {{"qwen3-tts", true}},
       R"({"ready":true,"checkLevel":"configuration","characters":[)"
       R"({"characterId":"c_gone","name":"","provider":"qwen3-tts","available":true,"fallback":null,"warnings":[)"
       R"({"code":"characterNameUnknown","message":"Character is cast but not present in the story graph — )"
       R"(re-ingest to resolve its name","characterId":"c_gone"}]},)"
       R"({"characterId":"c_ann","name":"Ann","provider":"qwen3-tts","available":true,"fallback":null}],)"
       R"("warnings":[{"code":"characterNameUnknown","message":"Character is cast but not present in the story )"
       R"(graph — re-ingest to resolve its name"}],"availableProviders":["qwen3-tts"]})",
       "",
       {"vp_alias"}},
      {"profiles that are missing, malformed, without a provider, unknown or not speech",
       {cast("c_ann", "vp_gone"), cast("c_bo2", "vp_list"), cast("c_bob", "vp_bare"), cast("c_cy", "vp_odd"),
        cast("c_dan", "vp_llm"), cast("c_eve", "vp_gone2")},
       {{"cartesia", true}},
       R"({"ready":false,"checkLevel":"configuration","characters":[)"
       R"({"characterId":"c_dan","name":"","provider":"openai","available":false,"fallback":null,"warnings":[)"
       R"({"code":"characterNameUnknown","message":"Character is cast but not present in the story graph — )"
       R"(re-ingest to resolve its name","characterId":"c_dan"},)"
       R"({"code":"providerUnknown","message":"Provider 'openai' does not render speech","characterId":"c_dan",)"
       R"("provider":"openai"}]},)"
       R"({"characterId":"c_eve","name":"","provider":"","available":false,"fallback":null,"warnings":[)"
       R"({"code":"characterNameUnknown","message":"Character is cast but not present in the story graph — )"
       R"(re-ingest to resolve its name","characterId":"c_eve"},)"
       R"({"code":"voiceProfileNotFound","message":"Voice profile 'vp_gone2' not found","characterId":"c_eve"}]},)"
       R"({"characterId":"c_ann","name":"Ann","provider":"","available":false,"fallback":null,"warnings":[)"
       R"({"code":"voiceProfileNotFound","message":"Voice profile 'vp_gone' not found","characterId":"c_ann"}]},)"
       R"({"characterId":"c_bo2","name":"Bob","provider":"","available":false,"fallback":null,"warnings":[)"
       R"({"code":"voiceProfileInvalid","message":"Voice profile data is malformed","characterId":"c_bo2"}]},)"
       R"({"characterId":"c_bob","name":"Bob","provider":"","available":false,"fallback":null,"warnings":[)"
       R"({"code":"voiceProfileInvalid","message":"Voice profile has no provider configured",)"
       R"("characterId":"c_bob"}]},)"
       R"({"characterId":"c_cy","name":"Cy","provider":"nope","available":false,"fallback":null,"warnings":[)"
       R"({"code":"providerUnknown","message":"Unknown provider 'nope' — check voice profile configuration",)"
       R"("characterId":"c_cy","provider":"nope"}]}],)"
       R"("warnings":[{"code":"characterNameUnknown","message":"Character is cast but not present in the story )"
       R"(graph — re-ingest to resolve its name"},)"
       R"({"code":"providerUnknown","message":"Provider 'openai' does not render speech","provider":"openai"},)"
       R"({"code":"voiceProfileNotFound","message":"Voice profile 'vp_gone2' not found"},)"
       R"({"code":"voiceProfileInvalid","message":"Voice profile data is malformed"},)"
       R"({"code":"providerUnknown","message":"Unknown provider 'nope' — check voice profile configuration",)"
       R"("provider":"nope"}],"availableProviders":["cartesia"]})"},
  };
  for (const PreflightCase& c : cases) {
    // Adds the row's name to a failure message; without it a mismatch in the long answers would
    // not tell which case it belongs to.
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that each case starts with an empty record, and before the
    // sources, whose lambda refers to it.
    std::vector<std::string> fetched;
    PreflightSources s;
    s.availability = [&] { return c.availability; };
    s.edgeTTS = [&] { return c.edge_tts; };
    s.characterNames = []() -> base::Result<std::map<std::string, std::string>> { return kNames; };
    s.castings = [&]() -> base::Result<std::vector<CastingDecision>> { return c.castings; };
    s.fetchProfile = [&](const std::string& id) -> base::Result<std::string> {
      // Recorded before the lookup, so a fetch that ends in an error counts as well.
      fetched.push_back(id);
      auto it = kProfiles.find(id);
      // The error's own text is not expected in the answer: the report says "Voice profile
      // 'vp_gone' not found", built from the id, under the code voiceProfileNotFound.
      if (it == kProfiles.end()) return base::Errorf("query failed: voice profile not found: %s", id);
      // The text is returned unparsed, so the code under test has to judge its shape. vp_list is
      // valid JSON but an array, and is expected as "data is malformed"; vp_bare is an object
      // without a provider and gets another text under the same code, voiceProfileInvalid.
      return it->second;
    };
    s.provider = providerTable;
    EXPECT_EQ(jsonx::Marshal(buildCastingPreflight(s)).value(), c.answer);
    // Comparing the vectors catches repeats as well as wrong ids: two characters cast with
    // vp_cartesia must leave exactly one entry, and a second fetch would make the lists differ.
    if (!c.fetched.empty()) {
      EXPECT_EQ(fetched, c.fetched);
    }
  }
}

// Both failures answer ready false with an empty character list, unlike a project with no
// castings, which is ready. The available providers are still reported. The names source fails in
// both cases, so the first one also shows that a castings failure takes precedence and is then the
// only warning.
TEST(CastingPreflightTest, UnreadableCastingsOrCharactersEndTheCheck) {
  // castings_fail picks whether the castings source fails too; when it is false, only the
  // character names are unreadable.
  struct Case {
    bool castings_fail;
    std::string answer;
  };
  for (const Case& c : std::vector<Case>{
           {true,
            R"({"ready":false,"checkLevel":"configuration","characters":[],"warnings":[{"code":"castingLoadError",)"
            R"("message":"Failed to load casting data"}],"availableProviders":["cartesia"]})"},
           {false, R"({"ready":false,"checkLevel":"configuration","characters":[],"warnings":[)"
                   R"({"code":"characterNamesUnavailable","message":"Failed to load characters — ingest the project )"
                   R"(before generating"}],"availableProviders":["cartesia"]})"}}) {
    // Counts profile reads; it has to remain zero for the check to have ended early.
    int fetches = 0;
    PreflightSources s;
    s.availability = [] { return std::map<std::string, bool>{{"cartesia", true}}; };
    s.edgeTTS = [] { return std::string(); };
    s.characterNames = []() -> base::Result<std::map<std::string, std::string>> {
      return base::Errorf("query failed: no graph");
    };
    s.castings = [&]() -> base::Result<std::vector<CastingDecision>> {
      if (c.castings_fail) return base::Errorf("read castings: bad JSON");
      // One casting with a known profile, so that there is something to fetch. With an empty list
      // the zero count below would prove nothing.
      return std::vector<CastingDecision>{cast("c_ann", "vp_cartesia")};
    };
    s.fetchProfile = [&](const std::string&) -> base::Result<std::string> {
      ++fetches;
      // A fetch would succeed here, so an answer that went on past the failed names would not be
      // masked by a second error.
      return std::string(kProfiles.at("vp_cartesia"));
    };
    s.provider = providerTable;
    EXPECT_EQ(jsonx::Marshal(buildCastingPreflight(s)).value(), c.answer);
    // Each profile read goes to the voice tool in the real handler, so none may be spent once the
    // answer is already settled.
    EXPECT_EQ(fetches, 0);
  }
}

}  // namespace
}  // namespace zarnud::api
