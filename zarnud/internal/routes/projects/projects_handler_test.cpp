/*
 * Exercises the projects endpoints through a TestServer, on real folders in a temporary directory
 * and with a fake tool in place of the migration and import program. The fixture supplies the
 * service, registry, executor, cache and environment that the handlers share, so a test can send a
 * request and then look at the state behind it. The fake tool is steered by FAKE_ variables, which
 * have to be set before the request that starts it. Many checks compare the whole body, so
 * wording, field order and the closing newline are part of what they hold fast.
 */
#include "zarnud/internal/routes/projects/projects_handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/fileio.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "custody/url.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/history/editing_claim.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/childenv/childenv_testing.h"
#include "zarnud/internal/events/events.h"
#include "zarnud/internal/projects/projects_testing.h"
#include "zarnud/internal/routes/projects/import_job.h"

namespace zarnud::api {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Adds an editing identity to the shared fixture and offers a server with the routes these tests
// need.
class ProjectsHandlerTest : public ProjectsFixture {
 protected:
  void SetUp() override {
    // The base set-up runs first, so the claims are attached to a service that is ready.
    ProjectsFixture::SetUp();
    svc_.SetClaims(&claims_);
  }
  // The projects endpoint is registered twice, for the bare path and for everything below it,
  // while the two migration paths have entries of their own. Import start is here because it
  // shares the registry whose jobs the list shows.
  std::unique_ptr<TestServer> serve() {
    return std::make_unique<TestServer>(std::vector<std::pair<std::string, server::Handler>>{
        {"/api/projects", ProjectsHandler(&svc_, &registry_)},
        {"/api/projects/", ProjectsHandler(&svc_, &registry_)},
        {"/api/projects/migration-status", MigrationStatusHandler()},
        {"/api/projects/migrate", MigrationHandler(FAKE_TOOLS_BINARY, &svc_)},
        {"/api/import/start", ImportStartHandler(&mu_, &registry_, &executor_, FAKE_TOOLS_BINARY, &svc_)}});
  }
  // Posts an open and returns the body. A wrong status is recorded without stopping the test, with
  // path and body in the message.
  std::string open(TestServer& srv, const std::string& path, long want = 200) {
    server::Reply r = srv.Do("POST", "/api/projects/open", R"({"path":)" + JSONText(path) + "}");
    EXPECT_EQ(r.status, want) << path << ": " << r.body;
    return r.body;
  }

