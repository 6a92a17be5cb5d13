// tolq manifest show and rebuild through the built program; the storage
// stand-in plays the service that rebuilds a linked package's manifest.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <filesystem>

#include "zarnu-tools/code/cmd/zarnu-tools/scratch_testing.h"
#include "zarnu-tools/code/src/gitplane/standin_testing.h"

namespace tools::cmd {
namespace {

// Used both to build the StorageStandIn and to log in, so the Authorization header the service
// sees can be compared with it.
const std::string kKey = "sk-manifest-key-5678";

// A folder with an info.json, its storage block given as JSON ("" for
// none).
std::string project(const Scratch& s, const std::string& name, const std::string& block) {
  // mkdir fails on a folder that exists, so a name can be used only once in a Scratch. No .zarnu
  // folder is made; tests that need one add it themselves.
  const std::string dir = s.work() + "/" + name;
  EXPECT_EQ(::mkdir(dir.c_str(), 0755), 0);
  // The block goes in as it stands and must be valid JSON. Without one the file holds just the id
  // and title, which makes rebuild take the local case.
  WriteFile(dir + "/info.json", "{\"id\": \"story_01HZY3K8Q5N2XJ7T9B4C6D8E0F\", \"title\": \"T\"" +
                                    (block.empty() ? "" : ", \"storage\": " + block) + "}\n");
  return dir;
}

std::string manifestOf(const std::string& dir) { return ReadFile(dir + "/.zarnu/manifest.json"); }

TEST(TolqManifestTest, Dispatch) {
  Scratch s;
  const std::string usage = ReadTestdata("tolq_usage.golden");
  const std::string line = "Usage: zarnu-tools tolq manifest <show|rebuild> <project-path> [--json]\n";
  const std::string show =
      "Usage: zarnu-tools tolq manifest show <project-path> [--json]\n\nOptions:\n  -json\n"
      "    \tOutput JSON format\n";
  // Each row holds the words after "tolq", the exit code, stdout and stderr. Asking for help exits
  // with 0, while leaving the arguments out exits with 1. The folder p need not exist, because
  // flags are parsed before the project is looked at.
  ExpectRuns(
      s, {"tolq"},
      {
          {{"manifest"}, 1, usage, "✗ tolq manifest requires arguments\n"},
          {{"manifest", "help"}, 0, line, ""},
          {{"manifest", "-h"}, 0, line, ""},
          {{"manifest", "list"}, 1, "", "✗ unknown manifest resource: list (use show, rebuild)\n"},
          {{"manifest", "show"}, 1, "", "✗ project path required\n"},
          {{"manifest", "rebuild"}, 1, "", "✗ project path required\n"},
          {{"manifest", "show", "-help"}, 0, show, ""},
          {{"manifest", "show", "p", "-h"}, 0, show, ""},
          {{"manifest", "show", "p", "--bogus"}, 1, show, "✗ parse flags: flag provided but not defined: -bogus\n"},
      });
}

TEST(TolqManifestTest, ShowReadsLeniently) {
  Scratch s;
  const std::string dir = project(s, "p", "");
  const std::string path = dir + "/.zarnu/manifest.json";
  // The package has no .zarnu folder yet, and the answer is still the missing manifest, not an
  // error about the folder.
  ChildOutcome missing = s.Tool({"tolq", "manifest", "show", dir});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err,
            "✗ manifest not present at " + path + ": run 'tolq manifest rebuild' first: manifest missing\n");

  ASSERT_EQ(::mkdir((dir + "/.zarnu").c_str(), 0755), 0);
  // One version below the accepted one and one above it: both are refused.
  for (int version : {1, 3}) {
    WriteFile(path, "{\"schema_version\": " + std::to_string(version) + "}");
    EXPECT_EQ(s.Tool({"tolq", "manifest", "show", dir}).err,
              "✗ manifest schema version skew at " + path + ": got v" + std::to_string(version) + ", expected v2\n");
  }
  // Only the start is compared, since the rest is the JSON reader's own message.
  WriteFile(path, "{not json");
  EXPECT_EQ(s.Tool({"tolq", "manifest", "show", dir}).err.rfind("✗ parse manifest at " + path + ": ", 0), 0u);

