// The generic draft operations on the committed two-scene package: their
// refusals, the overwrite refusal for decided claims of every kind, staging
// a list at once, the asset operations and the committed draft.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "tolqprotocol/claims/claims_testing.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/store/doctype.h"
#include "tolqprotocol/story/analysis.h"
#include "tolqprotocol/story/event.h"
#include "tolqprotocol/story/info.h"

namespace tolq {
namespace {

using claimstest::Encode;
using drafttest::TwoScenePackage;
using storetest::TestID;

std::string Msg(const base::Error& err) { return err ? err.message() : ""; }

const std::string kNC = "tolq: document does not conform: ";
const std::string kWC = "tolq: operation is not permitted for this document's write class: ";

// A stand-in for the kinds whose types come later.
template <int N>
struct Stand {
  std::string id;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("id", &Stand::id)});
    return *d;
  }
  base::Error Validate() const { return base::Error(); }
};
using RedirectsStand = Stand<1>;  // "story/location-redirects"
using ObjectStand = Stand<2>;     // "story/object"
using AssertionStand = Stand<3>;  // "graph/assertion" (write-once)

class DraftOpsTest : public ::testing::Test {
 public:
  void SetUp() override {
    static std::once_flag once;
    std::call_once(once, [] {
      drafttest::BindTypes();
      BindDocumentType<RedirectsStand>("story/location-redirects");
      BindDocumentType<ObjectStand>("story/object");
      BindDocumentType<AssertionStand>("graph/assertion");
    });
    ASSERT_TRUE(pkg_.import().ok()) << pkg_.import().error().message();
    base::Result<std::unique_ptr<StoryDataDraft>> d = BeginStoryDataDraft(ctx_, pkg_.root());
    ASSERT_TRUE(d.ok()) << d.error().message();
    draft_ = std::move(*d);
  }

  // Puts a decided copy of a claim into the draft, as a decision would.
  template <class T>
  void Decide(const std::string& path, T rec) {
    rec.status = "refused";
    rec.decision_seq = 1;
    draft_->files[path] = Encode(rec);
  }

  const base::Context ctx_ = base::Background();
  TwoScenePackage pkg_;
  std::unique_ptr<StoryDataDraft> draft_;
};

