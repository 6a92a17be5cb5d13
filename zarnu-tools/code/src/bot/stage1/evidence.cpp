/*
 * Cuts scene lines into numbered clauses and ties a relation that cites those clauses by id to
 * exact byte spans. groundRelation cuts its lines again rather than taking a clause list, so the
 * ids shown by renderClaimEvidence resolve only while both work from the same lines. It stops at
 * the first check that fails. An endpoint is sought in the cited clauses first, then in the lines
 * and the heading, while the label must stand in the cited clauses. Nothing is kept between calls.
 */
#include "zarnu-tools/code/src/bot/stage1/evidence.h"

#include "base/format.h"
#include "base/utf8.h"
#include "zarnu-tools/code/src/parser/readertext.h"

namespace tools::bot::stage1 {
namespace {

// Tests single bytes, so a multi-byte space such as U+00A0 after a full stop does not end a
// clause.
bool spaceByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Position alone decides; the texts are left out, so two spans of one place match even if their
// stored phrases differ.
bool sameSpan(const tolq::SourceSpan& a, const tolq::SourceSpan& b) {
  return a.line_number == b.line_number && a.start_byte == b.start_byte && a.end_byte == b.end_byte;
}

std::optional<tolq::SourceSpan> nearestMention(const std::vector<tolq::SourceSpan>& mentions,
                                               const std::vector<tolq::SourceSpan>& selected) {
  if (selected.empty() || mentions.empty()) return std::nullopt;
  const tolq::SourceSpan& first = selected.front();
  const tolq::SourceSpan& last = selected.back();
  std::optional<tolq::SourceSpan> before;
  for (const tolq::SourceSpan& m : mentions) {
    if (m.line_number < first.line_number || (m.line_number == first.line_number && m.end_byte <= first.start_byte)) {
      before = m;
    }
  }
  if (before) return before;
  for (const tolq::SourceSpan& m : mentions) {
    if (m.line_number > last.line_number || (m.line_number == last.line_number && m.start_byte >= last.end_byte)) {
      return m;
    }
  }
  return std::nullopt;
}

// Finds the one span an endpoint phrase stands for. A single kept occurrence in the selected
// clauses wins, and several are an error rather than a cue to look further. With none, the search
// widens to all lines, then to the heading if the lines gave nothing; a sole mention is taken as
// it is, several go to nearestMention.
base::Result<tolq::SourceSpan> relationEndpointSpan(const std::vector<claimLine>& lines,
                                                    const std::pair<int64_t, std::string>& heading,
                                                    const std::vector<claimEvent>& events,
                                                    const std::vector<tolq::SourceSpan>& selected,
                                                    std::string_view phrase) {
  // Stays 0 unless one dialogue event holds the whole selection and some of it is at or after
  // first_line. With cue_line 10, first_line 11 and last_line 13, spans on 10 and 12 set cue to
  // 10, but a span on 10 alone does not.
  int64_t cue = 0;
  for (const claimEvent& e : events) {
    if (e.kind != "dialogue_" || e.lines.cue_line <= 0) continue;
    bool inside = true;
    bool speech = false;
    for (const tolq::SourceSpan& s : selected) {
      inside = inside && s.line_number >= e.lines.cue_line && s.line_number <= e.lines.last_line;
      speech = speech || s.line_number >= e.lines.first_line;
    }
    if (inside && speech) {
      cue = e.lines.cue_line;
      break;
    }
  }
  std::vector<tolq::SourceSpan> kept;
  for (const tolq::SourceSpan& occ : findPhraseInEvidence(selected, phrase)) {
    if (eventFor(events, cue, heading.first, occ, {}).second) kept.push_back(occ);
  }
  if (kept.size() == 1) return kept[0];
  if (kept.size() > 1) return base::Errorf("phrase %q is ambiguous in selected evidence", phrase);
  std::vector<tolq::SourceSpan> mentions;
  auto [grounded, found] = groundedClaimSpansWhere(lines, events, phrase, nullptr, cue, heading.first);
  // A heading number of 0 or less means there is no heading to search.
  if (grounded.empty() && heading.first > 0) {
    std::vector<claimLine> only{{heading.first, heading.second}};
    grounded = groundedClaimSpansWhere(only, events, phrase, nullptr, cue, heading.first).first;
  }
  for (const groundedSpan& g : grounded) mentions.push_back(g.span.head);
  if (mentions.size() == 1) return mentions[0];
  if (std::optional<tolq::SourceSpan> near = nearestMention(mentions, selected)) return *near;
  return base::Errorf("phrase %q has no single mention in scene source that a relation may name", phrase);
}

}  // namespace

std::vector<claimEvidenceSpan> claimEvidenceSpans(const std::vector<claimLine>& lines) {
  std::vector<claimEvidenceSpan> out;
  for (const claimLine& line : lines) {
    const std::string& t = line.text;
    int clause = 0;
    size_t from = 0;
    auto piece = [&](size_t b, size_t e) {
      std::string_view raw = std::string_view(t).substr(b, e - b);
      std::string_view trimmed = base::TrimWhiteSpace(raw);
      if (trimmed.empty()) return;
      // Pointer distance gives the count of trimmed leading bytes; this needs trimmed to be a view
      // into raw, not a copy.
      size_t start = b + static_cast<size_t>(trimmed.data() - raw.data());
      ++clause;
      tolq::SourceSpan s;
      s.line_number = line.number;
      s.line_text = t;
      s.start_byte = static_cast<int64_t>(start);
      s.end_byte = static_cast<int64_t>(start + trimmed.size());
      s.source_phrase = std::string(trimmed);
      out.push_back({base::Sprintf("L%dC%d", line.number, clause), std::move(s)});
    };
    for (size_t i = 0; i < t.size(); ++i) {
      char c = t[i];
      // A mark cuts only before a space or at the line's end, so "3.5" stays whole and "Wait..."
      // is cut once, after its last dot.
      if ((c == '.' || c == '!' || c == '?') && (i + 1 == t.size() || spaceByte(t[i + 1]))) {
        piece(from, i + 1);
        from = i + 1;
      }
    }
    // Text after the last mark still forms a clause, so a line without any mark is one clause.
    if (from < t.size()) piece(from, t.size());
  }
  return out;
}

std::string renderClaimEvidence(const std::vector<claimEvidenceSpan>& evidence) {
  std::string out;
  for (const claimEvidenceSpan& e : evidence) {
    out += base::Sprintf("%s [line %d]: %s\n", e.id, e.span.line_number, parser::ReaderText(e.span.source_phrase).text);
  }
  return out;
}

base::Result<std::vector<tolq::SourceSpan>> selectRelationEvidence(const std::vector<claimEvidenceSpan>& evidence,
                                                                   const std::vector<std::string>& ids) {
  if (ids.empty()) return base::Error::New("relation has no selected source evidence");
  std::vector<tolq::SourceSpan> out;
  size_t prev = 0;
  for (size_t k = 0; k < ids.size(); ++k) {
    // evidence.size() stands for "not found".
    size_t at = evidence.size();
    for (size_t i = 0; i < evidence.size(); ++i) {
      if (evidence[i].id == ids[k]) {
        at = i;
        break;
      }
    }
    if (at == evidence.size()) return base::Errorf("relation selected unknown source span %q", ids[k]);
    if (k > 0) {
      int64_t step = evidence[at].span.line_number - evidence[prev].span.line_number;
      // Both tests are needed. The index test refuses repeats, backward steps and skipped clauses;
      // the line test refuses neighbours in the list with a blank line between them, such as L4C2
      // and L6C1.
      if (at != prev + 1 || step < 0 || step > 1) {
        return base::Error::New("relation selected noncontiguous source spans");
      }
    }
    out.push_back(evidence[at].span);
    prev = at;
  }
  return out;
}

// Each clause is searched as if it were a line of its own, so a phrase running across two clauses
// is not found.
std::vector<tolq::SourceSpan> findPhraseInEvidence(const std::vector<tolq::SourceSpan>& spans,
                                                   std::string_view phrase) {
  std::vector<tolq::SourceSpan> out;
  for (const tolq::SourceSpan& clause : spans) {
    std::vector<claimLine> one{{clause.line_number, clause.source_phrase}};
    for (const claimSpan& occ : findClaimSpans(one, phrase)) {
      tolq::SourceSpan s = occ.head;
      s.line_text = clause.line_text;
      // Offsets come back relative to the clause: a match at 3 to 7 in a clause starting at byte
      // 11 becomes 14 to 18 of the full line, which is why line_text is replaced too.
      s.start_byte += clause.start_byte;
      s.end_byte += clause.start_byte;
      out.push_back(std::move(s));
    }
  }
  return out;
}

base::Result<tolq::RelationCandidate> groundRelation(std::string_view scene_id, std::string_view source_hash,
                                                     const std::vector<claimLine>& lines,
                                                     const std::set<std::string>& listed,
                                                     const std::pair<int64_t, std::string>& heading,
                                                     const std::vector<claimEvent>& events,
                                                     const StageOneRelation& relation) {
  for (const std::string* end : {&relation.from, &relation.to}) {
    if (!listed.count(*end)) return base::Errorf("endpoint %q is not a listed entity, object or location", *end);
  }
  if (relation.relation.empty()) return base::Error::New("relation has no label");
  base::Result<std::vector<tolq::SourceSpan>> selected =
      selectRelationEvidence(claimEvidenceSpans(lines), relation.evidence_span_ids);
  if (!selected.ok()) return selected.error();
  base::Result<tolq::SourceSpan> from = relationEndpointSpan(lines, heading, events, *selected, relation.from);
  if (!from.ok()) return base::Errorf("relation source endpoint: %w", from.error());
  base::Result<tolq::SourceSpan> to = relationEndpointSpan(lines, heading, events, *selected, relation.to);
  if (!to.ok()) return base::Errorf("relation target endpoint: %w", to.error());
  std::vector<tolq::SourceSpan> label = findPhraseInEvidence(*selected, relation.relation);
  if (label.size() != 1) {
    return base::Errorf("relation label: phrase %q is absent or ambiguous in selected evidence", relation.relation);
  }
  tolq::RelationCandidate c;
  c.scene_id = std::string(scene_id);
  c.source_hash = std::string(source_hash);
  c.source_spans = *selected;
  // Returns the place of an equal span already in the list, or appends the span. Appending leaves
  // earlier indexes valid, and the cited clauses keep the front: with two clauses, a new source
  // span gets 2 and a new target span 3.
  auto indexOf = [&c](const tolq::SourceSpan& s) -> int64_t {
    for (size_t i = 0; i < c.source_spans.size(); ++i) {
      if (sameSpan(c.source_spans[i], s)) return static_cast<int64_t>(i);
    }
    c.source_spans.push_back(s);
    return static_cast<int64_t>(c.source_spans.size() - 1);
  };
  c.from_span_index = indexOf(*from);
  c.to_span_index = indexOf(*to);
  // The index is dropped; the call is made so that the label's span is in source_spans.
  indexOf(label[0]);
  c.label = relation.relation;
  c.from_phrase = from->source_phrase;
  c.to_phrase = to->source_phrase;
  c.candidate_from_ids = std::vector<std::string>{};
  c.candidate_to_ids = std::vector<std::string>{};
  c.status = "pending";
  return c;
}

}  // namespace tools::bot::stage1
