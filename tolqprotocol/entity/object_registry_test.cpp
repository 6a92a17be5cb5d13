/*
 * Checks ObjectRegistry from three sides: its JSON form both ways, the exact sentence for each
 * broken rule, and how claims are added, looked up and removed. The tests fill a registry through
 * registerClaim and then read it back as JSON text, through the lookup methods or straight from
 * the names map. They index into the claim lists by position, so they lean on claims being kept in
 * ascending id order. Full messages are compared, so a change of wording in the registry shows up
 * here.
 */
#include "tolqprotocol/entity/object_registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/errors_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/docstore_testing.h"

namespace tolq {
namespace {

using storetest::TestID;

// kA has to sort below kB: the expected orders and the [0] and [1] positions used below rest on
// it.
const std::string kA = TestID("object_", 1);
const std::string kB = TestID("object_", 2);

TEST(ObjectRegistryTest, JSONForm) {
  ObjectRegistry reg;
  reg.registerClaim("knife", "The Knife", kB, "observed");
  // Registered second but expected first in the text, which shows that the place of a claim comes
  // from its id and not from the order of the calls.
  reg.registerClaim("knife", "knife", kA, "authored");
  const std::string text = *jsonx::MarshalIndent(reg, "  ");
  EXPECT_EQ(text, R"({
  "schemaVersion": "tolq.object-registry.v2",
  "names": {
    "knife": [
      {
        "objectId": ")" +
                      kA + R"(",
        "authored": "knife",
        "origin": "authored"
      },
      {
        "objectId": ")" +
                      kB + R"(",
        "authored": "The Knife",
        "origin": "observed"
      }
    ]
  }
})");
  ObjectRegistry back;
  ASSERT_FALSE(jsonx::Unmarshal(text, &back));
  // Compares the two registries through their compact JSON, so the round trip covers what is
  // written to the file.
  EXPECT_EQ(*jsonx::Marshal(back), *jsonx::Marshal(reg));
  EXPECT_EQ(*jsonx::Marshal(ObjectRegistry{}), R"({"schemaVersion":"tolq.object-registry.v2","names":{}})");

