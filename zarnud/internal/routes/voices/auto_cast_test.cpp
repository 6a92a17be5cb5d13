/*
 * Feeds buildAutoCast in-memory sources and a save callback, then compares the answer it returns,
 * and in part its JSON form, with what each run should give. A source is a plain lambda, so a run
 * can be given fixed voices, characters and castings, or a load error. The callback stands between
 * choosing a voice and reporting it: it can refuse a character, and what it accepts is held
 * against the reported list. The last test turns to the parsers of voices, characters and
 * co-occurrences and to what they return for malformed text.
 */
#include "zarnud/internal/routes/voices/auto_cast.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace zarnud::api {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// The default provider "on" is the one AutoCastCase::availability marks true, so a voice can be
// dealt unless a case names another provider. The name is derived from the id because the JSON
// test expects "Voice F1" for F1.
autoVoice voice(std::string id, std::string quality = "", std::string gender = "", std::string provider = "on") {
  return {id, "Voice " + id, provider, gender, quality};
}

// Importance stays empty and isMain false. The derived name is what a warning shows, which is why
// the failed save of c2 is expected to read "Name c2".
autoChar character(std::string id, int64_t lines, std::string gender = "") {
  return {id, "Name " + id, gender, lines, "", false};
}

// One run: its sources, the characters whose save fails, and what the
// answer must hold ("character=voice" in casting order).
struct AutoCastCase {
  const char* name;
  std::vector<autoVoice> voices;
  std::vector<autoChar> chars;
  // Character id to the ids it shares scenes with. An id without an entry has no partners.
  std::map<std::string, std::vector<std::string>> co = {};
  std::vector<CastingDecision> castings = {};
  // Character ids for which the save callback returns an error.
  std::set<std::string> failing_saves = {};
  std::vector<std::string> assigned = {};
  int64_t skipped = 0;
  std::vector<std::string> warnings = {};
  // A provider missing from this map counts as unavailable too: the case with provider "unknown"
  // expects its "hd" voice to be passed over.
  std::map<std::string, bool> availability = {{"on", true}, {"off", false}};
};

// An empty voice with manual set stands for an override that names no voice; buildAutoCast is
// expected to skip that character all the same.
CastingDecision existing(std::string character, std::string voice, bool manual = false) {
  return {character, "", voice, "", 1, "", {}, manual};
}

