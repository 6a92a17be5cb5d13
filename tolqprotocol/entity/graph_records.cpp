/*
 * Describes the JSON form of the story graph's records and holds the rules they must meet before
 * they are stored. A write first calls Stamp, which fills in the fields the library owns, and then
 * Validate, which returns the first rule broken or an empty error; several rules test stamped
 * fields, so the order matters. Body, provenance and context stay raw JSON and are opened by the
 * small helpers at the top just far enough to check them.
 */
#include "tolqprotocol/entity/graph_records.h"

#include <map>

#include "base/format.h"
#include "base/timefmt.h"
#include "base/utf8.h"
#include "tolqprotocol/core/digest_form.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

namespace {

// Whether raw holds no value: absent, or null.
bool rawAbsent(const jsonx::RawValue& raw) {
  // Spaces around null do not matter, but "{}" counts as a value. The authored branch of
  // validateAssertionBody relies on that to refuse an empty provenance object.
  std::string_view t = base::TrimWhiteSpace(raw.text);
  return t.empty() || t == "null";
}

// The members of a raw JSON object, or nullopt when it is absent or not an
// object.
std::optional<std::map<std::string, jsonx::RawValue>> objectMembers(const jsonx::RawValue& raw) {
  std::string_view t = base::TrimWhiteSpace(raw.text);
  std::map<std::string, jsonx::RawValue> members;
  // Testing for '{' first turns away null, arrays and scalars without a parse. An empty object
  // gives an engaged, empty map, so callers that need members must also test empty().
  if (t.empty() || t.front() != '{' || jsonx::Unmarshal(t, &members)) return std::nullopt;
  return members;
}

// The string member name of a raw object, or nullopt.
std::optional<std::string> stringMember(const jsonx::RawValue& raw, const std::string& name) {
  std::optional<std::map<std::string, jsonx::RawValue>> members = objectMembers(raw);
  if (!members.has_value()) return std::nullopt;
  auto it = members->find(name);
  std::string value;
  // A label of "" comes back as an engaged empty string, not as nullopt, so the caller still has
  // to test for blank text.
  if (it == members->end() || jsonx::Unmarshal(it->second.text, &value)) return std::nullopt;
  return value;
}

}  // namespace

bool isDurableEntityID(std::string_view id) {
  // The prefix is taken from the id itself and not from a list of known kinds. For "ref_" and 26
  // characters n is 3, the letters r, e, f pass, and ValidateEntityID gets "ref_" as the prefix to
  // expect. "object_x" passes the letter test and fails there.
  size_t n = id.find('_');
  if (n == std::string_view::npos || n == 0) return false;
  for (size_t i = 0; i < n; ++i) {
    if (id[i] < 'a' || id[i] > 'z') return false;
  }
  return ValidateEntityID(id, id.substr(0, n + 1));
}

std::string_view graphKindRecord(std::string_view type) {
  // Allocated once and never freed, so the views returned below stay valid until the process ends.
  // std::less<> lets find take a string_view without building a string.
  static const auto* kinds = new std::map<std::string, std::string, std::less<>>{
      {"co_appearance", "observation"}, {"placement", "observation"},  {"interaction", "assertion"},
      {"synthesis", "assertion"},       {"ner_relation", "assertion"},
  };
  auto it = kinds->find(type);
  // The empty view equals neither record name, so an unknown type fails the kind test of
  // observations and of assertions alike.
  return it == kinds->end() ? std::string_view() : std::string_view(it->second);
}

const jsonx::RecordDesc& GraphRunInput::JsonFields() {
  // Built on the first call and kept for the life of the process, as are the other descriptors
  // here; C++ makes this initialisation of a local static thread-safe.
  static const auto* d = new jsonx::RecordDesc({jsonx::Field("stateDigest", &GraphRunInput::state_digest)});
  return *d;
}

const jsonx::RecordDesc& GraphRunManifest::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({jsonx::Field("observations", &GraphRunManifest::observations)});
  return *d;
}

const jsonx::RecordDesc& GraphRun::JsonFields() {
  using R = GraphRun;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("schemaVersion", &R::schema_version),
      jsonx::Field("id", &R::id),
      jsonx::Field("at", &R::at),
      jsonx::Field("producer", &R::producer),
      jsonx::Field("producerVersion", &R::producer_version),
      jsonx::Field("input", &R::input),
      jsonx::Field("manifest", &R::manifest),
  });
  return *d;
}

void GraphRun::Stamp() { schema_version = "1.0.0"; }

