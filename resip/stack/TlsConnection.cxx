/*
 * Runs a connection's bytes through a TLS engine that works on memory: received ciphertext goes in
 * and plaintext goes on to the message framing, while outgoing messages go in and ciphertext is
 * queued for the socket. Each call that feeds the engine is followed by moveOutput().
 */
#include "resip/stack/TlsConnection.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/stack/TlsTransport.hxx"

#include <algorithm>

namespace resip
{

TlsConnection::TlsConnection(TlsTransport& transport, Socket fd, const Tuple& peer, bool outgoing,
                             bool connecting, std::unique_ptr<TlsEngine> engine)
   : Connection(transport, fd, peer, outgoing, connecting), mEngine(std::move(engine))
{
   // A client's ClientHello is ready; it leaves once connected.
   moveOutput();
}

void TlsConnection::moveOutput()
{
   if (mEngine->hasOutput()) queueRaw(mEngine->takeOutput());
}

void TlsConnection::trackRecords(const char* bytes, std::size_t length)
{
   // Every TLS record: type (1), version (2), length (2), then the body.
   while (length > 0)
   {
      if (mRecordBodyLeft > 0)
      {
         const std::size_t n = std::min(length, mRecordBodyLeft);
         mRecordBodyLeft -= n;
         bytes += n;
         length -= n;
         continue;
      }
      mRecordHeader[mRecordHeaderBytes++] = static_cast<unsigned char>(*bytes++);
      --length;
      if (mRecordHeaderBytes == sizeof mRecordHeader)
      {
         // The length is big-endian: bytes 0x01 and 0x2C give 256 + 44 = 300 body bytes to skip.
         mRecordBodyLeft = static_cast<std::size_t>(mRecordHeader[3]) << 8 | mRecordHeader[4];
         mRecordHeaderBytes = 0;
      }
   }
}

bool TlsConnection::onReceived(const char* bytes, std::size_t length)
{
   trackRecords(bytes, length);
   Data plaintext;
   const bool ok = mEngine->receive(bytes, length, plaintext);
   // Ahead of every return, so what the engine wrote is queued even when receive() failed.
   moveOutput();
   // Plaintext that came before a failure or a close is still framed.
   if (!plaintext.empty() && !frame(plaintext.data(), plaintext.size())) return false;
   if (!ok)
   {
      StackLog(LogLevel::Warning, "TLS with " << peer() << " ended: " << mEngine->error());
      return false;
   }
   return !mEngine->peerClosed();
}

bool TlsConnection::onSend(const Data& bytes)
{
   const bool ok = mEngine->send(bytes);
   moveOutput();
   return ok;
}

} // namespace resip
