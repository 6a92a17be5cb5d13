#include "zarnud/internal/routes/story/extraction_decisions.h"

#include <functional>

#include "base/format.h"
#include "base/utf8.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/decision/reference_verdict.h"
#include "tolqprotocol/decisionrun/decision_run.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/relation/adjudication.h"
#include "tolqprotocol/relation/pending_extraction.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/api/person_change.h"
#include "zarnud/internal/api/project_path.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

using jsonx::Field;

namespace {

struct extractionDecision {
  std::string projectPath;
  std::string kind;
  jsonx::RawValue decision;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("projectPath", &extractionDecision::projectPath),
        Field("kind", &extractionDecision::kind),
        Field("decision", &extractionDecision::decision),
    });
    return *d;
  }
};

struct extractionGroupDecision {
  std::string projectPath;
  std::string kind;
  jsonx::RawValue decision;
  std::vector<std::string> occurrenceIds;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("projectPath", &extractionGroupDecision::projectPath),
        Field("kind", &extractionGroupDecision::kind),
        Field("decision", &extractionGroupDecision::decision),
        Field("occurrenceIds", &extractionGroupDecision::occurrenceIds),
    });
    return *d;
  }
};

struct changesAnswer {
  std::vector<tolq::LedgerChange> changes;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({Field("changes", &changesAnswer::changes)});
    return *d;
  }
};

// Reads bytes into record; none when they are absent or no record of T.
template <class T>
bool decodeDecision(const std::string& bytes, T* record) {
  return !bytes.empty() && !jsonx::Unmarshal(bytes, record);
}

template <class T>
void stamp(T* record, const PersonStamp& s) {
  record->actor = s.actor;
  record->actor_type = "person";
  record->at = s.at;
  record->change_id = s.change_id;
}

// The trimmed project path of a body, or "" once 400 is written.
std::string bodyProjectPath(server::ResponseWriter& w, const server::Request& r, const std::string& given) {
  std::string path(base::TrimWhiteSpace(given));
  if (path.empty()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "projectPath is required");
    return "";
  }
  return RequirePackage(w, r, path) ? path : "";
}

base::Result<PersonStamp> newStamp() {
  base::Result<std::string> id = mintID("change_");
  if (!id.ok()) return id.error();
  return PersonStamp{personActor(), personTime(), *id};
}

base::Result<tolq::LedgerChange> decideRelationCandidate(const base::Context& ctx, const std::string& root,
                                                         const std::string& kind, const std::string& decision,
                                                         const PersonStamp& s) {
  if (kind == "relationAccept") {
    tolq::RelationCandidateAcceptance a;
    if (!decodeDecision(decision, &a)) return ErrDecisionKind();
    if (base::Error err = acceptLinkedEndpoints(ctx, root, &a)) return err;
    a.provenance = {};
    base::Result<std::string> edge = mintID("edge_");
    if (!edge.ok()) return edge.error();
    a.assertion_id = *edge;
    stamp(&a, s);
    return tolq::AcceptRelationCandidate(ctx, root, a);
  }
  if (kind == "relationAdjudicate") {
    tolq::RelationCandidateAdjudication a;
    if (!decodeDecision(decision, &a)) return ErrDecisionKind();
    stamp(&a, s);
    return tolq::AdjudicateRelationCandidate(ctx, root, a);
  }
  tolq::RelationCandidateEndpointLinks links;
  if (!decodeDecision(decision, &links)) return ErrDecisionKind();
  stamp(&links, s);
  return tolq::LinkRelationCandidateEndpoints(ctx, root, links);
}

// Mints the one character id of an entity decision that creates one.
base::Error newCharacterFor(tolq::EntityAppearanceAdjudication* a) {
  if (a->proposal.kind != "new" || !a->proposal.character_id.empty()) return base::Error();
  base::Result<std::string> id = mintID("character_");
  if (!id.ok()) return id.error();
  a->proposal.character_id = *id;
  return base::Error();
}

// A bound member's fresh assertion id; no other decision keeps one.
base::Error memberAssertion(tolq::ObjectAppearanceAdjudication* a) {
  a->assertion_id.clear();
  if (a->proposal.kind != "member" || a->verdict != "bound") return base::Error();
  base::Result<std::string> id = mintID("edge_");
  if (!id.ok()) return id.error();
  a->assertion_id = *id;
  return base::Error();
}

}  // namespace

