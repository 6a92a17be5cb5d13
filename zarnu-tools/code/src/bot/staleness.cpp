#include "zarnu-tools/code/src/bot/staleness.h"

#include <algorithm>
#include <optional>
#include <set>

#include "base/format.h"
#include "zarnu-tools/code/src/bot/analysisstore.h"
#include "zarnu-tools/code/src/bot/fingerprint.h"
#include "zarnu-tools/code/src/triggers/stale.h"

namespace tools::bot {
namespace {

std::string orUnknown(const std::string& s) { return s.empty() ? "unknown" : s; }

// The detail of a prompt change, or none.
std::optional<std::string> promptChange(const PromptFingerprint& recorded, const PromptFingerprint& current) {
  if (current.id.empty() && current.version.empty() && current.hash.empty()) return std::nullopt;
  if (recorded.id != current.id || recorded.version != current.version) {
    return base::Sprintf("analysed under %s/%s, current is %s/%s", orUnknown(recorded.id), orUnknown(recorded.version),
                         orUnknown(current.id), orUnknown(current.version));
  }
  if (!recorded.hash.empty() && !current.hash.empty() && recorded.hash != current.hash) {
    return base::Sprintf("prompt %s/%s content changed since the analysis", orUnknown(recorded.id),
                         orUnknown(recorded.version));
  }
  return std::nullopt;
}

void addReason(std::vector<StalenessReason>& reasons, std::vector<std::string>& details, std::string_view reason,
               std::string detail) {
  reasons.emplace_back(reason);
  details.push_back(std::move(detail));
}

}  // namespace

std::string SceneLabel(int64_t index, const std::string& slugline) {
  if (slugline.empty()) return base::Sprintf("scene %d", index + 1);
  return base::Sprintf("scene %d (%s)", index + 1, slugline);
}

StalenessResult EvaluateStaleness(const std::string& root, const std::vector<SceneInput>& inputs,
                                  const ScenePromptResolverFunc& resolver, size_t evaluated) {
  StalenessResult out;
  if (std::optional<base::Time> since = triggers::StaleSince(root, "analysis")) {
    out.flagged = true;
    out.flagged_at = *since;
  }
  // The labels are wanted only for an upstream detail, so they are made on
  // the first one; of two inputs with one id the later one names it.
  std::optional<std::map<std::string, std::string>> labels;
  auto labelOf = [&](const std::string& id) {
    if (!labels) {
      labels.emplace();
      for (const SceneInput& in : inputs) (*labels)[in.scene_id] = SceneLabel(in.index, in.slugline);
    }
    auto it = labels->find(id);
    return it == labels->end() || it->second.empty() ? id : it->second;
  };
  std::map<std::string, std::string> fingerprints;
  std::set<std::string> stale;
  const int64_t count = static_cast<int64_t>(inputs.size());
  const size_t judged = std::min(inputs.size(), evaluated);
  std::vector<std::string> ids;
  ids.reserve(judged);
  for (size_t at = 0; at < judged; ++at) ids.push_back(inputs[at].scene_id);
  const std::vector<std::shared_ptr<const StoredAnalysis>> reads = ReadStoredAnalysesShared(root, "scene", ids);
  for (size_t at = 0; at < judged; ++at) {
    const SceneInput& in = inputs[at];
    SceneState st;
    st.scene_id = in.scene_id;
    st.index = in.index;
    st.slugline = in.slugline;
    const StoredAnalysis& stored = *reads[at];
    if (!stored.recorded) {
      out.scenes.push_back(std::move(st));
      continue;
    }
    st.analyzed = true;
    if (stored.RawOnly()) {
      addReason(st.reasons, st.details, kReasonNotValid,
                "the stored analysis is the model's raw answer, which never validated; re-analyse it");
      stale.insert(in.scene_id);
      out.scenes.push_back(std::move(st));
      continue;
    }
    std::shared_ptr<const std::optional<AnalysisProvenance>> envelope = stored.SharedSceneEnvelope();
    const std::optional<AnalysisProvenance>& p = *envelope;
    if (!p) {
      addReason(st.reasons, st.details, kReasonNoFingerprint,
                "analysis predates input fingerprinting; re-analyse to make it decidable");
      stale.insert(in.scene_id);
      out.scenes.push_back(std::move(st));
      continue;
    }
    fingerprints[in.scene_id] = p->fingerprint;
    if (p->input.scene_text_sha256.empty() ||
        (in.text_sha256.empty() ? HashText(in.text) : in.text_sha256) != p->input.scene_text_sha256) {
      addReason(st.reasons, st.details, kReasonSceneText, "the scene has been edited since it was analysed");
    }
    if (resolver) {
      if (std::optional<std::string> d = promptChange(p->input.prompt, resolver(in, count))) {
        addReason(st.reasons, st.details, kReasonPrompt, *d);
      }
    }
    if (p->input.story_data) {
      if (in.story_data_sha256.empty()) {
        addReason(st.reasons, st.details, kReasonStoryData, "the Stage 1 story data could not be read to compare");
      } else if (in.story_data_sha256 != p->input.story_data->sha256) {
        addReason(st.reasons, st.details, kReasonStoryData,
                  "a Stage 1 record in this or an earlier scene has changed since the analysis");
      }
    }
    for (const PriorSceneRef& prior : p->input.prior_scenes) {
      auto remembered = fingerprints.find(prior.scene_id);
      std::string detail;
      if (stale.count(prior.scene_id)) {
        detail = labelOf(prior.scene_id) + " is itself stale, so this scene's context has not caught up";
      } else if (remembered == fingerprints.end()) {
        detail = labelOf(prior.scene_id) + " fed this analysis but its current state is unknown";
      } else if (remembered->second != prior.fingerprint) {
        detail = labelOf(prior.scene_id) + " has been re-analysed since this scene consumed it";
      } else {
        continue;
      }
      addReason(st.reasons, st.details, kReasonUpstream, std::move(detail));
      break;
    }
    if (!st.reasons.empty()) stale.insert(in.scene_id);
    out.scenes.push_back(std::move(st));
  }
  return out;
}

std::vector<EntityState> EvaluateEntityStaleness(const std::string& root, const std::string& kind,
                                                 const std::vector<EntityInput>& inputs,
                                                 const std::map<std::string, std::string>& scene_labels,
                                                 const std::string& prompt_id, const std::string& prompt_version,
                                                 const std::string& prompt_hash) {
  auto labelOf = [&](const std::string& id) {
    auto it = scene_labels.find(id);
    return it == scene_labels.end() || it->second.empty() ? "scene " + id : it->second;
  };
  std::vector<EntityState> out;
  for (const EntityInput& in : inputs) {
    EntityState st;
    st.entity_id = in.entity_id;
    st.name = in.name;
    std::shared_ptr<const StoredAnalysis> read = ReadStoredAnalysisShared(root, kind, in.entity_id);
    const StoredAnalysis& stored = *read;
    if (!stored.recorded) {
      out.push_back(std::move(st));
      continue;
    }
    st.analyzed = true;
    std::optional<EntityProvenance> p = stored.EntityEnvelope();
    if (!p) {
      addReason(st.reasons, st.details, kReasonNoFingerprint,
                "analysis predates input fingerprinting; re-analyse to make it decidable");
      out.push_back(std::move(st));
      continue;
    }
    const std::vector<EvidenceScene>& recorded = p->input.evidence_scenes;
    if (recorded.size() != in.scenes.size()) {
      addReason(st.reasons, st.details, kReasonEvidence,
                base::Sprintf("analysed across %d scenes, now appears in %d", recorded.size(), in.scenes.size()));
    } else {
      for (const EvidenceScene& e : recorded) {
        auto it = in.scenes.find(e.scene_id);
        std::string detail;
        if (it == in.scenes.end()) {
          detail = labelOf(e.scene_id) + " no longer features this entity";
        } else if (it->second.stale) {
          detail = labelOf(e.scene_id) + " is itself stale, so this analysis cannot be current";
        } else if (it->second.fingerprint != e.fingerprint) {
          detail = labelOf(e.scene_id) + " has been re-analysed since this analysis";
        } else {
          continue;
        }
        addReason(st.reasons, st.details, kReasonEvidence, std::move(detail));
        break;
      }
    }
    if (std::optional<std::string> d = promptChange(p->input.prompt, {prompt_id, prompt_version, prompt_hash})) {
      addReason(st.reasons, st.details, kReasonPrompt, *d);
    }
    out.push_back(std::move(st));
  }
  return out;
}

}  // namespace tools::bot
