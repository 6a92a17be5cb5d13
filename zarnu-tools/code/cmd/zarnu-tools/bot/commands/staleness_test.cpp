/*
 * Pins the exact text of the staleness report and the behaviour of the scene prompt resolver. The
 * report tests build verdicts by hand, print them into a capturing writer and compare whole
 * strings, so a changed space, blank line or row order fails them. The domain flag is tested by
 * itself, because its wording depends on the flag, the time and the stale count together. The
 * resolver test swaps the function that opens the registry and checks when a resolver comes back
 * at all.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/staleness.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "zarnu-tools/code/src/bot/mockregistry.h"
#include "zarnu-tools/code/src/common/logging/capture_testing.h"

namespace tools::botcmd::commands {
namespace {

using tools::bot::EntityState;
using tools::bot::SceneState;

// Reasons and details are filled in step, so detail i belongs to reason i and the report can print
// them as a pair. The index is zero-based, as in the id: index 1 gives "scene_1" but prints as
// "scene 2".
SceneState scene(int64_t index, const std::string& slug, bool analyzed, std::vector<std::string> reasons = {}) {
  SceneState s;
  s.scene_id = "scene_" + std::to_string(index);
  s.index = index;
  s.slugline = slug;
  s.analyzed = analyzed;
  for (const std::string& r : reasons) {
    s.reasons.push_back(r);
    s.details.push_back("because " + r);
  }
  return s;
}

// Details start with "since" here and "because" for scenes, so an expected string shows which kind
// of verdict a line came from.
EntityState entity(const std::string& name, bool analyzed, std::vector<std::string> reasons = {}) {
  EntityState e;
  e.entity_id = "id_" + name;
  e.name = name;
  e.analyzed = analyzed;
  for (const std::string& r : reasons) {
    e.reasons.push_back(r);
    e.details.push_back("since " + r);
  }
  return e;
}

std::string text(const sceneStaleness& s, const std::optional<entityStateMap>& e, bool stale_only) {
  logging::CaptureWriter w;
  writeStalenessText(w, s, e, stale_only);
  return w.Text();
}

TEST(StalenessTextTest, ScenesEntitiesAndHint) {
  sceneStaleness s;
  // One scene per verdict: current, stale and unanalysed. Index 11 prints as 12, which checks that
  // a two-digit number takes up one space of the padding and keeps the sluglines aligned; its
  // empty slugline leaves the padding at the end of the line.
  s.scenes = {scene(0, "INT. HALL - DAY", true), scene(1, "EXT. ROOF - NIGHT", true, {"scene text changed"}),
              scene(11, "", false)};
  entityStateMap e;
  // ANNA and CORA appear in the counts alone (3 total, 1 stale, 1 unanalysed); BEN gets a block,
  // with a line for each of the two reasons.
  e["character"] = {entity("ANNA", true), entity("BEN", true, {"evidence changed", "prompt version changed"}),
                    entity("CORA", false)};
  // A kind that is present but has no entities must print nothing, not a row of zeros.
  e["location"] = {};
  const std::string full = text(s, e, false);
  EXPECT_EQ(full,
            "\n3 scenes \u2014 1 stale, 1 unanalysed\n\n"
            "  scene 1    INT. HALL - DAY\n      current\n"
            "  scene 2    EXT. ROOF - NIGHT\n      scene text changed \u2014 because scene text changed\n"
            "  scene 12   \n      not analysed yet\n"
            "\n"
            "  characters \u2014 3 total, 1 stale, 1 unanalysed\n"
            "    BEN\n"
            "        evidence changed \u2014 since evidence changed\n"
            "        prompt version changed \u2014 since prompt version changed\n"
            "\n"
            "  Re-analyse with: zarnu-tools bot analyze-all-scenes --refresh-stale <tolq>\n\n");
  // The stale-only form drops the blocks of scenes 1 and 12 but still counts them in the heading.
  // The entity part is the same in both forms.
  EXPECT_EQ(text(s, e, true),
            "\n3 scenes \u2014 1 stale, 1 unanalysed\n\n"
            "  scene 2    EXT. ROOF - NIGHT\n      scene text changed \u2014 because scene text changed\n"
            "\n"
            "  characters \u2014 3 total, 1 stale, 1 unanalysed\n"
            "    BEN\n"
            "        evidence changed \u2014 since evidence changed\n"
            "        prompt version changed \u2014 since prompt version changed\n"
            "\n"
            "  Re-analyse with: zarnu-tools bot analyze-all-scenes --refresh-stale <tolq>\n\n");
  // No entity rows at all, nothing stale and nothing listed.
  sceneStaleness current;
  current.scenes = {scene(0, "INT. HALL - DAY", true)};
  // With no stale scene the re-analyse hint goes too, leaving the heading and the blank lines.
  EXPECT_EQ(text(current, std::nullopt, true), "\n1 scenes \u2014 0 stale, 0 unanalysed\n\n\n");
  EXPECT_EQ(text(sceneStaleness{}, std::nullopt, false), "\n0 scenes \u2014 0 stale, 0 unanalysed\n\n\n");
}

TEST(StalenessTextTest, DomainFlag) {
  struct Case {
    bool flagged;
    base::Time since;
    int stale;
    std::string want;
  };
  const std::string note =
      "    No scene fingerprint has moved. An element mutation changes scene\n"
      "    elements without changing the scene text that fingerprints hash, so\n"
      "    treat this flag as authoritative over the per-scene verdicts below.\n";
  const base::Time at{1735787045, 500, 0};  // 2025-01-02T03:04:05Z and a fraction
  // Unflagged prints nothing even with a time given. Flagged with 0 stale scenes adds the note;
  // flagged with 2 leaves it out, as the scenes already show the change. The fraction of a second
  // does not reach the printed time.
  const Case cases[] = {
      {false, at, 0, ""},
      {true, at, 0,
       "  \u26a0 the analysis domain is flagged stale (since 2025-01-02T03:04:05Z, via TOLQ mutation triggers)\n" +
           note + "\n"},
      {true, base::Time{}, 2,
       "  \u26a0 the analysis domain is flagged stale (since time unknown, via TOLQ mutation triggers)\n\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    writeDomainFlag(&out, c.flagged, c.since, c.stale);
    EXPECT_EQ(out, c.want);
  }
}

// The gates' resolver: the registry through the dependency table, each
// position's prompt; none when the registry does not open.
TEST(StalenessTest, CurrentScenePrompt) {
  CommandContext cc;
  EXPECT_FALSE(currentScenePrompt(base::Background(), &cc)) << "an empty table opens no registry";
  EXPECT_FALSE(currentScenePrompt(base::Background(), nullptr));
  auto deps = std::make_shared<Dependencies>();
  int opened = 0;
  // Counts the openings through a reference to the local, so the function must not be called after
  // this test ends.
  deps->OpenRegistry = [&]() -> base::Result<std::shared_ptr<tools::bot::PromptRegistry>> {
    ++opened;
    return std::shared_ptr<tools::bot::PromptRegistry>(std::make_shared<tools::bot::MockPromptRegistry>());
  };
  // The context shares the table rather than copying it, so replacing OpenRegistry further down
  // also takes effect through cc.
  cc.Deps = deps;
  tools::bot::ScenePromptResolverFunc resolve = currentScenePrompt(base::Background(), &cc);
  ASSERT_TRUE(resolve);
  tools::bot::SceneInput first;
  first.index = 0;
  const tools::bot::PromptFingerprint f = resolve(first, 3);
  EXPECT_FALSE(f.id.empty());
  EXPECT_EQ(f.hash.rfind("sha256:", 0), 0u) << f.hash;
  EXPECT_EQ(resolve(first, 3), f);
  // Two resolutions after one opening: the resolver keeps the registry it was built with.
  EXPECT_EQ(opened, 1);
  deps->OpenRegistry = []() -> base::Result<std::shared_ptr<tools::bot::PromptRegistry>> {
    return base::Error::New("no prompts here");
  };
  // A failed opening gives an empty function rather than an error, so callers must test it before
  // calling.
  EXPECT_FALSE(currentScenePrompt(base::Background(), &cc));
}

}  // namespace
}  // namespace tools::botcmd::commands
