#include "resip/stack/UdpTransport.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/rutil/Timer.hxx"
#include "resip/stack/ConnectionCorrupted.hxx"
#include "resip/stack/Limits.hxx"

#include <sys/socket.h>

#include <cerrno>

namespace resip
{

namespace
{
// Datagrams read per wake-up before other sockets get their turn.
constexpr int ReadBatch = 64;
// Repeats of one receive error are logged at most this often.
constexpr std::uint64_t ErrorLogSpacingMs = 100;
} // namespace

UdpTransport::UdpTransport(Fifo<Message>& rxFifo, int port, IpVersion version, const Data& interfaceName,
                           AfterSocketCreationFuncPtr socketFunc, unsigned int transportKey, unsigned int flags)
   : InternalTransport(rxFifo, UDP, version, interfaceName, port, transportKey, flags, socketFunc),
     mBuffer(Limits::MaxUdpDatagram + 1), mClock(&Timer::getTimeMs)
{
   mFd = openSocket(SOCK_DGRAM);
   bind();
   StackLog(LogLevel::Info, "UDP transport " << getTuple() << " ready");
}

UdpTransport::~UdpTransport()
{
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

ssize_t UdpTransport::receive(char* buffer, std::size_t size, sockaddr_storage& from, socklen_t& fromLength)
{
   return ::recvfrom(mFd, buffer, size, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLength);
}

void UdpTransport::processRead()
{
   for (int i = 0; i < ReadBatch; ++i)
   {
      sockaddr_storage from{};
      socklen_t fromLength = sizeof from;
      const ssize_t n = receive(mBuffer.data(), mBuffer.size(), from, fromLength);
      if (n < 0)
      {
         const int e = getErrno();
         if (e == EINTR) continue;
         if (e != EAGAIN && e != EWOULDBLOCK) noteReceiveError(e);
         return;
      }
      const auto source = GenericIPAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&from), fromLength);
      if (!source) continue;
      if (static_cast<std::size_t>(n) > Limits::MaxUdpDatagram)
      {
         StackLog(LogLevel::Warning, "dropped a datagram of " << n << " bytes from " << *source);
         continue;
      }
      deliverReceived(std::string_view(mBuffer.data(), static_cast<std::size_t>(n)), Tuple(*source, UDP));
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
   for (;;)
   {
      const ssize_t n = ::sendto(mFd, bytes.data(), bytes.size(), MSG_NOSIGNAL, &destination.getSockaddr(),
                                 destination.length());
      if (n >= 0) return;
      const int e = getErrno();
      if (e == EINTR) continue;
      if (e == EAGAIN || e == EWOULDBLOCK)
      {
         // A full socket buffer drops the datagram; retransmissions cover it.
         StackLog(LogLevel::Detail, "send buffer full, dropped " << bytes.size() << " bytes to " << destination);
         return;
      }
      StackLog(LogLevel::Warning, "send to " << destination << " failed: " << errorText(e));
      transportFailure(transactionSerial, TransportFailure::Failure);
      return;
   }
}

} // namespace resip
