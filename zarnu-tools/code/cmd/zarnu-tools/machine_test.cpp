// The machine group through the built program against the machine service
// stand-in, with a scratch custody store; the request limit in process.
#include "zarnu-tools/code/cmd/zarnu-tools/machine.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "zarnu-tools/code/cmd/zarnu-tools/hosted_settings.h"
#include "zarnu-tools/code/cmd/zarnu-tools/machine_standin_testing.h"
#include "zarnu-tools/code/cmd/zarnu-tools/scratch_testing.h"

namespace tools::cmd {
namespace {

const std::string kKey = std::string(kMachineKeyPrefix) + "abcdefghijklmnopWXYZ";
// The form in which the tool may show the key: its first 12 bytes, an ellipsis and its last four
// characters.
const std::string kShown = kKey.substr(0, 12) + "…WXYZ";

// A scratch with custody definitions and the stand-in as the endpoint,
// written with spaces and a trailing "/".
struct MachineScratch {
  Scratch s;
  MachineStandIn machine{kKey};
  MachineScratch() {
    s.InstallDefinitions();
    s.env()["ZARNU_MACHINE_ENDPOINT"] = " " + machine.URL() + "/ ";
  }
  void login() { EXPECT_EQ(s.Tool({"machine", "login", "--key", kKey}).code, 0); }
};

// Runs with a bare scratch, without custody definitions or an endpoint: help and usage errors must
// work before anything is set up.
TEST(MachineGroupTest, UsageWords) {
  Scratch s;
  const std::string usage = s.Tool({"machine", "help"}).out;
  // rfind with position 0 can match only at the start, so a result of 0 means "starts with".
  ASSERT_EQ(usage.rfind("zarnu-tools machine — Zarnu Machine credential and project management\n\nSubcommands:\n", 0),
            0u);
  EXPECT_NE(usage.find("  repack            Request maintenance repack of a single repo (sync or async)\n"),
            std::string::npos);
  const std::string projects = s.Tool({"machine", "projects", "--help"}).out;
  ASSERT_EQ(projects.rfind("zarnu-tools machine projects — ", 0), 0u);
  // Each row holds the further words, the status, standard output and standard error. Help that
  // was asked for ends with 0; a missing or unknown word prints the same text but ends with 1, and
  // only the unknown word adds an error line.
  ExpectRuns(s, {"machine"},
             {
                 {{}, 1, usage, ""},
                 {{"-h"}, 0, usage, ""},
                 {{"--help"}, 0, usage, ""},
                 {{"frobnicate"}, 1, usage, "unknown machine subcommand: frobnicate\n"},
                 {{"projects"}, 1, projects, ""},
                 {{"projects", "help"}, 0, projects, ""},
                 {{"projects", "x"}, 1, projects, "unknown projects subcommand: x\n"},
                 // Help words count only right after "machine" and "projects".
                 {{"repack"}, 1, "", "usage: machine repack <owner>/<repo>   (or just <repo> for your own)\n"},
                 {{"projects", "delete"}, 1, "", "usage: machine projects delete <slug>\n"},
                 {{"projects", "create", "x"}, 1, "", "usage: machine projects create <slug> <fountain-file>\n"},
             });
  ChildOutcome login_help = s.Tool({"machine", "login", "-h"});
  EXPECT_EQ(login_help.code, 0);
  EXPECT_EQ(login_help.out.rfind("Usage: zarnu-tools machine login [options]\n\nOptions:\n", 0), 0u);
  EXPECT_EQ(s.Tool({"machine", "login", "--nope"}).code, 1);
}

// The steps share one store and build on each other: empty, refused keys, first key, refused
// overwrite, forced overwrite, removed. Moving one changes what the later ones find.
TEST(MachineGroupTest, LoginStatusLogout) {
  MachineScratch m;
  Scratch& s = m.s;
  EXPECT_EQ(s.Tool({"machine", "status"}).out,
            "not configured (no zarnu-machine credential in the custody store)\n"
            "run 'zarnu-tools machine login' to set one\n");
  // Removing a credential that isn't there counts as success, with the same line as a real
  // removal.
  ChildOutcome nothing = s.Tool({"machine", "logout"});
  EXPECT_EQ(nothing.code, 0);
  EXPECT_EQ(nothing.out, "✓ removed the zarnu-machine credential from the custody store\n");

  // Input that ends at once gives an empty key, which is refused. Standard input is no terminal
  // here, so the prompt warns that typing can be seen.
  ChildOutcome closed = s.ToolWithInput({"machine", "login"}, "");
  EXPECT_EQ(closed.code, 1);
  EXPECT_EQ(closed.err, "api_key is required\n");
  EXPECT_NE(closed.out.find("input visible"), std::string::npos) << closed.out;
  ChildOutcome wrong = s.Tool({"machine", "login", "--key", "sk-live-1234567890"});
  EXPECT_EQ(wrong.code, 1);
  EXPECT_EQ(wrong.err,
            "api_key does not look like a Zarnu Machine key (expected " + std::string(kMachineKeyPrefix) + "…)\n");

  // The key arrives with spaces around it and must be trimmed before it is checked and stored. The
  // flag names the built-in address exactly, which draws no note, while the endpoint reported is
  // still the one from the environment, less its spaces and trailing "/".
  ChildOutcome first =
      s.ToolWithInput({"machine", "login", "--endpoint", std::string(kMachineDefaultEndpoint)}, "  " + kKey + "  \n");
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_NE(first.out.find("✓ stored the zarnu-machine credential in the custody store\n  endpoint: " +
                           m.machine.URL() + "\n  api_key:  " + kShown + "\n"),
            std::string::npos)
      << first.out;
  EXPECT_EQ(first.out.find(kKey), std::string::npos);

  // The key has the right prefix, so only the credential already stored can be the reason for the
  // refusal.
  ChildOutcome kept = s.Tool({"machine", "login", "--key", std::string(kMachineKeyPrefix) + "other0000"});
  EXPECT_EQ(kept.code, 1);
  EXPECT_EQ(kept.err, "a zarnu-machine credential is already stored; pass --force to overwrite\n");
  const std::string other = std::string(kMachineKeyPrefix) + "replacement9876";
  // With a "/" added, the built-in address does draw the note, which names it without the slash
  // and sends the user to the environment variable.
  ChildOutcome replaced =
      s.Tool({"machine", "login", "--force", "--key", other, "--endpoint", std::string(kMachineDefaultEndpoint) + "/"});
  ASSERT_EQ(replaced.code, 0) << replaced.err;
  EXPECT_EQ(replaced.err, "note: --endpoint is no longer persisted; export ZARNU_MACHINE_ENDPOINT=" +
                              std::string(kMachineDefaultEndpoint) + " instead\n");
  EXPECT_NE(replaced.out.find("  api_key:  " + other.substr(0, 12) + "…9876\n"), std::string::npos);

  EXPECT_EQ(s.Tool({"machine", "status"}).out,
            "configured: custody store (account zarnu-machine)\n  endpoint: " + m.machine.URL() + "\n");
  // The extra word is ignored. The status that follows shows that one logout is enough after the
  // forced overwrite.
  ASSERT_EQ(s.Tool({"machine", "logout", "x"}).code, 0);
  EXPECT_EQ(s.Tool({"machine", "status"}).out.rfind("not configured", 0), 0u);
  EXPECT_EQ(s.Tool({"machine", "projects", "list"}).err.rfind("resolve the zarnu-machine credential: ", 0), 0u);
  // Login, status and logout work on the store alone, and the list above failed before sending; a
  // login therefore doesn't prove that the service accepts the key.
  EXPECT_TRUE(m.machine.Requests().empty());
}

TEST(MachineGroupTest, ProjectsAndRepack) {
  MachineScratch m;
  Scratch& s = m.s;
  m.login();
  ChildOutcome none = s.Tool({"machine", "projects", "list"});
  ASSERT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "no projects yet — try 'zarnu-tools machine projects create'\n");
  // With --json an empty list is still a JSON document, so a script never has to parse the
  // friendly sentence.
  EXPECT_EQ(s.Tool({"machine", "projects", "ls", "--json"}).out, "{\n  \"data\": []\n}\n");

