// Imports through the running daemon and the built tool, from a fresh home
// folder that has no projects folder yet.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "base/child.h"
#include "base/context.h"
#include "base/encoding.h"
#include "base/featurescript_testing.h"
#include "base/fileio.h"
#include "base/filepath.h"
#include "base/path_length_testing.h"
#include "base/place_key.h"
#include "base/place_spellings_testing.h"
#include "base/sha256.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "base/tree_changes_testing.h"
#include "tolqprotocol/git/git_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/media/media_testing.h"
#include "tolqprotocol/portability/staged_target.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "tolqprotocol/transaction/import_claim_record.h"
#include "tolqprotocol/transaction/import_target.h"
#include "zarnud/internal/daemontest/daemon_testing.h"
#include "zarnud/internal/server/server_testing.h"

namespace zarnud::cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

std::map<std::string, jsonx::RawValue> members(const std::string& body) {
  std::map<std::string, jsonx::RawValue> m;
  EXPECT_FALSE(jsonx::Unmarshal(body, &m)) << body;
  return m;
}

std::string str(const jsonx::RawValue& v) {
  std::string s;
  EXPECT_FALSE(jsonx::Unmarshal(v.text, &s)) << v.text;
  return s;
}

// The JSON text of s.
std::string js(const std::string& s) { return jsonx::Marshal(s).value(); }

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

namespace fs = std::filesystem;

// The message of an error answer of the code.
std::string errorOf(const std::string& body, const std::string& code) {
  struct Answer {
    struct Error {
      std::string code, message;
      static const jsonx::RecordDesc& JsonFields() {
        static const auto* d =
            new jsonx::RecordDesc({jsonx::Field("code", &Error::code), jsonx::Field("message", &Error::message)});
        return *d;
      }
    } error;
    static const jsonx::RecordDesc& JsonFields() {
      static const auto* d = new jsonx::RecordDesc({jsonx::Field("error", &Answer::error)});
      return *d;
    }
  } answer;
  EXPECT_FALSE(jsonx::Unmarshal(body, &answer)) << body;
  EXPECT_EQ(answer.error.code, code) << body;
  return answer.error.message;
}

// Whether text is before, a path and after, the path naming place as the
// daemon names an import's target: absolute, clean and where the kernel's
// walk of place leads (or of given, the spelling the daemon was given,
// which differs for this process where given passes a mount only the
// daemon sees).
testing::AssertionResult namesPlace(const std::string& text, const std::string& before, const std::string& after,
                                    const std::string& given, const std::string& place) {
  if (!text.starts_with(before) || !text.ends_with(after) || text.size() < before.size() + after.size()) {
    return testing::AssertionFailure() << "\"" << text << "\" is not \"" << before << "<path>" << after << "\"";
  }
  const std::string named = text.substr(before.size(), text.size() - before.size() - after.size());
  if (!base::filepath::IsAbs(named) || !base::filepath::IsClean(named)) {
    return testing::AssertionFailure() << named << " is not absolute and clean";
  }
  if (base::PlaceKey(named) != base::PlaceKey(place) && base::PlaceKey(named) != base::PlaceKey(given)) {
    return testing::AssertionFailure() << named << " names another place than " << place;
  }
  return testing::AssertionSuccess();
}

// The tool's claim file at a package folder's root.
constexpr char kClaim[] = ".tolq-import.lock";

// Every entry below dir, with a file's bytes, a link's target and "/" for a
// folder: what "byte for byte" compares.
std::map<std::string, std::string> treeOf(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = e.path().string().substr(dir.size() + 1);  // as listed: a loop of links is no error
    if (e.is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      out[rel] = "/";
    } else {
      base::Result<std::string> bytes = base::ReadFile(e.path().string());
      out[rel] = bytes.ok() ? *bytes : "<unreadable>";
    }
  }
  return out;
}

// The number of files below dir.
int filesBelow(const std::string& dir) {
  int n = 0;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

// Waits (at most a minute, scaled, in short steps) until done holds.
bool waitFor(const std::function<bool()>& done) {
  for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::minutes(1));
       std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// The job's record once it has ended (queued and running wait).
std::map<std::string, jsonx::RawValue> endedJob(const daemontest::Daemon& d, const std::string& id) {
  std::map<std::string, jsonx::RawValue> job;
  waitFor([&] {
    job = members(d.Do("GET", "/api/jobs/" + id).body);
    return str(job["status"]) != "queued" && str(job["status"]) != "running";
  });
  return job;
}

// What a given-up import left at target, judged once the daemon is done
// with it: nothing, what the tool left when it was killed part-way (the
// claim file beside the history it began), or the whole package.
enum class Left { kNothing, kKilledImport, kPackage };

// The folder beside target where the tool builds a first import's package
// before it renames it into place.
std::string stagingOf(const std::string& target) {
  return base::filepath::Join(
      {base::filepath::Dir(target), tolq::FirstImportStagingName(base::filepath::Base(target))});
}

// Asks the daemon for an import into target of a source it refuses before
// any child starts: the answer comes once every import into target has
// ended, and says whether the target counts as taken. Then looks at it.
Left judged(const daemontest::Daemon& d, const std::string& target) {
  server::Reply probe = d.Do("POST", "/api/import/start/", R"({"file_path":"-x","target_path":")" + target + "\"}");
  EXPECT_EQ(probe.status, 500) << probe.body;
  if (probe.body.find("would be read as a flag") != std::string::npos) {
    if (!exists(target)) return Left::kNothing;
    EXPECT_TRUE(exists(target + "/" + kClaim)) << target;
    EXPECT_FALSE(exists(target + "/story/ledger.json")) << target;
    return Left::kKilledImport;
  }
  EXPECT_THAT(probe.body, HasSubstr("target directory already exists: " + target + " (use overwrite: true)"));
  base::Result<tolq::CommittedStoryData> data = tolq::ReadCommittedStoryData(base::Background(), target);
  EXPECT_TRUE(data.ok()) << target << ": " << (data.ok() ? "" : data.error().message());
  return Left::kPackage;
}

// Asks for an import into target on route with body and expects it
// refused as a target that exists: 409 "PROJECT_EXISTS" at the job's
// admission, 500 "IMPORT_FAILED" on the synchronous routes.
void expectRefusedAsExisting(const daemontest::Daemon& d, const std::string& route, const std::string& body,
                             const std::string& target) {
  server::Reply r = d.Do("POST", route, body);
  if (route == "/api/import/start") {
    EXPECT_EQ(r.status, 409) << route;
    EXPECT_EQ(r.body,
              R"({"error":{"code":"PROJECT_EXISTS","message":"target directory already exists: )" + target + "\"}}\n");
  } else {
    EXPECT_EQ(r.status, 500) << route;
    EXPECT_EQ(r.body, R"({"error":{"code":"IMPORT_FAILED","message":"target directory already exists: )" + target +
                          " (use overwrite: true)\"}}\n");
  }
}

