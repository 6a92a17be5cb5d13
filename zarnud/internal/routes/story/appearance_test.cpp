/*
 * Exercises the appearance endpoints through a test server against a real story package on disk.
 * Most tests send requests and then check both the reply and the files left in the character's
 * folder, because a refusal must leave no trace there. The last test calls the write layer
 * directly to get past the route's filename check, then uses the dashboard endpoint to trigger the
 * recovery. Replies are mostly compared byte for byte, so a change to a message, the field order
 * or the closing newline shows up here.
 */
#include "zarnud/internal/routes/story/appearance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "base/encoding.h"
#include "base/fileio.h"
#include "custody/url.h"
#include "tolqprotocol/media/media_testing.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "tolqprotocol/transaction/recovery.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/daemontest/observed_testing.h"
#include "zarnud/internal/routes/story/dashboard.h"
#include "zarnud/internal/routes/story/static_file.h"
#include "zarnud/internal/tolqdata/documents.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::api {
namespace {

using testing::HasSubstr;
using tolq::storetest::TestID;

// Each test gets its own instance, and with it a newly built package, so saves in one test are not
// seen by another. The server holds no package: every request names its root.
class AppearanceTest : public testing::Test {
 protected:
  AppearanceTest()
      : srv_({{"/api/characters/appearance", CharacterAppearanceHandler()},
              {"/api/characters/appearance/image", CharacterAppearanceImageHandler()}}) {}
  void SetUp() override {
    tolqdatatest::BindTypes();
    pkg_ = std::make_unique<tolqdatatest::StoryPackage>();
    ASSERT_FALSE(pkg_->imported()) << pkg_->imported().message();
  }
  const std::string& root() const { return pkg_->root(); }
  const std::string& mara() const { return pkg_->story().mara; }
  // The root is escaped because a path can hold characters with a meaning in a query. The ID is
  // inserted as it stands, so pass only plain ones.
  std::string q(const std::string& id) const {
    return "projectPath=" + custody::QueryEscape(root()) + "&characterId=" + id;
  }
  // A save of Mara's appearance with the uploads given as {name, bytes}.
  server::Reply save(const std::string& appearance, const std::vector<std::pair<std::string, std::string>>& images) {
    std::string list;
    // The JSON is put together by hand without escaping, so a name with a quote or a backslash
    // would break the body rather than test the route.
    for (const auto& [name, bytes] : images) {
      list += (list.empty() ? "" : ",") + std::string(R"({"name":")") + name + R"(","data":")" +
              base::Base64Encode(bytes) + "\"}";
    }
    return srv_.Do("POST", "/api/characters/appearance",
                   R"({"projectPath":")" + root() + R"(","characterId":")" + mara() + R"(","appearance":)" +
                       appearance + R"(,"images":[)" + list + "]}");
  }
  // Returns a marker instead of failing when the file cannot be read, so one EXPECT_EQ can check
  // either the content or the absence of a file.
  std::string file(const std::string& name) const {
    base::Result<std::string> t = base::ReadFile(root() + "/assets/characters/" + mara() + "/" + name);
    return t.ok() ? *t : "<none>";
  }

