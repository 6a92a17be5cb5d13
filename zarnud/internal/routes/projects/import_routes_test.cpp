/*
 * Drives the synchronous import endpoints, and the archive import beside them, over HTTP against a
 * fresh home, projects root and temporary folder. A test picks the tool that the handlers run: the
 * fake one, steered through environment variables, where the answer depends on the request or on a
 * scripted refusal, and the real one where a package must come out. Requests go through a
 * TestServer, and the replies are then checked against what stands on disk: packages under the
 * projects root, leftovers in the temporary folder, links and Git repositories. The feature
 * switches are fixture fields read at the time of a request, so a test may flip them while its
 * server runs. The later tests send two requests into one target at once and check that the
 * replies agree with the package that is left.
 */
#include "zarnud/internal/routes/projects/import_routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/encoding.h"
#include "base/fileio.h"
#include "base/path_length_testing.h"
#include "base/place_spellings_testing.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "base/utf8.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/git/git_testing.h"
#include "tolqprotocol/portability/package_archive.h"
#include "tolqprotocol/portability/package_history.h"
#include "tolqprotocol/portability/remote.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "tolqprotocol/transaction/import_target.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/childenv/childenv_testing.h"
#include "zarnud/internal/projects/projects_testing.h"
#include "zarnud/internal/routes/projects/import_run.h"
#include "zarnud/internal/routes/projects/projects_handler.h"

namespace zarnud::api {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A real screenplay in the source tree. The tests on the real tool import it; requests to the fake
// tool may name paths that no test creates, such as /x/a.fountain.
const std::string kSample = std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain";

// The import routes (and the archive import beside them) over a fresh
// home, projects root and temporary folder, with the tool given to the
// test, and the two Advanced switches the test sets.
class ImportRoutesTest : public ::testing::Test {
 protected:
  // The members are already built when this runs, so the environment is set after the service
  // exists but before any request. The temporary folder is created and the projects root is not:
  // tests of refusals rely on that to show that nothing was made.
  void SetUp() override {
    drafttest::BindTypes();
    env_.Set("HOME", dir_.path());
    env_.Set("ZARNU_PROJECTS_ROOT", root_);
    env_.Set("TMPDIR", tmp_);
    env_.Unset("FAKE_RECORD");
    std::filesystem::create_directories(tmp_);
  }
  // The uploads' inits end before the service they use goes.
  void TearDown() override { (void)writes_.Close(std::chrono::minutes(10)); }
  // Builds a server whose handlers share the fixture's one service, so packages, recents and the
  // cache carry over between the routes. The caller holds the server, which must go before the
  // fixture's members, as its handlers point into them.
  std::unique_ptr<TestServer> serve(const std::string& tool) {
    // An empty string means the feature is on; any other text is the reason shown to the client,
    // so "off: git_sync" turns up as the message of a 422. The lambda captures the fixture and
    // reads the switch at the call, not when the server is built. A feature other than "history"
    // is answered by git_sync_.
    FeatureGate gate{[this](const std::string& f) {
      bool on = f == "history" ? history_ : git_sync_;
      return on ? std::string() : std::string("off: ") + f;
    }};
    return std::make_unique<TestServer>(std::vector<std::pair<std::string, server::Handler>>{
        {"/api/import/", ImportHandler(tool, &svc_, gate, &writes_)},
        {"/api/projects/import", ImportUploadAlias(tool, &svc_, gate, &writes_)},
        {"/api/projects/import-git", ImportCloneAlias(gate, &svc_)},
        {"/api/projects/import-archive", ProjectsHandler(&svc_, &registry_)}});
  }
  // The names directly inside TMPDIR. An upload has to put its decoded file somewhere before it is
  // imported, so an empty list after a reply means that its folder was removed again, on success
  // and on refusal alike.
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(tmp_)) out.push_back(e.path().filename().string());
    return out;
  }

  // Declared first because the initializers of root_, tmp_ and recents_ read its path, and members
  // are built in order of declaration. It is also destroyed last, after everything that uses the
  // folder.
  base::ScopedTempDir dir_;
  std::string root_ = dir_.path() + "/projects", tmp_ = dir_.path() + "/tmp";
  childenv::ScopedEnv env_;
  childenv::InstalledStore store_;
  // Both start off. history_ is read in two places, by the gate in serve() and by the service's
  // own callback, so one assignment switches both.
  bool history_ = false, git_sync_ = false;
  projects::Cache cache_{std::chrono::seconds(3)};
  projects::Recents recents_{dir_.path() + "/state.json"};
  // Holds pointers to cache_ and recents_, so it must stay declared after them.
  projects::Service svc_{&cache_, &recents_, [this] { return history_; }};
  // Declared after svc_, so that it is destroyed before the service its tasks work on, even though
  // TearDown has already closed it.
  LastingWrites writes_;
  jobs::Registry registry_;
};