// The feature-length script, written to dir.
std::string writeFeatureScript(const std::string& dir) {
  const std::string path = dir + "/feature.fountain";
  std::ofstream(path, std::ios::binary) << benchtest::FeatureScreenplay(ZARNU_SOURCE_DIR);
  return path;
}

TEST(ImportDaemonTest, ImportsTheSampleAsAJobAndSynchronously) {
  daemontest::Daemon d;
  ASSERT_TRUE(d.Start());
  const std::string home = d.home();
  const std::string sample = std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain";
  const std::string body = R"({"file_path":")" + sample + R"("})";
  const std::string target = home + "/zarnu/projects/the-kestrel-frequency.tolq";
  ASSERT_FALSE(exists(home + "/zarnu"));

  server::Reply started = d.Do("POST", "/api/import/start", body);
  ASSERT_EQ(started.status, 202) << started.body;
  std::map<std::string, jsonx::RawValue> admitted = members(started.body);
  EXPECT_EQ(str(admitted["project_path"]), target);
  EXPECT_THAT(str(admitted["trace_id"]), MatchesRegex("zarnud-[0-9]{13}-[0-9a-f]{12}"));
  const std::string id = str(admitted["job_id"]);

  std::map<std::string, jsonx::RawValue> job;
  for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::minutes(2));
       std::chrono::steady_clock::now() < end;) {
    job = members(d.Do("GET", "/api/jobs/" + id).body);
    std::string status = str(job["status"]);
    if (status != "queued" && status != "running") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(str(job["status"]), "completed") << job["error"].text << d.Stderr();
  EXPECT_EQ(job["exitCode"].text, "0");
  std::map<std::string, jsonx::RawValue> row = members(job["result"].text);
  EXPECT_EQ(row["scene_count"].text, "26");
  EXPECT_EQ(row["character_count"].text, "11");
  EXPECT_EQ(row["location_count"].text, "14");
  EXPECT_EQ(row["parsed"].text, "true");
  EXPECT_EQ(str(row["package_stage"]), "parsed");
  EXPECT_EQ(row["needs_migration"].text, "false");
  EXPECT_EQ(str(row["title"]), "THE KESTREL FREQUENCY");
  // The job opened the project: listed first, and claimed by this machine.
  std::string state = base::ReadFile(home + "/.zarnu/state.json").value();
  EXPECT_THAT(state, HasSubstr("\"recents\": [\n    {\n      \"path\": \"" + target + "\""));
  EXPECT_TRUE(exists(target + "/editing.json"));

  for (const std::string& again : {body, R"({"file_path":")" + sample + R"(","overwrite":true})"}) {
    server::Reply taken = d.Do("POST", "/api/import/start", again);
    EXPECT_EQ(taken.status, 409);
    EXPECT_EQ(taken.body,
              R"({"error":{"code":"PROJECT_EXISTS","message":"target directory already exists: )" + target + "\"}}\n");
  }
  server::Reply sync = d.Do("POST", "/api/import/start/", body);
  EXPECT_EQ(sync.status, 500);
  EXPECT_THAT(sync.body, HasSubstr(R"("code":"IMPORT_FAILED")"));
  EXPECT_THAT(sync.body, HasSubstr("(use overwrite: true)"));
  server::Reply reimported =
      d.Do("POST", "/api/import/start/", R"({"file_path":")" + sample + R"(","overwrite":true})");
  EXPECT_EQ(reimported.status, 201) << reimported.body;
  EXPECT_THAT(reimported.body, HasSubstr(R"("title":"THE KESTREL FREQUENCY","path":")" + target + "\""));

  // The claim goes at shutdown.
  EXPECT_EQ(d.Stop(), 0);
  EXPECT_FALSE(exists(target + "/editing.json"));
}

// A target where the longest path an import writes just fits the system's
// bound is imported, by the synchronous route and by the job, into a whole
// package; one a byte longer is refused before anything is made, not even
// the folders above it. The lengths come from this machine's bound and the
// test's own folder.
TEST(ImportDaemonTest, ATargetIsImportedWhenTheLongestPathOfItsPackageFitsAndRefusedWhenItDoesNot) {
  daemontest::Daemon d;
  ASSERT_TRUE(d.Start());
  const std::string sample = std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain";
  const size_t fits = base::LongestPathAt(d.home()) - 1 - tolq::LongestImportPath().size();
  for (const std::string route : {"/api/import/start/", "/api/import/start"}) {
    SCOPED_TRACE(route);
    const std::string dir = d.home() + (route.ends_with("/") ? "/sync" : "/job");
    const std::string target = base::PathOfLength(dir, fits, ".tolq");
    ASSERT_EQ(target.size(), fits);
    server::Reply r = d.Do("POST", route, R"({"file_path":)" + js(sample) + R"(,"target_path":)" + js(target) + "}");
    if (route.ends_with("/")) {
      EXPECT_EQ(r.status, 201) << r.body;
    } else {
      ASSERT_EQ(r.status, 202) << r.body;
      std::map<std::string, jsonx::RawValue> job = endedJob(d, str(members(r.body)["job_id"]));
      EXPECT_EQ(str(job["status"]), "completed") << job["error"].text;
    }
    base::Result<tolq::CommittedStoryData> data = tolq::ReadCommittedStoryData(base::Background(), target);
    ASSERT_TRUE(data.ok()) << data.error().message();
    EXPECT_EQ(data->files.count("story/story.json"), 1u);

    const std::string longer = base::PathOfLength(dir + "-longer", fits + 1, ".tolq");
    r = d.Do("POST", route, R"({"file_path":)" + js(sample) + R"(,"target_path":)" + js(longer) + "}");
    EXPECT_EQ(r.status, 400);
    EXPECT_THAT(r.body, HasSubstr(R"({"error":{"code":"INVALID_REQUEST","message":"target path cannot be held: the )"
                                  R"(package's files would not fit below it: file name too long: path of )"));
    EXPECT_FALSE(exists(dir + "-longer"));
  }
  EXPECT_EQ(d.Stop(), 0);
}