  TestServer srv_;
  std::unique_ptr<tolqdatatest::StoryPackage> pkg_;
  const std::string png_ = mediatest::PNG(4, 4);
};

TEST_F(AppearanceTest, SaveReadServeAndDelete) {
  // A character with no stored appearance reads as empty lists with status 200, not as an error.
  EXPECT_EQ(srv_.Do("GET", "/api/characters/appearance?" + q(mara())).body,
            "{\"referenceImages\":[],\"generatedArtwork\":[]}\n");

  // The upload's name is kept as sent and listed once however often it
  // comes.
  for (int i = 0; i < 2; ++i) {
    server::Reply r = save(R"({"build":"wiry","primaryImage":"Front.PNG"})", {{"Front.PNG", png_}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body,
              "{\"build\":\"wiry\",\"referenceImages\":[\"Front.PNG\"],\"generatedArtwork\":[],"
              "\"primaryImage\":\"Front.PNG\"}\n");
  }
  EXPECT_EQ(file("Front.PNG"), png_);
  // This save leaves out "build", and the read below shows it gone: a save replaces the document.
  // Front.PNG is listed but not uploaded again, and its file must survive. The six bytes sent as
  // side.gif are enough because the type is judged by the name alone.
  ASSERT_EQ(save(R"({"referenceImages":["Front.PNG"],"primaryImage":"Front.PNG"})", {{"side.gif", "GIF89a"}}).status,
            200);
  EXPECT_EQ(
      srv_.Do("GET", "/api/characters/appearance?" + q(mara())).body,
      "{\"referenceImages\":[\"Front.PNG\",\"side.gif\"],\"generatedArtwork\":[],\"primaryImage\":\"Front.PNG\"}\n");

  const std::string image = "/api/characters/appearance/image?" + q(mara()) + "&filename=Front.PNG";
  server::Reply whole = srv_.Do("GET", image);
  ASSERT_EQ(whole.status, 200) << whole.body;
  EXPECT_EQ(whole.body, png_);
  EXPECT_EQ(whole.headers["content-type"], "image/png");
  EXPECT_EQ(whole.headers["accept-ranges"], "bytes");
  // Both ends of a range count, so 0-3 is four bytes.
  server::Reply part = srv_.Do("GET", image, "", {"Range: bytes=0-3"});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, png_.substr(0, 4));
  EXPECT_EQ(part.headers["content-range"], "bytes 0-3/" + std::to_string(png_.size()));
  // Sending back the date from the first reply must give 304, which ties Last-Modified to the
  // file's own modification time.
  EXPECT_EQ(srv_.Do("GET", image, "", {"If-Modified-Since: " + whole.headers["last-modified"]}).status, 304);

  // Deleting the primary image clears it and removes the file.
  server::Reply del = srv_.Do("DELETE", image);
  ASSERT_EQ(del.status, 200) << del.body;
  EXPECT_EQ(del.body, "{\"deleted\":\"Front.PNG\"}\n");
  EXPECT_EQ(file("Front.PNG"), "<none>");
  EXPECT_EQ(srv_.Do("GET", "/api/characters/appearance?" + q(mara())).body,
            "{\"referenceImages\":[\"side.gif\"],\"generatedArtwork\":[]}\n");
  EXPECT_EQ(srv_.Do("GET", image).status, 404);

  // A file listed nowhere is not the appearance's to delete.
  std::filesystem::copy_file(root() + "/assets/characters/" + mara() + "/side.gif",
                             root() + "/assets/characters/" + mara() + "/stray.png");
  // deleteImage looks the name up in the lists, not in the folder, so a file that exists but is
  // unlisted gets the same 404 as a missing one. The check after it shows that the file was left
  // alone.
  EXPECT_EQ(srv_.Do("DELETE", "/api/characters/appearance/image?" + q(mara()) + "&filename=stray.png").body,
            "{\"error\":{\"code\":\"NOT_FOUND\",\"message\":\"image not found\"}}\n");
  EXPECT_EQ(file("stray.png"), "GIF89a");
}

TEST_F(AppearanceTest, UploadChecks) {
  // The size limit is inclusive, so this length passes and the same string with one more byte, in
  // the cases below, gets 413.
  const std::string ten_mib(kMaxAppearanceImageBytes, 'x');
  EXPECT_EQ(save("{}", {{"big.jpg", ten_mib}}).status, 200) << "exactly 10 MiB passes";
  // In the last case the first image is good, the second is too large and the third has a bad
  // type. The answer names the second, which shows that the checks go in order and stop at the
  // first failure.
  struct Case {
    std::vector<std::pair<std::string, std::string>> images;
    long status;
    const char* answer;
  } cases[] = {
      {{{"../x.png", png_}}, 400, R"({"error":{"code":"INVALID_FILENAME","message":"invalid filename: ../x.png"}})"},
      {{{"a.bmp", png_}},
       400,
       R"({"error":{"code":"INVALID_FILE_TYPE","message":"unsupported image type: .bmp; accepted: .jpg, .jpeg, .png, .webp, .gif"}})"},
      {{{"noext", png_}},
       400,
       R"({"error":{"code":"INVALID_FILE_TYPE","message":"unsupported image type: ; accepted: .jpg, .jpeg, .png, .webp, .gif"}})"},
      {{{"ok.png", png_}, {"big.webp", ten_mib + "y"}, {"never.bmp", ""}},
       413,
       R"({"error":{"code":"FILE_TOO_LARGE","message":"image exceeds 10MB limit: big.webp"}})"},
  };
  for (const Case& c : cases) {
    server::Reply r = save("{}", c.images);
    EXPECT_EQ(r.status, c.status) << c.answer;
    EXPECT_EQ(r.body, std::string(c.answer) + "\n");
  }
  // ok.png had already passed its checks when big.webp was refused, so its absence shows that
  // writing waits for the whole list.
  EXPECT_EQ(file("ok.png"), "<none>") << "a refused save writes nothing";
  // Sent directly because save() encodes whatever it is given and could not produce invalid
  // Base64.
  server::Reply b64 = srv_.Do("POST", "/api/characters/appearance",
                              R"({"projectPath":")" + root() + R"(","characterId":")" + mara() +
                                  R"(","appearance":{},"images":[{"name":"a.png","data":"!!"}]})");
  EXPECT_EQ(b64.body, "{\"error\":{\"code\":\"INVALID_BASE64\",\"message\":\"invalid base64 data for a.png\"}}\n");
  // The layer refuses a primary image listed nowhere.
  server::Reply primary = save(R"({"primaryImage":"gone.png"})", {});
  // The route's own checks pass here; the refusal comes out of the write, and saveRoute answers
  // write errors with 500.
  EXPECT_EQ(primary.status, 500);
  EXPECT_THAT(primary.body, HasSubstr("FILESYSTEM_ERROR"));
}

