#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

namespace resip
{

using FdPollEventMask = unsigned;
inline constexpr FdPollEventMask FPEM_Read = 0x1;
inline constexpr FdPollEventMask FPEM_Write = 0x2;
// Error or hang-up; always reported, whatever was asked for.
inline constexpr FdPollEventMask FPEM_Error = 0x4;

// Receives the readiness of one registered descriptor.
class FdPollItemIf
{
   public:
      virtual ~FdPollItemIf() = default;
      virtual void processPollEvent(FdPollEventMask mask) = 0;
};

// Identifies one registration; never reused, 0 is "none".
using FdPollItemHandle = std::uint64_t;

// One epoll set with its handlers, used by one thread at a time (the stack
// thread). Level-triggered: a descriptor left ready is reported again.
//
// Handlers may register, change and delete items (their own included) while
// they run: a deleted item gets no further events, even from the batch being
// dispatched, and a descriptor number reused within a batch is not mistaken
// for the old one.
class FdPollGrp
{
   public:
      using Handler = std::function<void(FdPollEventMask)>;

      // Throws std::system_error when the system refuses an epoll set.
      static std::unique_ptr<FdPollGrp> create();
      ~FdPollGrp();
      FdPollGrp(const FdPollGrp&) = delete;
      FdPollGrp& operator=(const FdPollGrp&) = delete;

      // 0 when epoll refuses the descriptor (errno tells why); the same
      // descriptor cannot be registered twice.
      FdPollItemHandle registerFd(int fd, FdPollEventMask mask, Handler handler);
      // The item is not owned and must outlive its registration.
      FdPollItemHandle registerFd(int fd, FdPollEventMask mask, FdPollItemIf* item);
      void modPollItem(FdPollItemHandle handle, FdPollEventMask mask);
      // Call before closing the descriptor. Unknown handles are ignored.
      void delPollItem(FdPollItemHandle handle);

      // Waits up to `ms` (-1: no limit, 0: just look) and runs the handler of
      // every ready descriptor. Returns true when any handler ran.
      bool waitAndProcess(int ms);

      std::size_t size() const { return mItems.size(); }

   private:
      struct Item
      {
            int fd;
            Handler handler;
      };

      explicit FdPollGrp(int epollFd);

      int mEpollFd;
      FdPollItemHandle mNextHandle = 1;
      std::unordered_map<FdPollItemHandle, std::shared_ptr<Item>> mItems;
};

} // namespace resip
