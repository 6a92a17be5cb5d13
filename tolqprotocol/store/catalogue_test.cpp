/*
 * Checks the catalogue rows and the path functions as plain string work, with made-up roots such
 * as "/pkg" and no package on disk. The first test fixes the number, order and class totals of the
 * rows. The second takes one table through key check, path building and the mapping from path back
 * to kind, so a row added to the catalogue fails both until the counts and the table follow. The
 * remaining tests cover what valid keys cannot show: paths of no kind, keys of unusual shape and
 * layout names that are refused.
 */
#include "tolqprotocol/store/catalogue.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/store/keys.h"
#include "tolqprotocol/store/kindpaths.h"

namespace tolq {
namespace {

using storetest::TestID;

TEST(CatalogueTest, FortyFiveDistinctKindsInNameOrderByClass) {
  // The totals at the end add up to the row count, 30 + 9 + 5 + 1 = 45, so a row of some further
  // class would make one of them fall short.
  const std::vector<Registration>& rows = Catalogue();
  ASSERT_EQ(rows.size(), 45u);
  std::map<Class, int> per_class;
  for (size_t i = 0; i < rows.size(); ++i) {
    ++per_class[rows[i].write_class];
    // An empty text means that the registration is acceptable; otherwise the text says why not.
    EXPECT_EQ(RegistrationRefusal(rows[i]), "") << rows[i].kind;
    if (i > 0) {
      // Strictly less proves two things at once: the rows ascend, and no name occurs twice, since
      // equal neighbours would fail. A name sorts before its own extensions, so "story/scene"
      // precedes "story/scene-source".
      EXPECT_LT(rows[i - 1].kind, rows[i].kind);
    }
  }
  EXPECT_EQ(per_class[Class::kDurable], 30);
  EXPECT_EQ(per_class[Class::kDerived], 9);
  EXPECT_EQ(per_class[Class::kWriteOnce], 5);
  EXPECT_EQ(per_class[Class::kAppendOnly], 1);
}

// Every kind with a valid key: its class, its path and the kind that the path
// maps back to.
TEST(CatalogueTest, EveryKindsClassPathAndPathPattern) {
  // Each ID has its own prefix, so a path function that swaps two parts of a composite key, say
  // the design and the revision, gives a visibly different path.
  const std::string S = TestID("scene_", 1), C = TestID("character_", 2), L = TestID("location_", 3),
                    O = TestID("object_", 4), D = TestID("design_", 5), R = TestID("design_revision_", 6),
                    V = TestID("visual_reference_", 7), K = TestID("composition_", 8), E = TestID("edge_", 9),
                    RUN = TestID("run_", 10), AP = TestID("appear_", 11), EV = TestID("dialogue_", 12),
                    REF = TestID("ref_", 13), REL = TestID("relation_", 14), SEC = TestID("section_", 15),
                    ST = TestID("scene_take_", 16), TK = TestID("take_", 17);
  // The trailing underscore keeps these class names apart from the key strings above: R is a
  // revision ID and R_ a class.
  constexpr Class D_ = Class::kDurable, R_ = Class::kDerived, W_ = Class::kWriteOnce, A_ = Class::kAppendOnly;
  // path is relative to the package root, so the same text serves both directions: with the root
  // put in front it is the expected result of the path function, and as it stands it is the input
  // of documentKindOf.
  struct Case {
    std::string kind;
    Class cls;
    std::string key;
    std::string path;
  };
  // Kinds that exist once per package have the empty key. The visual kinds take the subject
  // directory from the prefix of the key's first segment: a key starting with a location ID goes
  // under "assets/visual/location/", one starting with an object ID under "assets/visual/object/".
  const std::vector<Case> cases = {
      {"analysis/character", R_, C, "analysis/character/" + C + "/character.json"},
      {"analysis/location", R_, L, "analysis/location/" + L + "/location.json"},
      {"analysis/scene", R_, S, "analysis/scene/" + S + "/scene.json"},
      {"assets/character-appearance", D_, C, "assets/characters/" + C + "/appearance.json"},
      {"assets/character-casting", D_, C, "assets/characters/" + C + "/casting.json"},
      {"assets/visual-design-revision", D_, L + "/" + D + "/" + R,
       "assets/visual/location/" + L + "/designs/" + D + "/revisions/" + R + ".json"},
      {"assets/visual-design-selection", D_, O + "/" + D,
       "assets/visual/object/" + O + "/designs/" + D + "/selection.json"},
      {"assets/visual-reference", D_, O + "/" + V, "assets/visual/object/" + O + "/references/" + V + ".json"},
      {"composition", D_, K, "story/composition/" + K + ".json"},
      {"feedback/signals", A_, "", "feedback/signals.jsonl"},
      {"feedback/state", R_, "", "feedback/state.json"},
      {"graph/assertion", W_, E, "graph/assertion/" + E + ".json"},
      {"graph/context", W_, "", "graph/context.json"},
      {"graph/correction", W_, E, "graph/correction/" + E + ".json"},
      {"graph/observation", W_, RUN, "graph/observation/" + RUN + ".json"},
      {"graph/run", W_, RUN, "graph/run/" + RUN + ".json"},
      {"info", D_, "", "info.json"},
      {"layout", R_, "final cut", "layouts/final cut.json"},
      {"media", D_, "", "media.json"},
      {"package-stage", R_, "", "package-stage.json"},
      {"story", D_, "", "story/story.json"},
      {"story/character", D_, C, "story/character/" + C + "/character.json"},
      {"story/character-registry", D_, "", "story/character/registry.json"},
      {"story/consolidation", R_, "", "story/consolidation.json"},
      {"story/entity-appearance", D_, AP, "story/entity/appearance/" + AP + ".json"},
      {"story/event", D_, EV, "story/event/" + EV + "/event.json"},
      {"story/ledger", D_, "", "story/ledger.json"},
      {"story/location", D_, L, "story/location/" + L + "/location.json"},
      {"story/location-appearance", D_, AP, "story/location/appearance/" + AP + ".json"},
      {"story/location-redirects", D_, "", "story/location/redirects.json"},
      {"story/location-registry", D_, "", "story/location/registry.json"},
      {"story/object", D_, O, "story/object/" + O + "/object.json"},
      {"story/object-appearance", D_, AP, "story/object/appearance/" + AP + ".json"},
      {"story/object-registry", D_, "", "story/object/registry.json"},
      {"story/reference", D_, REF, "story/reference/" + REF + ".json"},
      {"story/relation-candidate", D_, REL, "story/relation/candidate/" + REL + ".json"},
      {"story/scene", D_, S, "story/scene/" + S + "/scene.json"},
      {"story/scene-source", R_, "", "story/scene-source.json"},
      {"story/scene-take", D_, S + "/" + ST, "story/scene/" + S + "/audio/" + ST + ".json"},
      {"story/scene-take-selection", D_, S, "story/scene/" + S + "/audio/selection.json"},
      {"story/screenplay", R_, "", "story/screenplay.json"},
      {"story/section", D_, SEC, "story/section/" + SEC + "/section.json"},
      {"story/stage1-scene-result", D_, S, "story/stage1/scene/" + S + ".json"},
      {"story/voice-take", D_, EV + "/" + TK, "story/event/" + EV + "/audio/" + TK + ".json"},
      {"story/voice-take-selection", D_, EV, "story/event/" + EV + "/audio/selection.json"},
  };
  ASSERT_EQ(cases.size(), Catalogue().size());
  std::set<std::string> seen;
  for (const Case& c : cases) {
    // Finds the row by a linear search and returns a copy; names are distinct, so the first match
    // is the only one.
    std::optional<Registration> reg = [&]() -> std::optional<Registration> {
      for (const Registration& r : Catalogue()) {
        if (r.kind == c.kind) return r;
      }
      return std::nullopt;
    }();
    // Has to stop the test rather than just record a failure, because the checks below dereference
    // reg.
    ASSERT_TRUE(reg) << c.kind;
    seen.insert(c.kind);
    EXPECT_EQ(reg->write_class, c.cls) << c.kind;
    EXPECT_FALSE(reg->schema.empty()) << c.kind;
    base::Error key_err = validateKey(c.key, *reg);
    EXPECT_FALSE(key_err) << c.kind << ": " << key_err.message();
    EXPECT_EQ(reg->path("/pkg", c.key), "/pkg/" + c.path) << c.kind;
    // Tried against the whole catalogue, so this also shows that no neighbouring pattern claims
    // the path: "story/character/registry.json" must give the registry, not a character.
    EXPECT_EQ(documentKindOf(c.path), std::optional<Kind>(c.kind)) << c.path;
  }
  // With the size check above the loop this proves full coverage: as many distinct names as there
  // are rows, each found in the catalogue, leave no row untested.
  EXPECT_EQ(seen.size(), cases.size());
}

TEST(DocumentKindOfTest, PathsOfNoKind) {
  const std::string S = TestID("scene_", 1);
  // The plain literals are wrapped in std::string because the loop deduces one element type for
  // the whole list, and the concatenated entries are already std::string.
  for (const std::string& path : {
           std::string("notes.txt"),
           std::string("editing.json"),
           "story/scene/" + S + "/extra.json",
           std::string("story/scene/x/scene.json"),                // the key prefix is part of the pattern
           std::string("story/composition/composition_a/b.json"),  // "*" never crosses "/"
           std::string("history/format.json"),
           std::string("/story/story.json"),
           std::string(""),
       }) {
    EXPECT_EQ(documentKindOf(path), std::nullopt) << path;
  }
  // The pattern's "*" takes any run of bytes, the empty one included.
  EXPECT_EQ(documentKindOf("story/scene/scene_/scene.json"), std::optional<Kind>("story/scene"));
  // Two kinds share this audio directory. The take pattern requires the "scene_take_" prefix,
  // which "selection" lacks, so the file belongs to the selection kind alone.
  EXPECT_EQ(documentKindOf("story/scene/" + S + "/audio/selection.json"),
            std::optional<Kind>("story/scene-take-selection"));
}

// Feeds the path functions keys that validation might refuse, to fix what they do by themselves. A
// wrong number of segments gives an empty path, not an error.
TEST(KindPathsTest, ShapesBeyondAJoin) {
  const std::string S = TestID("scene_", 1), ST = TestID("scene_take_", 2);
  struct Case {
    std::string got, want;
  };
  // Traced: "e/t/u" is cut into the event "e" and the take "t/u", whose slash stays in the path.
  // In "character_1/d/v" the word before the underscore is a known subject, so it becomes a
  // directory above the full ID; "thing" is not known, so "thing_x" stands alone.
  const std::vector<Case> cases = {
      // A take key is cut at its first "/".
      {SceneTakePath("/r", S + "/" + ST), "/r/story/scene/" + S + "/audio/" + ST + ".json"},
      {VoiceTakePath("/r", "e/t/u"), "/r/story/event/e/audio/t/u.json"},
      // Visual keys need their number of segments; an unknown subject word
      // drops out of the path.
      {visualReferencePath("/r", "character_x"), ""},
      {visualReferencePath("/r", "a/b/c"), ""},
      {visualReferencePath("/r", "thing_x/ref"), "/r/assets/visual/thing_x/references/ref.json"},
      {visualReferencePath("/r", "character/ref"), "/r/assets/visual/character/references/ref.json"},
      {visualDesignSelectionPath("/r", "a/b/c"), ""},
      {visualDesignRevisionPath("/r", "a/b"), ""},
      {visualDesignRevisionPath("/r", "character_1/d/v"),
       "/r/assets/visual/character/character_1/designs/d/revisions/v.json"},
      // Each "/" of an observation key is a directory level.
      {graphObservationDocPath("/r", "kind/a-b-run"), "/r/graph/observation/kind/a-b-run.json"},
      {graphContextDocPath("/r"), "/r/graph/context.json"},
      {LayoutPath("/r", "draft"), "/r/layouts/draft.json"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(KindPathsTest, LayoutNameRule) {
  struct Case {
    std::string name;
    std::string want;  // "" for a usable name
  };
  // The rule looks at the first byte for the dot, so ".hidden" is refused just like "..". The
  // message quotes the name with escapes: the three bytes of a\b appear with two backslashes,
  // which the source literal writes as four. Spaces, colons and non-ASCII letters are accepted.
  const std::vector<Case> cases = {
      {"", "tolq: tolq: invalid entity ID: layout is addressed by name and no name was given"},
      {"act/one", "tolq: tolq: invalid entity ID: layout name \"act/one\" has a path separator"},
      {"a\\b", "tolq: tolq: invalid entity ID: layout name \"a\\\\b\" has a path separator"},
      {".hidden",
       "tolq: tolq: invalid entity ID: layout name \".hidden\" begins with a dot; a dot segment resolves to a "
       "directory rather than a profile"},
      {"..",
       "tolq: tolq: invalid entity ID: layout name \"..\" begins with a dot; a dot segment resolves to a "
       "directory rather than a profile"},
      {"final cut", ""},
      {"Fassung: zwei é", ""},
  };
  for (const Case& c : cases) {
    base::Error err = validateLayoutName(c.name);
    // No error has an empty message, so this one comparison covers accepted and refused names
    // alike.
    EXPECT_EQ(err.message(), c.want) << c.name;
    if (err) {
      EXPECT_TRUE(base::Is(err, ErrInvalidEntityID()));
    }
  }
}

}  // namespace
}  // namespace tolq
