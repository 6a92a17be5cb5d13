// Runs short tasks all at once, one thread each, and waits for every one:
// a request's answer then takes as long as its slowest task. A task that
// gets no thread (the system refuses one) runs on the caller's thread.
// Each task must touch only what no other task touches.
#ifndef ZARNUD_INTERNAL_PROVIDERLINK_AT_ONCE_H_
#define ZARNUD_INTERNAL_PROVIDERLINK_AT_ONCE_H_

#include <functional>
#include <vector>

namespace zarnud::api {

void RunAtOnce(const std::vector<std::function<void()>>& tasks);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_PROVIDERLINK_AT_ONCE_H_
