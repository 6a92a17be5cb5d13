/*
 * Gives tests and the benchmark packages to read: ImportSample runs the real parser on the sample
 * screenplay, and StoryPackage writes or commits a small made-up story. CastEveryVoice edits a
 * package with ledger changes such as Change builds, and CapturedLog collects log lines for as
 * long as it lives.
 */
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

#include "base/child.h"
#include "base/context.h"
#include "base/format.h"
#include "tolqprotocol/media/media_testing.h"
#include "tolqprotocol/story/screenplay_view.h"
#include "zarnud/internal/tolqdata/documents.h"

namespace tolqdatatest {

void BindTypes() { mediatest::BindTypes(); }

base::Result<std::string> ImportSample(const std::string& dir) {
  const std::string root = dir + "/sample.tolq";
  base::ChildSpec spec;
  spec.argv = {ZARNU_TOOLS_BINARY, "parser", "parse",
               "--output",         root,     std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain"};
  spec.dir = dir;
  spec.env = std::vector<std::string>{"HOME=" + dir, "PATH=/usr/bin:/bin", "NO_COLOR=1"};
  spec.keep_stdout = false;
  // stderr is kept because a failed run puts run.err into the returned error.
  spec.keep_stderr = true;
  base::ChildRun run;
  if (base::Error err = base::RunChild(base::Background(), spec, &run)) {
    return base::Errorf("import the sample: %w: %s", err, run.err);
  }
  return root;
}

// Calls change once per character and once more for the narrator, so each write gets its own
// ledger change. The first error ends the run with the earlier castings already written. The model
// returned is read afresh after the last write.
base::Result<tolq::Model> CastEveryVoice(const std::string& root, const tolq::CharacterCasting& casting,
                                         const std::string& narrator_profile_id,
                                         const std::function<tolq::LedgerChange()>& change) {
  base::Result<tolq::Model> model = tolq::ReadModel(base::Context(), root);
  if (!model.ok()) return model.error();
  for (const tolq::ModelCharacter& c : model->characters) {
    if (base::Error err = zarnud::tolqdata::WriteCasting(base::Context(), root, c.id, casting, change())) return err;
  }
  base::Result<tolq::Info> info = zarnud::tolqdata::UpdateInfo(
      base::Context(), root, [&](tolq::Info* i) { i->narrator_voice_profile_id = narrator_profile_id; }, change());
  if (!info.ok()) return info.error();
  return tolq::ReadModel(base::Context(), root);
}

// The hook captures this, so the object must stay at its address until the destructor installs an
// empty hook.
CapturedLog::CapturedLog(std::function<void(LogFunc)> set) : set_(std::move(set)) {
  set_([this](const std::string& line) { lines.push_back(line); });
}

CapturedLog::~CapturedLog() { set_({}); }

tolq::LedgerChange Change(uint64_t n) {
  tolq::LedgerChange c;
  c.id = readmodeltest::ID("change_", n);
  c.at = "2026-01-03T00:00:00Z";
  c.kind = "authoredEdit";
  c.actor = "ana";
  return c;
}

StoryPackage::StoryPackage(const std::function<void(readmodeltest::Story&)>& edit, Form form)
    : story_(readmodeltest::MakeStory()) {
  BindTypes();
  // Every commit needs the screenplay view; the model does not read it.
  tolq::Story view;
  view.id = story_.story;
  view.title = "Night Ferry";
  view.scenes = std::vector<tolq::Scene>{};
  view.characters = std::vector<tolq::Character>{};
  view.locations = std::vector<tolq::Location>{};
  story_.files["story/screenplay.json"] = readmodeltest::Encode(view);
  if (edit) {
    // The edit runs after the screenplay is added, so it can replace that file too.
    edit(story_);
    story_.Store();
  }
  // Plain files go through no commit, so imported_ keeps its initial value on this path.
  if (form == Form::kWritten) {
    readmodeltest::WriteFiles(dir_.path(), story_.files);
    return;
  }
  imported_ = readmodeltest::CommitFiles(dir_.path(), story_.files, 1);
}

}  // namespace tolqdatatest
