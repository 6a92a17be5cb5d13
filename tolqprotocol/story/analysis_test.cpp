/*
 * Exercises the analysis envelope at two levels. The AnalysisTest cases go through jsonx in
 * memory: decoding, encoding, the exact wording of validation errors and the story-data reference.
 * The AnalysisStoreTest case goes through Get and Replace on a test package and compares the
 * stored bytes. Many cases start from Decoded, and some then edit the envelope to reach states
 * that decoding does not produce.
 */
#include "tolqprotocol/story/analysis.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/errors_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/docops.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/story/story_types.h"

namespace tolq {
namespace {

using storetest::TestID;

// The text that starts a nonconformance message; tests that compare such messages directly put it
// in front.
const char kPrefix[] = "tolq: document does not conform: ";
// Well-formed but made up: '7' belongs to the change id's character class and 'a' to the digest's.
// Only the form is checked, so neither has to refer to anything.
const std::string kChange = "change_" + std::string(26, '7');
const std::string kDigest = "sha256:" + std::string(64, 'a');

// A decoding failure is recorded with EXPECT, not ASSERT, since this function returns a value; the
// calling test therefore carries on with whatever was decoded.
SceneAnalysis Decoded(const std::string& bytes) {
  SceneAnalysis a;
  base::Error err = jsonx::Unmarshal(bytes, &a);
  EXPECT_FALSE(err) << bytes << ": " << err.message();
  return a;
}

TEST(AnalysisTest, DecodeSplitsProvenanceFromBodyAndEncodeSortsAllMembers) {
  // Names are out of order at several depths, and "extra" and "other" are unknown to the
  // provenance records, so one input covers both sorting and dropping.
  SceneAnalysis a =
      Decoded(R"({"b":1,"_provenance":{"made_by":{"model":"m","provider":"p","extra":1},"input":{"scene":"s"},)"
              R"("fingerprint":"f","prompt_bytes":{"system":0,"user":0},"other":true},)"
              R"("a":{"y":2,"x":[1,"t",null]},"Z":false})");
  EXPECT_EQ(a.BodyKeys(), (std::vector<std::string>{"Z", "a", "b"}));
  ASSERT_TRUE(a.provenance.has_value());
  EXPECT_EQ(a.provenance->fingerprint, "f");
  // An Error converts to true when it holds a failure, so EXPECT_FALSE means that validation
  // passed.
  EXPECT_FALSE(a.Validate()) << a.Validate().message();

  // Unknown provenance members and all-zero prompt sizes are dropped; body
  // members survive, sorted at every depth, "_provenance" among them by name.
  auto bytes = jsonx::Marshal(a);
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  EXPECT_EQ(*bytes, R"({"Z":false,"_provenance":{"input":{"scene":"s"},"fingerprint":"f","made_by":)"
                    R"({"provider":"p","model":"m"}},"a":{"x":[1,"t",null],"y":2},"b":1})");
}

TEST(AnalysisTest, BodyNumbersAreDoubles) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold; it rounds to the even neighbour
  // 9007199254740992. The spellings 1.50 and 1e3 are lost too and come back as 1.5 and 1000.
  SceneAnalysis a = Decoded(R"({"n":9007199254740993,"f":1.50,"e":1e3})");
  auto bytes = jsonx::Marshal(a);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, R"({"e":1000,"f":1.5,"n":9007199254740992})");
}

TEST(AnalysisTest, DecodeFailures) {
  SceneAnalysis a;
  // The array is refused because input must be an object. Searching with rfind from position 0 is
  // a starts-with test, so the reader's own wording after the prefix is left open.
  base::Error err = jsonx::Unmarshal(R"({"_provenance":{"input":[]}})", &a);
  EXPECT_EQ(err.message().rfind("decoding _provenance: ", 0), 0u) << err.message();
  err = jsonx::Unmarshal(R"({"a":1,"a":2})", &a);
  EXPECT_TRUE(err) << "repeated names are refused";
  // 1e400 lies above the largest double, about 1.8e308. The raw pass accepts the member, and the
  // failure comes when the body value is decoded, hence the key in the message.
  err = jsonx::Unmarshal(R"({"big":1e400})", &a);
  EXPECT_EQ(err.message().rfind("decoding body key \"big\": ", 0), 0u) << err.message();
}