TEST(AutoCastTest, RanksDealsAndSkipsAsTheTableSays) {
  // Trailing members left out of a case keep the defaults above. In the scene-partner case c1
  // takes V1 and c2 takes the unused V2; both are then used once, and c3 would get the
  // earlier-ranked V1 if c1 were not its partner, so it gets V2. In the failed-save case c3 gets
  // V2 because the voice refused for c2 does not count as used; had it counted, the tie would have
  // gone to V1.
  const std::vector<AutoCastCase> cases = {
      {"quality ranks HD, then none, then basic; equal lines go by name",
       {voice("B", "basic"), voice("C"), voice("A", "HD")},
       {{"z", "Zed", "", 50, "", false}, {"a", "Amy", "", 50, "", false}, {"b", "Bob", "", 10, "", false}},
       {},
       {},
       {},
       {"a=A", "z=C", "b=B"}},
      {"two voices for three: the third gets the earlier-ranked one",
       {voice("V1", "pro"), voice("V2")},
       {character("c1", 30), character("c2", 20), character("c3", 10)},
       {},
       {},
       {},
       {"c1=V1", "c2=V2", "c3=V1"}},
      {"a scene partner's voice is avoided",
       {voice("V1", "pro"), voice("V2")},
       {character("c1", 30), character("c2", 20), character("c3", 10)},
       {{"c3", {"c1"}}},
       {},
       {},
       {"c1=V1", "c2=V2", "c3=V2"}},
      {"a woman gets no male voice while another is free; then the least-used male one",
       {voice("M1", "studio", "male"), voice("M2", "", "m"), voice("F1", "lite", "female")},
       {character("ann", 30, "female"), character("bea", 20, "F"), character("cat", 10, "female")},
       {{"bea", {"ann"}}, {"cat", {"ann", "bea"}}},
       {},
       {},
       {"ann=F1", "bea=M1", "cat=M2"}},
      {"an unknown-gender or neutral voice suits a woman; so does any voice suit a child",
       {voice("M1", "hd", "male"), voice("N1", "", "enby"), voice("U1", "", "alto")},
       {character("w", 30, " WOMAN "), character("k", 20, "child"), character("w2", 10, "woman")},
       {},
       {},
       {},
       {"w=N1", "k=M1", "w2=U1"}},
      {"castings with a voice or a manual override are skipped; their voices count as used",
       {voice("V1", "pro"), voice("V2")},
       {character("c1", 30), character("c2", 20), character("c3", 10)},
       {},
       {existing("c1", "", true), existing("c2", "V1")},
       {},
       {"c3=V2"},
       2},
      {"an unavailable provider's voices are never dealt",
       {voice("P", "premium", "", "off"), voice("Q", "basic"), voice("", "ultra"), voice("R", "hd", "", "unknown")},
       {character("c1", 30), character("c2", 20)},
       {},
       {},
       {},
       {"c1=Q", "c2=Q"}},
      {"a failed save warns for that character and the others stay assigned",
       {voice("V1", "pro"), voice("V2")},
       {character("c1", 30), character("c2", 20), character("c3", 10)},
       {},
       {},
       {"c2"},
       {"c1=V1", "c3=V2"},
       0,
       {"failed to persist casting for Name c2"}},
      {"no voice from an available provider",
       {voice("P", "premium", "", "off")},
       {character("c1", 30)},
       {},
       {},
       {},
       {},
       0,
       {"no voices available from an available TTS provider \u2014 add an API key or start a local TTS server"}},
  };
  for (const AutoCastCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Collects the ids buildAutoCast asks about, so that the number of queries can be checked
    // below.
    std::vector<std::string> co_asked;
    // The lambdas capture the case and these locals by reference, which holds because the sources
    // are used and destroyed within one turn of the loop.
    AutoCastSources s;
    s.availability = [&] { return c.availability; };
    s.voices = [&]() -> base::Result<std::vector<autoVoice>> { return c.voices; };
    s.characters = [&]() -> base::Result<std::vector<autoChar>> { return c.chars; };
    s.coOccurring = [&](const std::string& id) {
      co_asked.push_back(id);
      auto it = c.co.find(id);
      return it == c.co.end() ? std::vector<std::string>{} : it->second;
    };
    s.castings = [&]() -> base::Result<std::vector<CastingDecision>> { return c.castings; };
    std::vector<std::string> saved;
    AutoCastResponse r = buildAutoCast(s, [&](const CastingDecision& d) {
      // The refusal comes before the push, so saved holds accepted castings only.
      if (c.failing_saves.count(d.characterId)) return base::Errorf("write casting %s: disk full", d.characterId);
      saved.push_back(d.characterId + "=" + d.voiceProfileId);
      return base::Error();
    });
    std::vector<std::string> assigned;
    for (const CastingDecision& d : r.assigned) assigned.push_back(d.characterId + "=" + d.voiceProfileId);
    EXPECT_EQ(assigned, c.assigned);
    // The same list is expected from the callback and from the answer: whatever is reported as
    // assigned was saved, in the same order, and nothing was saved without being reported.
    EXPECT_EQ(saved, c.assigned);
    EXPECT_EQ(r.skippedCount, c.skipped);
    EXPECT_EQ(r.warnings, c.warnings);
    // "off" is in the map with the value false, so the answer must filter on the value and not
    // list every key.
    EXPECT_EQ(r.availableProviders, std::vector<std::string>{"on"});
    // The run without a usable voice ends with a warning before any casting, so its query count is
    // not checked. A run with a failing save does count: c2 is asked about although its save
    // fails, which makes 3 queries for 3 characters.
    if (c.warnings.empty() || c.failing_saves.size()) {
      EXPECT_EQ(co_asked.size(), c.chars.size() - c.skipped) << "one co-occurrence query per character cast";
    }
  }
}

// Compares the whole JSON text, so field order, wording and omitted fields are all pinned. Mara's
// "woman" matches the voice's "Female" and is written as "female". Owen has no gender and N1 no
// quality, so his justification has neither clause. He still gets the "lead" attribute although
// his importance is "minor", because isMain is set. With no warnings, the "warnings" key is
// absent.
TEST(AutoCastTest, AnAssignedCastingSaysWhyItWasChosen) {
  AutoCastSources s;
  s.availability = [] { return std::map<std::string, bool>{{"on", true}}; };
  s.voices = []() -> base::Result<std::vector<autoVoice>> {
    return std::vector<autoVoice>{voice("F1", "Studio HD", "Female"), voice("N1", "", "neutral")};
  };
  s.characters = []() -> base::Result<std::vector<autoChar>> {
    return std::vector<autoChar>{{"lead", "Mara", "woman", 40, "Primary", false},
                                 {"side", "Owen", "", 10, "minor", true}};
  };
  s.coOccurring = [](const std::string&) { return std::vector<std::string>{}; };
  s.castings = []() -> base::Result<std::vector<CastingDecision>> { return std::vector<CastingDecision>{}; };
  AutoCastResponse r = buildAutoCast(s, [](const CastingDecision&) { return base::Error(); });
  EXPECT_EQ(jsonx::Marshal(r).value(),
            R"({"assigned":[)"
            R"({"characterId":"lead","characterName":"Mara","voiceProfileId":"F1","voiceProfileName":"Voice F1",)"
            R"("confidence":0.6,"justification":"auto-assigned by dialogue rank; gender-matched (female); )"
            R"(quality Studio HD","matchedAttributes":["gender:female","lead"],"manualOverride":false},)"
            R"({"characterId":"side","characterName":"Owen","voiceProfileId":"N1","voiceProfileName":"Voice N1",)"
            R"("confidence":0.6,"justification":"auto-assigned by dialogue rank","matchedAttributes":["lead"],)"
            R"("manualOverride":false}],"skippedCount":0,"availableProviders":["on"]})");
}

