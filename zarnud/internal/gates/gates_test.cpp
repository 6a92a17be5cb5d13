/*
 * Runs the configuration gates and the derivation of the Advanced switches against real files in a
 * temporary folder, then compares the answers, or the bytes left on disk, with what is expected.
 * The path stays the same throughout a test, so gates built at its start can be asked again after
 * each rewrite of the file. For the derivation, fake package facts and a recents callback that
 * counts, flags or fails its call show when the user's projects are consulted at all.
 */
#include "zarnud/internal/gates/gates.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/tempdir_testing.h"
#include "zarnud/internal/childenv/childenv_testing.h"
#include "zarnud/internal/projects/recents.h"
#include "zarnud/internal/settings/config.h"

namespace zarnud::gates {
namespace {

// Replaces the whole file, so nothing of a longer earlier configuration stays behind. A failed
// ASSERT_TRUE returns from this helper only; the test that called it goes on.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

// GoogleTest builds a new fixture for each test, so config.json does not exist until the test
// writes it.
class GatesTest : public ::testing::Test {
 protected:
  std::string path() const { return dir_.path() + "/config.json"; }
  base::ScopedTempDir dir_;
};

TEST_F(GatesTest, ReadTheFileAtEveryCall) {
  // These gates are built before the file exists; later answers can only come from reading it when
  // they are called.
  PathGate advanced = AdvancedPath(path());
  PathGate basic = BasicPath(path());
  FeatureGate gate = AdvancedFeatureGate(path());
  NameTest on = FeatureOn(gate);
  NameTest start = StartWithZarnuGate(path());
  // No file: nothing is Basic, nothing is Advanced.
  EXPECT_FALSE(advanced());
  EXPECT_FALSE(basic());
  EXPECT_EQ(gate("history"),
            "Saving versions of a project is part of Advanced. Switch to Advanced in Settings to use it.");
  writeFile(path(), R"({"setup":{"path":"advanced"},"advanced_features":{"history":false,"git_sync":true},)"
                    R"("start_engines":{"synth-kitten":true}})");
  // Built after the write, because LaunchChoice reads the file here and keeps that answer, unlike
  // the start gate above.
  NameTest snapshot = LaunchChoice(path());
  EXPECT_TRUE(advanced());
  EXPECT_FALSE(basic());
  // git_sync is stored as true but still refused, since it needs history; the reason names the
  // switch the user has to turn on first.
  EXPECT_EQ(gate("git_sync"), "Project history is off. Turn it on in Settings.");
  EXPECT_FALSE(on("git_sync"));
  EXPECT_TRUE(start("synth-kitten"));
  // This version has no "start_engines", so the live gate drops to false while the snapshot keeps
  // its earlier yes.
  writeFile(path(), R"({"setup":{"path":"basic"},"advanced_features":{"history":true}})");
  EXPECT_TRUE(basic());
  EXPECT_FALSE(start("synth-kitten"));
  EXPECT_TRUE(snapshot("synth-kitten"));  // taken before the change
  writeFile(path(), R"({"setup":{"path":"advanced"},"advanced_features":{"history":true}})");
  EXPECT_TRUE(HistoryOn(gate)());
  // An unreadable file counts as empty.
  writeFile(path(), "{not json");
  EXPECT_FALSE(advanced());
  EXPECT_FALSE(HistoryOn(gate)());
}

// The lambdas hold a pointer to this object, so it must outlive the PackageFacts made from it.
struct FakeFacts {
  std::set<std::string> history, remote;
  PackageFacts facts() const {
    return {[this](const std::string& p) { return history.count(p) > 0; },
            [this](const std::string& p) { return remote.count(p) > 0; }};
  }
};

TEST_F(GatesTest, DeriveAdvancedFeatures) {
  // No folder is made for "gone": it stays in the recents list as a project that has since
  // disappeared.
  std::string a = dir_.path() + "/a", b = dir_.path() + "/b", gone = dir_.path() + "/gone";
  ::mkdir(a.c_str(), 0700);
  ::mkdir(b.c_str(), 0700);
  std::string state = dir_.path() + "/state.json";
  writeFile(state, R"({"schema_version":1,"recents":[)"
                   R"({"path":")" +
                       gone +
                       R"(","id":"g","opened_at":"2026-01-01T00:00:00Z"},)"
                       R"({"path":")" +
                       a +
                       R"(","id":"a","opened_at":"2026-01-01T00:00:00Z"},)"
                       R"({"path":")" +
                       b + R"(","id":"b","opened_at":"2026-01-01T00:00:00Z"}]})");
  FakeFacts facts;
  // The missing folder is in both sets. If the derivation did not skip it, git_sync would come out
  // true in the first case.
  facts.history = {a, gone};
  facts.remote = {gone};
  int listed = 0;
  projects::Recents list(state);
  auto recents = [&] {
    ++listed;
    return list.List();
  };
  // An empty "before" means no file at all; "lists" is how often the recents may be asked for.
  struct Case {
    std::string name, before, switches;
    int lists;
  } cases[] = {
      {"advanced: history from a, no remote (the gone folder has one)", R"({"setup":{"path":"advanced"}})",
       R"({"git_sync":false,"history":true})", 1},
      {"basic: both off, no project looked at", R"({"setup":{"path":"basic"}})",
       R"({"git_sync":false,"history":false})", 0},
      {"no file", "", R"({"git_sync":false,"history":false})", 0},
  };
  // The file is removed between cases because a stored "advanced_features" key would make the next
  // derivation leave it alone.
  for (const Case& c : cases) {
    ::unlink(path().c_str());
    if (!c.before.empty()) writeFile(path(), c.before);
    listed = 0;
    ASSERT_FALSE(DeriveAdvancedFeatures(path(), recents, facts.facts())) << c.name;
    EXPECT_EQ(listed, c.lists) << c.name;
    // The lambda turns a parse error into a failed Result that the assertion below can report. In
    // the "no file" case the read also relies on the derivation having created the file.
    base::Result<settings::RawConfig> raw = [&]() -> base::Result<settings::RawConfig> {
      settings::RawConfig m;
      if (base::Error e = jsonx::Unmarshal(*base::ReadFile(path()), &m)) return e;
      return m;
    }();
    ASSERT_TRUE(raw.ok()) << c.name;
    // Compared as maps, so key order and spacing in the stored object do not matter.
    std::map<std::string, bool> got, want;
    ASSERT_FALSE(jsonx::Unmarshal((*raw)["advanced_features"].text, &got));
    ASSERT_FALSE(jsonx::Unmarshal(c.switches, &want));
    EXPECT_EQ(got, want) << c.name;
  }
  // Now an existing folder has both a history and a remote, so git_sync is derived as on. The file
  // is rewritten without the key first, or the switches stored by the last case would be kept.
  facts.remote.insert(a);
  writeFile(path(), R"({"setup":{"path":"advanced"}})");
  ASSERT_FALSE(DeriveAdvancedFeatures(path(), recents, facts.facts()));
  EXPECT_TRUE(FeatureOn(AdvancedFeatureGate(path()))("git_sync"));
}

