/*
 * Lists the engine's live threads from /proc/self/task, and polls that list until it is empty so
 * that a test can check what remains after a shutdown.
 */
#include "support/EngineThreads.h"

#include <filesystem>
#include <fstream>
#include <thread>
#include <chrono>

namespace orvane::mediatest {

std::vector<std::string> engineThreadNames() {
  std::vector<std::string> names;
  // With an error code, a directory that cannot be opened gives an empty list instead of an
  // exception.
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.rfind("om-", 0) == 0) names.push_back(name);
  }
  return names;
}

} // namespace orvane::mediatest

namespace orvane::mediatest {

std::vector<std::string> engineThreadsAfterJoin() {
  auto names = engineThreadNames();
  for (int i = 0; i < 100 && !names.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    names = engineThreadNames();
  }
  return names;
}

} // namespace orvane::mediatest
