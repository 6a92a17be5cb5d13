#include "tolqprotocol/library.h"

#include <mutex>

#include "tolqprotocol/analysis.h"
#include "tolqprotocol/catalogue.h"
#include "tolqprotocol/composition.h"
#include "tolqprotocol/consolidation.h"
#include "tolqprotocol/doctype.h"
#include "tolqprotocol/event.h"
#include "tolqprotocol/feedback_state.h"
#include "tolqprotocol/info.h"
#include "tolqprotocol/layout.h"
#include "tolqprotocol/ledger.h"
#include "tolqprotocol/media_registry.h"
#include "tolqprotocol/name_registry.h"
#include "tolqprotocol/package_stage.h"
#include "tolqprotocol/scene_document.h"
#include "tolqprotocol/screenplay.h"
#include "tolqprotocol/section_document.h"
#include "tolqprotocol/signal_event.h"
#include "tolqprotocol/story_index.h"

namespace tolq {

namespace {

// Every document type of the library, bound to its catalogue row. A type
// joins this list when it is written.
void BindDocumentTypes() {
  BindDocumentType<Ledger>("story/ledger");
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
  BindDocumentType<StoryIndex>("story");
  BindDocumentType<Composition>("composition");
  BindDocumentType<SceneDocument>("story/scene");
  BindDocumentType<SectionDocument>("story/section");
  BindDocumentType<Event>("story/event");
  BindDocumentType<Story>("story/screenplay");
  BindDocumentType<CharacterRegistry>("story/character-registry");
  BindDocumentType<LocationRegistry>("story/location-registry");
}

}  // namespace

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    EnsureCatalogueRegistered();
    BindDocumentTypes();
  });
}

}  // namespace tolq
