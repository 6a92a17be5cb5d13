/*
 * Loads a package and answers scene queries over its read model. QueryScenes first resolves the
 * character name to an id, then builds a summary of every scene, and after that filters, sorts and
 * cuts out the requested page, in that order. Offset and limit therefore count matching scenes in
 * sorted order, while the reported total is that of the whole package.
 */
#include "zarnu-tools/code/src/parser/queries.h"

#include <re2/re2.h>

#include <algorithm>
#include <memory>

#include "base/context.h"
#include "base/format.h"
#include "tolqprotocol/readmodel/read_model.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/story/name_registry.h"
#include "zarnu-tools/code/src/parser/duration.h"

namespace tools::parser {

namespace {

// The pattern as given, matched case-insensitively; null when it is empty,
// too long or does not compile (then nothing is filtered).
std::unique_ptr<RE2> compileSlugline(const std::string& pattern) {
  if (pattern.empty() || pattern.size() > kMaxSluglinePatternBytes) return nullptr;
  RE2::Options opts;
  // A pattern that does not compile is an expected input here, so RE2 must not log it.
  opts.set_log_errors(false);
  opts.set_case_sensitive(false);
  auto re = std::make_unique<RE2>(pattern, opts);
  if (!re->ok()) return nullptr;
  return re;
}

}  // namespace

base::Result<tolqpkg::Package> LoadTOLQPackage(const std::string& path) {
  base::Result<tolqpkg::Package> p = tolqpkg::LoadPackage(path);
  if (!p.ok()) return base::Errorf("load TOLQ package %q: %w", path, p.error());
  return p;
}

base::Result<ScenesResult> QueryScenes(const tolqpkg::Package* pkg, const SceneQuery* query) {
  if (pkg == nullptr || pkg->story == nullptr) return base::Errorf("invalid TOLQ package");
  const SceneQuery q = query ? *query : SceneQuery();
  const base::Context ctx = base::Background();
  base::Result<tolq::Model> model = tolq::ReadModel(ctx, pkg->path);
  if (!model.ok()) return base::Errorf("QueryScenes: %w", model.error());
  std::string character_id;
  if (!q.character.empty()) {
    base::Result<tolq::Handle<tolq::CharacterRegistry>> reg = tolq::Load<tolq::CharacterRegistry>(ctx, pkg->path, "");
    if (reg.ok()) character_id = reg->Value()->Lookup(q.character).first;
    // A name that resolves to no id is an error rather than an empty result. A registry that fails
    // to load also leaves the id empty and ends here.
    if (character_id.empty()) return base::Errorf("QueryScenes: unknown character: %s", q.character);
  }
  std::vector<SceneSummary> all;
  for (const tolq::ModelScene& s : model->scenes) {
    SceneSummary info;
    info.id = s.id;
    info.index = s.index;
    info.slugline = s.slugline;
    info.type = s.type;
    info.time_of_day = s.time_of_day;
    info.word_count = s.word_count;
    info.characters = s.characters;
    info.heading = s.slugline;
    info.content = s.text;
    info.duration = CalculateSceneDuration(s.word_count);
    info.events = ExtractEvents(s.text, s.id);
    info.elements = s.events;
    all.push_back(std::move(info));
  }
  // Counted before filtering, so it does not shrink with the query.
  const int64_t total = static_cast<int64_t>(all.size());
  std::unique_ptr<RE2> re = compileSlugline(q.slugline_pattern);
  std::vector<SceneSummary> kept;
  for (SceneSummary& s : all) {
    // PartialMatch accepts a match anywhere in the slugline; a pattern needs its own anchors to be
    // stricter.
    if (re && !RE2::PartialMatch(s.slugline, *re)) continue;
    if (!character_id.empty() &&
        std::find(s.characters.begin(), s.characters.end(), character_id) == s.characters.end()) {
      continue;
    }
    // Both bounds are inclusive and a value of zero or less leaves that side open: from 3 to 5
    // keeps indexes 3, 4 and 5.
    if (q.from_index > 0 && s.index < q.from_index) continue;
    if (q.to_index > 0 && s.index > q.to_index) continue;
    kept.push_back(std::move(s));
  }
  if (!q.sort_by.empty()) {
    auto less = [&](const SceneSummary& a, const SceneSummary& b) {
      if (q.sort_by == "index") return a.index < b.index;
      if (q.sort_by == "slugline") return a.slugline < b.slugline;
      if (q.sort_by == "wordcount") return a.word_count < b.word_count;
      // An unknown sort key makes all scenes equal, so the stable sort leaves them as they were.
      return false;
    };
    // Stable, so scenes with equal keys keep their story order.
    std::stable_sort(kept.begin(), kept.end(), [&](const SceneSummary& a, const SceneSummary& b) {
      // Swapping the arguments keeps the ordering strict, which negating the result would not:
      // equal scenes would then each come before the other.
      return q.descending ? less(b, a) : less(a, b);
    });
  }
  const int64_t n = static_cast<int64_t>(kept.size());
  // Clamping keeps the iterators below within kept. With 10 matches, offset 8 and limit 5 give 8
  // to 10, so two scenes; offset 20 becomes 10 and gives an empty page.
  const int64_t from = std::clamp<int64_t>(q.offset, 0, n);
  const int64_t to = q.limit > 0 ? std::min(n, from + q.limit) : n;
  ScenesResult r;
  r.scenes.assign(std::make_move_iterator(kept.begin() + from), std::make_move_iterator(kept.begin() + to));
  r.total = total;
  r.metadata = {"scenes", total, static_cast<int64_t>(r.scenes.size())};
  return r;
}

}  // namespace tools::parser