  // Added in reverse alphabetical order to show that the tool keeps the service's order and
  // doesn't sort.
  m.machine.AddRepo({"owner_1", "zeta", "2026-02-01T00:00:00Z"});
  m.machine.AddRepo({"owner_1", "alpha", "2026-01-01T00:00:00Z"});
  EXPECT_EQ(s.Tool({"machine", "projects", "list"}).out,
            "zeta\tprivate\t2026-02-01T00:00:00Z\nalpha\tprivate\t2026-01-01T00:00:00Z\n");
  // Members appear in the order in which the service sent them, unlike the repack answer further
  // down, whose members come out sorted by name.
  const std::string json = s.Tool({"machine", "projects", "list", "--json"}).out;
  EXPECT_NE(json.find("{\n  \"data\": [\n    {\n      \"owner\": \"owner_1\",\n      \"repo\": \"zeta\",\n"
                      "      \"visibility\": \"private\",\n      \"status\": \"ready\",\n      \"default_branch\": "
                      "\"main\",\n      \"created_at\": "),
            std::string::npos)
      << json;

  // Only Fountain is uploaded; a .txt whatever it holds.
  WriteFile(s.work() + "/script.pdf", "%PDF-1.4 binary");
  ChildOutcome pdf = s.Tool({"machine", "projects", "create", "s", s.work() + "/script.pdf"});
  EXPECT_EQ(pdf.code, 1);
  EXPECT_EQ(pdf.err, s.work() + "/script.pdf doesn't look like a Fountain file (extension or contents); refusing\n");
  // Counted after the refused PDF, so that the difference below belongs to the one create that
  // follows.
  const size_t before = m.machine.Requests().size();
  WriteFile(s.work() + "/notes.txt", "anything <b>&</b>");
  // The spaces around the slug are trimmed: the body below carries "pilot".
  ChildOutcome created = s.Tool({"machine", "projects", "new", " pilot ", s.work() + "/notes.txt"});
  ASSERT_EQ(created.code, 0) << created.err;
  EXPECT_EQ(created.out,
            "✓ created owner_1/pilot\n  clone:   https://git.example/owner_1/pilot.git\n"
            "  files:   text.fountain, story/story.json\n");
  std::vector<MachineStandIn::Request> seen = m.machine.Requests();
  // A create is a single request. The owner in the printed line comes from the answer, not from a
  // separate lookup.
  ASSERT_EQ(seen.size(), before + 1);
  EXPECT_EQ(seen.back().method, "POST");
  EXPECT_EQ(seen.back().path, "/v1/git/repos");
  EXPECT_EQ(seen.back().headers["content-type"], "application/json");
  EXPECT_EQ(seen.back().body,
            "{\"name\":\"pilot\",\"parse\":true,\"files\":[{\"path\":\"text.fountain\",\"content\":"
            "\"anything \\u003cb\\u003e\\u0026\\u003c/b\\u003e\"}]}");