TEST(AnalysisTest, WithoutProvenanceEncodesButDoesNotValidate) {
  SceneAnalysis a = Decoded(R"({"mood":"tense"})");
  EXPECT_FALSE(a.provenance.has_value());
  auto bytes = jsonx::Marshal(a);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, R"({"mood":"tense"})");
  EXPECT_EQ(a.Validate().message(),
            std::string(kPrefix) +
                "analysis artifact carries no _provenance; without it staleness is undecidable, and a new artifact "
                "must not be undecidable");

  // Even a null value is refused, because the check looks for the name alone.
  a.body["_provenance"] = JsonValue::Null();
  bytes = jsonx::Marshal(a);
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error().message(),
            "tolq: analysis body carries _provenance, which the envelope models; it is not a body key");
  // Encoding reports this as a plain error, whereas Validate reports the same key as
  // nonconformance.
  EXPECT_FALSE(base::Is(bytes.error(), ErrNotConform()));
}

TEST(AnalysisTest, ValidationSentences) {
  // The change function runs after decoding and before validation, for states that JSON text
  // cannot produce, such as the reserved key inside body.
  struct Case {
    const char* name;
    std::string provenance;  // the "_provenance" member's JSON, or "" for none
    std::function<void(SceneAnalysis&)> change;
    std::string sentence;  // empty: valid
  };
  auto none = [](SceneAnalysis&) {};
  const std::string ref = R"({"change_id":")" + kChange + R"(","sha256":")" + kDigest + R"("})";
  // The sentences are compared whole, so rewording an error in Validate or StoryData means
  // changing it here as well. The failing cases follow the order of the rules, and a case passes
  // the rules before the one it breaks. The "null story data" case shows the empty record in the
  // message, since null decodes to two empty strings. In the two wrong-case entries one half of
  // the reference stays valid, so only the other can cause the refusal.
  const std::vector<Case> cases = {
      {"minimal", R"({"input":{"scene":"s"},"fingerprint":"f"})", none, ""},
      {"null provenance", "null", none, "analysis provenance declares no input; the fingerprint is a hash over it"},
      {"empty input", R"({"input":{},"fingerprint":"f"})", none,
       "analysis provenance declares no input; the fingerprint is a hash over it"},
      {"no fingerprint", R"({"input":{"a":1}})", none, "analysis provenance declares no fingerprint"},
      {"body carries the key", R"({"input":{"a":1},"fingerprint":"f"})",
       [](SceneAnalysis& a) { a.body["_provenance"] = JsonValue::Number(1); },
       "analysis body carries _provenance, which the envelope models"},
      {"made_by without model", R"({"input":{"a":1},"fingerprint":"f","made_by":{"provider":"p","model":""}})", none,
       "analysis provenance made_by names no provider or no model"},
      {"producer_version and prompt_bytes unchecked",
       R"({"input":{"a":1},"fingerprint":"f","prompt_bytes":{"system":-1},)"
       R"("made_by":{"provider":"p","model":"m","producer_version":""}})",
       none, ""},
      {"story data", R"({"input":{"story_data":)" + ref + R"(},"fingerprint":"f"})", none, ""},
      {"story data, other case",
       R"({"input":{"story_data":{"CHANGE_ID":")" + kChange + R"(","Sha256":")" + kDigest + R"("}},"fingerprint":"f"})",
       none, ""},
      {"null story data", R"({"input":{"story_data":null},"fingerprint":"f"})", none,
       "analysis input story_data needs a ledger change id and a sha256 digest, got {ChangeID: SHA256:}"},
      {"lower-case change id",
       R"({"input":{"story_data":{"change_id":"change_)" + std::string(26, 'a') + R"(","sha256":")" + kDigest +
           R"("}},"fingerprint":"f"})",
       none,
       "analysis input story_data needs a ledger change id and a sha256 digest, got {ChangeID:change_" +
           std::string(26, 'a') + " SHA256:" + kDigest + "}"},
      {"upper-case digest",
       R"({"input":{"story_data":{"change_id":")" + kChange + R"(","sha256":"sha256:)" + std::string(64, 'A') +
           R"("}},"fingerprint":"f"})",
       none,
       "analysis input story_data needs a ledger change id and a sha256 digest, got {ChangeID:" + kChange +
           " SHA256:sha256:" + std::string(64, 'A') + "}"},
  };
  for (const Case& c : cases) {
    SceneAnalysis a = Decoded(R"({"mood":"tense","_provenance":)" + c.provenance + "}");
    c.change(a);
    coretest::ExpectNonconformSentence(a.Validate(), c.sentence, c.name);
  }
}