TEST_F(AppearanceTest, Refusals) {
  // One character short of the 26 that must follow the prefix.
  const std::string short_id = "character_" + std::string(25, '0');
  const std::string bad_id =
      R"x({"error":{"code":"INVALID_CHARACTER_ID","message":"characterId must be a TOLQ character ID (character_ followed by a 26-character ULID)"}})x";
  const std::string p = "projectPath=" + custody::QueryEscape(root());
  const std::string img = "/api/characters/appearance/image?";
  // The c_str() pointers refer to temporary strings that live until this whole call ends; moving
  // the rows into a named array would leave them dangling. The "%2F" and "%00" rows show that
  // checks see the decoded value: the first is refused as a filename, while the NUL name passes
  // that check and ends as 404.
  ExpectExchanges(
      srv_,
      {
          {"PUT", "/api/characters/appearance", 405,
           R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use GET or POST"}})"},
          {"POST", img.c_str(), 405, R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use GET or DELETE"}})"},
          {"GET", "/api/characters/appearance", 400,
           R"({"error":{"code":"INVALID_REQUEST","message":"projectPath (or project_path) is required"}})"},
          {"GET", ("/api/characters/appearance?" + p).c_str(), 400,
           R"({"error":{"code":"INVALID_REQUEST","message":"characterId is required"}})"},
          {"GET", ("/api/characters/appearance?" + q(short_id)).c_str(), 400, bad_id.c_str()},
          {"GET", (img + q(mara())).c_str(), 400,
           R"({"error":{"code":"INVALID_REQUEST","message":"projectPath, characterId, and filename are required"}})"},
          {"GET", (img + p + "&filename=a.png").c_str(), 400,
           R"({"error":{"code":"INVALID_REQUEST","message":"characterId is required"}})"},
          {"GET", (img + q(mara()) + "&filename=..%2Fx.png").c_str(), 400,
           R"({"error":{"code":"INVALID_FILENAME","message":"invalid filename"}})"},
          {"GET", (img + q(mara()) + "&filename=a.png%00.txt").c_str(), 404,
           R"({"error":{"code":"NOT_FOUND","message":"image not found"}})"},
          {"GET", (img + "projectPath=P%00&characterId=" + mara() + "&filename=a.png").c_str(), 400,
           R"({"error":{"code":"INVALID_REQUEST","message":"project path must not contain a NUL byte"}})"},
          {"POST", "/api/characters/appearance", 400,
           R"({"error":{"code":"INVALID_REQUEST","message":"invalid JSON body"}})"},
      });
}

// Each delete reads the lists, drops one name and writes them back. Without the lock, two could
// read the same lists, and the later write would bring back the name the earlier one had removed.
TEST_F(AppearanceTest, DeletesOfOneCharacterAtOnceBothLand) {
  ASSERT_EQ(save("{}", {{"a.png", png_}, {"b.png", png_}, {"c.png", png_}, {"d.png", png_}}).status, 200);
  std::vector<std::thread> deletes;
  std::vector<long> status(4);
  const char* names[] = {"a.png", "b.png", "c.png", "d.png"};
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value because the loop goes on changing it while threads run. Each
    // thread writes only its own element of status, so the vector needs no lock.
    deletes.emplace_back([&, i] {
      status[i] = srv_.Do("DELETE", "/api/characters/appearance/image?" + q(mara()) + "&filename=" + names[i]).status;
    });
  }
  // Joining first makes the status values complete and visible to this thread.
  for (std::thread& t : deletes) t.join();
  EXPECT_EQ(status, (std::vector<long>{200, 200, 200, 200}));
  EXPECT_EQ(srv_.Do("GET", "/api/characters/appearance?" + q(mara())).body,
            "{\"referenceImages\":[],\"generatedArtwork\":[]}\n");
  for (const char* n : names) EXPECT_EQ(file(n), "<none>") << n;
}

// An image name of n bytes ending ".png"; a CJK one of 92 characters
// (88 three-byte ones and ".png"), 268 bytes.
std::string pngNamed(long n) { return std::string(static_cast<size_t>(n) - 4, 'N') + ".png"; }
std::string cjkPNG() {
  std::string name;
  for (int i = 0; i < 88; ++i) name += "\xe5\x90\x8d";
  return name + ".png";
}

