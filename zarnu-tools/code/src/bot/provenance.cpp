/*
 * Maps the provenance records to their JSON member names, stamps model answers with where they
 * came from, and keeps one run id for the process. The stamps ask the answer and the provider at
 * run time, by dynamic_cast, whether they support a stamp, and do nothing when one does not. The
 * run id lives behind a reader-writer lock that both its functions take.
 */
#include "zarnu-tools/code/src/bot/provenance.h"

#include <mutex>
#include <shared_mutex>

#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tools::bot {

using jsonx::Field;
using jsonx::kOmitEmpty;
using jsonx::kOmitZero;

const jsonx::RecordDesc& PromptFingerprint::JsonFields() {
  // Built on first use, once even with several threads, and never freed, so the returned reference
  // stays valid through program exit. The other descriptors work the same way.
  static const auto* d = new jsonx::RecordDesc({
      Field("id", &PromptFingerprint::id, kOmitEmpty),
      Field("version", &PromptFingerprint::version, kOmitEmpty),
      Field("hash", &PromptFingerprint::hash, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& PriorSceneRef::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("scene_id", &PriorSceneRef::scene_id),
      Field("fingerprint", &PriorSceneRef::fingerprint, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& InputFingerprint::JsonFields() {
  // prompt has no omit option, so it stays in the record even when its own three members are all
  // left out.
  static const auto* d = new jsonx::RecordDesc({
      Field("scene_text_sha256", &InputFingerprint::scene_text_sha256, kOmitEmpty),
      Field("prompt", &InputFingerprint::prompt),
      Field("prior_scenes", &InputFingerprint::prior_scenes, kOmitEmpty),
      Field("story_data", &InputFingerprint::story_data, kOmitZero),
  });
  return *d;
}

const jsonx::RecordDesc& MadeBy::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("provider", &MadeBy::provider),
      Field("model", &MadeBy::model),
      Field("producer_version", &MadeBy::producer_version, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& AnalysisProvenance::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("input", &AnalysisProvenance::input),
      Field("fingerprint", &AnalysisProvenance::fingerprint),
      Field("made_by", &AnalysisProvenance::made_by, kOmitZero),
  });
  return *d;
}

const jsonx::RecordDesc& EvidenceScene::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("scene_id", &EvidenceScene::scene_id),
      Field("fingerprint", &EvidenceScene::fingerprint, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& EntityInputFingerprint::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("context_sha256", &EntityInputFingerprint::context_sha256, kOmitEmpty),
      Field("prompt", &EntityInputFingerprint::prompt),
      Field("evidence_scenes", &EntityInputFingerprint::evidence_scenes, kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& PromptByteCounts::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("system", &PromptByteCounts::system),
      Field("user", &PromptByteCounts::user),
      Field("schema", &PromptByteCounts::schema),
  });
  return *d;
}

const jsonx::RecordDesc& EntityProvenance::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("input", &EntityProvenance::input),
      Field("fingerprint", &EntityProvenance::fingerprint),
      Field("prompt_bytes", &EntityProvenance::prompt_bytes),
      Field("made_by", &EntityProvenance::made_by, kOmitZero),
  });
  return *d;
}

void StampProvenance(const base::Context& ctx, ArtifactCatalog* catalog, AnalysisAnswer* result,
                     const std::string& prompt_id) {
  if (catalog == nullptr) return;
  auto* setter = dynamic_cast<ArtifactProvenanceSetter*>(result);
  // The cast asks about the object behind result, not its static type, and also gives null for a
  // null result. Testing it before the lookup spares the catalogue a call for answers that take no
  // stamp.
  if (setter == nullptr) return;
  base::Result<ArtifactProvenance> p = catalog->GetArtifactProvenance(ctx, prompt_id, "");
  if (!p.ok()) return;
  setter->SetArtifactProvenance(*p);
}

void StampModelProvenance(AnalysisAnswer* result, const providers::Provider* provider) {
  auto* setter = dynamic_cast<ModelProvenanceSetter*>(result);
  auto* id = dynamic_cast<const providers::Identifiable*>(provider);
  // Both casts give null for a null argument, so a null result or provider ends here too.
  if (setter == nullptr || id == nullptr) return;
  setter->SetModelProvenance(id->GetName(), id->GetModel());
}

std::optional<MadeBy> MadeByProvider(const providers::Provider* provider) {
  auto* id = dynamic_cast<const providers::Identifiable*>(provider);
  if (id == nullptr) return std::nullopt;
  std::string name = id->GetName();
  std::string model = id->GetModel();
  // Trimming is for the test alone: a model named " m " is kept with its blanks, while one of
  // blanks only gives no record.
  if (base::TrimWhiteSpace(name).empty() || base::TrimWhiteSpace(model).empty()) return std::nullopt;
  return MadeBy{name, model, "zarnu-tools " + std::string(kToolVersion)};
}

namespace {
std::shared_mutex& runIDMutex() {
  static auto* mu = new std::shared_mutex;
  return *mu;
}
// Read or write this only while holding runIDMutex.
std::string& runIDValue() {
  static auto* id = new std::string;
  return *id;
}
}  // namespace

void SetRunID(std::string_view id) {
  std::unique_lock lock(runIDMutex());
  runIDValue() = std::string(base::TrimWhiteSpace(id));
}

std::string RunID() {
  std::shared_lock lock(runIDMutex());
  // The copy is made before the lock is released, so a later SetRunID cannot change what the
  // caller holds.
  return runIDValue();
}

}  // namespace tools::bot