// Checks what can be answered without producing a package: validation, collision, path resolution
// and the refusals of malformed requests. Bodies are compared whole, so the order of the JSON
// fields is part of what is pinned here.
TEST_F(ImportRoutesTest, RequestsBeforeAnyImport) {
  std::unique_ptr<TestServer> srv = serve(FAKE_TOOLS_BINARY);
  std::string pdf = dir_.path() + "/big.PDF";
  // The comma operator runs WriteFile first, since resize_file needs an existing file, and then
  // yields the path. The upper-case extension is deliberate input: the reply keeps "big.PDF" as
  // the name but gives ".pdf" as the extension.
  std::filesystem::resize_file((projects::testing::WriteFile(pdf, ""), std::filesystem::path(pdf)),
                               kMaxImportFileBytes);
  std::string bigger = dir_.path() + "/bigger.pdf";
  projects::testing::WriteFile(bigger, "");
  // One byte past the bound, 10485761 against 10485760. With the file above it shows that the
  // bound itself is still importable.
  std::filesystem::resize_file(bigger, kMaxImportFileBytes + 1);
  projects::testing::WriteFile(dir_.path() + "/notes.doc", "x");
  // An empty folder is enough to count as a collision; it need not hold a package. The case with a
  // blank target path also depends on it: "   " counts as no target, so the title leads to this
  // same folder.
  std::filesystem::create_directories(root_ + "/Taken.tolq");
  struct Case {
    const char* name;
    std::string method, path, body;
    long status;
    // The whole body without the newline that ends it; the loop adds that. A file that fails
    // validation still answers 200, with the verdict in "valid" and "error", while 4xx is kept for
    // requests that are wrong in themselves.
    std::string want;
  } cases[] = {
      {"a file of the largest size", "POST", "/api/import/validate-file", R"({"file_path":)" + JSONText(pdf) + "}", 200,
       R"({"valid":true,"error":null,"file_name":"big.PDF","file_ext":".pdf","file_size":10485760})"},
      {"a byte more", "POST", "/api/import/validate-file/", R"({"file_path":)" + JSONText(bigger) + "}", 200,
       R"j({"valid":false,"error":"file too large: 10485761 bytes (max: 10485760)","file_name":"bigger.pdf","file_ext":".pdf","file_size":10485761})j"},
      {"a missing file", "POST", "/api/import/validate-file", R"({"file_path":"/no/such.fountain"})", 200,
       R"({"valid":false,"error":"file not found","file_name":"such.fountain","file_ext":".fountain","file_size":0})"},
      {"another kind of file", "POST", "/api/import/validate-file",
       R"({"file_path":)" + JSONText(dir_.path() + "/notes.doc") + "}", 200,
       R"j({"valid":false,"error":"unsupported file extension: .doc (allowed: .fountain, .fdx, .sbx, .pdf, .txt, .md)","file_name":"notes.doc","file_ext":".doc","file_size":1})j"},
      {"a taken name", "POST", "/api/import/collision", R"({"title":"Taken"})", 200,
       R"({"collision":true,"target_path":)" + JSONText(root_ + "/Taken.tolq") +
           R"j(,"suggested_names":["Taken (2)","Taken (3)","Taken (4)"]})j"},
      {"a free name", "POST", "/api/import/collision", R"({"title":"Free","target_path":"/ignored"})", 200,
       R"({"collision":false,"target_path":)" + JSONText(root_ + "/Free.tolq") + "}"},
      {"a title with a colon and a slash", "POST", "/api/import/resolve-path", R"({"title":"Act 1: A/B"})", 200,
       R"({"target_path":)" + JSONText(root_ + "/Act 1_ A_B.tolq") + "}"},
      {"no title", "POST", "/api/import/resolve-path", "{}", 400,
       R"({"error":{"code":"INVALID_REQUEST","message":"title is required"}})"},
      {"a blank target path", "POST", "/api/import/start/",
       R"({"file_path":"/x/a.fountain","title":"Taken","target_path":"   "})", 500,
       R"({"error":{"code":"IMPORT_FAILED","message":"target directory already exists: )" + root_ +
           R"j(/Taken.tolq (use overwrite: true)"}})j"},
      {"no file path", "POST", "/api/import/start/", R"({"title":"x"})", 400,
       R"({"error":{"code":"INVALID_REQUEST","message":"file_path is required"}})"},
      {"an empty body", "POST", "/api/import/start/", "", 400,
       R"({"error":{"code":"INVALID_REQUEST","message":"invalid JSON body"}})"},
      {"an unknown endpoint", "POST", "/api/import/elsewhere", "{}", 404,
       R"({"error":{"code":"NOT_FOUND","message":"unknown import endpoint"}})"},
      {"a read", "GET", "/api/import/collision", "", 405,
       R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use POST"}})"},
      {"a read of the upload", "GET", "/api/projects/import", "", 405,
       R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use POST"}})"},
      {"a clone while Git sync is off", "POST", "/api/projects/import-git", R"({"repo_url":"/r"})", 422,
       R"({"error":{"code":"FEATURE_OFF","feature":"git_sync","message":"off: git_sync"}})"},
  };
  // Must run before git_sync_ is turned on below, because the last case expects the clone to be
  // refused by the gate.
  for (const Case& c : cases) {
    server::Reply reply = srv->Do(c.method, c.path, c.body);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.body, c.want + "\n") << c.name;
  }
  git_sync_ = true;
  // "/" has no last component to take a title from, and the request gives none, so the client is
  // asked for one. The second request holds blanks only and counts as having no URL at all, which
  // is a different message.
  server::Reply slash = srv->Do("POST", "/api/import/clone", R"({"repo_url":"/"})");
  EXPECT_EQ(slash.status, 400);
  EXPECT_THAT(slash.body, HasSubstr("could not derive project title from repo URL; provide a title"));
  EXPECT_THAT(srv->Do("POST", "/api/import/clone", R"({"repo_url":"  "})").body, HasSubstr("repo_url is required"));
}

