#include "base/context.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace base {

const Error& ErrCanceled() {
  static const Error* e = new Error(Error::New("context canceled"));
  return *e;
}

const Error& ErrDeadlineExceeded() {
  static const Error* e = new Error(Error::New("context deadline exceeded"));
  return *e;
}

// One context in the tree. A node ends at most once; ending it ends every
// live child. Deadlines are checked when asked (no timer thread): a node whose
// deadline has passed ends itself on the next Err() or wait.
struct Context::Node {
  std::shared_ptr<Node> parent;
  std::optional<Clock::time_point> deadline;  // the earliest of the ancestors'
  Error deadline_cause;                       // the cause set with that deadline
  const void* key = nullptr;
  std::shared_ptr<const void> value;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool done = false;  // guarded by mu
  // done, readable without mu: set (after done) once the node has ended, so
  // that asking a live context costs no lock.
  std::atomic<bool> ended{false};
  Error err;
  Error cause;
  std::vector<std::weak_ptr<Node>> children;
};

class ContextAccess {
 public:
  static std::shared_ptr<Context::Node> NodeOf(const Context& c) { return c.node_; }
  static Context Make(std::shared_ptr<Context::Node> n) { return Context(std::move(n)); }
};

namespace {

using Node = Context::Node;

void End(const std::shared_ptr<Node>& node, const Error& err, const Error& cause) {
  std::vector<std::weak_ptr<Node>> children;
  {
    std::lock_guard<std::mutex> lock(node->mu);
    if (node->done) return;
    node->done = true;
    node->err = err;
    node->cause = cause ? cause : err;
    children.swap(node->children);
    node->ended.store(true, std::memory_order_release);
  }
  node->cv.notify_all();
  for (auto& weak : children) {
    if (auto child = weak.lock()) End(child, err, cause);
  }
}

// Ends the node if its deadline has passed; returns whether it has ended.
bool CheckEnded(const std::shared_ptr<Node>& node) {
  // The deadline never changes once the node is made, and an ended node
  // stays ended: neither test needs the lock.
  if (node->ended.load(std::memory_order_acquire)) return true;
  if (!node->deadline || Context::Clock::now() < *node->deadline) return false;
  End(node, ErrDeadlineExceeded(), node->deadline_cause);
  return true;
}

std::shared_ptr<Node> NewChild(const Context& parent) {
  auto node = std::make_shared<Node>();
  node->parent = ContextAccess::NodeOf(parent);
  node->deadline = node->parent->deadline;
  node->deadline_cause = node->parent->deadline_cause;
  return node;
}

// Links the child under its parent, or ends it at once if the parent has
// already ended.
void Attach(const std::shared_ptr<Node>& child) {
  const auto& parent = child->parent;
  CheckEnded(parent);
  Error err, cause;
  {
    std::lock_guard<std::mutex> lock(parent->mu);
    if (!parent->done) {
      auto& kids = parent->children;
      kids.erase(std::remove_if(kids.begin(), kids.end(), [](const std::weak_ptr<Node>& w) { return w.expired(); }),
                 kids.end());
      kids.push_back(child);
      return;
    }
    err = parent->err;
    cause = parent->cause;
  }
  End(child, err, cause);
}

}  // namespace

Context::Context() : node_(ContextAccess::NodeOf(Background())) {}

Context Background() {
  static const std::shared_ptr<Node>* root = new std::shared_ptr<Node>(std::make_shared<Node>());
  return ContextAccess::Make(*root);
}

Error Context::Err() const {
  if (!CheckEnded(node_)) return Error();
  std::lock_guard<std::mutex> lock(node_->mu);
  return node_->err;
}

bool Context::Done() const { return CheckEnded(node_); }

Error Context::Cause() const {
  if (!CheckEnded(node_)) return Error();
  std::lock_guard<std::mutex> lock(node_->mu);
  return node_->cause;
}

std::optional<Context::Clock::time_point> Context::Deadline() const { return node_->deadline; }

bool Context::WaitFor(std::chrono::nanoseconds d) const {
  auto until = Clock::now() + d;
  for (;;) {
    if (CheckEnded(node_)) return true;
    auto now = Clock::now();
    if (now >= until) return false;
    auto wake = until;
    if (node_->deadline && *node_->deadline < wake) wake = *node_->deadline;
    std::unique_lock<std::mutex> lock(node_->mu);
    if (!node_->done) node_->cv.wait_until(lock, wake);
  }
}

void Context::Wait() const {
  for (;;) {
    if (CheckEnded(node_)) return;
    std::unique_lock<std::mutex> lock(node_->mu);
    if (node_->done) return;
    if (node_->deadline) {
      node_->cv.wait_until(lock, *node_->deadline);
    } else {
      node_->cv.wait(lock);
    }
  }
}

std::shared_ptr<const void> Context::Value(const void* key) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    if (n->key == key && key != nullptr) return n->value;
  }
  return nullptr;
}

std::pair<Context, CancelCauseFunc> WithCancelCause(const Context& parent) {
  auto node = NewChild(parent);
  Attach(node);
  std::weak_ptr<Node> weak = node;
  CancelCauseFunc cancel = [weak](Error cause) {
    if (auto n = weak.lock()) End(n, ErrCanceled(), cause);
  };
  return {ContextAccess::Make(node), cancel};
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  std::pair<Context, CancelCauseFunc> made = WithCancelCause(parent);
  CancelCauseFunc cancel_cause = made.second;
  return {made.first, [cancel_cause] { cancel_cause(Error()); }};
}

std::pair<Context, CancelFunc> WithDeadlineCause(const Context& parent, Context::Clock::time_point deadline,
                                                 Error cause) {
  auto node = NewChild(parent);
  if (!node->deadline || deadline < *node->deadline) {
    node->deadline = deadline;
    node->deadline_cause = std::move(cause);
  }
  Attach(node);
  std::weak_ptr<Node> weak = node;
  CancelFunc cancel = [weak] {
    if (auto n = weak.lock()) End(n, ErrCanceled(), Error());
  };
  return {ContextAccess::Make(node), cancel};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point deadline) {
  return WithDeadlineCause(parent, deadline, Error());
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, std::chrono::nanoseconds timeout) {
  return WithDeadline(parent, Context::Clock::now() + timeout);
}

std::pair<Context, CancelFunc> WithTimeoutCause(const Context& parent, std::chrono::nanoseconds timeout, Error cause) {
  return WithDeadlineCause(parent, Context::Clock::now() + timeout, std::move(cause));
}

Context WithValue(const Context& parent, const void* key, std::shared_ptr<const void> value) {
  auto node = NewChild(parent);
  node->key = key;
  node->value = std::move(value);
  Attach(node);
  return ContextAccess::Make(node);
}

Context WithoutCancel(const Context& parent) {
  // A child that is never attached: the parent's end does not reach it, and
  // it takes no deadline, yet Value still walks up through the parent.
  auto node = std::make_shared<Node>();
  node->parent = ContextAccess::NodeOf(parent);
  return ContextAccess::Make(node);
}

}  // namespace base
