/*
 * Exercises the character and location registries from single entries up to files written by the
 * store. The rule tables compare whole messages, so they fix the order of the checks as well as
 * the wording. Later tests cover lookup, the check made before a name is registered, the JSON
 * form, and the store's refusal to write a registry that does not validate.
 */
#include "tolqprotocol/story/name_registry.h"

#include <gtest/gtest.h>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/docops.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/story/story_types.h"

namespace tolq {
namespace {

using storetest::TestID;

// Turns success into "", so that valid and invalid rows can be compared in the same way.
std::string Msg(const base::Error& err) { return err ? err.message() : ""; }

// Both identifiers use the number 1, so the cases that swap them turn on the prefix.
const std::string kChar = TestID("character_", 1);
const std::string kLoc = TestID("location_", 1);

TEST(NameRegistryTest, CharacterRegistryRules) {
  const std::string nc = "tolq: document does not conform: ";
  struct Case {
    std::string key;
    CharacterNameEntry entry;
    std::string want;
  };
  // Rows with two faults show the order of the checks. An empty identifier with an empty authored
  // form reports the identifier, and an empty authored form with the origin "described" reports
  // the missing form. The key "John" fails although it equals the authored text, because keys are
  // lower case.
  const std::vector<Case> cases = {
      {"john", {kChar, "JOHN (V.O.)", "parsed"}, ""},
      {"john", {kChar, "John", "introduced"}, ""},
      {"anna lee", {kChar, "\u00a0Anna Lee (CONT'D)", "observed"}, ""},
      {"john",
       {TestID("location_", 1), "John", "parsed"},
       nc + "character registry \"john\" resolves to \"" + TestID("location_", 1) +
           "\", which is not a character_ ULID"},
      {"john", {"", "", "parsed"}, nc + "character registry \"john\" resolves to \"\", which is not a character_ ULID"},
      {"john", {kChar, "", "described"}, nc + "character registry \"john\" has no authored form"},
      {"jon",
       {kChar, "John", "parsed"},
       nc + "character registry key \"jon\" is not the normalisation of \"John\" (which normalises to \"john\"); it "
            "could never be looked up"},
      {"John",
       {kChar, "John", "parsed"},
       nc + "character registry key \"John\" is not the normalisation of \"John\" (which normalises to \"john\"); it "
            "could never be looked up"},
      {"john",
       {kChar, "John", "described"},
       nc + "character registry \"john\" has origin \"described\"; want \"parsed\" or \"observed\" or \"authored\" or "
            "\"introduced\""},
  };
  for (const Case& c : cases) {
    CharacterRegistry reg;
    reg.names[c.key] = c.entry;
    base::Error err = reg.Validate();
    EXPECT_EQ(Msg(err), c.want) << c.key << " / " << c.entry.authored;
    // An error is true when it holds a failure, so valid rows pass on the first operand and only
    // failures are tested for the wrapped kind.
    EXPECT_TRUE(!err || base::Is(err, ErrNotConform()));
  }
  EXPECT_FALSE(CharacterRegistry().Validate());
}

TEST(NameRegistryTest, LocationRegistryRules) {
  const std::string nc = "tolq: document does not conform: ";
  struct Case {
    std::string key;
    LocationNameEntry entry;
    std::string want;
  };
  // "introduced" is allowed for characters but refused here. Its row uses "JOHN (V.O.)" under
  // "john", which passes the key check, so the origin is the only fault left to report.
  const std::vector<Case> cases = {
      {"kitchen", {kLoc, "KITCHEN", "parsed"}, ""},
      {"john",
       {kLoc, "JOHN (V.O.)", "introduced"},
       nc + "location registry \"john\" has origin \"introduced\"; want \"parsed\" or \"observed\" or \"authored\""},
      {"kitchen",
       {kChar, "Kitchen", "parsed"},
       nc + "location registry \"kitchen\" resolves to \"" + kChar + "\", which is not a location_ ULID"},
      {"kitchen", {kLoc, "", "parsed"}, nc + "location registry \"kitchen\" has no authored form"},
  };
  for (const Case& c : cases) {
    LocationRegistry reg;
    reg.names[c.key] = c.entry;
    EXPECT_EQ(Msg(reg.Validate()), c.want) << c.key;
  }
}

TEST(NameRegistryTest, LookupNormalisesTheName) {
  CharacterRegistry chars;
  chars.names["john"] = {kChar, "JOHN", "parsed"};
  // The suffix is cut and the rest lowered, which gives the stored key "john".
  EXPECT_EQ(chars.Lookup("John (O.S.)"), std::make_pair(kChar, true));
  EXPECT_EQ(chars.Lookup("  JOHN "), std::make_pair(kChar, true));
  // Lookup matches the whole key; sharing the first letters with "john" is not enough.
  EXPECT_EQ(chars.Lookup("Johnny"), std::make_pair(std::string(), false));
  LocationRegistry locs;
  locs.names["stra\u00dfe"] = {kLoc, "STRASSE", "parsed"};  // invalid, but Lookup does not care
  EXPECT_EQ(locs.Lookup("Stra\u00dfe"), std::make_pair(kLoc, true));
  // ß is never expanded to "ss", so "strasse" and "straße" are different keys.
  EXPECT_EQ(locs.Lookup("Strasse").second, false);
}

TEST(NameRegistryTest, RegistrableKey) {
  base::Result<std::string> key = registrableKey(characterNameRules(), "JOHN (V.O.)", kOriginIntroduced);
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(*key, "john");

  // The name itself is fine, so the refusal comes from the origin alone.
  base::Result<std::string> origin = registrableKey(locationNameRules(), "Kitchen", kOriginIntroduced);
  ASSERT_FALSE(origin.ok());
  EXPECT_EQ(origin.error().message(),
            "tolq: tolq: document does not conform: location registry origin \"introduced\"; want \"parsed\" or "
            "\"observed\" or \"authored\"");
  // The origin is checked before the name.
  EXPECT_EQ(registrableKey(locationNameRules(), " ", "made-up").error().message(),
            "tolq: tolq: document does not conform: location registry origin \"made-up\"; want \"parsed\" or "
            "\"observed\" or \"authored\"");

  // An ideographic space and a tab are both white space, so trimming leaves an empty key.
  base::Result<std::string> empty = registrableKey(characterNameRules(), "\u3000\t", kOriginParsed);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(),
            "tolq: tolq: document does not conform: \"\\u3000\\t\" normalises to nothing and could never be looked up");
  // The kind of the error must remain detectable through the text wrapped around it.
  EXPECT_TRUE(base::Is(empty.error(), ErrNotConform()));
}

TEST(NameRegistryTest, JsonForm) {
  CharacterRegistry reg;
  base::Result<std::string> bytes = jsonx::Marshal(reg);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, R"({"names":{}})");
  // Inserted before "john" but expected after it, since the map writes its keys in sorted order.
  reg.names["mara"] = {TestID("character_", 2), "Mara", "authored"};
  reg.names["john"] = {kChar, "JOHN", "parsed"};
  bytes = jsonx::Marshal(reg);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, "{\"names\":{\"john\":{\"characterId\":\"" + kChar +
                        "\",\"authored\":\"JOHN\",\"origin\":\"parsed\"},\"mara\":{\"characterId\":\"" +
                        TestID("character_", 2) + "\",\"authored\":\"Mara\",\"origin\":\"authored\"}}}");
  LocationRegistry loc;
  // Decoding does not validate: "l" is no location identifier, yet it is loaded as it stands. Only
  // Validate would reject it.
  ASSERT_FALSE(jsonx::Unmarshal(R"({"names":{"x":{"locationId":"l","authored":"X","origin":"parsed"}}})", &loc));
  EXPECT_EQ(loc.names.at("x").location_id, "l");
}

