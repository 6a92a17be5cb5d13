// Test support of the entity model: every document type of the library
// bound once per process, the entity model's included.
#ifndef TOLQPROTOCOL_ENTITY_ENTITY_TESTING_H_
#define TOLQPROTOCOL_ENTITY_ENTITY_TESTING_H_

namespace entitytest {

// Binds the ledger, story, claim and entity document types (once).
void BindTypes();

}  // namespace entitytest

#endif  // TOLQPROTOCOL_ENTITY_ENTITY_TESTING_H_
