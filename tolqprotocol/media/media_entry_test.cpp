/*
 * Covers the preparing, registering and reading of media entries. The fixture binds the document
 * types and imports a two-scene package, so the registry tests run against real files. The pure
 * functions prepareMedia and takeDocumentOfAudio are tested without a package.
 */
#include "tolqprotocol/media/media_entry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/context.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/media/media_testing.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/store/handle.h"

namespace tolq {
namespace {

// All fields but id and path are fixed, so two calls with the same arguments give entries of equal
// content.
MediaAsset Entry(std::string id, std::string path) {
  MediaAsset a;
  a.id = std::move(id);
  a.type = "music";
  a.path = std::move(path);
  a.format = "wav";
  a.created_at = "2026-01-03T00:00:00Z";
  a.provider = "local";
  return a;
}

TEST(PrepareMediaTest, FormatAndAttribution) {
  MediaAsset caller = Entry("", "");
  // One case each for upper case, a dot, a space and no format at all.
  for (const char* bad : {"WAV", "w.av", "w av", ""}) {
    caller.format = bad;
    base::Result<MediaAsset> m = prepareMedia("media_1", "p", "abc", caller, {});
    ASSERT_FALSE(m.ok()) << bad;
    EXPECT_TRUE(base::Is(m.error(), ErrNotConform()));
  }
  caller.format = "mp3";
  caller.context = JsonObject{{"take", JsonValue::String("a")}};
  base::Result<MediaAsset> one = prepareMedia("media_1", "assets/x.mp3", "abcd", caller, {"Ann Reads"});
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->size_bytes, 4);
  EXPECT_TRUE(one->attribution_required);
  EXPECT_EQ(one->attribution_text, "Ann Reads");
  EXPECT_EQ(one->context->at("referenceSource"), JsonValue::String("Ann Reads"));
  EXPECT_EQ(one->context->at("take"), JsonValue::String("a"));
  EXPECT_EQ(caller.context->size(), 1u);  // the caller's context is not changed
  // Two sources switch the context from a single string to an array, and the text joins them in
  // the given order.
  base::Result<MediaAsset> two = prepareMedia("media_1", "assets/x.mp3", "abcd", caller, {"A", "B"});
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->attribution_text, "A; B");
  EXPECT_EQ(*jsonx::Marshal(two->context->at("referenceSources")), "[\"A\",\"B\"]");
}

class ReadMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mediatest::BindTypes();
    ASSERT_TRUE(pkg_.import().ok());
  }
  base::Context ctx_ = base::Background();
  drafttest::TwoScenePackage pkg_;
};

TEST_F(ReadMediaTest, RegisteringTwiceKeepsOneEntryAndOtherContentIsRefused) {
  MediaAsset a = Entry("media_a", "assets/music/theme.wav");
  ASSERT_FALSE(RegisterMedia(ctx_, pkg_.root(), a));
  ASSERT_FALSE(RegisterMedia(ctx_, pkg_.root(), a));
  // A change of the creation time alone is enough to make the content different under the same id.
  a.created_at = "2026-01-04T00:00:00Z";
  base::Error err = RegisterMedia(ctx_, pkg_.root(), a);
  EXPECT_TRUE(base::Is(err, ErrAlreadyExists())) << err.message();
  EXPECT_EQ(err.message(), "tolq: document already exists: media entry media_a has different content");
  base::Result<Handle<MediaRegistry>> reg = Load<MediaRegistry>(ctx_, pkg_.root(), "");
  ASSERT_TRUE(reg.ok());
  EXPECT_EQ(reg->Value()->assets.size(), 1u);
}

TEST_F(ReadMediaTest, PlainEntriesAreReadOnlyInsideThePackage) {
  pkg_.package().Write("assets/music/theme.wav", "theme");
  // The file outside really exists, so the reads below can't fail merely because it is missing.
  pkg_.package().Write("../outside.wav", "secret");
  // The target is resolved from the assets folder: the first step up is the package, the second
  // its parent. assets/link/outside.wav thus leads to the file written above.
  ASSERT_EQ(::symlink("../..", pkg_.package().Path("assets/link").c_str()), 0);
  ASSERT_FALSE(RegisterMedia(ctx_, pkg_.root(), Entry("media_ok", "assets/music/theme.wav")));
  // Registering does not look at the path, so all four entries are accepted and the refusal comes
  // at the read. This absolute path names a file inside the package and is still refused.
  ASSERT_FALSE(RegisterMedia(ctx_, pkg_.root(), Entry("media_abs", pkg_.package().Path("assets/music/theme.wav"))));
  ASSERT_FALSE(RegisterMedia(ctx_, pkg_.root(), Entry("media_up", "../outside.wav")));
  ASSERT_FALSE(RegisterMedia(ctx_, pkg_.root(), Entry("media_link", "assets/link/outside.wav")));
  base::Result<std::string> ok = ReadMedia(ctx_, pkg_.root(), "media_ok");
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(*ok, "theme");
  for (const char* id : {"media_abs", "media_up", "media_link"}) {
    base::Result<std::string> r = ReadMedia(ctx_, pkg_.root(), id);
    EXPECT_FALSE(r.ok()) << id;
  }
  base::Result<std::string> unknown = ReadMedia(ctx_, pkg_.root(), "media_zz");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "tolq: media media_zz: tolq: document not found");
}

TEST(TakeAudioPathTest, NamesTheTakeDocument) {
  // Has exactly the 26 letters and digits the patterns ask for after each prefix.
  const std::string u = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
  EXPECT_EQ(takeDocumentOfAudio("assets/events/action_" + u + "/audio/take_" + u + ".wav"),
            "story/event/action_" + u + "/audio/take_" + u + ".json");
  EXPECT_EQ(takeDocumentOfAudio("assets/scenes/scene_" + u + "/audio/scene_take_" + u + ".mp3"),
            "story/scene/scene_" + u + "/audio/scene_take_" + u + ".json");
  // Near misses: an upper case extension, no extension, a path outside the take folders, and a
  // voice take id in a scene's folder. Each must give an empty string, which ReadMedia treats as a
  // plain file.
  for (const std::string& other :
       {"assets/events/action_" + u + "/audio/take_" + u + ".WAV", "assets/events/action_" + u + "/audio/take_" + u,
        std::string("assets/music/a.wav"), "assets/scenes/scene_" + u + "/audio/take_" + u + ".wav"}) {
    EXPECT_EQ(takeDocumentOfAudio(other), "") << other;
  }
}

}  // namespace
}  // namespace tolq
