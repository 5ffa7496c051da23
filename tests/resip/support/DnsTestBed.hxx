#pragma once

#include "TestDnsServer.hxx"

#include "resip/rutil/FdPollGrp.hxx"
#include "resip/rutil/dns/DnsStub.hxx"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace resip::test
{

// A DnsStub asking a TestDnsServer, both on one poll group that pump() runs
// on the caller's thread the way the stack thread does. The stub gets a
// private resolv.conf (never the machine's servers) and a fake cache clock.
class DnsTestBed
{
   public:
      DnsTestBed();
      ~DnsTestBed();
      DnsTestBed(const DnsTestBed&) = delete;
      DnsTestBed& operator=(const DnsTestBed&) = delete;

      // The stub over `servers` (default: `server`), 2 s timeout, one try.
      void make(DnsStub::NameserverList servers = {}, const std::function<void(DnsStub::Options&)>& tweak = {});
      // Polls and processes until `done` holds; false at the watchdog.
      bool pump(const std::function<bool()>& done, std::uint64_t watchdogMs = 5000);

      void writeResolvConf(const std::string& text);
      const std::string& resolvConf() const { return mResolvConf; }

      std::unique_ptr<FdPollGrp> grp = FdPollGrp::create();
      TestDnsServer server{*grp};
      std::unique_ptr<DnsStub> stub;
      std::uint64_t clockMs = 1'000'000;

   private:
      std::string mResolvConf;
};

} // namespace resip::test