TEST_F(DraftOpsTest, StagingRefusals) {
  const claimstest::TwoScene& s = pkg_.story();
  const std::string annaPath = "story/entity/appearance/" + s.anna.id + ".json";
  const std::string wallPath = "story/location/appearance/" + s.wall.id + ".json";
  const std::string shePath = "story/reference/" + s.she.id + ".json";
  struct Case {
    const char* name;
    std::function<base::Error(DraftOpsTest&)> stage;
    std::string want;
    const base::Error* sentinel;
  } cases[] = {
      {"location redirects",
       [](DraftOpsTest& t) { return StageStoryDocument(t.ctx_, t.draft_.get(), "", RedirectsStand{}); },
       kNC + "story/location-redirects requires a specialized story transaction", &ErrNotConform()},
      {"object profile",
       [](DraftOpsTest& t) { return StageStoryDocument(t.ctx_, t.draft_.get(), TestID("object_", 1), ObjectStand{}); },
       kNC + "object identity changes require a decision-linked transaction", &ErrNotConform()},
      {"graph assertion",
       [](DraftOpsTest& t) { return StageStoryDocument(t.ctx_, t.draft_.get(), TestID("edge_", 1), AssertionStand{}); },
       kWC + "graph/assertion requires a specialized story transaction operation", &ErrWriteClass()},
      {"the ledger", [](DraftOpsTest& t) { return StageStoryDocument(t.ctx_, t.draft_.get(), "", Ledger{}); },
       kWC + "story/ledger requires a specialized story transaction operation", &ErrWriteClass()},
      {"scene analysis outside the snapshot",
       [&](DraftOpsTest& t) { return StageStoryDocument(t.ctx_, t.draft_.get(), s.scene1, SceneAnalysis{}); },
       kWC + "analysis/scene is outside the Stage 1 snapshot", &ErrWriteClass()},
      {"bound entity appearance",
       [&](DraftOpsTest& t) {
         EntityAppearance a = s.anna;
         a.id = TestID("appear_", 7);
         a.status = "bound";
         a.character_id = TestID("character_", 2);
         a.decision_seq = 1;
         return StageStoryDocument(t.ctx_, t.draft_.get(), a.id, a);
       },
       kNC + "terminal entity appearance requires a linked decision", &ErrNotConform()},
      {"pending over a refused entity appearance",
       [&](DraftOpsTest& t) {
         t.Decide(annaPath, s.anna);
         return StageStoryDocument(t.ctx_, t.draft_.get(), s.anna.id, s.anna);
       },
       kNC + "terminal entity appearance requires a decision-linked correction", &ErrNotConform()},
      {"pending over a refused location appearance",
       [&](DraftOpsTest& t) {
         t.Decide(wallPath, s.wall);
         return StageStoryDocument(t.ctx_, t.draft_.get(), s.wall.id, s.wall);
       },
       kNC + "terminal location appearance requires a decision-linked correction", &ErrNotConform()},
      {"pending over a refused reference",
       [&](DraftOpsTest& t) {
         t.Decide(shePath, s.she);
         return StageStoryDocument(t.ctx_, t.draft_.get(), s.she.id, s.she);
       },
       kNC + "terminal reference requires a decision-linked correction", &ErrNotConform()},
      {"location appearance under another key",
       [&](DraftOpsTest& t) { return StageStoryDocument(t.ctx_, t.draft_.get(), TestID("appear_", 8), s.wall); },
       kNC + "location appearance ID differs from its path key", &ErrNotConform()},
      {"refused location appearance",
       [&](DraftOpsTest& t) {
         LocationAppearance l = s.wall;
         l.status = "refused";
         l.decision_seq = 1;
         return StageStoryDocument(t.ctx_, t.draft_.get(), l.id, l);
       },
       kNC + "terminal location appearance requires a linked ledger decision and outcome", &ErrNotConform()},
      {"reference under another key",
       [&](DraftOpsTest& t) { return StageStoryDocument(t.ctx_, t.draft_.get(), TestID("ref_", 8), s.she); },
       kNC + "terminal reference requires a linked decision", &ErrNotConform()},
      {"ungrounded pending appearance",
       [&](DraftOpsTest& t) {
         EntityAppearance a = s.anna;
         a.scene_id = s.scene2;
         return StageStoryDocument(t.ctx_, t.draft_.get(), a.id, a);
       },
       kNC + "source line 3 does not belong to scene " + TestID("scene_", 2), &ErrNotConform()},
  };
  for (const Case& c : cases) {
    SetUp();  // a fresh draft for each case
    const StoryFileMap before = draft_->files;
    base::Error err = c.stage(*this);
    EXPECT_EQ(Msg(err), c.want) << c.name;
    EXPECT_TRUE(base::Is(err, *c.sentinel)) << c.name;
    if (std::string_view(c.name).rfind("pending over", 0) != 0) {
      EXPECT_EQ(draft_->files, before) << c.name << ": nothing is stored on a failure";
    }
  }
}

TEST_F(DraftOpsTest, StagingAPendingClaimAndPreservingInfoKeys) {
  const claimstest::TwoScene& s = pkg_.story();
  LocationAppearance l = s.wall;
  l.proposed_location_id = TestID("location_", 4);
  l.proposed_display_name = "Walled garden";
  ASSERT_EQ(Msg(StageStoryDocument(ctx_, draft_.get(), l.id, l)), "");
  EXPECT_EQ(draft_->files.at("story/location/appearance/" + l.id + ".json"), Encode(l));

  std::string with_extra = draft_->files.at("info.json");
  with_extra.insert(1, "\"extraKey\":1,");
  draft_->files["info.json"] = with_extra;
  base::Result<Info> info = ReadStoryDraftDocument<Info>(draft_.get(), "");
  ASSERT_TRUE(info.ok()) << info.error().message();
  info->title = "Three Rooms";
  ASSERT_EQ(Msg(StageStoryDocument(ctx_, draft_.get(), "", *info)), "");
  EXPECT_NE(draft_->files.at("info.json").str().find("\"extraKey\""), std::string::npos);
}

