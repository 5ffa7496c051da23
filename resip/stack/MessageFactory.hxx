#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/stack/MethodTypes.hxx"
#include "resip/stack/NameAddr.hxx"
#include "resip/stack/SipMessage.hxx"

#include <memory>

namespace resip
{

// Builds requests and responses the RFC 3261 way. Every request gets a top
// Via with a fresh branch (so its transaction id is known before it is sent)
// and an empty sent-by for the transport to fill in.
class MessageFactory
{
   public:
      // Request-URI and To from `target`, From with a new tag, a new Call-ID,
      // CSeq 1, Max-Forwards 70, and Contact when one is given.
      static std::unique_ptr<SipMessage> makeRequest(const NameAddr& target, const NameAddr& from,
                                                     MethodTypes method);
      static std::unique_ptr<SipMessage> makeRequest(const NameAddr& target, const NameAddr& from,
                                                     const NameAddr& contact, MethodTypes method);

      // Vias, From, To, Call-ID and CSeq copied from the request; a To tag
      // is added (except for 100) when the request's To has none; Record-
      // Route is copied for 101..299 responses. Reason: the text given, else
      // the standard phrase of the code.
      static std::unique_ptr<SipMessage> makeResponse(const SipMessage& request, int code,
                                                      const Data& reason = Data::Empty);
      // The same in a dialog: To tag `localTag` (except for 100), no random
      // tag made for it.
      static std::unique_ptr<SipMessage> makeDialogResponse(const SipMessage& request, int code,
                                                            const Data& localTag);

      // CANCEL for a sent request (RFC 3261 9.1): same Request-URI, Call-ID,
      // From, To, CSeq number, top Via and Route.
      static std::unique_ptr<SipMessage> makeCancel(const SipMessage& request);

      // ACK for a non-2xx final response to an INVITE (RFC 3261 17.1.1.3):
      // To from the response, the rest from the request.
      static std::unique_ptr<SipMessage> makeFailureAck(const SipMessage& request, const SipMessage& response);

      // 8 hex characters.
      static Data computeTag();
      // 32 hex characters, no host part (no local address leaks).
      static Data computeCallId();
      // "z9hG4bK" and 16 hex characters.
      static Data computeBranch();

      static const Data& reasonPhrase(int code);

   private:
      static std::unique_ptr<SipMessage> emptyResponse(const SipMessage& request);
};

} // namespace resip