base::Error GraphRun::Validate() const {
  if (!ValidateEntityID(id, "run_")) return base::Errorf("graph run id %q is not run_ + 26 Crockford characters", id);
  // The time is parsed as a test and the result dropped; the record keeps the text as it was
  // given.
  if (base::Result<base::Time> t = base::ParseRFC3339(at); !t.ok()) {
    return base::Errorf("graph run at %q is not RFC 3339: %v", at, t.error());
  }
  if (producer.empty() || producer_version.empty()) {
    return base::Errorf("graph run requires producer and producerVersion");
  }
  if (!WellFormedDigest(input.state_digest)) {
    return base::Errorf("graph run stateDigest %q is not sha256:<64 hex>", input.state_digest);
  }
  // Zero passes, so a run that found nothing is still a valid record.
  if (manifest.observations < 0) {
    return base::Errorf("graph run manifest.observations %d is negative", manifest.observations);
  }
  return base::Error();
}

const jsonx::RecordDesc& GraphObservation::JsonFields() {
  using O = GraphObservation;
  // Members are encoded in the order of this table, so moving a row changes the bytes of newly
  // written records.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("schemaVersion", &O::schema_version),
      jsonx::Field("type", &O::type),
      jsonx::Field("origin", &O::origin),
      jsonx::Field("run", &O::run),
      jsonx::Field("a", &O::a),
      jsonx::Field("b", &O::b),
      jsonx::Field("evidence", &O::evidence),
  });
  return *d;
}

void GraphObservation::Stamp() {
  schema_version = "1.0.0";
  // Overwrites whatever the caller set, unlike GraphAssertion::Stamp, which keeps an origin
  // already given.
  origin = "deterministic";
  // An engaged empty list is encoded as "evidence":[].
  if (!evidence.has_value()) evidence.emplace();
}

base::Error GraphObservation::Validate() const {
  if (graphKindRecord(type) != "observation") {
    return base::Errorf("type %q is not an observation-kind member of the RFC 0049 §6.4 enum", type);
  }
  if (origin != "deterministic") return base::Errorf("observation origin %q is not %q", origin, "deterministic");
  if (!ValidateEntityID(run, "run_")) {
    return base::Errorf("observation run %q is not run_ + 26 Crockford characters", run);
  }
  // Unset evidence passes here, since Stamp turns it into an empty list before a write.
  if (evidence.has_value()) {
    for (const std::string& e : *evidence) {
      // Narrower than an assertion's evidence, which may name any durable id: a character id is
      // refused here and accepted there.
      if (!ValidateSceneID(e)) {
        return base::Errorf("observation evidence %q is not a scene id — evidence is references only", e);
      }
    }
  }
  return base::Error();
}

const jsonx::RecordDesc& GraphAssertion::JsonFields() {
  using A = GraphAssertion;
  // The omit flags keep the two origins apart in the stored JSON: a valid model assertion shows no
  // authored members, and a valid authored one shows neither candidateId nor _provenance.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("schemaVersion", &A::schema_version),
      jsonx::Field("id", &A::id),
      jsonx::Field("type", &A::type),
      jsonx::Field("origin", &A::origin),
      jsonx::Field("from", &A::from),
      jsonx::Field("to", &A::to),
      jsonx::Field("evidence", &A::evidence),
      jsonx::Field("body", &A::body),
      jsonx::Field("candidateId", &A::candidate_id, jsonx::kOmitEmpty),
      jsonx::Field("authoredActionSeq", &A::authored_action_seq, jsonx::kOmitZero),
      jsonx::Field("authoredNote", &A::authored_note, jsonx::kOmitEmpty),
      jsonx::Field("_provenance", &A::provenance, jsonx::kOmitEmpty),
  });
  return *d;
}

void GraphAssertion::Stamp() {
  // Authored records must set their origin before this runs. One left empty becomes "llm" and then
  // fails validation for want of a candidate id.
  if (origin.empty()) origin = "llm";
  schema_version = "2.0.0";
  if (!evidence.has_value()) evidence.emplace();
}

