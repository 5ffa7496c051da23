#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/stack/Uri.hxx"

#include <memory>

namespace resip
{

// What SipStack::determineSourceInterface needs from the caller's command:
// the URI to reach, the transport key to reach it with, a place for the
// answer and a way home. The DUM's DetermineSrcInterfaceCmd implements it;
// the stack cannot see the DUM.
class SourceInterfaceQuery
{
   public:
      virtual ~SourceInterfaceQuery() = default;

      // The outbound proxy, else the default From; its user part is ignored.
      virtual Uri queryTarget() const = 0;
      // The transport to ask under (0: the usual choice).
      virtual unsigned int queryTransportKey() const = 0;
      // The local address found, presentation form without port.
      virtual void setQueryResult(const Data& source) = 0;
      // Called once on success, on the stack thread: hands the query (given
      // back as `self`) to whoever waits for it.
      virtual void complete(std::unique_ptr<SourceInterfaceQuery> self) = 0;
};

} // namespace resip