// Staging a list at once (of one kind or mixed) leaves what staging it one
// document after another leaves: the same files, the same first failure at the same index,
// the documents before it staged and none after.
TEST_F(DraftOpsTest, StagingManyDocumentsAtOnceMatchesStagingThemOneByOne) {
  const claimstest::TwoScene& s = pkg_.story();
  base::Result<Event> action1 = ReadStoryDraftDocument<Event>(draft_.get(), s.action1);
  base::Result<Event> action2 = ReadStoryDraftDocument<Event>(draft_.get(), s.action2);
  ASSERT_TRUE(action1.ok() && action2.ok());
  auto edited = [](Event ev, const std::string& text) {
    ev.text = text;
    ev.source_lines.reset();
    return ev;
  };
  std::vector<Event> fresh;  // new events, enough to be spread over the workers
  for (uint64_t n = 1; n <= 40; ++n) {
    Event ev;
    ev.id = TestID("action_", 100 + n);
    ev.text = "Line " + std::to_string(n) + ".";
    fresh.push_back(ev);
  }
  struct Case {
    const char* name;
    std::vector<Event> docs;
    std::string want;  // the error, "" for none
  } cases[] = {
      {"stored and new events", fresh, ""},
      {"an event without text stops the list", fresh, kNC + "event " + fresh[20].id + " has no text"},
      {"one event twice: the second is prepared over the first", {}, ""},
  };
  cases[0].docs.insert(cases[0].docs.begin(), edited(*action1, "Anna runs."));
  cases[0].docs.push_back(edited(*action2, "Bob waits."));
  cases[1].docs[20].text.clear();
  cases[2].docs = {edited(*action1, "Anna runs."), fresh[0], edited(*action1, "Anna walks.")};
  for (const Case& c : cases) {
    std::vector<std::string> keys;
    for (const Event& ev : c.docs) keys.push_back(ev.id);
    SetUp();
    size_t want_failed = 0;
    base::Error one_by_one;
    for (size_t i = 0; i < c.docs.size() && !one_by_one; ++i) {
      one_by_one = StageStoryDocument(ctx_, draft_.get(), keys[i], c.docs[i]);
      want_failed = i;
    }
    const StoryFileMap sequential = draft_->files;
    SetUp();
    size_t failed = 0;
    base::Error at_once = StageStoryDocuments(ctx_, draft_.get(), keys, c.docs, &failed);
    EXPECT_EQ(Msg(at_once), c.want) << c.name;
    EXPECT_EQ(Msg(at_once), Msg(one_by_one)) << c.name;
    if (at_once) {
      EXPECT_EQ(failed, want_failed) << c.name;
    }
    EXPECT_EQ(draft_->files, sequential) << c.name;
  }

  // Kinds mixed in one list: each stored copy and check of its own kind.
  for (bool refused : {false, true}) {
    Event bad = fresh[1];
    if (refused) bad.text.clear();
    SetUp();
    base::Result<Info> info = ReadStoryDraftDocument<Info>(draft_.get(), "");
    ASSERT_TRUE(info.ok());
    info->title = "Three Rooms";
    Event ev = edited(*action1, "Anna runs.");
    ASSERT_EQ(Msg(StageStoryDocument(ctx_, draft_.get(), ev.id, ev)), "");
    ASSERT_EQ(Msg(StageStoryDocument(ctx_, draft_.get(), "", *info)), "");
    const std::string want = Msg(StageStoryDocument(ctx_, draft_.get(), bad.id, bad));
    const StoryFileMap sequential = draft_->files;
    SetUp();
    StoryDocumentList list;
    list.Add(ev.id, ev);
    list.Add("", *info);
    list.Add(bad.id, bad);
    size_t failed = 0;
    EXPECT_EQ(Msg(StageStoryDocumentList(ctx_, draft_.get(), list, &failed)), want);
    EXPECT_EQ(failed, refused ? 2u : 0u);
    EXPECT_EQ(draft_->files, sequential);
  }

  // A decided claim in the list refuses its pending copy in its turn.
  SetUp();
  Decide("story/location/appearance/" + s.wall.id + ".json", s.wall);
  size_t failed = 0;
  EXPECT_EQ(Msg(StageStoryDocuments(ctx_, draft_.get(), {s.wall.id}, std::vector<LocationAppearance>{s.wall}, &failed)),
            kNC + "terminal location appearance requires a decision-linked correction");
  EXPECT_EQ(failed, 0u);
  EXPECT_EQ(
      Msg(StageStoryDocuments(ctx_, draft_.get(), {s.wall.id, s.wall.id}, std::vector<LocationAppearance>{s.wall})),
      kNC + "2 keys for 1 story documents");
}

