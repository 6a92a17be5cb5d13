/*
 * Turns a package's character journeys, relationship graph and location analyses into three blocks
 * of prompt text, together with counts and a list of the layers that came out empty. Assemble
 * drives the work: it ranks the cast and the edges, asks the request's evidence source for each
 * item, and renders what it gets within fixed limits. Evidence that fails to load is treated like
 * evidence that is absent, so Assemble has no error to return and the gaps show only in the counts
 * and in Missing. PackageEvidence is the source that reads from the package's files. Both rankings
 * break ties by id, so the order does not depend on how the input was sorted.
 */
#include "zarnu-tools/code/src/bot/coverage/context.h"

#include <algorithm>
#include <unordered_map>

#include "base/fileio.h"
#include "base/format.h"
#include "base/syserror.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/paths.h"
#include "zarnu-tools/code/src/tolq/analysis.h"

namespace tools::bot::coverage {

namespace {

// A limit in runes, applied by truncateRune to a single field, whereas kBodyBytes is a limit in
// bytes, applied by truncateRuneSafe to a whole analysis body.
constexpr size_t kFieldChars = 320;
constexpr size_t kMaxJourneys = 12;
constexpr size_t kMaxListEntries = 4;
constexpr size_t kBodyBytes = 3000;
constexpr int kDefaultRelationships = 8;

// The file's bytes; absent without the file.
base::Result<std::optional<std::string>> readOptional(const std::string& path) {
  // Only a file that does not exist becomes an absent value; a permission or device error stays an
  // error, so callers can tell the two apart.
  base::Result<std::string> bytes = base::ReadFile(path);
  if (!bytes.ok()) {
    if (base::Is(bytes.error(), base::ErrNotExist())) return std::optional<std::string>();
    return bytes.error();
  }
  return std::optional<std::string>(std::move(*bytes));
}

// Collapsing comes first, so that runs of white space do not use up the allowance and a line break
// inside a value cannot disturb the line-based layout.
std::string field(std::string_view s) { return truncateRune(collapseWhitespace(s), kFieldChars); }

std::string nameOrID(const tolqpkg::CastMember& m) { return m.name.empty() ? m.id : m.name; }

// A member without a name is entered with an empty string, so a lookup has to check for an empty
// name as well as for an absent id. If an id occurs twice, the later entry wins.
std::unordered_map<std::string, std::string> castIDToName(const std::vector<tolqpkg::CastMember>& cast) {
  std::unordered_map<std::string, std::string> names;
  for (const tolqpkg::CastMember& m : cast) names[m.id] = m.name;
  return names;
}

// Appends to out, and leaves out the line of any part that is empty, so a sparse journey yields a
// short block and a journey with nothing in it only its label.
void renderJourneyArc(std::string& out, const std::string& label, const journey::CharacterJourney& j) {
  out += base::Sprintf("\n[%s]", label);
  if (!j.ArcQuality.empty()) out += base::Sprintf(" (arc: %s)", j.ArcQuality);
  out += "\n";
  if (!j.BeginningState.empty()) out += base::Sprintf("  Beginning: %s\n", field(j.BeginningState));
  if (!j.EmotionalProgression.empty()) {
    out += base::Sprintf("  Emotional progression: %s\n", field(j.EmotionalProgression));
  }
  if (!j.FinalState.empty()) out += base::Sprintf("  Final state: %s\n", field(j.FinalState));
  if (j.TurningPoints && !j.TurningPoints->empty()) {
    out += "  Turning points:\n";
    const auto& points = *j.TurningPoints;
    for (size_t i = 0; i < points.size() && i < kMaxListEntries; ++i) {
      out += base::Sprintf("    - %s\n", field(points[i].Description));
    }
    // With six turning points the first four are listed and this line says "and 2 more", so the
    // reader of the text knows the list was cut.
    if (points.size() > kMaxListEntries) out += base::Sprintf("    (… and %d more)\n", points.size() - kMaxListEntries);
  }
  if (j.RelationshipEvolutions && !j.RelationshipEvolutions->empty()) {
    out += "  Relationship evolution:\n";
    const auto& entries = *j.RelationshipEvolutions;
    for (size_t i = 0; i < entries.size() && i < kMaxListEntries; ++i) {
      out += base::Sprintf("    - %s: %s\n", entries[i].Counterpart, field(entries[i].Trajectory));
    }
    if (entries.size() > kMaxListEntries) {
      out += base::Sprintf("    (… and %d more)\n", entries.size() - kMaxListEntries);
    }
  }
}

// The limit is applied before anything is loaded: if one of the twelve leading characters has no
// journey, the thirteenth is not taken in its place. The count covers rendered journeys only, and
// zero makes Assemble report the layer as missing.
std::pair<std::string, int64_t> assembleJourneyArcs(const base::Context& ctx, const CoverageContextRequest& req) {
  if (req.Cast.empty() || !req.Evidence) return {"", 0};
  std::string out;
  int64_t count = 0;
  for (const tolqpkg::CastMember& m : principalCharacters(req.Cast, kMaxJourneys)) {
    base::Result<std::optional<journey::CharacterJourney>> j = req.Evidence->CharacterJourney(ctx, m.id);
    if (!j.ok() || !j->has_value()) continue;
    renderJourneyArc(out, nameOrID(m), **j);
    ++count;
  }
  return {count > 0 ? out : std::string(), count};
}

struct relationshipArcs {
  std::string text;
  int64_t synthesized = 0;
  int64_t coappearance = 0;
};

// Works without evidence too: each edge is then listed as co-appearance only. Without a graph, or
// with no edges, the text is empty and both counts are zero.
relationshipArcs assembleRelationshipArcs(const base::Context& ctx, const CoverageContextRequest& req) {
  relationshipArcs r;
  if (!req.Graph || req.Graph->edges.empty()) return r;
  const std::vector<relationships::Edge> edges = strongestEdges(*req.Graph);
  // Zero and negative limits select the default. The test comes before the cast, since a negative
  // number converted to size_t would become an enormous limit.
  const size_t limit = static_cast<size_t>(req.MaxRelationships > 0 ? req.MaxRelationships : kDefaultRelationships);
  const std::unordered_map<std::string, std::string> names = castIDToName(req.Cast);
  // Falls back to the id both when the cast lacks it and when its name is empty, so a line never
  // starts with a blank.
  auto display = [&](const std::string& id) {
    auto it = names.find(id);
    return it == names.end() || it->second.empty() ? id : it->second;
  };
  for (size_t i = 0; i < edges.size() && i < limit; ++i) {
    const relationships::Edge& e = edges[i];
    const std::string a = display(e.a);
    const std::string b = display(e.b);
    std::optional<relationships::Synthesis> s;
    if (req.Evidence) {
      base::Result<std::optional<relationships::Synthesis>> loaded =
          req.Evidence->RelationshipSynthesis(ctx, relationships::EdgeID(e.a, e.b));
      if (loaded.ok()) s = std::move(*loaded);
    }
    // A synthesis counts only if it was not skipped and has a type or a trajectory; one that
    // carries nothing but a confidence is shown as co-appearance.
    if (!s || s->skipped || (s->relationship_type.empty() && s->trajectory.empty())) {
      r.text += base::Sprintf("\n%s ↔ %s (%d shared scenes): co-appearance only\n", a, b, e.weight);
      ++r.coappearance;
      continue;
    }
    r.text += base::Sprintf("\n%s ↔ %s (%d shared scenes) [confidence: %s]\n", a, b, e.weight,
                            s->confidence.empty() ? std::string("unknown") : s->confidence);
    if (!s->relationship_type.empty()) r.text += base::Sprintf("  Type: %s\n", field(s->relationship_type));
    if (!s->trajectory.empty()) r.text += base::Sprintf("  Arc: %s\n", field(s->trajectory));
    ++r.synthesized;
  }
  // With eleven edges and the default limit of eight, the text ends by mentioning three weaker
  // relationships. Those are in neither count.
  if (edges.size() > limit) {
    r.text += base::Sprintf("\n(… and %d weaker relationships not detailed)\n", edges.size() - limit);
  }
  return r;
}

// An error, an absent value and an empty map all give empty text and zero, which is what marks the
// layer as missing.
std::pair<std::string, int64_t> assembleLocationIntelligence(const base::Context& ctx,
                                                             const CoverageContextRequest& req) {
  if (!req.Evidence) return {"", 0};
  base::Result<std::optional<std::map<std::string, std::string>>> bodies = req.Evidence->LocationAnalyses(ctx);
  if (!bodies.ok() || !bodies->has_value() || (*bodies)->empty()) return {"", 0};
  return {joinAnalysisBodies(**bodies), static_cast<int64_t>((*bodies)->size())};
}

}  // namespace

// White space is only remembered when met and written as one space before the next visible
// character. Leading space is dropped because out is still empty, and trailing space because
// nothing follows it: "  a \n b " becomes "a b".
std::string collapseWhitespace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending = false;
  size_t i = 0;
  while (i < s.size()) {
    char32_t r;
    size_t n = base::DecodeRune(s.substr(i), &r);
    // An ill-formed byte decodes as U+FFFD, which is not white space; copy
    // the byte itself.
    if (base::IsWhiteSpace(r)) {
      pending = true;
    } else {
      if (pending && !out.empty()) out.push_back(' ');
      pending = false;
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

// The ellipsis is part of the limit, so max - 1 runes are kept: "abcdef" with max 4 gives "abc…".
// Writing the loop test as k + 1 < max avoids the unsigned wrap that max - 1 would have at zero.
std::string truncateRune(std::string_view s, size_t max) {
  if (base::CountRunes(s) <= max) return std::string(s);
  size_t i = 0;
  for (size_t k = 0; k + 1 < max && i < s.size(); ++k) {
    char32_t r;
    i += base::DecodeRune(s.substr(i), &r);
  }
  return std::string(s.substr(0, i)) + "…";
}

// Counts bytes but never splits a character: while the byte at the cut is a UTF-8 continuation
// byte, the cut moves back. "aé" is three bytes, and with max 2 the cut falls inside "é" and moves
// to 1, giving "a<truncated>". The marker comes on top of max.
std::string truncateRuneSafe(std::string_view s, size_t max) {
  if (s.size() <= max) return std::string(s);
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return std::string(s.substr(0, cut)) + "<truncated>";
}

std::string stripJSONFences(std::string_view s) {
  s = base::TrimWhiteSpace(s);
  // The longer prefix has to be tested first, because the plain fence matches it too and would
  // leave the word "json" in front of the body.
  if (s.starts_with("```json")) {
    s.remove_prefix(7);
  } else if (s.starts_with("```")) {
    s.remove_prefix(3);
  }
  if (s.ends_with("```")) s.remove_suffix(3);
  return std::string(base::TrimWhiteSpace(s));
}

std::string joinAnalysisBodies(const std::map<std::string, std::string>& bodies) {
  std::string out;
  for (const auto& [id, body] : bodies) {  // a std::map iterates in byte order of the ids
    out += base::Sprintf("\n[id=%s]\n", id);
    // Fences are removed before the limit is applied, so they do not count towards it. The limit
    // holds for each body, so the total still grows with the number of bodies.
    out += truncateRuneSafe(stripJSONFences(body), kBodyBytes);
    out += "\n";
  }
  return out;
}

// Sorts a copy by scene count, highest first, then by id, and keeps at most n. Counts of b: 5, c:
// 9 and a: 9 come out as a, c, b.
std::vector<tolqpkg::CastMember> principalCharacters(const std::vector<tolqpkg::CastMember>& cast, size_t n) {
  std::vector<tolqpkg::CastMember> sorted = cast;
  std::stable_sort(sorted.begin(), sorted.end(), [](const tolqpkg::CastMember& a, const tolqpkg::CastMember& b) {
    if (a.scene_count != b.scene_count) return a.scene_count > b.scene_count;
    return a.id < b.id;
  });
  if (sorted.size() > n) sorted.resize(n);
  return sorted;
}

// The heaviest edges come first, with ties settled by the two ids, so the same graph always loses
// the same edges when the caller cuts the list.
std::vector<relationships::Edge> strongestEdges(const relationships::Graph& graph) {
  std::vector<relationships::Edge> edges = graph.edges;
  std::stable_sort(edges.begin(), edges.end(), [](const relationships::Edge& x, const relationships::Edge& y) {
    if (x.weight != y.weight) return x.weight > y.weight;
    if (x.a != y.a) return x.a < y.a;
    return x.b < y.b;
  });
  return edges;
}

CoverageContext DefaultCoverageContextAssembler::Assemble(const base::Context& ctx,
                                                          const CoverageContextRequest& request) const {
  CoverageContext c;
  std::tie(c.JourneyArcs, c.Counts.JourneysLoaded) = assembleJourneyArcs(ctx, request);
  relationshipArcs r = assembleRelationshipArcs(ctx, request);
  c.RelationshipArcs = std::move(r.text);
  c.Counts.RelationshipsSynthesized = r.synthesized;
  c.Counts.RelationshipsCoappearance = r.coappearance;
  std::tie(c.LocationIntelligence, c.Counts.LocationsLoaded) = assembleLocationIntelligence(ctx, request);
  if (c.Counts.JourneysLoaded == 0) c.Missing.push_back("character-journey");
  // Co-appearance alone is enough to count the layer as present; it is missing only when no edge
  // at all was rendered.
  if (c.Counts.RelationshipsSynthesized == 0 && c.Counts.RelationshipsCoappearance == 0) {
    c.Missing.push_back("relationships");
  }
  if (c.Counts.LocationsLoaded == 0) c.Missing.push_back("locations");
  return c;
}

base::Result<std::optional<journey::CharacterJourney>> PackageEvidence::CharacterJourney(const base::Context&,
                                                                                         const std::string& id) const {
  base::Result<std::optional<std::string>> bytes =
      readOptional(tolq::AnalysisDocumentPath(tolqPath, "character-journey", id));
  if (!bytes.ok()) return base::Errorf("CharacterJourney %s: %w", id, bytes.error());
  if (!bytes->has_value()) return std::optional<journey::CharacterJourney>();
  journey::CharacterJourney j;
  // Unmarshal returns an error that tests true on failure. A file that does not decode is then
  // treated as absent, and the partly filled value is dropped.
  if (jsonx::Unmarshal(**bytes, &j)) return std::optional<journey::CharacterJourney>();
  return std::optional<journey::CharacterJourney>(std::move(j));
}

// The key has to be the one EdgeID makes from the two ends of an edge, since it determines the
// file's path. As with journeys, an error means the file could not be read; absent and undecodable
// files both give an empty value.
base::Result<std::optional<relationships::Synthesis>> PackageEvidence::RelationshipSynthesis(
    const base::Context&, const std::string& key) const {
  base::Result<std::optional<std::string>> bytes = readOptional(relationships::SynthesisPath(tolqPath, key));
  if (!bytes.ok()) return base::Errorf("RelationshipSynthesis %s: %w", key, bytes.error());
  if (!bytes->has_value()) return std::optional<relationships::Synthesis>();
  relationships::Synthesis s;
  if (jsonx::Unmarshal(**bytes, &s)) return std::optional<relationships::Synthesis>();
  return std::optional<relationships::Synthesis>(std::move(s));
}

base::Result<std::optional<std::map<std::string, std::string>>> PackageEvidence::LocationAnalyses(
    const base::Context& ctx) const {
  base::Result<std::vector<std::string>> ids = tolqpkg::ListAnalyses(ctx, tolqPath, "location");
  if (!ids.ok()) return base::Errorf("LocationAnalyses: %w", ids.error());
  std::map<std::string, std::string> bodies;
  for (const std::string& id : *ids) {
    base::Result<std::optional<std::string>> doc = tolqpkg::ReadAnalysis(ctx, tolqPath, "location", id);
    // One unreadable document is left out and the others are kept; only a failure to list the
    // analyses fails the whole call.
    if (!doc.ok() || !doc->has_value()) continue;
    bodies[id] = std::move(**doc);
  }
  // When no body could be loaded the result is an absent value, not an empty map, even if the
  // listing had named some ids.
  if (bodies.empty()) return std::optional<std::map<std::string, std::string>>();
  return std::optional<std::map<std::string, std::string>>(std::move(bodies));
}

std::shared_ptr<const CoverageEvidence> NewPackageEvidence(const std::string& path) {
  return std::make_shared<PackageEvidence>(path);
}

}  // namespace tools::bot::coverage