  // The identity under which the service claims a project it opens; the tests look for "this-id"
  // in the package afterwards.
  projects::Claims claims_{projects::Editor{"this-id", "This Box"}};
};

// Follows one project through list, open, close and forget, with a table of refusals in between.
// The order matters: the empty list is checked before anything is opened, and the refusals run
// while the project is still open.
TEST_F(ProjectsHandlerTest, ListOpenCloseForget) {
  std::unique_ptr<TestServer> srv = serve();
  std::string p = dir_.path() + "/p.tolq";
  projects::testing::MakeFolder(p, R"({"id":"story_01ARZ3NDEKTSV4RRFFQ69G5FAP","title":"P"})");
  // Opening through a link must answer the real folder's path, or one project could be listed
  // under two paths.
  std::filesystem::create_directory_symlink(p, dir_.path() + "/link");
  EXPECT_EQ(srv->Do("GET", "/api/projects").body, "[]\n");
  EXPECT_THAT(open(*srv, dir_.path() + "/link"),
              StartsWith(R"({"id":"story_01ARZ3NDEKTSV4RRFFQ69G5FAP","title":"P","path":)" + JSONText(p)));
  // Here the link is a parent folder and not the project itself; the path has to be resolved all
  // the same.
  std::filesystem::create_directory_symlink(dir_.path(), dir_.path() + "/up");
  EXPECT_THAT(open(*srv, dir_.path() + "/up/p.tolq"), HasSubstr(R"("path":)" + JSONText(p)));
  // Opening writes the claim into the package, where another machine can read it.
  EXPECT_EQ(tolq::readPackageEditing(p).value()->machine_id, "this-id");
  std::string listed = srv->Do("GET", "/api/projects").body;
  EXPECT_THAT(listed, StartsWith(R"([{"id":"story_01ARZ3NDEKTSV4RRFFQ69G5FAP")"));
  // Both registered patterns must give the same list, byte for byte.
  EXPECT_EQ(srv->Do("GET", "/api/projects/").body, listed);

  // A folder that has a story directory but neither info.json nor manifest.json, so it does not
  // count as a project.
  std::string bare = dir_.path() + "/bare";
  std::filesystem::create_directories(bare + "/story");
  std::string newer = dir_.path() + "/newer";
  projects::testing::MakeFolder(newer, R"({"id":"story_01ARZ3NDEKTSV4RRFFQ69G5FAN"})");
  // Generation 3 is beyond what this code opens, which produces the 409 in the table.
  projects::testing::WriteFile(newer + "/history/format.json",
                               R"({"schemaVersion":"tolq.package-format.v1","generation":3})");
  std::string fresh = dir_.path() + "/fresh", stale = dir_.path() + "/stale";
  projects::testing::MakeFolder(fresh, R"({"id":"story_01ARZ3NDEKTSV4RRFFQ69G5FAF"})");
  projects::testing::MakeFolder(stale, R"({"id":"story_01ARZ3NDEKTSV4RRFFQ69G5FAS"})");
  // Two claims by another machine, differing only in age. The one of 10 minutes still holds and
  // blocks the open; the one of 20 minutes is stale and gets taken over further down. An Error
  // tests true on failure, hence ASSERT_FALSE.
  ASSERT_FALSE(tolq::ClaimPackageEditing(fresh, "other", "Studio Mac", base::Add(base::Now(), -10min)));
  ASSERT_FALSE(tolq::ClaimPackageEditing(stale, "other", "Studio Mac", base::Add(base::Now(), -20min)));
  // One refused request and its full answer, without the closing newline, which the loop adds. The
  // name appears only in failure messages. The case with the newer package posts to "/open/" and
  // so covers the trailing slash as well.
  struct Case {
    const char* name;
    std::string method, path, body;
    long status;
    std::string want;
  } cases[] = {
      {"no folder check", "POST", "/api/projects/open", R"({"path":)" + JSONText(bare) + "}", 404,
       R"({"error":{"code":"PROJECT_NOT_FOUND","message":"no project at this path: missing info.json or manifest.json in )" +
           bare + "\"}}"},
      {"a newer package", "POST", "/api/projects/open/", R"({"path":)" + JSONText(newer) + "}", 409,
       R"({"error":{"code":"NEEDS_NEWER_ZARNU","message":"This project was saved by a newer version of Zarnu. Update Zarnu to open it."}})"},
      {"open elsewhere", "POST", "/api/projects/open", R"({"path":)" + JSONText(fresh) + "}", 409,
       R"({"error":{"code":"EDITED_ON_ANOTHER_MAC","machine_name":"Studio Mac","message":"This project is open on Studio Mac. Close it there, then open it here."}})"},
      {"a blank path", "POST", "/api/projects/open", R"({"path":"   "})", 400,
       R"({"error":{"code":"INVALID_REQUEST","message":"path is required"}})"},
      {"not JSON", "POST", "/api/projects/close", "x", 400,
       R"({"error":{"code":"INVALID_REQUEST","message":"path is required"}})"},
      {"a list posted to", "POST", "/api/projects", "", 405,
       R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use GET. zarnud never deletes a project: remove it from recents with DELETE /api/projects/recents?path="}})"},
      {"a read of open", "GET", "/api/projects/open", "", 405,
       R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use POST"}})"},
      {"forget by POST", "POST", "/api/projects/recents?path=/x", "", 405,
       R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use DELETE"}})"},
      {"forget without a path", "DELETE", "/api/projects/recents", "", 400,
       R"({"error":{"code":"INVALID_REQUEST","message":"path query param is required"}})"},
      {"an unknown route", "GET", "/api/projects/unknown", "", 404,
       R"({"error":{"code":"NOT_FOUND","message":"no route for /api/projects/unknown"}})"},
      {"closing a non-project", "POST", "/api/projects/close", R"({"path":)" + JSONText(bare) + "}", 404,
       R"({"error":{"code":"PROJECT_NOT_FOUND","message":"no project at this path: missing info.json or manifest.json in )" +
           bare + "\"}}"},
  };
  for (const Case& c : cases) {
    server::Reply r = srv->Do(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.want + "\n") << c.name;
  }
  // A stale claim is taken over.
  open(*srv, stale);
  // The machine id has changed from "other" to this one, so the open replaced the old claim and
  // did not merely ignore it.
  EXPECT_EQ(tolq::readPackageEditing(stale).value()->machine_id, "this-id");

  server::Reply closed = srv->Do("POST", "/api/projects/close", R"({"path":)" + JSONText(p) + "}");
  EXPECT_EQ(closed.status, 204);
  EXPECT_EQ(closed.body, "");
  // The first value() unwraps the result of reading, the has_value() asks whether a claim is
  // there. Closing has to release it, or other machines would find the project still open.
  EXPECT_FALSE(tolq::readPackageEditing(p).value().has_value());
  // The slash at the end is deliberate input: the entry is kept without it, so this passes only if
  // the handler cleans the path.
  EXPECT_EQ(srv->Do("DELETE", "/api/projects/recents?path=" + custody::QueryEscape(p + "/")).status, 204);
  EXPECT_THAT(srv->Do("GET", "/api/projects").body, ::testing::Not(HasSubstr(JSONText(p))));
  // Forgetting drops the entry from the list but leaves the folder alone.
  EXPECT_TRUE(std::filesystem::exists(p));
}

