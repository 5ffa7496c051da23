#include "resip/stack/Transport.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/stack/SipMessage.hxx"

namespace resip
{

namespace
{
bool onlyLineEnds(std::string_view bytes)
{
   return bytes.find_first_not_of("\r\n") == std::string_view::npos;
}

// RFC 5389: the two top bits of a STUN message are zero, which no SIP
// start line can begin with.
bool looksLikeStun(std::string_view bytes)
{
   return !bytes.empty() && static_cast<unsigned char>(bytes[0]) < 0x04;
}

// RFC 3261 18.2.1 and RFC 3581: where the request really came from.
// `received` is the receiver's to write: one the sender put in names an
// address we never saw and would send responses there, so it is always
// replaced by the packet's source.
void stampTopVia(SipMessage& request, const Tuple& source)
{
   if (!request.exists(h_Vias) || request.header(h_Vias).empty()) return;
   Via& top = request.header(h_Vias).front();
   top.param(p_received) = source.presentationFormat();
   if (top.exists(p_rport)) top.param(p_rport) = static_cast<std::uint32_t>(source.getPort());
}
} // namespace

void Transport::SipMessageLoggingHandler::outboundMessage(const Tuple&, const Tuple&, const SipMessage&)
{
}

void Transport::SipMessageLoggingHandler::outboundRetransmit(const Tuple&, const Tuple&, const Data&)
{
}

void Transport::SipMessageLoggingHandler::inboundMessage(const Tuple&, const Tuple&, const SipMessage&)
{
}

Transport::Transport(Fifo<Message>& rxFifo, TransportType type, IpVersion version, const Data& interfaceName,
                     int port, unsigned int transportKey, unsigned int flags)
   : mRxFifo(rxFifo), mTuple(interfaceName, port, version, type), mInterface(interfaceName), mFlags(flags)
{
   mTuple.setTransportKey(transportKey);
}

Transport::~Transport() = default;

void Transport::setRcvBufLen(int)
{
}

void Transport::deliverReceived(std::string_view bytes, const Tuple& source, std::uint64_t receivedAt)
{
   if (onlyLineEnds(bytes) || looksLikeStun(bytes)) return;
   if (mScreen)
   {
      Tuple from = source;
      from.setTransportKey(getKey());
      if (mScreen->screen(*this, bytes, from, receivedAt)) return;
   }
   std::unique_ptr<SipMessage> msg = SipMessage::make(bytes, true);
   if (!msg)
   {
      StackLog(LogLevel::Detail, "dropped " << bytes.size() << " unparsable bytes from " << source);
      return;
   }
   Tuple from = source;
   from.setTransportKey(getKey());
   msg->setSource(from);
   msg->setReceivedTransportTuple(mTuple);
   msg->setReceivedAt(receivedAt);
   if (msg->isRequest())
   {
      try
      {
         stampTopVia(*msg, from);
      }
      catch (const BaseException&)
      {
         // A request without a usable top Via is dropped by the controller.
      }
   }
   mRxFifo.add(std::move(msg));
}

void Transport::transportFailure(std::uint64_t transactionSerial, TransportFailure::Reason reason)
{
   if (transactionSerial == 0) return;
   mRxFifo.add(std::make_unique<TransportFailure>(transactionSerial, reason));
}

} // namespace resip
