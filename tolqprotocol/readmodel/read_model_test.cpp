/*
 * Writes small story packages to disk, reads them back with ReadModel or ReadModelFor, and checks
 * the model, its incomplete entries or the error. A test takes a fixture Story, changes its files,
 * index or composition, calls Store to encode the latter two again, and writes or commits the
 * result under a temporary directory before reading. Missing scene, section and event documents
 * must still give a model, with incomplete entries, while a missing index, an unclear choice of
 * composition or an ended context must give an error and no model. The last tests call the id,
 * word and error helpers directly.
 */
#include "tolqprotocol/readmodel/read_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "base/context.h"
#include "base/error.h"
#include "base/forwarding_fs_testing.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/readmodel/readmodel_testing.h"

namespace tolq {
namespace {

namespace fs = std::filesystem;
using readmodeltest::Story;

const fs::path kTestdata = fs::path(ZARNU_TESTDATA_DIR);

// googletest constructs a new fixture object for each test, so every test has its own directory
// and nothing one test writes reaches another.
class ReadModelTest : public ::testing::Test {
 protected:
  void SetUp() override { readmodeltest::BindTypes(); }
  const std::string& root() const { return dir_.path(); }
  base::ScopedTempDir dir_;
};

// The model's bytes against the golden file name in testdata; with
// ZARNU_UPDATE_GOLDEN set the file is written instead.
void ExpectGolden(const Model& model, const std::string& name) {
  base::Result<std::string> got = jsonx::MarshalIndent(model, "  ");
  // An ASSERT in this helper returns from the helper alone, so the calling test goes on after a
  // failure here.
  ASSERT_TRUE(got.ok()) << got.error().message();
  const fs::path path = kTestdata / name;
  // Only the variable's presence is tested, so even an empty value switches to writing. The
  // function then returns before the comparison, and such a run proves nothing about the bytes.
  if (std::getenv("ZARNU_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << *got << "\n";
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::stringstream want;
  want << in.rdbuf();
  // The newline written after the model in update mode has to be added here too, or a freshly
  // written file would not compare equal.
  EXPECT_EQ(*got + "\n", want.str());
}

// Returns a pointer into m, good as long as m lives and its scenes are not changed, or null when
// no scene has the id.
const ModelScene* FindScene(const Model& m, const std::string& id) {
  for (const ModelScene& s : m.scenes) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

// Keeps the scene's own order and any repeats, so comparing with a list of ids checks order as
// well as membership.
std::vector<std::string> EventIDs(const ModelScene& s) {
  std::vector<std::string> ids;
  for (const ModelEvent& e : s.events) ids.push_back(e.id);
  return ids;
}

TEST_F(ReadModelTest, CommittedStoryMatchesGoldenBytes) {
  Story s = readmodeltest::MakeStory();
  base::Error committed = readmodeltest::CommitFiles(root(), s.files, 1);
  ASSERT_FALSE(committed) << committed.message();
  base::Result<Model> m = ReadModel(base::Background(), root());
  ASSERT_TRUE(m.ok()) << m.error().message();
  ExpectGolden(*m, "story_model.json");
  // Equal packages give equal bytes, and ReadModelFor with the one id is
  // ReadModel.
  base::Result<Model> again = ReadModelFor(base::Background(), root(), s.comp);
  ASSERT_TRUE(again.ok()) << again.error().message();
  // Marshalled text is compared rather than the structs, so a difference in the order of entries
  // or in how an empty map is encoded counts too.
  EXPECT_EQ(*jsonx::Marshal(*again), *jsonx::Marshal(*m));
}

TEST_F(ReadModelTest, StoryWithMissingDocumentsMatchesGoldenBytes) {
  // No ledger; a missing section, scene document and event, one scene
  // sequenced but not indexed and one indexed but not sequenced.
  Story s = readmodeltest::MakeStory();
  // These three are erased from the file map while the composition still names them, so each is
  // looked for and not found.
  s.files.erase(readmodeltest::SectionPath(s.dock_section));
  s.files.erase(readmodeltest::ScenePath(s.scene2));
  s.files.erase(readmodeltest::EventPath(s.synopsis));
  // scene1 drops out of the index but keeps its segment, and scene number 9 is indexed without a
  // segment. scene2 stays in both, with its document gone.
  s.index.scenes = {s.scene2, readmodeltest::ID("scene_", 9)};
  s.Store();
  readmodeltest::WriteFiles(root(), s.files);
  base::Result<Model> m = ReadModel(base::Background(), root());
  ASSERT_TRUE(m.ok()) << m.error().message();
  ExpectGolden(*m, "incomplete_model.json");
}

// One edge case: a change to the fixture story and what the model shows.
struct EdgeCase {
  std::string name;
  // Runs on the fixture before it is written. A change to index or composition must end with
  // Store, or the files keep the old encoding.
  std::function<void(Story&)> change;
  // Gets the story after the change, so it can name the ids the change used. An ASSERT in it
  // leaves that check alone, and the loop goes on to the next case.
  std::function<void(const Story&, const Model&)> check;
};

// A scene of the given text as the fixture's second scene, replacing its
// one event's text.
std::function<void(Story&)> SecondSceneText(std::string text) {
  // The lambda holds its own copy of text, so it can outlive this call. It replaces the whole
  // document, which also drops the fixture's centered flag and emphasis span, and needs no Store
  // because index and composition still name the same id.
  return [text](Story& s) {
    Event e;
    e.id = s.action2;
    e.text = text;
    s.files[readmodeltest::EventPath(s.action2)] = readmodeltest::Encode(e);
  };
}

std::vector<EdgeCase> EdgeCases() {
  return {
      {"deleted event file", [](Story& s) { s.files.erase(readmodeltest::EventPath(s.dialogue2)); },
       [](const Story& s, const Model& m) {
         ASSERT_EQ(m.scenes.size(), 2u);
         EXPECT_EQ(m.scenes[0].id, s.scene1);
         EXPECT_EQ(m.scenes[1].id, s.scene2);
         // The missing event leaves no gap: the ids close up, and the text below joins the three
         // remaining events with newlines, without an empty line.
         EXPECT_EQ(EventIDs(m.scenes[0]), (std::vector<std::string>{s.action1, s.dialogue1, s.dialogue3}));
         EXPECT_EQ(m.scenes[0].text, "Fog rolls  over the\tpier.\nIt's late.\nNever.");
         // 5 words of action1, 2 of dialogue1 and 1 of dialogue3 make 8. mara keeps one of her two
         // lines and its 2 words.
         EXPECT_EQ(m.scenes[0].word_count, 8);
         EXPECT_EQ(m.scenes[0].dialogue.at(s.mara), 1);
         EXPECT_EQ(m.scenes[0].words.at(s.mara), 2);
         EXPECT_EQ(m.segments[2].events.size(), 3u);
         ASSERT_EQ(m.incomplete.size(), 1u);
         EXPECT_EQ(m.incomplete[0].id, s.dialogue2);
         EXPECT_EQ(m.incomplete[0].reason, "document not found");
       }},
      {"missing info document", [](Story& s) { s.files.erase("info.json"); },
       [](const Story&, const Model& m) {
         // A missing info.json costs the title and is not reported as incomplete, unlike a missing
         // scene, section or event document.
         EXPECT_EQ(m.title, "");
         EXPECT_TRUE(m.incomplete.empty());
       }},
      {"empty index story id",
       [](Story& s) {
         // With no id in the index the model takes the composition's. info.json still holds story
         // number 1, so seeing number 7 shows which document the id came from.
         s.index.story_id.clear();
         s.composition.story_id = readmodeltest::ID("story_", 7);
         s.Store();
       },
       [](const Story&, const Model& m) { EXPECT_EQ(m.story_id, readmodeltest::ID("story_", 7)); }},
      {"scene sequenced but not indexed",
       [](Story& s) {
         s.index.scenes = {s.scene2};
         s.Store();
       },
       [](const Story& s, const Model& m) {
         ASSERT_EQ(m.scenes.size(), 1u);
         EXPECT_EQ(m.scenes[0].id, s.scene2);
         EXPECT_EQ(m.scenes[0].index, 0);  // no gap in the indexes
         const ModelSegment& seg = m.segments[2];
         // The segment of the unindexed scene keeps its place, kind and scene_id, so later
         // positions do not shift: scene2's segment is still at 3 though its scene index is now 0.
         EXPECT_EQ(seg.kind, "scene");
         EXPECT_EQ(seg.position, 2);
         EXPECT_EQ(seg.scene_id, s.scene1);
         EXPECT_EQ(seg.label, "");
         EXPECT_TRUE(seg.events.empty());
         EXPECT_EQ(m.segments[3].position, 3);
         ASSERT_EQ(m.incomplete.size(), 1u);
         EXPECT_EQ(m.incomplete[0].id, s.scene1);
         EXPECT_EQ(m.incomplete[0].reason, "sequenced by the composition but not indexed");
       }},
      {"scene indexed but not sequenced",
       [](Story& s) {
         // Put first in the index and paired with a missing event of the last segment, so the
         // order of the entries shows that unsequenced scenes come after the whole composition,
         // not where the index has them.
         s.index.scenes.insert(s.index.scenes.begin(), readmodeltest::ID("scene_", 9));
         s.files.erase(readmodeltest::EventPath(s.action2));
         s.Store();
       },
       [](const Story& s, const Model& m) {
         EXPECT_EQ(m.scenes.size(), 2u);
         EXPECT_EQ(FindScene(m, readmodeltest::ID("scene_", 9)), nullptr);
         // After every segment's entries.
         ASSERT_EQ(m.incomplete.size(), 2u);
         EXPECT_EQ(m.incomplete[0].id, s.action2);
         EXPECT_EQ(m.incomplete[1].id, readmodeltest::ID("scene_", 9));
         EXPECT_EQ(m.incomplete[1].reason, "indexed but not sequenced by the composition");
       }},
      {"missing scene document", [](Story& s) { s.files.erase(readmodeltest::ScenePath(s.scene1)); },
       [](const Story& s, const Model& m) {
         ASSERT_EQ(m.scenes.size(), 2u);
         // Slugline, location and segment label come from the scene document and are empty without
         // it. The events have documents of their own, so all four remain, with mara's 2 lines.
         EXPECT_EQ(m.scenes[0].slugline, "");
         EXPECT_EQ(m.scenes[0].location_id, "");
         EXPECT_EQ(m.scenes[0].events.size(), 4u);
         EXPECT_EQ(m.scenes[0].dialogue.at(s.mara), 2);
         EXPECT_EQ(m.segments[2].label, "");
         ASSERT_EQ(m.incomplete.size(), 1u);
         EXPECT_EQ(m.incomplete[0].id, s.scene1);
         EXPECT_EQ(m.incomplete[0].reason, "document not found");
       }},
      {"missing section document", [](Story& s) { s.files.erase(readmodeltest::SectionPath(s.act)); },
       [](const Story& s, const Model& m) {
         // Level 0 stands for a section whose document was not read; the fixture's two sections
         // have levels 1 and 2.
         EXPECT_EQ(m.segments[0].level, 0);
         EXPECT_EQ(m.segments[0].label, "");
         EXPECT_EQ(m.segments[1].level, 2);
         // The unread section is left out of the scene's sections, while the one after it still
         // counts.
         EXPECT_EQ(m.scenes[0].section_ids, (std::vector<std::string>{s.dock_section}));
         ASSERT_EQ(m.incomplete.size(), 1u);
         EXPECT_EQ(m.incomplete[0].id, s.act);
       }},
      {"undecodable event", [](Story& s) { s.files[readmodeltest::EventPath(s.dialogue3)] = "{\"id\": 3}\n"; },
       [](const Story& s, const Model& m) {
         // The event's id is a number where a string is needed, so decoding fails. The event is
         // dropped like a missing one, but the reason carries the decoding error.
         EXPECT_EQ(m.scenes[0].events.size(), 3u);
         // dialogue3 was owen's one line, so he disappears from the map and from characters
         // instead of staying with a zero.
         EXPECT_EQ(m.scenes[0].dialogue.count(s.owen), 0u);
         EXPECT_EQ(m.scenes[0].characters, (std::vector<std::string>{s.mara}));
         ASSERT_EQ(m.incomplete.size(), 1u);
         EXPECT_EQ(m.incomplete[0].id, s.dialogue3);
         EXPECT_TRUE(m.incomplete[0].reason.starts_with("tolq: decoding ")) << m.incomplete[0].reason;
       }},
      {"scene without events",
       [](Story& s) {
         // Segment 3 is scene2's. Its event is still in the files and in the index, but without a
         // placement it does not reach the scene.
         s.composition.segments[3].events.clear();
         s.Store();
       },
       [](const Story&, const Model& m) {
         const ModelScene& sc = m.scenes[1];
         EXPECT_EQ(sc.text, "");
         EXPECT_EQ(sc.word_count, 0);
         EXPECT_EQ(sc.page_count, 0.0);
         EXPECT_EQ(sc.duration_ms, 0);
         EXPECT_TRUE(sc.characters.empty() && sc.dialogue.empty() && sc.words.empty());
         // An empty map has to come out as an object, not as null.
         EXPECT_EQ(*jsonx::Marshal(sc.dialogue), "{}");
       }},
      {"250 words",
       [](Story& s) {
         std::string text;
         // Every third separator is U+3000 and the others are plain spaces. Were U+3000 not a
         // separator, 83 pairs would run together and the count would be 167.
         for (int i = 0; i < 250; ++i) text += i == 0 ? "w" : (i % 3 == 0 ? "\u3000w" : " w");
         SecondSceneText(text)(s);
       },
       [](const Story&, const Model& m) {
         EXPECT_EQ(m.scenes[1].word_count, 250);
         // 250 words make one page, and one page lasts 60000 ms.
         EXPECT_EQ(m.scenes[1].page_count, 1.0);
         EXPECT_EQ(m.scenes[1].duration_ms, 60000);
       }},
      {"one word", SecondSceneText("  Silence.\n"),
       [](const Story&, const Model& m) {
         EXPECT_EQ(m.scenes[1].word_count, 1);
         // 1 / 250 is 0.004 of a page, and 0.004 of 60000 ms is 240: a short scene is not rounded
         // up to a whole page.
         EXPECT_EQ(m.scenes[1].page_count, 0.004);
         EXPECT_EQ(m.scenes[1].duration_ms, 240);
         EXPECT_EQ(*jsonx::Marshal(m.scenes[1].page_count), "0.004");
       }},
      {"event placed in a section segment is missing",
       [](Story& s) { s.files.erase(readmodeltest::EventPath(s.synopsis)); },
       [](const Story& s, const Model& m) {
         // Events placed under a section are read like those of a scene, and a missing one is
         // reported the same way.
         EXPECT_TRUE(m.segments[1].events.empty());
         ASSERT_EQ(m.incomplete.size(), 1u);
         EXPECT_EQ(m.incomplete[0].id, s.synopsis);
       }},
  };
}

TEST_F(ReadModelTest, EdgeCases) {
  for (const EdgeCase& c : EdgeCases()) {
    SCOPED_TRACE(c.name);
    Story s;
    base::Result<Model> m = readmodeltest::ReadChangedStory(c.change, &s);
    // A failed read ends the whole test, later cases included, since check needs a model to look
    // at.
    ASSERT_TRUE(m.ok()) << m.error().message();
    c.check(s, *m);
  }
}

// Scenes, segments and incomplete entries of a story far larger than the
// fixture come out in composition order, as an in-order read finds them:
// a scene's own document before its events, the segments' entries before
// the scenes left unsequenced, those before the profiles'. Two reads give
// the same bytes.
TEST_F(ReadModelTest, LargeStoryKeepsCompositionOrder) {
  // 64 segments with 5 events each place 320 events. There are no sections, so a scene's index and
  // its segment's position are the same number.
  Story s = readmodeltest::MakeLargeStory(64, 7);
  std::vector<IncompleteRead> want;
  int n = 0;
  for (const Segment& seg : s.composition.segments) {
    ++n;
    // Erases the scene documents 5, 10 and so on up to 60, 12 in all. The entry goes into want
    // before those of the segment's events, which is the order the read must keep.
    if (n % 5 == 0) {
      s.files.erase(readmodeltest::ScenePath(seg.scene_id));
      want.push_back({seg.scene_id, "document not found"});
    }
    for (size_t k = 0; k < seg.events.size(); ++k) {
      // The erased event moves from segment to segment: the fifth in segment 2, the second in
      // segment 5, the first in segment 6, and none in segments 1 and 7, where n + k meets no
      // multiple of 6.
      if ((n + static_cast<int>(k)) % 6 == 0) {
        s.files.erase(readmodeltest::EventPath(seg.events[k].id));
        want.push_back({seg.events[k].id, "document not found"});
      }
    }
  }
  const std::string unsequenced = readmodeltest::ID("scene_", 900);
  s.index.scenes.push_back(unsequenced);
  want.push_back({unsequenced, "indexed but not sequenced by the composition"});
  s.files.erase(readmodeltest::CharacterProfilePath(s.index.characters[2]));
  want.push_back({s.index.characters[2], "document not found"});
  s.Store();
  readmodeltest::WriteFiles(root(), s.files);

  base::Result<Model> m = ReadModel(base::Background(), root());
  ASSERT_TRUE(m.ok()) << m.error().message();
  // Asserted before the loop, which indexes incomplete by want's range.
  ASSERT_EQ(m->incomplete.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(m->incomplete[i].id, want[i].id) << i;
    EXPECT_EQ(m->incomplete[i].reason, want[i].reason) << i;
  }
  ASSERT_EQ(m->scenes.size(), s.composition.segments.size());
  ASSERT_EQ(m->segments.size(), s.composition.segments.size());
  int64_t lines = 0;
  for (size_t i = 0; i < m->scenes.size(); ++i) {
    EXPECT_EQ(m->scenes[i].id, s.composition.segments[i].scene_id);
    EXPECT_EQ(m->scenes[i].index, static_cast<int64_t>(i));
    EXPECT_EQ(m->segments[i].position, static_cast<int64_t>(i));
    // This holds for the 12 scenes without a document too, where both are empty.
    EXPECT_EQ(m->segments[i].label, m->scenes[i].slugline);
    for (const auto& [id, count] : m->scenes[i].dialogue) lines += count;
  }
  int64_t spoken = 0;
  for (const ModelCharacter& c : m->characters) spoken += c.dialogue_lines;
  // Each spoken line that was read must count once for its speaker, so the characters' totals add
  // up to the scenes', with the erased dialogue in neither.
  EXPECT_EQ(spoken, lines);
  base::Result<Model> again = ReadModel(base::Background(), root());
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(*jsonx::Marshal(*again), *jsonx::Marshal(*m));
}

TEST_F(ReadModelTest, IndexAndCompositionFailuresReturnNoModel) {
  Story s = readmodeltest::MakeStory();
  const std::string second = readmodeltest::ID("composition_", 2);
  Composition other = s.composition;
  other.id = second;
  // The second composition runs scene2 before scene1 and has no section segments, so a read of it
  // can be told by its order and its empty section_ids.
  other.segments = {s.composition.segments[3], s.composition.segments[2]};
  s.files[readmodeltest::CompositionPath(second)] = readmodeltest::Encode(other);
  s.index.compositions = {second, s.comp};
  s.Store();
  readmodeltest::WriteFiles(root(), s.files);

  base::Result<Model> two = ReadModel(base::Background(), root());
  ASSERT_FALSE(two.ok());
  EXPECT_TRUE(base::Is(two.error(), ErrNotConform()));
  // The ids are listed in the order of the index, here the second composition before the first.
  EXPECT_EQ(two.error().message(), "tolq: document does not conform: the package holds 2 compositions (" + second +
                                       ", " + s.comp + "); name one with ReadModelFor");
  base::Result<Model> first = ReadModelFor(base::Background(), root(), s.comp);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->scenes[0].id, s.scene1);
  base::Result<Model> reordered = ReadModelFor(base::Background(), root(), second);
  ASSERT_TRUE(reordered.ok()) << reordered.error().message();
  ASSERT_EQ(reordered->scenes.size(), 2u);
  EXPECT_EQ(reordered->scenes[0].id, s.scene2);
  EXPECT_EQ(reordered->scenes[0].index, 0);
  EXPECT_TRUE(reordered->scenes[0].section_ids.empty());

  // Composition number 3 has no document. That is an error and not an incomplete entry, because
  // without a composition there is no order to build a model in.
  base::Result<Model> missing = ReadModelFor(base::Background(), root(), readmodeltest::ID("composition_", 3));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(base::Is(missing.error(), ErrNotFound()));
  EXPECT_TRUE(missing.error().message().starts_with("tolq: the model read needs the composition: "))
      << missing.error().message();

  // Both composition files stay on disk, but the read goes by the index, which now names none.
  s.index.compositions.clear();
  s.Store();
  readmodeltest::WriteFiles(root(), s.files);
  base::Result<Model> none = ReadModel(base::Background(), root());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(),
            "tolq: document does not conform: the package holds no composition, so there is no order to read in");

  // Removed directly because WriteFiles adds and overwrites but does not delete; erasing it from
  // the map would leave the old file in place.
  fs::remove(fs::path(root()) / readmodeltest::IndexPath());
  // The unary plus turns both lambdas into function pointers of one type, without which the braced
  // list would have no common element type. The root is an argument because a lambda with captures
  // has no such conversion.
  for (auto read : {+[](const std::string& r) { return ReadModel(base::Background(), r); },
                    +[](const std::string& r) {
                      return ReadModelFor(base::Background(), r, readmodeltest::ID("composition_", 1));
                    }}) {
    base::Result<Model> no_index = read(root());
    ASSERT_FALSE(no_index.ok());
    EXPECT_TRUE(base::Is(no_index.error(), ErrNotFound()));
    EXPECT_TRUE(no_index.error().message().starts_with("tolq: the model read needs the index: "))
        << no_index.error().message();
  }
}

// Ends a context when a file whose path holds needle is first opened, as a
// client that goes away part-way through a read would.
class CancelAtOpen final : public base::ForwardingFileSystem {
 public:
  CancelAtOpen(std::string needle, base::CancelFunc cancel) : needle_(std::move(needle)), cancel_(std::move(cancel)) {}

  base::Result<base::File> Open(const std::string& path, int flags, mode_t mode) override {
    // The context ends before the open is forwarded, so the file itself can still be opened and it
    // is the read that has to notice.
    seen(path);
    return ForwardingFileSystem::Open(path, flags, mode);
  }
  base::Result<base::File> OpenAt(const base::File& dir, const std::string& name, int flags, mode_t mode) override {
    // A document may be opened by a name relative to a directory handle instead of a path, so both
    // ways are watched.
    seen(name);
    return ForwardingFileSystem::OpenAt(dir, name, flags, mode);
  }

 private:
  void seen(const std::string& path) {
    // A substring is enough because document paths contain the id, as a directory or a file name.
    // cancel_ runs at every match, not just the first.
    if (path.find(needle_) != std::string::npos) cancel_();
  }
  const std::string needle_;
  const base::CancelFunc cancel_;
};

TEST_F(ReadModelTest, AReadWhoseContextEndsPartWayIsAnErrorNeverAModel) {
  const Story s = readmodeltest::MakeStory();
  struct Case {
    const char* what;
    bool committed;
    std::string needle;  // the file at whose opening the context ends
  };
  const Case cases[] = {
      {"plain package, at the second scene's event", false, s.action2},
      {"plain package, at the last identity", false, s.lantern},
      {"committed package, during the committed read", true, s.action2},
      {"committed package, at a profile", true, s.owen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    base::ScopedTempDir dir;
    if (c.committed) {
      ASSERT_FALSE(readmodeltest::CommitFiles(dir.path(), s.files, 1));
    } else {
      readmodeltest::WriteFiles(dir.path(), s.files);
    }
    // An uninterrupted read first shows that the package has nothing missing, and gives the bytes
    // the last read has to match.
    base::Result<Model> whole = ReadModel(base::Background(), dir.path());
    ASSERT_TRUE(whole.ok()) << whole.error().message();
    EXPECT_TRUE(whole->incomplete.empty());
    auto [ctx, cancel] = base::WithCancel(base::Background());
    CancelAtOpen fs(c.needle, cancel);
    // The lambda is called at once so that use ends with it: only the interrupted read goes
    // through the cancelling file system.
    base::Result<Model> cut = [&] {
      base::ScopedFileSystemForTesting use(fs);
      return ReadModel(ctx, dir.path());
    }();
    // Keeps a case from passing without testing anything: had the read not opened the file, the
    // context would still be live.
    ASSERT_TRUE(ctx.Done()) << "the read opened " << c.needle;
    ASSERT_FALSE(cut.ok()) << "a model with " << cut->incomplete.size() << " incomplete entries";
    EXPECT_TRUE(base::Is(cut.error(), base::ErrCanceled())) << cut.error().message();
    // Nothing of the cut read stays: the next read is whole.
    base::Result<Model> after = ReadModel(base::Background(), dir.path());
    ASSERT_TRUE(after.ok()) << after.error().message();
    EXPECT_EQ(*jsonx::Marshal(*after), *jsonx::Marshal(*whole));
  }
}

TEST(ReadModelStepsTest, EventKindByPrefix) {
  // An id needs a known prefix and 26 characters of the ULID alphabet after it. The cases with an
  // empty kind fail on the prefix note_, on a length of 25, on the letter U, which that alphabet
  // leaves out, and on an empty id.
  const std::string ulid(26, '1');
  const struct {
    std::string id, kind;
  } cases[] = {
      {"action_" + ulid, "action"},     {"dialogue_" + ulid, "dialogue"},         {"transition_" + ulid, "transition"},
      {"lyric_" + ulid, "lyric"},       {"synopsis_" + ulid, "synopsis"},         {"note_" + ulid, ""},
      {"action_" + ulid.substr(1), ""}, {"dialogue_" + std::string(26, 'U'), ""}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(eventKind(c.id), c.kind) << c.id;
}

TEST(ReadModelStepsTest, WordsAreRunsOfNonWhiteSpace) {
  const struct {
    std::string text;
    int64_t words;
  } cases[] = {
      {"", 0},
      {" \t\n ", 0},
      {"one", 1},
      {"  two  words\n", 2},
      {"no\u00a0break", 2},         // U+00A0 is White_Space
      {"next\u0085line", 2},        // so is U+0085
      {"ideo\u3000graphic", 2},     // and U+3000
      {"zero\u200bwidth", 1},       // U+200B is not
      {"caf\xc3\xa9 \xff bad", 3},  // an ill-formed byte is a character
  };
  for (const auto& c : cases) EXPECT_EQ(countWords(c.text), c.words) << c.text;
}

TEST(ReadModelStepsTest, LoadReason) {
  // Not-found is recognised through the wrapping and replaced by a fixed text without the path;
  // the other error keeps its whole message.
  EXPECT_EQ(loadReason(base::Errorf("tolq: story/scene at x: %w", ErrNotFound())), "document not found");
  EXPECT_EQ(loadReason(base::Error::New("tolq: decoding x: bad")), "tolq: decoding x: bad");
}

}  // namespace
}  // namespace tolq