base::Error GraphAssertion::Validate() const {
  if (!ValidateEntityID(id, "edge_")) {
    return base::Errorf("graph assertion id %q is not edge_ + 26 Crockford characters", id);
  }
  if (graphKindRecord(type) != "assertion") {
    return base::Errorf("type %q is not an assertion-kind member of the RFC 0049 §6.4 enum", type);
  }
  if (!isDurableEntityID(from) || !isDurableEntityID(to)) {
    return base::Errorf("assertion endpoints %q -> %q are not durable IDs", from, to);
  }
  if (evidence.has_value()) {
    for (const std::string& e : *evidence) {
      if (!isDurableEntityID(e)) {
        return base::Errorf("assertion evidence %q is not a durable ID — evidence is references only", e);
      }
    }
  }
  // Asks just for an object, so "{}" gets past this line and is refused later for its missing
  // label.
  if (!objectMembers(body).has_value()) return base::Errorf("assertion requires a body");
  return validateAssertionBody(*this);
}

base::Error validateAssertionBody(const GraphAssertion& a) {
  // Depends on Stamp having run: a fresh assertion has an empty version and stops here, before its
  // type or label is looked at.
  if (a.schema_version != "2.0.0") return base::Errorf("unsupported assertion schema version %q", a.schema_version);
  // Tighter than the kind test in Validate: "interaction" and "synthesis" are assertion kinds and
  // pass that one, yet are refused here.
  if (a.type != "ner_relation") return base::Errorf("version 2 assertion must be ner_relation");
  std::optional<std::string> label = stringMember(a.body, "label");
  if (!label.has_value() || base::TrimWhiteSpace(*label).empty()) {
    return base::Errorf("version 2 relation assertion requires body.label");
  }
  std::optional<std::map<std::string, jsonx::RawValue>> provenance = objectMembers(a.provenance);
  if (a.origin == "llm") {
    // A model's claim must point back to the relation candidate it came from and carry a
    // provenance object with at least one member. The authored fields must hold their unset
    // values, 0 and "".
    if (!ValidateEntityID(a.candidate_id, "relation_") || !provenance.has_value() || provenance->empty() ||
        a.authored_action_seq != 0 || !a.authored_note.empty()) {
      return base::Errorf("model relation assertion requires candidateId and model provenance only");
    }
  } else if (a.origin == "authored") {
    // An authored claim is backed by a positive action number instead. Provenance must be absent
    // or null, and authored_note is free to be empty or not.
    if (a.authored_action_seq <= 0 || !a.candidate_id.empty() || !rawAbsent(a.provenance)) {
      return base::Errorf(
          "authored relation assertion requires authoredActionSeq without candidateId or model provenance");
    }
  } else {
    return base::Errorf("unsupported assertion origin %q", a.origin);
  }
  return base::Error();
}

const jsonx::RecordDesc& GraphContext::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("@context", &GraphContext::context),
      jsonx::Field("tolq:directional", &GraphContext::directional),
  });
  return *d;
}

base::Error GraphContext::Validate() const {
  std::optional<std::map<std::string, jsonx::RawValue>> members = objectMembers(context);
  // The directional map needs at least one entry; an entry whose value is false counts too, since
  // just emptiness is tested.
  if (!members.has_value() || members->empty() || directional.empty()) {
    return base::Errorf("graph context requires @context and tolq:directional");
  }
  return base::Error();
}

const jsonx::RecordDesc& GraphCorrection::JsonFields() {
  using C = GraphCorrection;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("schemaVersion", &C::schema_version),
      jsonx::Field("previousAssertionId", &C::previous_assertion_id),
      jsonx::Field("kind", &C::kind),
      jsonx::Field("replacementAssertionId", &C::replacement_assertion_id, jsonx::kOmitEmpty),
      jsonx::Field("actionSeq", &C::action_seq),
  });
  return *d;
}

void GraphCorrection::Stamp() { schema_version = "tolq.graph-correction.v1"; }

base::Error GraphCorrection::Validate() const {
  // These three tests share one message, so an unstamped record, a malformed edge id and an action
  // number of 0 read the same to the caller.
  if (schema_version != "tolq.graph-correction.v1" || !ValidateEntityID(previous_assertion_id, "edge_") ||
      action_seq <= 0) {
    return Nonconform("invalid graph correction identity or action");
  }
  if (kind == "retract") {
    if (!replacement_assertion_id.empty()) return Nonconform("retraction cannot name a replacement");
  } else if (kind == "supersede") {
    // A replacement equal to the assertion it replaces is refused, as it would leave the
    // correction pointing at itself.
    if (!ValidateEntityID(replacement_assertion_id, "edge_") || replacement_assertion_id == previous_assertion_id) {
      return Nonconform("supersession needs a distinct replacement assertion");
    }
  } else {
    return Nonconform("unknown graph correction kind %q", kind);
  }
  return base::Error();
}

}  // namespace tolq
