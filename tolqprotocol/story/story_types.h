// The binding of the story folder's document types to their catalogue rows
// (store/doctype.h): info, media registry, package stage, analyses, layout,
// feedback, consolidation report, story index, compositions, scenes,
// sections, events, the screenplay view and the name registries. The
// library's start-up (library.h) calls it once after binding the ledger;
// tests of this folder pass it to the store's test binding.
#ifndef TOLQPROTOCOL_STORY_STORY_TYPES_H_
#define TOLQPROTOCOL_STORY_STORY_TYPES_H_

namespace tolq {

// Binds every story document type to its row. Not idempotent: a type bound
// twice aborts the program, so call it once per process.
void BindStoryDocumentTypes();

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORY_STORY_TYPES_H_
