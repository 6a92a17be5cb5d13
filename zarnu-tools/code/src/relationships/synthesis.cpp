/*
 * Turns the evidence of one edge into a written synthesis by way of a language model. Synthesize
 * renders the prompt from the evidence, calls the client and hands each answer to DecodeSynthesis,
 * which rejects incomplete answers and cuts scene references down to those in the evidence. Skip
 * builds the record for a pair that is not sent to the model. WriteSynthesis stores either kind of
 * record, usually at the path SynthesisPath gives. EdgeID ties the steps together: it names the
 * relationship in the prompt, the record and the errors.
 */
#include "zarnu-tools/code/src/relationships/synthesis.h"

#include <unordered_set>

#include "base/filepath.h"
#include "base/format.h"
#include "base/strings.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/mkdirs.h"
#include "zarnu-tools/code/src/bot/prompts/template.h"
#include "zarnu-tools/code/src/tolq/atomic_write.h"
#include "zarnu-tools/code/src/tolq/package.h"

namespace tools::relationships {

namespace prompts = bot::prompts;

const jsonx::RecordDesc& SynthesisTurningPoint::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("scene_id", &SynthesisTurningPoint::scene_id),
      jsonx::Field("description", &SynthesisTurningPoint::description),
  });
  return *d;
}

const jsonx::RecordDesc& SynthesisArc::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("beginning", &SynthesisArc::beginning),
      jsonx::Field("middle", &SynthesisArc::middle),
      jsonx::Field("end", &SynthesisArc::end),
  });
  return *d;
}

// Only "reason" is left out when empty; "skipped" and "min_weight" are written for every record,
// so a reader can tell a skipped pair from a synthesized one by the flag.
const jsonx::RecordDesc& Synthesis::JsonFields() {
  using S = Synthesis;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("relationship_id", &S::relationship_id),
      jsonx::Field("characters", &S::characters),
      jsonx::Field("relationship_type", &S::relationship_type),
      jsonx::Field("trajectory", &S::trajectory),
      jsonx::Field("turning_points", &S::turning_points),
      jsonx::Field("emotional_dynamics", &S::emotional_dynamics),
      jsonx::Field("conflict_patterns", &S::conflict_patterns),
      jsonx::Field("relationship_arc", &S::relationship_arc),
      jsonx::Field("evidence_scene_ids", &S::evidence_scene_ids),
      jsonx::Field("confidence", &S::confidence),
      jsonx::Field("skipped", &S::skipped),
      jsonx::Field("reason", &S::reason, jsonx::kOmitEmpty),
      jsonx::Field("min_weight", &S::min_weight),
  });
  return *d;
}

SynthesizerOption WithMinWeight(int64_t min_weight) {
  return [min_weight](Synthesizer& s) {
    // A negative value is ignored and leaves the minimum as it was; 0 is accepted.
    if (min_weight >= 0) s.min_weight_ = min_weight;
  };
}

Synthesizer NewSynthesizer(const llm::Client& client, std::string api_key, std::string model,
                           const std::vector<SynthesizerOption>& options) {
  Synthesizer s;
  // Only the address is kept, so the client must outlive the synthesizer and its copies.
  s.client_ = &client;
  s.api_key_ = std::move(api_key);
  s.model_ = std::move(model);
  // Options run last and in the order given, so a later one overrides an earlier one.
  for (const SynthesizerOption& o : options) o(s);
  return s;
}

// The order of the ends matters: a and b swapped give another id, and with it another file.
// ListArtifacts builds its ids with the same "__", which is how a file finds its observation.
std::string EdgeID(const EdgeEvidence& evidence) { return evidence.a + "__" + evidence.b; }

// Does not compare weight with the minimum; the caller has decided that already. With weight 1 and
// a minimum of 3 the reason reads "co-appearance weight 1 is below the minimum of 3".
Synthesis Synthesizer::Skip(int64_t weight, const EdgeEvidence& evidence) const {
  Synthesis s;
  s.relationship_id = EdgeID(evidence);
  s.characters = {evidence.a, evidence.b};
  s.skipped = true;
  s.reason = base::Sprintf("co-appearance weight %d is below the minimum of %d", weight, min_weight_);
  s.min_weight = min_weight_;
  return s;
}

// Puts the whole evidence into the prompt as indented JSON. Each failing step returns an error
// that names the step, so a bad template can be told from evidence that does not encode.
base::Result<std::string> RenderSynthesisPrompt(const std::string& title, const std::string& user_template,
                                                const EdgeEvidence& evidence) {
  jsonx::EncodeOptions standard;
  standard.indent = "  ";
  standard.standard = true;
  base::Result<std::string> encoded = jsonx::MarshalWith(evidence, standard);
  if (!encoded.ok()) return base::Errorf("RenderSynthesisPrompt: marshal evidence: %w", encoded.error());
  base::Result<prompts::Template> t = prompts::ParseTemplate("relationship-synthesis", user_template);
  if (!t.ok()) return base::Errorf("RenderSynthesisPrompt: parse template: %w", t.error());
  prompts::TemplateVars vars = {
      {"RELATIONSHIP_ID", prompts::Value::String(EdgeID(evidence))},
      {"CHARACTER_A", prompts::Value::String(evidence.a)},
      {"CHARACTER_B", prompts::Value::String(evidence.b)},
      {"EDGE_EVIDENCE", prompts::Value::String(*encoded)},
      {"SHARED_SCENE_COUNT", prompts::Value::String(std::to_string(evidence.scenes.size()))},
      {"STORY_TITLE", prompts::Value::String(title)},
  };
  // kError asks for a failure when the template uses a variable that is not in vars, instead of a
  // prompt with a gap.
  base::Result<std::string> out = t->Execute(vars, prompts::MissingKey::kError);
  if (!out.ok()) return base::Errorf("RenderSynthesisPrompt: execute template: %w", out.error());
  return out;
}