  ChildOutcome deleted = s.Tool({"machine", "projects", "rm", "pilot"});
  ASSERT_EQ(deleted.code, 0) << deleted.err;
  EXPECT_EQ(deleted.out, "✓ deleted pilot (every commit purged; name freed)\n");
  EXPECT_EQ(m.machine.Requests().back().method, "DELETE");
  // The user gave only the slug; the owner part is the one the service reports for the account.
  EXPECT_EQ(m.machine.Requests().back().path, "/v1/git/repos/owner_1/pilot");

  // A name with characters a path gives meaning to travels as one segment.
  ASSERT_EQ(s.Tool({"machine", "projects", "delete", "my story?#1%"}).code, 0);
  // Compares target, the text as sent, because path is already decoded and would look the same for
  // some wrong encodings. The space becomes %20, "?" %3F, "#" %23 and "%" %25.
  EXPECT_EQ(m.machine.Requests().back().target, "/v1/git/repos/owner_1/my%20story%3F%231%25");

  // A target with a "/" names its owner itself, so "a" is used as given; the bare "mine" below
  // gets the account's owner instead.
  ChildOutcome paired = s.Tool({"machine", "repack", "a/b"});
  ASSERT_EQ(paired.code, 0) << paired.err;
  EXPECT_EQ(paired.out, "{\n  \"bytes_after\": 400,\n  \"objects\": 12,\n  \"status\": \"done\"\n}\n");
  EXPECT_EQ(m.machine.Requests().back().path, "/v1/git/repos/a/b/maintenance/repack");
  EXPECT_EQ(m.machine.Requests().back().body, "{}");
  ASSERT_EQ(s.Tool({"machine", "repack", "mine"}).code, 0);
  EXPECT_EQ(m.machine.Requests().back().path, "/v1/git/repos/owner_1/mine/maintenance/repack");

