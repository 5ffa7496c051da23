#pragma once

#include <mutex>

namespace resip
{

// The stack's lock names, over the standard library.
using Mutex = std::mutex;
using Lock = std::lock_guard<std::mutex>;

} // namespace resip
