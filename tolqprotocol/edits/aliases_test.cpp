// The alias lifecycle of a character: adding names of each origin,
// removing authored aliases with and without bound records that carry them,
// rejecting introduced names, a wanted list set in one change, and the
// refusals.
#include "tolqprotocol/edits/aliases.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tolqprotocol/claims/entity_appearance.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/decision/entity_verdict.h"
#include "tolqprotocol/edits/characters.h"
#include "tolqprotocol/edits/edits_testing.h"

namespace tolq {
namespace {

using editstest::TestID;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every test starts from the same state: the story imported, one appearance named "Anna" bound to
// BOB, and a second character, Robert, with no aliases. Add, Retire and Set hand back their
// results unchecked, so a test can look at a refusal as well as at a commit.
class AliasesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pkg_.import().ok()) << pkg_.import().error().message();
    ASSERT_GT(editstest::BindAnnaToBob(pkg_).accept_seq, 0);
    robert_ = TestID("character_", 3);
    // Creating Robert also registers his display name: later tests find the key "robert" with
    // origin "observed" without adding it.
    ASSERT_TRUE(CreateCharacter(base::Background(), pkg_.root(), {robert_, "Robert", pkg_.NextChange("")}).ok());
  }

  base::Result<LedgerChange> Add(const std::string& id, const std::string& alias) {
    return AddCharacterAlias(base::Background(), pkg_.root(), {id, alias, pkg_.NextChange("")});
  }
  base::Result<AliasRetirement> Retire(const std::string& id, const std::string& alias, const std::string& origin) {
    return retireCharacterAlias(base::Background(), pkg_.root(), origin, {id, alias, pkg_.NextChange("")});
  }
  // Sets the registry entry of key.
  void Register(const std::string& key, const CharacterNameEntry& entry) {
    // The entry goes straight into the registry and the profile is left alone, so a test can build
    // a state where the two disagree. Edit returns an error that is true on failure, hence
    // ASSERT_FALSE; a failure leaves this helper but not the calling test.
    ASSERT_FALSE(pkg_.Edit([&](StoryDataDraft* d) {
      base::Result<CharacterRegistry> registry = loadCharacterRegistry(d);
      if (!registry.ok()) return registry.error();
      registry->names[key] = entry;
      return editstest::Stage(d, "", *registry);
    }));
  }
  // The list is the whole wanted set, not an addition: aliases missing from it are removed.
  base::Result<LedgerChange> Set(const std::string& id, std::vector<std::string> aliases) {
    return SetCharacterAliases(base::Background(), pkg_.root(), {id, std::move(aliases), pkg_.NextChange("")});
  }
  // The key must be the normalized form, such as "bobby" for "Bobby (V.O.)". An absent key makes
  // at() throw, so tests for a removed name use count() instead.
  CharacterNameEntry Entry(const std::string& key) { return pkg_.Read<CharacterRegistry>("").names.at(key); }
  size_t Changes() { return pkg_.ReadLedger().changes.size(); }

  editstest::Package pkg_;
  std::string robert_;
};

TEST_F(AliasesTest, AddingAScriptOrAuthoredNameCommitsNothing) {
  const size_t before = Changes();
  // The lookup ignores case and the "(V.O.)" extension, so this is the key "bob", which BOB
  // already holds. The call succeeds with seq 0, the sign that nothing was committed.
  base::Result<LedgerChange> parsed = Add(pkg_.story().bob, "Bob (V.O.)");  // BOB is parsed
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  EXPECT_EQ(parsed->seq, 0);
  ASSERT_TRUE(Add(robert_, "Bobby").ok());
  base::Result<LedgerChange> authored = Add(robert_, "bobby (V.O.)");
  ASSERT_TRUE(authored.ok());
  EXPECT_EQ(authored->seq, 0);
  EXPECT_EQ(Changes(), before + 1);
  EXPECT_THAT(pkg_.Read<CharacterProfile>(robert_).authored_aliases, ElementsAre("Bobby"));
  EXPECT_EQ(Entry("bobby").authored, "Bobby");
}

TEST_F(AliasesTest, AddingRaisesAnObservedOrIntroducedName) {
  for (const std::string origin : {"observed", "introduced"}) {
    const std::string key = "rob " + origin;
    Register(key, CharacterNameEntry{robert_, "ROB " + origin, origin});
    // For "observed", the registry holds "ROB observed" and the call passes " Rob observed ": the
    // outer spaces go, the key still matches, and the spelling given here becomes the authored
    // one.
    base::Result<LedgerChange> c = Add(robert_, " Rob " + origin + " ");
    ASSERT_TRUE(c.ok()) << c.error().message();
    EXPECT_GT(c->seq, 0);
    EXPECT_EQ(Entry(key).origin, "authored") << origin;
    EXPECT_EQ(Entry(key).authored, "Rob " + origin);
  }
  EXPECT_THAT(pkg_.Read<CharacterProfile>(robert_).authored_aliases, ElementsAre("Rob observed", "Rob introduced"));
}

