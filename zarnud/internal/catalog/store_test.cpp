/*
 * Runs the store over a real temporary folder and a scripted base catalogue, checking the returned
 * values and errors as well as the bytes on disk. The fixture chains a fake lister into a caching
 * RunnerBase and that into the Store, so a call to Create or Update passes through all three.
 * Tests steer the chain from outside: they rewrite the lister's answers, read its call counters
 * and move the fixture's clock by hand. State is read back through List or straight from
 * registry.json, which shows what was saved and not just what a call returned.
 */
#include "zarnud/internal/catalog/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "base/fileio.h"
#include "base/format.h"
#include "base/path_fits.h"
#include "base/power_loss_table_testing.h"
#include "base/tempdir_testing.h"
#include "zarnud/internal/catalog/runner_base.h"

namespace zarnud::catalog {
namespace {

using ::testing::HasSubstr;

// The tool's catalogue as a scripted lister: its list answer, the version
// answer of each id, and how often each was asked.
struct FakeLister final : CatalogLister {
  // One id stands under "id", one under "ID" and one is blank, so the reader has to accept keys in
  // either case and leave the blank id out.
  std::string list = R"([{"id":"scene-analysis"},{"ID":"character-brief"},{"id":""}])";
  // The blanks and capital V in " V1.1.0 " are deliberate: the refusal of "v1.1.0" further down
  // holds only if versions are compared trimmed and without regard to case.
  std::map<std::string, std::string> versions = {
      {"scene-analysis", R"({"versions":[{"version":" V1.1.0 "},{"Version":"2.0.0"}]})"},
      {"character-brief", R"({"versions":[]})"}};
  // Atomic because the caching test has eight threads that could reach the lister together.
  std::atomic<int> list_calls{0}, version_calls{0};
  std::chrono::milliseconds delay{0};

  base::Result<std::string> CatalogList(const base::Context&) override {
    // Counted before the sleep, so a second caller that arrives while the first still waits shows
    // up in the count.
    list_calls++;
    std::this_thread::sleep_for(delay);
    return list;
  }
  base::Result<std::string> CatalogVersions(const base::Context&, const std::string& id) override {
    version_calls++;
    // An id without a script gets an empty text, not an error. The lookup also inserts that entry,
    // so calls must not overlap.
    return versions[id];
  }
};

// The error of a result; none for a value.
template <class T>
base::Error errorOf(const base::Result<T>& r) {
  return r.ok() ? base::Error() : r.error();
}

NewArtifact spec(const std::string& id, const std::string& content) {
  NewArtifact a;
  a.id = id;
  a.content = content;
  return a;
}

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() {
    auto owned = std::make_unique<FakeLister>();
    // The pointer is taken before the move. RunnerBase owns the lister from then on, so lister_ is
    // valid only as long as base_ lives.
    lister_ = owned.get();
    // The clock reads now_ at each call, so a test makes time pass by assigning to now_.
    base_ = std::make_unique<RunnerBase>(std::move(owned), [this] { return now_; });
    store_ = std::make_unique<Store>(dir_.path() + "/catalog", base_.get());
  }

  // A failed read gives "missing", which keeps an absent registry apart from an empty one.
  std::string registry() {
    base::Result<std::string> text = base::ReadFile(dir_.path() + "/catalog/registry.json");
    return text.ok() ? *text : "missing";
  }
  Artifact artifact(const std::string& id) {
    auto all = store_->List();
    EXPECT_TRUE(all.ok()) << all.error().message();
    // An unknown id gives an empty Artifact, so a comparison in the test fails instead of at()
    // throwing.
    return all.ok() && all->count(id) ? all->at(id) : Artifact{};
  }
  std::vector<std::string> versionsOf(const std::string& id) {
    std::vector<std::string> out;
    for (const Version& v : artifact(id).versions) out.push_back(v.version);
    return out;
  }