// Checks how refusals reported by the tool become HTTP statuses, and that a package with an older
// ledger is not overwritten.
TEST_F(ImportRoutesTest, RefusalsAndOlderPackages) {
  std::unique_ptr<TestServer> srv = serve(FAKE_TOOLS_BINARY);
  // The fake tool is told how to behave through the environment, so this and FAKE_STDERR stay in
  // force for the rest of the test, including the last request.
  env_.Set("FAKE_EXIT", "1");
  struct Case {
    const char* code;
    // Two classes: 422 where the document itself cannot be imported (NO_TEXT, ENCRYPTED), and 503
    // where the conversion did not work out (SERVICE_BUSY, CONVERSION_FAILED).
    long status;
  } cases[] = {{"NO_TEXT", 422}, {"SERVICE_BUSY", 503}, {"CONVERSION_FAILED", 503}, {"ENCRYPTED", 422}};
  for (const Case& c : cases) {
    // One JSON line on stderr carries the refusal. For NO_TEXT it is
    // {"type":"refusal","code":"NO_TEXT","message":"because"}, and the client gets the same code
    // and message inside "error", with "type" dropped.
    env_.Set("FAKE_STDERR", std::string(R"({"type":"refusal","code":")") + c.code + R"(","message":"because"})");
    server::Reply reply = srv->Do("POST", "/api/import/start/", R"({"file_path":"/x/film.pdf","title":"F"})");
    EXPECT_EQ(reply.status, c.status) << c.code;
    EXPECT_EQ(reply.body, std::string(R"({"error":{"code":")") + c.code + R"(","message":"because"}})" + "\n");
  }
  std::filesystem::create_directories(root_ + "/Old.tolq/story");
  // A ledger file with the older schema version is all that marks this folder as an older package.
  projects::testing::WriteFile(root_ + "/Old.tolq/story/ledger.json", R"({"schemaVersion":"tolq.ledger.v2"})");
  // overwrite gets the request past the refusal of an existing target, so the ledger decides the
  // answer. The fake tool is still set to refuse with ENCRYPTED; a 409 instead of that 422 shows
  // that the package's age takes precedence.
  server::Reply old = srv->Do("POST", "/api/import/start/",
                              R"({"file_path":"/x/a.fountain","title":"Old",)"
                              R"("overwrite":true})");
  EXPECT_EQ(old.status, 409);
  EXPECT_EQ(old.body, R"({"error":{"code":"REGENERATE_REQUIRED","message":")" + root_ +
                          R"(/Old.tolq: the package predates the v3 ledger; delete it and import the script again"}})"
                          "\n");
}

