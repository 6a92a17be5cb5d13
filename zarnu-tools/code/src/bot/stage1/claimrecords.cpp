/*
 * Turns the entities, objects, locations and relations a model reply lists for one scene into
 * pending records tied to exact source spans. Each name is first grounded in the scene's lines;
 * what cannot be grounded is dropped with a reason, while failures to generate an id or validate a
 * record stop the build. claimRecords then gathers the survivors, using mark() so that a span
 * yields at most one record per kind. Action text yields appearances, and other events yield
 * references, as does an entity that is not present. buildPendingSceneClaims runs these steps in
 * order, adds the relations and checks the source evidence of the resulting records last.
 */
#include "zarnu-tools/code/src/bot/stage1/claimrecords.h"

#include <algorithm>
#include <map>

#include "base/casefold.h"
#include "base/format.h"
#include "base/ulid.h"
#include "tolqprotocol/stageone/pending_commit.h"
#include "zarnu-tools/code/src/bot/stage1/evidence.h"
#include "zarnu-tools/code/src/parser/unicode.h"

namespace tools::bot::stage1 {
namespace {

constexpr char kPending[] = "pending";

// A template because the record types share these field names. The head span is flattened into the
// record's own fields while continuations stay a list; spansOf in validatePendingSceneClaims puts
// the two together again. Ids and names are left to the caller.
template <class R>
void setSpan(R* r, std::string_view scene_id, std::string_view source_hash, const claimEvent& event,
             const claimSpan& span) {
  r->scene_id = std::string(scene_id);
  r->event_id = event.id;
  r->source_hash = std::string(source_hash);
  r->line_number = span.head.line_number;
  r->line_text = span.head.line_text;
  r->start_byte = span.head.start_byte;
  r->end_byte = span.head.end_byte;
  r->source_phrase = span.head.source_phrase;
  r->continuation_spans = span.continuation;
  r->status = kPending;
}

std::vector<claimSpan> findExactClaimSpans(const std::vector<claimLine>& lines, std::string_view name) {
  std::string p = claimPhrase(name);
  // A name that reduces to an empty phrase has nothing to search for, so it gives no spans rather
  // than an error.
  if (p.empty()) return {};
  return searchClaimSpans(lines, p, false);
}

// Finds further occurrences of a name that differ from it in letter case. For "Erin" the text
// "ERIN" qualifies, but "erin" does not, as the first letters must agree on being capital.
std::vector<groundedSpan> capitalVariants(const std::vector<claimLine>& lines, const std::vector<claimEvent>& events,
                                          std::string_view name, const std::set<claimKey>& exact,
                                          const std::vector<groundedSpan>& grounded) {
  std::string t = claimPhrase(name);
  std::set<claimKey> marked;
  for (const groundedSpan& g : grounded) marked.insert(keyOf("entity", g.span.head));
  std::vector<groundedSpan> out;
  if (t.empty()) return out;
  for (claimSpan& occ : searchClaimSpans(lines, t, true)) {
    claimKey key = keyOf("entity", occ.head);
    // Skips spans this name is already grounded on, and spans that a listed name matches exactly.
    // Without the second test, "Rose" would also claim a "ROSE" that the reply lists as an entity
    // of its own.
    if (marked.count(key) || exact.count(key)) continue;
    if (!sameCapitals(claimPhrase(occ.head.source_phrase), t)) continue;
    // Zeros turn off the heading and cue rules, so only the line range of an action, dialogue or
    // lyric event can tie a variant. The key above is taken first, since occ is moved from on the
    // next line.
    auto [event, tied] = eventFor(events, 0, 0, occ.head, occ.continuation);
    if (tied) out.push_back({std::move(occ), std::move(event)});
  }
  return out;
}

std::string lacksSource(std::string_view kind, std::string_view name) {
  return base::Sprintf("%s phrase %q lacks exact scene source", kind, name);
}

void pendingEntities(const std::vector<claimLine>& lines, const std::vector<claimEvent>& events,
                     const std::vector<LLMSceneEntity>& entities, PendingSceneClaims* claims) {
  // Exact spans of all names are collected before a single variant is sought. Done inside the loop
  // below, the outcome would depend on the order of the entities in the reply.
  std::set<claimKey> exact;
  for (const LLMSceneEntity& e : entities) {
    for (const claimSpan& s : findExactClaimSpans(lines, e.name)) exact.insert(keyOf("entity", s.head));
  }
  for (const LLMSceneEntity& e : entities) {
    auto [grounded, found] = groundedClaimSpansWhere(lines, events, e.name, nullptr, 0, 0);
    // A name the scene does not contain costs only that claim; the other entities go on.
    if (!found) {
      claims->dropped_claims.push_back({"entity", e.name, lacksSource("entity", e.name)});
      continue;
    }
    std::vector<groundedSpan> all = grounded;
    for (groundedSpan& v : capitalVariants(lines, events, e.name, exact, grounded)) all.push_back(std::move(v));
    // Occurrences are stored unfiltered, one per span and name, so the same span may come up under
    // several names. claimRecords::entities settles that later.
    for (const groundedSpan& g : all) {
      claims->entity_occurrences.push_back(
          {e.name, e.entity_kind, e.presence, g.span.head, g.span.continuation, g.event});
    }
  }
}

// The group must not be empty. Comparing with the first member is enough, since members that all
// agree with it agree with one another. "Erin" and "ERIN" of the same kind and presence do not
// conflict; "Erin" as present and as mentioned does.
bool conflicting(const std::vector<const PendingEntitySourceClaim*>& group) {
  const PendingEntitySourceClaim* first = group.front();
  for (size_t i = 1; i < group.size(); ++i) {
    if (!base::EqualFold(group[i]->name, first->name) || group[i]->entity_kind != first->entity_kind ||
        group[i]->presence != first->presence) {
      return true;
    }
  }
  return false;
}

}  // namespace

// The kind is part of the key, so one span may give both an entity and an object record.
// Continuations are not, so two occurrences with the same head count as one.
claimKey keyOf(std::string_view kind, const tolq::SourceSpan& head) {
  return {std::string(kind), head.line_number, head.start_byte, head.end_byte};
}

// Compares the first byte of each pair of words: "Nurse Ann" agrees with "NURSE ANN" but not with
// "nurse Ann". Words beyond the shorter phrase are ignored, and a first letter outside A to Z
// counts as not capital on either side.
bool sameCapitals(std::string_view a, std::string_view b) {
  std::vector<std::string_view> wa = parser::Fields(a);
  std::vector<std::string_view> wb = parser::Fields(b);
  for (size_t i = 0; i < wa.size() && i < wb.size(); ++i) {
    bool ca = wa[i][0] >= 'A' && wa[i][0] <= 'Z';
    bool cb = wb[i][0] >= 'A' && wb[i][0] <= 'Z';
    if (ca != cb) return false;
  }
  return true;
}

// Works in two passes, because a conflict shows only once all readings of a span are known. The
// groups hold pointers into occurrences, which must therefore stay unchanged until the end.
base::Error claimRecords::entities(const std::vector<PendingEntitySourceClaim>& occurrences) {
  std::map<claimKey, std::vector<const PendingEntitySourceClaim*>> groups;
  for (const PendingEntitySourceClaim& o : occurrences) groups[keyOf("entity", o.span)].push_back(&o);
  std::vector<PendingEntitySourceClaim> kept;
  for (const PendingEntitySourceClaim& o : occurrences) {
    const auto& group = groups[keyOf("entity", o.span)];
    if (conflicting(group)) {
      // The group's first member always passes the name test, so each conflict is reported; mark()
      // stops a second report. The separate "entity-conflict" kind keeps this from using up the
      // span's "entity" key.
      if (o.name == group.front()->name && mark(keyOf("entity-conflict", o.span))) {
        dropped.push_back({"entity", o.span.source_phrase,
                           base::Sprintf("span at line %d was read as different entities", o.span.line_number)});
      }
      // Every reading of a disputed span goes, the first one included, as nothing here tells which
      // is right.
      continue;
    }
    kept.push_back(o);
  }
  // Disputed spans are already gone at this point, so they have no part in what longestOnly keeps.
  for (const PendingEntitySourceClaim& o :
       longestOnly(kept, [](const PendingEntitySourceClaim& c) -> const tolq::SourceSpan& { return c.span; })) {
    // Readings that agree still arrive once per name, so "Erin" and "ERIN" on one span would
    // otherwise make two records.
    if (!mark(keyOf("entity", o.span))) continue;
    if (base::Error err = entity(o)) return err;
  }
  return base::Error();
}

base::Error claimRecords::entity(const PendingEntitySourceClaim& o) {
  claimSpan span{o.span, o.continuation};
  // An appearance needs both action text and presence. Erin named in dialogue, or merely mentioned
  // in an action, becomes a reference instead.
  if (o.event.kind != "action_" || o.presence != "present") {
    return reference("entity", o.name, o.entity_kind, o.event, span);
  }
  base::Result<std::string> id = base::GenerateEntityID("appear_");
  if (!id.ok()) return base::Errorf("generate entity appearance ID: %w", id.error());
  tolq::EntityAppearance a;
  a.id = *id;
  setSpan(&a, scene_id_, source_hash_, o.event, span);
  a.name = o.name;
  a.entity_kind = o.entity_kind;
  // Checked after all fields are set. A failure here ends the whole build, unlike a name without
  // source, which is only dropped.
  if (base::Error err = a.Validate()) return base::Errorf("entity appearance at line %d: %w", a.line_number, err);
  entity_appearances.push_back(std::move(a));
  return base::Error();
}

base::Error claimRecords::reference(std::string_view referent_kind, std::string_view name, std::string_view entity_kind,
                                    const claimEvent& event, const claimSpan& span) {
  base::Result<std::string> id = base::GenerateEntityID("ref_");
  if (!id.ok()) return base::Errorf("generate reference ID: %w", id.error());
  tolq::Reference r;
  r.id = *id;
  setSpan(&r, scene_id_, source_hash_, event, span);
  r.referent_kind = std::string(referent_kind);
  r.name = std::string(name);
  r.entity_kind = std::string(entity_kind);
  // A location reference is offered the heading place alone, or nothing if the scene has none; its
  // own name is not looked up. Entity and object references start without candidates.
  r.candidate_ids = referent_kind == "location" ? identities_->locationCandidates({}) : std::vector<std::string>{};
  // Only dialogue passes on its speaker; for other events the field keeps its default.
  if (event.kind == "dialogue_") r.speaker_character_id = event.speaker;
  if (base::Error err = r.Validate()) return base::Errorf("reference at line %d: %w", r.line_number, err);
  references.push_back(std::move(r));
  return base::Error();
}

// Grounds all names of one kind before longestOnly sees them, so spans of different names are
// weighed against each other and not just within one name. Both objects and locations come through
// here.
std::vector<claimRecords::listedSpan> claimRecords::listedSpans(const std::vector<claimLine>& lines,
                                                                const std::vector<claimEvent>& events,
                                                                std::string_view kind,
                                                                const std::vector<listedName>& names) {
  std::vector<listedSpan> all;
  for (const listedName& n : names) {
    auto [grounded, found] = groundedClaimSpansWhere(lines, events, n.name, n.keep, 0, 0);
    if (!found) {
      dropped.push_back({std::string(kind), n.name, lacksSource(kind, n.name)});
      continue;
    }
    for (groundedSpan& g : grounded) all.push_back({n.name, std::move(g)});
  }
  return longestOnly(all, [](const listedSpan& s) -> const tolq::SourceSpan& { return s.grounded.span.head; });
}

base::Error claimRecords::objects(const std::vector<claimLine>& lines, const std::vector<claimEvent>& events,
                                  const std::vector<StageOneObject>& reply) {
  // Computed once for the scene, then matched by id against what each object cites. An id that
  // matches no evidence span adds nothing to cited.
  std::vector<claimEvidenceSpan> evidence = claimEvidenceSpans(lines);
  std::vector<listedName> names;
  for (const StageOneObject& o : reply) {
    std::vector<tolq::SourceSpan> cited;
    for (const claimEvidenceSpan& c : evidence) {
      if (std::find(o.evidence_span_ids.begin(), o.evidence_span_ids.end(), c.id) != o.evidence_span_ids.end()) {
        cited.push_back(c.span);
      }
    }
    // Captured by value because cited ends with this iteration, while the filter runs later in
    // listedSpans. An object that cites no known evidence gets a filter that accepts no span.
    names.push_back({o.name, [cited](const tolq::SourceSpan& head) {
                       for (const tolq::SourceSpan& c : cited) {
                         if (head.line_number == c.line_number && head.start_byte >= c.start_byte &&
                             head.end_byte <= c.end_byte) {
                           return true;
                         }
                       }
                       return false;
                     }});
  }
  for (const listedSpan& s : listedSpans(lines, events, "object", names)) {
    if (!mark(keyOf("object", s.grounded.span.head))) continue;
    // Grounding used the name as the reply gave it; the display noun replaces it only in the
    // record and in the lookup of known objects.
    std::string noun = claimDisplayNoun(s.name);
    base::Error err = s.grounded.event.kind == "action_"
                          ? objectAppearance(noun, s.grounded.event, s.grounded.span)
                          : reference("object", noun, "", s.grounded.event, s.grounded.span);
    if (err) return err;
  }
  return base::Error();
}

base::Error claimRecords::objectAppearance(std::string_view display_noun, const claimEvent& event,
                                           const claimSpan& span) {
  base::Result<std::string> id = base::GenerateEntityID("appear_");
  if (!id.ok()) return base::Errorf("generate object appearance ID: %w", id.error());
  tolq::ObjectAppearance a;
  a.id = *id;
  setSpan(&a, scene_id_, source_hash_, event, span);
  a.display_noun = std::string(display_noun);
  std::vector<std::string> candidates;
  // Fills either the candidates or the proposed id, so a record with no candidates always carries
  // a new id.
  if (base::Error err = identities_->objectProposal(display_noun, &candidates, &a.proposed_object_id)) return err;
  a.candidate_object_ids = std::move(candidates);
  object_appearances.push_back(std::move(a));
  return base::Error();
}

base::Error claimRecords::locations(const std::vector<claimLine>& lines, const std::vector<claimEvent>& events,
                                    const std::vector<LLMSceneLocation>& reply) {
  std::vector<listedName> names;
  // Locations cite no evidence, so there is no filter and an occurrence may come from anywhere in
  // the scene's lines.
  for (const LLMSceneLocation& l : reply) names.push_back({l.name, nullptr});
  for (const listedSpan& s : listedSpans(lines, events, "location", names)) {
    if (!mark(keyOf("location", s.grounded.span.head))) continue;
    base::Error err = s.grounded.event.kind == "action_"
                          ? locationAppearance(s.name, s.grounded.event, s.grounded.span)
                          : reference("location", s.name, "", s.grounded.event, s.grounded.span);
    if (err) return err;
  }
  return base::Error();
}

base::Error claimRecords::locationAppearance(std::string_view phrase, const claimEvent& event, const claimSpan& span) {
  base::Result<std::string> id = base::GenerateEntityID("appear_");
  if (!id.ok()) return base::Errorf("generate location appearance ID: %w", id.error());
  tolq::LocationAppearance a;
  a.id = *id;
  setSpan(&a, scene_id_, source_hash_, event, span);
  std::vector<std::string> candidates;
  // A known place leaves the proposed id and display name empty. An unknown one gets both, with
  // the phrase itself as display name, and may still list the heading place as candidate.
  if (base::Error err =
          identities_->locationProposal(phrase, &candidates, &a.proposed_location_id, &a.proposed_display_name)) {
    return err;
  }
  a.candidate_location_ids = std::move(candidates);
  location_appearances.push_back(std::move(a));
  return base::Error();
}

base::Result<PendingSceneClaims> buildPendingSceneClaims(std::string_view scene_id, std::string_view text,
                                                         const tolq::SceneSourceMap& map, const tolq::Story& story,
                                                         const std::vector<claimEvent>& events,
                                                         const claimIdentities& identities,
                                                         const SceneStoryData& data) {
  const tolq::SceneSourceEntry* entry = nullptr;
  // The scene list may be absent; that ends in the same error as a list without this scene.
  if (map.scenes) {
    for (const tolq::SceneSourceEntry& e : *map.scenes) {
      if (e.scene_id == scene_id) {
        entry = &e;
        break;
      }
    }
  }
  if (!entry) return base::Errorf("scene %s is absent from source map", scene_id);
  std::vector<claimLine> lines = claimSceneLines(text, *entry);
  PendingSceneClaims claims;
  // Has to come before rec.entities, which takes the occurrences stored here as its input.
  pendingEntities(lines, events, data.entities, &claims);
  claimRecords rec(std::string(scene_id), map.source_hash, &identities);
  // The three calls share one recorder, so its references and drops line up as entities, objects,
  // then locations.
  if (base::Error err = rec.entities(claims.entity_occurrences)) return err;
  if (base::Error err = rec.objects(lines, events, data.objects)) return err;
  if (base::Error err = rec.locations(lines, events, data.locations)) return err;
  claims.entity_appearances = std::move(rec.entity_appearances);
  claims.objects = std::move(rec.object_appearances);
  claims.locations = std::move(rec.location_appearances);
  claims.references = std::move(rec.references);
  // Appended, not assigned: pendingEntities has already put its own drops into claims, and they
  // must survive.
  for (DroppedClaim& d : rec.dropped) claims.dropped_claims.push_back(std::move(d));

  std::pair<int64_t, std::string> heading = claimHeadingLine(text, *entry);
  // Names are taken from the reply, not from the finished records, so a name whose claim was
  // dropped still counts as listed.
  std::set<std::string> listed;
  for (const auto& e : data.entities) listed.insert(e.name);
  for (const auto& o : data.objects) listed.insert(o.name);
  for (const auto& l : data.locations) listed.insert(l.name);
  for (const StageOneRelation& rel : data.relations) {
    base::Result<tolq::RelationCandidate> c =
        groundRelation(scene_id, map.source_hash, lines, listed, heading, events, rel);
    // An ungrounded relation is kept with its reason and the rest continue, the same treatment as
    // names without source.
    if (!c.ok()) {
      claims.dropped_relations.push_back({rel, c.error().message()});
      continue;
    }
    // Catches a relation that links a character to itself under two names, such as "Ann" and
    // "Annie" for one character id. It runs before an id is generated, so dropped relations use
    // none.
    if (identities.sameThing(c->from_phrase, c->to_phrase)) {
      claims.dropped_relations.push_back({rel, "both endpoints are the same thing"});
      continue;
    }
    base::Result<std::string> id = base::GenerateEntityID("relation_");
    if (!id.ok()) return base::Errorf("generate relation candidate ID: %w", id.error());
    c->id = *id;
    claims.relations.push_back(std::move(*c));
  }
  // The last gate before returning: a single record whose evidence fails makes the whole result an
  // error, and no partial claims come back.
  if (base::Error err = validatePendingSceneClaims(text, story, map, scene_id, claims)) return err;
  return claims;
}

// Makes one evidence check per record and stops at the first failure. Empty lists pass, so claims
// without records are valid.
base::Error validatePendingSceneClaims(std::string_view text, const tolq::Story& story, const tolq::SceneSourceMap& map,
                                       std::string_view scene_id, const PendingSceneClaims& claims) {
  auto check = [&](const std::vector<tolq::SourceSpan>& spans) -> base::Error {
    if (base::Error err = tolq::ValidateSceneSourceEvidence(text, story, &map, scene_id, map.source_hash, spans)) {
      return base::Errorf("validate scene claim source evidence: %w", err);
    }
    return base::Error();
  };
  // Rebuilds the full span list from the fields that setSpan flattened, head first and then the
  // continuations. The generic parameter lets all four record types use it.
  auto spansOf = [](const auto& r) {
    // The values must follow the field order of SourceSpan; swapping the two byte offsets would
    // still compile.
    std::vector<tolq::SourceSpan> spans{{r.line_number, r.line_text, r.start_byte, r.end_byte, r.source_phrase}};
    spans.insert(spans.end(), r.continuation_spans.begin(), r.continuation_spans.end());
    return spans;
  };
  for (const auto& r : claims.entity_appearances) {
    if (base::Error err = check(spansOf(r))) return err;
  }
  for (const auto& r : claims.references) {
    if (base::Error err = check(spansOf(r))) return err;
  }
  for (const auto& r : claims.objects) {
    if (base::Error err = check(spansOf(r))) return err;
  }
  for (const auto& r : claims.locations) {
    if (base::Error err = check(spansOf(r))) return err;
  }
  for (const auto& r : claims.relations) {
    // Relations already hold their spans as one list, so they need no rebuilding.
    if (base::Error err = check(r.source_spans)) return err;
  }
  return base::Error();
}

}  // namespace tools::bot::stage1
