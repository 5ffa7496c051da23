/*
 * Moves bytes between one stream socket and its transport. Poll events finish a pending connect,
 * then read, then write: input goes through onReceived() to frame(), which delivers whole
 * messages, and output passes onSend() into mOut, which flush() empties. Serials in mUnsent stay
 * until the queue is out, so a close can still report them. After any call that may close the
 * connection, isClosed() must be checked before the socket is used again.
 */
#include "resip/stack/Connection.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/stack/TcpBaseTransport.hxx"

#include <sys/socket.h>

#include <cerrno>

namespace resip
{

namespace
{
// Bytes read per wake-up before other sockets get their turn.
constexpr std::size_t ReadChunk = 16 * 1024;
// Together with ReadChunk this limits one wake-up to 8 * 16 KiB = 128 KiB; further input stays in
// the socket.
constexpr int ReadBatch = 8;
// Queued output beyond this means the peer does not read; fail the message
// rather than grow without bound.
constexpr std::size_t MaxQueuedOutput = 4 * Limits::MaxStreamMessage;
constexpr std::uint64_t MessageMs = Limits::StreamMessageSeconds * 1000ull;
constexpr std::uint64_t HandshakeMs = Limits::TlsHandshakeSeconds * 1000ull;

// The first test guards the unsigned subtraction: with since = 1000 and now = 900 the difference
// would wrap to a huge value and count as reached.
bool reached(std::uint64_t now, std::uint64_t since, std::uint64_t bound)
{
   return now >= since && now - since >= bound;
}
} // namespace

// mCreatedAt copies mLastActivity, which works because mLastActivity is declared before it and so
// is initialised first.
Connection::Connection(TcpBaseTransport& transport, Socket fd, const Tuple& peer, bool outgoing, bool connecting)
   : mTransport(transport), mFd(fd), mPeer(peer), mOutgoing(outgoing), mConnecting(connecting),
     mLastActivity(transport.now()), mCreatedAt(mLastActivity)
{
}

Connection::~Connection()
{
   closeSocket();
}

bool Connection::start(FdPollGrp& grp)
{
   mPollGrp = &grp;
   mWantWrite = mConnecting || !mOut.empty();
   mHandle = grp.registerFd(mFd, FPEM_Read | (mWantWrite ? FPEM_Write : 0), this);
   // Without a registration there is nothing to remove, so closeSocket() must not find a poll
   // group.
   if (mHandle == 0) mPollGrp = nullptr;
   return mHandle != 0;
}

void Connection::closeSocket()
{
   // Unregisters before closing, since the system may reuse the descriptor number at once. The
   // resets make a second call, such as the destructor's, do nothing; mUnsent is left for
   // takeUnsentSerials().
   if (mPollGrp && mHandle) mPollGrp->delPollItem(mHandle);
   mPollGrp = nullptr;
   mHandle = 0;
   if (mFd != INVALID_SOCKET) ::resip::closeSocket(mFd);
   mFd = INVALID_SOCKET;
}

bool Connection::write(const Data& bytes, std::uint64_t serial)
{
   if (isClosed()) return false;
   if (mOut.size() + bytes.size() > MaxQueuedOutput)
   {
      StackLog(LogLevel::Warning, "peer " << mPeer << " does not read; " << bytes.size() << " bytes not queued");
      return false;
   }
   if (!onSend(bytes)) return false;
   // Recorded before flush(), which clears mUnsent once everything is out; added afterwards, a
   // sent message would still count as unsent. Serial 0 is not tracked.
   if (serial != 0) mUnsent.push_back(serial);
   if (!mConnecting && !flush())
   {
      mTransport.closeConnection(*this, "write failed");
      return true; // the failure comes back through the unsent serials
   }
   updateInterest();
   return true;
}

std::vector<std::uint64_t> Connection::takeUnsentSerials()
{
   std::vector<std::uint64_t> out;
   out.swap(mUnsent);
   return out;
}

bool Connection::onReceived(const char* bytes, std::size_t length)
{
   return frame(bytes, length);
}

bool Connection::onSend(const Data& bytes)
{
   queueRaw(bytes);
   return true;
}

void Connection::queueRaw(const Data& bytes)
{
   mOut.append(bytes.data(), bytes.size());
}

const char* Connection::overdue(std::uint64_t now) const
{
   if (isClosed()) return nullptr;
   if (handshaking() && reached(now, mCreatedAt, HandshakeMs)) return "TLS handshake not completed in time";
   if (mMessageSince && reached(now, *mMessageSince, MessageMs)) return "message not completed in time";
   return nullptr;
}

// The earlier of the two bounds that overdue() tests; overdue() gives a reason from exactly this
// time on.
std::optional<std::uint64_t> Connection::deadline() const
{
   std::optional<std::uint64_t> out;
   if (isClosed()) return out;
   if (handshaking()) out = mCreatedAt + HandshakeMs;
   if (mMessageSince && (!out || *mMessageSince + MessageMs < *out)) out = *mMessageSince + MessageMs;
   return out;
}

void Connection::updateMessageClock()
{
   // The subtraction gives the stream position where the framer's leftover begins. With 100 bytes
   // framed and 20 buffered that is 80: content ending at 95 means a started message, content
   // ending at 80 means only line ends are left.
   const bool started = holdsPartialInput() || mLastContentEnd > mFramedBytes - mFramer.buffered();
   // A completed message restarts the clock for whatever follows it. Otherwise the old start
   // stays, so a message trickling in gains no time from each new piece.
   if (mCompletedOne || !started) mMessageSince.reset();
   if (started && !mMessageSince) mMessageSince = mTransport.now();
   mCompletedOne = false;
}

bool Connection::frame(const char* bytes, std::size_t length)
{
   // Must run before mFramedBytes grows, as i counts from the old total: "abc\r\n" after 100 bytes
   // sets the end to 103. A chunk of line ends alone leaves it unchanged.
   for (std::size_t i = length; i > 0; --i)
   {
      if (bytes[i - 1] != '\r' && bytes[i - 1] != '\n')
      {
         mLastContentEnd = mFramedBytes + i;
         break;
      }
   }
   mFramedBytes += length;
   mFramer.add(bytes, length);
   for (;;)
   {
      std::string_view message;
      switch (mFramer.next(message))
      {
         case StreamFramer::Result::NeedMore: return true;
         case StreamFramer::Result::Message:
            mCompletedOne = true;
            mMessageReceived = true;
            mTransport.deliver(message, mPeer);
            break;
         case StreamFramer::Result::Ping:
            mCompletedOne = true;
            // RFC 5626: a double CRLF is answered with a single one.
            if (!onSend(Data("\r\n"))) return false;
            break;
         case StreamFramer::Result::Error:
            StackLog(LogLevel::Warning, "closing " << mPeer << ": " << mFramer.error());
            return false;
      }
   }
}

void Connection::processPollEvent(FdPollEventMask mask)
{
   if (isClosed()) return;
   if (mConnecting)
   {
      if (!(mask & (FPEM_Write | FPEM_Error))) return;
      int error = 0;
      socklen_t len = sizeof error;
      // A failed connect also wakes the poll, so SO_ERROR tells success from failure.
      if (::getsockopt(mFd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = getErrno();
      if (error != 0)
      {
         StackLog(LogLevel::Info, "Error on TCP connect to " << mPeer << ", err=" << error << ": " << errorText(error));
         mTransport.closeConnection(*this, "connect failed");
         return;
      }
      mConnecting = false;
      StackLog(LogLevel::Detail, "connected to " << mPeer);
      onConnected();
   }
   if (mask & (FPEM_Read | FPEM_Error))
   {
      readAll();
      // Reading may have closed the connection, and with it the socket that the flush below would
      // use.
      if (isClosed()) return;
   }
   if (!flush())
   {
      mTransport.closeConnection(*this, "write failed");
      return;
   }
   updateInterest();
}

void Connection::readAll()
{
   char buffer[ReadChunk];
   for (int i = 0; i < ReadBatch; ++i)
   {
      const ssize_t n = ::recv(mFd, buffer, sizeof buffer, 0);
      if (n > 0)
      {
         mLastActivity = mTransport.now();
         if (!onReceived(buffer, static_cast<std::size_t>(n)))
         {
            flush(); // an alert or pong may be waiting
            mTransport.closeConnection(*this, "receive refused");
            return;
         }
         updateMessageClock();
         // A short read means the socket had no more for now, which saves a recv() that would only
         // give EAGAIN.
         if (static_cast<std::size_t>(n) < sizeof buffer) return;
         continue;
      }
      if (n == 0)
      {
         mTransport.closeConnection(*this, "closed by peer");
         return;
      }
      const int e = getErrno();
      if (e == EINTR) continue;
      if (e == EAGAIN || e == EWOULDBLOCK) return;
      StackLog(LogLevel::Info, "receive from " << mPeer << " failed: " << errorText(e));
      mTransport.closeConnection(*this, "receive failed");
      return;
   }
}

bool Connection::flush()
{
   if (isClosed() || mConnecting || mOut.empty()) return true;
   while (!mOut.empty())
   {
      // MSG_NOSIGNAL: a peer that reset the connection must not raise
      // SIGPIPE, whose default action ends the host process.
      const ssize_t n = ::send(mFd, mOut.data(), mOut.size(), MSG_NOSIGNAL);
      if (n >= 0)
      {
         mOut.erase(0, static_cast<std::size_t>(n));
         continue;
      }
      const int e = getErrno();
      if (e == EINTR) continue;
      // The socket is full: the rest stays in mOut, and updateInterest() keeps asking for write
      // events.
      if (e == EAGAIN || e == EWOULDBLOCK) return true;
      StackLog(LogLevel::Info, "send to " << mPeer << " failed: " << errorText(e));
      return false;
   }
   // Serials are not tied to positions in mOut, so all of them stay listed until the whole queue
   // is out and nothing is held above it.
   if (!holdsMessages()) mUnsent.clear();
   mLastActivity = mTransport.now();
   return true;
}

void Connection::updateInterest()
{
   if (!mPollGrp || !mHandle) return;
   // Write interest is dropped once nothing waits, because an idle socket is nearly always
   // writable and would keep waking the poll.
   const bool want = mConnecting || !mOut.empty();
   if (want == mWantWrite) return;
   mWantWrite = want;
   mPollGrp->modPollItem(mHandle, FPEM_Read | (want ? FPEM_Write : 0));
}

} // namespace resip
