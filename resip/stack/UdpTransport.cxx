#include "resip/stack/UdpTransport.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/rutil/Timer.hxx"
#include "resip/stack/ConnectionCorrupted.hxx"
#include "resip/stack/Limits.hxx"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace resip
{

namespace
{
// Datagrams read per wake-up before other sockets get their turn.
constexpr int ReadBatch = 64;
// ... of them, at most this many per system call; as many sends go out in one.
constexpr unsigned int ReceiveBatch = 16;
constexpr unsigned int SendBatch = 16;
constexpr std::size_t SlotSize = Limits::MaxUdpDatagram + 1;
// Repeats of one receive error are logged at most this often.
constexpr std::uint64_t ErrorLogSpacingMs = 100;
// Room for a burst: offers past what the stack thread serves outrun it for a
// while, and what the kernel drops for a full buffer is lost for good when it
// is an ACK or a BYE (its dialog set stays open until its timers end it).
constexpr int ReceiveBufferBytes = 8 * 1024 * 1024;
} // namespace

struct UdpTransport::Batch
{
      // Not zeroed: only the pages datagrams land in are ever touched.
      std::unique_ptr<char[]> data = std::make_unique_for_overwrite<char[]>(ReceiveBatch * SlotSize);
      mmsghdr headers[ReceiveBatch];
      iovec iov[ReceiveBatch];
      sockaddr_storage from[ReceiveBatch];
      alignas(cmsghdr) char control[ReceiveBatch][CMSG_SPACE(sizeof(timespec))];
      unsigned int count = 0; // read by the last call
      unsigned int next = 0;  // handed out so far
      // Wall clock when the last call returned: the ages of its datagrams
      // are taken against it (they are handed out within microseconds).
      timespec readAt{};

      Batch()
      {
         for (unsigned int i = 0; i < ReceiveBatch; ++i)
         {
            iov[i] = {data.get() + i * SlotSize, SlotSize};
            msghdr& mh = headers[i].msg_hdr;
            mh = msghdr{};
            mh.msg_name = &from[i];
            mh.msg_iov = &iov[i];
            mh.msg_iovlen = 1;
            mh.msg_control = control[i];
         }
      }
};

UdpTransport::UdpTransport(Fifo<Message>& rxFifo, int port, IpVersion version, const Data& interfaceName,
                           AfterSocketCreationFuncPtr socketFunc, unsigned int transportKey, unsigned int flags)
   : InternalTransport(rxFifo, UDP, version, interfaceName, port, transportKey, flags, socketFunc),
     mClock(&Timer::getTimeMs)
{
   mFd = openSocket(SOCK_DGRAM);
   // Receive times of datagrams; without them a datagram's age is not known.
   const int on = 1;
   if (::setsockopt(mFd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0)
   {
      StackLog(LogLevel::Detail, "SO_TIMESTAMPNS refused: " << errorText(getErrno()));
   }
   // The system's limit holds unless the application asks past it
   // (setRcvBufLen).
   const int given = askReceiveBuffer(ReceiveBufferBytes, false);
   bind();
   StackLog(LogLevel::Info, "UDP transport " << getTuple() << " ready, receive buffer " << given << " bytes (asked "
                                             << ReceiveBufferBytes << ")");
}

UdpTransport::~UdpTransport()
{
   flush();
   unregisterFromPollGrp();
}

void UdpTransport::registerWithPollGrp(FdPollGrp& grp)
{
   registerFd(grp, FPEM_Read, this);
}

void UdpTransport::processPollEvent(FdPollEventMask mask)
{
   if (mask & (FPEM_Read | FPEM_Error)) processRead();
}

ssize_t UdpTransport::receive(const char*& data, sockaddr_storage& from, socklen_t& fromLength,
                              std::uint64_t& waitedMs)
{
   waitedMs = 0;
   if (!mBatch) mBatch = std::make_unique<Batch>();
   Batch& b = *mBatch;
   if (b.next == b.count)
   {
      const unsigned int wanted = std::min(std::max(mWanted, 1u), ReceiveBatch);
      // Only what the kernel wrote back is set again.
      for (unsigned int i = 0; i < wanted; ++i)
      {
         msghdr& mh = b.headers[i].msg_hdr;
         mh.msg_namelen = sizeof b.from[i];
         mh.msg_controllen = sizeof b.control[i];
         mh.msg_flags = 0;
         b.headers[i].msg_len = 0;
      }
      const int n = ::recvmmsg(mFd, b.headers, wanted, MSG_TRUNC, nullptr);
      b.count = b.next = 0;
      if (n <= 0) return n < 0 ? -1 : 0;
      b.count = static_cast<unsigned int>(n);
      mDrained = b.count < wanted;
      ::clock_gettime(CLOCK_REALTIME, &b.readAt);
   }
   const unsigned int i = b.next++;
   msghdr& mh = b.headers[i].msg_hdr;
   const std::size_t length = b.headers[i].msg_len;
   data = b.data.get() + i * SlotSize;
   const socklen_t nameLength = std::min(mh.msg_namelen, fromLength);
   std::memcpy(&from, &b.from[i], nameLength);
   fromLength = nameLength;
   for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c))
   {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
      timespec stamp{};
      std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
      // The kernel stamps with the wall clock: the age is all we take from it.
      const timespec& now = b.readAt;
      const std::int64_t ns = (static_cast<std::int64_t>(now.tv_sec) - stamp.tv_sec) * 1000000000 +
                              (static_cast<std::int64_t>(now.tv_nsec) - stamp.tv_nsec);
      if (ns > 0) waitedMs = static_cast<std::uint64_t>(ns / 1000000);
   }
   return static_cast<ssize_t>(length);
}