// A clone and an archive's import build the package in a staging folder
// beside the target, whose paths are longer than the package's own there,
// and the package's files below it as long as its own longest path, which
// the fetched commit and the archive's manifest list, when that is longer
// than the fixed floor of the check: the sample, and the sample holding an
// appearance image with a 240-byte name. A target where the staging's
// longest path just fits the system's bound is cloned or imported into a
// whole package, its staging folder gone; one whose folder is a byte
// longer is refused: no staging folder, and not the folders above the
// target, whether or not they were there before (the clone makes them
// before it can measure the commit it fetched, and takes them away again).
// The lengths come from this machine's bound and the test's own folder.
TEST(ImportDaemonTest, ACloneOrAnArchiveImportIsRefusedBeforeAnythingIsMadeWhenItsStagingWouldNotFit) {
  daemontest::Daemon d;
  std::filesystem::create_directories(d.zarnu_dir());
  std::ofstream(d.zarnu_dir() + "/config.json")
      << R"({"setup":{"path":"advanced"},"advanced_features":{"history":true,"git_sync":true}})";
  ASSERT_TRUE(d.Start());
  const std::string sample = std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain";
  const std::string image = std::string(236, 'i') + ".png";
  struct Source {
    const char* name;
    bool long_image;  // holds an appearance image named image
    std::string bare, archive;
    std::string listed;  // its longest path, when the check measures it ("" for the floor)
  } sources[] = {{"the sample", false}, {"a 240-byte image name", true}};
  int n = 0;
  // What both routes take: a package given a history, pushed to a bare
  // repository and exported as an archive.
  for (Source& src : sources) {
    const std::string source = d.home() + "/films/source-" + std::to_string(++n) + ".tolq";
    const std::string project = R"({"project_path":)" + js(source);
    ASSERT_EQ(
        d.Do("POST", "/api/import/start/", R"({"file_path":)" + js(sample) + R"(,"target_path":)" + js(source) + "}")
            .status,
        201);
    if (src.long_image) {
      std::vector<std::string> characters;
      ASSERT_FALSE(jsonx::Unmarshal(members(base::ReadFile(source + "/story/story.json").value())["characters"].text,
                                    &characters));
      ASSERT_FALSE(characters.empty());
      ASSERT_EQ(d.Do("POST", "/api/projects/open", R"({"path":)" + js(source) + "}").status, 200);
      server::Reply added = d.Do("POST", "/api/characters/appearance",
                                 R"({"projectPath":)" + js(source) + R"(,"characterId":)" + js(characters[0]) +
                                     R"(,"appearance":{},"images":[{"name":)" + js(image) + R"(,"data":)" +
                                     js(base::Base64Encode(mediatest::PNG(4, 4))) + "}]}");
      ASSERT_EQ(added.status, 200) << added.body;
      src.listed = "assets/characters/" + characters[0] + "/" + image;
      ASSERT_TRUE(exists(source + "/" + src.listed));
      ASSERT_GT(src.listed.size(), tolq::LongestImportPath().size());
    }
    ASSERT_EQ(d.Do("POST", "/api/git/init", project + "}").status, 200);
    src.bare = d.dir() + "/remote-" + std::to_string(n) + ".git";
    std::filesystem::create_directories(src.bare);
    tolq::gittest::plainGit(src.bare, {"init", "--quiet", "--bare"});
    ASSERT_EQ(d.Do("POST", "/api/history/remote", project + R"(,"url":)" + js(src.bare) + "}").status, 200);
    server::Reply pushed = d.Do("POST", "/api/history/push", project + "}");
    ASSERT_EQ(pushed.status, 200) << pushed.body;
    src.archive = d.dir() + "/source-" + std::to_string(n) + ".zip";
    server::Reply exported =
        d.Do("POST", "/api/projects/export", project + R"(,"target_path":)" + js(src.archive) + "}");
    ASSERT_EQ(exported.status, 200) << exported.body;
  }

  struct Route {
    const char* name;
    tolq::StagedImport kind;
    std::string path, field;  // the route, and the field naming what it takes
  } routes[] = {
      {"a clone", tolq::StagedImport::kClone, "/api/import/clone", "repo_url"},
      {"an archive's import", tolq::StagedImport::kArchive, "/api/projects/import-archive", "archive_path"},
  };
  const std::string staged = d.home() + "/staged";
  std::filesystem::create_directories(staged);
  const size_t bound = base::LongestPathAt(d.home());
  for (const Source& src : sources) {
    for (const Route& route : routes) {
      const std::string& from = route.kind == tolq::StagedImport::kClone ? src.bare : src.archive;
      // The staging's longest path grows with the target's folder alone.
      const size_t beside = tolq::LongestStagedPath("p/c.tolq", route.kind, src.listed).size() - 1;
      struct Case {
        const char* name;
        size_t folder;  // the length of the target's folder
        bool folder_there;
      } cases[] = {
          {"the staging just fits", bound - beside, false},
          {"a byte more", bound - beside + 1, false},
          {"a byte more, the folder there", bound - beside + 1, true},
      };
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(src.name) + ", " + route.name + ": " + c.name);
        const std::string folder = base::PathOfLength(staged + "/" + std::to_string(++n), c.folder, "p");
        if (c.folder_there) std::filesystem::create_directories(folder);
        const std::string target = folder + "/c.tolq";
        const std::map<std::string, std::string> before = treeOf(staged);
        server::Reply r =
            d.Do("POST", route.path, "{" + js(route.field) + ":" + js(from) + R"(,"target_path":)" + js(target) + "}");
        if (c.folder == bound - beside) {
          EXPECT_EQ(r.status, 201) << r.body;
          base::Result<tolq::CommittedStoryData> data = tolq::ReadCommittedStoryData(base::Background(), target);
          ASSERT_TRUE(data.ok()) << data.error().message();
          EXPECT_EQ(data->files.count("story/story.json"), 1u);
          if (!src.listed.empty()) {
            base::Result<std::string> placed = base::ReadFile(target + "/" + src.listed);
            EXPECT_TRUE(placed.ok() && *placed == mediatest::PNG(4, 4));
          }
          std::set<std::string> beside_target;
          for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
            beside_target.insert(e.path().filename().string());
          }
          EXPECT_EQ(beside_target, std::set<std::string>{"c.tolq"});
          continue;
        }
        EXPECT_EQ(r.status, 400);
        EXPECT_THAT(r.body,
                    HasSubstr(R"({"error":{"code":"INVALID_REQUEST","message":"target path cannot be held: the )"
                              R"(package's staging folder would not fit beside it: file name too long: path of )" +
                              std::to_string(bound + 1) + " bytes"));
        EXPECT_EQ(base::ChangedPaths(before, treeOf(staged)), std::set<std::string>{});
      }
    }
  }
  EXPECT_EQ(d.Stop(), 0);
}

