#include "tolqprotocol/media/media_library.h"

#include "tolqprotocol/draft/commit_slots.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/media/casting.h"
#include "tolqprotocol/media/scene_take.h"
#include "tolqprotocol/media/take_checks.h"
#include "tolqprotocol/media/voice_take.h"
#include "tolqprotocol/store/doctype.h"

namespace tolq {

void BindMediaDocumentTypes() {
  BindDocumentType<VoiceTake>("story/voice-take");
  BindDocumentType<VoiceTakeSelection>("story/voice-take-selection");
  BindDocumentType<SceneTake>("story/scene-take");
  BindDocumentType<SceneTakeSelection>("story/scene-take-selection");
  BindDocumentType<CharacterCasting>("assets/character-casting");
  BindDocumentType<CharacterAppearance>("assets/character-appearance");
}

void InstallMediaChecks() {
  RegisterStagingCheck(bindTakeDocument);
  RegisterDraftCheck(CommitSlot::kTakeSelections,
                     [](const StoryDataDraft& draft) { return validateVoiceTakeSelections(draft.files); });
}

}  // namespace tolq
