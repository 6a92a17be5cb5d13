/*
 * Builds errors as immutable trees of shared nodes and searches them. Make is where nodes are
 * created; New and Wrapping go through it, and Wrap and Join go through Wrapping. "No error" is a
 * null node, so the accessors and helpers test for it first.
 */
#include "base/error.h"

#include <utility>

namespace base {

namespace {
// Gives message() something to refer to when there is no error. The string is never destroyed, so
// the reference stays valid even during program exit.
const std::string& EmptyString() {
  static const std::string* empty = new std::string();
  return *empty;
}
const std::vector<Error>& NoCauses() {
  static const std::vector<Error>* none = new std::vector<Error>();
  return *none;
}
}  // namespace

Error Error::Make(std::string message, std::vector<Error> causes, std::shared_ptr<const void> payload,
                  const std::type_info* type) {
  auto rep = std::make_shared<Rep>();
  rep->message = std::move(message);
  rep->causes.reserve(causes.size());
  for (Error& c : causes) {
    // Empty errors are dropped here, so code that walks causes() does not meet one.
    if (c) rep->causes.push_back(std::move(c));
  }
  rep->payload = std::move(payload);
  rep->payload_type = type;
  Error e;
  e.rep_ = std::move(rep);
  return e;
}

Error Error::New(std::string message) { return Make(std::move(message), {}, nullptr, nullptr); }

Error Error::Wrapping(std::string message, std::vector<Error> causes) {
  return Make(std::move(message), std::move(causes), nullptr, nullptr);
}

const std::string& Error::message() const { return rep_ ? rep_->message : EmptyString(); }

const std::vector<Error>& Error::causes() const { return rep_ ? rep_->causes : NoCauses(); }

const void* Error::payload(const std::type_info& type) const {
  if (!rep_ || rep_->payload_type == nullptr) return nullptr;
  // Only the exact type matches; asking for a base class of the payload finds nothing.
  return *rep_->payload_type == type ? rep_->payload.get() : nullptr;
}

bool Is(const Error& err, const Error& target) {
  // "No error" matches only "no error", and never something inside a tree.
  if (!err || !target) return !err && !target;
  // Identity decides, not text: two errors made separately with the same message do not match.
  if (err.SameAs(target)) return true;
  for (const Error& cause : err.causes()) {
    if (Is(cause, target)) return true;
  }
  return false;
}

Error Wrap(const Error& cause, std::string_view prefix) {
  // Lets a caller wrap a result without checking first, as success stays success.
  if (!cause) return Error();
  std::string message;
  message.reserve(prefix.size() + 2 + cause.message().size());
  message.append(prefix.data(), prefix.size()).append(": ").append(cause.message());
  return Error::Wrapping(std::move(message), {cause});
}

Error Join(const Error& first, const Error& second) {
  if (!first) return second;
  if (!second) return first;
  return Error::Wrapping(first.message() + "\n" + second.message(), {first, second});
}

}  // namespace base
