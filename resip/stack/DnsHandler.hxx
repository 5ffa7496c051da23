#pragma once

namespace resip
{

class DnsResult;
class Uri;

// Told about a DnsResult's progress, on the stack thread.
class DnsHandler
{
   public:
      virtual ~DnsHandler() = default;
      // The result left Pending: it has targets again (Available) or has
      // none left (Finished). Called from DnsStub::process(), never from
      // inside lookup() or next(). The handler may delete `result` here.
      virtual void handle(DnsResult* result) = 0;
      // NAPTR regular expressions are not used, so no request is rewritten:
      // DnsResult never calls this.
      virtual void rewriteRequest(const Uri&) {}
};

} // namespace resip