// Uploads with history off, then with it on, then uploads that are refused, all on one server. The
// order matters: the last refusal needs the package that the second upload made.
TEST_F(ImportRoutesTest, UploadsWithTheRealTool) {
  std::unique_ptr<TestServer> srv = serve(ZARNU_TOOLS_BINARY);
  std::string content = base::Base64Encode(base::ReadFile(kSample).value());
  // The request has no title. The answer takes its title from the script, but the folder is named
  // after the file: "scripts/kestrel.fountain" loses its extension and its slash becomes "_",
  // giving "scripts_kestrel.tolq" directly under the projects root.
  server::Reply made =
      srv->Do("POST", "/api/projects/import",
              R"({"file_name":"scripts/kestrel.fountain","file_content_base64":")" + content + R"(","init_git":true})");
  ASSERT_EQ(made.status, 201) << made.body;
  EXPECT_THAT(made.body,
              HasSubstr(R"("title":"THE KESTREL FREQUENCY","path":)" + JSONText(root_ + "/scripts_kestrel.tolq")));
  EXPECT_THAT(made.body, HasSubstr(R"("scene_count":26,"character_count":11,"location_count":14,"parsed":true)"));
  EXPECT_TRUE(leftovers().empty());
  // History is off: no repository.
  EXPECT_FALSE(std::filesystem::exists(root_ + "/scripts_kestrel.tolq/.git"));
  EXPECT_EQ(recents_.List()->size(), 1u);

  // With history on the package becomes a history soon after the answer,
  // and the next listing reads it.
  history_ = true;
  // The title in the request now names the folder, "With History.tolq", so this upload does not
  // collide with the first one although the script is the same.
  made = srv->Do("POST", "/api/import/upload",
                 R"({"file_name":"kestrel.fountain","title":"With History","init_git":true,"file_content_base64":")" +
                     content + R"("})");
  ASSERT_EQ(made.status, 201) << made.body;
  std::string repo = root_ + "/With History.tolq";
  // The repository is made in a task beside the answer, so a 201 does not mean that it exists yet;
  // the test has to poll. The bound is scaled so that slow machines get more time.
  const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(30));
  // Waits until either sign of a first commit shows, the branch file for main or the log of HEAD,
  // or until the time is up.
  while (!tolq::gittest::exists(repo + "/.git/refs/heads/main") && !std::filesystem::exists(repo + "/.git/logs/HEAD") &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(std::filesystem::exists(repo + "/.git"));
  bool listed = false;
  for (const auto listed_by = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(30));
       !listed && std::chrono::steady_clock::now() < listed_by;) {
    // Without this a list cached a moment ago could be returned again, and the commit would go
    // unseen for as long as the cache holds it.
    svc_.InvalidateCache();
    std::vector<projects::Project> rows = svc_.List().value();
    // Matches on the path, since the earlier upload of the same script is listed too, and asks for
    // at least one commit, so a repository that is still empty does not count.
    for (const projects::Project& p : rows) listed = listed || (p.Path == repo && p.GitCommitCount > 0);
    if (!listed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(listed);
  EXPECT_TRUE(leftovers().empty());

  // Refusals of the upload, and a failing import, leave no folder either.
  struct Case {
    // "a*==" holds a character outside the alphabet, and "YQ" is "a" without its padding, which is
    // required. The long body is well-formed JSON: 33554392 letters and 51 bytes around them make
    // 33554443, 11 more than 32 MiB. It is refused for its size, though the message speaks of
    // JSON.
    std::string body;
    long status;
    std::string message;
  } cases[] = {
      {R"({"file_name":"a.fountain"})", 400, "file_name and file_content_base64 are required"},
      {R"({"file_name":"a.fountain","file_content_base64":"a*=="})", 400, "invalid base64 content"},
      {R"({"file_name":"a.fountain","file_content_base64":"YQ"})", 400, "invalid base64 content"},
      {"{\"file_name\":\"b.fountain\",\"file_content_base64\":\"" + std::string((32 << 20) - 40, 'A') + "\"}", 400,
       "invalid JSON body"},
      {R"({"file_name":"c.fountain","title":"With History","file_content_base64":"YQ=="})", 500,
       "target directory already exists: " + repo + " (use overwrite: true)"},
  };
  for (const Case& c : cases) {
    server::Reply reply = srv->Do("POST", "/api/projects/import", c.body);
    EXPECT_EQ(reply.status, c.status) << c.message;
    // JSONText adds the quotes, so the message has to match as a complete JSON string and not just
    // as part of a longer one.
    EXPECT_THAT(reply.body, HasSubstr(JSONText(c.message))) << c.message;
    EXPECT_TRUE(leftovers().empty()) << c.message;
  }
}

// Two imports into one target at once, through the import from a path and
// the upload: they take turns, so the package that stands at the end is
// whole and holds every answered import; without overwrite the second is
// refused once it sees the first one's package.
TEST_F(ImportRoutesTest, ConcurrentImportsIntoOneTargetTakeTurns) {
  std::unique_ptr<TestServer> srv = serve(ZARNU_TOOLS_BINARY);
  const std::string content = base::Base64Encode(base::ReadFile(kSample).value());
  struct Case {
    std::string route;
    bool overwrite;
  };
  // Covers the import from a path with and without overwrite, and the upload under both of its
  // paths, one without overwrite and one with it.
  const Case cases[] = {{"/api/import/start", false},
                        {"/api/import/start", true},
                        {"/api/import/upload", false},
                        {"/api/projects/import", true}};
  int n = 0;
  for (const Case& c : cases) {
    // A title of its own for each case, so a race starts with no package at its target: "Race 0"
    // to "Race 3".
    const std::string title = "Race " + std::to_string(n++);
    SCOPED_TRACE(c.route + (c.overwrite ? " with overwrite" : ""));
    const std::string flags =
        std::string(R"("title":)") + JSONText(title) + R"(,"overwrite":)" + (c.overwrite ? "true" : "false");
    // The import from a path reads the sample where it lies; the upload carries the same script as
    // base64. The flags are the same in both.
    const std::string body =
        c.route == "/api/import/start"
            ? "{\"file_path\":" + JSONText(kSample) + "," + flags + "}"
            : R"({"file_name":"kestrel.fountain","file_content_base64":")" + content + "\"," + flags + "}";
    // Each thread writes its own element and both are joined before the replies are read, so no
    // lock is needed.
    server::Reply replies[2];
    std::thread a([&] { replies[0] = srv->Do("POST", c.route, body); });
    std::thread b([&] { replies[1] = srv->Do("POST", c.route, body); });
    a.join();
    b.join();
    const std::string pkg = root_ + "/" + title + ".tolq";
    int made = 0;
    for (const server::Reply& r : replies) {
      if (r.status == 201) {
        ++made;
      } else {
        EXPECT_EQ(r.status, 500) << r.body;
        EXPECT_THAT(r.body, HasSubstr(JSONText("target directory already exists: " + pkg + " (use overwrite: true)")));
      }
    }
    // With overwrite both requests succeed, one after the other. Without it the one that comes
    // second finds the package and is refused, whichever thread that is.
    EXPECT_EQ(made, c.overwrite ? 2 : 1);
    base::Result<tolq::CommittedStoryData> data = tolq::ReadCommittedStoryData(base::Background(), pkg);
    ASSERT_TRUE(data.ok()) << data.error().message();
    // The sequence number counts the imports that the package has taken in. Two answers of 201
    // with a sequence of 1 would mean that one import was lost although its client was told it had
    // succeeded.
    EXPECT_EQ(data->change.seq, made);
    // The lock file that marks a package's turn must be gone once both requests are answered, or
    // it would stay behind inside the package.
    EXPECT_FALSE(std::filesystem::exists(pkg + "/.tolq-import.lock"));
    EXPECT_TRUE(leftovers().empty());
  }
  std::vector<std::string> roots;
  for (const auto& e : std::filesystem::directory_iterator(root_)) roots.push_back(e.path().filename().string());
  // Directory iteration has no defined order. The exact list that follows also shows that no
  // staging folder was left beside the packages.
  std::sort(roots.begin(), roots.end());
  EXPECT_EQ(roots, (std::vector<std::string>{"Race 0.tolq", "Race 1.tolq", "Race 2.tolq", "Race 3.tolq"}));
}