  // Names in any case, a repeated name's last value, unknown names ignored.
  WriteFile(path, R"({"SCHEMA_VERSION": 1, "schema_version": 2, "Job_ID": "job_1", "started_at": "2026-01-02T03:04:05Z",
    "status": "running", "extra": [1],
    "stages": [{"name": "scenes", "status": "succeeded", "succeeded": 3, "failed": 1, "total": 4},
               {"name": "characters", "status": "running", "succeeded": 2, "failed": 0, "total": 5}],
    "card_summary": {"stage": "a \"b\"", "baseline_ready": true, "last_updated": "2026-01-02T03:05:00Z"}})");
  // "extra" ends the flag parsing, so the --json after it is not seen and the text form comes out.
  ChildOutcome text = s.Tool({"tolq", "manifest", "show", dir, "extra", "--json"});
  ASSERT_EQ(text.code, 0) << text.err;
  // succeeded is 3 + 2 = 5 and failed is 1 + 0 = 1, summed over the two stages. The card summary's
  // stage is printed quoted, so its inner quotes appear escaped.
  EXPECT_EQ(text.out,
            "Project:      " + dir + "\nManifest:     " + path +
                "\nSchema:       v2\nJob:          job_1\nStarted:      2026-01-02T03:04:05Z\n"
                "Status:       running\nStages:       2 (succeeded=5, failed=1)\n"
                "Card summary: stage=\"a \\\"b\\\"\" baseline_ready=true last_updated=2026-01-02T03:05:00Z\n");
  ChildOutcome json = s.Tool({"tolq", "manifest", "show", dir, "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  // The members come out under the schema's own names and in its order, although the file spelled
  // one of them "Job_ID".
  EXPECT_EQ(json.out.rfind("{\n  \"schema_version\": 2,\n  \"job_id\": \"job_1\",\n  \"started_at\": ", 0), 0u)
      << json.out;
  EXPECT_NE(json.out.find("\"stages\": [\n    {\n      \"name\": \"scenes\""), std::string::npos) << json.out;

  WriteFile(s.work() + "/file", "x");
  EXPECT_EQ(s.Tool({"tolq", "manifest", "show", s.work() + "/file"}).err,
            "✗ tolqManifestShow: project path is not a directory: " + s.work() + "/file\n");
  EXPECT_EQ(
      s.Tool({"tolq", "manifest", "show", s.work() + "/gone"}).err.rfind("✗ tolqManifestShow: stat project path: ", 0),
      0u);
  // The first word is taken as the project whatever it looks like, so "--json" is looked up as a
  // path and is not found.
  EXPECT_EQ(s.Tool({"tolq", "manifest", "show", "--json", dir}).err.rfind("✗ tolqManifestShow: stat project path: ", 0),
            0u);
}

TEST(TolqManifestTest, RebuildWithoutABlockWritesTheEmptyManifest) {
  Scratch s;
  const std::string dir = project(s, "p", "");
  ASSERT_EQ(::mkdir((dir + "/.zarnu").c_str(), 0755), 0);
  // Starts from a manifest with another status, so the test can tell that rebuild replaces it
  // instead of keeping or merging it.
  WriteFile(dir + "/.zarnu/manifest.json", "{\"schema_version\": 2, \"status\": \"succeeded\"}");
  // The project is given relative to the working folder, yet the answer below names the absolute
  // path.
  ChildOutcome text = s.Tool({"tolq", "manifest", "rebuild", "p"});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out, "wrote manifest at " + dir + "/.zarnu/manifest.json\n");
  const std::string written = manifestOf(dir);
  // A pattern is needed because last_updated is the current time, in local form with Z or an
  // offset. The rest is literal, so it also pins the member order, the indent, the null stages and
  // the lack of a final newline.
  const std::string pattern = R"re(\{
  "schema_version": 2,
  "job_id": "",
  "started_at": "",
  "status": "none",
  "stages": null,
  "card_summary": \{
    "stage": "",
    "succeeded_total": 0,
    "failed_total": 0,
    "in_flight_total": 0,
    "baseline_ready": false,
    "is_stale": null,
    "last_updated": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)"
  \}
\})re";
  // FullMatch has to cover the whole file, so bytes before or after the object would fail.
  EXPECT_TRUE(RE2::FullMatch(written, pattern)) << written;
  // The temporary file has been renamed away, not left beside the manifest.
  EXPECT_FALSE(Exists(dir + "/.zarnu/manifest.json.tmp"));

  ChildOutcome json = s.Tool({"tolq", "manifest", "rebuild", dir, "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out, "{\n  \"case\": \"1\",\n  \"manifest_path\": \"" + dir + "/.zarnu/manifest.json\"\n}\n");
  // Shows that what rebuild writes can be read back: the null stages count as 0 and the version is
  // accepted.
  ChildOutcome shown = s.Tool({"tolq", "manifest", "show", dir});
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_NE(shown.out.find("Stages:       0 (succeeded=0, failed=0)\nCard summary: stage=\"\" baseline_ready=false "
                           "last_updated="),
            std::string::npos)
      << shown.out;

  // A folder without an info.json is no package, so rebuild stops with an error.
  const std::string bare = s.work() + "/bare";
  ASSERT_EQ(::mkdir(bare.c_str(), 0755), 0);
  ChildOutcome no_info = s.Tool({"tolq", "manifest", "rebuild", bare});
  EXPECT_EQ(no_info.code, 1);
  EXPECT_EQ(no_info.err.rfind("✗ tolqManifestRebuild: [FILE_NOT_FOUND] cannot read info.json: ", 0), 0u) << no_info.err;
}

// A package spelled through a link to another folder and "..", an inner
// "./", a doubled separator, a trailing slash, a relative path from another
// working folder, or padded to the longest path the kernel takes: the
// rebuild reads the info of the package the file system reaches, writes
// its manifest there and names that file, in either form; a package where
// the far spelling's text, cleaned, leads is left without one.
TEST(TolqManifestTest, RebuildTakesThePackageASpellingLeadsTo) {
  Scratch s;
  // No storage block, so every run below takes the local case and needs no service.
  const std::string info = "{\"id\": \"story_01HZY3K8Q5N2XJ7T9B4C6D8E0F\", \"title\": \"T\"}\n";
  for (const SpelledFolder& p : SpellingsOf(s, "p")) {
    SCOPED_TRACE(p.name);
    // The reached folder and the one at the lexical place get the same info.json. Reading the
    // wrong one would therefore succeed, and only the place of the manifest gives it away.
    for (const std::string& dir : {p.reached, p.lexical}) {
      if (dir.empty()) continue;
      ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0) << dir;
      WriteFile(dir + "/info.json", info);
    }
    // weakly_canonical resolves the links in reached, so the answer has to name the file by its
    // absolute path without links, whatever spelling was given.
    const std::string written = std::filesystem::weakly_canonical(p.reached).string() + "/.zarnu/manifest.json";
    ChildOutcome text = s.ToolIn(p.cwd, {"tolq", "manifest", "rebuild", p.given});
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_EQ(text.out, "wrote manifest at " + written + "\n");
    // The second run finds the first one's manifest in place and has to replace it without
    // complaint.
    ChildOutcome json = s.ToolIn(p.cwd, {"tolq", "manifest", "rebuild", p.given, "--json"});
    ASSERT_EQ(json.code, 0) << json.err;
    EXPECT_EQ(json.out, "{\n  \"case\": \"1\",\n  \"manifest_path\": \"" + written + "\"\n}\n");
    EXPECT_NE(manifestOf(p.reached).find("\"status\": \"none\""), std::string::npos);
    if (!p.lexical.empty()) {
      // Not even the .zarnu folder may be made there.
      EXPECT_FALSE(Exists(p.lexical + "/.zarnu"));
    }
  }
  // A spelling that leads to no folder reads none, though the folder its
  // text, cleaned, names holds a package.
  const std::string lexical = project(s, "q", "");
  // Cleaned as text this is the package q just made, but the file system goes through far first
  // and finds no q.
  const std::string given = s.work() + "/far/../q";
  ChildOutcome none = s.Tool({"tolq", "manifest", "rebuild", given});
  EXPECT_EQ(none.code, 1);
  // The message keeps the spelling as given, ".." included, when the path leads nowhere.
  EXPECT_EQ(none.err.rfind("✗ tolqManifestRebuild: [FILE_NOT_FOUND] cannot read info.json: " + given + "/info.json", 0),
            0u)
      << none.err;
  EXPECT_FALSE(Exists(lexical + "/.zarnu"));
  // The failed rebuild must not make the missing folder either.
  EXPECT_FALSE(Exists(s.work() + "/elsewhere/q"));
}