const base::Error& ErrDecisionKind() {
  static const base::Error err = base::Error::New(
      "kind must be \"entityAppearance\", \"objectAppearance\", \"locationAppearance\", \"reference\", "
      "\"relationAccept\", \"relationAdjudicate\" or \"relationLink\", with its decision");
  return err;
}

const base::Error& ErrGroupKind() {
  static const base::Error err = base::Error::New(
      "kind must be \"entityAppearance\", \"objectAppearance\", \"locationAppearance\" or \"reference\", with its "
      "decision and at least one occurrence");
  return err;
}

base::Error acceptLinkedEndpoints(const base::Context& ctx, const std::string& root,
                                  tolq::RelationCandidateAcceptance* acceptance) {
  base::Result<tolq::PendingExtraction> pending = tolq::ReadPendingExtraction(ctx, root);
  if (!pending.ok()) return pending.error();
  for (const tolq::RelationCandidate& c : pending->relations) {
    if (c.id != acceptance->candidate_id) continue;
    if (c.from_id.empty() || c.to_id.empty()) {
      return base::Errorf("%w: link the relation candidate's unresolved endpoint before accepting it",
                          tolq::ErrNotConform());
    }
    acceptance->from_id = c.from_id;
    acceptance->to_id = c.to_id;
    return base::Error();
  }
  return base::Errorf("%w: no pending relation candidate %q", tolq::ErrNotFound(), acceptance->candidate_id);
}

base::Result<tolq::LedgerChange> decideExtraction(const base::Context& ctx, const std::string& root,
                                                  const std::string& kind, const std::string& decision,
                                                  const PersonStamp& s) {
  if (kind == "entityAppearance") {
    tolq::EntityAppearanceAdjudication a;
    if (!decodeDecision(decision, &a)) return ErrDecisionKind();
    stamp(&a, s);
    if (base::Error err = newCharacterFor(&a)) return err;
    return tolq::AdjudicateEntityAppearance(ctx, root, a);
  }
  if (kind == "objectAppearance") {
    tolq::ObjectAppearanceAdjudication a;
    if (!decodeDecision(decision, &a)) return ErrDecisionKind();
    stamp(&a, s);
    if (base::Error err = memberAssertion(&a)) return err;
    return tolq::AdjudicateObjectAppearance(ctx, root, a);
  }
  if (kind == "locationAppearance") {
    tolq::LocationAppearanceAdjudication a;
    if (!decodeDecision(decision, &a)) return ErrDecisionKind();
    stamp(&a, s);
    a.model_evidence.reset();
    return tolq::AdjudicateLocationAppearance(ctx, root, a);
  }
  if (kind == "reference") {
    tolq::ReferenceAdjudication a;
    if (!decodeDecision(decision, &a)) return ErrDecisionKind();
    stamp(&a, s);
    return tolq::AdjudicateReference(ctx, root, a);
  }
  if (kind == "relationAccept" || kind == "relationAdjudicate" || kind == "relationLink") {
    return decideRelationCandidate(ctx, root, kind, decision, s);
  }
  return ErrDecisionKind();
}

base::Result<std::string> proposedIdentity(const base::Context& ctx, const std::string& root, bool creates_new,
                                           const std::string& kind, const std::vector<std::string>& occurrences) {
  if (!creates_new || occurrences.size() < 2) return std::string();
  base::Result<tolq::PendingExtraction> pending = tolq::ReadPendingExtraction(ctx, root);
  if (!pending.ok()) return pending.error();
  const std::string& first = occurrences.front();
  if (kind == "objectAppearance") {
    for (const tolq::ObjectAppearance& a : pending->object_appearances) {
      if (a.id == first) return a.proposed_object_id;
    }
  } else {
    for (const tolq::LocationAppearance& a : pending->location_appearances) {
      if (a.id == first) return a.proposed_location_id;
    }
  }
  return base::Errorf("%w: no pending appearance %q", tolq::ErrNotFound(), first);
}

namespace {

// The group's actor and time, shared; each decision's own change id.
struct groupStamp {
  std::string actor = personActor();
  std::string at = personTime();

