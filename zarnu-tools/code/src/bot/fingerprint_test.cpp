// Text digests, the two input fingerprints (against sha256sum run as a
// child over the same lines), the merges and the analysis store.
#include "zarnu-tools/code/src/bot/fingerprint.h"

#include <gtest/gtest.h>

#include <random>

#include "base/child.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/bot/analysis_testing.h"
#include "zarnu-tools/code/src/bot/analysisstore.h"
#include "zarnu-tools/code/src/bot/mock/mockprovider.h"

namespace tools::bot {
namespace {

// Gives an independent reference digest by running the sha256sum program on the bytes. The tool
// prints the 64 hex digits first and a file name after them, so the first 64 characters are all
// that is needed.
std::string sha256sum(const std::string& bytes) {
  base::ChildSpec spec;
  spec.argv = {"sha256sum"};
  spec.input = bytes;
  base::ChildRun run;
  base::Error err = base::RunChild(base::Background(), spec, &run);
  EXPECT_FALSE(err) << err.message();
  return "sha256:" + run.out.substr(0, 64);
}

TEST(FingerprintTest, TextDigests) {
  EXPECT_EQ(HashText("abc"), "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(HashText(""), "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // A default input still hashes its scene_text and prompt lines with empty values; prior and
  // story_data lines appear only when there is something to list.
  EXPECT_EQ(InputFingerprint{}.Compute(), HashText("scene_text:\nprompt://\n"));
}

TEST(FingerprintTest, GeneratedInputsAgreeWithSha256sum) {
  // The fixed seed yields the same inputs on each run, so a failure can be repeated.
  std::mt19937 rng(11);
  auto word = [&](int max) {
    std::string s;
    // max is exclusive: word(8) gives 0 to 7 bytes, so empty fields can occur too.
    int n = static_cast<int>(rng() % static_cast<unsigned>(max));
    // The alphabet has 16 bytes, among them the separators ":", "/" and "=" and the two halves of
    // one UTF-8 letter. The halves may land apart, which is fine because the digest works on
    // bytes.
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>("abcXYZ09 _-:/=\xc3\xa9"[rng() % 16]));
    return s;
  };
  for (int round = 0; round < 6; ++round) {
    InputFingerprint scene;
    scene.scene_text_sha256 = HashText(word(40));
    scene.prompt = {word(8), word(6), word(10)};
    std::string lines = "scene_text:" + scene.scene_text_sha256 + "\nprompt:" + scene.prompt.id + "/" +
                        scene.prompt.version + "/" + scene.prompt.hash + "\n";
    // n is drawn once, before the loop starts, so a round has 0 to 3 prior scenes.
    for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i) {
      scene.prior_scenes.push_back({word(12), word(12)});
      lines += "prior:" + scene.prior_scenes.back().scene_id + "=" + scene.prior_scenes.back().fingerprint + "\n";
    }
    // Odd rounds carry story data and even rounds do not, so the six rounds cover each shape three
    // times.
    if (round % 2 == 1) {
      scene.story_data = tolq::AnalysisStoryData{word(10), word(10)};
      lines += "story_data:" + scene.story_data->change_id + "=" + scene.story_data->sha256 + "\n";
    }
    EXPECT_EQ(scene.Compute(), sha256sum(lines));

    EntityInputFingerprint entity;
    entity.context_sha256 = HashText(word(30));
    entity.prompt = {word(8), word(6), word(10)};
    std::string elines = "context:" + entity.context_sha256 + "\nprompt:" + entity.prompt.id + "/" +
                         entity.prompt.version + "/" + entity.prompt.hash + "\n";
    for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i) {
      entity.evidence_scenes.push_back({word(12), word(12)});
      elines +=
          "evidence:" + entity.evidence_scenes.back().scene_id + "=" + entity.evidence_scenes.back().fingerprint + "\n";
    }
    EXPECT_EQ(entity.Compute(), sha256sum(elines));
  }
}

TEST(FingerprintTest, OrderAndStoryDataChangeTheFingerprint) {
  InputFingerprint a;
  a.prior_scenes = {{"s1", "f1"}, {"s2", "f2"}};
  InputFingerprint b = a;
  std::swap(b.prior_scenes[0], b.prior_scenes[1]);
  EXPECT_NE(a.Compute(), b.Compute());
  InputFingerprint c = a;
  // Present but with empty members: it must still count as an input, as the bare "story_data:="
  // line in the last expectation shows.
  c.story_data = tolq::AnalysisStoryData{};
  EXPECT_NE(a.Compute(), c.Compute());
  EXPECT_EQ(c.Compute(), HashText("scene_text:\nprompt://\nprior:s1=f1\nprior:s2=f2\nstory_data:=\n"));
}

