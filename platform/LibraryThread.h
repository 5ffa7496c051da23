#pragma once

namespace Orvane {

// Size of the alternate signal stack each library thread gets, so the crash handler still runs after a
// stack overflow on that thread.
inline constexpr unsigned long kLibraryThreadSignalStackSize = 64 * 1024;

// Prepares the calling thread as one of the library's own: gives it a name (at most 15 characters are
// kept), blocks SIGPIPE (a peer closing a connection must never end the host) and gives it an alternate
// signal stack unless it already has one. The stack is released when the thread ends.
void prepareLibraryThread(const char* name);

} // namespace Orvane
