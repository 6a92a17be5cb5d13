/*
 * Answers what a snapshot shows up to a scene position: the identities met so far, the cast of one
 * scene, and the aliases worth showing. Identities checks the position, then asks the index that
 * Index builds on first use and keeps in index_memo under its mutex. SceneCast filters that same
 * list down to one scene.
 */
#include "zarnu-tools/code/src/bot/stage1/identities.h"

#include <algorithm>

#include "base/casefold.h"
#include "zarnu-tools/code/src/bot/stage1/snapshot.h"
#include "zarnu-tools/code/src/bot/stage1/snapshotindex.h"

namespace tools::bot::stage1 {
namespace {

bool contains(const std::vector<int64_t>& v, int64_t p) { return std::find(v.begin(), v.end(), p) != v.end(); }

}  // namespace

bool Stage1Identity::PresentIn(int64_t position) const { return contains(present, position); }

bool Stage1Identity::In(int64_t position) const { return contains(present, position) || contains(named, position); }

// Only an exact repeat is dropped, so for Ann the aliases "Annie", "annie", "Annie" give "Annie"
// and "annie" once the text has used "ANNIE".
std::vector<std::string> shownAliases(const std::string& name, const std::vector<std::string>& model_aliases,
                                      const std::vector<std::string>& texts_used) {
  std::vector<std::string> kept;
  for (const std::string& alias : model_aliases) {
    if (base::EqualFold(alias, name)) continue;
    if (std::find(kept.begin(), kept.end(), alias) != kept.end()) continue;
    bool used = std::any_of(texts_used.begin(), texts_used.end(),
                            [&](const std::string& text) { return base::EqualFold(alias, text); });
    if (used) kept.push_back(alias);
  }
  return kept;
}

std::vector<Stage1Identity> SceneStage1Snapshot::Identities(int64_t last) const {
  if (model == nullptr || last < 0 || last >= static_cast<int64_t>(model->scenes.size())) return {};
  return Index().identitiesUpTo(last);
}

// The source is left unread on purpose: its index was built from another snapshot's data, so the
// target drops its own and rebuilds on the next Index call.
snapshotIndexMemo& snapshotIndexMemo::operator=(const snapshotIndexMemo&) {
  std::lock_guard<std::mutex> hold(mu);
  index.reset();
  return *this;
}

// Built once: changes to the snapshot's fields after the first call do not rebuild it. The
// reference holds until the memo is reset by assignment.
const snapshotIndex& SceneStage1Snapshot::Index() const {
  std::lock_guard<std::mutex> hold(index_memo.mu);
  if (!index_memo.index) index_memo.index = std::make_shared<const snapshotIndex>(indexSnapshot(*this));
  return *index_memo.index;
}

SceneCastLists SceneStage1Snapshot::SceneCast(int64_t position) const {
  SceneCastLists cast;
  for (const Stage1Identity& ident : Identities(position)) {
    // The list also carries identities seen only in earlier scenes, hence the position tests.
    // Presence must be tested before In, which is true for present characters too.
    if (ident.kind == "place" && ident.PresentIn(position)) {
      cast.places.push_back(ident.name);
    } else if (ident.kind == "character" && ident.PresentIn(position)) {
      cast.present_characters.push_back(ident.name);
    } else if (ident.kind == "character" && ident.In(position)) {
      cast.named_characters.push_back(ident.name);
    }
  }
  return cast;
}

}  // namespace tools::bot::stage1
