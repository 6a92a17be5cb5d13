// The stage-one claim reply: one JSON object of "entities", "objects",
// "locations" and "relations", decoded strictly (exact member names, no
// repeated member, no unknown member, value checks) into SceneStoryData, or
// refused with a coded StageOneFailure that names every breach. Pure; safe
// from several threads.
//
//   base::Result<SceneStoryData> data = DecodeSceneStoryData(raw);
//   if (!data.ok()) AsStageOneFailure(data.error())->code;
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_STORYDATA_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_STORYDATA_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "tolqprotocol/jsonx/fields.h"

namespace tools::bot::stage1 {

// A person or group the scene names.
struct LLMSceneEntity {
  std::string name;         // "name"
  std::string entity_kind;  // "entity_kind": "individual" or "group"
  std::string presence;     // "presence": "present" or "absent"
  static const jsonx::RecordDesc& JsonFields();
};

// A physical object with the evidence clauses that name it.
struct StageOneObject {
  std::string name;                            // "name"
  std::vector<std::string> evidence_span_ids;  // "evidence_span_ids"
  static const jsonx::RecordDesc& JsonFields();
};

// A place the scene names.
struct LLMSceneLocation {
  std::string name;  // "name"
  static const jsonx::RecordDesc& JsonFields();
};

// A relation the scene states.
struct StageOneRelation {
  std::string from;                            // "from"
  std::string to;                              // "to"
  std::string relation;                        // "relation"
  std::vector<std::string> evidence_span_ids;  // "evidence_span_ids"
  static const jsonx::RecordDesc& JsonFields();
};

// The decoded reply.
struct SceneStoryData {
  std::vector<LLMSceneEntity> entities;
  std::vector<StageOneObject> objects;
  std::vector<LLMSceneLocation> locations;
  std::vector<StageOneRelation> relations;
};

// The JSON member names of a shape, in declaration order.
template <class T>
std::vector<std::string> jsonFieldNames() {
  std::vector<std::string> names;
  for (const auto& leaf : T::JsonFields().leaves()) {
    std::string_view n = leaf.name.substr(0, leaf.name.find(','));
    if (!n.empty() && n != "-") names.emplace_back(n);
  }
  return names;
}

// The reply decoded, or a StageOneFailure ("empty_response",
// "unparseable_response" or "contract_violation") as the error.
base::Result<SceneStoryData> DecodeSceneStoryData(std::string_view response);

}  // namespace tools::bot::stage1

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_STORYDATA_H_