  base::ScopedTempDir dir_;
  base::Time now_ = base::FromUnixMillis(1'800'000'000'000);
  FakeLister* lister_;
  // Declared before store_, which holds a plain pointer to it: members are destroyed in reverse
  // order, so the store goes first.
  std::unique_ptr<RunnerBase> base_;
  std::unique_ptr<Store> store_;
};

TEST_F(StoreTest, CreateWritesTheTemplateAndAnIndentedRegistry) {
  auto empty = store_->List();
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  // Listing an overlay that does not exist yet must succeed without creating the registry.
  EXPECT_EQ(registry(), "missing");

  NewArtifact tone = spec("tone", "Rate {{scene}}.\n");
  tone.description = "Tone <of> a & b";
  tone.type = "analysis";
  tone.required_variables = {"scene"};
  base::Result<Artifact> a = store_->Create(tone);
  ASSERT_TRUE(a.ok()) << a.error().message();
  EXPECT_EQ(*base::ReadFile(dir_.path() + "/catalog/templates/tone-1.0.0.md"), "Rate {{scene}}.\n");
  EXPECT_EQ(registry(), R"({
  "version": "1.0.0",
  "prompts": {
    "tone": {
      "description": "Tone \u003cof\u003e a \u0026 b",
      "type": "analysis",
      "templateFile": "templates/tone-1.0.0.md",
      "version": "",
      "versions": [
        {
          "version": "1.0.0",
          "file": "templates/tone-1.0.0.md",
          "deprecated": false,
          "status": "draft"
        }
      ],
      "requiredVariables": [
        "scene"
      ]
    }
  }
})");
  base::Result<std::string> content = store_->Content("tone", "1.0.0");
  ASSERT_TRUE(content.ok());
  EXPECT_EQ(*content, "Rate {{scene}}.\n");
}

