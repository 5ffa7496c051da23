/*
 * Holds a message fragment as a body whose content is a whole SipMessage owned by the object. Both
 * message() accessors make sure the raw bytes are parsed before they return it, and encodeParsed
 * writes it back out. mMessage is set in every constructor, so it can be dereferenced without a
 * null check.
 */
#include "resip/stack/SipFrag.hxx"

#include <ostream>

namespace resip
{

const Mime& SipFrag::getStaticType()
{
   static const Mime type("message", "sipfrag");
   return type;
}

SipFrag::SipFrag() : Contents(getStaticType()), mMessage(std::make_unique<SipMessage>())
{
}

SipFrag::SipFrag(const SipMessage& message)
   : Contents(getStaticType()), mMessage(std::make_unique<SipMessage>(message))
{
}

SipFrag::SipFrag(const Data& raw, const Mime& type) : Contents(raw, type), mMessage(std::make_unique<SipMessage>())
{
}

SipFrag::SipFrag(const SipFrag& other)
   : Contents(other), mMessage(std::make_unique<SipMessage>(*other.mMessage))
{
}

SipFrag& SipFrag::operator=(const SipFrag& other)
{
   if (this != &other)
   {
      Contents::operator=(other);
      // Copies the message itself, so changing one fragment leaves the other as it was.
      mMessage = std::make_unique<SipMessage>(*other.mMessage);
   }
   return *this;
}

SipMessage& SipFrag::message()
{
   checkParsedAndChange();
   return *mMessage;
}

const SipMessage& SipFrag::message() const
{
   checkParsed();
   return *mMessage;
}

void SipFrag::parse(ParseBuffer& pb)
{
   const Data raw = pb.rest();
   auto msg = std::make_unique<SipMessage>();
   msg->setFromWire(true);
   if (!msg->parse(raw.view(), SipMessage::Framing::Fragment))
   {
      pb.fail("not a SIP message fragment");
   }
   pb.skipToEnd();
   // Replaces the old message only after the new one has been parsed in full.
   mMessage = std::move(msg);
}

void SipFrag::encodeParsed(std::ostream& os) const
{
   const SipMessage& m = *mMessage;
   if (m.mRequestLine) os << *m.mRequestLine << "\r\n";
   else if (m.mStatusLine) os << *m.mStatusLine << "\r\n";
   const Data body = m.getRawBody();
   m.encodeHeaders(os, false, body);
   // The empty line that separates headers from body is written here only when a body follows.
   if (!body.empty()) os << "\r\n" << body;
}

} // namespace resip
