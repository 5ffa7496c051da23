/*
 * Thin wrappers over fcntl, close, errno and strerror_r that hold no state; the two flag setters
 * skip the second fcntl when the flag is already set.
 */
#include "resip/rutil/Socket.hxx"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace resip
{

bool initNetwork()
{
   return true;
}

bool makeSocketNonBlocking(Socket fd)
{
   const int flags = ::fcntl(fd, F_GETFL, 0);
   if (flags < 0) return false;
   if (flags & O_NONBLOCK) return true;
   return ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool makeSocketCloseOnExec(Socket fd)
{
   const int flags = ::fcntl(fd, F_GETFD, 0);
   if (flags < 0) return false;
   if (flags & FD_CLOEXEC) return true;
   return ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

int closeSocket(Socket fd)
{
   // A negative descriptor counts as already closed, so closing INVALID_SOCKET gives 0 and leaves
   // errno alone.
   if (fd < 0) return 0;
   return ::close(fd);
}

int getErrno()
{
   return errno;
}

Data errorText(int code)
{
   char buf[256];
   // The GNU form may return a static string instead of filling buf.
   const char* text = ::strerror_r(code, buf, sizeof buf);
   return Data(text ? text : "");
}

} // namespace resip
