// The start-up of the story-package library: registers the catalogue of
// document kinds (store/catalogue.h) and binds every document type of the
// library to its row (store/doctype.h): the ledger's, then the story
// documents' (story/story_types.h). Programs call InitLibrary once before
// using the library; calling it again, from any thread, does nothing more.
//
//   int main() {
//     tolq::InitLibrary();
//     ...
//   }
#ifndef TOLQPROTOCOL_LIBRARY_H_
#define TOLQPROTOCOL_LIBRARY_H_

namespace tolq {

// Registers the catalogue and binds the library's document types; idempotent
// and safe from several threads. A refused registration prints its message
// and aborts the program.
void InitLibrary();

}  // namespace tolq

#endif  // TOLQPROTOCOL_LIBRARY_H_