  // A slug or a target part that is not one plain path segment could name
  // another project once a client normalises the path: refused before any
  // request.
  const size_t sent = m.machine.Requests().size();
  // Covers climbing out, a second segment, the two dot names, an empty name, a backslash and a
  // control character. The expected line is built with %q because the last two need escaping
  // inside the quotes.
  for (const char* bad : {"../../x", "a/b", "..", ".", "", "a\\b", "tab\there"}) {
    ChildOutcome o = s.Tool({"machine", "projects", "delete", bad});
    EXPECT_EQ(o.code, 1) << bad;
    EXPECT_EQ(o.err, base::Sprintf("bad slug %q: expected one path segment\n", bad));
  }
  // Either half may be the bad one: "/b" has an empty owner, "a/" an empty repo, "a/b/c" one part
  // too many, and the rest a dot name.
  for (const char* bad : {"/b", "a/", "a/b/c", "../x", "..", "a/..", "./b"}) {
    ChildOutcome o = s.Tool({"machine", "repack", bad});
    EXPECT_EQ(o.code, 1) << bad;
    EXPECT_EQ(o.err, std::string("bad target \"") + bad + "\": expected <owner>/<repo>\n");
  }
  // Not even the owner lookup went out for the refused names.
  EXPECT_EQ(m.machine.Requests().size(), sent);
  // A 2xx answer that isn't JSON is still a success; its text is printed unchanged with a line end
  // added.
  m.machine.Script("POST /v1/git/repos/a/b/maintenance/repack", {202, "queued"});
  EXPECT_EQ(s.Tool({"machine", "repack", "a/b"}).out, "queued\n");

