/*
 * Resolves a query's target through DNS and asks the transport selector which local address would
 * serve it. run is a resumable step: the first call creates the request and the DNS result, and
 * later calls carry on with the same two objects. handle only asks the controller to resume, so
 * the work is done in run and not inside the DNS callback.
 */
#include "resip/stack/DetermineSourceInterface.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/stack/DnsResult.hxx"
#include "resip/stack/MessageFactory.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/TransactionController.hxx"
#include "resip/stack/Transport.hxx"

#include <ostream>

namespace resip
{

DetermineSourceInterface::DetermineSourceInterface(TransactionController& controller,
                                                   std::unique_ptr<SourceInterfaceQuery> query)
   : mController(controller), mQuery(std::move(query))
{
}

DetermineSourceInterface::~DetermineSourceInterface() = default;

std::ostream& DetermineSourceInterface::encodeBrief(std::ostream& os) const
{
   os << "DetermineSourceInterface: ";
   if (mQuery) os << mQuery->queryTarget();
   return os;
}

bool DetermineSourceInterface::run()
{
   // The query is gone once it has been completed, so a further run has nothing left to do.
   if (!mQuery) return true;
   TransportSelector& selector = mController.transportSelector();
   if (!mDns)
   {
      StackLog(LogLevel::Detail, "result none");
      Uri target = mQuery->queryTarget();
      target.setUser(Data::Empty);
      // A stand-in request, so the target is chosen as for a REGISTER.
      mRequest = MessageFactory::makeRequest(NameAddr(target), NameAddr(target), REGISTER);
      mRequest->setPreferredTransportKey(mQuery->queryTransportKey());
      mDns = selector.createDnsResult(this, *mRequest);
      if (!mDns)
      {
         StackLog(LogLevel::Warning, "no resolver for the source interface towards " << target);
         return true;
      }
      TransportSelector::dnsResolve(*mDns, *mRequest);
   }
   else
   {
      StackLog(LogLevel::Detail, "result " << *mDns);
   }
   // available() is asked again each round because next() can itself start another host lookup and
   // leave the result Pending.
   while (mDns->available() == DnsResult::Available)
   {
      const Tuple target = mDns->next();
      StackLog(LogLevel::Info, "determine src for target: " << target);
      try
      {
         const Tuple source = selector.determineSourceInterface(*mRequest, target);
         mQuery->setQueryResult(source.presentationFormat());
         StackLog(LogLevel::Warning, "Success: " << source.presentationFormat());
         // The query is handed its own owning pointer, so the reference is bound while mQuery
         // still holds it.
         SourceInterfaceQuery& query = *mQuery;
         query.complete(std::move(mQuery));
         return true;
      }
      catch (const BaseException& e)
      {
         StackLog(LogLevel::Info, "no source towards " << target << ": " << e);
      }
   }
   // Finished means no target worked, and the work is done without an answer; Pending returns
   // false, and handle() brings the next run.
   return mDns->available() != DnsResult::Pending;
}

void DetermineSourceInterface::handle(DnsResult*)
{
   mController.resumeSourceLookup(*this);
}

} // namespace resip