TEST(TolqManifestTest, RebuildByTheService) {
  Scratch s;
  gitplane::StorageStandIn storage{kKey};
  s.InstallDefinitions();
  // The trailing slash is deliberate: the URLs expected below have a single slash after the host,
  // so the tool has to drop it.
  s.env()["ZARNU_STORAGE_ENDPOINT"] = storage.URL() + "/";
  // An empty endpoint in the block means the configured one is used.
  const std::string dir =
      project(s, "linked", "{\"endpoint\": \"\", \"owner\": \"alice\", \"repo\": \"story\", \"media\": {}}");
  // Has to run before the login below, which stores the credentials that the later commands use.
  ChildOutcome anonymous = s.Tool({"tolq", "manifest", "rebuild", dir});
  EXPECT_EQ(anonymous.err, "✗ storage credentials not configured; run 'zarnu-tools storage login'\n");
  ASSERT_EQ(s.Tool({"storage", "login", "--actor", "actor_1", "--key", kKey}).code, 0);

  const std::string url = storage.URL() + "/v1/projects/alice/story/first-pass/manifest/rebuild";
  // 4204 bytes in all. The first 4096 hold 2 spaces, 4000 a's and 94 b's; trimming drops the
  // spaces, which leaves the 4094 characters the 500 case expects.
  const std::string long_body = "  " + std::string(4000, 'a') + std::string(200, 'b') + "  ";
  struct Case {
    int status;
    std::string body;
    int code;
    std::string out;
    std::string err;
  };
  // The 202 body is ignored. 404 and 501 share one message and the service's text is not quoted,
  // while any other failure quotes the status and the body.
  const Case cases[] = {
      {202, "{\"ignored\": true}", 0, "wrote manifest at " + dir + "/.zarnu/manifest.json\n", ""},
      {404, "", 1, "",
       "✗ manifest rebuild: cloud rebuild endpoint not yet available (depends on #256); re-run after zarnu-tools-api "
       "ships ManifestBuilder.Rebuild\n"},
      {501, "", 1, "",
       "✗ manifest rebuild: cloud rebuild endpoint not yet available (depends on #256); re-run after zarnu-tools-api "
       "ships ManifestBuilder.Rebuild\n"},
      {500, long_body, 1, "",
       "✗ manifest rebuild: POST " + url + " returned 500: " + std::string(4000, 'a') + std::string(94, 'b') + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    storage.ScriptRebuild(c.status, c.body);
    // Cleared before each run, so the requests read below belong to this case alone.
    storage.ClearRequests();
    ChildOutcome o = s.Tool({"tolq", "manifest", "rebuild", dir});
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
    std::vector<gitplane::StorageStandIn::Request> seen = storage.Requests();
    // Exactly one request, so a failing status is not retried. The assertion is fatal because
    // seen[0] is read next.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/v1/projects/alice/story/first-pass/manifest/rebuild");
    EXPECT_EQ(seen[0].authorization, "Bearer " + kKey);
    EXPECT_EQ(seen[0].headers["content-type"], "application/json");
    // The POST has no body, although it names a JSON content type.
    EXPECT_EQ(seen[0].body_bytes, 0u);
  }
  // After all the cases, the successful one included, the tool itself has made nothing in the
  // package.
  EXPECT_FALSE(Exists(dir + "/.zarnu"));
  storage.ScriptRebuild(202, "");
  ChildOutcome json = s.Tool({"tolq", "manifest", "rebuild", dir, "--json"});
  EXPECT_EQ(json.out, "{\n  \"case\": \"2\",\n  \"manifest_path\": \"" + dir + "/.zarnu/manifest.json\"\n}\n");

  // A block naming another host gets nothing sent to it.
  gitplane::StorageStandIn other{kKey};
  // The key belongs to the configured endpoint, so a block that names a different one is refused,
  // even though this second service would accept the same key.
  const std::string foreign =
      project(s, "foreign", "{\"endpoint\": \"" + other.URL() + "\", \"owner\": \"alice\", \"repo\": \"story\"}");
  // Cleared so that the empty list below proves the configured service was not asked in its place.
  storage.ClearRequests();
  ChildOutcome refused = s.Tool({"tolq", "manifest", "rebuild", foreign});
  EXPECT_EQ(refused.err, "✗ storage block endpoint " + other.URL() + " is not the configured endpoint " +
                             storage.URL() + "; export ZARNU_STORAGE_ENDPOINT=" + other.URL() + " to use it\n");
  EXPECT_TRUE(other.Requests().empty());
  EXPECT_TRUE(storage.Requests().empty());
  // Plain http to another host would carry the key in the clear.
  s.env()["ZARNU_STORAGE_ENDPOINT"] = "http://192.0.2.1";
  // The empty endpoint falls back to the configured one, so this run gets past the endpoint
  // comparison and is stopped by the check on the URL itself.
  const std::string clear = project(s, "clear", "{\"endpoint\": \"\", \"owner\": \"alice\", \"repo\": \"story\"}");
  EXPECT_EQ(s.Tool({"tolq", "manifest", "rebuild", clear}).err, "✗ expected https:// URL, got \"http://192.0.2.1\"\n");
}

}  // namespace
}  // namespace tools::cmd
