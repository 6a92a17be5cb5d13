// The trigger forms of the tolq group through the built program, on the
// imported sample and on changes that the test commits through the library.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>

#include "base/context.h"
#include "base/timefmt.h"
#include "base/ulid.h"
#include "tolqprotocol/claims/scene_source.h"
#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/draft/edit.h"
#include "tolqprotocol/graphrun/deposit.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/library.h"
#include "tolqprotocol/transaction/activity.h"
#include "zarnu-tools/code/cmd/zarnu-tools/scratch_testing.h"

namespace tools::cmd {
namespace {

// Decodes one element of the printed "dispatches" array. The test declares its own field names
// here, so a renamed key in the program's output shows up as a failure instead of changing both
// sides at once.
struct DispatchJSON {
  std::string workflow;
  tolq::StoryActivity change;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("workflow", &DispatchJSON::workflow),
        jsonx::Field("change", &DispatchJSON::change),
    });
    return *d;
  }
};

struct EvaluateJSON {
  // The program prints the size of a list here, which is never negative, so a decode that left
  // this field alone cannot pass for a run over zero changes.
  int64_t changesProcessed = -1;
  std::vector<DispatchJSON> dispatches;
  std::vector<std::string> stale;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("changesProcessed", &EvaluateJSON::changesProcessed),
        jsonx::Field("dispatches", &EvaluateJSON::dispatches),
        jsonx::Field("stale", &EvaluateJSON::stale),
    });
    return *d;
  }
};

// The member order matters: pkg is set by a call on s, so s must be declared first. The
// constructor body runs after both, which still initialises the library in this process before a
// test's first commit.
struct TriggerScratch {
  Scratch s;
  std::string pkg = s.ImportSample("story.tolq");
  TriggerScratch() { tolq::InitLibrary(); }

  // Runs the real program and decodes its output. Each successful run moves the package's cursor,
  // so a second call reports only what was committed in between. The checks are EXPECT because
  // ASSERT cannot be used in a function that returns a value; after a failure the caller still
  // gets a result, with the count at -1 if nothing was decoded.
  EvaluateJSON evaluate() const {
    ChildOutcome o = s.Tool({"tolq", "triggers", "evaluate", pkg});
    EXPECT_EQ(o.code, 0) << o.err;
    EvaluateJSON e;
    base::Error err = jsonx::Unmarshal(o.out, &e);
    EXPECT_FALSE(err) << err.message() << "\n" << o.out;
    return e;
  }
  // The first file below dir (a folder of the package), relative to the
  // package.
  std::string firstIn(const std::string& dir, const std::string& leaf) const {
    // Directory order is unspecified, so a test may rely on the kind of file it gets but not on
    // which one. With dir "story/scene" and leaf "/scene.json" the result is
    // "story/scene/<entry>/scene.json"; an empty leaf gives the entry itself.
    for (const auto& e : std::filesystem::directory_iterator(pkg + "/" + dir)) {
      std::string rel = dir + "/" + e.path().filename().string() + leaf;
      if (Exists(pkg + "/" + rel)) return rel;
    }
    ADD_FAILURE() << "nothing in " << dir;
    return "";
  }
  // Commits one authored change that puts bytes at each path, or for an
  // empty value appends a line feed to the file there.
  void commit(const std::map<std::string, std::string>& files) const {
    commitEdit([&](tolq::StoryDataDraft* d) {
      // The right side is evaluated before the left, so at() looks for the old bytes before
      // operator[] could create an entry. An empty value is therefore meant for a path the draft
      // already holds.
      for (const auto& [path, bytes] : files) d->files[path] = bytes.empty() ? d->files.at(path).str() + "\n" : bytes;
      return base::Error();
    });
  }
  // Commits a line feed added to the screenplay text, with the scene map
  // that follows the text.
  void commitText() const {
    commitEdit([](tolq::StoryDataDraft* d) {
      const std::string text = d->files.at("text.fountain").str() + "\n";
      tolq::SceneSourceMap map;
      if (base::Error err = jsonx::Unmarshal(d->files.at("story/scene-source.json").str(), &map)) return err;
      // The map carries a digest of the text, so it has to be taken over the new bytes, line feed
      // included, and both files have to go into the same edit.
      map.source_hash = tolq::SourceDigest(text);
      base::Result<std::string> encoded = jsonx::MarshalIndent(map, "  ");
      if (!encoded.ok()) return encoded.error();
      d->files["text.fountain"] = text;
      d->files["story/scene-source.json"] = *encoded + "\n";
      return base::Error();
    });
  }
  // A failed ASSERT returns from this function only; the calling test goes on with the package as
  // it was.
  void commitEdit(const std::function<base::Error(tolq::StoryDataDraft*)>& edit) const {
    tolq::LedgerChange change;
    // A fresh id for each call, so that several commits in one test are separate changes.
    change.id = *base::GenerateEntityID("change_");
    change.at = base::FormatRFC3339(base::Now());
    change.kind = "authoredEdit";
    change.actor = "tester";
    base::Result<tolq::LedgerChange> c = tolq::EditStoryData(base::Background(), pkg, edit, change);
    ASSERT_TRUE(c.ok()) << c.error().message();
  }
  std::string marker(const std::string& domain) const { return ReadFile(pkg + "/.zarnu/stale/" + domain); }
};

