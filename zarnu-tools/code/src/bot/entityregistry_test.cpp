// The entity registry, name resolution against the cast, and the cast
// identity of observed names, over a store that shuffles its listings.
#include "zarnu-tools/code/src/bot/entityregistry.h"

#include <gtest/gtest.h>

#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/bot/analysis_testing.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/nameresolution.h"

namespace tools::bot {
namespace {

TEST(EntityRegistryTest, LoadsOneStoryAndLooksUp) {
  ShufflingStorage storage;
  PutNode(storage, "scene_1", "Scene", "story_a", R"({"index":1,"slugline":"INT. A","time_of_day":"DAY"})");
  PutNode(storage, "character_b", "Character", "story_a", R"({"name":"Bea","short_name":"B","dialogue_lines":3})");
  PutNode(storage, "character_a", "Character", "story_a", R"({"name":"Al","is_speaking":true})");
  // A number where the name should be a string: the node loads, but its row cannot be decoded.
  PutNode(storage, "character_bad", "Character", "story_a", R"({"name":7})");
  PutNode(storage, "character_lower", "character", "story_a", R"({"name":"Lower"})");
  PutNode(storage, "character_other", "Character", "story_b", R"({"name":"Other"})");
  PutNode(storage, "location_1", "Location", "story_a", R"({"name":"Hall","scene_count":2,"int_ext":"INT"})");
  EntityRegistry reg("story_a");
  ASSERT_FALSE(reg.LoadAll(base::Background(), storage));
  // SceneCount is the size of the loaded map, so it would also count a scene whose data does not
  // decode.
  EXPECT_EQ(reg.SceneCount(), 1);
  std::vector<CharacterInfo> cast = reg.ListCharacters();
  // Of the five character nodes, character_bad fails to decode, character_lower has a type in the
  // wrong case and character_other belongs to story_b.
  ASSERT_EQ(cast.size(), 2u);
  EXPECT_EQ(cast[0].id, "character_a");  // by identifier, whatever the listing order
  EXPECT_EQ(cast[1].short_name, "B");
  EXPECT_EQ(cast[1].dialogue_lines, 3);
  base::Result<SceneInfo> scene = reg.GetScene("scene_1");
  ASSERT_TRUE(scene.ok());
  EXPECT_EQ(scene->time_of_day, "DAY");
  base::Result<LocationInfo> loc = reg.GetLocation("location_1");
  ASSERT_TRUE(loc.ok());
  EXPECT_EQ(loc->int_ext, "INT");

  struct Miss {
    base::Error err;
    int code;
    std::string text;
  };
  // An id that does not exist, one from another story and one of the wrong type all give the same
  // not-found error, since none of them reached the map.
  std::vector<Miss> misses = {
      {reg.GetCharacter("character_zz").error(), errors::kCodeNotFound, "character not found: character_zz"},
      {reg.GetCharacter("character_other").error(), errors::kCodeNotFound, "character not found: character_other"},
      {reg.GetCharacter("character_lower").error(), errors::kCodeNotFound, "character not found: character_lower"},
      {reg.GetScene("scene_9").error(), errors::kCodeNotFound, "scene not found: scene_9"},
      {reg.GetLocation("location_9").error(), errors::kCodeNotFound, "location not found: location_9"},
  };
  for (const Miss& m : misses) {
    EXPECT_EQ(errors::CodeOf(m.err), m.code);
    EXPECT_EQ(m.err.message(), m.text);
  }
  // The node that ListCharacters skipped is reported here, with the code for invalid data rather
  // than for a missing entity.
  base::Result<CharacterInfo> bad = reg.GetCharacter("character_bad");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(errors::CodeOf(bad.error()), errors::kCodeInvalidEntity);
  // rfind with position 0 tests for a prefix; the rest of the text comes from the JSON decoder and
  // is left open.
  EXPECT_EQ(bad.error().message().rfind("invalid character data: ", 0), 0u);
}

// Fails each listing whatever the filter, so the tests reach the error path of load.
class FailingStorage : public ShufflingStorage {
 public:
  base::Result<graph::storage::NodeQuery> ListNodes(const base::Context&,
                                                    const std::optional<graph::storage::NodeFilter>&) override {
    return base::Error::New("disk gone");
  }
};

TEST(EntityRegistryTest, LoadFailuresAreCoded) {
  FailingStorage storage;
  EntityRegistry reg("s");
  base::Error err = reg.LoadAll(base::Background(), storage);
  // The text grows from the inside out: "disk gone" from the store, "failed to load scenes: " from
  // load, "load scenes: " from LoadAll. LoadCharacters, called directly below, lacks the outermost
  // part.
  EXPECT_EQ(err.message(), "load scenes: failed to load scenes: disk gone");
  EXPECT_EQ(errors::CodeOf(err), errors::kCodeNotFound);
  EXPECT_EQ(reg.LoadCharacters(base::Background(), storage).message(), "failed to load characters: disk gone");
}

TEST(EntityRegistryTest, CastIdentityTable) {
  ShufflingStorage storage;
  PutNode(storage, "character_2", "Character", "s", R"({"name":"Doctor"})");
  PutNode(storage, "character_3", "Character", "s", R"({"name":"Maria","short_name":"Mother"})");
  PutNode(storage, "character_4", "Character", "s", R"({"name":"Tom"})");
  PutNode(storage, "character_9", "Character", "s", R"({"name":"the doctor"})");
  PutNode(storage, "character_5", "Character", "s", R"({"name":"Al"})");
  PutNode(storage, "character_6", "Character", "s", R"({"name":"The"})");
  EntityRegistry reg("s");
  ASSERT_FALSE(reg.LoadCharacters(base::Background(), storage));
  // The resolver keeps only a pointer, so reg has to outlive it.
  EntityResolver resolver(&reg);
  struct Case {
    std::string observed;
    std::string want;  // empty: none
  };
  // "Doctor 2" has the key "doctor2", which equals no name, but its phrase "doctor 2" holds
  // "doctor" before a space. "doctorate" and "Tommy" fail because a letter follows the name. "Al's
  // friend" becomes "als friend", and "al" is too short for containment anyway. "his mother" loses
  // its determiner and equals the short name of character_3.
  std::vector<Case> cases = {
      {"THE DOCTOR.", "character_2"},  // also answered by character_9: the smaller id wins
      {"his mother", "character_3"},  {"doctorate", ""}, {"Doctor 2", "character_2"}, {"?!.", ""},
      {"Old Tom", "character_4"},     {"Tommy", ""},     {"Al's friend", ""},         {"the", "character_6"},
      {"  maria  ", "character_3"},
  };
  for (const Case& c : cases) {
    std::optional<CharacterInfo> got = resolver.CastIdentity(c.observed);
    EXPECT_EQ(got ? got->id : "", c.want) << c.observed;
  }
}

TEST(EntityRegistryTest, ObservedNameKeys) {
  struct Case {
    std::string in, with_breaks, without;
  };
  // An apostrophe or a full stop vanishes without leaving a break, while a hyphen or an underscore
  // becomes a space. A tab is neither a break nor the space a determiner needs, so "the\tdoctor"
  // keeps its "the" and closes up. The last row shows that lower-casing reaches beyond ASCII.
  std::vector<Case> cases = {
      {"The Doctor", "doctor", "doctor"},
      {"O'Brien", "obrien", "obrien"},
      {"Jean-Luc  Picard", "jean luc picard", "jeanlucpicard"},
      {"MR. SMITH", "mr smith", "mrsmith"},
      {"the", "the", "the"},
      {"the\tdoctor", "thedoctor", "thedoctor"},
      {"\xC3\x89LODIE_2", "\xC3\xA9lodie 2", "\xC3\xA9lodie2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormalizeObservedNameKeepingWordBreaks(c.in), c.with_breaks) << c.in;
    EXPECT_EQ(NormalizeObservedName(c.in), c.without) << c.in;
  }
}

// Builds a cast member for the tables below; each alias is stored as a pair of its text and
// "authored".
tolqpkg::CastMember member(std::string id, std::string name, std::string short_name = "",
                           std::vector<std::string> aliases = {}) {
  tolqpkg::CastMember m;
  m.id = std::move(id);
  m.name = std::move(name);
  m.short_name = std::move(short_name);
  for (std::string& a : aliases) m.aliases.push_back({std::move(a), "authored"});
  return m;
}

// ResolveCharacterName is stricter than CastIdentity. Case and runs of white space are ignored,
// but punctuation counts, so "Mary-Jane" and "Dr Smith" stay unresolved. A name shared by two
// members is ambiguous instead of going to the smaller id.
TEST(NameResolutionTest, ResolveTable) {
  std::vector<tolqpkg::CastMember> cast = {
      member("character_b", "Mary Jane", "MJ"),
      member("character_a", "Doc", "", {"MJ", "Doc"}),
      member("character_c", "Dr.  Smith"),
  };
  struct Case {
    std::string name, status, id;
    std::vector<std::string> candidates;
  };
  std::vector<Case> cases = {
      {"  mary   jane ", "resolved", "character_b", {}},
      {"Mary-Jane", "unresolved", "", {}},
      {"mj", "ambiguous", "", {"character_a", "character_b"}},
      {"doc", "resolved", "character_a", {}},  // one member through two forms counts once
      {"dr. smith", "resolved", "character_c", {}},
      {"Dr Smith", "unresolved", "", {}},
      {"   ", "unresolved", "", {}},
  };
  for (const Case& c : cases) {
    NameResolution r = ResolveCharacterName(cast, c.name);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.character_id, c.id) << c.name;
    EXPECT_EQ(r.candidates, c.candidates) << c.name;
  }
  EXPECT_EQ(NormalizeName(" \xC3\x89lodie\t Dupont "), "\xC3\xA9lodie dupont");
}

TEST(NameResolutionTest, AnalysesResolveInPlace) {
  std::vector<tolqpkg::CastMember> cast = {member("character_a", "Anna")};
  CharacterAnalysis c;
  c.relationships = {{"anna", "", "", {}, "friend", "", "", ""},
                     {"Bob", "character_old", "resolved", {}, "foe", "", "", ""}};
  ResolveCharacterAnalysis(cast, &c);
  EXPECT_EQ(
      *jsonx::Marshal(c.relationships),
      R"([{"character_name":"anna","character_id":"character_a","character_resolution":"resolved","relationship_type":"friend"},{"character_name":"Bob","character_resolution":"unresolved","relationship_type":"foe"}])");
  // A null record has to be accepted without a crash.
  ResolveCharacterAnalysis(cast, nullptr);

  SceneAnalysis s;
  // The second entity has no name and so gets a null id. Members the resolver has no use for, such
  // as "x", must survive the rewrite.
  s.entity_extraction_response = R"({"entities":[{"name":"Anna","x":1},{"presence":"named"}],"objects":[]})";
  ResolveSceneAnalysis(cast, &s);
  EXPECT_EQ(s.entity_extraction_response,
            R"({"entities":[{"id":"character_a","name":"Anna","x":1},{"id":null,"presence":"named"}],"objects":[]})");
  // With no entities to resolve, the text must come back byte for byte, including the spaces after
  // colons and commas that a fresh encoding could lose.
  s.entity_extraction_response = R"({"entities": [], "z": 1})";
  ResolveSceneAnalysis(cast, &s);
  EXPECT_EQ(s.entity_extraction_response, R"({"entities": [], "z": 1})");
}

}  // namespace
}  // namespace tools::bot
