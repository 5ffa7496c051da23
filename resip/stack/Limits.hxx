#pragma once

#include <cstddef>
#include <cstdint>

namespace resip
{

// Every size bound of the stack in one place. Input beyond a bound is
// refused (ParseException, or dropped) before it is allocated or read.
struct Limits
{
      static constexpr std::size_t MaxUdpDatagram = 65535;
      static constexpr std::size_t MaxStreamMessage = 65536;
      static constexpr std::size_t MaxStartLine = 8 * 1024;
      static constexpr std::size_t MaxHeaderSection = 32 * 1024;
      static constexpr std::size_t MaxHeaderLines = 256;
      static constexpr std::size_t MaxHeaderListValues = 128;
      static constexpr std::size_t MaxParameters = 64;
      static constexpr std::size_t MaxMultipartParts = 16;
      static constexpr std::size_t MaxMultipartDepth = 2;
      static constexpr std::size_t MaxBodyPartHeaders = 32;
      static constexpr std::size_t MaxSdpMediaSections = 64;
      static constexpr std::size_t MaxSdpAttributes = 2048;
      static constexpr std::size_t MaxSdpLine = 4 * 1024;
      static constexpr std::size_t MaxSdpLines = 4096;
      // "*" feedback values apply to every codec of a section: bound the copies.
      static constexpr std::size_t MaxSdpFeedbackPerMedium = 256;
      static constexpr std::size_t MaxConnectionsPerTransport = 256;
      static constexpr unsigned IdleInboundConnectionSeconds = 5 * 60;
      // A stream message, once its first byte is in, must be complete within
      // this (a peer trickling bytes otherwise holds the connection for ever).
      static constexpr unsigned StreamMessageSeconds = 30;
      // A TLS connection must finish its handshake within this of its start.
      static constexpr unsigned TlsHandshakeSeconds = 10;
      // Source addresses remembered per transport (one per target address).
      static constexpr std::size_t MaxSourceCacheEntries = 256;
      static constexpr std::size_t MaxServerTransactions = 4096;
      // A transaction user's queue: beyond either bound new requests outside
      // dialogs are refused with 503 and this Retry-After (also the one of
      // the server transaction bound).
      static constexpr std::size_t MaxTuQueuedMessages = 2000;
      // Well below T1: an answer sent within it meets no retransmission,
      // even with the time the request then takes to be served.
      static constexpr std::uint64_t MaxTuQueueDelayMs = 200;
      // A delay standing through this interval raises the share of new
      // requests refused by the rise; an interval without one halves it.
      static constexpr std::uint64_t TuShedIntervalMs = 100;
      static constexpr double TuShedShareRise = 1.0 / 8;
      static constexpr std::uint32_t OverloadRetryAfterSeconds = 5;
      // A new INVITE that reached our socket longer ago than its sender's
      // transaction lasts (Timer B, 64*T1) has no one waiting for the answer.
      static constexpr std::uint64_t StaleInviteMs = 64 * 500;
      // Refused requests remembered so that their copies get the same answer
      // (for 64*T1, the longest a sender retransmits).
      static constexpr std::size_t MaxRememberedRefusals = 65536;
      static constexpr std::uint64_t RefusalMemoryMs = 64 * 500;
      static constexpr std::size_t MaxDnsCacheEntries = 1024;
      static constexpr unsigned MaxDnsTtlSeconds = 3600;
      static constexpr std::size_t MaxForksPerDialogSet = 16;
      static constexpr std::size_t MaxRedirectTargets = 16;
      static constexpr std::size_t MaxQueuedInDialogRequests = 32;
};

} // namespace resip
