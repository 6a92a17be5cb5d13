#include "zarnud/internal/routes/story/analysis_lock.h"

#include <limits.h>
#include <stdlib.h>

#include <map>

#include "base/filepath.h"

namespace zarnud::api {

namespace {

// The documents someone holds or waits for, with the number of them.
struct Table {
  std::mutex mu;
  std::map<std::string, std::pair<std::shared_ptr<std::mutex>, int>> held;
};

Table& table() {
  static auto* t = new Table;
  return *t;
}

// The root with its links resolved, or cleaned when it cannot be resolved.
std::string canonicalRoot(const std::string& root) {
  char buf[PATH_MAX];
  if (::realpath(root.c_str(), buf) != nullptr) return buf;
  return base::filepath::Clean(root);
}

}  // namespace

AnalysisDocumentLock::AnalysisDocumentLock(const std::string& root, const std::string& kind, const std::string& key) {
  name_ = canonicalRoot(root);
  name_.push_back('\0');
  name_ += kind;
  name_.push_back('\0');
  name_ += key;
  {
    std::lock_guard<std::mutex> lock(table().mu);
    auto& entry = table().held[name_];
    if (!entry.first) entry.first = std::make_shared<std::mutex>();
    ++entry.second;
    mu_ = entry.first;
  }
  mu_->lock();
}

AnalysisDocumentLock::~AnalysisDocumentLock() {
  mu_->unlock();
  std::lock_guard<std::mutex> lock(table().mu);
  auto it = table().held.find(name_);
  if (it != table().held.end() && --it->second.second == 0) table().held.erase(it);
}

}  // namespace zarnud::api
