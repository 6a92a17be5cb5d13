// Binds the document types of this folder to their catalogue rows: the
// scene source map and the entity appearance, location appearance and
// reference claims. Called once by the library's start-up (library.h).
#ifndef TOLQPROTOCOL_CLAIMS_CLAIM_TYPES_H_
#define TOLQPROTOCOL_CLAIMS_CLAIM_TYPES_H_

namespace tolq {

void BindClaimDocumentTypes();

}  // namespace tolq

#endif  // TOLQPROTOCOL_CLAIMS_CLAIM_TYPES_H_