TEST_F(AliasesTest, AddingAnotherCharactersNameIsAConflict) {
  // The request is well formed but clashes with the package's state, since the key "bob" belongs
  // to BOB; that is ErrChanged, and the message names the holder.
  base::Result<LedgerChange> c = Add(robert_, "bob");
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(base::Is(c.error(), ErrChanged()));
  EXPECT_EQ(c.error().message(),
            "tolq: document changed since it was loaded: \"bob\" already names " + pkg_.story().bob);
}

// Two bound appearances of BOB carry "Anna": removing the authored alias
// keeps the name as observed and reports both, in order.
TEST_F(AliasesTest, RemovingAnAliasBoundRecordsCarryKeepsItObserved) {
  const claimstest::TwoScene& s = pkg_.story();
  ASSERT_TRUE(Add(s.bob, "Anna").ok());
  EXPECT_EQ(Entry("anna").origin, "authored");
  // The spelling "ANNA" checks that carrying records are matched by normalized name. The
  // appearance starts as pending, so it has to be bound before it counts.
  const std::string door = editstest::AddPendingAppearance(pkg_, 8, 15, 30, "ANNA");
  ASSERT_GT(editstest::SystemBind(pkg_, door, s.bob).accept_seq, 0);

  base::Result<AliasRetirement> r = Retire(s.bob, "anna", "authored");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(r->observed);
  EXPECT_THAT(r->records, ElementsAre(s.anna.id, door));
  EXPECT_GT(r->change.seq, 0);
  EXPECT_EQ(Entry("anna").origin, "observed");
  EXPECT_EQ(Entry("anna").character_id, s.bob);
  EXPECT_THAT(pkg_.Read<CharacterProfile>(s.bob).authored_aliases, IsEmpty());
}

TEST_F(AliasesTest, RemovingAnAliasNothingCarriesDeletesIt) {
  ASSERT_TRUE(Add(robert_, "Bobby").ok());
  // No bound record is named Bobby, so nothing holds the entry and it is erased instead of lowered
  // to "observed". "BOBBY" reaches it through the normalized key.
  base::Result<AliasRetirement> r = Retire(robert_, "BOBBY", "authored");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_FALSE(r->observed);
  EXPECT_THAT(r->records, IsEmpty());
  EXPECT_EQ(pkg_.Read<CharacterRegistry>("").names.count("bobby"), 0u);
  EXPECT_THAT(pkg_.Read<CharacterProfile>(robert_).authored_aliases, IsEmpty());
}

TEST_F(AliasesTest, RejectingAnIntroducedNameKeepsItsKeyOnce) {
  // The first round erases the registry entry, so the second registers it again to have something
  // to reject. The profile then already lists "rob" and must not gain a second copy.
  for (int i = 0; i < 2; ++i) {
    Register("rob", CharacterNameEntry{robert_, "ROB", "introduced"});
    base::Result<AliasRetirement> r = Retire(robert_, "  Rob (O.S.)", "introduced");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_FALSE(r->observed);
  }
  // The rejected list stores the normalized key, not the spelling: "  Rob (O.S.)" is kept as
  // "rob".
  EXPECT_THAT(pkg_.Read<CharacterProfile>(robert_).rejected_aliases, ElementsAre("rob"));
  EXPECT_EQ(pkg_.Read<CharacterRegistry>("").names.count("rob"), 0u);
}

TEST_F(AliasesTest, RetireRefusals) {
  // This entry gets the fifth case past the origin check, so that it fails on the missing profile
  // alias instead.
  Register("bobby", CharacterNameEntry{robert_, "Bobby", "authored"});  // not on the profile
  Register("rob", CharacterNameEntry{robert_, "Rob", "introduced"});
  const std::string nonconform = "tolq: document does not conform: ";
  struct Case {
    std::string id, alias, origin, want;
  };
  // The first four fail because Robert has no registry entry of the requested origin: "Rob" is
  // introduced, "Bobby" is authored, "bob" is BOB's, and a blank names nothing. The last uses an
  // id for which no character was created.
  const std::vector<Case> cases = {
      {robert_, "Rob", "authored", nonconform + "\"Rob\" is not a authored alias of " + robert_},
      {robert_, "Bobby", "introduced", nonconform + "\"Bobby\" is not a introduced alias of " + robert_},
      {robert_, "bob", "authored", nonconform + "\"bob\" is not a authored alias of " + robert_},
      {robert_, " ", "authored", nonconform + "\" \" is not a authored alias of " + robert_},
      {robert_, "Bobby", "authored", nonconform + "\"Bobby\" is not on " + robert_ + "'s profile"},
      {TestID("character_", 4), "Bobby", "authored",
       "tolq: character " + TestID("character_", 4) + " is not indexed: tolq: document not found"},
  };
  const size_t before = Changes();
  for (const Case& c : cases) {
    base::Result<AliasRetirement> r = Retire(c.id, c.alias, c.origin);
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(r.error().message(), c.want);
  }
  EXPECT_EQ(Changes(), before);
}