TEST(ImportDaemonTest, ANulInAnyImportFieldIsRefusedBeforeAnythingIsMade) {
  daemontest::Daemon d;
  std::filesystem::create_directories(d.zarnu_dir());
  std::ofstream(d.zarnu_dir() + "/config.json")
      << R"({"setup":{"path":"advanced"},"advanced_features":{"history":true,"git_sync":true}})";
  ASSERT_TRUE(d.Start());
  const std::string home = d.home();
  const std::string sample = std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain";
  const std::string nul = "\\u0000";  // the JSON escape of a NUL byte
  const std::string content = R"(,"file_content_base64":"SU5ULiBST09NIC0gREFZCgpBIHJvb20uCg==")";
  struct Case {
    std::string route;
    std::string body;
    std::string field;
  } cases[] = {
      {"/api/import/start", R"({"file_path":")" + sample + nul + R"(.x"})", "file_path"},
      {"/api/import/start", R"({"file_path":")" + sample + R"(","title":"a)" + nul + R"(b"})", "title"},
      {"/api/import/start", R"({"file_path":")" + sample + R"(","target_path":")" + home + "/t" + nul + R"(x"})",
       "target_path"},
      {"/api/import/start/", R"({"file_path":")" + sample + nul + R"(.x"})", "file_path"},
      {"/api/import/start/", R"({"file_path":")" + sample + R"(","title":"b)" + nul + R"(c"})", "title"},
      {"/api/import/start/", R"({"file_path":")" + sample + R"(","target_path":")" + home + "/t" + nul + R"(x"})",
       "target_path"},
      {"/api/import/upload", R"({"file_name":"a)" + nul + R"(.fountain")" + content + "}", "file_name"},
      {"/api/import/upload", R"({"file_name":"a.fountain","title":"u)" + nul + R"(v")" + content + "}", "title"},
      {"/api/projects/import",
       R"({"file_name":"a.fountain","target_path":")" + home + "/u" + nul + R"(v")" + content + "}", "target_path"},
      {"/api/import/clone", R"({"repo_url":")" + home + "/r" + nul + R"(.git","target_path":")" + home + R"(/c"})",
       "repo_url"},
      {"/api/projects/import-git", R"({"repo_url":")" + home + R"(/r.git","title":"c)" + nul + R"(d"})", "title"},
      {"/api/import/clone", R"({"repo_url":")" + home + R"(/r.git","target_path":")" + home + "/c" + nul + R"(e"})",
       "target_path"},
      {"/api/import/collision", R"({"title":"x)" + nul + R"(y"})", "title"},
      {"/api/import/resolve-path", R"({"title":"x)" + nul + R"(y"})", "title"},
      {"/api/import/validate-file", R"({"file_path":")" + sample + nul + R"(zz"})", "file_path"},
  };
  for (const Case& c : cases) {
    server::Reply r = d.Do("POST", c.route, c.body);
    EXPECT_EQ(r.status, 400) << c.route << " " << c.field << ": " << r.body;
    EXPECT_EQ(r.body,
              R"({"error":{"code":"INVALID_REQUEST","message":")" + c.field + " must not contain a NUL byte\"}}\n")
        << c.route;
  }
  // No job was admitted and nothing was made beside what the daemon keeps.
  EXPECT_EQ(d.Do("GET", "/api/jobs").body, "[]\n");
  std::vector<std::string> made;
  for (const auto& e : std::filesystem::directory_iterator(home)) made.push_back(e.path().filename());
  EXPECT_EQ(made, std::vector<std::string>{".zarnu"});
}

// An upload whose client gives up part-way has the tool killed; what the
// tool left then counts as no package, so the same upload succeeds again
// without overwrite, and the package it makes is what an import into a new
// folder makes: the killed import's history is gone.
TEST(ImportDaemonTest, AnUploadGivenUpPartWayCanBeTriedAgain) {
  daemontest::Daemon d;
  ASSERT_TRUE(d.Start());
  const std::string script = base::ReadFile(writeFeatureScript(d.dir())).value();
  ASSERT_GT(script.size(), 100000u);
  auto upload = [&](const std::string& target, bool overwrite) {
    return R"({"file_name":"feature.fountain","file_content_base64":")" + base::Base64Encode(script) +
           R"(","target_path":")" + target + R"(","overwrite":)" + (overwrite ? "true" : "false") + "}";
  };
  const std::string reference = d.home() + "/reference.tolq";
  server::Reply whole = d.Do("POST", "/api/import/upload", upload(reference, false));
  ASSERT_EQ(whole.status, 201) << whole.body;
  const std::string scenes = members(whole.body)["scene_count"].text;
  const int history_files = filesBelow(reference + "/history");

  using Clock = std::chrono::steady_clock;
  auto after = [](int ms) {
    return [ms](const std::string&, Clock::time_point sent) {
      return Clock::now() - sent >= std::chrono::milliseconds(ms);
    };
  };
  // The tool builds the package in its staging folder beside the target.
  auto once = [](const std::string& rel) {
    return [rel](const std::string& target, Clock::time_point) { return exists(stagingOf(target) + "/" + rel); };
  };
  struct Case {
    std::string when;
    std::function<bool(const std::string&, Clock::time_point)> give_up;
  } cases[] = {
      {"after 200 ms", after(200)},
      {"after 500 ms", after(500)},
      {"after 800 ms", after(800)},
      {"once the tool claims its staging folder", once(kClaim)},
      {"while the snapshot is stored", once("history/blobs")},
      {"while the story files are committed", once("story")},
  };
  int killed = 0;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    const std::string target = d.home() + "/given-up-" + std::to_string(++n) + ".tolq";
    const std::string body = upload(target, false);
    const int fd = server::DialTCP(d.port());
    ASSERT_GE(fd, 0);
    const std::string request =
        "POST /api/import/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + d.token() +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    ASSERT_TRUE(server::SendAll(fd, request));
    const Clock::time_point sent = Clock::now();
    EXPECT_TRUE(waitFor([&] { return c.give_up(target, sent); }));
    close(fd);

    const Left left = judged(d, target);
    // A tool stopped while it built the package left its staging folder,
    // and nothing at the target.
    killed += left == Left::kKilledImport || exists(stagingOf(target)) ? 1 : 0;
    // Without overwrite where no package stands; a package that the
    // import finished first is imported into again.
    server::Reply again = d.Do("POST", "/api/import/upload", upload(target, left == Left::kPackage));
    ASSERT_EQ(again.status, 201) << again.body;
    EXPECT_EQ(members(again.body)["scene_count"].text, scenes);
    EXPECT_FALSE(exists(target + "/" + kClaim));
    EXPECT_FALSE(exists(stagingOf(target)));
    base::Result<tolq::CommittedStoryData> data = tolq::ReadCommittedStoryData(base::Background(), target);
    ASSERT_TRUE(data.ok()) << data.error().message();
    EXPECT_EQ(data->files.at("text.fountain"), script);
    if (left != Left::kPackage) {
      EXPECT_EQ(filesBelow(target + "/history"), history_files);
    }
  }
  // The points above are chosen so that some land while the tool runs.
  EXPECT_GT(killed, 0);
}

