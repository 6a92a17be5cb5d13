#include "zarnu-tools/code/src/bot/analyzers/querier.h"

#include <utf8proc.h>

#include <algorithm>

#include "base/format.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tools::bot::analyzers {

base::Result<std::vector<graph::storage::SceneAnalysisData>> AnalysisQuerier::GetScreenplayAnalyses(
    const base::Context& ctx, const std::string& story_id) const {
  graph::storage::NodeFilter filter;
  filter.type = "SceneAnalysis";
  if (!story_id.empty()) filter.story_id = story_id;
  base::Result<graph::storage::NodeQuery> q = storage->ListNodes(ctx, filter);
  if (!q.ok()) return base::Errorf("GetScreenplayAnalyses: %w", q.error());
  std::vector<graph::storage::SceneAnalysisData> out;
  for (const graph::storage::Node& n : q->nodes) {
    graph::storage::SceneAnalysisData d;
    if (jsonx::Unmarshal(n.data.text, &d)) continue;
    out.push_back(std::move(d));
  }
  // Scene index, then scene id: the listing order of a store is not fixed,
  // and the analyses of one scene should come out alike in every run.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.scene_index != b.scene_index) return a.scene_index < b.scene_index;
    return a.scene_id < b.scene_id;
  });
  return out;
}

base::Result<std::set<int64_t>> AnalysisQuerier::AnalysedSceneIndexes(const base::Context& ctx,
                                                                      const std::string& story_id) const {
  base::Result<std::vector<graph::storage::SceneAnalysisData>> all = GetScreenplayAnalyses(ctx, story_id);
  if (!all.ok()) return base::Errorf("AnalysedSceneIndexes: %w", all.error());
  std::set<int64_t> out;
  for (const auto& a : *all) out.insert(a.scene_index);
  return out;
}

base::Result<std::vector<std::string>> AnalysisQuerier::EstablishedThemes(const base::Context& ctx,
                                                                          const std::string& story_id,
                                                                          int64_t scene_index) const {
  base::Result<std::vector<graph::storage::SceneAnalysisData>> all = GetScreenplayAnalyses(ctx, story_id);
  if (!all.ok()) return base::Errorf("EstablishedThemes: %w", all.error());
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& a : *all) {
    if (a.scene_index >= scene_index) continue;
    for (const std::string& theme : a.themes) {
      std::string key = NormalizeThemeKey(theme);
      if (key.empty() || !seen.insert(key).second) continue;
      out.push_back(theme);
    }
  }
  return out;
}

std::string NormalizeThemeKey(std::string_view theme) {
  std::string_view t = base::TrimWhiteSpace(theme);
  std::string out;
  bool last_separator = false;
  for (size_t i = 0; i < t.size();) {
    char32_t r;
    i += base::DecodeRune(t.substr(i), &r);
    char32_t c = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
      last_separator = false;
    } else if (c == ' ' || c == '-' || c == '_') {
      if (!out.empty() && !last_separator) {
        out.push_back(' ');
        last_separator = true;
      }
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace tools::bot::analyzers