TEST_F(StoreTest, RefusalsWriteNothing) {
  // One prompt must exist first, so that the cases for a taken id and a taken version have
  // something to collide with.
  ASSERT_TRUE(store_->Create(spec("tone", "x")).ok());
  const std::string before = registry();
  // The length 3 is needed: built from the literal alone, the string would end at the NUL and read
  // "2", a valid version.
  const std::string kNul("2\0x", 3);
  const std::string nul_text = base::Sprintf("invalid prompt version %q", kNul);
  // An id or a version that makes a template name too long for its folder.
  const long bound = ::pathconf(dir_.path().c_str(), _PC_NAME_MAX);
  // The id alone fills the limit, and "-1.0.0.md" adds 9 bytes. With a limit of 255 the name has
  // 264 bytes. For the long version, "tone-" and ".md" add 8, which gives 263.
  const std::string long_id(static_cast<size_t>(bound), 'i');
  const std::string long_version(static_cast<size_t>(bound), '9');
  const std::string long_id_text = base::Sprintf(
      "invalid prompt template name for %s@1.0.0: file name too long: %s-1.0.0.md is %d bytes, more "
      "than %d",
      long_id, long_id, long_id.size() + 9, bound);
  const std::string long_version_text = base::Sprintf(
      "invalid prompt template name for tone@%s: file name too long: tone-%s.md is %d bytes, more "
      "than %d",
      long_version, long_version, long_version.size() + 8, bound);
  struct Case {
    const char* name;
    std::function<base::Error()> op;
    // Null where only the message is checked.
    const base::Error* sentinel;
    const char* text;
  };
  auto createErr = [&](NewArtifact a) { return errorOf(store_->Create(a)); };
  auto updateErr = [&](std::string id, std::string v) { return errorOf(store_->Update(id, v, "body")); };
  // The operations are stored as functions and run in the loop below, not while the table is
  // built. Asking for the content of "1.0" while "1.0.0" exists shows that a version is found by
  // its exact text, not by its numeric order. The base version case shows that the message repeats
  // the caller's spelling, "v1.1.0", and not the base's.
  const Case cases[] = {
      {"blank id", [&] { return createErr(spec("  ", "x")); }, nullptr, "id is required"},
      {"blank content", [&] { return createErr(spec("new", "\n\t")); }, nullptr, "content is required"},
      {"id of the base", [&] { return createErr(spec("scene-analysis", "x")); }, &ErrShadowsBase(),
       "\"scene-analysis\": identity exists in the embedded base; the overlay may add, never shadow"},
      {"id of the overlay", [&] { return createErr(spec("tone", "x")); }, &ErrVersionExists(),
       "\"tone\": version already exists; author a new version instead of editing one"},
      {"blank version", [&] { return updateErr("tone", " "); }, nullptr, "version is required"},
      {"existing version", [&] { return updateErr("tone", "1.0.0"); }, &ErrVersionExists(),
       "tone@1.0.0: version already exists; author a new version instead of editing one"},
      {"base version, blanks and case", [&] { return updateErr("scene-analysis", "v1.1.0"); }, &ErrShadowsBase(),
       "scene-analysis@v1.1.0: identity exists in the embedded base; the overlay may add, never shadow"},
      {"neither overlay nor base", [&] { return updateErr("nowhere", "1.0.0"); }, &ErrNotInOverlay(),
       "\"nowhere\": not found in the authoring overlay"},
      {"slash in the id", [&] { return createErr(spec("a/b", "x")); }, nullptr, "invalid prompt id \"a/b\""},
      {"two points in the version", [&] { return updateErr("tone", "..1"); }, nullptr,
       "invalid prompt version \"..1\""},
      {"backslash in the version", [&] { return updateErr("tone", "1\\2"); }, nullptr,
       "invalid prompt version \"1\\\\2\""},
      {"NUL in the version", [&] { return updateErr("tone", kNul); }, nullptr, nul_text.c_str()},
      {"an id too long to name a file", [&] { return createErr(spec(long_id, "x")); }, &base::ErrNameTooLong(),
       long_id_text.c_str()},
      {"a version too long to name a file", [&] { return updateErr("tone", long_version); }, &base::ErrNameTooLong(),
       long_version_text.c_str()},
      {"publish unknown id", [&] { return errorOf(store_->Publish("nowhere", "1.0.0")); }, &ErrNotInOverlay(),
       "\"nowhere\": not found in the authoring overlay"},
      {"deprecate unknown version", [&] { return errorOf(store_->Deprecate("tone", "9.0.0")); }, &ErrNotInOverlay(),
       "tone@9.0.0: not found in the authoring overlay"},
      {"content of unknown version", [&] { return errorOf(store_->Content("tone", "1.0")); }, &ErrNotInOverlay(),
       "tone@1.0: not found in the authoring overlay"},
  };
  for (const Case& c : cases) {
    base::Error err = c.op();
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.message(), c.text) << c.name;
    if (c.sentinel) {
      // An equal text does not prove that the sentinel was wrapped, and callers tell the errors
      // apart with Is.
      EXPECT_TRUE(base::Is(err, *c.sentinel)) << c.name;
    }
  }
  // Checked once after all the cases: a write by any of them would leave a changed registry or one
  // more template here.
  EXPECT_EQ(registry(), before);
  EXPECT_EQ(base::TreeText(dir_.path() + "/catalog/templates"), "tone-1.0.0.md = x\n");
}

