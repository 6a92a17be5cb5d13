#include "zarnu-tools/code/src/bot/analyzers/querier.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "base/format.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/bot/revisionmemo.h"

namespace tools::bot::analyzers {

namespace {

using Decoded = std::shared_ptr<const graph::storage::SceneAnalysisData>;

// The decoded form of a stored analysis, null when its text does not
// decode. A run asks for the analyses of every earlier scene once per
// scene, so each stored version is decoded once.
Decoded decodedAnalysis(uint64_t revision, const std::string& text) {
  static auto* decoded = new RevisionMemo<Decoded>(4096);
  return decoded->Of(revision, text, [](const std::string& t) -> Decoded {
    auto d = std::make_shared<graph::storage::SceneAnalysisData>();
    if (jsonx::Unmarshal(t, d.get())) return nullptr;
    return d;
  });
}

// The story's stored analyses that decode, in the order GetScreenplayAnalyses
// gives. The nodes are visited in place: the run's graph holds every
// earlier scene's analysis, and copying each per question would cost the
// square of the scenes.
base::Result<std::vector<Decoded>> sortedAnalyses(graph::storage::Storage* storage, const base::Context& ctx,
                                                  const std::string& story_id) {
  graph::storage::NodeFilter filter;
  filter.type = "SceneAnalysis";
  if (!story_id.empty()) filter.story_id = story_id;
  std::vector<Decoded> out;
  base::Error err = storage->VisitNodes(ctx, filter, [&](const graph::storage::Node& n, uint64_t revision) {
    if (Decoded d = decodedAnalysis(revision, n.data.text)) out.push_back(std::move(d));
  });
  if (err) return err;
  // Scene index, then scene id: the listing order of a store is not fixed,
  // and the analyses of one scene should come out alike in every run.
  std::stable_sort(out.begin(), out.end(), [](const Decoded& a, const Decoded& b) {
    if (a->scene_index != b->scene_index) return a->scene_index < b->scene_index;
    return a->scene_id < b->scene_id;
  });
  return out;
}

}  // namespace

base::Result<std::vector<graph::storage::SceneAnalysisData>> AnalysisQuerier::GetScreenplayAnalyses(
    const base::Context& ctx, const std::string& story_id) const {
  base::Result<std::vector<Decoded>> all = sortedAnalyses(storage, ctx, story_id);
  if (!all.ok()) return base::Errorf("GetScreenplayAnalyses: %w", all.error());
  std::vector<graph::storage::SceneAnalysisData> out;
  out.reserve(all->size());
  for (const Decoded& d : *all) out.push_back(*d);
  return out;
}

base::Result<std::set<int64_t>> AnalysisQuerier::AnalysedSceneIndexes(const base::Context& ctx,
                                                                      const std::string& story_id) const {
  base::Result<std::vector<Decoded>> all = sortedAnalyses(storage, ctx, story_id);
  if (!all.ok()) {
    return base::Errorf("AnalysedSceneIndexes: %w", base::Errorf("GetScreenplayAnalyses: %w", all.error()));
  }
  std::set<int64_t> out;
  for (const Decoded& a : *all) out.insert(a->scene_index);
  return out;
}

base::Result<std::vector<std::string>> AnalysisQuerier::EstablishedThemes(const base::Context& ctx,
                                                                          const std::string& story_id,
                                                                          int64_t scene_index) const {
  base::Result<std::vector<Decoded>> all = sortedAnalyses(storage, ctx, story_id);
  if (!all.ok()) return base::Errorf("EstablishedThemes: %w", base::Errorf("GetScreenplayAnalyses: %w", all.error()));
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const Decoded& a : *all) {
    if (a->scene_index >= scene_index) continue;
    for (const std::string& theme : a->themes) {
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
