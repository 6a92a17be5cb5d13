// Test support for the document store: small document types bound to
// catalogue rows (the real types of those kinds are built elsewhere), valid
// identifiers, and a package directory in a fresh temporary folder. For
// tests only; one package per test.
#ifndef TOLQPROTOCOL_STORE_DOCSTORE_TESTING_H_
#define TOLQPROTOCOL_STORE_DOCSTORE_TESTING_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/jsonx/fields.h"
#include "tolqprotocol/jsonx/reader.h"

namespace tolq::storetest {

// A document with one text member; each Tag is its own type, so several
// kinds can have a stand-in. Validate refuses the text "invalid".
template <int Tag>
struct Note {
  std::string text;  // "text"
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("text", &Note::text)});
    return *d;
  }
  base::Error Validate() const;
};

// The stand-ins, with the rows they are bound to.
using SceneDoc = Note<1>;            // "story/scene"
using AnalysisDoc = Note<2>;         // "analysis/scene" (derived)
using LedgerDoc = Note<3>;           // "story/ledger"
using CompositionDoc = Note<4>;      // "composition"
using ReferenceDoc = Note<5>;        // "story/reference"
using CastingDoc = Note<6>;          // "assets/character-casting" (directory form)
using SceneTakeDoc = Note<7>;        // "story/scene-take" (composite)
using GraphRunDoc = Note<8>;         // "graph/run" (write-once)
using VisualReferenceDoc = Note<9>;  // "assets/visual-reference"
using IndexDoc = Note<10>;           // "story" (singleton)
using LayoutDoc = Note<11>;          // "layout" (key rule)
using SignalDoc = Note<12>;          // "feedback/signals" (append-only)
using PackageStageDoc = Note<13>;    // "package-stage" (derived singleton)
using VoiceTakeDoc = Note<14>;       // "story/voice-take"

// The media registry's stand-in ("media"): Stamp turns an absent asset list
// into an empty one, on the copy being written only.
struct MediaDoc {
  std::optional<std::vector<std::string>> assets;  // "assets"
  static const jsonx::RecordDesc& JsonFields();
  base::Error Validate() const;
  void Stamp();
};

// The info document's stand-in ("info"): keeps unmodelled top-level members
// and reports them through PreservedKeys.
struct InfoDoc {
  std::string title;                                        // "title"
  std::vector<std::pair<std::string, std::string>> extras;  // sorted; raw JSON values
  base::Error MarshalJSON(std::string* out) const;
  base::Error UnmarshalJSON(std::string_view text, const jsonx::DecodeOptions& options);
  base::Error Validate() const { return base::Error(); }
  std::vector<std::string> PreservedKeys() const;
};

// A durable document whose package-evidence check refuses unless the package
// holds text.fountain ("story/relation-candidate").
struct EvidenceDoc {
  std::string text;  // "text"
  static const jsonx::RecordDesc& JsonFields();
  base::Error Validate() const { return base::Error(); }
  base::Error ValidatePackageEvidence(const base::Context& ctx, const std::string& root) const;
};

// Registers the catalogue, binds the real ledger type, then the types that
// bind_library_types binds (a folder above the store passes its own, such as
// BindStoryDocumentTypes), then the stand-ins; once per process, so every
// test of one program passes the same function.
void BindTestDocumentTypes(void (*bind_library_types)() = nullptr);

// prefix followed by the 26-digit decimal form of n: a valid identifier.
std::string TestID(std::string_view prefix, uint64_t n);

// A story package in a fresh temporary directory: the folder "package"
// inside a scratch folder of its own, so that a test may also write beside
// the package (a path one level up) without leaving its scratch.
class TestPackage {
 public:
  TestPackage();
  const std::string& root() const { return root_; }
  // root/rel.
  std::string Path(std::string_view rel) const;
  // Writes bytes to root/rel, making its directories.
  void Write(std::string_view rel, std::string_view bytes) const;
  // The bytes of root/rel; "" when it cannot be read.
  std::string Read(std::string_view rel) const;
  bool Exists(std::string_view rel) const;
  // Makes the directory root/rel and its ancestors.
  void MakeDir(std::string_view rel) const;

 private:
  base::ScopedTempDir dir_;
  std::string root_;
};

}  // namespace tolq::storetest

#endif  // TOLQPROTOCOL_STORE_DOCSTORE_TESTING_H_
