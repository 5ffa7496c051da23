#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/rutil/FdPollGrp.hxx"
#include "resip/rutil/Socket.hxx"
#include "resip/rutil/Tuple.hxx"
#include "resip/stack/StreamFramer.hxx"

#include <cstdint>
#include <optional>
#include <vector>

namespace resip
{

class TcpBaseTransport;

// One stream connection of a TCP or TLS transport, stack thread only. It
// reads what the socket has, frames messages and hands them to its
// transport, and writes queued bytes as the socket takes them (always with
// MSG_NOSIGNAL). Errors are reported to the transport, which closes and
// later deletes the connection; a connection never deletes itself.
class Connection : private FdPollItemIf
{
   public:
      // `fd` is connected (accepted) or, when `connecting`, a connect() is
      // under way. `peer` carries the transport key and a fresh flow key.
      Connection(TcpBaseTransport& transport, Socket fd, const Tuple& peer, bool outgoing, bool connecting);
      ~Connection() override;
      Connection(const Connection&) = delete;
      Connection& operator=(const Connection&) = delete;

      std::uint64_t flowKey() const { return mPeer.getFlowKey(); }
      const Tuple& peer() const { return mPeer; }
      bool isOutgoing() const { return mOutgoing; }
      Socket socket() const { return mFd; }
      std::uint64_t lastActivity() const { return mLastActivity; }
      bool isClosed() const { return mFd == INVALID_SOCKET; }
      // Carries SIP traffic: outgoing (opened for our own requests, such as
      // a registration or a call) or inbound with a message received. A
      // full transport gives these up last.
      bool carriesFlow() const { return mOutgoing || mMessageReceived; }

      // Why the connection is overdue at `now` (a handshake or a started
      // message taking too long), or null.
      const char* overdue(std::uint64_t now) const;
      // When it becomes overdue, if a bound runs.
      std::optional<std::uint64_t> deadline() const;

      // Registers with the poll group; false when it refuses.
      bool start(FdPollGrp& grp);

      // Queues one message; false when the connection cannot take it (the
      // caller reports the failure). `serial` is failed later if the
      // connection closes before the bytes are out.
      bool write(const Data& bytes, std::uint64_t serial);

      // Serials of messages not yet fully written.
      std::vector<std::uint64_t> takeUnsentSerials();

      // Best effort to send what is queued (used before a deliberate close).
      void flushNow() { flush(); }
      // Unregisters and closes the socket; the object stays until deleted.
      void closeSocket();

   protected:
      // Bytes read from the socket. The default frames them as plain SIP;
      // false ends the connection.
      virtual bool onReceived(const char* bytes, std::size_t length);
      // A message for the peer; the default queues it as it is.
      virtual bool onSend(const Data& bytes);
      // The connect() completed.
      virtual void onConnected() {}
      // Messages are held above the socket (a TLS handshake under way), so
      // an empty socket queue does not mean they left.
      virtual bool holdsMessages() const { return false; }
      // A handshake is under way (bounded in time).
      virtual bool handshaking() const { return false; }
      // Received bytes are held below the framer (part of a TLS record).
      virtual bool holdsPartialInput() const { return false; }

      // Frames plaintext and delivers every complete message; false on a
      // framing error (logged).
      bool frame(const char* bytes, std::size_t length);
      // Ciphertext or plain bytes for the socket.
      void queueRaw(const Data& bytes);
      TcpBaseTransport& transport() { return mTransport; }

   private:
      void processPollEvent(FdPollEventMask mask) override;
      void readAll();
      // False on a socket error.
      bool flush();
      void updateInterest();
      // After each read: starts the clock of a message that began and stops
      // it when everything received so far is complete.
      void updateMessageClock();

      TcpBaseTransport& mTransport;
      Socket mFd;
      Tuple mPeer;
      bool mOutgoing;
      bool mConnecting;
      StreamFramer mFramer;
      std::string mOut;
      std::vector<std::uint64_t> mUnsent;
      std::uint64_t mLastActivity;
      std::uint64_t mCreatedAt;
      // Since when a started message is incomplete.
      std::optional<std::uint64_t> mMessageSince;
      // Plaintext bytes framed so far, and the end of the last one that is
      // not CR or LF: the framer's leftover is a started message only if it
      // holds such a byte (lone line ends between messages are not).
      std::uint64_t mFramedBytes = 0;
      std::uint64_t mLastContentEnd = 0;
      bool mCompletedOne = false;
      bool mMessageReceived = false;
      FdPollGrp* mPollGrp = nullptr;
      FdPollItemHandle mHandle = 0;
      bool mWantWrite = false;
};

} // namespace resip