// Only what a killed import left counts as absent: a committed package, a
// user's file, a claim that an import holds, and the like are refused as
// before, on the synchronous route and at a job's admission, and stay as
// they were.
TEST(ImportDaemonTest, ATargetHoldingMoreThanAKilledImportLeftIsStillRefused) {
  daemontest::Daemon d;
  ASSERT_TRUE(d.Start());
  const std::string sample = std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain";
  const std::string package = d.home() + "/package.tolq";
  server::Reply made =
      d.Do("POST", "/api/import/start/", R"({"file_path":")" + sample + R"(","target_path":")" + package + R"("})");
  ASSERT_EQ(made.status, 201) << made.body;

  auto killedImport = [](const std::string& target) {
    fs::create_directories(target + "/history");
    std::ofstream(target + "/history/story-transaction.lock") << "";
    std::ofstream(target + "/" + kClaim) << tolq::FormatImportClaimRecord({true, {}}).value();
  };
  int held = -1;
  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"a committed package beside a claim file",
       [&](const std::string& t) {
         fs::copy(package, t, fs::copy_options::recursive);
         std::ofstream(t + "/" + kClaim) << "";
       }},
      {"a user's file beside what a killed import left",
       [&](const std::string& t) {
         killedImport(t);
         std::ofstream(t + "/notes.txt") << "my notes\n";
       }},
      {"story files with no transaction waiting",
       [&](const std::string& t) {
         killedImport(t);
         fs::create_directories(t + "/story");
         std::ofstream(t + "/info.json") << "{}\n";
       }},
      {"a claim that an import holds",
       [&](const std::string& t) {
         killedImport(t);
         held = open((t + "/" + kClaim).c_str(), O_RDONLY | O_CLOEXEC);
         ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
       }},
      {"a claim file that is a link",
       [&](const std::string& t) {
         fs::create_directories(t + "/history");
         fs::create_symlink(sample, t + "/" + kClaim);
       }},
      {"a history folder alone", [&](const std::string& t) { fs::create_directories(t + "/history"); }},
      {"an empty folder", [&](const std::string& t) { fs::create_directories(t); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = d.home() + "/taken-" + std::to_string(++n) + ".tolq";
    c.make(target);
    const std::map<std::string, std::string> before = treeOf(target);
    const std::string body = R"({"file_path":")" + sample + R"(","target_path":")" + target + R"("})";
    expectRefusedAsExisting(d, "/api/import/start/", body, target);
    expectRefusedAsExisting(d, "/api/import/start", body, target);
    EXPECT_EQ(treeOf(target), before);
  }
  if (held >= 0) close(held);
  EXPECT_EQ(d.Do("GET", "/api/jobs").body, "[]\n");

  // The control: what a killed import left in the folder its claim made,
  // and nothing more, is imported into by a job; so is its claim file
  // alone.
  const std::string left = d.home() + "/left.tolq", alone = d.home() + "/alone.tolq";
  killedImport(left);
  fs::create_directories(alone);
  std::ofstream(alone + "/" + kClaim) << tolq::FormatImportClaimRecord({true, {}}).value();
  for (const std::string& target : {left, alone}) {
    server::Reply started =
        d.Do("POST", "/api/import/start", R"({"file_path":")" + sample + R"(","target_path":")" + target + R"("})");
    ASSERT_EQ(started.status, 202) << started.body;
    std::map<std::string, jsonx::RawValue> job = endedJob(d, str(members(started.body)["job_id"]));
    EXPECT_EQ(str(job["status"]), "completed") << job["error"].text;
    EXPECT_FALSE(exists(target + "/" + kClaim));
  }
}

// Writes bytes at path, making the folders above it.
void put(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The tool's first import of script into target as a user runs it from d's
// home, with every proxy aimed at a closed port; a stop is SIGKILL at once.
base::ChildSpec toolRun(const daemontest::Daemon& d, const std::string& script, const std::string& target) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(daemontest::ClosedLoopbackPort());
  base::ChildSpec spec;
  spec.argv = {daemontest::Daemon::ToolsBinary(), "parser", "parse", "--output", target, script};
  spec.env = std::vector<std::string>{"HOME=" + d.home(),     "PATH=/usr/bin:/bin",  "http_proxy=" + proxy,
                                      "https_proxy=" + proxy, "HTTP_PROXY=" + proxy, "HTTPS_PROXY=" + proxy,
                                      "ALL_PROXY=" + proxy};
  spec.keep_stderr = true;
  spec.stop_grace = std::chrono::nanoseconds(0);
  return spec;
}

// Where a running import is killed: once it holds for the target (it may
// take a hold on the story lock in the int, which is closed afterwards).
using KillPoint = std::function<bool(const std::string&, int*)>;

// The point at which rel exists below the target.
KillPoint onceMade(const std::string& rel) {
  return [rel](const std::string& target, int*) { return exists(target + "/" + rel); };
}

// Runs the tool's first import of script into target and kills it once
// reached holds; false when it had finished first.
bool importKilledAt(const daemontest::Daemon& d, const std::string& script, const std::string& target,
                    const KillPoint& reached) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  base::ChildRun run;
  std::thread first([&, ctx = ctx] { (void)base::RunChild(ctx, toolRun(d, script, target), &run); });
  int lock = -1;
  EXPECT_TRUE(waitFor([&] { return reached(target, &lock); }));
  cancel();
  first.join();
  if (lock >= 0) close(lock);
  return run.signal == SIGKILL;
}

// A first import by the tool into a folder that holds a user's files,
// killed part-way after it has made or entered history/, and then tried
// again without overwrite: the daemon refuses the folder as a target that
// exists, on the job's admission and on the upload route; the tool imports
// beside what is there. Every file and folder the user had stays byte for
// byte, also after a retry that fails (a script that is not UTF-8). The
// killed import is stopped while it waits for the story lock that this test
// holds (a state that does not depend on when the kill lands), once its
// snapshot is being stored, and while its story files are put in place. (A
// folder that holds nothing is imported into beside it, as a new one is:
// AUsersFileInAKilledImportsStagingOutlivesAFailedRetry.)
TEST(ImportDaemonTest, ARetryAfterAKilledImportKeepsEveryFileTheUserHad) {
  daemontest::Daemon d;
  ASSERT_TRUE(d.Start());
  const std::string feature = writeFeatureScript(d.dir());
  const std::string sample = std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain";
  const std::string sample_b64 = base::Base64Encode(base::ReadFile(sample).value());
  const std::string broken = d.dir() + "/broken.fountain";
  std::ofstream(broken, std::ios::binary) << "INT. ROOM - DAY\n\nA \xff\xfe line.\n";
  struct Point {
    std::string name;
    KillPoint reached;
  };
  const Point points[] = {
      {"while it waits for the story lock held here",
       [](const std::string& target, int* lock) {
         if (*lock < 0) *lock = open((target + "/history/story-transaction.lock").c_str(), O_RDONLY | O_CLOEXEC);
         return *lock >= 0 && flock(*lock, LOCK_SH | LOCK_NB) == 0;
       }},
      {"once its snapshot is being stored", onceMade("history/blobs")},
      {"while its story files are put in place", onceMade("story")},
  };

  struct Row {
    std::string name;
    std::function<void(const std::string&)> make;  // what the user had before the first import
  } rows[] = {
      {"a user's file in history/",
       [&](const std::string& t) { put(t + "/history/notes-2025.txt", "my draft notes\n"); }},
      {"a user's folder in history/",
       [&](const std::string& t) {
         put(t + "/history/rev/rev-notes.md", "# Second pass\n");
         put(t + "/history/rev/cuts.txt", "scene 12\n");
       }},
      {"a user's folder holding only history/notes.txt and an empty drafts/",
       [&](const std::string& t) {
         put(t + "/history/notes.txt", "call the agent\n");
         fs::create_directories(t + "/drafts");
       }},
  };
  int killed = 0;
  int n = 0;
  for (const Row& row : rows) {
    for (const Point& point : points) {
      SCOPED_TRACE(row.name + ", killed " + point.name);
      const std::string target = d.home() + "/mine-" + std::to_string(++n) + ".tolq";
      row.make(target);
      const std::map<std::string, std::string> users = treeOf(target);
      killed += importKilledAt(d, feature, target, point.reached) ? 1 : 0;
      auto usersFilesStay = [&] {
        ASSERT_TRUE(fs::is_directory(target));
        const std::map<std::string, std::string> now = treeOf(target);
        for (const auto& [rel, bytes] : users) {
          auto it = now.find(rel);
          EXPECT_TRUE(it != now.end() && it->second == bytes) << rel;
        }
      };

      const std::map<std::string, std::string> left = treeOf(target);
      const std::string start = R"({"file_path":")" + sample + R"(","target_path":")" + target + R"("})";
      expectRefusedAsExisting(d, "/api/import/start", start, target);
      expectRefusedAsExisting(d, "/api/import/start/", start, target);
      expectRefusedAsExisting(d, "/api/import/upload",
                              R"({"file_name":"kestrel.fountain","file_content_base64":")" + sample_b64 +
                                  R"(","target_path":")" + target + R"("})",
                              target);
      EXPECT_EQ(base::ChangedPaths(treeOf(target), left), std::set<std::string>{});

      base::ChildRun failed;
      EXPECT_TRUE(base::RunChild(base::Background(), toolRun(d, broken, target), &failed)) << failed.err;
      usersFilesStay();
      base::ChildRun imported;
      ASSERT_FALSE(base::RunChild(base::Background(), toolRun(d, sample, target), &imported)) << imported.err;
      usersFilesStay();
      EXPECT_FALSE(exists(target + "/" + kClaim));
      base::Result<tolq::CommittedStoryData> data = tolq::ReadCommittedStoryData(base::Background(), target);
      ASSERT_TRUE(data.ok()) << data.error().message();
      EXPECT_EQ(data->files.at("text.fountain"), base::ReadFile(sample).value());
    }
  }
  // The points are chosen so that the kills land while the tool runs; the
  // first holds it back until then.
  EXPECT_GT(killed, 0);
}