  struct Case {
    std::string text, want;
  };
  // Each want is a prefix of the message. The last one stops after the colon, so the decoder's own
  // detail behind it may change freely. The second case shows that a missing version reads as ""
  // and is refused; the default that a new ObjectRegistry starts with does not stand in for it.
  const std::vector<Case> refused = {
      {R"({"schemaVersion":"tolq.object-registry.v1","names":{}})",
       "tolq: document does not conform: unknown object registry version \"tolq.object-registry.v1\""},
      {R"({"names":{}})", "tolq: document does not conform: unknown object registry version \"\""},
      {R"({"schemaVersion":"tolq.object-registry.v2","names":{"knife":{"objectId":"x"}}})",
       "tolq: document does not conform: object registry claims \"knife\": "},
  };
  for (const Case& c : refused) {
    ObjectRegistry r;
    base::Error err = jsonx::Unmarshal(c.text, &r);
    ASSERT_TRUE(err) << c.text;
    EXPECT_TRUE(base::Is(err, ErrNotConform())) << c.text;
    EXPECT_EQ(err.message().substr(0, c.want.size()), c.want) << err.message();
  }
  ObjectRegistry old;
  old.schema_version = "tolq.object-registry.v1";
  base::Result<std::string> written = jsonx::Marshal(old);
  ASSERT_FALSE(written.ok());
  EXPECT_TRUE(base::Is(written.error(), ErrNotConform()));
  // Searches inside the message, so text that Marshal may put around the sentence does not matter.
  EXPECT_NE(written.error().message().find(
                "object registry version \"tolq.object-registry.v1\" is not tolq.object-registry.v2"),
            std::string::npos)
      << written.error().message();
}

TEST(ObjectRegistryTest, ValidationTexts) {
  struct Case {
    const char* name;
    std::function<void(ObjectRegistry&)> edit;
    std::string want;
  };
  // Every edit but the first two breaks a rule of a registry that was valid before it. "unsorted"
  // and "repeated" share a sentence because ids must rise strictly: after the swap kA follows kB,
  // and after the copy kA follows kA, and both fail at the second claim.
  const std::vector<Case> cases = {
      {"valid", [](ObjectRegistry&) {}, ""},
      {"empty", [](ObjectRegistry& r) { r.names.clear(); }, ""},
      {"version", [](ObjectRegistry& r) { r.schema_version = "v3"; }, "unknown object registry version \"v3\""},
      {"no claims", [](ObjectRegistry& r) { r.names["box"] = {}; }, "object registry \"box\" has invalid claim count"},
      {"bad id", [](ObjectRegistry& r) { r.names["knife"][0].object_id = "object_x"; },
       "object registry \"knife\" resolves to invalid ID \"object_x\""},
      {"no authored form", [](ObjectRegistry& r) { r.names["knife"][0].authored = ""; },
       "object registry \"knife\" has no authored form"},
      {"key not the normalisation", [](ObjectRegistry& r) { r.names["knife"][0].authored = "Knives"; },
       "object registry key \"knife\" is not the normalisation of \"Knives\" (which normalises to \"knives\"); it "
       "could never be looked up"},
      {"parsed origin", [](ObjectRegistry& r) { r.names["knife"][0].origin = "parsed"; },
       "object registry \"knife\" has origin \"parsed\"; want \"observed\" or \"authored\""},
      {"unsorted", [](ObjectRegistry& r) { std::swap(r.names["knife"][0], r.names["knife"][1]); },
       "object registry \"knife\" claims are not sorted and unique"},
      {"repeated", [](ObjectRegistry& r) { r.names["knife"][1] = r.names["knife"][0]; },
       "object registry \"knife\" claims are not sorted and unique"},
  };
  for (const Case& c : cases) {
    ObjectRegistry r;
    // Both authored forms normalise to "knife", so the starting registry is valid. kA lands at [0]
    // and kB at [1], the positions the edits change.
    r.registerClaim("knife", "The Knife", kA, "observed");
    r.registerClaim("knife", "KNIFE", kB, "authored");
    c.edit(r);
    coretest::ExpectNonconformSentence(r.Validate(), c.want, c.name);
  }
}

TEST(ObjectRegistryTest, ClaimsLookupAndRemoval) {
  ObjectRegistry r;
  r.registerClaim("knife", "The Knife", kB, "observed");
  r.registerClaim("knife", "knife", kA, "observed");
  r.registerClaim("block", "Block", kA, "observed");
  EXPECT_EQ(r.LookupCandidates("KNIFE"), (std::vector<std::string>{kA, kB}));
  // The article, the case and the punctuation all fall away, so this reaches the same key as
  // "KNIFE".
  EXPECT_EQ(r.LookupCandidates("the knife!"), (std::vector<std::string>{kA, kB}));
  EXPECT_TRUE(r.LookupCandidates("spoon").empty());

  // An observed claim takes the newer form; an authored one never changes.
  r.registerClaim("knife", "Knife", kA, "authored");
  // Has no effect: the call before turned kA's claim from observed into authored, and from then on
  // "Knife" stays.
  r.registerClaim("knife", "KNIFE", kA, "observed");
  EXPECT_EQ(r.names["knife"][0].authored, "Knife");
  EXPECT_EQ(r.names["knife"][0].origin, "authored");
  r.registerClaim("knife", "the knife", kB, "observed");
  EXPECT_EQ(r.names["knife"][1].authored, "the knife");
  EXPECT_FALSE(r.Validate());

  EXPECT_TRUE(r.Claims(kA));
  r.removeObject(kA);
  EXPECT_FALSE(r.Claims(kA));
  // "block" was claimed by kA alone, so the whole key must go; an empty list left behind would
  // fail Validate. count is used because names["block"] would itself create the key.
  EXPECT_EQ(r.names.count("block"), 0u);
  EXPECT_EQ(r.LookupCandidates("knife"), std::vector<std::string>{kB});
}

}  // namespace
}  // namespace tolq
