/*
 * Gives a message's brief form as a Data or writes it to a stream.
 */
#include "resip/stack/Message.hxx"

#include <ostream>

namespace resip
{

Data Message::brief() const
{
   Data out;
   {
      // The inner scope ends the stream before the text is returned.
      DataStream ds(out);
      encodeBrief(ds);
   }
   return out;
}

std::ostream& operator<<(std::ostream& os, const Message& msg)
{
   return msg.encodeBrief(os);
}

} // namespace resip