namespace {

// True for an empty string as well, since the search then finds nothing.
bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

}  // namespace

// Checks the form of an answer before its scene references. Missing fields are gathered first, so
// that one error names all of them; unknown scenes are no error and are dropped.
base::Result<Synthesis> DecodeSynthesis(std::string_view answer, const EdgeEvidence& evidence) {
  Synthesis s;
  if (base::Error err = jsonx::Unmarshal(answer, &s, jsonx::Lenient()))
    return base::Errorf("decode synthesis: %w", err);
  // Id and characters are taken from the evidence whatever the answer says, so the record cannot
  // end up under another pair.
  s.relationship_id = EdgeID(evidence);
  s.characters = {evidence.a, evidence.b};
  std::vector<std::string> missing;
  if (blank(s.relationship_type)) missing.push_back("relationship_type");
  if (blank(s.trajectory)) missing.push_back("trajectory");
  if (blank(s.confidence)) missing.push_back("confidence");
  const SynthesisArc& arc = s.relationship_arc;
  // One part with text is enough for the arc; it is missing only when all three are empty.
  if (arc.beginning.empty() && arc.middle.empty() && arc.end.empty()) missing.push_back("relationship_arc");
  if (!missing.empty()) return base::Errorf("synthesis missing required fields: %s", base::Join(missing, ", "));
  // An answer that names "s1" and "s9" for evidence holding s1 and s2 keeps "s1". Turning points
  // go through the same test, and both lists may end up empty.
  std::unordered_set<std::string> scenes;
  for (const SceneEvidence& e : evidence.scenes) scenes.insert(e.scene_id);
  std::vector<std::string> ids;
  for (const std::string& id : s.evidence_scene_ids) {
    if (scenes.count(id)) ids.push_back(id);
  }
  s.evidence_scene_ids = std::move(ids);
  std::vector<SynthesisTurningPoint> points;
  for (const SynthesisTurningPoint& p : s.turning_points) {
    if (scenes.count(p.scene_id)) points.push_back(p);
  }
  s.turning_points = std::move(points);
  return s;
}

// Returns the decoded synthesis together with the raw answer it came from.
base::Result<std::pair<Synthesis, std::string>> Synthesizer::Synthesize(
    const base::Context& ctx, const std::string& title, const std::string& system_prompt,
    const std::string& user_template, const EdgeEvidence& evidence, std::string_view schema) const {
  // A synthesizer that did not come from NewSynthesizer may have no client.
  if (client_ == nullptr) return base::Error::New("nil Synthesizer");
  base::Result<std::string> prompt = RenderSynthesisPrompt(title, user_template, evidence);
  if (!prompt.ok()) return prompt.error();
  const std::string edge = EdgeID(evidence);
  base::Error last;
  // The limit counts the calls after the first: a limit of 2 allows three calls.
  const int attempts = retry_limit_ + 1;
  for (int i = 0; i < attempts; ++i) {
    base::Result<std::string> answer = client_->Call(ctx, api_key_, model_, system_prompt, *prompt, schema);
    // A failed call ends the work at once; only an answer that does not decode leads to another
    // try, with the same prompt.
    if (!answer.ok()) return base::Errorf("Synthesize %s: %w", edge, answer.error());
    base::Result<Synthesis> s = DecodeSynthesis(*answer, evidence);
    if (s.ok()) return std::make_pair(std::move(*s), std::move(*answer));
    last = s.error();
  }
  // Wraps the error of the last answer only; those of earlier tries are replaced as the loop goes
  // on.
  return base::Errorf("Synthesize %s: after %d attempts: %w", edge, attempts, last);
}

// The folder and the ".json" ending must stay the ones ListArtifacts reads, as it gets the edge id
// back by cutting off that ending.
std::string SynthesisPath(const std::string& package_root, const std::string& edge_id) {
  return base::filepath::Join({tolqpkg::RelationshipsSynthesisDir(package_root), edge_id + ".json"});
}

base::Error WriteSynthesis(const std::string& path, const Synthesis& synthesis) {
  // The folder may not exist before the first synthesis of a package, so it is made before the
  // file is written.
  if (base::Error err = tolq::makeDirectories(base::filepath::Dir(path), 0755)) {
    return base::Errorf("WriteSynthesis: mkdir: %w", err);
  }
  base::Result<std::string> bytes = jsonx::MarshalIndent(synthesis, "  ");
  if (!bytes.ok()) return base::Errorf("WriteSynthesis: marshal: %w", bytes.error());
  std::string text = *bytes;
  // Makes the file end in a newline without adding a second one if the encoder already wrote it.
  if (text.empty() || text.back() != '\n') text += '\n';
  if (base::Error err = tolqpkg::atomicWriteMode(path, text, 0644))
    return base::Errorf("WriteSynthesis: write: %w", err);
  return {};
}

}  // namespace tools::relationships