// Two imports at once into one new target, spelled apart (through a
// symbolic link to its parent, through "..", with a trailing "/"), on the
// synchronous route and as jobs, each pair ten times: whichever wins makes
// the package, the other is refused as a target that exists (at a job's
// admission also as one with an import in flight, or by its job failing),
// and the package holds the winner's script alone, imported once.
// The folder the spelling tests' packages go in, outside the daemon's own
// folder, and the daemon's options: where a mount namespace can be made
// here, the daemon runs in one of its own with the packages' parent folder
// bound at root/mnt as well, so that the spellings include the mount.
struct SpellingsRoot {
  base::ScopedTempDir dir;
  std::string root = dir.path() + "/spell root";
  std::string bound;  // root + "/mnt" when the daemon sees the mount
  daemontest::DaemonOptions options;
  SpellingsRoot() {
    fs::create_directories(root + "/films");
    fs::create_directories(root + "/mnt");
    std::string why;
    options.wrapper = base::BindMountWrapper(root + "/films", root + "/mnt", &why);
    if (options.wrapper.empty()) {
      std::cout << "[ note     ] no mount namespace here, so no bind mount row (" << why << ")\n";
    } else {
      bound = root + "/mnt";
    }
  }
};

TEST(ImportDaemonTest, TwoImportsIntoOneNewTargetSpelledApartMakeOnePackage) {
  SpellingsRoot spots;
  daemontest::Daemon d(spots.options);
  ASSERT_TRUE(d.Start());
  // Two short scripts, so that each round is quick; which of them the
  // package holds tells the imports apart.
  const std::string scripts[2] = {"INT. SORTING OFFICE - NIGHT\n\nLetters in drifts.\n\nODA\nNobody writes any more.\n",
                                  "EXT. LOADING BAY - DAWN\n\nA van idles.\n\nRUI\nLast one out.\n"};
  const std::string files[2] = {d.dir() + "/office.fountain", d.dir() + "/bay.fountain"};
  for (int i = 0; i < 2; ++i) std::ofstream(files[i], std::ios::binary) << scripts[i];

  const size_t rows = base::PlaceSpellings(spots.root, "p0.tolq", spots.bound).size();
  int n = 0;
  for (const std::string route : {"/api/import/start/", "/api/import/start"}) {
    for (size_t row = 0; row < rows; ++row) {
      for (int round = 0; round < 5; ++round) {
        const std::string name = "p" + std::to_string(++n) + ".tolq";
        const base::PlaceSpelling spelling = base::PlaceSpellings(spots.root, name, spots.bound)[row];
        SCOPED_TRACE(route + " through " + spelling.name + ", round " + std::to_string(round));
        const std::string package = spelling.plain;
        const std::string given[2] = {package, spelling.other};
        server::Reply replies[2];
        std::thread threads[2];
        for (int i = 0; i < 2; ++i) {
          threads[i] = std::thread([&, i] {
            replies[i] =
                d.Do("POST", route, R"({"file_path":")" + files[i] + R"(","target_path":)" + js(given[i]) + "}");
          });
        }
        for (std::thread& t : threads) t.join();

        int winner = -1;
        for (int i = 0; i < 2; ++i) {
          const server::Reply& r = replies[i];
          bool won = false;
          if (route == "/api/import/start/") {
            won = r.status == 201;
            if (!won) {
              EXPECT_EQ(r.status, 500) << r.body;
              EXPECT_TRUE(namesPlace(errorOf(r.body, "IMPORT_FAILED"),
                                     "target directory already exists: ", " (use overwrite: true)", given[i], package));
            }
          } else if (r.status == 202) {
            std::map<std::string, jsonx::RawValue> job = endedJob(d, str(members(r.body)["job_id"]));
            EXPECT_TRUE(namesPlace(str(job["projectPath"]), "", "", given[i], package));
            won = str(job["status"]) == "completed";
            if (!won) {
              EXPECT_EQ(str(job["status"]), "failed");
              EXPECT_TRUE(namesPlace(str(job["error"]), "target directory already exists: ", " (use overwrite: true)",
                                     given[i], package));
            }
          } else {
            EXPECT_EQ(r.status, 409) << r.body;
            const std::string message = errorOf(r.body, "PROJECT_EXISTS");
            EXPECT_TRUE(namesPlace(message, "an import into ", " is already in flight", given[i], package) ||
                        namesPlace(message, "target directory already exists: ", "", given[i], package));
          }
          if (won) {
            EXPECT_EQ(winner, -1) << "both imports succeeded";
            winner = i;
          }
        }
        ASSERT_NE(winner, -1) << replies[0].body << replies[1].body;
        base::Result<tolq::CommittedStoryData> data = tolq::ReadCommittedStoryData(base::Background(), package);
        ASSERT_TRUE(data.ok()) << data.error().message();
        EXPECT_EQ(data->files.at("text.fountain"), scripts[winner]);
        EXPECT_EQ(data->change.seq, 1);
      }
    }
  }
}

