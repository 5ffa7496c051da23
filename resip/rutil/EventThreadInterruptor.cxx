/*
 * Wakes a poll group by writing to an eventfd registered in it. The group then runs drain(), whose
 * read sets the counter back to zero; left unread, the level-triggered group would report it on
 * every wait. The group must outlive this object, whose destructor unregisters through it.
 */
#include "resip/rutil/EventThreadInterruptor.hxx"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace resip
{

EventThreadInterruptor::EventThreadInterruptor(FdPollGrp& pollGrp) : mPollGrp(pollGrp)
{
   mFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
   if (mFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
   mHandle = mPollGrp.registerFd(mFd, FPEM_Read, [this](FdPollEventMask) { drain(); });
   if (mHandle == 0)
   {
      // Saved because close() may change errno.
      const int err = errno;
      ::close(mFd);
      throw std::system_error(err, std::generic_category(), "epoll_ctl");
   }
}

EventThreadInterruptor::~EventThreadInterruptor()
{
   mPollGrp.delPollItem(mHandle);
   ::close(mFd);
}

void EventThreadInterruptor::interrupt()
{
   const std::uint64_t one = 1;
   // EAGAIN means the counter is already huge: the wake-up is pending anyway.
   while (::write(mFd, &one, sizeof one) < 0 && errno == EINTR)
   {
   }
}

void EventThreadInterruptor::drain()
{
   std::uint64_t count = 0;
   while (::read(mFd, &count, sizeof count) < 0 && errno == EINTR)
   {
   }
}

} // namespace resip
