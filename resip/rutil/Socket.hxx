#pragma once

#include "resip/rutil/Data.hxx"

namespace resip
{

// Sockets are plain descriptors on Linux.
using Socket = int;
inline constexpr Socket INVALID_SOCKET = -1;

// Called for every socket the stack creates (transports, connections, DNS),
// before it is used. `transportType` is a TransportType value, or 0 for DNS.
using AfterSocketCreationFuncPtr = void (*)(Socket s, int transportType, const char* file, int line);

// There is nothing to start on Linux; kept so callers read the same.
bool initNetwork();

// Both return false and leave errno set when fcntl fails.
bool makeSocketNonBlocking(Socket fd);
bool makeSocketCloseOnExec(Socket fd);

// close() without a retry on EINTR: Linux releases the descriptor anyway,
// and a retry could close one another thread has just opened.
int closeSocket(Socket fd);

int getErrno();
// The system's text for an error code (strerror_r, GNU form).
Data errorText(int code);

} // namespace resip