// Each set is one change: what leaves and what arrives land together, and
// the display name is never taken for an alias.
TEST_F(AliasesTest, SettingAliasesMakesTheWantedListInOneChange) {
  size_t before = Changes();
  // "ROBERT" normalizes to the display name's key and is dropped without an error, while " Rob "
  // is trimmed, which leaves two aliases.
  base::Result<LedgerChange> first = Set(robert_, {"Bobby", " Rob ", "ROBERT"});
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_GT(first->seq, 0);
  EXPECT_EQ(Changes(), before + 1);
  EXPECT_THAT(pkg_.Read<CharacterProfile>(robert_).authored_aliases, ElementsAre("Bobby", "Rob"));
  EXPECT_EQ(Entry("robert").origin, "observed");

  before = Changes();
  // "rob" matches the alias already there, which keeps its old spelling "Rob"; "Bobby" leaves and
  // "Bert" arrives.
  base::Result<LedgerChange> second = Set(robert_, {"rob", "Bert"});
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(Changes(), before + 1);
  EXPECT_THAT(pkg_.Read<CharacterProfile>(robert_).authored_aliases, ElementsAre("Rob", "Bert"));
  const CharacterRegistry registry = pkg_.Read<CharacterRegistry>("");
  EXPECT_EQ(registry.names.count("bobby"), 0u);
  EXPECT_EQ(registry.names.at("bert").origin, "authored");
  EXPECT_EQ(registry.names.at("robert").character_id, robert_);

  // The same two names in another order and case are no difference, so the call commits nothing.
  base::Result<LedgerChange> same = Set(robert_, {"Bert", "ROB"});
  ASSERT_TRUE(same.ok()) << same.error().message();
  EXPECT_EQ(same->seq, 0);

  // Another character's name refuses the whole set; an empty one is refused
  // before the package is read.
  base::Result<LedgerChange> taken = Set(robert_, {"Robbie", "bob"});
  ASSERT_FALSE(taken.ok());
  EXPECT_TRUE(base::Is(taken.error(), ErrChanged())) << taken.error().message();
  EXPECT_FALSE(Set(robert_, {" "}).ok());
  EXPECT_EQ(pkg_.Read<CharacterRegistry>("").names.count("robbie"), 0u);

  // An empty list is valid and clears the aliases, unlike a list that holds a blank name. Robert's
  // display name stays registered.
  ASSERT_TRUE(Set(robert_, {}).ok());
  EXPECT_THAT(pkg_.Read<CharacterProfile>(robert_).authored_aliases, IsEmpty());
  EXPECT_EQ(pkg_.Read<CharacterRegistry>("").names.count("rob"), 0u);
  EXPECT_EQ(Entry("robert").character_id, robert_);
}

// A created character's aliases come with it, in its one change.
TEST_F(AliasesTest, CreatingWithAliasesRegistersThemInTheSameChange) {
  const std::string mara = TestID("character_", 5);
  const size_t before = Changes();
  // "MARA" is the display name in another case, so two of the three aliases remain and the key
  // "mara" stays "observed".
  base::Result<LedgerChange> c =
      CreateCharacter(base::Background(), pkg_.root(), {mara, "Mara", pkg_.NextChange(""), {"Mars", "MARA", "M."}});
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(Changes(), before + 1);
  EXPECT_THAT(pkg_.Read<CharacterProfile>(mara).authored_aliases, ElementsAre("Mars", "M."));
  EXPECT_EQ(Entry("mara").origin, "observed");
  EXPECT_EQ(Entry("mars").origin, "authored");

  // The alias is another character's display name, so the whole creation is refused and the change
  // count stays where it was.
  base::Result<LedgerChange> clash = CreateCharacter(
      base::Background(), pkg_.root(), {TestID("character_", 6), "Nell", pkg_.NextChange(""), {"Robert"}});
  ASSERT_FALSE(clash.ok());
  EXPECT_TRUE(base::Is(clash.error(), ErrChanged()));
  EXPECT_EQ(Changes(), before + 1);
}

}  // namespace
}  // namespace tolq