TEST(FingerprintTest, MergeTable) {
  struct Case {
    std::string answer;
    std::optional<std::string> want;
  };
  // The prompt hash, the fingerprint of s0 and the story data are empty or absent in the call
  // below, and the expected envelope has no members for them.
  const std::string env =
      R"({"input":{"scene_text_sha256":"sha256:t","prompt":{"id":"p","version":"1"},"prior_scenes":[{"scene_id":"s0"}]},"fingerprint":"sha256:f","made_by":{"provider":"mock","model":"m","producer_version":"zarnu-tools 0.84.0"}})";
  // In the last case the old "_provenance" is replaced, the keys come out sorted, and 1.50 keeps
  // its final zero because members are carried as raw JSON text.
  std::vector<Case> cases = {
      {"", std::nullopt},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
      {"not json", std::nullopt},
      {"{}", R"({"_provenance":)" + env + "}"},
      {R"({"title":"x","_provenance":{"old":true},"n":1.50})",
       R"({"_provenance":)" + env + R"(,"n":1.50,"title":"x"})"},
  };
  for (const Case& c : cases) {
    std::optional<JSONMap> doc = MergeProvenanceInto(c.answer, "sha256:t", "p", "1", "", {{"s0", ""}}, std::nullopt,
                                                     "sha256:f", MadeBy{"mock", "m", "zarnu-tools 0.84.0"});
    if (!c.want) {
      EXPECT_FALSE(doc.has_value()) << c.answer;
      continue;
    }
    ASSERT_TRUE(doc.has_value()) << c.answer;
    EXPECT_EQ(*jsonx::Marshal(*doc), *c.want);
  }
  // Here the prompt hash and the scene's fingerprint are set and so are written, while the absent
  // made_by leaves no member.
  std::optional<JSONMap> entity =
      MergeEntityProvenanceInto("{}", "sha256:c", "p", "1", "h", {{"s1", "f"}}, "sha256:e", 1, 2, 3, std::nullopt);
  ASSERT_TRUE(entity);
  EXPECT_EQ(
      *jsonx::Marshal(*entity),
      R"({"_provenance":{"input":{"context_sha256":"sha256:c","prompt":{"id":"p","version":"1","hash":"h"},"evidence_scenes":[{"scene_id":"s1","fingerprint":"f"}]},"fingerprint":"sha256:e","prompt_bytes":{"system":1,"user":2,"schema":3}}})");
}

TEST(FingerprintTest, MadeByAndRunID) {
  // A provider whose name and model the test chooses. Call and Close are there only to complete
  // the interface.
  class Named : public providers::Provider, public providers::Identifiable {
   public:
    Named(std::string n, std::string m) : n_(std::move(n)), m_(std::move(m)) {}
    base::Result<std::string> Call(const base::Context&, std::string_view, std::string_view,
                                   std::string_view) override {
      return std::string("{}");
    }
    base::Error Close() override { return base::Error(); }
    std::string GetModel() const override { return m_; }
    std::string GetName() const override { return n_; }

   private:
    std::string n_, m_;
  };
  // A model of nothing but spaces counts as no model, so there is no MadeBy. The next provider
  // shows that a name with text in it keeps its outer spaces.
  Named blank("openrouter", "  ");
  EXPECT_FALSE(MadeByProvider(&blank).has_value());
  Named spaced(" openrouter ", "m-1");
  std::optional<MadeBy> by = MadeByProvider(&spaced);
  ASSERT_TRUE(by);
  EXPECT_EQ(by->provider, " openrouter ");
  EXPECT_EQ(by->producer_version, "zarnu-tools 0.84.0");
  EXPECT_FALSE(MadeByProvider(nullptr).has_value());

  // The run id outlives the call that sets it, so this expectation needs none to have been set
  // before, and the last line clears it for later tests.
  EXPECT_EQ(RunID(), "");
  SetRunID("  01ARZ3NDEKTSV4RRFFQ69G5FAV \n");
  EXPECT_EQ(RunID(), "01ARZ3NDEKTSV4RRFFQ69G5FAV");
  SetRunID("");
}