// The bare repository dir + "/remote.git", made anew, that the history of
// the package at root was pushed to as the library pushes it, its Git LFS
// objects first; its folder's name gives clones the title "remote".
std::string publishedRemote(const std::string& root, const std::string& dir) {
  std::string bare = dir + "/remote.git";
  std::filesystem::create_directories(bare);
  // A bare repository has no checked-out branch, so a push to its main branch is accepted.
  tolq::gittest::plainGit(bare, {"init", "--quiet", "--bare"});
  // Both calls return an error that tests false when there is none. The remote has to be set
  // first, because the push takes its destination from the package.
  EXPECT_FALSE(tolq::SetPackageRemote(base::Background(), root, "file://" + bare));
  EXPECT_FALSE(tolq::PushPackageHistory(base::Background(), root));
  return bare;
}

// A bare repository below the test's folder that a package's history was
// pushed to; its folder's name gives clones the title "remote".
std::string pushedRemote(const std::string& dir) {
  // The package goes away with this function; the bare repository holds what a clone needs. The
  // checks are EXPECT because ASSERT returns without a value and cannot be used in a function that
  // returns a string.
  drafttest::TwoScenePackage pkg;
  EXPECT_TRUE(pkg.import().ok());
  EXPECT_TRUE(tolq::InitPackageHistory(base::Background(), pkg.root(), "ana").ok());
  return publishedRemote(pkg.root(), dir);
}

// The clone route's refusal of a target where something is.
std::string cloneTargetTaken(const std::string& target) {
  // The suggested names come from the repository's URL, "remote.git" without its ending, and not
  // from the target's own name. The body is flat, with "error" as a string, unlike the coded
  // errors of the other refusals.
  return R"({"error":"project already exists at target path: )" + target + R"(","existing_path":)" + JSONText(target) +
         R"j(,"suggested_names":["remote (2)","remote (3)","remote (4)"]})j" + "\n";
}

// A target, or an upload's name, that the file system cannot hold (a name
// over its folder's bound), or a target below which the longest path of a
// package would be longer than the system's bound, is refused on every
// route that makes one, before anything is made: neither the projects
// folder nor an upload folder.
TEST_F(ImportRoutesTest, ANameTheFileSystemCannotHoldIsRefusedBeforeAnythingIsMade) {
  // Without this the clone route would stop at the gate with a 422 and its check of the target
  // would not be reached.
  git_sync_ = true;
  std::unique_ptr<TestServer> srv = serve(FAKE_TOOLS_BINARY);
  // The bound is asked of the file system that holds the test's folder, since it differs between
  // systems. With a bound of 255 the name below has 256 letters.
  const long bound = ::pathconf(dir_.path().c_str(), _PC_NAME_MAX);
  const std::string name(static_cast<size_t>(bound) + 1, 'N');
  // A target that could itself be held. Its length leaves too little room below it for the longest
  // path that an import writes, so it must be refused for the sake of the package's files.
  const std::string deep =
      base::PathOfLength(root_ + "/sub", base::LongestPathAt(dir_.path()) - tolq::LongestImportPath().size(), ".tolq");
  const std::string content = base::Base64Encode("Title: Film\n");
  // No such archive is created, nor is there a repository at the clone's URL below. A refusal that
  // speaks of the target therefore shows that the target is checked before the source is opened.
  const std::string archive = JSONText(dir_.path() + "/film.zip");
  struct Target {
    std::string path;
    std::string refusal;  // what the refusal of a target says after "target path cannot be held: "
  } targets[] = {
      {root_ + "/sub/" + name, "file name too long: " + name},
      {deep, "the package's files would not fit below it: file name too long: path of "},
  };
  // Two targets by four routes: the routes must agree on the code and the wording, because a
  // client can reach the same folder through any of these four.
  for (const Target& t : targets) {
    const std::string target = JSONText(t.path);
    struct Case {
      const char* route;
      std::string body;
      std::string refused;  // what cannot be held, and why
    } cases[] = {
        {"/api/import/start/", R"({"file_path":)" + JSONText(kSample) + R"(,"target_path":)" + target + "}",
         "target path cannot be held: " + t.refusal},
        {"/api/projects/import",
         R"({"file_name":"a.fountain","target_path":)" + target + R"(,"file_content_base64":")" + content + R"("})",
         "target path cannot be held: " + t.refusal},
        {"/api/import/clone", R"({"repo_url":"file:///r.git","target_path":)" + target + "}",
         "target path cannot be held: " + t.refusal},
        {"/api/projects/import-archive", R"({"archive_path":)" + archive + R"(,"target_path":)" + target + "}",
         "target path cannot be held: " + t.refusal},
    };
    for (const Case& c : cases) {
      server::Reply reply = srv->Do("POST", c.route, c.body);
      EXPECT_EQ(reply.status, 400) << c.route << " " << reply.body;
      // The pattern leaves the message's closing quote out, as more text may follow, such as the
      // length of the name.
      EXPECT_THAT(reply.body, HasSubstr(R"("code":"INVALID_REQUEST","message":")" + c.refused)) << c.route;
      // SetUp does not create the projects root, so even a parent folder made too early for "sub"
      // would show here.
      EXPECT_FALSE(std::filesystem::exists(root_)) << c.route;
      EXPECT_TRUE(leftovers().empty()) << c.route;
    }
  }
  // The names an import takes from its request alone.
  const std::vector<std::pair<std::string, std::string>> named = {
      {R"({"file_path":)" + JSONText(kSample) + R"(,"title":")" + name + R"("})", "target path"},
      {R"({"file_name":")" + name + R"(.fountain","title":"Short","file_content_base64":")" + content + R"("})",
       "file_name"},
  };
  // The first request has no target path, and its long title leads to a folder name that cannot be
  // held. In the second the title is short and the target is fine; what cannot be held is the
  // uploaded file under its own name, so the message names "file_name".
  for (const auto& [body, refused] : named) {
    const char* route = refused == "file_name" ? "/api/import/upload" : "/api/import/start/";
    server::Reply reply = srv->Do("POST", route, body);
    EXPECT_EQ(reply.status, 400) << route << " " << reply.body;
    EXPECT_THAT(reply.body, HasSubstr(R"("code":"INVALID_REQUEST","message":")" + refused +
                                      " cannot be held: file name too long: " + name))
        << route;
    EXPECT_FALSE(std::filesystem::exists(root_)) << route;
    EXPECT_TRUE(leftovers().empty()) << route;
  }
}

