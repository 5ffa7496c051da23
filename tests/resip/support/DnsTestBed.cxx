/*
 * Runs a DnsStub against a private resolv.conf, with the test's clockMs as its clock. make() must
 * come before pump(), which uses the stub without checking for it.
 */
#include "DnsTestBed.hxx"

#include "resip/rutil/Timer.hxx"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace resip::test
{

DnsTestBed::DnsTestBed()
{
   // A writable array, because mkstemp replaces the XXXXXX in place.
   char path[] = "/tmp/orvane-resolv-XXXXXX";
   const int fd = ::mkstemp(path);
   if (fd < 0) throw std::runtime_error("cannot create a test resolv.conf");
   ::close(fd);
   mResolvConf = path;
   writeResolvConf("nameserver 127.0.0.1\n");
}

DnsTestBed::~DnsTestBed()
{
   // The stub goes before the file it was configured with.
   stub.reset();
   std::remove(mResolvConf.c_str());
}

void DnsTestBed::writeResolvConf(const std::string& text)
{
   std::ofstream(mResolvConf) << text;
}

void DnsTestBed::make(DnsStub::NameserverList servers, const std::function<void(DnsStub::Options&)>& tweak)
{
   DnsStub::Options options;
   options.resolver.resolvConfPath = mResolvConf;
   options.resolver.timeoutMs = 2000;
   options.resolver.tries = 1;
   options.clock = [this] { return clockMs; };
   if (tweak) tweak(options);
   if (servers.empty()) servers.push_back(server.address());
   stub = std::make_unique<DnsStub>(servers, nullptr, nullptr, *grp, options);
}

bool DnsTestBed::pump(const std::function<bool()>& done, std::uint64_t watchdogMs)
{
   // Measured in real time, so a clockMs that stands still can't hang the loop.
   const auto deadline = Timer::getTimeMs() + watchdogMs;
   while (!done())
   {
      if (Timer::getTimeMs() >= deadline) return false;
      const auto next = stub->getTimeTillNextProcessMS();
      // Capped at 100 ms so `done` is asked again soon: a next step due in 2000 still waits only
      // 100.
      grp->waitAndProcess(static_cast<int>(std::min<std::uint64_t>(next.value_or(100), 100)));
      stub->process();
   }
   return true;
}

} // namespace resip::test