TEST(FingerprintTest, StampsReachOnlyRecordsThatTakeThem) {
  SceneAnalysis record;
  record.prompt_id = "kept";
  // A null source leaves the record as it was, so the prompt id set above survives.
  StampProvenance(base::Background(), nullptr, &record, "scene-analysis");
  EXPECT_EQ(record.prompt_id, "kept");
  mock::MockProvider mock;
  StampModelProvenance(&record, &mock);
  EXPECT_EQ(record.provider, "mock");
  EXPECT_EQ(record.model, "mock");
  LocationAnalysis location;
  // The third value, "2", is the one that must come back as prompt_version.
  ArtifactProvenance p{"loc", "prompt", "2", "sha256:h", "", ""};
  location.SetArtifactProvenance(p);
  EXPECT_EQ(location.prompt_version, "2");
}

// Gives each test its own package, imported into a temporary directory from a script with two
// scenes, the room and the yard. ids_ holds their scene ids.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = ImportFixture(dir_.path(), "Title: T\n\nINT. ROOM - DAY\n\nA lamp.\n\nINT. YARD - DAY\n\nA tree.\n");
    ids_ = SceneIDs(root_);
  }
  base::ScopedTempDir dir_;
  std::string root_;
  std::vector<std::string> ids_;
};

TEST_F(StoreTest, WriteReadListAndTheReaders) {
  AnalysisStore store{root_};
  // Before anything is stored, a listing succeeds with no items, and reading a missing document
  // succeeds with an empty optional instead of an error.
  base::Result<std::vector<std::string>> none = store.ListAnalysisResults(base::Background(), "scene");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  base::Result<std::optional<std::string>> missing = store.ReadAnalysisResult(base::Background(), "scene", ids_[0]);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  EXPECT_FALSE(ReadSceneProvenance(root_, ids_[0]).has_value());

  // The returned fingerprint is the one stored, so the envelope read back must repeat it.
  std::string fp = StoreSceneAnalysis(root_, ids_[0], R"({"title":"Lamp","summary":"s"})", {"p", "1", "h"});
  std::optional<AnalysisProvenance> p = ReadSceneProvenance(root_, ids_[0]);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->fingerprint, fp);
  EXPECT_EQ(p->input.prompt, (PromptFingerprint{"p", "1", "h"}));
  ASSERT_TRUE(p->made_by);
  EXPECT_EQ(p->made_by->producer_version, "zarnu-tools 0.84.0");
  base::Result<std::optional<std::string>> doc = store.ReadAnalysisResult(base::Background(), "scene", ids_[0]);
  // There are two layers to pass, the Result and the optional inside it, before the text can be
  // searched.
  ASSERT_TRUE(doc.ok() && doc->has_value());
  EXPECT_NE((*doc)->find(R"("title":"Lamp")"), std::string::npos);
  EXPECT_FALSE(SceneAnalysisIsRawOnly(root_, ids_[0]));

  // The second scene's input names the first as its prior scene, with its fingerprint.
  StoreSceneAnalysis(root_, ids_[1], R"({"raw_response":"oops"})", {"p", "1", "h"});
  // A document holding just raw_response counts as raw only, yet it has an envelope and is listed
  // like the first.
  EXPECT_TRUE(SceneAnalysisIsRawOnly(root_, ids_[1]));
  std::optional<AnalysisProvenance> second = ReadSceneProvenance(root_, ids_[1]);
  ASSERT_TRUE(second && second->input.prior_scenes.size() == 1);
  EXPECT_EQ(second->input.prior_scenes[0].scene_id, ids_[0]);
  EXPECT_EQ(second->input.prior_scenes[0].fingerprint, fp);
  base::Result<std::vector<std::string>> listed = store.ListAnalysisResults(base::Background(), "scene");
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->size(), 2u);

  // An unknown kind is an error, unlike a known kind without results. rfind at position 0 returns
  // 0 only if the message starts with that prefix.
  base::Result<std::vector<std::string>> bad = store.ListAnalysisResults(base::Background(), "beat");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message().rfind("ListAnalysisResults: ", 0), 0u);
}

TEST_F(StoreTest, BuildInputFingerprintListsOnlyRecordedPriorScenes) {
  // Only the second scene gets a document, and that one has no envelope. So ids_[0] must be
  // dropped from the prior scenes, while ids_[1] stays with an empty fingerprint.
  WriteRawAnalysis(root_, "scene", ids_[1], R"({"title":"no envelope"})");
  InputFingerprint in = BuildInputFingerprint(root_, "text", {ids_[0], ids_[1]}, "p", "1", "h");
  EXPECT_EQ(in.scene_text_sha256, HashText("text"));
  ASSERT_EQ(in.prior_scenes.size(), 1u);
  EXPECT_EQ(in.prior_scenes[0].scene_id, ids_[1]);
  EXPECT_EQ(in.prior_scenes[0].fingerprint, "");
  EXPECT_FALSE(in.story_data.has_value());
}

}  // namespace
}  // namespace tools::bot
