// The payload records of the graph's nodes ("data") and the metadata records
// of its edges, encoded with the deterministic encoder (jsonx::Marshal):
// members in the order given, optional members left out when they are empty
// text, an empty list or an empty table, numbers and flags always written.
// Readers decode them strictly, ignoring unknown members. Plain values.
#ifndef TOOLS_GRAPH_STORAGE_PAYLOADS_H_
#define TOOLS_GRAPH_STORAGE_PAYLOADS_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tolqprotocol/jsonx/fields.h"
#include "zarnu-tools/code/src/graph/storage/types.h"

namespace tools::graph::storage {

// Story: "title", "medium".
struct StoryData {
  std::string title;
  std::string medium;  // the ingest writes "screenplay"
  static const jsonx::RecordDesc& JsonFields();
};

// Scene: "index", "slugline", "time_of_day" (optional), "synopsis" (optional).
struct SceneData {
  int64_t index = 0;
  std::string slugline;
  std::string time_of_day;
  std::string synopsis;
  static const jsonx::RecordDesc& JsonFields();
};

// Character: the members below under their snake_case names; texts marked
// optional are left out when empty.
struct CharacterData {
  std::string name;                  // "name"
  std::string short_name;            // "short_name", optional
  int64_t dialogue_lines = 0;        // "dialogue_lines"
  int64_t words = 0;                 // "words"
  int64_t scene_count = 0;           // "scene_count"
  bool is_speaking = false;          // "is_speaking"
  std::string attention_tier;        // "attention_tier", optional
  std::string source;                // "source", optional: "parser" or "llm"
  std::string first_scene;           // "first_scene", optional
  std::string age;                   // "age", optional
  std::string gender;                // "gender", optional
  std::string ethnicity;             // "ethnicity", optional
  std::string gender_confidence;     // "gender_confidence", optional
  std::string age_confidence;        // "age_confidence", optional
  bool gender_inferred = false;      // "gender_inferred"
  bool age_inferred = false;         // "age_inferred"
  std::string physical_description;  // "physical_description", optional
  std::vector<std::string> aliases;  // "aliases", optional
  std::string importance;            // "importance", optional
  bool is_main = false;              // "is_main"
  static const jsonx::RecordDesc& JsonFields();
};

// Location: "name", "scene_count", "int_ext" (optional), "first_scene"
// (optional).
struct LocationData {
  std::string name;
  int64_t scene_count = 0;
  std::string int_ext;
  std::string first_scene;
  static const jsonx::RecordDesc& JsonFields();
};

// A character of a scene analysis: "name", "dialogue_lines", "significance",
// "arc" (optional).
struct CharacterAppearance {
  std::string name;
  int64_t dialogue_lines = 0;
  std::string significance;
  std::string arc;
  static const jsonx::RecordDesc& JsonFields();
};

// An interaction of a scene analysis: "from", "to", "interaction_type",
// "emotional_valence", "significance", "description" (optional).
struct Interaction {
  std::string from;
  std::string to;
  std::string interaction_type;
  std::string emotional_valence;
  std::string significance;
  std::string description;
  static const jsonx::RecordDesc& JsonFields();
};

// A beat of a scene's emotional arc: "index", "emotion", "intensity",
// "description" (optional).
struct EmotionalBeat {
  int64_t index = 0;
  std::string emotion;
  int64_t intensity = 0;
  std::string description;
  static const jsonx::RecordDesc& JsonFields();
};

// How readers decode a SceneAnalysis node; missing members stay empty.
struct SceneAnalysisData {
  std::string scene_id;                                      // "scene_id"
  int64_t scene_index = 0;                                   // "scene_index"
  Timestamp analyzed_at;                                     // "analyzed_at"
  std::string version;                                       // "version"
  std::vector<std::string> themes;                           // "themes", optional
  std::map<std::string, std::string> theme_descriptions;     // "theme_descriptions", optional
  std::vector<std::string> plot_points;                      // "plot_points", optional
  std::string pacing;                                        // "pacing", optional
  std::vector<CharacterAppearance> speaking_characters;      // "speaking_characters", optional
  std::vector<CharacterAppearance> non_speaking_characters;  // "non_speaking_characters", optional
  std::vector<Interaction> interactions;                     // "interactions", optional
  std::vector<EmotionalBeat> emotional_arc;                  // "emotional_arc", optional
  std::string tone;                                          // "tone", optional
  std::string raw_analysis;                                  // "raw_analysis", optional
  std::string title;                                         // "title", optional
  std::string summary;                                       // "summary", optional
  static const jsonx::RecordDesc& JsonFields();
};

// APPEARS_IN: "is_speaking".
struct AppearsInMetadata {
  bool is_speaking = false;
  static const jsonx::RecordDesc& JsonFields();
};

// SET_IN: "time_of_day" (optional, so a scene without one gives {}).
struct SetInMetadata {
  std::string time_of_day;
  static const jsonx::RecordDesc& JsonFields();
};

// CO_OCCURS_WITH: "frequency", "scenes" (optional).
struct CoOccursWithMetadata {
  int64_t frequency = 0;
  std::vector<std::string> scenes;
  static const jsonx::RecordDesc& JsonFields();
};

// ANALYSIS_INFERRED: "scene_id", "interaction_type", "emotional_valence" and
// "significance" (the last three optional).
struct AnalysisInferredMetadata {
  std::string scene_id;
  std::string interaction_type;
  std::string emotional_valence;
  std::string significance;
  static const jsonx::RecordDesc& JsonFields();
};

}  // namespace tools::graph::storage

#endif  // TOOLS_GRAPH_STORAGE_PAYLOADS_H_
