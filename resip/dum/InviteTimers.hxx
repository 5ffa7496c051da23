#pragma once

#include <cstddef>
#include <cstdint>

namespace resip
{

// Times and bounds of INVITE sessions and their dialog sets, in ms.
struct InviteTimers
{
      static constexpr std::uint32_t T1 = 500;
      static constexpr std::uint32_t T2 = 4000;
      // 64 x T1: the 2xx retransmission window and the fork window.
      static constexpr std::uint32_t Transaction = 64 * T1;
      // A 1xx with no final response this long: CANCEL.
      static constexpr std::uint32_t StaleCall = 180000;
      static constexpr std::size_t MaxForks = 16;
      static constexpr std::size_t MaxRedirectTargets = 16;
      static constexpr std::size_t MaxQueuedRequests = 32;
};

} // namespace resip
