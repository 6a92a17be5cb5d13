#include "tolqprotocol/library.h"

#include <mutex>

#include "tolqprotocol/claims/claim_types.h"
#include "tolqprotocol/entity/entity_types.h"
#include "tolqprotocol/entity/object_names.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/store/catalogue.h"
#include "tolqprotocol/store/doctype.h"
#include "tolqprotocol/story/story_types.h"
#include "tolqprotocol/transaction/recovery.h"

namespace tolq {

namespace {

// Every document type of the library, bound to its catalogue row: the
// ledger, the story documents, the claims on the screenplay text, then the
// entity model.
void BindDocumentTypes() {
  BindDocumentType<Ledger>("story/ledger");
  BindStoryDocumentTypes();
  BindClaimDocumentTypes();
  BindEntityDocumentTypes();
}

}  // namespace

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A missing Unicode table stops the program here, before any object
    // name is normalised.
    ensureObjectNameTables();
    EnsureCatalogueRegistered();
    BindDocumentTypes();
    // Guarded ordinary writes recover interrupted story transactions first.
    InstallStoryTransactionRecovery();
  });
}

}  // namespace tolq