// Exports a package, imports the archive elsewhere and then goes through the refusals of both. The
// later steps use the archive made by the first export, so that one is asserted and not just
// expected.
TEST_F(ProjectsHandlerTest, ExportAndArchiveImport) {
  std::unique_ptr<TestServer> srv = serve();
  std::string p = dir_.path() + "/p.tolq";
  projects::testing::MakePackage(p);
  std::string archive = dir_.path() + "/out/p.zip";
  std::filesystem::create_directories(dir_.path() + "/out");
  // Here want is only the start of the body, because the text after "invalid JSON body: " is the
  // decoder's and is not fixed by this test.
  struct Case {
    const char* name;
    std::string path, body;
    long status;
    std::string want;
  } refusals[] = {
      {"a relative target", "/api/projects/export",
       R"({"project_path":)" + JSONText(p) + R"(,"target_path":"out/p.zip"})", 400,
       R"({"error":{"code":"INVALID_REQUEST","message":"project_path and an absolute target_path are required"}})"},
      {"not JSON", "/api/projects/export", "[1]", 400,
       R"({"error":{"code":"INVALID_REQUEST","message":"invalid JSON body: )"},
      {"a relative import target", "/api/projects/import-archive",
       R"({"archive_path":"/a.zip","target_path":"x.tolq"})", 400,
       R"({"error":{"code":"INVALID_REQUEST","message":"archive_path and an absolute target_path are required"}})"},
  };
  for (const Case& c : refusals) {
    server::Reply r = srv->Do("POST", c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_THAT(r.body, StartsWith(c.want)) << c.name;
  }
  // The parent folder does exist, so a missing file shows that the refused requests wrote nothing.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/out/p.zip"));
  EXPECT_EQ(srv->Do("GET", "/api/projects/export").status, 405);

  server::Reply exported =
      srv->Do("POST", "/api/projects/export",
              R"({"project_path":)" + JSONText(p) + R"(,"target_path":)" + JSONText(archive) + "}");
  ASSERT_EQ(exported.status, 200) << exported.body;
  EXPECT_EQ(exported.body, R"({"archive_path":)" + JSONText(archive) + "}\n");
  // Neither "imports" nor "new" exists yet, so the import has to make both parents itself.
  std::string copy = dir_.path() + "/imports/new/copy.tolq";
  server::Reply imported =
      srv->Do("POST", "/api/projects/import-archive",
              R"({"archive_path":)" + JSONText(archive) + R"(,"target_path":)" + JSONText(copy) + "}");
  ASSERT_EQ(imported.status, 201) << imported.body;
  // The title is not in the request; it shows that the answer describes the package that was
  // unpacked.
  EXPECT_THAT(imported.body, HasSubstr(R"("title":"Two Rooms","path":)" + JSONText(copy)));
  EXPECT_THAT(srv->Do("GET", "/api/projects").body, HasSubstr(R"("path":)" + JSONText(copy)));

  // The same request once more: the target now holds the first import, so it must end in a 409 and
  // not replace it.
  server::Reply again =
      srv->Do("POST", "/api/projects/import-archive",
              R"({"archive_path":)" + JSONText(archive) + R"(,"target_path":)" + JSONText(copy) + "}");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, R"({"error":{"code":"PROJECT_EXISTS","message":"something is already at )" + copy + "\"}}\n");
  // A last name too long for the file system is refused before anything
  // is made, on the import and the export alike, and by the import job.
  const std::string name = std::string(300, 'n') + ".tolq";
  // The name is 300 + 5 = 305 bytes long, above the 255 that common file systems allow. Its parent
  // "more" does not exist, which makes any folder created too early visible.
  const std::string too_long = dir_.path() + "/more/" + name;
  // Shared by the three requests below, which must refuse the name in the same words. The message
  // continues after the name, so it is compared as a prefix.
  const std::string refusal =
      R"({"error":{"code":"INVALID_REQUEST","message":"target path cannot be held: file name too long: )" + name;
  server::Reply unnamed =
      srv->Do("POST", "/api/projects/import-archive",
              R"({"archive_path":)" + JSONText(archive) + R"(,"target_path":)" + JSONText(too_long) + "}");
  EXPECT_EQ(unnamed.status, 400);
  EXPECT_THAT(unnamed.body, StartsWith(refusal));
  server::Reply unwritten =
      srv->Do("POST", "/api/projects/export",
              R"({"project_path":)" + JSONText(p) + R"(,"target_path":)" + JSONText(too_long) + "}");
  EXPECT_EQ(unwritten.status, 400);
  EXPECT_THAT(unwritten.body, StartsWith(refusal));
  server::Reply unqueued =
      srv->Do("POST", "/api/import/start", R"({"file_path":"/x/a.fountain","target_path":)" + JSONText(too_long) + "}");
  EXPECT_EQ(unqueued.status, 400);
  EXPECT_THAT(unqueued.body, StartsWith(refusal));
  // One check covers all three refusals: had any of them made the parent folder first, it would be
  // here.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/more"));
  projects::testing::WriteFile(dir_.path() + "/not.zip", "not an archive");
  // A readable file that is no archive is the sender's mistake, so it gets a 422 and not the 500
  // of a failed import.
  server::Reply junk = srv->Do("POST", "/api/projects/import-archive",
                               R"({"archive_path":)" + JSONText(dir_.path() + "/not.zip") + R"(,"target_path":)" +
                                   JSONText(dir_.path() + "/junk.tolq") + "}");
  EXPECT_EQ(junk.status, 422);
  EXPECT_THAT(junk.body, StartsWith(R"({"error":{"code":"INVALID_ARCHIVE","message":")"));

  // A story file edited by hand.
  std::string story = base::ReadFile(p + "/story/story.json").value();
  // One added blank leaves the JSON's meaning as it was but changes the bytes, and that is enough
  // to count as an edit made outside.
  projects::testing::WriteFile(p + "/story/story.json", story + " ");
  // The target has a new name, so the archive exported earlier plays no part in this 409.
  server::Reply edited =
      srv->Do("POST", "/api/projects/export",
              R"({"project_path":)" + JSONText(p) + R"(,"target_path":)" + JSONText(archive + "2") + "}");
  EXPECT_EQ(edited.status, 409);
  EXPECT_EQ(
      edited.body,
      R"({"error":{"code":"DIRECT_EDITS","message":"The project has changes made outside Zarnu. Keep or discard them before taking a checkpoint."}})"
      "\n");
}