TEST_F(StoreTest, VersionsOrderPublishAndDeprecate) {
  ASSERT_TRUE(store_->Create(spec("tone", "1")).ok());
  for (const char* v : {"1.9.0", "1.2.0", "1.10.0", "v1.2"}) ASSERT_TRUE(store_->Update("tone", v, "c").ok()) << v;
  // The versions were added out of order. Numeric order puts 1.10.0 after 1.9.0, where byte order
  // would put it before 1.2.0. "v1.2" ties with 1.2.0 as 1, 2, 0, and the byte order then puts "1"
  // before "v".
  EXPECT_EQ(versionsOf("tone"), (std::vector<std::string>{"1.0.0", "1.2.0", "v1.2", "1.9.0", "1.10.0"}));

  // A base prompt gains an overlay version of its own.
  base::Result<Version> added = store_->Update("character-brief", "1.1.0", "c");
  // The scripted base lists no versions for this id, so 1.1.0 shadows nothing, and the overlay
  // gains an entry for a prompt it did not hold.
  ASSERT_TRUE(added.ok()) << added.error().message();
  EXPECT_EQ(*added, (Version{"1.1.0", "templates/character-brief-1.1.0.md", false, "draft"}));
  EXPECT_EQ(artifact("character-brief").template_file, "templates/character-brief-1.1.0.md");

  // The state after a step is compared only on success, but the latest version is checked after a
  // refusal too, which must leave it unchanged.
  struct Step {
    const char* op;
    const char* version;
    const char* error;  // "" for success
    Version after;
    const char* latest;
  };
  // The steps build on each other. Publishing 1.9.0 after 1.10.0 leaves 1.10.0 the latest, and
  // deprecating 1.10.0 falls back to 1.9.0. Version 1.2.0 is deprecated as a draft and keeps the
  // mark when published, so it is never the latest. Once 1.0.0 is deprecated as well, nothing
  // qualifies and the latest is "".
  const Step steps[] = {
      {"publish", "1.0.0", "", {"1.0.0", "templates/tone-1.0.0.md", false, "published"}, "1.0.0"},
      {"publish", "1.0.0", "tone@1.0.0: version is already published", {}, "1.0.0"},
      {"publish", "1.10.0", "", {"1.10.0", "templates/tone-1.10.0.md", false, "published"}, "1.10.0"},
      {"publish", "1.9.0", "", {"1.9.0", "templates/tone-1.9.0.md", false, "published"}, "1.10.0"},
      {"deprecate", "1.10.0", "", {"1.10.0", "templates/tone-1.10.0.md", true, "published"}, "1.9.0"},
      {"deprecate", "1.10.0", "", {"1.10.0", "templates/tone-1.10.0.md", true, "published"}, "1.9.0"},
      {"deprecate", "1.2.0", "", {"1.2.0", "templates/tone-1.2.0.md", true, "draft"}, "1.9.0"},
      {"publish", "1.2.0", "", {"1.2.0", "templates/tone-1.2.0.md", true, "published"}, "1.9.0"},
      {"deprecate", "1.9.0", "", {"1.9.0", "templates/tone-1.9.0.md", true, "published"}, "1.0.0"},
      {"deprecate", "1.0.0", "", {"1.0.0", "templates/tone-1.0.0.md", true, "published"}, ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.op) + " " + s.version);
    base::Result<Version> v =
        std::string(s.op) == "publish" ? store_->Publish("tone", s.version) : store_->Deprecate("tone", s.version);
    if (*s.error) {
      ASSERT_FALSE(v.ok());
      EXPECT_EQ(v.error().message(), s.error);
      EXPECT_TRUE(base::Is(v.error(), ErrAlreadyPublished()));
    } else {
      ASSERT_TRUE(v.ok()) << v.error().message();
      EXPECT_EQ(*v, s.after);
    }
    EXPECT_EQ(artifact("tone").version, s.latest);
  }
}

