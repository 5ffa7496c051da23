/*
 * Runs an epoll set and dispatches readiness to handlers. Registration puts a descriptor in the
 * kernel set under a fresh handle and stores its handler in mItems under the same handle. A wait
 * looks each reported handle up in that map, so removing an entry is enough to stop events already
 * fetched. The map has no lock, so calls on a group must not overlap between threads.
 */
#include "resip/rutil/FdPollGrp.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/rutil/Socket.hxx"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace resip
{

namespace
{

std::uint32_t toEpoll(FdPollEventMask mask)
{
   std::uint32_t events = 0;
   if (mask & FPEM_Read) events |= EPOLLIN;
   if (mask & FPEM_Write) events |= EPOLLOUT;
   return events;
}

FdPollEventMask fromEpoll(std::uint32_t events)
{
   FdPollEventMask mask = 0;
   if (events & (EPOLLIN | EPOLLPRI)) mask |= FPEM_Read;
   if (events & EPOLLOUT) mask |= FPEM_Write;
   // epoll reports EPOLLERR and EPOLLHUP unasked, so a handler registered with an empty mask can
   // still run.
   if (events & (EPOLLERR | EPOLLHUP)) mask |= FPEM_Error;
   return mask;
}

} // namespace

std::unique_ptr<FdPollGrp> FdPollGrp::create()
{
   const int fd = ::epoll_create1(EPOLL_CLOEXEC);
   if (fd < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
   return std::unique_ptr<FdPollGrp>(new FdPollGrp(fd));
}

FdPollGrp::FdPollGrp(int epollFd) : mEpollFd(epollFd)
{
}

FdPollGrp::~FdPollGrp()
{
   if (!mItems.empty())
   {
      StackLog(LogLevel::Warning, "poll group destroyed with " << mItems.size() << " descriptors still registered");
   }
   ::close(mEpollFd);
}

FdPollItemHandle FdPollGrp::registerFd(int fd, FdPollEventMask mask, Handler handler)
{
   const FdPollItemHandle handle = mNextHandle++;
   epoll_event ev{};
   ev.events = toEpoll(mask);
   ev.data.u64 = handle;
   if (::epoll_ctl(mEpollFd, EPOLL_CTL_ADD, fd, &ev) != 0)
   {
      // Logging may change errno, so it is kept and put back for the caller, such as
      // EventThreadInterruptor's constructor, which throws with it.
      const int err = errno;
      StackLog(LogLevel::Error, "epoll cannot add fd=" << fd << ": " << errorText(err));
      errno = err;
      return 0;
   }
   mItems.emplace(handle, std::make_shared<Item>(Item{fd, std::move(handler)}));
   return handle;
}

FdPollItemHandle FdPollGrp::registerFd(int fd, FdPollEventMask mask, FdPollItemIf* item)
{
   if (!item) return 0;
   return registerFd(fd, mask, [item](FdPollEventMask m) { item->processPollEvent(m); });
}

void FdPollGrp::modPollItem(FdPollItemHandle handle, FdPollEventMask mask)
{
   auto it = mItems.find(handle);
   if (it == mItems.end()) return;
   epoll_event ev{};
   // EPOLL_CTL_MOD replaces both the event set and the data, so the mask must be complete and the
   // handle given again.
   ev.events = toEpoll(mask);
   ev.data.u64 = handle;
   if (::epoll_ctl(mEpollFd, EPOLL_CTL_MOD, it->second->fd, &ev) != 0)
   {
      StackLog(LogLevel::Error, "epoll cannot change fd=" << it->second->fd << ": " << errorText(errno));
   }
}

void FdPollGrp::delPollItem(FdPollItemHandle handle)
{
   auto it = mItems.find(handle);
   if (it == mItems.end()) return;
   // ENOENT/EBADF only mean the descriptor is already gone from the set.
   ::epoll_ctl(mEpollFd, EPOLL_CTL_DEL, it->second->fd, nullptr);
   mItems.erase(it);
}

bool FdPollGrp::waitAndProcess(int ms)
{
   constexpr int MaxEvents = 64;
   epoll_event events[MaxEvents];
   // At most 64 events come back per call; further ready descriptors are reported by a later wait.
   const int n = ::epoll_wait(mEpollFd, events, MaxEvents, ms < 0 ? -1 : ms);
   if (n < 0)
   {
      // A signal ends the wait early without counting as an error, so callers may see false before
      // ms has passed.
      if (errno != EINTR) StackLog(LogLevel::Error, "epoll_wait failed: " << errorText(errno));
      return false;
   }
   bool ran = false;
   for (int i = 0; i < n; ++i)
   {
      auto it = mItems.find(events[i].data.u64);
      if (it == mItems.end()) continue; // deleted by an earlier handler of this batch
      // Keeps the handler alive should it delete its own registration.
      const std::shared_ptr<Item> item = it->second;
      const FdPollEventMask mask = fromEpoll(events[i].events);
      if (mask == 0) continue;
      ran = true;
      item->handler(mask);
   }
   return ran;
}

} // namespace resip