TEST_F(ImportRoutesTest, ClonesAPackageHistory) {
  git_sync_ = true;
  std::unique_ptr<TestServer> srv = serve(FAKE_TOOLS_BINARY);
  const std::string bare = pushedRemote(dir_.path());

  // The blanks around the title are removed before it names anything: " Two Rooms " gives "Two
  // Rooms.tolq".
  server::Reply cloned = srv->Do("POST", "/api/projects/import-git",
                                 R"({"repo_url":")" + std::string("file://") + bare + R"(","title":" Two Rooms "})");
  ASSERT_EQ(cloned.status, 201) << cloned.body;
  EXPECT_THAT(cloned.body, HasSubstr(R"("title":"Two Rooms","path":)" + JSONText(root_ + "/Two Rooms.tolq")));
  EXPECT_EQ(recents_.List()->size(), 1u);

  // The same target again: a plain answer, enveloped as data under /api/v1.
  const std::string again =
      R"({"repo_url":"file://)" + bare + R"(","target_path":)" + JSONText(root_ + "/Two Rooms.tolq") + "}";
  // The suggestions say "remote" although the folder is "Two Rooms.tolq", because this request
  // gives no title and the name is taken from the URL.
  const std::string exists = R"({"error":"project already exists at target path: )" + root_ +
                             R"(/Two Rooms.tolq","existing_path":)" + JSONText(root_ + "/Two Rooms.tolq") +
                             R"j(,"suggested_names":["remote (2)","remote (3)","remote (4)"]})j";
  server::Reply taken = srv->Do("POST", "/api/import/clone", again);
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(taken.body, exists + "\n");
  server::Reply v1 = srv->Do("POST", "/api/v1/import/clone", again);
  EXPECT_EQ(v1.status, 409);
  // Under /api/v1 the flat body is wrapped as data with "ok":true, yet the status stays 409. A
  // client has to read the status here, not "ok".
  EXPECT_EQ(v1.body, R"({"data":)" + exists + R"(,"ok":true})" + "\n");

  // A plain Git repository is no package history.
  std::string plain = dir_.path() + "/plain";
  std::filesystem::create_directories(plain);
  tolq::gittest::plainGit(plain, {"init", "-q"});
  // One ordinary commit, so that the clone itself can succeed and the refusal comes from what the
  // repository holds.
  projects::testing::WriteFile(plain + "/a", "a");
  tolq::gittest::plainGit(plain, {"add", "a"});
  tolq::gittest::plainGit(plain, {"commit", "-q", "-m", "a"});
  server::Reply foreign = srv->Do("POST", "/api/import/clone", R"({"repo_url":"file://)" + plain + R"("})");
  EXPECT_EQ(foreign.status, 400);
  EXPECT_EQ(foreign.body,
            R"({"error":{"code":"INVALID_PROJECT","message":"the repository is not a Zarnu project history"}})"
            "\n");
  // With no title and no target the clone would have gone to "plain.tolq", from the last part of
  // the URL; after the refusal nothing may stay there.
  EXPECT_FALSE(std::filesystem::exists(root_ + "/plain.tolq"));
  server::Reply nothing = srv->Do("POST", "/api/import/clone", R"({"repo_url":"file:///no/such/repo.git"})");
  EXPECT_EQ(nothing.status, 400);
  // Only the start is compared; the text after it describes why the clone failed and is not
  // pinned.
  EXPECT_THAT(nothing.body, StartsWith(R"({"error":{"code":"CLONE_FAILED","message":")"));

  // Only what lstat finds is there: a link to nothing is; a last name too
  // long for the file system is refused before anything is looked up.
  const std::string dangling = root_ + "/dangling.tolq";
  // The projects root exists by now, made by the first clone. A check that follows links would
  // report this path as free, and the clone would then meet the link when it is put in place.
  std::filesystem::create_symlink("nowhere.tolq", dangling);
  server::Reply linked = srv->Do("POST", "/api/import/clone",
                                 R"({"repo_url":"file://)" + bare + R"(","target_path":)" + JSONText(dangling) + "}");
  EXPECT_EQ(linked.status, 409);
  EXPECT_EQ(linked.body, cloneTargetTaken(dangling));
  const std::string too_long = root_ + "/" + std::string(300, 'n') + ".tolq";
  server::Reply unnamed = srv->Do("POST", "/api/import/clone",
                                  R"({"repo_url":"file://)" + bare + R"(","target_path":)" + JSONText(too_long) + "}");
  EXPECT_EQ(unnamed.status, 400);
  // 300 letters and the five of ".tolq" make the 305 bytes that the message reports. The status is
  // 400 and not 409, since such a name cannot be taken by anything.
  EXPECT_THAT(unnamed.body, StartsWith(R"({"error":{"code":"INVALID_REQUEST","message":"target path cannot be held: )"
                                       "file name too long: " +
                                       std::string(300, 'n') + ".tolq is 305 bytes"));
}

// A repository whose tree holds a symbolic link to a folder outside where
// the package's own files are written is refused on both clone routes in
// one line naming the link: nothing at the target, and neither the
// folders the route made for it nor its staging stay. A link beside those
// folders is cloned.
TEST_F(ImportRoutesTest, ACloneWhoseTreeHoldsALinkWhereThePackageWritesIsRefused) {
  git_sync_ = true;
  std::unique_ptr<TestServer> srv = serve(FAKE_TOOLS_BINARY);
  // Kept for the whole test, because the cases below commit to this package and push from it
  // again.
  drafttest::TwoScenePackage pkg;
  ASSERT_TRUE(pkg.import().ok());
  ASSERT_TRUE(tolq::InitPackageHistory(base::Background(), pkg.root(), "ana").ok());
  // The remote gets the history's Git LFS objects from the library's push.
  // The plain pushes of the cases below may carry commits only: plain git
  // sends LFS objects through the pre-push hook alone, which Git LFS writes
  // into the repository only once a plain git has run its filter (on a file
  // whose times left its index entry in doubt).
  const std::string bare = publishedRemote(pkg.root(), dir_.path());
  // The commit before any link was added, which the end of the loop returns to. The output of git
  // ends in a newline that has to go before it can serve as an argument.
  const std::string base(base::TrimWhiteSpace(tolq::gittest::plainGit(pkg.root(), {"rev-parse", "HEAD"})));
  const std::string outside = dir_.path() + "/outside";
  std::filesystem::create_directories(outside);
  struct Case {
    const char* link;
    const char* route;
    // "notes" is the one place where the package does not write, so the link there has to be
    // cloned; it shows that links are not refused as such.
    bool refused;
  } cases[] = {
      {"analysis", "/api/import/clone", true},
      {".zarnu", "/api/projects/import-git", true},
      {"analysis/scene", "/api/projects/import-git", true},
      {"assets/out", "/api/import/clone", true},
      {"notes", "/api/import/clone", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    const std::filesystem::path link = pkg.root() + "/" + c.link;
    // Needed for links one level down: "analysis/scene" needs a folder "analysis" to stand in. For
    // "analysis" itself the parent is the package's root, which exists.
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_directory_symlink(outside, link);
    // With --force git adds the link even where the package's ignore rules cover its path, and
    // "--" keeps the path from being read as an option.
    tolq::gittest::plainGit(pkg.root(), {"add", "--force", "--", c.link});
    tolq::gittest::plainGit(pkg.root(), {"commit", "--quiet", "-m", "link"});
    // Each case starts again from base, so its commit does not descend from the one pushed before.
    // Git would reject that as not a fast-forward without --force.
    tolq::gittest::plainGit(pkg.root(), {"push", "--quiet", "--force", "origin", "HEAD"});
    // Neither the projects root nor "new" exists at this point, so the route has to create both to
    // reach the target, and a refusal has to take both away again.
    const std::string target = root_ + "/new/copy.tolq";
    server::Reply reply =
        srv->Do("POST", c.route, R"({"repo_url":"file://)" + bare + R"(","target_path":)" + JSONText(target) + "}");
    if (c.refused) {
      EXPECT_EQ(reply.status, 400);
      EXPECT_EQ(reply.body, R"({"error":{"code":"CLONE_FAILED","message":"tolq: document does not conform: the )"
                            R"(repository holds a symbolic link at \")" +
                                std::string(c.link) +
                                R"(\", where the package's own files are written: nothing was cloned; replace )"
                                R"(the link in the repository with the folder or file it stands for, then clone )"
                                R"(again"}})"
                                "\n");
      EXPECT_FALSE(std::filesystem::exists(root_));
    } else {
      EXPECT_EQ(reply.status, 201) << reply.body;
      // The link must arrive as a link with its destination unchanged, not as a copy of the folder
      // it points to.
      EXPECT_EQ(std::filesystem::read_symlink(target + "/" + c.link), outside);
      std::filesystem::remove_all(root_);
    }
    // Nothing was written through the link, whether the clone was refused or made.
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    // Takes the link out of the work tree as well. If "analysis" stayed a link, the later case
    // "analysis/scene" would create its own link inside the outside folder.
    tolq::gittest::plainGit(pkg.root(), {"reset", "--quiet", "--hard", base});
  }
}

// A route that makes a new package beside an import: its request for a
// target, its refusal of a target where something is (in its own words),
// and whether the package at a place is the one it made.
struct RouteBesideAnImport {
  std::string name, path;
  // Both take the target as the request spells it, since a refusal repeats that spelling after the
  // route has tidied it in its own way.
  std::function<std::string(const std::string&target)> body, refusal;
  std::function<bool(const std::string& place)> made;
};

// A clone or an archive import, and an import into one new target at once,
// the target spelled apart, each route given each spelling in turn: one
// package, and the other route refuses the target in its own words.
TEST_F(ImportRoutesTest, ACloneOrAnArchiveImportBesideAnImportMakesOnePackage) {
  git_sync_ = true;
  std::unique_ptr<TestServer> srv = serve(ZARNU_TOOLS_BINARY);
  const std::string url = "file://" + pushedRemote(dir_.path());
  const std::string exported = dir_.path() + "/exported.tolq", archive = dir_.path() + "/exported.zip";
  // The archive is exported from a package other than the sample, so the script's text can later
  // tell which of the two imports made the package.
  projects::testing::MakePackage(exported);
  ASSERT_FALSE(tolq::ExportPackage(base::Background(), exported, archive));
  base::Result<tolq::CommittedStoryData> archived = tolq::ReadCommittedStoryData(base::Background(), exported);
  ASSERT_TRUE(archived.ok()) << archived.error().message();
  const RouteBesideAnImport routes[] = {
      {"a clone", "/api/import/clone",
       [&](const std::string& target) {
         // The import it races does not ask for a history, so a ".git" in the package at the end
         // is the mark of the clone.
         return R"({"repo_url":)" + JSONText(url) + R"(,"target_path":)" + JSONText(target) + "}";
       },
       [](const std::string& target) { return cloneTargetTaken(importTarget(target, "")); },
       [](const std::string& place) { return std::filesystem::exists(place + "/.git"); }},
      {"an archive import", "/api/projects/import-archive",
       [&](const std::string& target) {
         return R"({"archive_path":)" + JSONText(archive) + R"(,"target_path":)" + JSONText(target) + "}";
       },
       [](const std::string& target) {
         // This refusal repeats the target with at most one trailing slash removed: "/x/c1.tolq/"
         // is reported as "/x/c1.tolq". The clone's refusal uses the form that importTarget gives.
         const std::string named = target.ends_with("/") ? target.substr(0, target.size() - 1) : target;
         return R"({"error":{"code":"PROJECT_EXISTS","message":"something is already at )" + named + "\"}}\n";
       },
       [&](const std::string& place) {
         base::Result<tolq::CommittedStoryData> data = tolq::ReadCommittedStoryData(base::Background(), place);
         // Either route leaves a package that can be read, so being readable proves nothing about
         // its maker; the script's text is compared instead. count comes before at, which throws
         // for a missing file.
         return data.ok() && data->files.count("text.fountain") &&
                data->files.at("text.fountain") == archived->files.at("text.fountain");
       }},
  };
  const std::string spots = dir_.path() + "/spelled";
  // "c0.tolq" serves to count the spellings. The races begin at "c1.tolq", as n is raised before
  // it is used.
  const size_t rows = base::PlaceSpellings(spots, "c0.tolq").size();
  int n = 0;
  for (const RouteBesideAnImport& route : routes) {
    for (size_t row = 0; row < rows; ++row) {
      for (int round = 0; round < 2; ++round) {
        // A new name for each race, so the target is free when it starts. The spellings are made
        // again for that name and the same row is picked from them.
        const base::PlaceSpelling spelling = base::PlaceSpellings(spots, "c" + std::to_string(++n) + ".tolq")[row];
        SCOPED_TRACE(route.name + " through " + spelling.name + ", round " + std::to_string(round));
        // The first round gives the plain spelling to the route and the other one to the import;
        // the second swaps them. A route that takes its turn by the text of the path, and not by
        // the place, would then show up from either side.
        const std::string route_target = round == 0 ? spelling.plain : spelling.other;
        const std::string import_target = round == 0 ? spelling.other : spelling.plain;
        server::Reply beside, imported;
        std::thread a([&] { beside = srv->Do("POST", route.path, route.body(route_target)); });
        std::thread b([&] {
          imported =
              srv->Do("POST", "/api/import/start",
                      R"({"file_path":)" + JSONText(kSample) + R"(,"target_path":)" + JSONText(import_target) + "}");
        });
        a.join();
        b.join();
        // Exactly one of the two may answer 201; two successes and two refusals both fail here.
        EXPECT_NE(beside.status == 201, imported.status == 201) << beside.body << imported.body;
        if (beside.status != 201) {
          // The loser must name the target that it was given itself, not the spelling used by the
          // winner.
          EXPECT_EQ(beside.body, route.refusal(route_target));
        }
        if (imported.status != 201) {
          EXPECT_EQ(imported.status, 500);
          EXPECT_EQ(imported.body, R"({"error":{"code":"IMPORT_FAILED","message":"target directory already exists: )" +
                                       importTarget(import_target, "") + " (use overwrite: true)\"}}\n");
        }
        // Read through the plain spelling whichever one won, which also shows that both spellings
        // lead to the same place.
        base::Result<tolq::CommittedStoryData> data = tolq::ReadCommittedStoryData(base::Background(), spelling.plain);
        ASSERT_TRUE(data.ok()) << data.error().message();
        // Ties the reply to the disk: the package must be the route's own if the route answered
        // 201, and the import's if it was refused.
        EXPECT_EQ(route.made(spelling.plain), beside.status == 201);
      }
    }
  }
}

}  // namespace
}  // namespace zarnud::api
