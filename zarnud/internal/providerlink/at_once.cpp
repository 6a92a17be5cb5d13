/*
 * Starts the tasks in order and joins their threads before returning; a task run on the caller's
 * thread delays the start of those after it.
 */
#include "zarnud/internal/providerlink/at_once.h"

#include <system_error>
#include <thread>

namespace zarnud::api {

void RunAtOnce(const std::vector<std::function<void()>>& tasks) {
  std::vector<std::thread> threads;
  threads.reserve(tasks.size());
  for (const std::function<void()>& task : tasks) {
    try {
      threads.emplace_back(task);
    } catch (const std::system_error&) {
      task();
    }
  }
  for (std::thread& t : threads) t.join();
}

}  // namespace zarnud::api
