// A story package's history through the running daemon, the built tool,
// git and git-lfs: the Advanced switches, checkpoints, the commit and
// checkpoint lists, a restore previewed and committed, and sharing through
// a local bare repository.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "base/child.h"
#include "base/context.h"
#include "base/fileio.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/daemontest/daemon_testing.h"

namespace zarnud::cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Built from ZARNU_SOURCE_DIR, so the sample is read from the source tree and needs no copy beside
// the test.
const std::string kSample = std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain";

// Answers the string quoted and escaped, so callers splice it into a request without quotes of
// their own: p.tolq comes back as "p.tolq".
std::string js(const std::string& s) { return jsonx::Marshal(s).value(); }

// Replaces the whole file. The stream closes on return, so the text is on disk before the next
// request goes out.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The text of a string member in a flat answer ("" when absent).
std::string member(const std::string& body, const std::string& key) {
  // The marker takes in the value's opening quote, so a member such as "recorded":true is never
  // matched. The search is plain text and finds the first match at any depth, which is how
  // "commit" is reached inside "checkpoint".
  std::string marker = "\"" + key + "\":\"";
  size_t at = body.find(marker);
  if (at == std::string::npos) return "";
  at += marker.size();
  // Cuts at the next quote, so it suits values without escaped quotes. In {"hash":"ab"} the marker
  // is found at 1 and is 8 long, the value starts at 9, the closing quote is at 11, and the 2
  // characters between are returned.
  return body.substr(at, body.find('"', at) - at);
}

// Gives each test a daemon of its own with the sample already imported at p_, so no test sees
// another's history or switches.
class HistoryDaemonTest : public ::testing::Test {
 protected:
  // The import path with the trailing slash answers 201 when the package is made, so the tests can
  // use p_ at once. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(d_.Start());
    server::Reply r =
        d_.Do("POST", "/api/import/start/", R"({"file_path":)" + js(kSample) + R"(,"target_path":)" + js(p_) + "}");
    ASSERT_EQ(r.status, 201) << r.body;
  }
  // Rewrites the settings under a running daemon. The tests go straight on to the next request, so
  // the daemon has to pick up the change without a restart.
  void advanced(bool on) {
    writeFile(d_.zarnu_dir() + "/config.json",
              on ? R"({"setup":{"path":"advanced"},"advanced_features":{"history":true,"git_sync":true}})"
                 : R"({"setup":{"path":"basic"}})");
  }
  // The smallest valid request for the project. It closes its own braces, so requests with more
  // members are written out in full instead.
  std::string body() { return R"({"project_path":)" + js(p_) + "}"; }

  daemontest::Daemon d_;
  // Must stay declared after d_: members are initialised in declaration order, and this one calls
  // d_.home().
  std::string p_ = d_.home() + "/films/p.tolq";
};

