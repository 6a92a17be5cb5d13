/*
 * Checks a media registry's validation messages, its filling in of absent contexts and its JSON
 * form, first on values in memory and then through a loaded handle saved to a test package. The
 * in-memory tests start from valid assets and change only what a case is about, so a failure
 * points at that change. The handle test needs the story document types bound before it loads
 * anything, which its fixture does in SetUp.
 */
#include "tolqprotocol/story/media_registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/errors_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/story/story_types.h"

namespace tolq {
namespace {

// Fills the strings that the validation cases clear and leaves context and the other optional
// members unset. The stamp and encoding tests rely on that to tell an absent member from one that
// was given a value.
MediaAsset ValidAsset(std::string id) {
  MediaAsset a;
  a.id = std::move(id);
  a.type = "music";
  a.path = "media/theme.mp3";
  a.format = "mp3";
  a.created_at = "2024-05-01T10:00:00Z";
  a.provider = "studio";
  return a;
}

TEST(MediaRegistryTest, ValidationSentences) {
  struct Case {
    const char* name;
    std::function<void(MediaRegistry&)> change;
    std::string sentence;  // empty: valid
  };
  const std::vector<Case> cases = {
      {"valid", [](MediaRegistry&) {}, ""},
      {"no assets", [](MediaRegistry& m) { m.assets.clear(); }, ""},
      {"size 0", [](MediaRegistry& m) { m.assets[0].size_bytes = 0; }, ""},
      {"no id",
       [](MediaRegistry& m) {
         // Two faults in one asset: the expected sentence names id, so id has to be checked before
         // type.
         m.assets[0].id.clear();
         m.assets[0].type.clear();
       },
       "assets[0].id is required"},
      {"no type", [](MediaRegistry& m) { m.assets[1].type.clear(); }, "assets[1].type is required"},
      {"no path", [](MediaRegistry& m) { m.assets[1].path.clear(); }, "assets[1].path is required"},
      {"no format", [](MediaRegistry& m) { m.assets[1].format.clear(); }, "assets[1].format is required"},
      {"no createdAt", [](MediaRegistry& m) { m.assets[1].created_at.clear(); }, "assets[1].createdAt is required"},
      {"size before provider",
       [](MediaRegistry& m) {
         // The negative size must stay unreported here, because the provider of the same asset is
         // checked first.
         m.assets[1].provider.clear();
         m.assets[1].size_bytes = -5;
       },
       "assets[1].provider is required"},
      {"second without provider, third negative",
       [](MediaRegistry& m) {
         // Faults in two different assets still give a single sentence, the one for index 1.
         m.assets[1].provider.clear();
         m.assets[2].size_bytes = -1;
       },
       "assets[1].provider is required"},
      {"negative size", [](MediaRegistry& m) { m.assets[2].size_bytes = -1; },
       "assets[2].sizeBytes is -1; the schema declares a minimum of 0"},
  };
  for (const Case& c : cases) {
    // Built anew for each case so that no change leaks into the next one; the cases index assets 0
    // to 2, so three are needed.
    MediaRegistry m{{ValidAsset("a"), ValidAsset("b"), ValidAsset("c")}};
    c.change(m);
    coretest::ExpectNonconformSentence(m.Validate(), c.sentence, c.name);
  }
}

TEST(MediaRegistryTest, StampFillsAbsentContextsOfItsOwnCopyOnly) {
  MediaRegistry caller{{ValidAsset("a"), ValidAsset("b")}};
  // A context with content, to show that stamping fills what is absent without replacing what is
  // present.
  caller.assets[1].context = JsonObject{{"seed", JsonValue::Number(7)}};
  MediaRegistry copy = caller;
  copy.Stamp();
  // An ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(copy.assets[0].context.has_value());
  EXPECT_TRUE(copy.assets[0].context->empty());
  EXPECT_EQ(copy.assets[1].context, caller.assets[1].context);
  EXPECT_FALSE(caller.assets[0].context.has_value()) << "the caller's registry is left as it was";
}

TEST(MediaRegistryTest, EncodingOfOptionalMembers) {
  MediaAsset a = ValidAsset("m1");
  a.size_bytes = 0;
  // The keys are given as z, a and come out as a, z; the null value is kept as a member.
  a.context = JsonObject{{"z", JsonValue::Bool(true)}, {"a", JsonValue::Null()}};
  auto bytes = jsonx::Marshal(MediaRegistry{{a}});
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  // revenueCeilingUSD appears as null though it was never set, while licenseUrl, durationSeconds
  // and the other unset members are left out altogether.
  EXPECT_EQ(*bytes, R"({"assets":[{"id":"m1","type":"music","path":"media/theme.mp3","format":"mp3","sizeBytes":0,)"
                    R"("createdAt":"2024-05-01T10:00:00Z","provider":"studio","context":{"a":null,"z":true},)"
                    R"("revenueCeilingUSD":null}]})");

  // A ceiling of 0 must be written as 0, distinct from the null of an unset one.
  a.revenue_ceiling_usd = 0;
  a.attribution_required = true;
  a.duration_seconds = 1.5;
  a.sample_rate = 44100;
  a.license_url = "https://licence.example";
  bytes = jsonx::Marshal(MediaRegistry{{a}});
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  // The closing brace in the fragment pins sampleRate as the last member of the asset.
  EXPECT_NE(bytes->find(R"("licenseUrl":"https://licence.example","revenueCeilingUSD":0,"attributionRequired":true,)"
                        R"("durationSeconds":1.5,"sampleRate":44100})"),
            std::string::npos)
      << *bytes;
}

class MediaRegistryHandleTest : public ::testing::Test {
 protected:
  void SetUp() override { storetest::BindTestDocumentTypes(BindStoryDocumentTypes); }
  base::Context ctx_ = base::Background();
  storetest::TestPackage pkg_;
};

TEST_F(MediaRegistryHandleTest, SaveWritesEmptyListsAndContextsButLeavesTheHandlesValue) {
  // A null list and a missing one must both load and be saved as an empty array.
  for (const char* bytes : {R"({"assets":null})", "{}"}) {
    pkg_.Write("media.json", bytes);
    base::Result<Handle<MediaRegistry>> h = Load<MediaRegistry>(ctx_, pkg_.root(), "");
    ASSERT_TRUE(h.ok()) << h.error().message();
    ASSERT_FALSE(h->Save(ctx_));
    EXPECT_EQ(pkg_.Read("media.json"), "{\n  \"assets\": []\n}\n") << bytes;
  }

  // A null context loads as absent, so the save has something to stamp: the file gets {} while the
  // handle's value stays without one.
  pkg_.Write("media.json", R"({"assets":[{"id":"m1","type":"music","path":"p","format":"mp3","sizeBytes":3,)"
                           R"("createdAt":"c","provider":"studio","context":null}]})");
  base::Result<Handle<MediaRegistry>> h = Load<MediaRegistry>(ctx_, pkg_.root(), "");
  ASSERT_TRUE(h.ok()) << h.error().message();
  ASSERT_FALSE(h->Save(ctx_));
  EXPECT_FALSE(h->Value()->assets[0].context.has_value()) << "the stamp works on the handle's copy";
  const std::string written = pkg_.Read("media.json");
  EXPECT_NE(written.find("\"context\": {},"), std::string::npos) << written;
  EXPECT_NE(written.find("\"revenueCeilingUSD\": null"), std::string::npos) << written;
}

}  // namespace
}  // namespace tolq
