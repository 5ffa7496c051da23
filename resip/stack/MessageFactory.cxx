/*
 * Builds SIP messages by filling in the headers of a new SipMessage, which then belongs to the
 * caller. New requests get random identifiers, while CANCEL and the failure ACK are derived from a
 * request already sent and share its top Via, and with it the branch. Both kinds of response go
 * through emptyResponse for the storage and then fillResponse for the content.
 */
#include "resip/stack/MessageFactory.hxx"

#include "resip/rutil/Random.hxx"

#include <map>

namespace resip
{

namespace
{
// Goes to the front because the top Via is the one whose branch identifies the transaction.
void addVia(SipMessage& msg)
{
   Via via;
   via.param(p_branch) = MessageFactory::computeBranch();
   msg.header(h_Vias).push_front(via);
}

// Request-URI, Call-ID, From, To and CSeq number of `request`, method `method`.
std::unique_ptr<SipMessage> sameTransactionRequest(const SipMessage& request, MethodTypes method)
{
   auto msg = std::make_unique<SipMessage>();
   RequestLine& rl = msg->header(h_RequestLine);
   rl = RequestLine(method, request.header(h_RequestLine).uri());
   msg->header(h_To) = request.header(h_To);
   msg->header(h_From) = request.header(h_From);
   msg->header(h_CallId) = request.header(h_CallId);
   // The number stays and only the method changes: a request with "7 INVITE" gives "7 CANCEL" or
   // "7 ACK".
   msg->header(h_CSeq) = CSeqCategory(method, request.header(h_CSeq).sequence());
   msg->header(h_MaxForwards).value() = 70;
   // Only the top Via is taken, since its branch ties the new message to the transaction of the
   // request. If the request has no Via, neither does the result.
   if (!request.header(h_Vias).empty()) msg->header(h_Vias).push_back(request.header(h_Vias).front());
   // With the same Route the message takes the same path through the proxies as the request did.
   if (request.exists(h_Routes)) msg->header(h_Routes) = request.header(h_Routes);
   return msg;
}
} // namespace

std::unique_ptr<SipMessage> MessageFactory::makeRequest(const NameAddr& target, const NameAddr& from,
                                                        MethodTypes method)
{
   auto msg = std::make_unique<SipMessage>();
   msg->header(h_RequestLine) = RequestLine(method, target.uri());
   msg->header(h_To) = target;
   // `target` may carry a tag from an earlier dialog, and a request that starts outside a dialog
   // must not have a To tag.
   msg->header(h_To).remove(p_tag);
   msg->header(h_From) = from;
   // Set after the copy, so a tag already present in `from` is replaced.
   msg->header(h_From).param(p_tag) = computeTag();
   msg->header(h_CallId).setValue(computeCallId());
   msg->header(h_CSeq) = CSeqCategory(method, 1);
   msg->header(h_MaxForwards).value() = 70;
   addVia(*msg);
   return msg;
}

std::unique_ptr<SipMessage> MessageFactory::makeRequest(const NameAddr& target, const NameAddr& from,
                                                        const NameAddr& contact, MethodTypes method)
{
   auto msg = makeRequest(target, from, method);
   msg->header(h_Contacts).push_back(contact);
   return msg;
}

namespace
{
// A response to `request` in `msg`; its To tag: `localTag` if given, else
// the request's, else (beyond 100) a new one.
void fillResponse(SipMessage& msg, const SipMessage& request, int code, const Data& reason, const Data* localTag)
{
   // An empty reason falls back to the phrase of the code, which is itself empty for a code the
   // table lacks, such as 299.
   msg.header(h_StatusLine) = StatusLine(code, reason.empty() ? MessageFactory::reasonPhrase(code) : reason);
   // The whole list is copied in order, because the response finds its way back through these
   // Vias.
   if (request.exists(h_Vias)) msg.header(h_Vias) = request.header(h_Vias);
   msg.header(h_From) = request.header(h_From);
   NameAddr& to = msg.header(h_To);
   to = request.header(h_To);
   // A 100 keeps the To as received. Above that, `localTag` replaces even a tag the request
   // brought, while a random one is made only if there is none. Two makeResponse calls for an
   // untagged request therefore give different tags; to send a 180 and a 200 with the same tag,
   // use makeDialogResponse with one `localTag`.
   if (code > 100)
   {
      if (localTag) to.param(p_tag) = *localTag;
      else if (!to.exists(p_tag)) to.param(p_tag) = MessageFactory::computeTag();
   }
   msg.header(h_CallId) = request.header(h_CallId);
   msg.header(h_CSeq) = request.header(h_CSeq);
   // The route set matters only to responses that can set up a dialog, so a 183 or 200 carries
   // Record-Route and a 100 or 486 does not.
   if (code > 100 && code < 300 && request.exists(h_RecordRoutes))
   {
      msg.header(h_RecordRoutes) = request.header(h_RecordRoutes);
   }
}
} // namespace

std::unique_ptr<SipMessage> MessageFactory::emptyResponse(const SipMessage& request)
{
   // Its values take about the room the request's did: one block, as a
   // received message has, instead of a heap block for each few values.
   return SipMessage::makeInOneBlock(MessageArena::blockFor(request.mReceivedSize));
}

std::unique_ptr<SipMessage> MessageFactory::makeResponse(const SipMessage& request, int code, const Data& reason)
{
   auto msg = emptyResponse(request);
   fillResponse(*msg, request, code, reason, nullptr);
   return msg;
}

std::unique_ptr<SipMessage> MessageFactory::makeDialogResponse(const SipMessage& request, int code,
                                                               const Data& localTag)
{
   auto msg = emptyResponse(request);
   fillResponse(*msg, request, code, Data::Empty, &localTag);
   return msg;
}

std::unique_ptr<SipMessage> MessageFactory::makeCancel(const SipMessage& request)
{
   // The To is the request's own, so a tag learned from a provisional response does not get into
   // the CANCEL.
   return sameTransactionRequest(request, CANCEL);
}

std::unique_ptr<SipMessage> MessageFactory::makeFailureAck(const SipMessage& request, const SipMessage& response)
{
   auto msg = sameTransactionRequest(request, ACK);
   // Replaces the request's To, because the ACK must repeat the tag that the answering side put
   // into its response.
   msg->header(h_To) = response.header(h_To);
   return msg;
}

Data MessageFactory::computeTag()
{
   // The argument counts random bytes, and each gives two hex characters: 4 bytes make 8
   // characters.
   return Random::getRandomHex(4);
}

Data MessageFactory::computeCallId()
{
   return Random::getRandomHex(16);
}

Data MessageFactory::computeBranch()
{
   // The cookie tells peers that the branch is unique as RFC 3261 demands, so they can match
   // transactions by it. The result has 7 + 16 = 23 characters.
   return Data(Via::MagicCookie) + Random::getRandomHex(8);
}

const Data& MessageFactory::reasonPhrase(int code)
{
   // Built once, on the first call, and not changed afterwards, so the references returned stay
   // valid while the program runs.
   static const std::map<int, Data> phrases = {
      {100, "Trying"}, {180, "Ringing"}, {181, "Call Is Being Forwarded"}, {182, "Queued"},
      {183, "Session Progress"}, {200, "OK"}, {202, "Accepted"}, {300, "Multiple Choices"},
      {301, "Moved Permanently"}, {302, "Moved Temporarily"}, {305, "Use Proxy"}, {380, "Alternative Service"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {410, "Gone"},
      {413, "Request Entity Too Large"}, {414, "Request-URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Unsupported URI Scheme"}, {420, "Bad Extension"}, {421, "Extension Required"},
      {422, "Session Interval Too Small"}, {423, "Interval Too Brief"}, {480, "Temporarily Unavailable"},
      {481, "Call/Transaction Does Not Exist"}, {482, "Loop Detected"}, {483, "Too Many Hops"},
      {484, "Address Incomplete"}, {485, "Ambiguous"}, {486, "Busy Here"}, {487, "Request Terminated"},
      {488, "Not Acceptable Here"}, {489, "Bad Event"}, {491, "Request Pending"}, {493, "Undecipherable"},
      {500, "Server Internal Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Server Time-out"}, {505, "Version Not Supported"},
      {513, "Message Too Large"}, {600, "Busy Everywhere"}, {603, "Decline"},
      {604, "Does Not Exist Anywhere"}, {606, "Not Acceptable"}};
   const auto it = phrases.find(code);
   return it == phrases.end() ? Data::Empty : it->second;
}

} // namespace resip