// Keeps order and repeats, so a comparison with this list also checks the rule order and that no
// workflow was dispatched twice.
std::vector<std::string> workflows(const EvaluateJSON& e) {
  std::vector<std::string> out;
  for (const DispatchJSON& d : e.dispatches) out.push_back(d.workflow);
  return out;
}

TEST(TolqTriggersTest, TheImportThenNothingNew) {
  TriggerScratch t;
  // Nothing has been evaluated yet, so no marker exists; the listing must still succeed and print
  // an empty array.
  ChildOutcome unmarked = t.s.Tool({"tolq", "triggers", "stale", t.pkg});
  ASSERT_EQ(unmarked.code, 0) << unmarked.err;
  EXPECT_EQ(unmarked.out, "{\n  \"stale\": []\n}\n");

  // Run directly and not through evaluate(), because the error stream is checked below as well.
  ChildOutcome first = t.s.Tool({"tolq", "triggers", "evaluate", t.pkg});
  ASSERT_EQ(first.code, 0) << first.err;
  EvaluateJSON e;
  ASSERT_FALSE(jsonx::Unmarshal(first.out, &e)) << first.out;
  // The whole import is one change, with sequence number 1, and it satisfies two rules; hence one
  // change processed but two dispatches.
  EXPECT_EQ(e.changesProcessed, 1);
  EXPECT_EQ(workflows(e), (std::vector<std::string>{"mark-analysis-stale", "reassemble-audio"}));
  ASSERT_EQ(e.dispatches.size(), 2u);
  EXPECT_EQ(e.dispatches[0].change.seq, 1);
  EXPECT_EQ(e.dispatches[0].change.change_id, e.dispatches[1].change.change_id);
  EXPECT_EQ(e.stale, (std::vector<std::string>{"analysis", "audio"}));
  // The log lines go to the error stream, with their keys.
  EXPECT_NE(first.err.find("triggers evaluate: read changes since the cursor"), std::string::npos) << first.err;
  EXPECT_NE(first.err.find("changes=1"), std::string::npos) << first.err;
  EXPECT_NE(first.err.find("domain=analysis"), std::string::npos) << first.err;
  EXPECT_NE(first.err.find("workflow=reassemble-audio"), std::string::npos) << first.err;
  // The marker's entire content must parse as a time.
  base::Result<base::Time> marked = base::ParseRFC3339(t.marker("analysis"));
  EXPECT_TRUE(marked.ok()) << t.marker("analysis");

  ChildOutcome second = t.s.Tool({"tolq", "triggers", "evaluate", t.pkg});
  ASSERT_EQ(second.code, 0) << second.err;
  // The cursor has moved past the import, so nothing is dispatched. The list still names both
  // domains because it shows the markers now in the package, not those set by this run.
  EXPECT_EQ(second.out,
            "{\n  \"changesProcessed\": 0,\n  \"dispatches\": [],\n  \"stale\": [\n    \"analysis\",\n"
            "    \"audio\"\n  ]\n}\n");
  // Words after the project path are ignored.
  ChildOutcome listed = t.s.Tool({"tolq", "triggers", "stale", t.pkg, "extra"});
  EXPECT_EQ(listed.out, "{\n  \"stale\": [\n    \"analysis\",\n    \"audio\"\n  ]\n}\n");
}

