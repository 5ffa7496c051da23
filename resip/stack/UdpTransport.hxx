#pragma once

#include "resip/stack/InternalTransport.hxx"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace resip
{

// SIP over UDP. The socket gets no address-reuse option: with one, a second
// socket could share the port and the bind loop would never move on.
//
// Receive errors other than EAGAIN and EINTR are counted per error code; the
// fourth of the same code in a row (successful reads in between do not
// reset it) raises one ConnectionCorrupted until the code changes.
//
// Each datagram carries the time it reached the socket (the kernel's receive
// timestamp), so time spent in the socket buffer under load counts toward
// the age admission control sees.
//
// Datagrams are taken from the socket several to a system call (recvmmsg):
// a read costs several microseconds of kernel entry on its own, and under
// load the socket holds many. Likewise datagrams sent in one processing
// round go out together (sendmmsg) when the round ends, or once a batch is
// full: a send is costlier still.
class UdpTransport : public InternalTransport, private FdPollItemIf
{
   public:
      // Opens and binds the socket on the caller's thread, so the bound port
      // and any Transport::Exception come back at once.
      UdpTransport(Fifo<Message>& rxFifo, int port, IpVersion version, const Data& interfaceName,
                   AfterSocketCreationFuncPtr socketFunc = nullptr, unsigned int transportKey = 0,
                   unsigned int flags = 0);
      ~UdpTransport() override;

      void registerWithPollGrp(FdPollGrp& grp) override;
      // Queued; out by the end of the round (process), in order.
      void send(const Tuple& destination, const Data& bytes, std::uint64_t transactionSerial) override;
      void process() override { flush(); }
      std::optional<std::uint64_t> getTimeTillNextProcessMS() const override;

      // Reads what is waiting, at most one batch (the poll loop calls again
      // while the socket stays readable).
      void processRead();

      // Monotonic milliseconds for the spacing of repeated error logs.
      using Clock = std::function<std::uint64_t()>;
      void setClock(Clock clock) { mClock = std::move(clock); }

   protected:
      // The next datagram (its real size, as MSG_TRUNC reads it); -1 with
      // errno set on failure. `data` points at its bytes, valid until the
      // next call: the slot it was read into, not a copy. `waitedMs`: how
      // long the datagram sat in the socket before it was handed out here
      // (0 when the kernel gave no time). Reads at most `wanted` datagrams
      // from the socket at once. Tests replace it.
      virtual ssize_t receive(const char*& data, sockaddr_storage& from, socklen_t& fromLength,
                              std::uint64_t& waitedMs);

   private:
      struct Batch;
      struct Outgoing
      {
            sockaddr_storage address;
            socklen_t length;
            Data bytes;
            std::uint64_t transactionSerial;
      };
      void flush();
      // Entries past mQueued keep their buffers for the next sends.
      std::vector<Outgoing> mOutgoing;
      std::size_t mQueued = 0;
      // Datagrams processRead may still take this round: the batch read
      // never takes more, so none is left behind once the socket is empty
      // and the poll stops waking us.
      unsigned int mWanted = 1;
      // The socket gave fewer datagrams than asked for: it was empty, and
      // asking again this round would only hear so. The poll wakes us for
      // any that came since.
      bool mDrained = false;
      std::unique_ptr<Batch> mBatch;

      void processPollEvent(FdPollEventMask mask) override;
      void noteReceiveError(int code);

      Clock mClock;
      int mErrorCode = 0;
      unsigned int mErrorCount = 0;
      bool mCorruptionRaised = false;
      std::uint64_t mLastErrorLog = 0;
};

} // namespace resip
