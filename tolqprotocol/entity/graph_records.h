// The story graph's write-once records under graph/: runs of a graph
// producer (graph/run/<id>.json, kind "graph/run"), the deterministic
// observations a run found (graph/observation/<run>/<a>__<b>.<type>.json,
// "graph/observation"), assertions of a relation between two identities
// (graph/assertion/<id>.json, "graph/assertion"), the one JSON-LD context
// (graph/context.json, "graph/context") and corrections that retract or
// supersede an assertion (graph/correction/<id>.json, "graph/correction").
// Stamp sets the fields the library writes itself on the copy a save
// encodes. Validation errors are plain texts (the store wraps them as
// non-conformance when it writes), except a correction's, which wrap
// ErrNotConform() themselves.
//
// Plain values; safe to copy and to read from several threads.
#ifndef TOLQPROTOCOL_ENTITY_GRAPH_RECORDS_H_
#define TOLQPROTOCOL_ENTITY_GRAPH_RECORDS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tolqprotocol/jsonx/raw.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// Whether id is a durable identifier: one or more lowercase ASCII letters,
// an underscore, then 26 Crockford base-32 characters ("scene_...",
// "ref_...").
bool isDurableEntityID(std::string_view id);

// "observation" or "assertion" for a graph kind ("co_appearance",
// "placement"; "interaction", "synthesis", "ner_relation"); "" otherwise.
std::string_view graphKindRecord(std::string_view type);

struct GraphRunInput {
  std::string state_digest;  // "stateDigest": digest of the story state the run read
  static const jsonx::RecordDesc& JsonFields();
};

struct GraphRunManifest {
  int64_t observations = 0;  // "observations": how many the run wrote
  static const jsonx::RecordDesc& JsonFields();
};

struct GraphRun {
  std::string schema_version;    // "schemaVersion": stamped "1.0.0"
  std::string id;                // "id": "run_" and a ULID
  std::string at;                // "at": RFC 3339
  std::string producer;          // "producer"
  std::string producer_version;  // "producerVersion"
  GraphRunInput input;           // "input"
  GraphRunManifest manifest;     // "manifest"

  static const jsonx::RecordDesc& JsonFields();
  void Stamp();
  base::Error Validate() const;
};

struct GraphObservation {
  std::string schema_version;                        // "schemaVersion": stamped "1.0.0"
  std::string type;                                  // "type": an observation kind
  std::string origin;                                // "origin": stamped "deterministic"
  std::string run;                                   // "run": the run's id
  std::string a;                                     // "a"
  std::string b;                                     // "b"
  std::optional<std::vector<std::string>> evidence;  // "evidence": scene ids; stamped [] when absent

  static const jsonx::RecordDesc& JsonFields();
  void Stamp();
  base::Error Validate() const;
};

struct GraphAssertion {
  std::string schema_version;                        // "schemaVersion": stamped "2.0.0"
  std::string id;                                    // "id": "edge_" and a ULID
  std::string type;                                  // "type": an assertion kind
  std::string origin;                                // "origin": "llm" (stamped when empty) or "authored"
  std::string from;                                  // "from": a durable id
  std::string to;                                    // "to": a durable id
  std::optional<std::vector<std::string>> evidence;  // "evidence": durable ids; stamped [] when absent
  jsonx::RawValue body;                              // "body": a JSON object holding "label"
  std::string candidate_id;                          // "candidateId", omitted when empty
  int64_t authored_action_seq = 0;                   // "authoredActionSeq", omitted when 0
  std::string authored_note;                         // "authoredNote", omitted when empty
  jsonx::RawValue provenance;                        // "_provenance", omitted when absent

  static const jsonx::RecordDesc& JsonFields();
  void Stamp();
  // The identity, type, endpoints, evidence and body, then
  // validateAssertionBody.
  base::Error Validate() const;
};

// The version 2 rules of an assertion: version, type, label and what each
// origin carries.
base::Error validateAssertionBody(const GraphAssertion& a);

struct GraphContext {
  jsonx::RawValue context;                  // "@context": the JSON-LD context, an object
  std::map<std::string, bool> directional;  // "tolq:directional": graph kind -> directed

  static const jsonx::RecordDesc& JsonFields();
  base::Error Validate() const;
};

struct GraphCorrection {
  std::string schema_version;            // "schemaVersion": stamped "tolq.graph-correction.v1"
  std::string previous_assertion_id;     // "previousAssertionId"
  std::string kind;                      // "kind": "retract" or "supersede"
  std::string replacement_assertion_id;  // "replacementAssertionId", omitted when empty
  int64_t action_seq = 0;                // "actionSeq": the correcting ledger action

  static const jsonx::RecordDesc& JsonFields();
  void Stamp();
  base::Error Validate() const;
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_ENTITY_GRAPH_RECORDS_H_
