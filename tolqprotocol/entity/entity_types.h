// Binds the document types of the entity model to their catalogue rows: the
// character, location and object profiles, the object registry and the
// location redirects, and later kinds of this folder as they are written.
// Called once by the library's start-up (library.h), which also checks the
// Unicode tables of object names.
#ifndef TOLQPROTOCOL_ENTITY_ENTITY_TYPES_H_
#define TOLQPROTOCOL_ENTITY_ENTITY_TYPES_H_

namespace tolq {

// Not idempotent: a type bound twice aborts the program.
void BindEntityDocumentTypes();

}  // namespace tolq

#endif  // TOLQPROTOCOL_ENTITY_ENTITY_TYPES_H_
