// How the media benchmarks give up: a watchdog for every wait, and an exit
// with the reason when the figures could not be measured.
#pragma once

#include <errno.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace mediabench {

constexpr auto kWatchdog = std::chrono::seconds(20);

// The benchmark cannot go on: says why and exits with 2.
[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  std::exit(2);
}

}  // namespace mediabench
