// One lock per analysis document for the daemon's own read-change-replace
// of it (the analysis edit, the dismissal of a pending suggestion): two
// such requests on one document run one after the other, so neither
// change is lost. The document is named by its package's canonical root,
// its kind and its key. Writes by zarnu-tools are not serialised here; the
// last writer of a replace wins. Safe from any thread.
//
//   AnalysisDocumentLock hold(root, "scene", scene_id);
//   ... read, change and replace the document ...
#ifndef ZARNUD_INTERNAL_ROUTES_STORY_ANALYSIS_LOCK_H_
#define ZARNUD_INTERNAL_ROUTES_STORY_ANALYSIS_LOCK_H_

#include <memory>
#include <mutex>
#include <string>

namespace zarnud::api {

class AnalysisDocumentLock {
 public:
  // Waits until no other holder has the document, then holds it.
  AnalysisDocumentLock(const std::string& root, const std::string& kind, const std::string& key);
  ~AnalysisDocumentLock();
  AnalysisDocumentLock(const AnalysisDocumentLock&) = delete;
  AnalysisDocumentLock& operator=(const AnalysisDocumentLock&) = delete;

 private:
  std::string name_;
  std::shared_ptr<std::mutex> mu_;
};

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_STORY_ANALYSIS_LOCK_H_
