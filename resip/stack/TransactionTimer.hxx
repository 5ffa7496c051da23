#pragma once

#include <cstdint>

namespace resip
{

// RFC 3261 17 timer values in milliseconds. Tests shrink them (or run the
// stack on a fake clock) so timeouts take milliseconds.
struct TimerValues
{
      unsigned int t1 = 500;
      unsigned int t2 = 4000;
      unsigned int t4 = 5000;
      // Wait for response retransmissions after a failure to an INVITE
      // (unreliable transports); at least 32 s.
      unsigned int timerD = 32000;
      // RFC 3261 16.6 Timer C: an INVITE the TU never took up is answered
      // 408 after this long.
      unsigned int timerC = 180000;

      unsigned int timeout() const { return 64 * t1; }
};

// A timer of one transaction, as kept in the controller's timer queue.
struct TransactionTimer
{
      enum Type
      {
         TimerA, // INVITE client: retransmit the request
         TimerB, // INVITE client: no response, 408
         TimerD, // INVITE client: wait for final-response retransmissions
         TimerE, // non-INVITE client: retransmit the request
         TimerF, // non-INVITE client: no final response, 408
         TimerG, // INVITE server: retransmit the final response
         TimerH, // INVITE server: no ACK
         TimerI, // INVITE server: absorb ACK retransmissions
         TimerJ, // non-INVITE server: absorb request retransmissions
         TimerK, // non-INVITE client: absorb response retransmissions
         TimerL, // INVITE server after a 2xx (RFC 6026)
         TimerM, // INVITE client after a 2xx (RFC 6026)
         TimerUnanswered // server: the TU never answered (non-INVITE 64*T1, INVITE Timer C)
      };

      std::uint64_t transaction; // the controller's serial number
      Type type;
      std::uint64_t durationMs;
};

const char* timerName(TransactionTimer::Type type);

} // namespace resip