// One long story in which each step needs the ones before: the first checkpoint's hash is the
// restore target, and the expected change numbers count from the import in SetUp.
TEST_F(HistoryDaemonTest, CheckpointsListsAndARestore) {
  advanced(false);
  // With the switches off a refusal names the feature it lacks: reading the status needs history,
  // while a push needs git_sync.
  server::Reply off = d_.Do("GET", "/api/git/status?projectPath=" + p_);
  EXPECT_EQ(off.status, 422);
  EXPECT_THAT(off.body, HasSubstr(R"("code":"FEATURE_OFF")"));
  EXPECT_THAT(off.body, HasSubstr(R"("feature":"history")"));
  server::Reply push_off = d_.Do("POST", "/api/history/push", body());
  EXPECT_EQ(push_off.status, 422);
  EXPECT_THAT(push_off.body, HasSubstr(R"("feature":"git_sync")"));

  advanced(true);
  // Both paths exist under the other method, as the calls below show, yet the wrong method gets
  // the same NOT_FOUND answer as an unknown endpoint.
  EXPECT_EQ(d_.Do("GET", "/api/git/checkpoint").body,
            R"({"error":{"code":"NOT_FOUND","message":"unknown git endpoint"}})"
            "\n");
  EXPECT_EQ(d_.Do("POST", "/api/history/checkpoints").body,
            R"({"error":{"code":"NOT_FOUND","message":"unknown history endpoint"}})"
            "\n");

  // The first checkpoint makes the history; a second has nothing to record.
  server::Reply first = d_.Do("POST", "/api/git/checkpoint", body());
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_THAT(first.body, StartsWith(R"({"data":{"hash":")"));
  EXPECT_THAT(first.body, HasSubstr(R"(","recorded":true,"checkpoint":{"commit":")"));
  // Kept as the identity of the imported state; the lists, the repeated checkpoint and the restore
  // are all checked against it. Its 40 characters are a SHA-1 commit name in hex.
  const std::string hash = member(first.body, "hash");
  EXPECT_EQ(hash.size(), 40u);
  EXPECT_EQ(member(first.body, "commit"), hash);
  // With nothing new, "hash" is empty and "recorded" false, but "checkpoint" still names the
  // earlier commit. A client must not take the empty hash to mean that no history exists.
  server::Reply again = d_.Do("POST", "/api/git/checkpoint", R"({"project_path":)" + js(p_) + R"(,"message":"x"})");
  EXPECT_THAT(again.body, StartsWith(R"({"data":{"hash":"","recorded":false,"checkpoint":{"commit":")" + hash));

  server::Reply status = d_.Do("GET", "/api/git/status?projectPath=" + p_);
  EXPECT_THAT(status.body, StartsWith(R"({"data":{"git_repo":true,)"));
  EXPECT_THAT(status.body, HasSubstr(R"("ok":true})"));
  // The versioned path has to give the very same bytes, not merely the same fields.
  EXPECT_EQ(d_.Do("GET", "/api/v1/git/status?projectPath=" + p_).body, status.body);

  // A limit that is not a number does not fail the request; the list is still answered.
  server::Reply commits = d_.Do("GET", "/api/git/history?project_path=" + p_ + "&limit=x");
  EXPECT_THAT(commits.body, StartsWith(R"({"data":[{"hash":")" + hash + R"(","message":"Initialise history",)"));
  // A negative offset and a zero limit are tolerated too, and the one checkpoint is still listed.
  server::Reply listed = d_.Do("GET", "/api/history/checkpoints?project_path=" + p_ + "&offset=-5&limit=0");
  EXPECT_THAT(listed.body, StartsWith(R"({"checkpoints":[{"commit":")" + hash));

  // A person's change, checkpointed, then the story restored to the import.
  const std::string info_before = *base::ReadFile(p_ + "/info.json");
  // Changes info.json through the daemon, so it is recorded as change 2 after the import's change
  // 1. That gives the restore below a difference to show.
  server::Reply edit =
      d_.Do("PUT", "/api/dashboard/info", R"({"projectPath":)" + js(p_) + R"(,"patch":{"title":"Another Title"}})");
  ASSERT_EQ(edit.status, 200) << edit.body;
  ASSERT_EQ(d_.Do("POST", "/api/git/checkpoint", body()).status, 200);
  // A commit asks for a preview and a token carries one out, so a request holding both is
  // ambiguous and is refused.
  EXPECT_EQ(
      d_.Do("POST", "/api/history/restore", R"({"project_path":)" + js(p_) + R"(,"commit":"a","token":"b"})").body,
      R"({"error":{"code":"INVALID_REQUEST","message":"project_path and exactly one of commit or token are required"}})"
      "\n");
  // Naming a commit only previews: the answer lists what would differ, going from change 2 back to
  // 1, and hands out the token that the next request needs.
  server::Reply preview =
      d_.Do("POST", "/api/history/restore", R"({"project_path":)" + js(p_) + R"(,"commit":)" + js(hash) + "}");
  ASSERT_EQ(preview.status, 200) << preview.body;
  EXPECT_THAT(preview.body, HasSubstr(R"(,"current_change_seq":2,"target_change_seq":1,"differences":[{"path":")"));
  server::Reply restored =
      d_.Do("POST", "/api/history/restore",
            R"({"project_path":)" + js(p_) + R"(,"token":)" + js(member(preview.body, "token")) + "}");
  ASSERT_EQ(restored.status, 200) << restored.body;
  // A restore is added to the history as a new change with a higher number; it does not rewind the
  // count to 1. The change it went back to is kept in restoredFromSeq.
  EXPECT_THAT(restored.body, StartsWith(R"({"change":{"seq":4,"id":"change_)"));
  EXPECT_THAT(restored.body, HasSubstr(R"(,"kind":"restore","actor":"zarnud",)"));
  EXPECT_THAT(restored.body, HasSubstr(R"("restoredFromSeq":1})"));
  // The file comes back byte for byte, which also lets the next step use info_before as the
  // recorded text.
  EXPECT_EQ(*base::ReadFile(p_ + "/info.json"), info_before);

  // A story file changed by hand: the checkpoint refuses.
  writeFile(p_ + "/info.json", info_before + " ");
  // The added trailing space leaves the JSON value unchanged, and the checkpoint is refused all
  // the same. Changes made through the daemon, like the title above, pass.
  server::Reply edited = d_.Do("POST", "/api/git/checkpoint", body());
  EXPECT_EQ(edited.status, 409) << edited.body;
  EXPECT_THAT(edited.body, HasSubstr(R"("code":"DIRECT_EDITS")"));
}

// Takes a history from init to a push, with the failures first: until a remote is set there is
// nowhere to push to.
TEST_F(HistoryDaemonTest, ARemoteAndAPush) {
  advanced(true);
  ASSERT_EQ(d_.Do("POST", "/api/git/init", body()).body, R"({"ok":true,"initialized":true})"
                                                         "\n");
  // Repeating init is harmless and still answers ok; only "initialized" tells whether this call
  // made the history.
  EXPECT_EQ(d_.Do("POST", "/api/git/init", body()).body, R"({"ok":true,"initialized":false})"
                                                         "\n");
  server::Reply no_remote = d_.Do("POST", "/api/history/push", body());
  EXPECT_EQ(no_remote.status, 502);
  EXPECT_THAT(no_remote.body, HasSubstr(R"("code":"PUSH_FAILED")"));
  EXPECT_EQ(d_.Do("POST", "/api/history/push", R"({"url":"x"})").body,
            R"({"error":{"code":"INVALID_REQUEST","message":"project_path is required"}})"
            "\n");

  // A bare repository has no checked-out branch, so git accepts a push to any branch, and a local
  // path keeps the network out of the test.
  const std::string bare = d_.dir() + "/remote.git";
  base::ChildSpec spec;
  spec.argv = {"git", "init", "--quiet", "--bare", bare};
  base::ChildRun run;
  ASSERT_FALSE(base::RunChild(base::Background(), spec, &run));
  // The address is sent with a space on either side. The push below can reach the repository only
  // if they are dropped.
  server::Reply remote =
      d_.Do("POST", "/api/history/remote", R"({"project_path":)" + js(p_) + R"(,"url":)" + js(" " + bare + " ") + "}");
  ASSERT_EQ(remote.body, R"({"ok":true})"
                         "\n");
  server::Reply pushed = d_.Do("POST", "/api/history/push", body());
  EXPECT_EQ(pushed.status, 200) << pushed.body;
  base::ChildSpec log;
  // Asks the receiving side what arrived. --all covers every ref, so the check does not depend on
  // the branch name, and %s prints only the subject line.
  log.argv = {"git", "-C", bare, "log", "--format=%s", "--all"};
  std::string out;
  // Lines arrive without their line end, so it is put back here. One commit therefore reads as
  // "Initialise history" and a newline.
  log.on_stdout_line = [&](std::string_view line) { out += std::string(line) + "\n"; };
  base::ChildRun log_run;
  ASSERT_FALSE(base::RunChild(base::Background(), log, &log_run));
  EXPECT_EQ(out, "Initialise history\n");
}

}  // namespace
}  // namespace zarnud::cmd
