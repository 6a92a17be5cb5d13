#include "zarnud/internal/tolqdata/keptanswer.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/store/filewatch.h"
#include "tolqprotocol/store/paths.h"
#include "zarnud/internal/tolqdata/readstate.h"

namespace zarnud::tolqdata {

// One kept answer with the mark of the document it was made from.
struct KeptAnswerEntry {
  tolq::FileMark mark;
  std::string body;
};

struct KeptAnswers {
  std::map<std::string, std::shared_ptr<const KeptAnswerEntry>> by_key;
};

base::Result<std::string> KeptSceneAnswer(const base::Context& ctx, const std::string& root,
                                          const std::string& scene_id, const std::string& name,
                                          const std::function<base::Result<std::string>()>& make) {
  if (!tolq::ValidateSceneID(scene_id)) return make();
  base::Result<std::shared_ptr<const ReadState>> state = readState(ctx, root);
  if (!state.ok() || !(*state)->head) return make();
  // A scene the package lacks is answered afresh and leaves no mark in the
  // file watch, however many such ids a client asks for.
  const std::vector<tolq::ModelScene>& scenes = (*state)->model->scenes;
  if (std::none_of(scenes.begin(), scenes.end(), [&](const tolq::ModelScene& s) { return s.id == scene_id; })) {
    return make();
  }
  std::string key = scene_id;
  key.push_back('\n');
  key += name;
  const ReadState& st = **state;
  std::shared_ptr<const KeptAnswerEntry> kept;
  {
    std::lock_guard<std::mutex> hold(st.mu);
    if (st.answers) {
      auto it = st.answers->by_key.find(key);
      if (it != st.answers->by_key.end()) kept = it->second;
    }
  }
  tolq::FileWatch& watch = tolq::ProcessFileWatch();
  if (kept && watch.Unchanged(kept->mark)) return kept->body;
  // Marked before anything is read, so that a change during make lapses it.
  std::optional<tolq::FileMark> mark = watch.Mark(root, tolq::AnalysisDocumentPath("", "scene", scene_id));
  base::Result<std::string> body = make();
  if (!body.ok() || !mark) return body;
  // What make read came from this state only when the head still names it.
  base::Result<std::shared_ptr<const ReadState>> after = readState(ctx, root);
  if (!after.ok() || after->get() != state->get()) return body;
  auto entry = std::make_shared<const KeptAnswerEntry>(KeptAnswerEntry{std::move(*mark), *body});
  std::lock_guard<std::mutex> hold(st.mu);
  if (!st.answers) st.answers = std::make_shared<KeptAnswers>();
  if (st.answers->by_key.size() >= kKeptAnswersPerState && st.answers->by_key.count(key) == 0) {
    st.answers->by_key.clear();
  }
  st.answers->by_key.insert_or_assign(key, std::move(entry));
  return body;
}

}  // namespace zarnud::tolqdata