// Two inits of one new package's history at once, the package spelled
// apart (".." after a link included: the history takes its path as given):
// both answer 200, and the history holds one commit.
TEST(ImportDaemonTest, TwoInitsOfOnePackageSpelledApartMakeOneHistory) {
  SpellingsRoot spots;
  daemontest::Daemon d(spots.options);
  ASSERT_TRUE(d.Start());
  std::ofstream(d.zarnu_dir() + "/config.json")
      << R"({"setup":{"path":"advanced"},"advanced_features":{"history":true,"git_sync":true}})";
  const std::string script = d.dir() + "/office.fountain";
  std::ofstream(script, std::ios::binary) << "INT. SORTING OFFICE - NIGHT\n\nLetters.\n\nODA\nNobody writes.\n";

  const size_t rows = base::PlaceSpellings(spots.root, "q0.tolq", spots.bound).size();
  int n = 0;
  for (size_t row = 0; row < rows; ++row) {
    for (int round = 0; round < 3; ++round) {
      const base::PlaceSpelling spelling =
          base::PlaceSpellings(spots.root, "q" + std::to_string(++n) + ".tolq", spots.bound)[row];
      SCOPED_TRACE("through " + spelling.name + ", round " + std::to_string(round));
      server::Reply imported = d.Do("POST", "/api/import/start/",
                                    R"({"file_path":)" + js(script) + R"(,"target_path":)" + js(spelling.plain) + "}");
      ASSERT_EQ(imported.status, 201) << imported.body;
      const std::string given[2] = {spelling.plain, spelling.other};
      server::Reply replies[2];
      std::thread threads[2];
      for (int i = 0; i < 2; ++i) {
        threads[i] = std::thread(
            [&, i] { replies[i] = d.Do("POST", "/api/git/init", R"({"project_path":)" + js(given[i]) + "}"); });
      }
      for (std::thread& t : threads) t.join();
      for (const server::Reply& r : replies) EXPECT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(tolq::gittest::plainGit(spelling.plain, {"rev-list", "--count", "HEAD"}), "1\n");
    }
  }
}

// A target that leads through links, imported by the tool and through the
// daemon's routes (synchronous and as a job): the package lands where the
// kernel's walk of the target ends (links in order, ".." from the folder
// reached, a relative link read from its own folder), a loop of links is
// refused, no folder is made anywhere else, and every run ends within its
// bound.
TEST(ImportDaemonTest, ATargetThroughLinksIsImportedWhereTheKernelsWalkEnds) {
  daemontest::Daemon d;
  ASSERT_TRUE(d.Start());
  base::ScopedTempDir tmp;
  const std::string script = d.dir() + "/office.fountain";
  std::ofstream(script, std::ios::binary) << "INT. SORTING OFFICE - NIGHT\n\nLetters.\n\nODA\nNobody writes.\n";
  // Below each row's own folder: projects -> data/films, as a user's
  // projects folder kept elsewhere.
  auto makeLinks = [](const std::string& at) {
    fs::create_directories(at + "/data/films");
    fs::create_directories(at + "/data/real/deep");
    fs::create_directory_symlink("data/films", at + "/projects");
    fs::create_symlink("../p.tolq", at + "/data/films/alias.tolq");
    fs::create_directory_symlink("../real/deep", at + "/data/films/deep");
    fs::create_symlink("deep/../q.tolq", at + "/data/films/up.tolq");
    fs::create_symlink(at + "/projects/r.tolq", at + "/abs.tolq");
    fs::create_symlink("hop.tolq", at + "/chain.tolq");
    fs::create_symlink(at + "/projects/s.tolq", at + "/hop.tolq");
    fs::create_symlink("loop-b", at + "/loop-a");
    fs::create_symlink("loop-a", at + "/loop-b");
  };
  const struct {
    std::string name;
    std::string target;  // below the row's folder
    std::string place;   // where the package lands, below it; empty: refused
  } rows[] = {
      {"a relative link to nothing with .., reached through a linked folder", "projects/alias.tolq", "data/p.tolq"},
      {"a link whose target passes a link before ..", "projects/up.tolq", "data/real/q.tolq"},
      {"an absolute link to nothing through a linked folder", "abs.tolq", "data/films/r.tolq"},
      {"a chain of links", "chain.tolq", "data/films/s.tolq"},
      {"a loop of links", "loop-a", ""},
      {".. after a link in the target's own text", "projects/deep/../t.tolq", "data/real/t.tolq"},
  };
  const std::string routes[] = {"the tool", "/api/import/start/", "/api/import/start"};
  const std::chrono::milliseconds bound = base::ScaledBound(std::chrono::seconds(60));
  int n = 0;
  for (const std::string& route : routes) {
    for (const auto& row : rows) {
      SCOPED_TRACE(route + ": " + row.name);
      const std::string at = tmp.path() + "/row" + std::to_string(++n);
      makeLinks(at);
      const std::map<std::string, std::string> before = treeOf(at);
      const std::string target = at + "/" + row.target;
      const std::string& place = row.place;
      const auto started = std::chrono::steady_clock::now();
      bool ended = false;
      if (route == "the tool") {
        auto [ctx, cancel] = base::WithTimeout(base::Background(), bound);
        base::ChildRun run;
        base::Error err = base::RunChild(ctx, toolRun(d, script, target), &run);
        cancel();
        ended = !base::Is(err, base::ErrDeadlineExceeded());
        if (place.empty()) {
          EXPECT_EQ(run.code, 1) << run.err;
          EXPECT_THAT(run.err,
                      HasSubstr("create package directory: walk " + target + ": too many levels of symbolic links"));
        } else {
          EXPECT_EQ(run.code, 0) << run.err;
        }
      } else {
        const std::string body = R"({"file_path":)" + js(script) + R"(,"target_path":)" + js(target) + "}";
        server::Reply r = d.Do("POST", route, body);
        ended = r.status != 0;
        if (route == "/api/import/start/") {
          EXPECT_EQ(r.status, place.empty() ? 500 : 201) << r.body;
          if (place.empty()) {
            EXPECT_THAT(r.body, HasSubstr(R"("code":"IMPORT_FAILED")"));
            EXPECT_THAT(r.body,
                        HasSubstr("create package directory: walk " + target + ": too many levels of symbolic links"));
          }
        } else if (place.empty()) {
          // Refused at the job's admission, before any child starts.
          EXPECT_EQ(r.status, 500) << r.body;
          EXPECT_EQ(r.body, R"({"error":{"code":"INTERNAL_ERROR","message":"stat )" + target +
                                ": too many levels of symbolic links\"}}\n");
        } else {
          ASSERT_EQ(r.status, 202) << r.body;
          const std::string id = str(members(r.body)["job_id"]);
          std::map<std::string, jsonx::RawValue> job;
          while (std::chrono::steady_clock::now() - started < bound) {
            job = members(d.Do("GET", "/api/jobs/" + id).body);
            if (str(job["status"]) != "queued" && str(job["status"]) != "running") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
          ended = str(job["status"]) != "queued" && str(job["status"]) != "running";
          EXPECT_EQ(str(job["status"]), "completed") << job["error"].text;
        }
      }
      EXPECT_TRUE(ended) << "still running after " << bound.count() << " ms";
      EXPECT_LT(std::chrono::steady_clock::now() - started, bound);
      // The package is where the walk ends, and nothing else was made.
      if (!place.empty()) {
        base::Result<tolq::CommittedStoryData> data =
            tolq::ReadCommittedStoryData(base::Background(), at + "/" + place);
        EXPECT_TRUE(data.ok()) << (data.ok() ? "" : data.error().message());
      }
      for (const std::string& changed : base::ChangedPaths(before, treeOf(at))) {
        EXPECT_TRUE(!place.empty() && (changed == place || changed.starts_with(place + "/")))
            << changed << " was made or changed";
      }
    }
  }
}

