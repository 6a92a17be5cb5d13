#include "tolqprotocol/draft/draft_testing.h"

#include <mutex>

#include "base/context.h"
#include "tolqprotocol/claims/claim_types.h"
#include "tolqprotocol/claims/scene_source.h"
#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/store/doctype.h"
#include "tolqprotocol/story/composition.h"
#include "tolqprotocol/story/event.h"
#include "tolqprotocol/story/scene_document.h"
#include "tolqprotocol/story/screenplay_view.h"
#include "tolqprotocol/story/story_index.h"
#include "tolqprotocol/story/story_types.h"

namespace drafttest {

using namespace tolq;
using tolq::storetest::TestID;

void BindTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    BindDocumentType<Ledger>("story/ledger");
    BindStoryDocumentTypes();
    BindClaimDocumentTypes();
  });
}

LedgerChange Change(uint64_t n, std::string_view kind) {
  LedgerChange c;
  c.id = TestID("change_", n);
  c.at = "2026-01-02T03:04:05Z";
  c.kind = std::string(kind);
  c.actor = "ana";
  return c;
}

namespace {

template <class T>
base::Error stageFile(const base::Context& ctx, StoryDataDraft* draft, const claimstest::TwoScene& s,
                      const std::string& path, std::string_view key) {
  T doc;
  if (base::Error err = jsonx::Unmarshal(s.files.at(path), &doc)) return err;
  return StageStoryDocument(ctx, draft, key, doc);
}

}  // namespace

base::Error StageTwoScene(const base::Context& ctx, StoryDataDraft* draft, const claimstest::TwoScene& s,
                          const Info& info) {
  draft->files["text.fountain"] = s.files.at("text.fountain");
  if (base::Error err = StageStoryDocument(ctx, draft, "", info)) return err;
  if (base::Error err = stageFile<StoryIndex>(ctx, draft, s, "story/story.json", "")) return err;
  if (base::Error err = stageFile<Story>(ctx, draft, s, "story/screenplay.json", "")) return err;
  if (base::Error err = stageFile<SceneSourceMap>(ctx, draft, s, "story/scene-source.json", "")) return err;
  for (const std::string& id : {s.scene1, s.scene2}) {
    if (base::Error err = stageFile<SceneDocument>(ctx, draft, s, "story/scene/" + id + "/scene.json", id)) return err;
  }
  for (const std::string& id : {s.action1, s.dialogue1, s.action2}) {
    if (base::Error err = stageFile<Event>(ctx, draft, s, "story/event/" + id + "/event.json", id)) return err;
  }
  if (base::Error err =
          stageFile<Composition>(ctx, draft, s, "story/composition/" + s.composition + ".json", s.composition)) {
    return err;
  }
  if (base::Error err = draft->SetAsset(kAudioPath, std::string(4096, '\x7f'))) return err;
  if (base::Error err = StageStoryDocument(ctx, draft, s.anna.id, s.anna)) return err;
  if (base::Error err = StageStoryDocument(ctx, draft, s.wall.id, s.wall)) return err;
  return StageStoryDocument(ctx, draft, s.she.id, s.she);
}

TwoScenePackage::TwoScenePackage() : s_(claimstest::MakeTwoScene()), import_(base::Errorf("not imported")) {
  BindTypes();
  info_.id = s_.story_id;
  info_.title = "Two Rooms";
  info_.created_at = "2026-01-01T00:00:00Z";
  info_.updated_at = "2026-01-01T00:00:00Z";
  const base::Context ctx = base::Background();
  base::Result<std::unique_ptr<StoryDataDraft>> draft = BeginStoryDataDraft(ctx, pkg_.root());
  if (!draft.ok()) {
    import_ = draft.error();
    return;
  }
  if (base::Error err = StageTwoScene(ctx, draft->get(), s_, info_)) {
    import_ = err;
    return;
  }
  import_ = (*draft)->Commit(ctx, Change(1, "import"));
}

base::Error ShiftText(tolq::StoryDataDraft* draft, const std::string& prefix, int64_t shift,
                      const std::function<void(std::string&)>& edit) {
  std::string text = prefix + draft->files.at("text.fountain").str();
  if (edit) edit(text);
  tolq::SceneSourceMap map;
  if (base::Error err = jsonx::Unmarshal(draft->files.at("story/scene-source.json").str(), &map)) return err;
  if (map.scenes) {
    for (tolq::SceneSourceEntry& e : *map.scenes) {
      e.heading_line += shift;
      e.end_line += shift;
      for (tolq::SceneLineRange& r : e.content_ranges) {
        r.start_line += shift;
        r.end_line += shift;
      }
    }
  }
  map.source_hash = tolq::SourceDigest(text);
  draft->files["text.fountain"] = text;
  draft->files["story/scene-source.json"] = claimstest::Encode(map);
  return base::Error();
}

}  // namespace drafttest