  base::Result<PersonStamp> next() const {
    base::Result<std::string> id = mintID("change_");
    if (!id.ok()) return id.error();
    return PersonStamp{actor, at, *id};
  }
};

template <class T>
base::Result<T> decodeGroupDecision(const std::string& bytes) {
  T record;
  if (!decodeDecision(bytes, &record)) return ErrGroupKind();
  return record;
}

// One stamped copy of the client's record per occurrence; each applies the
// kind's changes for the occurrence at place i.
template <class T>
base::Result<std::vector<T>> expand(const T& client, const std::vector<std::string>& occurrences, const groupStamp& gs,
                                    std::string T::*id_member, const std::function<base::Error(T&, size_t)>& each) {
  std::vector<T> out;
  for (size_t i = 0; i < occurrences.size(); ++i) {
    T d = client;
    d.*id_member = occurrences[i];
    base::Result<PersonStamp> s = gs.next();
    if (!s.ok()) return s.error();
    stamp(&d, *s);
    if (base::Error err = each(d, i)) return err;
    out.push_back(std::move(d));
  }
  return out;
}

base::Error groupEntities(const std::string& decision, const std::vector<std::string>& occurrences,
                          const groupStamp& gs, GroupDecisions* out) {
  base::Result<tolq::EntityAppearanceAdjudication> client =
      decodeGroupDecision<tolq::EntityAppearanceAdjudication>(decision);
  if (!client.ok()) return client.error();
  if (base::Error err = newCharacterFor(&*client)) return err;
  const bool binds_new = client->verdict == "bound" && client->proposal.kind == "new";
  base::Result<std::vector<tolq::EntityAppearanceAdjudication>> list = expand<tolq::EntityAppearanceAdjudication>(
      *client, occurrences, gs, &tolq::EntityAppearanceAdjudication::appearance_id,
      [&](tolq::EntityAppearanceAdjudication& d, size_t i) {
        if (binds_new && i > 0) d.proposal.kind = "existing";
        return base::Error();
      });
  if (!list.ok()) return list.error();
  out->entities = std::move(*list);
  return base::Error();
}

base::Error groupObjects(const base::Context& ctx, const std::string& root, const std::string& decision,
                         const std::vector<std::string>& occurrences, const groupStamp& gs, GroupDecisions* out) {
  base::Result<tolq::ObjectAppearanceAdjudication> client =
      decodeGroupDecision<tolq::ObjectAppearanceAdjudication>(decision);
  if (!client.ok()) return client.error();
  base::Result<std::string> proposed = proposedIdentity(
      ctx, root, client->verdict == "bound" && client->proposal.kind == "new", "objectAppearance", occurrences);
  if (!proposed.ok()) return proposed.error();
  const bool as_group = client->proposal.identity_kind == "group";
  base::Result<std::vector<tolq::ObjectAppearanceAdjudication>> list = expand<tolq::ObjectAppearanceAdjudication>(
      *client, occurrences, gs, &tolq::ObjectAppearanceAdjudication::appearance_id,
      [&](tolq::ObjectAppearanceAdjudication& d, size_t i) {
        if (i > 0 && !proposed->empty()) {
          d.proposal = tolq::ObjectIdentityProposal{};
          d.proposal.kind = as_group ? "group" : "existing";
          d.proposal.object_id = *proposed;
        }
        return memberAssertion(&d);
      });
  if (!list.ok()) return list.error();
  out->objects = std::move(*list);
  return base::Error();
}

base::Error groupLocations(const base::Context& ctx, const std::string& root, const std::string& decision,
                           const std::vector<std::string>& occurrences, const groupStamp& gs, GroupDecisions* out) {
  base::Result<tolq::LocationAppearanceAdjudication> client =
      decodeGroupDecision<tolq::LocationAppearanceAdjudication>(decision);
  if (!client.ok()) return client.error();
  base::Result<std::string> proposed = proposedIdentity(
      ctx, root, client->verdict == "bound" && client->proposal.kind == "new", "locationAppearance", occurrences);
  if (!proposed.ok()) return proposed.error();
  base::Result<std::vector<tolq::LocationAppearanceAdjudication>> list = expand<tolq::LocationAppearanceAdjudication>(
      *client, occurrences, gs, &tolq::LocationAppearanceAdjudication::appearance_id,
      [&](tolq::LocationAppearanceAdjudication& d, size_t i) {
        d.model_evidence.reset();
        if (i > 0 && !proposed->empty()) {
          d.proposal.kind = "existing";
          d.proposal.location_id = *proposed;
        }
        return base::Error();
      });
  if (!list.ok()) return list.error();
  out->locations = std::move(*list);
  return base::Error();
}

base::Error groupReferences(const std::string& decision, const std::vector<std::string>& occurrences,
                            const groupStamp& gs, GroupDecisions* out) {
  base::Result<tolq::ReferenceAdjudication> client = decodeGroupDecision<tolq::ReferenceAdjudication>(decision);
  if (!client.ok()) return client.error();
  base::Result<std::vector<tolq::ReferenceAdjudication>> list =
      expand<tolq::ReferenceAdjudication>(*client, occurrences, gs, &tolq::ReferenceAdjudication::reference_id,
                                          [](tolq::ReferenceAdjudication&, size_t) { return base::Error(); });
  if (!list.ok()) return list.error();
  out->references = std::move(*list);
  return base::Error();
}

}  // namespace

