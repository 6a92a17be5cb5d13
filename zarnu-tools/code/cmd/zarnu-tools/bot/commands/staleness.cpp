#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/staleness.h"

#include "base/format.h"
#include "zarnu-tools/code/src/bot/analyzers/sceneinputs.h"

namespace tools::botcmd::commands {

using tools::bot::EntityState;
using tools::bot::SceneState;

namespace {

bool isZeroTime(const base::Time& t) { return t == base::Time{}; }

}  // namespace

std::shared_ptr<tools::bot::PromptRegistry> scenePrompts(const CommandContext* cc) {
  auto deps = cc && cc->Deps ? cc->Deps : std::make_shared<const Dependencies>();
  base::Result<std::shared_ptr<tools::bot::PromptRegistry>> registry = deps->MustOpenRegistry();
  if (!registry.ok()) return nullptr;
  return *registry;
}

tools::bot::ScenePromptResolverFunc currentScenePrompt(const base::Context& ctx, const CommandContext* cc) {
  std::shared_ptr<tools::bot::PromptRegistry> registry = scenePrompts(cc);
  if (!registry) return {};
  return tools::bot::analyzers::ScenePromptResolver(ctx, std::move(registry));
}

void writeDomainFlag(std::string* out, bool flagged, const base::Time& since, int stale) {
  if (!flagged) return;
  const std::string when = isZeroTime(since) ? "time unknown" : base::FormatRFC3339(since);
  *out += base::Sprintf("  \u26a0 the analysis domain is flagged stale (since %s, via TOLQ mutation triggers)\n", when);
  if (stale == 0) {
    *out +=
        "    No scene fingerprint has moved. An element mutation changes scene\n"
        "    elements without changing the scene text that fingerprints hash, so\n"
        "    treat this flag as authoritative over the per-scene verdicts below.\n";
  }
  *out += "\n";
}

void writeEntityStaleness(std::string* out, const std::optional<entityStateMap>& entities) {
  if (!entities) return;
  for (const char* kind : {"character", "location"}) {
    auto it = entities->find(kind);
    if (it == entities->end() || it->second.empty()) continue;
    int stale = 0, unanalysed = 0;
    for (const EntityState& e : it->second) {
      if (e.Stale()) ++stale;
      if (!e.analyzed) ++unanalysed;
    }
    *out += base::Sprintf("  %ss \u2014 %d total, %d stale, %d unanalysed\n", kind, it->second.size(), stale,
                          unanalysed);
    for (const EntityState& e : it->second) {
      if (!e.Stale()) continue;
      *out += base::Sprintf("    %s\n", e.name);
      for (size_t i = 0; i < e.reasons.size(); ++i) {
        const std::string detail = i < e.details.size() ? e.details[i] : "";
        *out += base::Sprintf("        %s \u2014 %s\n", e.reasons[i], detail);
      }
    }
    *out += "\n";
  }
}

void writeStalenessText(logging::Writer& w, const sceneStaleness& scenes, const std::optional<entityStateMap>& entities,
                        bool stale_only) {
  int stale = 0, unanalysed = 0;
  for (const SceneState& s : scenes.scenes) {
    if (s.Stale()) ++stale;
    if (!s.analyzed) ++unanalysed;
  }
  std::string out =
      base::Sprintf("\n%d scenes \u2014 %d stale, %d unanalysed\n\n", scenes.scenes.size(), stale, unanalysed);
  writeDomainFlag(&out, scenes.flagged, scenes.flagged_at, stale);
  for (const SceneState& s : scenes.scenes) {
    const int64_t number = s.index + 1;
    if (s.Stale()) {
      out += base::Sprintf("  scene %-4d %s\n", number, s.slugline);
      for (size_t i = 0; i < s.reasons.size(); ++i) {
        const std::string detail = i < s.details.size() ? s.details[i] : "";
        out += base::Sprintf("      %s \u2014 %s\n", s.reasons[i], detail);
      }
    } else if (!stale_only) {
      out += base::Sprintf("  scene %-4d %s\n      %s\n", number, s.slugline,
                           s.analyzed ? "current" : "not analysed yet");
    }
  }
  out += "\n";
  writeEntityStaleness(&out, entities);
  if (stale > 0) out += "  Re-analyse with: zarnu-tools bot analyze-all-scenes --refresh-stale <tolq>\n\n";
  (void)w.Write(out);
}

}  // namespace tools::botcmd::commands