// Covers the status question, a successful run, a failing tool and a path that must not reach the
// tool. The fake tool's variables carry over from one step to the next unless they are set again
// or unset.
TEST_F(ProjectsHandlerTest, Migration) {
  std::unique_ptr<TestServer> srv = serve();
  std::string p = dir_.path() + "/p";
  projects::testing::MakeFolder(p, R"({"id":"story_01ARZ3NDEKTSV4RRFFQ69G5FAP"})");
  std::string crafted = dir_.path() + "/crafted";
  projects::testing::MakeFolder(crafted, R"({"id":"story_01ARZ3NDEKTSV4RRFFQ69G5FAC"})");
  // These two files make the crafted project one that needs the migration; the plain project has
  // neither and answers false.
  projects::testing::WriteFile(crafted + "/story/composition/c.json", R"({"segments":[{"events":[]}]})");
  projects::testing::WriteFile(crafted + "/story/screenplay.json", R"({"scenes":[{"text":"INT. ROOM - DAY"}]})");
  const std::string p_query = custody::QueryEscape(p), crafted_query = custody::QueryEscape(crafted);
  EXPECT_EQ(srv->Do("GET", "/api/projects/migration-status?projectPath=" + p_query).body, R"({"needs_migration":false})"
                                                                                          "\n");
  // The query key is spelled project_path here and projectPath above; both are accepted.
  EXPECT_EQ(srv->Do("GET", "/api/projects/migration-status?project_path=" + crafted_query).body,
            R"({"needs_migration":true})"
            "\n");
  EXPECT_EQ(srv->Do("POST", "/api/projects/migration-status?projectPath=" + p_query).status, 405);
  EXPECT_EQ(srv->Do("GET", "/api/projects/migrate?projectPath=" + p_query).status, 405);
  EXPECT_EQ(srv->Do("POST", "/api/projects/migrate").status, 400);

  // The tool's answer is the body, and the list is read afresh after it.
  ASSERT_TRUE(svc_.Open(base::Background(), crafted).ok());
  // Listing fills the cache. The next line asserts that the entry is there, since otherwise
  // finding it gone after the migration would prove nothing.
  ASSERT_TRUE(svc_.List().ok());
  ASSERT_TRUE(cache_.Get(projects::kRecentsKey).has_value());
  // The fake tool writes its arguments to this file, one a line, and after "--env--" its
  // environment. The test compares the part up to that mark.
  env_.Set("FAKE_RECORD", dir_.path() + "/argv");
  // The blanks inside this JSON matter: the body must come back exactly so, neither re-encoded nor
  // given a newline.
  env_.Set("FAKE_STDOUT", R"({"migrated": true, "segments": 3})");
  // Output on standard error from a run that succeeds must not show up in the answer.
  env_.Set("FAKE_STDERR", "progress");
  server::Reply migrated = srv->Do("POST", "/api/projects/migrate?projectPath=" + crafted_query);
  EXPECT_EQ(migrated.status, 200);
  EXPECT_EQ(migrated.body, R"({"migrated": true, "segments": 3})");
  EXPECT_FALSE(cache_.Get(projects::kRecentsKey).has_value());
  EXPECT_THAT(base::ReadFile(dir_.path() + "/argv").value(),
              StartsWith("parser\nmigrate\n--json\n" + crafted + "\n--env--\n"));
  // The v1 path wraps the same output in "data" and "ok". There the JSON is encoded again, so the
  // blanks are gone and a newline ends it.
  EXPECT_EQ(srv->Do("POST", "/api/v1/projects/migrate?projectPath=" + crafted_query).body,
            R"({"data":{"migrated":true,"segments":3},"ok":true})"
            "\n");

  // With a failing exit, what the tool wrote to standard error becomes the message.
  env_.Set("FAKE_EXIT", "2");
  env_.Set("FAKE_STDERR", "✗ unknown parser command: migrate");
  server::Reply failed = srv->Do("POST", "/api/projects/migrate?projectPath=" + crafted_query);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":{"code":"MIGRATION_FAILED","message":"✗ unknown parser command: migrate"}})"
                         "\n");
  // With nothing on standard error the message falls back to the error of the run itself.
  env_.Unset("FAKE_STDERR");
  EXPECT_THAT(srv->Do("POST", "/api/projects/migrate?projectPath=" + crafted_query).body, HasSubstr("exit status 2"));

  // A relative path the tool would read as a flag never starts it.
  char cwd[4096];
  // Only a relative path can begin with "-", so the test has to work from inside the temporary
  // directory. The working directory belongs to the whole process, so the old one is kept to go
  // back to.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  // The project really exists, so the refusal is due to its name and not to a missing folder.
  projects::testing::MakeFolder(dir_.path() + "/-x", R"({"id":"story_01ARZ3NDEKTSV4RRFFQ69G5FAX"})");
  // Removes the record of the earlier runs; if the file is back at the end, the tool was started.
  std::filesystem::remove(dir_.path() + "/argv");
  server::Reply flag = srv->Do("POST", "/api/projects/migrate?projectPath=-x");
  // Goes back before the answer is checked, so that a failed check cannot leave later tests in the
  // wrong directory.
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(flag.status, 500);
  EXPECT_EQ(flag.body, R"({"error":{"code":"MIGRATION_FAILED","message":"argument \"-x\" would be read as a flag"}})"
                       "\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/argv"));
}

