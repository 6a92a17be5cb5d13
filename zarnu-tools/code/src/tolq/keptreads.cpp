/*
 * Counts the live KeptReads of each package path in one process-wide map behind one mutex. The
 * first holder of a path draws a fresh number from 1 up, nested holders share it, and the last one
 * to go erases the entry. Readers look the number up, with 0 meaning that nothing is kept.
 */
#include "zarnu-tools/code/src/tolq/keptreads.h"

#include <map>
#include <mutex>
#include <utility>

namespace tools::tolqpkg {
namespace {

struct scope {
  uint64_t number = 0;
  int64_t holders = 0;
};

std::mutex& scopesMutex() {
  // Allocated once and not freed, so it can still be used while other static objects are destroyed
  // at exit.
  static auto* m = new std::mutex;
  return *m;
}

std::map<std::string, scope>& scopes() {
  static auto* s = new std::map<std::string, scope>;
  return *s;
}

uint64_t nextNumber() {
  static uint64_t n = 0;
  return ++n;  // under scopesMutex
}

}  // namespace

KeptReads::KeptReads(std::string root) : root_(std::move(root)) {
  std::lock_guard<std::mutex> hold(scopesMutex());
  scope& s = scopes()[root_];
  if (s.holders++ == 0) s.number = nextNumber();
}

KeptReads::~KeptReads() {
  std::lock_guard<std::mutex> hold(scopesMutex());
  auto it = scopes().find(root_);
  if (it != scopes().end() && --it->second.holders <= 0) scopes().erase(it);
}

uint64_t keptScope(const std::string& root) {
  std::lock_guard<std::mutex> hold(scopesMutex());
  auto it = scopes().find(root);
  return it == scopes().end() ? 0 : it->second.number;
}

std::optional<tolq::CommittedHead> keptHead(const base::Context& ctx, const std::string& root) {
  if (keptScope(root) == 0) return std::nullopt;
  base::Result<std::optional<tolq::CommittedHead>> head = tolq::ReadCommittedHead(ctx, root);
  if (!head.ok()) return std::nullopt;
  return *head;
}

}  // namespace tools::tolqpkg