TEST(TolqTriggersTest, CommittedChangesInRuleOrder) {
  // The evaluate that follows takes up the import, so the later counts cover only the commits of
  // this test; the first of them has sequence number 2.
  TriggerScratch t;
  (void)t.evaluate();
  const std::string scene = t.firstIn("story/scene", "/scene.json");
  const std::string composition = t.firstIn("story/composition", "");
  const std::string character = t.firstIn("story/character", "");
  // Drops the folder and the extension: "story/character/character_x.json" gives "character_x",
  // which names the folder of the casting file further down.
  const std::string character_id = std::filesystem::path(character).stem().string();
  ASSERT_EQ(character_id.rfind("character_", 0), 0u) << character;

  // One change, two kinds: two dispatches of the one change.
  t.commit({{scene, ""}, {composition, ""}});
  EvaluateJSON both = t.evaluate();
  EXPECT_EQ(both.changesProcessed, 1);
  EXPECT_EQ(workflows(both), (std::vector<std::string>{"mark-analysis-stale", "reassemble-audio"}));
  ASSERT_FALSE(both.dispatches.empty());
  // The change lists kinds and not file paths: the scene.json file appears as "story/scene", the
  // file below story/composition as "composition".
  EXPECT_EQ(both.dispatches[0].change.changed, (std::vector<std::string>{"composition", "story/scene"}));
  EXPECT_EQ(both.dispatches[0].change.seq, 2);

  // The screenplay text (and the scene map that follows it): the first
  // rule once, however many of its reasons hold.
  t.commitText();
  EvaluateJSON source = t.evaluate();
  EXPECT_EQ(workflows(source), std::vector<std::string>{"mark-analysis-stale"});
  ASSERT_EQ(source.dispatches.size(), 1u);
  // The text itself is reported by this flag, and only the scene map appears in the changed list.
  // Either could trigger the rule, yet there is one dispatch.
  EXPECT_TRUE(source.dispatches[0].change.source_changed);
  EXPECT_EQ(source.dispatches[0].change.changed, std::vector<std::string>{"story/scene-source"});

  // A casting, then a composition: both mark audio, the later write's time
  // stays.
  const std::string before = t.marker("audio");
  t.commit({{"assets/characters/" + character_id + "/casting.json",
             "{\n  \"voiceProfileId\": \"voice_1\",\n  \"voiceProfileName\": \"Narrator\"\n}\n"}});
  t.commit({{composition, ""}});
  EvaluateJSON audio = t.evaluate();
  EXPECT_EQ(audio.changesProcessed, 2);
  EXPECT_EQ(workflows(audio), (std::vector<std::string>{"generate-audition", "reassemble-audio"}));
  base::Result<base::Time> was = base::ParseRFC3339(before);
  base::Result<base::Time> now = base::ParseRFC3339(t.marker("audio"));
  ASSERT_TRUE(was.ok() && now.ok()) << before << " " << t.marker("audio");
  // Marking a domain that is already stale replaces the time in its marker, so the new time must
  // be strictly later than the one read before the two commits.
  EXPECT_GT(base::Compare(*now, *was), 0);

  // Kinds outside the rules dispatch nothing but move the cursor.
  tolq::GraphRun run;
  run.id = *base::GenerateEntityID("run_");
  run.at = base::FormatRFC3339(base::Now());
  run.producer = "tester";
  run.producer_version = "1";
  // Has the form of a SHA-256 digest, 32 bytes as 64 hex digits, without belonging to any real
  // state.
  run.input.state_digest = "sha256:" + std::string(64, 'a');
  base::Result<tolq::LedgerChange> deposit = tolq::DepositGraphRun(base::Background(), t.pkg, {}, run);
  ASSERT_TRUE(deposit.ok()) << deposit.error().message();
  EvaluateJSON graph = t.evaluate();
  EXPECT_EQ(graph.changesProcessed, 1);
  EXPECT_TRUE(graph.dispatches.empty());
  // If a run without dispatches left the cursor alone, the graph run would be counted here again.
  EXPECT_EQ(t.evaluate().changesProcessed, 0);
}

TEST(TolqTriggersTest, AMarkingFailureKeepsTheCursor) {
  TriggerScratch t;
  ASSERT_EQ(::mkdir((t.pkg + "/.zarnu").c_str(), 0755), 0);
  // A plain file passes the check for links, so the command gets as far as marking and fails
  // there, before the cursor is written.
  WriteFile(t.pkg + "/.zarnu/stale", "a file where the folder goes");
  ChildOutcome failed = t.s.Tool({"tolq", "triggers", "evaluate", t.pkg});
  EXPECT_EQ(failed.code, 1);
  // The result is printed only after every step has succeeded.
  EXPECT_EQ(failed.out, "");
  // The message must begin the last line. The search starts at size - 2 to step over the final
  // line feed; for "log\n✗ x\n", 10 bytes, it finds index 3 and the line starts at 4. Without an
  // earlier line feed, npos + 1 wraps to 0, the start of the text.
  EXPECT_EQ(failed.err.find("✗ mark analysis stale: create stale dir: "),
            failed.err.rfind('\n', failed.err.size() - 2) + 1)
      << failed.err;
  ASSERT_EQ(::unlink((t.pkg + "/.zarnu/stale").c_str()), 0);
  EvaluateJSON again = t.evaluate();
  // The import is counted a second time, which shows that the failed run did not move the cursor.
  EXPECT_EQ(again.changesProcessed, 1);
  EXPECT_EQ(again.stale, (std::vector<std::string>{"analysis", "audio"}));
}