base::Result<GroupDecisions> groupDecisions(const base::Context& ctx, const std::string& root, const std::string& kind,
                                            const std::string& decision, const std::vector<std::string>& occurrences) {
  if (occurrences.empty()) return ErrGroupKind();
  const groupStamp gs;
  GroupDecisions out;
  base::Error err;
  if (kind == "entityAppearance") {
    err = groupEntities(decision, occurrences, gs, &out);
  } else if (kind == "objectAppearance") {
    err = groupObjects(ctx, root, decision, occurrences, gs, &out);
  } else if (kind == "locationAppearance") {
    err = groupLocations(ctx, root, decision, occurrences, gs, &out);
  } else if (kind == "reference") {
    err = groupReferences(decision, occurrences, gs, &out);
  } else {
    err = ErrGroupKind();
  }
  if (err) return err;
  return out;
}

void dashboardPendingExtraction(server::ResponseWriter& w, server::Request& r) {
  std::string root = requireProjectPath(w, r);
  if (root.empty()) return;
  base::Result<tolq::PendingExtraction> pending = tolq::ReadPendingExtraction(r.ctx, root);
  if (!pending.ok()) return writeExtractionError(w, root, pending.error());
  server::WriteEncoded(w, 200, jsonx::Marshal(*pending));
}

void dashboardDecideExtraction(server::ResponseWriter& w, server::Request& r) {
  extractionDecision req;
  if (!DecodeRequest(w, r, &req)) return;
  std::string root = bodyProjectPath(w, r, req.projectPath);
  if (root.empty()) return;
  base::Result<PersonStamp> s = newStamp();
  if (!s.ok()) return writeExtractionError(w, root, s.error());
  base::Result<tolq::LedgerChange> change = decideExtraction(r.ctx, root, req.kind, req.decision.text, *s);
  if (!change.ok()) {
    if (change.error().SameAs(ErrDecisionKind())) {
      server::WriteError(w, 400, "INVALID_REQUEST", change.error().message());
      return;
    }
    return writeExtractionError(w, root, change.error());
  }
  server::WriteJSON(w, 200, changeJSON(*change));
}

void dashboardDecideExtractionGroup(server::ResponseWriter& w, server::Request& r) {
  extractionGroupDecision req;
  if (!DecodeRequest(w, r, &req)) return;
  std::string root = bodyProjectPath(w, r, req.projectPath);
  if (root.empty()) return;
  base::Result<GroupDecisions> group = groupDecisions(r.ctx, root, req.kind, req.decision.text, req.occurrenceIds);
  if (!group.ok()) {
    if (group.error().SameAs(ErrGroupKind())) {
      server::WriteError(w, 400, "INVALID_REQUEST", group.error().message());
      return;
    }
    return writeExtractionError(w, root, group.error());
  }
  base::Result<std::vector<tolq::LedgerChange>> changes =
      tolq::AdjudicateDecisions(r.ctx, root, group->entities, group->objects, group->locations, group->references);
  if (!changes.ok()) return writeExtractionError(w, root, changes.error());
  server::WriteEncoded(w, 200, jsonx::Marshal(changesAnswer{*changes}));
}

}  // namespace zarnud::api
