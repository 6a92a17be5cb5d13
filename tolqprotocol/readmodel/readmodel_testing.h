// Test support for the read model: the document types bound once, a small
// story built from typed documents (two sections, a section segment with an
// event, two scenes with dialogue and emphasis, two characters, two
// locations, committed references), packages written plainly or committed
// through the story transactions, and a large story for the benchmark. For
// tests only; not thread-safe.
//
//   readmodeltest::Story s = readmodeltest::MakeStory();
//   readmodeltest::WriteFiles(pkg.root(), s.files);          // no ledger
//   ASSERT_FALSE(readmodeltest::CommitFiles(pkg.root(), s.files, 1));   // the first import
#ifndef TOLQPROTOCOL_READMODEL_READMODEL_TESTING_H_
#define TOLQPROTOCOL_READMODEL_READMODEL_TESTING_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/story/composition.h"
#include "tolqprotocol/story/event.h"
#include "tolqprotocol/story/story_index.h"

namespace readmodeltest {

using Files = std::map<std::string, std::string>;

// Registers the catalogue and binds the library's document types (once per
// process).
void BindTypes();

// prefix and the 26-digit decimal form of n: a valid identifier.
std::string ID(std::string_view prefix, uint64_t n);

// The document as the store writes it: two-space indented JSON and a newline.
template <class T>
std::string Encode(const T& doc) {
  return *jsonx::MarshalIndent(doc, "  ") + "\n";
}

// Package-relative paths of the documents.
std::string IndexPath();
std::string CompositionPath(std::string_view id);
std::string ScenePath(std::string_view id);
std::string SectionPath(std::string_view id);
std::string EventPath(std::string_view id);
std::string ReferencePath(std::string_view id);
std::string CharacterProfilePath(std::string_view id);
std::string LocationProfilePath(std::string_view id);
std::string ObjectProfilePath(std::string_view id);

// A reference on line 1 of an action event, encoded, to referent_id (whose
// prefix gives the referent kind) with status: "bound" carries the referent
// and a decision, "refused" and "unresolved" a decision only, "pending"
// neither.
std::string ReferenceJSON(std::string_view id, std::string_view scene_id, std::string_view event_id,
                          std::string_view referent_id, std::string_view status = "bound");

// The small story of the golden tests and the ids it uses, with profiles of
// every identity and the three registries.
struct Story {
  Files files;
  tolq::StoryIndex index;
  tolq::Composition composition;
  std::string story, comp, act, dock_section, scene1, scene2, synopsis, action1, dialogue1, dialogue2, dialogue3,
      action2, mara, owen, dock, cabin, lantern;
  // Stores index and composition back into files (after a test changed them).
  void Store();
};
Story MakeStory();

// A story of scenes scenes, each with an action and four dialogue events
// spoken by characters characters in turn, with registries, for the
// benchmark.
Story MakeLargeStory(int scenes, int characters);

// Writes every file under root, making directories.
void WriteFiles(const std::string& root, const Files& files);

// Commits files as change n of the package at root: its first import when
// it has no ledger, otherwise a change of kind "authoredEdit" on its head.
base::Error CommitFiles(const std::string& root, const Files& files, uint64_t n);

}  // namespace readmodeltest

#endif  // TOLQPROTOCOL_READMODEL_READMODEL_TESTING_H_