// The .git folder has no HEAD or objects, so the facts must hold without Git accepting it as a
// repository. The folder alone is not a package history; the marker line in .gitattributes makes
// it one.
TEST_F(GatesTest, LibraryFactsReadThePackageHistory) {
  std::string a = dir_.path() + "/a";
  ::mkdir(a.c_str(), 0700);
  ::mkdir((a + "/.git").c_str(), 0700);
  PackageFacts facts = PackageFactsOfLibrary();
  EXPECT_FALSE(facts.IsPackageHistory(a));
  writeFile(a + "/.gitattributes", "# TOLQ package history\n* text\n");
  EXPECT_TRUE(facts.IsPackageHistory(a));
  EXPECT_FALSE(facts.HasPackageRemote(a));
  writeFile(a + "/.git/config", "[core]\n\tbare = false\n[remote \"origin\"]\n\turl = https://example.test/a.git\n");
  EXPECT_TRUE(facts.HasPackageRemote(a));
}

TEST_F(GatesTest, ExistingSwitchesLeftByteForByte) {
  // The uneven spacing and key order are deliberate: parsing and writing the file again would
  // change the bytes. An empty object counts as an existing key.
  for (std::string before : {std::string(R"({"advanced_features":{},  "setup":{"path":"advanced"}})"),
                             std::string(R"({ "advanced_features" : {"history":true}})")}) {
    writeFile(path(), before);
    bool asked = false;
    auto recents = [&]() -> base::Result<std::vector<settings::Recent>> {
      asked = true;
      return std::vector<settings::Recent>{};
    };
    // PackageFacts{} holds empty functions, and calling one would throw, so this also shows that
    // the facts are not consulted.
    ASSERT_FALSE(DeriveAdvancedFeatures(path(), recents, PackageFacts{}));
    EXPECT_EQ(*base::ReadFile(path()), before);
    EXPECT_FALSE(asked);
  }
  // A broken recents list is the derivation's error, and nothing is stored.
  writeFile(path(), R"({"setup":{"path":"advanced"}})");
  auto failing = []() -> base::Result<std::vector<settings::Recent>> { return base::Errorf("read recents: boom"); };
  EXPECT_EQ(DeriveAdvancedFeatures(path(), failing, PackageFacts{}).message(), "read recents: boom");
  // With the key still absent, a later derivation can try again.
  EXPECT_EQ(*base::ReadFile(path()), R"({"setup":{"path":"advanced"}})");
}

TEST_F(GatesTest, ReadinessChoice) {
  EXPECT_EQ(ReadinessChoiceOf(path()).Features.size(), 2u);  // missing file reads as empty
  writeFile(path(), "{broken");
  // A broken file gives the zero choice, unlike the missing file above, which still yields both
  // switches.
  EXPECT_EQ(ReadinessChoiceOf(path()), ReadinessChoice{});
  // Only "analysis.text" has both an Ollama provider, matched whatever its case and returned in
  // lower case, and a model. The other routes lack a model, name another provider or leave it
  // empty. git_sync reads as false because history is not on.
  writeFile(path(), R"({"setup":{"path":"advanced"},"advanced_features":{"git_sync":true},)"
                    R"("inference":{"preference":"hybrid"},"features":{"ask":false},"provider_profiles":{)"
                    R"("analysis.text":{"provider":"Ollama","model":"m"},)"
                    R"("chat.project":{"provider":"ollama"},)"
                    R"("decision.presence":{"provider":"openrouter","model":"x"},)"
                    R"("media.image":{"provider":"ollama"},)"
                    R"("decision.same_entity":{"provider":""}}})");
  ReadinessChoice c = ReadinessChoiceOf(path());
  EXPECT_TRUE(c.Advanced);
  EXPECT_EQ(c.Features, (std::map<std::string, bool>{{"git_sync", false}, {"history", false}}));
  EXPECT_EQ(c.Preference, "hybrid");
  EXPECT_EQ(c.LocalRoutes, (std::map<std::string, std::string>{{"analysis.text", "ollama"}}));
  writeFile(path(), R"({"setup":{"path":"advanced"},"advanced_features":{"git_sync":true,"history":true}})");
  EXPECT_EQ(ReadinessChoiceOf(path()).Features, (std::map<std::string, bool>{{"git_sync", true}, {"history", true}}));
}

}  // namespace
}  // namespace zarnud::gates