// A name the file system cannot hold in the character's folder is refused
// as a bad name is, with nothing written; one at the bound is saved.
TEST_F(AppearanceTest, ANameTheFileSystemCannotHoldIsRefusedBeforeAnythingIsWritten) {
  // The limit is asked of the file system that holds the package, since it can differ between
  // machines. pathconf gives -1 on failure or when there is no limit; the assertion below stops
  // the test then, before pngNamed could subtract 4 from a smaller number and wrap around.
  const long bound = ::pathconf(root().c_str(), _PC_NAME_MAX);
  ASSERT_GT(bound, 8);
  for (const std::string& name : {pngNamed(bound + 1), cjkPNG()}) {
    // Where the limit is 268 bytes or more, the CJK name is legal and there is nothing to refuse.
    // With a limit of 255, both names are too long, although the CJK one has only 92 characters:
    // bytes are what count.
    if (static_cast<long>(name.size()) <= bound) continue;
    const std::map<std::string, std::string> before = daemontest::TreeOf(root());
    // The good image comes first, so comparing the whole tree before and after would reveal it if
    // files were written as they were checked.
    server::Reply r = save("{}", {{"ok.png", png_}, {name, png_}});
    EXPECT_EQ(r.status, 400) << name.size() << " bytes";
    EXPECT_EQ(r.body, R"({"error":{"code":"INVALID_FILENAME","message":"invalid filename: )" + name + "\"}}\n");
    EXPECT_EQ(daemontest::TreeOf(root()), before) << name.size() << " bytes: nothing is written";
  }
  // The longest legal name must work all the way through, being saved, found on disk and served
  // again.
  const std::string at_bound = pngNamed(bound);
  server::Reply r = save("{}", {{at_bound, png_}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(file(at_bound), png_);
  EXPECT_EQ(srv_.Do("GET", "/api/characters/appearance/image?" + q(mara()) + "&filename=" + at_bound).body, png_);
}

// A change whose file cannot be published, made past the route's check,
// leaves its intent, as a failed write does; the next holder of the lock,
// a dashboard read, rolls it back: the package is committed at the change
// before it, quiet, and the read answers. The log names it once.
TEST_F(AppearanceTest, AChangeThatCannotBePublishedIsRolledBackByTheNextRead) {
  std::mutex mu;
  std::vector<std::string> lines;
  // The callback refers to mu and lines, which are locals of this test, so it must not stay
  // installed after they are gone.
  tolq::SetStoryRecoveryLog([&](const std::string& line) {
    std::lock_guard<std::mutex> hold(mu);
    lines.push_back(line);
  });
  const long bound = ::pathconf(root().c_str(), _PC_NAME_MAX);
  // Taken before the failing write as the state to return to; the change ID and the files are
  // compared with it after the recovery.
  base::Result<tolq::CommittedStoryData> was = tolq::ReadCommittedStoryData(base::Background(), root());
  ASSERT_TRUE(was.ok()) << was.error().message();
  const std::string name = pngNamed(bound + 1);
  tolq::CharacterAppearance a;
  a.reference_images = {name};
  const tolq::LedgerChange change = tolqdatatest::Change(90);
  const std::string intent = root() + "/history/transactions/" + change.id + ".json";
  // The file name is one byte over the limit. saveRoute would refuse it through CheckPathFits, so
  // the change is handed straight to WriteAppearance, which fails only after its intent is on
  // disk.
  base::Error failed = tolqdata::WriteAppearance(base::Background(), root(), mara(), a, {{name, png_}}, {}, change);
  ASSERT_TRUE(failed);
  EXPECT_THAT(failed.message(), HasSubstr("file name too long"));
  ASSERT_TRUE(std::filesystem::exists(intent)) << "the intent waits";

  TestServer dash({{"/api/dashboard/", DashboardHandler(nullptr)}});
  const std::string read = "/api/dashboard/characters?projectPath=" + custody::QueryEscape(root());
  server::Reply r = dash.Do("GET", read);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_FALSE(std::filesystem::exists(intent));
  // Looks for any remaining .json file rather than only this change's intent, so an intent left
  // under another ID fails the test too.
  for (const auto& e : std::filesystem::directory_iterator(root() + "/history/transactions")) {
    EXPECT_NE(e.path().extension(), ".json") << e.path();
  }
  base::Result<tolq::CommittedStoryData> now = tolq::ReadCommittedStoryData(base::Background(), root());
  ASSERT_TRUE(now.ok()) << now.error().message();
  EXPECT_EQ(now->change.id, was->change.id) << "rolled back to the change before";
  EXPECT_EQ(now->files, was->files);
  // A second read after the recovery must find nothing more to roll back; the single log line
  // expected below covers both reads.
  EXPECT_EQ(dash.Do("GET", read).status, 200);
  tolq::SetStoryRecoveryLog(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("story change " + change.id));
  EXPECT_THAT(lines[0], HasSubstr("rolled back"));
  EXPECT_THAT(lines[0], HasSubstr(name));
}

}  // namespace
}  // namespace zarnud::api