TEST(VersionOrderTest, ComparesNumbersThenBytes) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // "1.2" and "1.2.0" both read as 1, 2, 0, so the bytes decide and the shorter text comes first.
  // "1.2.3-beta" ties with 1.2.0 because "3-beta" is not a number, then wins on the byte "3". In
  // "1. 3.0" the blank spoils the second piece, which makes it 1, 0, 0 and less than 1.3.0.
  const Case cases[] = {
      {"1.2.0", "1.10.0", -1}, {"1.2", "1.2.0", -1},   {"v1.2.0", "1.2.0", 1},  {"1.2.3-beta", "1.2.0", 1},
      {"1.2.3.4", "1.2.0", 1}, {"2", "1.99.99", 1},    {"1. 3.0", "1.3.0", -1}, {"x", "0.0.0", 1},
      {"1.0.0", "1.0.0", 0},   {"1.x.5", "1.0.9", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareSemver(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign. Comparing for equality also pins the results to
    // exactly -1, 0 and 1.
    EXPECT_EQ(compareSemver(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
  // The input is unsorted: 3.0.0 drops out as a draft and 2.0.0 as deprecated, which leaves 1.5.0
  // ahead of 1.0.0.
  EXPECT_EQ(latestPublished({{"1.0.0", "", false, "published"},
                             {"3.0.0", "", false, "draft"},
                             {"2.0.0", "", true, "published"},
                             {"1.5.0", "", false, "published"}}),
            "1.5.0");
  EXPECT_EQ(latestPublished({{"1.0.0", "", false, "draft"}}), "");
}

// Two pairs of id and version that name one file: the second would rewrite
// the content of a version that exists.
TEST_F(StoreTest, AVersionNamingAnotherVersionsFileIsRefused) {
  ASSERT_TRUE(store_->Create(spec("a-b", "published text")).ok());
  ASSERT_TRUE(store_->Create(spec("a", "first")).ok());
  // Id "a" with version "b-1.0.0" gives templates/a-b-1.0.0.md, the file that "a-b" already has
  // for its 1.0.0.
  base::Result<Version> clash = store_->Update("a", "b-1.0.0", "other text");
  ASSERT_FALSE(clash.ok());
  EXPECT_TRUE(base::Is(clash.error(), ErrVersionExists()));
  EXPECT_EQ(clash.error().message(), "a@b-1.0.0: version already exists; author a new version instead of editing one");
  EXPECT_EQ(*base::ReadFile(dir_.path() + "/catalog/templates/a-b-1.0.0.md"), "published text");

  // A template that a failed save left behind names no version: it is
  // written over.
  {
    // The inner block closes the stream, so the leftover text is on disk before Update runs.
    std::ofstream orphan(dir_.path() + "/catalog/templates/a-3.0.0.md");
    orphan << "left over";
  }
  ASSERT_TRUE(store_->Update("a", "3.0.0", "three").ok());
  EXPECT_EQ(*base::ReadFile(dir_.path() + "/catalog/templates/a-3.0.0.md"), "three");
}

TEST_F(StoreTest, TheBaseIdsAreReadOnceAndKeptForFiveMinutes) {
  // The delay keeps the first list call running while the other threads arrive. One counted call
  // then shows that they waited for its answer instead of asking for themselves.
  lister_->delay = std::chrono::milliseconds(50);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([&] {
      base::Result<bool> has = base_->HasArtifact("scene-analysis");
      if (has.ok() && *has) ok++;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ok, 8);
  EXPECT_EQ(lister_->list_calls, 1);
  EXPECT_EQ(*base_->HasArtifact("character-brief"), true);
  EXPECT_EQ(*base_->HasArtifact(""), false);  // an empty id is not kept

  // At 299 seconds the old ids still answer. One more second makes 300, and at that exact age the
  // list is read again.
  now_ = base::Add(now_, std::chrono::seconds(299));
  // The new answer wraps the array in an object under "Artifacts", so this also covers the second
  // accepted shape of the list.
  lister_->list = R"({"Artifacts":[{"id":"new-prompt"}]})";
  EXPECT_FALSE(*base_->HasArtifact("new-prompt"));
  EXPECT_EQ(lister_->list_calls, 1);
  now_ = base::Add(now_, std::chrono::seconds(1));
  EXPECT_TRUE(*base_->HasArtifact("new-prompt"));
  EXPECT_EQ(lister_->list_calls, 2);

  // Version checks are never kept, and an id outside the base asks nothing.
  lister_->versions["new-prompt"] = R"({"versions":[{"version":"1.0.0"}]})";
  // The blank after the version is trimmed, but "1.0" does not match "1.0.0": the base compares
  // texts, not numbers.
  EXPECT_TRUE(*base_->HasVersion("new-prompt", "1.0.0 "));
  EXPECT_FALSE(*base_->HasVersion("new-prompt", "1.0"));
  EXPECT_FALSE(*base_->HasVersion("elsewhere", "1.0.0"));
  // Three checks make two calls, since "elsewhere" is not among the base ids and is answered
  // without asking for versions.
  EXPECT_EQ(lister_->version_calls, 2);
}

TEST_F(StoreTest, AnUnreadableOrEmptyBaseStopsAuthoringAndIsAskedAgain) {
  struct Case {
    const char* list;
    const char* error;
  };
  const Case cases[] = {
      {"[]", "check base: base catalog reported no artifacts; refusing to treat the base as empty"},
      {R"({"artifacts":[]})", "check base: base catalog reported no artifacts; refusing to treat the base as empty"},
      {"not json", "check base: parse base catalog: "},
  };
  int calls = 0;
  for (const Case& c : cases) {
    lister_->list = c.list;
    base::Result<Artifact> a = store_->Create(spec("tone", "x"));
    ASSERT_FALSE(a.ok()) << c.list;
    EXPECT_THAT(a.error().message(), ::testing::StartsWith(c.error));
    // The clock stands still, so a count that rises with each case shows that a failed or empty
    // list is not kept.
    EXPECT_EQ(lister_->list_calls, ++calls);
  }
  EXPECT_EQ(registry(), "missing");
  // Now the list is good and the version answer is cut off, which moves the failure to the second
  // question Update puts to the base.
  lister_->versions["scene-analysis"] = "{";
  lister_->list = R"([{"id":"scene-analysis"}])";
  base::Result<Version> v = store_->Update("scene-analysis", "3.0.0", "x");
  ASSERT_FALSE(v.ok());
  EXPECT_THAT(v.error().message(), HasSubstr("check base: parse base versions for \"scene-analysis\": "));
}

TEST_F(StoreTest, ARegistryReadsWithoutRegardToCaseAndKeepsWhatItDoesNotSet) {
  // The keys differ in case from the ones the store writes, "extra" belongs to no field, and the
  // prompt has no "version" of its own.
  base::WriteTree(dir_.path() + "/catalog",
                  {{"registry.json", R"({"VERSION":"1.0.0","lastupdated":"2026-01-01","extra":1,)"
                                     R"("Prompts":{"p":{"SchemaFile":"s.json","versions":[)"
                                     R"({"version":"1.0.0","file":"templates/p-1.0.0.md","Status":"published"}]}}})"},
                   {"templates/p-1.0.0.md", "old"}});
  ASSERT_TRUE(store_->Update("p", "1.1.0", "new").ok());
  Artifact p = artifact("p");
  EXPECT_EQ(p.schema_file, "s.json");
  // The file gave the prompt no version, so this value was worked out during the update: 1.0.0 is
  // published and the new 1.1.0 is a draft.
  EXPECT_EQ(p.version, "1.0.0");
  EXPECT_THAT(registry(), HasSubstr("\"lastUpdated\": \"2026-01-01\""));
  // Saving writes known fields only, so an unknown key is lost at the first change.
  EXPECT_THAT(registry(), ::testing::Not(HasSubstr("extra")));

  // A damaged registry must be an error. Read as empty, it would be replaced by the next save and
  // its prompts lost.
  base::WriteTree(dir_.path() + "/catalog", {{"registry.json", "{"}});
  auto broken = store_->List();
  ASSERT_FALSE(broken.ok());
  EXPECT_THAT(broken.error().message(), ::testing::StartsWith("parse overlay registry: "));
}

// A save stopped by a power loss at any step leaves the old registry or the
// new one.
TEST_F(StoreTest, APowerLossLeavesTheOldRegistryOrTheNew) {
  // Both registries come from real calls, so the comparison with the state after a power loss is
  // byte for byte.
  ASSERT_TRUE(store_->Create(spec("tone", "x")).ok());
  const std::string old_registry = registry();
  ASSERT_TRUE(store_->Publish("tone", "1.0.0").ok());
  const std::string new_registry = registry();
  const std::string root = dir_.path() + "/catalog";
  base::PowerLossTable t;
  t.root = root;
  // Puts the draft back, without which another Publish would fail as already published.
  t.setup = [&] { base::WriteTree(root, {{"registry.json", old_registry}, {"templates/tone-1.0.0.md", "x"}}); };
  t.op = [&] { return errorOf(store_->Publish("tone", "1.0.0")); };
  t.state = [&] { return registry(); };
  std::vector<std::string> points = base::RunPowerLossTable(t, old_registry, new_registry);
  // Guards against a table that passes without testing anything: the moment just before the rename
  // must be among the points tried.
  EXPECT_THAT(points, ::testing::Contains("step catalogRegistry.beforeRename"));
  EXPECT_GT(points.size(), 6u);
}

}  // namespace
}  // namespace zarnud::catalog