  // Goes over every request of the test. A "//" would appear if the trailing "/" of the endpoint
  // were kept in front of the path.
  for (const MachineStandIn::Request& r : m.machine.Requests()) {
    EXPECT_EQ(r.headers.at("authorization"), "Bearer " + kKey) << r.path;
    EXPECT_EQ(r.path.find("//"), std::string::npos) << r.path;
  }
}

TEST(MachineGroupTest, ServiceErrors) {
  MachineScratch m;
  Scratch& s = m.s;
  m.login();
  // The lookup itself succeeds with an empty owner, and the tool has to turn that into advice
  // rather than build a path with an empty segment.
  m.machine.SetOwner("");
  EXPECT_EQ(
      s.Tool({"machine", "projects", "delete", "x"}).err,
      "resolve owner: account not provisioned yet (sign in to " + std::string(kMachineWebApp) + " once, then retry)\n");
  // A body of 1000 bytes is cut after 400 and marked with an ellipsis, so a long error page can't
  // flood the terminal.
  m.machine.Script("GET /v1/git/repos", {404, std::string(1000, 'x')});
  EXPECT_EQ(s.Tool({"machine", "projects", "list"}).err, "list repos: HTTP 404: " + std::string(400, 'x') + "…\n");
  // Replaces the 404 for the same route. The status is now fine, so the failure must come from
  // reading the body.
  m.machine.Script("GET /v1/git/repos", {200, "not json"});
  EXPECT_EQ(s.Tool({"machine", "projects", "list"}).err.rfind("decode: ", 0), 0u);

  // The key never goes out in the clear to another host.
  s.env()["ZARNU_MACHINE_ENDPOINT"] = "http://192.0.2.1";
  EXPECT_EQ(s.Tool({"machine", "projects", "list"}).err,
            "list repos: machine endpoint http://192.0.2.1 must use https:// (plain http only for loopback)\n");
}

// Calls the client directly, since the shortened limit is a setting of this process and wouldn't
// reach the built program.
TEST(MachineGroupTest, AStalledServiceEndsAtTheLimit) {
  MachineStandIn machine(kKey);
  // The status of 0 is never sent: a stall returns before the reply is filled in. The waiting
  // handler is let go when machine is destroyed at the end of the test.
  machine.Script("*", {0, "", true});
  setMachineRequestLimitForTesting(std::chrono::milliseconds(200));
  base::Result<std::string> r = doMachineRequest("GET", {machine.URL(), kKey}, "/v1/me", std::nullopt);
  // Zero brings back the normal limit. This stands before the assertions because a failed ASSERT
  // leaves the test at once, and later tests would then run with 200 ms.
  setMachineRequestLimitForTesting(std::chrono::milliseconds(0));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("http: ", 0), 0u) << r.error().message();
}

TEST(MachineGroupTest, ATerminalNeverShowsTheKey) {
  MachineScratch m;
  // Types the key once the prompt's last words appear. The returned text includes whatever the
  // terminal echoed, so the key missing from it shows that echo was off while typing.
  const std::string shown = RunOnTerminal(m.s, {"machine", "login"}, {{"input hidden): ", kKey + "\n"}});
  EXPECT_NE(shown.find("api_key (" + std::string(kMachineKeyPrefix) + "…, input hidden): "), std::string::npos)
      << shown;
  EXPECT_EQ(shown.find(kKey), std::string::npos) << shown;
  EXPECT_NE(shown.find("✓ stored the zarnu-machine credential"), std::string::npos) << shown;
}

TEST(MachineFountainTest, ExtensionOrMarkers) {
  EXPECT_TRUE(looksLikeFountain("a.FOUNTAIN", "x"));
  EXPECT_TRUE(looksLikeFountain("a.spmd", ""));
  // The extension alone decides here; the contents aren't consulted, even when they look like a
  // PDF.
  EXPECT_TRUE(looksLikeFountain("a.txt", "%PDF"));
  EXPECT_TRUE(looksLikeFountain("a.pdf", "Title: x"));
  // The marker may stand anywhere in the window, here after two blank lines, and in either case.
  EXPECT_TRUE(looksLikeFountain("a", "\n\nfade in:\n"));
  EXPECT_TRUE(looksLikeFountain("a.md", "int. house - day"));
  // The spaces fill bytes 0 to 1023, so "INT." starts at byte 1024, the first one outside the
  // window. One space fewer would leave only its "I" inside, still no match.
  EXPECT_FALSE(looksLikeFountain("a.pdf", std::string(1024, ' ') + "INT. HOUSE"));
  EXPECT_FALSE(looksLikeFountain("a.pdf", "%PDF-1.7"));
}

}  // namespace
}  // namespace tools::cmd
