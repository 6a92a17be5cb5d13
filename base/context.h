// Context carries a cancellation signal, an optional deadline and request
// values across calls, in the manner of Go's context package. A Context is a
// cheap, copyable handle; every method is safe from several threads. A derived
// context ends when its parent ends, when its own cancel function is called or
// when its deadline passes, whichever comes first.
//
//   auto [ctx, cancel] = base::WithCancel(base::Background());
//   std::thread t([&] { while (!ctx.WaitFor(100ms)) Poll(); });
//   cancel();                       // the waiter wakes at once
//   ctx.Err();                      // base::ErrCanceled()
#ifndef BASE_CONTEXT_H_
#define BASE_CONTEXT_H_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"

namespace base {

// "context canceled": the error of a context whose cancel function ran.
const Error& ErrCanceled();
// "context deadline exceeded": the error of a context whose deadline passed.
const Error& ErrDeadlineExceeded();

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The root context: never ends, has no values.
  Context();

  // No error while the context lives; ErrCanceled() or ErrDeadlineExceeded()
  // once it has ended.
  Error Err() const;
  // The cause given when the context was cancelled, else Err().
  Error Cause() const;
  // Whether the context has ended.
  bool Done() const;
  // The deadline, if the context or an ancestor has one.
  std::optional<Clock::time_point> Deadline() const;

  // Waits until the context ends or d passes; true when the context ended.
  bool WaitFor(std::chrono::nanoseconds d) const;
  // Waits until the context ends.
  void Wait() const;

  // The value stored under key by WithValue here or in an ancestor, or null.
  std::shared_ptr<const void> Value(const void* key) const;

  struct Node;  // shared state; defined in context.cpp

 private:
  friend class ContextAccess;
  explicit Context(std::shared_ptr<Node> node) : node_(std::move(node)) {}
  std::shared_ptr<Node> node_;
};

// The root context.
Context Background();

// A function that ends a context; calling it again does nothing.
using CancelFunc = std::function<void()>;
// Ends a context with the given cause (ErrCanceled() when the cause is none).
using CancelCauseFunc = std::function<void(Error cause)>;

// A child context that ends when cancel is called or the parent ends.
std::pair<Context, CancelFunc> WithCancel(const Context& parent);
// As WithCancel; the cancel function records a cause that Cause() returns.
std::pair<Context, CancelCauseFunc> WithCancelCause(const Context& parent);
// A child context that also ends at the deadline.
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point deadline);
// A child context that also ends after timeout.
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, std::chrono::nanoseconds timeout);
// As WithDeadline and WithTimeout; when the deadline given here is what ends
// the context, Err() is ErrDeadlineExceeded() and Cause() the given cause.
std::pair<Context, CancelFunc> WithDeadlineCause(const Context& parent, Context::Clock::time_point deadline,
                                                 Error cause);
std::pair<Context, CancelFunc> WithTimeoutCause(const Context& parent, std::chrono::nanoseconds timeout, Error cause);
// A child context carrying value under key (compared by address).
Context WithValue(const Context& parent, const void* key, std::shared_ptr<const void> value);
// A context that carries parent's values but none of its ends: it is never
// cancelled and has no deadline, so work begun for a request can record its
// outcome after the client went away.
Context WithoutCancel(const Context& parent);

}  // namespace base

#endif  // BASE_CONTEXT_H_
