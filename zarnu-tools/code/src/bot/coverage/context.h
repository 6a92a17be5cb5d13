// The coverage context: what earlier analyses left in a story package,
// turned into three bounded plain-text sections for the narrative prompt
// (journey arcs of the principal characters, relationship arcs of the
// strongest co-appearance pairs, location intelligence), with counts of
// what was found and the names of the layers that yielded nothing. Evidence
// is read through CoverageEvidence; PackageEvidence reads the package's
// files. The assembler never fails: every read error counts as absence.
// Nothing is shared; one call at a time per evidence reader.
//
//   coverage::CoverageContext c = coverage::DefaultCoverageContextAssembler().Assemble(ctx, request);
//   c.Missing;  // e.g. {"character-journey", "locations"}
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_COVERAGE_CONTEXT_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_COVERAGE_CONTEXT_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/story/screenplay_view.h"
#include "zarnu-tools/code/src/journey/merge.h"
#include "zarnu-tools/code/src/relationships/coappearance.h"
#include "zarnu-tools/code/src/relationships/synthesis.h"
#include "zarnu-tools/code/src/tolq/cast.h"

namespace tools::bot::coverage {

// What the evidence readers loaded.
struct CoverageEvidenceCounts {
  int64_t JourneysLoaded = 0;
  int64_t RelationshipsSynthesized = 0;
  int64_t RelationshipsCoappearance = 0;
  int64_t LocationsLoaded = 0;
};

// The evidence of a package. Absent results mean "nothing there".
class CoverageEvidence {
 public:
  virtual ~CoverageEvidence() = default;
  // The merged journey of a character.
  virtual base::Result<std::optional<journey::CharacterJourney>> CharacterJourney(const base::Context& ctx,
                                                                                  const std::string& id) const = 0;
  // Location id -> the stored analysis document as compact JSON.
  virtual base::Result<std::optional<std::map<std::string, std::string>>> LocationAnalyses(
      const base::Context& ctx) const = 0;
  // The relationship synthesis of an edge key (a, "__", b).
  virtual base::Result<std::optional<relationships::Synthesis>> RelationshipSynthesis(const base::Context& ctx,
                                                                                      const std::string& key) const = 0;
};

// CoverageEvidence over a package's files. A missing or undecodable journey
// or synthesis file is absent; other read failures are "CharacterJourney
// %s: %w" and "RelationshipSynthesis %s: %w"; a listing failure of the
// location analyses "LocationAnalyses: %w".
class PackageEvidence final : public CoverageEvidence {
 public:
  explicit PackageEvidence(std::string tolq_path) : tolqPath(std::move(tolq_path)) {}
  base::Result<std::optional<journey::CharacterJourney>> CharacterJourney(const base::Context& ctx,
                                                                          const std::string& id) const override;
  base::Result<std::optional<std::map<std::string, std::string>>> LocationAnalyses(
      const base::Context& ctx) const override;
  base::Result<std::optional<relationships::Synthesis>> RelationshipSynthesis(const base::Context& ctx,
                                                                              const std::string& key) const override;

 private:
  std::string tolqPath;
};

std::shared_ptr<const CoverageEvidence> NewPackageEvidence(const std::string& path);

struct CoverageContextRequest {
  std::shared_ptr<const CoverageEvidence> Evidence;  // may be absent
  std::optional<tolq::Story> Story;                  // carried, not read
  std::vector<tolqpkg::CastMember> Cast;             // ID, Name, SceneCount read
  std::optional<relationships::Graph> Graph;         // may be absent
  int MaxRelationships = 0;                          // 0 or less means 8
};

struct CoverageContext {
  std::string JourneyArcs;
  std::string RelationshipArcs;
  std::string LocationIntelligence;
  std::vector<std::string> Missing;  // of "character-journey", "relationships", "locations", in that order
  CoverageEvidenceCounts Counts;
};

class DefaultCoverageContextAssembler {
 public:
  // The three sections, the missing layers and the counts. Sorts copies of
  // the cast and the edges; the request is not changed.
  CoverageContext Assemble(const base::Context& ctx, const CoverageContextRequest& request) const;
};

// Each body under "\n[id=%s]\n" in id order, code fences stripped, cut at
// 3000 bytes, followed by a line break.
std::string joinAnalysisBodies(const std::map<std::string, std::string>& bodies);

// Unicode white-space runs made one blank, ends trimmed.
std::string collapseWhitespace(std::string_view s);
// At most max characters; a longer text keeps max-1 and ends with "…".
std::string truncateRune(std::string_view s, size_t max);
// At most max bytes cut at a character boundary, then "<truncated>".
std::string truncateRuneSafe(std::string_view s, size_t max);
// Trimmed, without a leading ```json or ``` fence and a trailing ```.
std::string stripJSONFences(std::string_view s);

// The cast sorted by scene count (most first), ties by id; the first n.
std::vector<tolqpkg::CastMember> principalCharacters(const std::vector<tolqpkg::CastMember>& cast, size_t n);
// The edges sorted by weight (heaviest first), then a, then b.
std::vector<relationships::Edge> strongestEdges(const relationships::Graph& graph);

}  // namespace tools::bot::coverage

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_COVERAGE_CONTEXT_H_