// Keeps an import running long enough to see its placeholder in the list, then cancels it and sees
// the placeholder go.
TEST_F(ProjectsHandlerTest, AnImportInFlightIsListed) {
  std::unique_ptr<TestServer> srv = serve();
  std::string p = dir_.path() + "/p";
  projects::testing::MakeFolder(p, R"({"id":"story_01ARZ3NDEKTSV4RRFFQ69G5FAP"})");
  open(*srv, p);
  // The fake tool waits 60 seconds, so the job cannot finish by itself while the list is being
  // polled.
  env_.Set("FAKE_STALL_MS", "60000");
  server::Reply started = srv->Do("POST", "/api/import/start", R"({"file_path":"/x/Stalled.fountain"})");
  ASSERT_EQ(started.status, 202);
  // The text searched for, quotes and colon included, is 10 characters long, so the job id starts
  // right behind it and takes the next 26.
  std::string id = started.body.substr(started.body.find("\"job_id\":\"") + 10, 26);
  std::string listed;
  // The job starts after the 202 has been sent, so the list is polled until it shows the job as
  // running. If the time runs out, the loop just ends and the checks below fail on the last list
  // read.
  for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(5));
       std::chrono::steady_clock::now() < end;) {
    listed = srv->Do("GET", "/api/projects").body;
    if (listed.find("\"status\":\"running\"") != std::string::npos) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_THAT(listed, StartsWith(R"([{"id":"story_01ARZ3NDEKTSV4RRFFQ69G5FAP")"));
  // The placeholder comes after the real project, and its id is the job's behind "import:". Title
  // and path derive from "Stalled.fountain", as no target was given. The creation time cannot be
  // known beforehand, so the end of the expected text, from 14 characters past the start of
  // "created_at", is cut from the answer itself.
  EXPECT_THAT(listed, ::testing::EndsWith(R"(,{"id":"import:)" + id + R"(","title":"Stalled","path":)" +
                                          JSONText(dir_.path() + "/projects/Stalled.tolq") +
                                          R"(,"import_job":{"id":")" + id + R"(","status":"running","created_at":")" +
                                          listed.substr(listed.rfind("\"created_at\":\"") + 14)));
  ASSERT_FALSE(executor_.Cancel(id));
  // Before scaling, the 30 seconds are half of the tool's stall, so the wait succeeds only if the
  // cancel really ends the job. Without this wait the last check could still meet the placeholder.
  ASSERT_TRUE(executor_.WaitIdle(base::ScaledBound(std::chrono::seconds(30))));
  EXPECT_THAT(srv->Do("GET", "/api/projects").body, ::testing::Not(HasSubstr("import:")));
}

}  // namespace
}  // namespace zarnud::api
