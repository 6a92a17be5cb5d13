/*
 * Ties each C++ document type of the story folder to the catalogue row named by its kind string.
 * The function is one flat run of registrations, made at start-up before documents of these types
 * are handled. A second run in the same process would bind the types again and abort.
 */
#include "tolqprotocol/story/story_types.h"

#include "tolqprotocol/store/doctype.h"
#include "tolqprotocol/story/analysis.h"
#include "tolqprotocol/story/composition.h"
#include "tolqprotocol/story/consolidation.h"
#include "tolqprotocol/story/event.h"
#include "tolqprotocol/story/feedback_state.h"
#include "tolqprotocol/story/info.h"
#include "tolqprotocol/story/layout.h"
#include "tolqprotocol/story/media_registry.h"
#include "tolqprotocol/story/name_registry.h"
#include "tolqprotocol/story/package_stage.h"
#include "tolqprotocol/story/scene_document.h"
#include "tolqprotocol/story/screenplay_view.h"
#include "tolqprotocol/story/section_document.h"
#include "tolqprotocol/story/signal_event.h"
#include "tolqprotocol/story/story_index.h"

namespace tolq {

// A type joins this list when it is written.
void BindStoryDocumentTypes() {
  BindDocumentType<Info>("info");
  BindDocumentType<MediaRegistry>("media");
  BindDocumentType<PackageStageRecord>("package-stage");
  BindDocumentType<SceneAnalysis>("analysis/scene");
  BindDocumentType<CharacterAnalysis>("analysis/character");
  BindDocumentType<LocationAnalysis>("analysis/location");
  BindDocumentType<Layout>("layout");
  BindDocumentType<SignalEvent>("feedback/signals");
  BindDocumentType<FeedbackState>("feedback/state");
  BindDocumentType<ConsolidationReport>("story/consolidation");
  // The plain "story" row belongs to the index, the package's table of contents.
  BindDocumentType<StoryIndex>("story");
  BindDocumentType<Composition>("composition");
  BindDocumentType<SceneDocument>("story/scene");
  BindDocumentType<SectionDocument>("story/section");
  BindDocumentType<Event>("story/event");
  // The type called Story is the screenplay view, not the index; swapping the two strings would
  // bind each type to the other's row.
  BindDocumentType<Story>("story/screenplay");
  BindDocumentType<CharacterRegistry>("story/character-registry");
  BindDocumentType<LocationRegistry>("story/location-registry");
}

}  // namespace tolq