TEST_F(DraftOpsTest, ReadsAndRemovals) {
  const claimstest::TwoScene& s = pkg_.story();
  EXPECT_EQ(Msg(ReadStoryDraftDocument<Ledger>(draft_.get(), "").error()),
            kWC + "story/ledger is outside the Stage 1 snapshot");
  const std::string absent = TestID("ref_", 9);
  EXPECT_EQ(Msg(ReadStoryDraftDocument<Reference>(draft_.get(), absent).error()),
            "tolq: story/reference/" + absent + ".json: tolq: document not found");
  EXPECT_EQ(Msg(RemoveStoryDraftDocument<Reference>(draft_.get(), absent)),
            "tolq: story/reference/" + absent + ".json: tolq: document not found");
  EXPECT_EQ(Msg(RemoveStoryDraftDocument<RedirectsStand>(draft_.get(), "")),
            kNC + "story/location-redirects requires a specialized story transaction");

  Decide("story/location/appearance/" + s.wall.id + ".json", s.wall);
  EXPECT_EQ(Msg(RemoveStoryDraftDocument<LocationAppearance>(draft_.get(), s.wall.id)),
            kNC + "terminal location appearance removal requires a decision-linked correction");
  Decide("story/entity/appearance/" + s.anna.id + ".json", s.anna);
  EXPECT_EQ(Msg(RemoveStoryDraftDocument<EntityAppearance>(draft_.get(), s.anna.id)),
            kNC + "terminal entity appearance removal requires a decision-linked correction");
  draft_->files["story/entity/appearance/" + s.anna.id + ".json"] = "{";
  EXPECT_EQ(Msg(RemoveStoryDraftDocument<EntityAppearance>(draft_.get(), s.anna.id))
                .rfind(kNC + "decode entity appearance story/entity/appearance/" + s.anna.id + ".json: ", 0),
            0u);
  // A decided reference may be removed.
  Reference bound = s.she;
  bound.status = "bound";
  bound.referent_id = TestID("character_", 2);
  bound.decision_seq = 1;
  draft_->files["story/reference/" + s.she.id + ".json"] = Encode(bound);
  EXPECT_EQ(Msg(RemoveStoryDraftDocument<Reference>(draft_.get(), s.she.id)), "");
  EXPECT_EQ(draft_->files.count("story/reference/" + s.she.id + ".json"), 0u);
}

TEST_F(DraftOpsTest, Assets) {
  EXPECT_EQ(Msg(draft_->SetAsset("assets/character/x.json", "{}")),
            kNC + "invalid story asset path \"assets/character/x.json\"");
  EXPECT_EQ(Msg(draft_->SetAsset("story/rain.wav", "x")), kNC + "invalid story asset path \"story/rain.wav\"");
  EXPECT_EQ(Msg(draft_->RemoveAsset("assets/x.json")), kNC + "asset path cannot be removed \"assets/x.json\"");
  EXPECT_EQ(Msg(draft_->RemoveAsset("assets/audio/none.wav")), "");
  std::string bytes = "RIFF";
  ASSERT_EQ(Msg(draft_->SetAsset(drafttest::kAudioPath, bytes)), "");
  bytes[0] = 'X';  // the draft holds its own copy
  EXPECT_EQ(draft_->files.at(drafttest::kAudioPath), "RIFF");
  EXPECT_EQ(draft_->carried.count(drafttest::kAudioPath), 0u);
  ASSERT_EQ(Msg(draft_->RemoveAsset(drafttest::kAudioPath)), "");
  EXPECT_EQ(draft_->files.count(drafttest::kAudioPath), 0u);
}

TEST_F(DraftOpsTest, CommittedDraftRefusesEverything) {
  base::Result<Info> info = ReadStoryDraftDocument<Info>(draft_.get(), "");
  ASSERT_TRUE(info.ok());
  info->title = "Renamed";
  ASSERT_EQ(Msg(StageStoryDocument(ctx_, draft_.get(), "", *info)), "");
  base::Result<LedgerChange> c = draft_->Commit(ctx_, drafttest::Change(2, "authoredEdit"));
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->seq, 2);
  const std::string want = kNC + "story-data draft is absent or already committed";
  EXPECT_EQ(Msg(ReadStoryDraftDocument<Info>(draft_.get(), "").error()), want);
  EXPECT_EQ(Msg(draft_->SetAsset(drafttest::kAudioPath, "x")), want);
  EXPECT_EQ(Msg(draft_->Commit(ctx_, drafttest::Change(3, "authoredEdit")).error()), want);
  EXPECT_EQ(Msg(ReadStoryDraftDocument<Info>(nullptr, "").error()), want);
}

}  // namespace
}  // namespace tolq