TEST(AnalysisTest, StoryDataOfTheWrongShape) {
  // An unknown member, a value that is not an object, and a number where text is needed. All three
  // fail while the member is re-read, before the form check, so the message carries the reader's
  // "jsonx: " text. In the first one "x" and "y" are malformed too, but that is never reached.
  for (const std::string& value : {std::string(R"({"change_id":"x","sha256":"y","extra":1})"), std::string("\"x\""),
                                   std::string(R"({"change_id":5,"sha256":"y"})")}) {
    SceneAnalysis a = Decoded(R"({"_provenance":{"input":{"story_data":)" + value + R"(},"fingerprint":"f"}})");
    base::Result<std::optional<AnalysisStoryData>> ref = a.provenance->StoryData();
    ASSERT_FALSE(ref.ok()) << value;
    EXPECT_EQ(ref.error().message().rfind(std::string(kPrefix) + "analysis input story_data: jsonx: ", 0), 0u)
        << ref.error().message();
    EXPECT_TRUE(base::Is(ref.error(), ErrNotConform()));
  }
  SceneAnalysis a = Decoded(R"({"_provenance":{"input":{"a":1},"fingerprint":"f"}})");
  base::Result<std::optional<AnalysisStoryData>> ref = a.provenance->StoryData();
  ASSERT_TRUE(ref.ok());
  // No reference is a successful result with an empty optional, which callers must tell apart from
  // an error.
  EXPECT_FALSE(ref->has_value());
}

class AnalysisStoreTest : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so the story document types are bound by the time Get or
  // Replace is called.
  void SetUp() override { storetest::BindTestDocumentTypes(BindStoryDocumentTypes); }
  base::Context ctx_ = base::Background();
  storetest::TestPackage pkg_;
};

TEST_F(AnalysisStoreTest, GetReturnsWhatReplaceRefuses) {
  const std::string id = TestID("character_", 1);
  const std::string rel = "analysis/character/" + id + "/character.json";
  // Written straight to the package, because Replace would refuse an artifact without provenance.
  pkg_.Write(rel, R"({"traits":["brave"]})");
  base::Result<CharacterAnalysis> got = Get<CharacterAnalysis>(ctx_, pkg_.root(), id);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_TRUE(base::Is(Replace(ctx_, pkg_.root(), id, &*got), ErrNotConform()));
  // The refused Replace must leave the stored bytes exactly as they were.
  EXPECT_EQ(pkg_.Read(rel), R"({"traits":["brave"]})");

  // Aggregate initialisation follows the declared order: input, fingerprint, prompt_bytes,
  // made_by. Reordering those members would break this line.
  got->provenance = AnalysisProvenance{{{"scene", JsonValue::String("s")}}, "f", std::nullopt, std::nullopt};
  ASSERT_FALSE(Replace(ctx_, pkg_.root(), id, &*got));
  // The stored form is indented by two spaces and ends in a newline, unlike the compact text from
  // Marshal. "_provenance" precedes "traits" because '_' sorts before lower-case letters.
  EXPECT_EQ(pkg_.Read(rel),
            "{\n  \"_provenance\": {\n    \"input\": {\n      \"scene\": \"s\"\n    },\n    \"fingerprint\": \"f\"\n"
            "  },\n  \"traits\": [\n    \"brave\"\n  ]\n}\n");
}

}  // namespace
}  // namespace tolq
