// The story package writer: turns one parsed screenplay into the material of
// a story package. BuildWriteContext applies the declared location merges,
// settles the story identifier, composes the scenes and resolves every
// scene, character, location and line against the package's previous
// import, keeping identifiers wherever the identity rules find the same
// thing again; the import then mints what is missing, and BuildPackage
// converts the parse into the info document and the screenplay projection.
// It writes and stages nothing. One writer and one context per import, on
// one thread.
#ifndef TOOLS_PARSER_WRITER_H_
#define TOOLS_PARSER_WRITER_H_

#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/claims/story_bytes.h"
#include "tolqprotocol/ledger/ledger_records.h"
#include "tolqprotocol/story/screenplay_view.h"
#include "zarnu-tools/code/src/common/ids.h"
#include "zarnu-tools/code/src/identity/identity.h"
#include "zarnu-tools/code/src/parser/composition.h"
#include "zarnu-tools/code/src/parser/facts.h"
#include "zarnu-tools/code/src/parser/screenplay.h"
#include "zarnu-tools/code/src/tolq/package.h"

namespace tools::parser {

// The identity resolutions of one import.
struct ImportIdentity {
  identity::Resolution scenes;
  identity::Resolution characters;
  identity::Resolution locations;
};

// The committed state the writer resolves against: the package's story
// files and its ledger entities; empty for a package without story data.
struct CommittedPackage {
  const tolq::StoryFileMap* files = nullptr;
  const std::vector<tolq::LedgerEntity>* ledger = nullptr;
};

// The writer's working state. Scene keys are parsed scene indexes in
// decimal; character and location keys those of the parsed tables.
struct WriteContext {
  std::string story_id;
  std::map<std::string, std::string> scene_index;                // scene key -> identifier ("" while unresolved)
  std::map<std::string, std::string> character_index;            // character key -> identifier
  std::map<std::string, std::string> location_index;             // location key -> identifier
  std::map<std::string, std::vector<ComposedElement>> composed;  // scenes with at least one element
  std::map<std::string, std::vector<tolq::SceneElement>> element_index;  // projection elements
  std::map<std::string, std::vector<std::string>> element_ids;           // event id per element, "" when unsettled
  std::map<std::string, std::vector<std::string>> element_source_keys;   // source key per element
  std::map<std::string, std::string> scene_source_keys;                  // scene key -> its source key
  ImportIdentity identity;
  std::map<std::string, std::string> line_binds;  // line reference -> prior event id
  std::map<std::string, std::vector<std::string>> prior_location_aliases;
};

class TOLQWriter {
 public:
  TOLQWriter(common::IDFactory ids, std::map<std::string, std::string> location_merges)
      : ids_(std::move(ids)), location_merges_(std::move(location_merges)) {}

  // The working state ("buildWriteContext: %w" around "apply declared
  // location merges: %w", "generate story ID: %w", "assign character IDs:
  // %w", "assign location IDs: %w", "assign scene IDs: %w", "assign element
  // IDs for scene %s: %w"). The screenplay takes the merges in place.
  base::Result<WriteContext> BuildWriteContext(ParsedScreenplay& screenplay, const CommittedPackage& committed) const;

  // The info document and the screenplay projection (path left empty).
  tolqpkg::Package BuildPackage(const ParsedScreenplay& screenplay, const WriteContext& wc) const;

 private:
  common::IDFactory ids_;
  std::map<std::string, std::string> location_merges_;
};

// The composed elements of every scene that has any, by scene key; composed
// elements with empty text are dropped (they would give events without text).
std::map<std::string, std::vector<ComposedElement>> ComposeScenes(const ParsedScreenplay& screenplay);

// The text of the last non-blank transition element, or "".
std::string SceneTransition(const std::vector<SceneElement>& elements);

// Local time now, RFC 3339 with whole seconds and the zone offset.
std::string LocalNowRFC3339();

}  // namespace tools::parser

#endif  // TOOLS_PARSER_WRITER_H_