TEST(NameRegistryTest, TheStoreRefusesToWriteABadRegistry) {
  // The document types must be bound before Create is called.
  storetest::BindTestDocumentTypes(BindStoryDocumentTypes);
  storetest::TestPackage pkg;
  const base::Context ctx = base::Background();
  CharacterRegistry reg;
  // "John" normalises to "john", so the key "jon" makes the registry invalid.
  reg.names["jon"] = {kChar, "John", "parsed"};
  base::Error err = Create(ctx, pkg.root(), "", &reg);
  EXPECT_TRUE(base::Is(err, ErrNotConform())) << Msg(err);
  // A refusal must leave no file behind.
  EXPECT_FALSE(pkg.Exists("story/character/registry.json"));

  LocationRegistry locs;
  locs.names["kitchen"] = {kLoc, "KITCHEN", "parsed"};
  ASSERT_FALSE(Create(ctx, pkg.root(), "", &locs));
  // The stored form is indented by two spaces and ends with a newline, unlike the compact output
  // of Marshal.
  EXPECT_EQ(pkg.Read("story/location/registry.json"),
            "{\n  \"names\": {\n    \"kitchen\": {\n      \"locationId\": \"" + kLoc +
                "\",\n      \"authored\": \"KITCHEN\",\n      \"origin\": \"parsed\"\n    }\n  }\n}\n");
}

}  // namespace
}  // namespace tolq
