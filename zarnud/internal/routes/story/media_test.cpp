/*
 * Exercises the three media endpoints over a test server with a package that holds one character
 * profile, three voice takes and one reference image. The fixture stages the documents first and
 * then records the takes, and it supplies a voice reader that counts its calls. The tests compare
 * bodies, statuses and headers with that known content. Refusals are checked as whole exchanges,
 * so the wording and the order of the checks are pinned too.
 */
#include "zarnud/internal/routes/story/media.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "base/tempdir_testing.h"
#include "custody/url.h"
#include "tolqprotocol/draft/edit.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/media/media_testing.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/projects/projects_testing.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::api {
namespace {

using testing::HasSubstr;
using testing::StartsWith;
using tolq::storetest::TestID;

const base::Context kCtx = base::Background();

// The two-scene package with Bob's profile, three line takes in the voices
// A, B, A and a PNG reference of Bob.
class MediaRoutesTest : public testing::Test {
 protected:
  // Fatal assertions stop the setup at the first failure, since later steps build on the imported
  // package and its story IDs.
  void SetUp() override {
    tolqdatatest::BindTypes();
    ASSERT_TRUE(pkg_.import().ok()) << pkg_.import().error().message();
    const claimstest::TwoScene& s = pkg_.story();
    // The reference describes the same 16 by 8 PNG that is stored below, so its metadata and bytes
    // agree.
    ref_ = mediatest::Reference("character", s.bob, 1, "image/png", png_, 16, 8);
    base::Result<tolq::LedgerChange> c = tolq::EditStoryData(
        kCtx, root(),
        [&](tolq::StoryDataDraft* d) -> base::Error {
          // Profile, reference and image bytes are staged in one edit, so they are committed
          // together; an error returned from the callback makes the edit fail.
          tolq::CharacterProfile bob;
          bob.id = s.bob;
          bob.name = "BOB";
          if (base::Error err = tolq::StageStoryDocument(kCtx, d, bob.id, bob)) return err;
          // The reference is filed under its subject's ID followed by its own ID.
          if (base::Error err = tolq::StageStoryDocument(kCtx, d, ref_.subject.id + "/" + ref_.id, ref_)) return err;
          // The bytes go to the path the reference names, which lets the image route find them.
          return d->SetAsset(ref_.image.path, png_);
        },
        mediatest::Edit(2));
    ASSERT_TRUE(c.ok()) << c.error().message();
    // voice_a appears twice on purpose, so that a reader asked once per take would show up in the
    // call counts.
    const std::pair<std::string, const char*> takes[] = {
        {s.action1, "voice_a"}, {s.dialogue1, "voice_b"}, {s.action2, "voice_a"}};
    uint64_t n = 1;
    for (const auto& [event, voice] : takes) {
      // n numbers the take and sizes its audio, and it is advanced only when the change is
      // stamped: the takes are 1, 2, 3 and their edits 11, 12, 13.
      tolq::VoiceTakeRecording r = mediatest::Recording(event, n, mediatest::Wav(static_cast<int>(n)));
      r.take.voice_profile_id = voice;
      r.change = mediatest::Edit(10 + n++);
      base::Result<tolq::VoiceTake> t = tolq::RecordVoiceTake(kCtx, root(), r);
      ASSERT_TRUE(t.ok()) << t.error().message();
    }
  }

  const std::string& root() const { return pkg_.root(); }
  // The root is a file system path, so it is escaped before it goes into a query string.
  std::string q() const { return "projectPath=" + custody::QueryEscape(root()); }

  // The profile reader: voice_a is named, voice_b fails; every ask counted.
  VoiceProfiles profiles() {
    // The closure keeps a pointer to the fixture, so it must not be used after the test object is
    // gone.
    return [this](const base::Context&, const std::string& id) -> base::Result<std::string> {
      ++asked_[id];
      // "Name" with a capital and the extra member check that the handler's lenient decoding still
      // finds the name.
      if (id == "voice_a") return std::string(R"({"id":"voice_a","Name":"Voice A","extra":[1]})");
      return base::Errorf("query failed: voice profile %s not found", id);
    };
  }

