/*
 * Connects the media types and checks to the document store and the draft through process-wide
 * registrations. Nothing is validated here; the installed functions run later, when drafts are
 * staged and committed.
 */
#include "tolqprotocol/media/media_library.h"

#include "tolqprotocol/draft/commit_slots.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/media/casting.h"
#include "tolqprotocol/media/scene_take.h"
#include "tolqprotocol/media/take_checks.h"
#include "tolqprotocol/media/visual_design.h"
#include "tolqprotocol/media/visual_reference.h"
#include "tolqprotocol/media/voice_take.h"
#include "tolqprotocol/store/doctype.h"

namespace tolq {

// Each type is tied to one catalogue name, and a new document type of this folder needs its own
// line here.
void BindMediaDocumentTypes() {
  BindDocumentType<VoiceTake>("story/voice-take");
  BindDocumentType<VoiceTakeSelection>("story/voice-take-selection");
  BindDocumentType<SceneTake>("story/scene-take");
  BindDocumentType<SceneTakeSelection>("story/scene-take-selection");
  BindDocumentType<CharacterCasting>("assets/character-casting");
  BindDocumentType<CharacterAppearance>("assets/character-appearance");
  BindDocumentType<VisualReference>("assets/visual-reference");
  BindDocumentType<VisualDesignRevision>("assets/visual-design-revision");
  BindDocumentType<VisualDesignSelection>("assets/visual-design-selection");
}

// The staging check stands apart from the others, which each take a named commit slot.
void InstallMediaChecks() {
  RegisterStagingCheck(bindTakeDocument);
  RegisterDraftCheck(CommitSlot::kVisualReferences, validateVisualReferences);
  RegisterDraftCheck(CommitSlot::kVisualDesigns, validateVisualDesigns);
  RegisterDraftCheck(CommitSlot::kTakeSelections,
                     [](const StoryDataDraft& draft) { return validateVoiceTakeSelections(draft.files); });
}

}  // namespace tolq