void UdpTransport::processRead()
{
   // One clock read per batch the socket hands over, not per datagram: the
   // batch's datagrams are all handed out within moments.
   std::uint64_t now = 0;
   bool haveNow = false;
   mDrained = false;
   for (int i = 0; i < ReadBatch; ++i)
   {
      if (mDrained && mBatch->next == mBatch->count) return;
      sockaddr_storage from{};
      socklen_t fromLength = sizeof from;
      std::uint64_t waitedMs = 0;
      mWanted = static_cast<unsigned int>(ReadBatch - i);
      const char* data = nullptr;
      const ssize_t n = receive(data, from, fromLength, waitedMs);
      if (n < 0)
      {
         const int e = getErrno();
         if (e == EINTR) continue;
         if (e != EAGAIN && e != EWOULDBLOCK) noteReceiveError(e);
         return;
      }
      if (!haveNow || (mBatch && mBatch->next == 1))
      {
         now = mClock();
         haveNow = true;
      }
      const auto source = GenericIPAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&from), fromLength);
      if (!source) continue;
      if (static_cast<std::size_t>(n) > Limits::MaxUdpDatagram)
      {
         StackLog(LogLevel::Warning, "dropped a datagram of " << n << " bytes from " << *source);
         continue;
      }
      // 0 stands for "not known": a clock that starts at 0 reads 1 at worst.
      const std::uint64_t arrived = now > waitedMs ? now - waitedMs : 1;
      deliverReceived(std::string_view(data, static_cast<std::size_t>(n)), Tuple(*source, UDP), arrived);
   }
}

void UdpTransport::noteReceiveError(int code)
{
   const std::uint64_t now = mClock();
   if (code != mErrorCode)
   {
      StackLog(LogLevel::Warning, "receive on " << getTuple() << " failed: " << errorText(code) << " (" << code << ")");
      mErrorCode = code;
      mErrorCount = 0;
      mCorruptionRaised = false;
      mLastErrorLog = now;
      return;
   }
   ++mErrorCount;
   if (now - mLastErrorLog > ErrorLogSpacingMs)
   {
      StackLog(LogLevel::Warning, "receive on " << getTuple() << " failed again: " << errorText(code) << " (" << code
                                << "), repeat " << mErrorCount);
      mLastErrorLog = now;
   }
   if (mErrorCount > 2 && !mCorruptionRaised)
   {
      StackLog(LogLevel::Info, "Raise flow corrupted");
      mCorruptionRaised = true;
      postToController(std::make_unique<ConnectionCorrupted>(getKey()));
   }
}

void UdpTransport::send(const Tuple& destination, const Data& bytes, std::uint64_t transactionSerial)
{
   // The caller keeps its bytes (for retransmissions): they are copied
   // into a buffer a finished send left behind, not a new one.
   if (mQueued == mOutgoing.size()) mOutgoing.emplace_back();
   Outgoing& out = mOutgoing[mQueued++];
   std::memcpy(&out.address, &destination.getSockaddr(), destination.length());
   out.length = destination.length();
   out.bytes.assign(bytes.view());
   out.transactionSerial = transactionSerial;
   if (mQueued >= SendBatch) flush();
}

std::optional<std::uint64_t> UdpTransport::getTimeTillNextProcessMS() const
{
   if (mQueued != 0) return 0;
   return std::nullopt;
}

void UdpTransport::flush()
{
   std::size_t done = 0;
   while (done < mQueued)
   {
      const unsigned int n = static_cast<unsigned int>(std::min<std::size_t>(SendBatch, mQueued - done));
      mmsghdr headers[SendBatch];
      iovec iov[SendBatch];
      for (unsigned int i = 0; i < n; ++i)
      {
         Outgoing& out = mOutgoing[done + i];
         iov[i] = {const_cast<char*>(out.bytes.data()), out.bytes.size()};
         headers[i] = mmsghdr{};
         headers[i].msg_hdr.msg_name = &out.address;
         headers[i].msg_hdr.msg_namelen = out.length;
         headers[i].msg_hdr.msg_iov = &iov[i];
         headers[i].msg_hdr.msg_iovlen = 1;
      }
      const int sent = ::sendmmsg(mFd, headers, n, MSG_NOSIGNAL);
      if (sent > 0)
      {
         done += static_cast<std::size_t>(sent);
         continue;
      }
      // The first of them failed; the rest are tried after it.
      const int e = getErrno();
      if (e == EINTR) continue;
      const Outgoing& failed = mOutgoing[done++];
      const auto destination = GenericIPAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&failed.address),
                                                              failed.length);
      if (e == EAGAIN || e == EWOULDBLOCK)
      {
         // A full socket buffer drops the datagram; retransmissions cover it.
         if (destination)
         {
            StackLog(LogLevel::Detail, "send buffer full, dropped " << failed.bytes.size() << " bytes to "
                                                                  << Tuple(*destination, UDP));
         }
         else StackLog(LogLevel::Detail, "send buffer full, dropped " << failed.bytes.size() << " bytes");
         continue;
      }
      if (destination) StackLog(LogLevel::Warning, "send to " << Tuple(*destination, UDP) << " failed: " << errorText(e));
      else StackLog(LogLevel::Warning, "send failed: " << errorText(e));
      transportFailure(failed.transactionSerial, TransportFailure::Failure);
   }
   mQueued = 0;
}

} // namespace resip
