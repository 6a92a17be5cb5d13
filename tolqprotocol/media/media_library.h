// The start-up of the media folder: binds its document types (takes,
// selections, castings, appearances, visual references, design revisions
// and selections) to their catalogue rows, and installs its checks in the
// draft (the staging check of take documents, the commit checks of visual
// references, visual designs and take selections). The library's start-up
// calls both once.
#ifndef TOLQPROTOCOL_MEDIA_MEDIA_LIBRARY_H_
#define TOLQPROTOCOL_MEDIA_MEDIA_LIBRARY_H_

namespace tolq {

// Binds every document type of this folder; not idempotent (a type bound
// twice aborts).
void BindMediaDocumentTypes();

// Installs the draft's staging check and this folder's commit checks; not
// idempotent.
void InstallMediaChecks();

}  // namespace tolq

#endif  // TOLQPROTOCOL_MEDIA_MEDIA_LIBRARY_H_
