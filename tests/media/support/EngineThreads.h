// Threads of the engine in this process, by their name prefix "om-".
#pragma once

#include <string>
#include <vector>

namespace orvane::mediatest {

std::vector<std::string> engineThreadNames();

// The kernel drops a joined thread's /proc entry a moment after the join
// returns; this waits (at most a second) for that.
std::vector<std::string> engineThreadsAfterJoin();

} // namespace orvane::mediatest
