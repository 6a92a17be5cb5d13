// Test support of the adapter: the read model's small story written plainly
// into a fresh package, with the files a tool package needs besides
// (story/screenplay.json naming MARA, OWEN and an unregistered GHOST), a
// speaker name that full upper-casing changes, a dialogue text ending in two
// line feeds and a blank action, and a document-only character. For tests
// only.
//
//   tolqtest::Fixture f;
//   base::Result<std::string> text = SceneContentFromDocuments(f.root(), f.story.comp, f.story.scene1);
#ifndef TOOLS_TOLQ_ADAPTER_TESTING_H_
#define TOOLS_TOLQ_ADAPTER_TESTING_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/readmodel/readmodel_testing.h"

namespace tools::tolqpkg::tolqtest {

// The code of the tool's numbered error inside err; -1 without one.
int64_t CodeOf(const base::Error& err);
// The message of the numbered error inside err; "" without one.
std::string Message(const base::Error& err);

// The package's story ledger (a test failure when it cannot be read).
tolq::Ledger ReadLedger(const std::string& root);

class Fixture {
 public:
  Fixture();
  const std::string& root() const { return dir_.path(); }
  // root/rel.
  std::string Path(std::string_view rel) const;
  // Writes bytes at root/rel, making its folders.
  void Write(std::string_view rel, std::string_view bytes) const;
  // The bytes at root/rel; "" when unreadable.
  std::string Read(std::string_view rel) const;

  readmodeltest::Story story;
  std::string blank_action;  // "   \n", placed between the first two dialogue lines
  std::string nell;          // a character known only from its document

 private:
  base::ScopedTempDir dir_;
};

}  // namespace tools::tolqpkg::tolqtest

#endif  // TOOLS_TOLQ_ADAPTER_TESTING_H_
