// AnalysisQuerier reads the scene analyses stored in graph storage: which
// scenes of a story are analysed and which themes earlier scenes
// established. It holds only the storage and is built on the spot around an
// analyzer's storage. Undecodable stored analyses are skipped, not
// reported; the storage's failure comes back wrapped with the query's name.
//
//   AnalysisQuerier q{storage};
//   base::Result<std::vector<std::string>> themes = q.EstablishedThemes(ctx, story_id, 2);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_QUERIER_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_QUERIER_H_

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tools/code/src/graph/storage/payloads.h"
#include "zarnu-tools/code/src/graph/storage/storage.h"

namespace tools::bot::analyzers {

struct AnalysisQuerier {
  graph::storage::Storage* storage = nullptr;

  // The story's "SceneAnalysis" nodes that decode, sorted stably by
  // scene_index and then scene_id; "GetScreenplayAnalyses: %w".
  base::Result<std::vector<graph::storage::SceneAnalysisData>> GetScreenplayAnalyses(const base::Context& ctx,
                                                                                     const std::string& story_id) const;
  // The scene indexes that have an analysis; "AnalysedSceneIndexes: %w".
  base::Result<std::set<int64_t>> AnalysedSceneIndexes(const base::Context& ctx, const std::string& story_id) const;
  // The themes of the scenes before scene_index, in scene order, the first
  // written form of each theme key; "EstablishedThemes: %w".
  base::Result<std::vector<std::string>> EstablishedThemes(const base::Context& ctx, const std::string& story_id,
                                                           int64_t scene_index) const;
};

// The key of a theme: trimmed, lower-cased, a to z and 0 to 9 kept, runs of
// blanks, hyphens and underscores made one blank, everything else dropped:
// "Coming-of-Age" gives "coming of age", "Love/Loss" gives "loveloss".
std::string NormalizeThemeKey(std::string_view theme);

}  // namespace tools::bot::analyzers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_QUERIER_H_
