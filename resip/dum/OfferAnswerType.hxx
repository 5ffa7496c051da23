#pragma once

namespace resip
{

// What a session description in a message is (RFC 3264).
enum class OfferAnswerType
{
   None,
   Offer,
   Answer
};

} // namespace resip