// A first import by the tool into a new folder builds its package in a
// staging folder beside the target. Killed once the blob store is there,
// it leaves nothing at the target, which the daemon takes as a new one;
// the user then puts a file of theirs in one of the staging folder's
// object stores or beside its intents. A retry by the tool that fails (a
// script that is not UTF-8) moves the staging folder out of the way and
// keeps the file in it, and so does one that imports. Without the user's
// file the failed retry takes the staging folder away.
TEST(ImportDaemonTest, AUsersFileInAKilledImportsStagingOutlivesAFailedRetry) {
  daemontest::Daemon d;
  ASSERT_TRUE(d.Start());
  const std::string feature = writeFeatureScript(d.dir());
  const std::string sample = std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain";
  const std::string broken = d.dir() + "/broken.fountain";
  std::ofstream(broken, std::ios::binary) << "INT. ROOM - DAY\n\nA \xff\xfe line.\n";
  const std::string deltas = "history/snapshot-deltas/sha256/";
  const std::string rows[] = {
      "",  // none
      "history/blobs/sha256/notes.txt",
      deltas + "notes.txt",
      deltas + base::Sha256Hex("a target") + "/notes.txt",
      "history/snapshots/sha256/draft.json",
      "history/transactions/notes.txt",
  };
  // The staging folders beside the targets, each with what it holds.
  auto stagings = [&] {
    std::map<std::string, std::map<std::string, std::string>> out;
    for (const auto& e : fs::directory_iterator(d.home())) {
      const std::string name = e.path().filename().string();
      if (name.starts_with(tolq::kFirstImportStagingPrefix)) out[name] = treeOf(e.path().string());
    }
    return out;
  };
  int killed = 0;
  int n = 0;
  for (const std::string& mine : rows) {
    SCOPED_TRACE(mine.empty() ? "no file of the user's" : mine);
    const std::string target = d.home() + "/killed-" + std::to_string(++n) + ".tolq";
    const std::string staging = stagingOf(target);
    if (!importKilledAt(d, feature, target,
                        [&](const std::string&, int*) { return exists(staging + "/history/blobs/sha256"); })) {
      continue;  // it finished first
    }
    ++killed;
    EXPECT_FALSE(exists(target));
    base::ChildRun failed;
    if (mine.empty()) {
      EXPECT_TRUE(base::RunChild(base::Background(), toolRun(d, broken, target), &failed)) << failed.err;
      EXPECT_FALSE(exists(target));
      EXPECT_FALSE(exists(staging));
      continue;
    }
    put(staging + "/" + mine, "mine\n");
    EXPECT_TRUE(base::RunChild(base::Background(), toolRun(d, broken, target), &failed)) << failed.err;
    EXPECT_FALSE(exists(target));
    EXPECT_FALSE(exists(staging));
    auto keeps = [&] {
      int found = 0;
      for (const auto& [name, tree] : stagings()) {
        auto it = tree.find(mine);
        found += it != tree.end() && it->second == "mine\n";
      }
      return found;
    };
    EXPECT_EQ(keeps(), 1);
    base::ChildRun imported;
    ASSERT_FALSE(base::RunChild(base::Background(), toolRun(d, sample, target), &imported)) << imported.err;
    EXPECT_EQ(keeps(), 1);
    EXPECT_FALSE(exists(target + "/" + kClaim));
    base::Result<tolq::CommittedStoryData> data = tolq::ReadCommittedStoryData(base::Background(), target);
    EXPECT_TRUE(data.ok()) << data.error().message();
  }
  // The blob store appears long before the feature script's import ends.
  EXPECT_GT(killed, 0);
}

// An import job cancelled part-way, or stopped with the daemon, has the
// tool killed too; the same job can then be started again.
TEST(ImportDaemonTest, AnImportJobCancelledOrStoppedAtShutdownCanBeStartedAgain) {
  daemontest::Daemon d;
  ASSERT_TRUE(d.Start());
  const std::string script = writeFeatureScript(d.dir());
  auto start = [&](const std::string& target) {
    return d.Do("POST", "/api/import/start", R"({"file_path":")" + script + R"(","target_path":")" + target + R"("})");
  };
  const std::string reference = d.home() + "/reference.tolq";
  server::Reply ref = start(reference);
  ASSERT_EQ(ref.status, 202) << ref.body;
  std::map<std::string, jsonx::RawValue> done = endedJob(d, str(members(ref.body)["job_id"]));
  ASSERT_EQ(str(done["status"]), "completed") << done["error"].text;
  const int history_files = filesBelow(reference + "/history");

  for (const std::string how : {"cancel", "shutdown"}) {
    SCOPED_TRACE(how);
    const std::string target = d.home() + "/" + how + ".tolq";
    server::Reply started = start(target);
    ASSERT_EQ(started.status, 202) << started.body;
    const std::string id = str(members(started.body)["job_id"]);
    EXPECT_TRUE(waitFor([&] { return exists(target + "/history"); }));
    if (how == "cancel") {
      EXPECT_EQ(d.Do("POST", "/api/jobs/" + id + "/cancel").status, 200);
      std::map<std::string, jsonx::RawValue> job = endedJob(d, id);
      EXPECT_THAT(str(job["status"]), ::testing::AnyOf("canceled", "completed"));
    } else {
      ASSERT_EQ(d.Stop(), 0);
      ASSERT_TRUE(d.Start());
    }
    const Left left = judged(d, target);
    if (left == Left::kPackage) continue;  // the job finished first: nothing to try again
    server::Reply again = start(target);
    ASSERT_EQ(again.status, 202) << again.body;
    std::map<std::string, jsonx::RawValue> job = endedJob(d, str(members(again.body)["job_id"]));
    EXPECT_EQ(str(job["status"]), "completed") << job["error"].text;
    EXPECT_FALSE(exists(target + "/" + kClaim));
    EXPECT_EQ(filesBelow(target + "/history"), history_files);
  }
}

}  // namespace
}  // namespace zarnud::cmd