// The three sources whose failure ends the run, and unreadable castings,
// which must not be taken for none: nothing is saved.
TEST(AutoCastTest, AFailedSourceAssignsNothingAndSaysWhich) {
  struct Case {
    const char* failing;
    const char* warning;
  };
  for (const Case& c : std::vector<Case>{{"voices", "failed to load voice catalog"},
                                         {"characters", "failed to load characters"},
                                         {"castings", "failed to load existing castings"}}) {
    SCOPED_TRACE(c.failing);
    // Copied into a std::string so that the comparisons in the lambdas compare text; comparing two
    // const char* would compare addresses.
    const std::string failing = c.failing;
    AutoCastSources s;
    // The providers are given out of order, and the answer is expected to list them sorted: a, b,
    // on.
    s.availability = [] { return std::map<std::string, bool>{{"on", true}, {"b", true}, {"a", true}}; };
    s.voices = [&]() -> base::Result<std::vector<autoVoice>> {
      if (failing == "voices") return base::Errorf("query failed: boom");
      return std::vector<autoVoice>{voice("V1")};
    };
    s.characters = [&]() -> base::Result<std::vector<autoChar>> {
      if (failing == "characters") return base::Errorf("query failed: no graph");
      return std::vector<autoChar>{character("c1", 3)};
    };
    // This source returns a plain vector, so unlike the other two lists it has no way to report an
    // error.
    s.coOccurring = [](const std::string&) { return std::vector<std::string>{}; };
    s.castings = [&]() -> base::Result<std::vector<CastingDecision>> {
      if (failing == "castings") return base::Errorf("read castings: unexpected end of JSON input");
      return std::vector<CastingDecision>{};
    };
    int saves = 0;
    AutoCastResponse r = buildAutoCast(s, [&](const CastingDecision&) {
      ++saves;
      return base::Error();
    });
    EXPECT_EQ(saves, 0);
    // Even a run that ends early reports the available providers and an empty assigned list. The
    // warning holds only the fixed sentence, not the source's own error text such as "boom".
    EXPECT_EQ(jsonx::Marshal(r).value(), std::string(R"({"assigned":[],"skippedCount":0,)") +
                                             R"("availableProviders":["a","b","on"],"warnings":[")" + c.warning +
                                             R"("]})");
  }
}

TEST(AutoCastTest, ReadsTheToolsThreeShapesOfVoicesAndTheGraphsCharacters) {
  // "x" is a field the parser does not know and must ignore.
  const std::string v = R"({"id":"v1","name":"One","provider":"p","gender":"f","voiceQuality":"hd","x":1})";
  // Joins the fields with slashes, so missing ones show up as gaps: a voice with only an id reads
  // "v2///".
  auto ids = [](const std::vector<autoVoice>& voices) {
    std::vector<std::string> out;
    for (const autoVoice& a : voices) out.push_back(a.id + "/" + a.provider + "/" + a.gender + "/" + a.quality);
    return out;
  };
  EXPECT_THAT(ids(parseAutoVoices("[" + v + "]")), ElementsAre("v1/p/f/hd"));
  // "voices" wins when it has entries; the next line shows that an empty "voices" falls back to
  // "profiles".
  EXPECT_THAT(ids(parseAutoVoices(R"({"voices":[)" + v + R"(],"profiles":[{"id":"v2"}]})")), ElementsAre("v1/p/f/hd"));
  EXPECT_THAT(ids(parseAutoVoices(R"({"voices":[],"profiles":[{"id":"v2"}]})")), ElementsAre("v2///"));
  EXPECT_THAT(parseAutoVoices("voices: none"), IsEmpty());
  // Valid JSON of the wrong kind gives an empty list, just like text that is not JSON.
  EXPECT_THAT(parseAutoVoices("42"), IsEmpty());

  // The entity with an empty id is dropped, while c2 is kept although its data is empty, so 2 of
  // the 3 entities remain.
  std::vector<autoChar> chars = parseAutoChars(
      R"({"entities":[{"id":"c1","data":{"name":"Mara","gender":"female","dialogue_lines":12,"importance":"main",)"
      R"("is_main":true,"extra":[1]}},{"id":"","data":{"name":"Nobody"}},{"id":"c2","data":{}}]})");
  // An ASSERT, because the lines below index both elements.
  ASSERT_EQ(chars.size(), 2u);
  EXPECT_EQ(chars[0].name, "Mara");
  EXPECT_EQ(chars[0].dialogueLines, 12);
  EXPECT_TRUE(chars[0].isMain);
  EXPECT_EQ(chars[0].importance, "main");
  EXPECT_EQ(chars[1].id, "c2");
  EXPECT_THAT(parseAutoChars("not json"), IsEmpty());

  EXPECT_THAT(parseCoOccurrenceIDs(R"({"co_occurrences":[{"id":"a","scenes":3},{"id":""},{"id":"b"}]})"),
              ElementsAre("a", "b"));
  EXPECT_THAT(parseCoOccurrenceIDs("{"), IsEmpty());
}

}  // namespace
}  // namespace zarnud::api