TEST(TolqTriggersTest, NoActivityAndClearing) {
  TriggerScratch t;
  // An empty folder has no activity at all; that is a successful run over zero changes, not an
  // error.
  const std::string bare = t.s.work() + "/bare";
  ASSERT_EQ(::mkdir(bare.c_str(), 0755), 0);
  ChildOutcome none = t.s.Tool({"tolq", "triggers", "evaluate", bare});
  ASSERT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "{\n  \"changesProcessed\": 0,\n  \"dispatches\": [],\n  \"stale\": []\n}\n");

  (void)t.evaluate();
  struct Case {
    std::string domain;
    std::string file;  // the marker made first; "" for none
  };
  // In the last case each slash and the pair of dots become one underscore, so "a/../b" names the
  // marker "a___b" inside the stale folder, while the output repeats the domain as typed.
  const Case cases[] = {{"analysis", "analysis"}, {"never-marked", ""}, {"a/../b", "a___b"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    if (!c.file.empty()) WriteFile(t.pkg + "/.zarnu/stale/" + c.file, "2026-01-01T00:00:00Z");
    ChildOutcome o = t.s.Tool({"tolq", "triggers", "clear-stale", t.pkg, c.domain, "extra"});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "{\n  \"cleared\": \"" + c.domain + "\"\n}\n");
    // Holds at once for the case without a file; otherwise the marker must be gone.
    EXPECT_FALSE(!c.file.empty() && Exists(t.pkg + "/.zarnu/stale/" + c.file));
  }
  EXPECT_EQ(t.s.Tool({"tolq", "triggers", "stale", t.pkg}).out, "{\n  \"stale\": [\n    \"audio\"\n  ]\n}\n");
}

// A package from elsewhere (a clone carries links) whose .zarnu or
// .zarnu/stale is a link to a folder outside: the commands that would
// write, remove or list there refuse, and the outside folder stays as it
// was, byte for byte.
TEST(TolqTriggersTest, LinksPlantedInThePackageAreRefused) {
  TriggerScratch t;
  const std::string outside = t.s.root() + "/outside";
  ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
  // The outside folder uses names the commands work with, such as the markers "analysis" and
  // "audio", so a link that was followed would change or list something here.
  ASSERT_EQ(::mkdir((outside + "/analysis").c_str(), 0755), 0);
  WriteFile(outside + "/analysis/scene.json", "{}");
  WriteFile(outside + "/manifest.json", "someone else's");
  WriteFile(outside + "/audio", "2020-01-01T00:00:00Z");
  const std::map<std::string, std::string> before = TreeOf(outside);
  struct Case {
    std::string link;  // below the package
    std::vector<std::string> args;
  };
  const std::vector<std::vector<std::string>> commands = {
      {"tolq", "triggers", "evaluate", t.pkg},
      {"tolq", "triggers", "clear-stale", t.pkg, "analysis"},
      {"tolq", "triggers", "stale", t.pkg},
  };
  // Two links times three trigger commands, plus two manifest commands, make eight cases.
  std::vector<Case> cases;
  for (const char* link : {".zarnu", ".zarnu/stale"}) {
    for (const std::vector<std::string>& c : commands) cases.push_back({link, c});
  }
  cases.push_back({".zarnu", {"tolq", "manifest", "rebuild", t.pkg}});
  cases.push_back({".zarnu", {"tolq", "manifest", "show", t.pkg}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link + ": " + c.args[2]);
    // remove_all deletes a symbolic link itself and does not enter its target, so the reset
    // between cases leaves the outside folder alone.
    std::filesystem::remove_all(t.pkg + "/.zarnu");
    if (c.link == ".zarnu/stale") {
      ASSERT_EQ(::mkdir((t.pkg + "/.zarnu").c_str(), 0755), 0);
    }
    std::filesystem::create_directory_symlink(outside, t.pkg + "/" + c.link);
    ChildOutcome o = t.s.Tool(c.args);
    EXPECT_EQ(o.code, 1) << o.out;
    // The message must name the link itself: with .zarnu linked, it is .zarnu that is refused and
    // not the stale folder below it.
    EXPECT_NE(o.err.find(t.pkg + "/" + c.link + ": refusing to follow a symbolic link inside the package"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(TreeOf(outside), before);
  }
  // A marker planted as a link is not written through either.
  std::filesystem::remove_all(t.pkg + "/.zarnu");
  std::filesystem::create_directories(t.pkg + "/.zarnu/stale");
  // Here both folders are real and only the marker is a link. The refused runs above never moved
  // the cursor, so the import is still new and its first dispatch marks "analysis", straight at
  // this link.
  std::filesystem::create_symlink(outside + "/audio", t.pkg + "/.zarnu/stale/analysis");
  ChildOutcome marked = t.s.Tool({"tolq", "triggers", "evaluate", t.pkg});
  EXPECT_EQ(marked.code, 1);
  EXPECT_NE(marked.err.find("refusing to follow a symbolic link inside the package"), std::string::npos) << marked.err;
  EXPECT_EQ(TreeOf(outside), before);
}

}  // namespace
}  // namespace tools::cmd
