/*
 * Compares the extraction records of a package with hand-written cases and words each difference
 * as a defect. CheckStage1CaseCoverage first proves that the package holds the screenplay the
 * cases cite, then flattens the appearances and references into coverageRecord values that the
 * case checks share. caseDefects runs the record, apart and relation checks for one case, and a
 * case with no defect counts as complete. Defects are data in the result; an error is returned
 * when the source differs or a document cannot be read. FormatCaseCoverage turns the result into
 * text and reads nothing itself.
 */
#include "zarnu-tools/code/src/bot/stage1/casecoverage.h"

#include <algorithm>

#include "base/format.h"
#include "base/sha256.h"
#include "tolqprotocol/stageone/pending_commit.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/story/fountain_text.h"
#include "tolqprotocol/story/name_registry.h"
#include "tolqprotocol/story/names.h"
#include "zarnu-tools/code/src/parser/unicode.h"

namespace tools::bot::stage1 {
namespace {

// The common shape of appearances and references, so that the checks need not know which list a
// record came from. start and end are byte offsets of the phrase, candidates are the location or
// referent ids offered, and bound is the id the record is tied to, empty while it is unbound.
struct coverageRecord {
  CaseRecordKind kind;
  int64_t line = 0;
  int64_t start = 0;
  int64_t end = 0;
  std::string phrase;
  std::vector<std::string> candidates;
  std::string bound;
};

// Works for any record type that has the line, byte range and source phrase members; the ids are
// passed in because their field names differ by type.
template <class R>
coverageRecord reduced(CaseRecordKind kind, const R& r, std::vector<std::string> candidates, std::string bound) {
  return {std::move(kind), r.line_number,         r.start_byte,    r.end_byte,
          r.source_phrase, std::move(candidates), std::move(bound)};
}

std::vector<coverageRecord> coverageRecords(const tolq::Extraction& x) {
  std::vector<coverageRecord> out;
  for (const auto& r : x.entity_appearances) out.push_back(reduced("character", r, {}, r.character_id));
  for (const auto& r : x.object_appearances) out.push_back(reduced("object", r, {}, r.object_id));
  for (const auto& r : x.location_appearances) {
    // An absent candidate list is treated like an empty one, so such a record offers no place.
    out.push_back(reduced("place", r, r.candidate_location_ids.value_or(std::vector<std::string>{}), r.location_id));
  }
  for (const auto& r : x.references) {
    // Referent kinds are translated to the case vocabulary, where a location is a "place". Any
    // other kind becomes "", which equals none of the three case kinds, so the record can never
    // satisfy a case but may still be reported as wrongly typed.
    std::string kind = r.referent_kind == "entity"     ? "character"
                       : r.referent_kind == "object"   ? "object"
                       : r.referent_kind == "location" ? "place"
                                                       : "";
    out.push_back(reduced(kind, r, r.candidate_ids.value_or(std::vector<std::string>{}), r.referent_id));
  }
  return out;
}

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

std::string lower(std::string_view s) { return parser::ToLower(s); }

// Finds records of the wanted kind and line whose phrase contains the wanted one, ignoring case.
// The pointers refer into records, which must outlive the result and not be resized.
std::vector<const coverageRecord*> matching(const std::vector<coverageRecord>& records, const CaseRecord& want) {
  std::vector<const coverageRecord*> out;
  std::string w = lower(want.phrase);
  for (const coverageRecord& r : records) {
    if (r.kind == want.kind && r.line == want.line && contains(lower(r.phrase), w)) out.push_back(&r);
  }
  return out;
}

// Returns "" when enough records satisfy the expectation, otherwise one defect text. Near misses
// on the same line are collected as reasons, which lets the report tell a record that is absent
// from one that exists in the wrong shape.
std::string recordDefect(const std::vector<coverageRecord>& records, const tolq::LocationRegistry& places,
                         const CaseRecord& want) {
  std::string w = lower(want.phrase);
  int64_t hits = 0;
  std::vector<std::string> reasons;
  for (const coverageRecord& r : records) {
    std::string have = lower(r.phrase);
    // Containment is tested both ways so that a record shorter than the wanted phrase is still
    // seen as a near miss. Empty phrases are skipped because every string contains the empty one.
    if (r.line != want.line || have.empty() || !(contains(have, w) || contains(w, have))) continue;
    if (r.kind == want.kind) {
      // The record must hold the whole wanted phrase: "a framed photograph" does not satisfy "a
      // framed photograph of two", although the reverse would be a hit.
      if (!contains(have, w)) {
        reasons.push_back(base::Sprintf("%#q is shorter than the case's phrase", r.phrase));
      } else if (!want.existing.empty()) {
        // The registry is keyed by normalised name, so the expected place is normalised before the
        // lookup. A place that is not registered gives the same reason as one that is registered
        // but not among the record's candidates.
        auto it = places.names.find(tolq::NormalizeName(want.existing));
        if (it == places.names.end() ||
            std::find(r.candidates.begin(), r.candidates.end(), it->second.location_id) == r.candidates.end()) {
          reasons.push_back(base::Sprintf("%#q does not offer %s", r.phrase, want.existing));
        } else {
          ++hits;
        }
      } else {
        ++hits;
      }
      continue;
    }
    // A record of another kind is excused when a strictly longer record of the wanted kind on the
    // same line encloses its byte range. It then names a part of the larger phrase, not a mistyped
    // version of it. Equal ranges do not excuse it.
    bool covered = false;
    for (const coverageRecord& o : records) {
      if (o.kind == want.kind && o.line == r.line && o.start <= r.start && o.end >= r.end &&
          (o.end - o.start) > (r.end - r.start)) {
        covered = true;
      }
    }
    if (!covered) reasons.push_back(base::Sprintf("%#q is typed %s", r.phrase, r.kind));
  }
  // A count of 0, the default, asks for one record. Surplus hits are accepted, since the count is
  // a minimum.
  int64_t required = want.count > 0 ? want.count : 1;
  if (hits >= required) return "";
  std::string description = required >= 2 ? base::Sprintf("%d of %d %s records %#q on line %d", required - hits,
                                                          required, want.kind, want.phrase, want.line)
                                          : base::Sprintf("%s %#q on line %d", want.kind, want.phrase, want.line);
  // One hit is enough to call the rest missing, even if reasons were gathered, because the right
  // shape has been shown to occur on that line.
  if (hits > 0 || reasons.empty()) return "missing: " + description;
  std::string joined;
  for (size_t i = 0; i < reasons.size(); ++i) joined += (i ? "; " : "") + reasons[i];
  return "wrong shape: " + description + ": " + joined;
}

// Reports the first pair of records, one for each phrase, that is bound to the same id. Two
// unbound records are no defect: their equal empty ids say nothing about identity.
std::string apartDefect(const std::vector<coverageRecord>& records, const std::vector<CaseRecord>& apart) {
  // The comparison is defined for exactly two entries; with any other number nothing is compared,
  // though caseDefects still checks that each entry exists.
  if (apart.size() != 2) return "";
  for (const coverageRecord* a : matching(records, apart[0])) {
    for (const coverageRecord* b : matching(records, apart[1])) {
      if (!a->bound.empty() && a->bound == b->bound) {
        return base::Sprintf("%s %#q on line %d and %#q on line %d are bound to one %s, %s", apart[0].kind,
                             apart[0].phrase, apart[0].line, apart[1].phrase, apart[1].line, apart[0].kind, a->bound);
      }
    }
  }
  return "";
}

// A span fits an endpoint when its line is listed and its phrase contains at least one of the
// listed phrases, ignoring case. Empty lines or phrases therefore match nothing.
bool endpointMatches(const tolq::SourceSpan& span, const std::optional<tolq::RelationEndpointSource>& linked,
                     const CaseEndpoint& end) {
  if (std::find(end.lines.begin(), end.lines.end(), span.line_number) == end.lines.end()) return false;
  // The kind is compared only when the case names one and the candidate carries a source link;
  // without a link, line and phrase decide. The link's own word "location" applies here, not
  // "place".
  if (!end.kind.empty() && linked && linked->kind != end.kind) return false;
  std::string have = lower(span.source_phrase);
  for (const std::string& p : end.phrases) {
    if (contains(have, lower(p))) return true;
  }
  return false;
}

// A candidate needs two different, valid span indexes. The range check must come before the
// lookups below, as the indexes come from stored data and may be negative or past the end.
bool relationMatches(const tolq::RelationCandidate& c, const CaseRelation& want) {
  if (!c.from_span_index || !c.to_span_index || *c.from_span_index == *c.to_span_index) return false;
  int64_t n = static_cast<int64_t>(c.source_spans.size());
  if (*c.from_span_index < 0 || *c.from_span_index >= n || *c.to_span_index < 0 || *c.to_span_index >= n) {
    return false;
  }
  const tolq::SourceSpan& from = c.source_spans[static_cast<size_t>(*c.from_span_index)];
  const tolq::SourceSpan& to = c.source_spans[static_cast<size_t>(*c.to_span_index)];
  // Either direction is accepted, so a case states which two things are related and not which one
  // comes first.
  return (endpointMatches(from, c.from_source, want.a) && endpointMatches(to, c.to_source, want.b)) ||
         (endpointMatches(from, c.from_source, want.b) && endpointMatches(to, c.to_source, want.a));
}

std::vector<std::string> caseDefects(const std::vector<coverageRecord>& records,
                                     const std::vector<tolq::RelationCandidate>& relations,
                                     const tolq::LocationRegistry& places, const Stage1Case& c) {
  std::vector<std::string> out;
  // Records to be kept apart must also exist. Without this, an extraction that lacks them would
  // pass the apart check with nothing to compare.
  for (const auto* list : {&c.records, &c.apart}) {
    for (const CaseRecord& r : *list) {
      std::string d = recordDefect(records, places, r);
      if (!d.empty()) out.push_back(d);
    }
  }
  std::string apart = apartDefect(records, c.apart);
  if (!apart.empty()) out.push_back(apart);
  for (const CaseRelation& want : c.relations) {
    bool found = std::any_of(relations.begin(), relations.end(),
                             [&](const tolq::RelationCandidate& rc) { return relationMatches(rc, want); });
    if (!found) out.push_back("missing relation candidate: " + want.what);
  }
  return out;
}

}  // namespace

base::Result<Stage1CaseCoverage> CheckStage1CaseCoverage(const base::Context& ctx, const std::string& root,
                                                         const std::string& name, const std::string& sha256,
                                                         const std::vector<Stage1Case>& cases) {
  base::Result<std::string> text = tolq::ReadFountain(ctx, root);
  if (!text.ok()) return base::Errorf("read source: %w", text.error());
  std::string digest = base::Sha256Hex(*text);
  // Cases cite line numbers, which mean something only for the exact text they were written
  // against, so another digest stops the check before any case is tested.
  if (digest != sha256) return base::Errorf("package source is sha256 %s; the %s cases cite %s", digest, name, sha256);
  base::Result<tolq::Extraction> extraction = tolq::ReadExtraction(ctx, root);
  if (!extraction.ok()) return base::Errorf("read extraction: %w", extraction.error());
  base::Result<tolq::Handle<tolq::LocationRegistry>> places = tolq::Load<tolq::LocationRegistry>(ctx, root, "");
  if (!places.ok()) return base::Errorf("read location registry: %w", places.error());
  std::vector<coverageRecord> records = coverageRecords(*extraction);
  Stage1CaseCoverage out;
  out.name = name;
  out.cases = static_cast<int64_t>(cases.size());
  for (const Stage1Case& c : cases) {
    std::vector<std::string> defects = caseDefects(records, extraction->relations, *places->Value(), c);
    // Moving the strings out leaves the vector's size unchanged, so the empty test after this loop
    // still tells whether the case had defects.
    for (std::string& d : defects) out.findings.push_back({c.id, std::move(d)});
    if (defects.empty()) out.complete.push_back(c.id);
    // Notes are kept for complete and defective cases alike.
    if (!c.note.empty()) out.notes[c.id] = c.note;
  }
  return out;
}

std::string FormatCaseCoverage(const Stage1CaseCoverage& c) {
  std::string out = base::Sprintf("Stage 1 case coverage, %s: %d cases, %d complete, %d defects\n", c.name, c.cases,
                                  c.complete.size(), c.findings.size());
  // Defects and the complete list follow the order of the cases, while notes come out sorted by
  // case id because they sit in a map. The Complete line is dropped when there is nothing to list.
  for (const CaseFinding& f : c.findings) out += base::Sprintf("DEFECT %s: %s\n", f.case_id, f.defect);
  for (const auto& [id, note] : c.notes) out += base::Sprintf("NOTE %s: %s\n", id, note);
  if (!c.complete.empty()) {
    std::string joined;
    for (size_t i = 0; i < c.complete.size(); ++i) joined += (i ? ", " : "") + c.complete[i];
    out += "Complete: " + joined + "\n";
  }
  return out;
}

}  // namespace tools::bot::stage1
