#include "tolqprotocol/entity/entity_testing.h"

#include <mutex>

#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/entity/entity_types.h"

namespace entitytest {

void BindTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    drafttest::BindTypes();
    tolq::BindEntityDocumentTypes();
  });
}

}  // namespace entitytest
