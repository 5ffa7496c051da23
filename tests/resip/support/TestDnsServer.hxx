#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/rutil/FdPollGrp.hxx"
#include "resip/rutil/GenericIPAddress.hxx"
#include "resip/rutil/dns/DnsType.hxx"

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace resip::test
{

// A UDP DNS responder on a free loopback port with canned answers, served
// from the caller's poll group (so tests stay on one thread). Names match
// case-insensitively; an unknown question gets NXDOMAIN without SOA.
class TestDnsServer
{
   public:
      struct Record
      {
            Data name;
            std::uint16_t type;
            std::uint32_t ttl;
            std::vector<unsigned char> rdata;
      };
      struct Reply
      {
            int rcode = 0;
            std::vector<Record> answers;
            std::vector<Record> authority;
            bool drop = false;                 // never answer
            std::optional<std::size_t> cutTo; // send only this many bytes
      };

      // Plain labels, no compression; "" is the root.
      static std::vector<unsigned char> encodeName(const Data& name);

      static Record a(const Data& name, const char* address, std::uint32_t ttl = 300);
      static Record aaaa(const Data& name, const char* address, std::uint32_t ttl = 300);
      static Record cname(const Data& name, const Data& target, std::uint32_t ttl = 300);
      static Record srv(const Data& name, std::uint16_t priority, std::uint16_t weight, std::uint16_t port,
                        const Data& target, std::uint32_t ttl = 300);
      static Record naptr(const Data& name, std::uint16_t order, std::uint16_t preference, const Data& flags,
                          const Data& service, const Data& regexp, const Data& replacement, std::uint32_t ttl = 300);
      static Record soa(const Data& zone, std::uint32_t minimum, std::uint32_t ttl = 3600);

      // Replies: records with NOERROR; a response code (with an authority
      // section); no answer at all.
      static Reply answer(std::vector<Record> records);
      static Reply rcode(int code, std::vector<Record> authority = {});
      static Reply silent();

      // `address` is "127.0.0.1" or "::1".
      TestDnsServer(FdPollGrp& pollGrp, const char* address = "127.0.0.1");
      ~TestDnsServer();
      TestDnsServer(const TestDnsServer&) = delete;
      TestDnsServer& operator=(const TestDnsServer&) = delete;

      GenericIPAddress address() const { return mAddress; }
      void set(const Data& name, DnsType type, Reply reply);
      int queries(const Data& name, DnsType type) const;
      int totalQueries() const { return mTotal; }

   private:
      void onReadable();

      FdPollGrp& mPollGrp;
      int mFd = -1;
      FdPollItemHandle mHandle = 0;
      GenericIPAddress mAddress;
      std::map<std::pair<Data, std::uint16_t>, Reply> mReplies;
      std::map<std::pair<Data, std::uint16_t>, int> mCounts;
      int mTotal = 0;
};

} // namespace resip::test
