/*
 * Checks the info document at two levels. The plain tests change or decode an Info value in memory
 * and compare Validate's sentences, the encoded bytes and the decoding errors. The fixture tests
 * go through Load, Save and Create on a test package and show how extra members pass through a
 * file, and that a name which no read supplied is refused. Expected texts are compared byte for
 * byte, so member order and spacing are part of what is tested.
 */
#include "tolqprotocol/story/info.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/errors_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/docops.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/story/story_types.h"

namespace tolq {
namespace {

using storetest::TestID;
using storetest::TestPackage;

// Sets just the four members Validate requires, so the optional ones stay absent and a test can
// add or break what it needs.
Info ValidInfo() {
  Info info;
  info.id = TestID("story_", 1);
  info.title = "Night Train";
  info.created_at = "2024-05-01T10:00:00Z";
  info.updated_at = "2024-05-02T10:00:00Z";
  return info;
}

// The last two members of the attribution stay empty and do not appear in the encoded text
// expected below.
Attributed<std::string> Text(std::string value, std::string source, std::string confidence) {
  return Attributed<std::string>{std::move(value), std::move(source), std::move(confidence), {}, ""};
}

TEST(InfoTest, ValidationSentences) {
  struct Case {
    const char* name;
    std::function<void(Info&)> change;
    std::string sentence;  // empty: valid
  };
  // One character short of a valid id; appending "00" gives 27 characters, one too many, so both
  // sides of the length rule are covered.
  const std::string id25 = "story_" + std::string(25, '0');
  // Several cases break more than one rule on purpose: the expected sentence then also fixes which
  // check comes first.
  const std::vector<Case> cases = {
      {"valid", [](Info&) {}, ""},
      {"no id",
       [](Info& i) {
         // With the title cleared as well, the id must still be reported first.
         i.id.clear();
         i.title.clear();
       },
       "info.id is required"},
      {"lower-case id", [](Info& i) { i.id = "story_01aryz6s41tsv4rrffq69g5fav"; },
       "info.id \"story_01aryz6s41tsv4rrffq69g5fav\" does not match the schema pattern "
       "^story_[0-9A-HJKMNP-TV-Z]{26}$"},
      {"id with I", [](Info& i) { i.id = "story_0000000000000000000000000I"; },
       "info.id \"story_0000000000000000000000000I\" does not match the schema pattern "
       "^story_[0-9A-HJKMNP-TV-Z]{26}$"},
      {"id of 25", [id25](Info& i) { i.id = id25; },
       "info.id \"" + id25 + "\" does not match the schema pattern ^story_[0-9A-HJKMNP-TV-Z]{26}$"},
      {"id of 27", [id25](Info& i) { i.id = id25 + "00"; },
       "info.id \"" + id25 + "00\" does not match the schema pattern ^story_[0-9A-HJKMNP-TV-Z]{26}$"},
      {"no title",
       [](Info& i) {
         // createdAt is empty too, so this fixes title ahead of createdAt; the next case does the
         // same for createdAt ahead of updatedAt.
         i.title.clear();
         i.created_at.clear();
       },
       "info.title is required and has minLength 1"},
      {"no createdAt",
       [](Info& i) {
         i.created_at.clear();
         i.updated_at.clear();
       },
       "info.createdAt is required"},
      {"no updatedAt", [](Info& i) { i.updated_at.clear(); }, "info.updatedAt is required"},
      {"empty media type", [](Info& i) { i.media_type = ""; }, ""},
      {"known media type", [](Info& i) { i.media_type = "podcast"; }, ""},
      {"unknown media type", [](Info& i) { i.media_type = "Film"; },
       "info.mediaType \"Film\" is not one of the eight declared kinds"},
      {"cover without asset",
       [](Info& i) {
         // Both members are empty and asset_id is the one reported; the next case fills it to
         // reach the content_type check.
         i.cover_image = CoverImage{"", ""};
       },
       "info.coverImage.asset_id is required and has minLength 1"},
      {"cover without type",
       [](Info& i) {
         i.cover_image = CoverImage{"a1", ""};
       },
       "info.coverImage.content_type is required and has minLength 1"},
      {"logline without source",
       [](Info& i) {
         i.premise = Premise{Text("v", "", "high"), std::nullopt};
       },
       "info.premise.logline.source is required"},
      {"logline without value",
       [](Info& i) {
         // Value, source and confidence are all empty, and value must be named first.
         i.premise = Premise{Text("", "", ""), std::nullopt};
       },
       "info.premise.logline.value is required"},
      {"synopsis without confidence",
       [](Info& i) {
         // The logline is complete, so the check gets as far as the synopsis.
         i.premise = Premise{Text("v", "llm", "low"), Text("s", "llm", "")};
       },
       "info.premise.synopsis.confidence is required"},
      {"source not checked against the list",
       [](Info& i) {
         // Neither text needs to be a known word: Validate tests source and confidence for
         // presence alone.
         i.premise = Premise{Text("v", "LLM", "sure"), std::nullopt};
       },
       ""},
      {"storage without endpoint",
       [](Info& i) {
         // All three texts are empty and endpoint is reported, which puts it ahead of owner and
         // repo.
         i.storage = StorageRef{"", "", "", std::nullopt};
       },
       "info.storage.endpoint is required"},
      {"storage without owner",
       [](Info& i) {
         i.storage = StorageRef{"e", "", "r", std::nullopt};
       },
       "info.storage.owner is required and has minLength 1"},
      {"storage without repo",
       [](Info& i) {
         i.storage = StorageRef{"e", "o", "", std::nullopt};
       },
       "info.storage.repo is required and has minLength 1"},
      {"extras not validated", [](Info& i) { i.extra["x"] = jsonx::RawValue{"1"}; }, ""},
  };
  // A new valid value for each round keeps one case's change from reaching the next.
  for (const Case& c : cases) {
    Info info = ValidInfo();
    c.change(info);
    coretest::ExpectNonconformSentence(info.Validate(), c.sentence, c.name);
  }
}

// mediaType must stand between title and createdAt, which sorting by name would not give. Unset
// members such as coverImage and sourceFile are missing, while the media settings with upload
// false still appear as an empty object.
TEST(InfoTest, WithoutExtrasWrittenInDeclarationOrder) {
  Info info = ValidInfo();
  info.media_type = "film";
  info.premise = Premise{Text("A thief returns.", "llm", "medium"), std::nullopt};
  info.storage = StorageRef{"https://store.example", "ann", "night", StorageMedia{false}};
  info.title_page["Author"] = "Ann";
  auto bytes = jsonx::Marshal(info);
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  EXPECT_EQ(*bytes, "{\"id\":\"" + info.id +
                        "\",\"title\":\"Night Train\",\"mediaType\":\"film\",\"createdAt\":\"2024-05-01T10:00:00Z\","
                        "\"updatedAt\":\"2024-05-02T10:00:00Z\",\"premise\":{\"logline\":{\"value\":\"A thief "
                        "returns.\",\"source\":\"llm\",\"confidence\":\"medium\"}},\"storage\":{\"endpoint\":"
                        "\"https://store.example\",\"owner\":\"ann\",\"repo\":\"night\",\"media\":{}},"
                        "\"titlePage\":{\"Author\":\"Ann\"}}");
}

TEST(InfoTest, DecodingSplitsModelledAndExtraMembers) {
  Info info;
  // Must be gone after decoding, which replaces the whole value instead of adding to it.
  info.extra["stale"] = jsonx::RawValue{"1"};
  // "a" breaks the id pattern, yet decoding accepts it, since the pattern is Validate's concern.
  // "ID" and "Title" differ from modelled names in case alone and so count as extra.
  ASSERT_FALSE(jsonx::Unmarshal(R"({"id":"a","ID":"b","Title":"c","z":{"b":1,"a":[1,2]}})", &info));
  EXPECT_EQ(info.id, "a");
  EXPECT_EQ(info.title, "");
  EXPECT_EQ(info.PreservedKeys(), (std::vector<std::string>{"ID", "Title", "z"}));
  // The raw text keeps b before a; only top-level names are ever sorted.
  EXPECT_EQ(info.extra["z"].text, R"({"b":1,"a":[1,2]})");

  // With an extra member every top-level member is written sorted by name;
  // a modelled member written is never replaced by an extra of that name.
  info.extra["title"] = jsonx::RawValue{"\"shadow\""};
  // title has no omit mark, so even an empty one is written and wins over the "shadow" extra set
  // above.
  info.title = "";
  auto bytes = jsonx::Marshal(info);
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  // Names are compared by character code, so "ID" and "Title" come before the lower-case ones. The
  // empty createdAt and updatedAt are written for the same reason as the title.
  EXPECT_EQ(*bytes,
            R"({"ID":"b","Title":"c","createdAt":"","id":"a","title":"","updatedAt":"","z":{"b":1,"a":[1,2]}})");
}

TEST(InfoTest, DecodingFailures) {
  struct Case {
    std::string bytes, prefix;
  };
  // The repeated "z" is not a modelled name, yet the first of the two readings already refuses it:
  // the prefix is "unmarshal:" and not "unmarshal extras:".
  const std::vector<Case> cases = {
      {R"({"id":"a","id":"b"})", "tolq: Info: unmarshal: "},
      {R"({"z":1,"z":2})", "tolq: Info: unmarshal: "},
      {R"({"title":5})", "tolq: Info: unmarshal: "},
      {R"({"title":"a")", "tolq: Info: unmarshal: "},
  };
  for (const Case& c : cases) {
    Info info;
    // Called directly so that the error carries the document's own prefix.
    base::Error err = info.UnmarshalJSON(c.bytes, jsonx::Strict());
    // rfind with position 0 can match only at the very start, so a result of 0 means the message
    // begins with the prefix.
    EXPECT_EQ(err.message().rfind(c.prefix, 0), 0u) << c.bytes << ": " << err.message();
    // Through the encoder's own reader, text that is not JSON (a repeated
    // name included) is refused before the document sees it.
    EXPECT_TRUE(jsonx::Unmarshal(c.bytes, &info)) << c.bytes;
  }
  Info bad = ValidInfo();
  // The modelled members encode without trouble; the bad raw text comes to light when the merged
  // map is encoded, hence "merge" in the message.
  bad.extra["x"] = jsonx::RawValue{"{not json"};
  auto bytes = jsonx::Marshal(bad);
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error().message().rfind("tolq: Info: marshal: merge: ", 0), 0u) << bytes.error().message();
}

// GoogleTest builds a new fixture object for each test, so each has its own pkg_, and SetUp binds
// the document types before the test body uses Load or Create.
class InfoHandleTest : public ::testing::Test {
 protected:
  void SetUp() override { storetest::BindTestDocumentTypes(BindStoryDocumentTypes); }
  base::Context ctx_ = base::Background();
  TestPackage pkg_;
};

TEST_F(InfoHandleTest, UnknownMemberSurvivesLoadAndSave) {
  const std::string id = TestID("story_", 1);
  // The members are in neither declaration nor sorted order, so the expected file below can come
  // only from the encoder. "c" and "u" are no time stamps, but the rules ask just for presence.
  pkg_.Write("info.json",
             R"({"title":"T","z":{"b":1,"a":[1,2]},"id":")" + id + R"(","createdAt":"c","updatedAt":"u"})");
  base::Result<Handle<Info>> h = Load<Info>(ctx_, pkg_.root(), "");
  ASSERT_TRUE(h.ok()) << h.error().message();
  // The names found by the read; a later save measures extra against them.
  EXPECT_EQ(h->preserved(), (KeySet{"z"}));
  h->Value()->title = "Night Train";
  ASSERT_FALSE(h->Save(ctx_));
  // Top-level members are sorted because "z" is present. Inside "z" the order b, a survives, and
  // just the indentation is new.
  EXPECT_EQ(pkg_.Read("info.json"), "{\n  \"createdAt\": \"c\",\n  \"id\": \"" + id +
                                        "\",\n  \"title\": \"Night Train\",\n  \"updatedAt\": \"u\",\n  \"z\": {\n"
                                        "    \"b\": 1,\n    \"a\": [\n      1,\n      2\n    ]\n  }\n}\n");

  // A name no read supplied is refused and nothing is written; dropping an
  // extra member is allowed, and the document goes back to declaration order.
  const std::string before = pkg_.Read("info.json");
  h->Value()->extra["new"] = jsonx::RawValue{"true"};
  base::Error err = h->Save(ctx_);
  EXPECT_EQ(err.message(),
            "tolq: tolq: mutation minted a key outside the modelled-key set: info carries \"new\", which no read "
            "supplied; adopting it takes an RFC (RFC 0030 §4.5)");
  EXPECT_TRUE(base::Is(err, ErrMintedKey()));
  EXPECT_EQ(pkg_.Read("info.json"), before);
  // Removes both "z" and the refused "new", so the next save succeeds and leaves no preserved
  // names.
  h->Value()->extra.clear();
  ASSERT_FALSE(h->Save(ctx_));
  EXPECT_TRUE(h->preserved().empty());
  EXPECT_EQ(pkg_.Read("info.json"), "{\n  \"id\": \"" + id +
                                        "\",\n  \"title\": \"Night Train\",\n  \"createdAt\": \"c\",\n"
                                        "  \"updatedAt\": \"u\"\n}\n");
}

// Creating has no earlier read that could have supplied a name, so an extra member counts as new
// and is refused before a file exists. The same value is accepted once extra is cleared, which
// shows that nothing else in it caused the refusal.
TEST_F(InfoHandleTest, CreatingWithExtraMembersIsRefused) {
  Info info = ValidInfo();
  info.extra["legacy"] = jsonx::RawValue{"{}"};
  base::Error err = Create(ctx_, pkg_.root(), "", &info);
  EXPECT_TRUE(base::Is(err, ErrMintedKey())) << err.message();
  EXPECT_FALSE(pkg_.Exists("info.json"));
  info.extra.clear();
  EXPECT_FALSE(Create(ctx_, pkg_.root(), "", &info));
}

}  // namespace
}  // namespace tolq