  drafttest::TwoScenePackage pkg_;
  // Kept as a member because the setup stores these bytes and the image test compares the reply
  // with them.
  const std::string png_ = mediatest::PNG(16, 8);
  tolq::VisualReference ref_;
  std::map<std::string, int> asked_;
};

TEST_F(MediaRoutesTest, RecordingsWithTheirVoicesNamed) {
  TestServer srv({{"/api/audio/assets", AudioAssetsHandler(profiles())}});
  server::Reply r = srv.Do("GET", "/api/audio/assets?" + q());
  ASSERT_EQ(r.status, 200) << r.body;
  // Without a filter the listing starts with take 1, the one for the first action line.
  EXPECT_THAT(r.body, StartsWith(R"({"recordings":[{"kind":"line","id":")" + TestID("take_", 1)));
  EXPECT_THAT(r.body, HasSubstr(R"("voices":[{"id":"voice_a","name":"Voice A"}])"));
  EXPECT_THAT(r.body, HasSubstr(R"("voices":[{"id":"voice_b"}])")) << "an unreadable profile has no name";
  // Three takes use two voices, yet each voice is asked for once, and the failing voice_b is not
  // retried.
  EXPECT_EQ(asked_, (std::map<std::string, int>{{"voice_a", 1}, {"voice_b", 1}}));

  // The versioned path wraps the same answer in "data". Filtering by Bob leaves out take 1, so the
  // list starts with take 2, his line of dialogue.
  server::Reply bob = srv.Do("GET", "/api/v1/audio/assets?" + q() + "&characterId=" + pkg_.story().bob);
  ASSERT_EQ(bob.status, 200) << bob.body;
  EXPECT_THAT(bob.body, StartsWith(R"({"data":{"recordings":[{"kind":"line","id":")" + TestID("take_", 2)));
  EXPECT_THAT(bob.body, HasSubstr(R"("character":{"id":")" + pkg_.story().bob + R"(","name":"BOB"})"));
}

TEST_F(MediaRoutesTest, AudioRefusals) {
  TestServer srv({{"/api/audio/assets", AudioAssetsHandler(profiles())}});
  // Well formed but absent from the package, so it passes the ID check and reaches the 404.
  const std::string unknown = TestID("character_", 9);
  // The second request has both a missing path and a bad characterId; the answer names the path,
  // which shows that it is checked first.
  ExpectExchanges(
      srv, {
               {"POST", "/api/audio/assets", 405, R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use GET"}})"},
               {"GET", "/api/audio/assets?characterId=x", 400,
                R"({"error":{"code":"INVALID_REQUEST","message":"projectPath (or project_path) is required"}})"},
               {"GET", ("/api/audio/assets?" + q() + "&characterId=" + TestID("location_", 1)).c_str(), 400,
                R"({"error":{"code":"INVALID_REQUEST","message":"characterId must be a character_ ID"}})"},
               {"GET", ("/api/audio/assets?" + q() + "&characterId=" + unknown).c_str(), 404,
                R"({"error":{"code":"NOT_FOUND","message":"the package holds no such character"}})"},
           });
  // Here the folder itself is missing, so the package check answers 404 before any recording is
  // read.
  server::Reply nowhere = srv.Do("GET", "/api/audio/assets?projectPath=/nowhere");
  EXPECT_EQ(nowhere.status, 404);
  EXPECT_EQ(nowhere.body, R"({"error":{"code":"NOT_FOUND","message":"missing info.json or manifest.json in /nowhere"}})"
                          "\n");
  // A folder that looks like a package but holds no committed story data.
  base::ScopedTempDir bare;
  // This folder passes the package check, so the failure comes from reading the recordings and
  // gets 500 instead of 404.
  projects::testing::MakeFolder(bare.path(), "{}");
  server::Reply empty = srv.Do("GET", "/api/audio/assets?projectPath=" + custody::QueryEscape(bare.path()));
  EXPECT_EQ(empty.status, 500);
  EXPECT_THAT(empty.body,
              HasSubstr(R"("code":"AUDIO_READ_FAILED","message":"could not read the package's recordings: )"));
  // None of the refused or failed requests got as far as asking for a voice.
  EXPECT_TRUE(asked_.empty());
}

TEST_F(MediaRoutesTest, VisualReferencesBySubject) {
  TestServer srv({{"/api/visual/assets", VisualAssetsHandler()}});
  const std::string bob = pkg_.story().bob;
  server::Reply all = srv.Do("GET", "/api/visual/assets?" + q());
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_THAT(all.body, StartsWith(R"({"subjects":[{"subject":{"kind":"character","id":")" + bob +
                                   R"("},"name":"BOB","references":[{)"));
  // Bob is the one subject with a reference, so asking for him alone must give the same body as
  // the full listing.
  EXPECT_EQ(srv.Do("GET", "/api/visual/assets?" + q() + "&subjectKind=character&subjectId=" + bob).body, all.body);
  // The bad pairs are an ID without a kind, a location ID under the character kind and an unknown
  // kind "prop". The object pair is valid but unknown, so it gets 404.
  ExpectExchanges(
      srv,
      {
          {"PUT", "/api/visual/assets", 405, R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use GET"}})"},
          {"GET", "/api/visual/assets", 400,
           R"({"error":{"code":"INVALID_REQUEST","message":"projectPath (or project_path) is required"}})"},
          {"GET", ("/api/visual/assets?" + q() + "&subjectId=" + bob).c_str(), 400,
           R"({"error":{"code":"INVALID_REQUEST","message":"subjectKind and subjectId are given together or not at all"}})"},
          {"GET", ("/api/visual/assets?" + q() + "&subjectKind=character&subjectId=" + TestID("location_", 1)).c_str(),
           400,
           R"({"error":{"code":"INVALID_REQUEST","message":"subjectKind must be character, location or object, and subjectId an ID of that kind"}})"},
          {"GET", ("/api/visual/assets?" + q() + "&subjectKind=prop&subjectId=" + bob).c_str(), 400,
           R"({"error":{"code":"INVALID_REQUEST","message":"subjectKind must be character, location or object, and subjectId an ID of that kind"}})"},
          {"GET", ("/api/visual/assets?" + q() + "&subjectKind=object&subjectId=" + TestID("object_", 1)).c_str(), 404,
           R"({"error":{"code":"NOT_FOUND","message":"the package holds no such subject"}})"},
      });
}

TEST_F(MediaRoutesTest, ReferenceImageBytes) {
  TestServer srv({{"/api/visual/references/", VisualReferenceImageHandler()}});
  server::Reply r = srv.Do("GET", "/api/visual/references/" + ref_.id + "/image?" + q());
  ASSERT_EQ(r.status, 200) << r.body;
  // The body must match the stored PNG byte for byte, with no JSON around it.
  EXPECT_EQ(r.body, png_);
  EXPECT_EQ(r.headers["content-type"], "image/png");
  EXPECT_EQ(r.headers["content-length"], std::to_string(png_.size()));
  EXPECT_EQ(r.headers["cache-control"], "private, max-age=31536000, immutable");

  const std::string invalid_id =
      R"({"error":{"code":"INVALID_ID","message":"the path must be /api/visual/references/<visual_reference_ id>/image"}})";
  // The first four paths are malformed: no "/image", a slash after it, an ID that is too short and
  // an ID of another kind. They carry no project path either, so INVALID_ID shows that the ID is
  // checked first. The next one has a good ID and is refused for the missing path.
  ExpectExchanges(
      srv,
      {
          {"GET", ("/api/visual/references/" + ref_.id).c_str(), 400, invalid_id.c_str()},
          {"GET", ("/api/visual/references/" + ref_.id + "/image/").c_str(), 400, invalid_id.c_str()},
          {"GET", "/api/visual/references/visual_reference_1/image", 400, invalid_id.c_str()},
          {"GET", ("/api/visual/references/" + TestID("character_", 1) + "/image").c_str(), 400, invalid_id.c_str()},
          {"GET", ("/api/visual/references/" + ref_.id + "/image").c_str(), 400,
           R"({"error":{"code":"INVALID_REQUEST","message":"projectPath (or project_path) is required"}})"},
          {"GET", ("/api/visual/references/" + TestID("visual_reference_", 9) + "/image?" + q()).c_str(), 404,
           R"({"error":{"code":"NOT_FOUND","message":"the package holds no such visual reference"}})"},
          {"DELETE", ("/api/visual/references/" + ref_.id + "/image?" + q()).c_str(), 405,
           R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use GET"}})"},
      });
}

}  // namespace
}  // namespace zarnud::api
