#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/rutil/dns/DnsCnameRecord.hxx"
#include "resip/rutil/dns/DnsHostRecord.hxx"
#include "resip/rutil/dns/DnsNaptrRecord.hxx"
#include "resip/rutil/dns/DnsSrvRecord.hxx"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace resip
{

// The answer and authority sections of a DNS response, read without ever
// leaving the buffer. Records of other types or classes are skipped; the
// additional section is not read.
class DnsAnswer
{
   public:
      // nullopt when the message is cut short or a record of a type we read
      // is malformed (a wrong length, a bad name or compression pointer).
      static std::optional<DnsAnswer> parse(const unsigned char* msg, std::size_t len);

      int rcode() const { return mRcode; }
      const std::vector<DnsHostRecord>& hosts() const { return mHosts; }
      const std::vector<DnsSrvRecord>& srvs() const { return mSrvs; }
      const std::vector<DnsNaptrRecord>& naptrs() const { return mNaptrs; }
      const std::vector<DnsCnameRecord>& cnames() const { return mCnames; }

      // `name` followed by the canonical names its CNAMEs in this answer lead
      // to, at most MaxAliasHops of them; a loop ends the chain.
      std::vector<Data> aliasChain(const Data& name) const;
      // How long a negative answer may be kept (RFC 2308): the lesser of the
      // SOA record's TTL and its minimum field; nullopt without an SOA.
      std::optional<std::uint32_t> negativeTtl() const { return mNegativeTtl; }

      static constexpr std::size_t MaxAliasHops = 8;

   private:
      class Reader;

      int mRcode = 0;
      std::vector<DnsHostRecord> mHosts;
      std::vector<DnsSrvRecord> mSrvs;
      std::vector<DnsNaptrRecord> mNaptrs;
      std::vector<DnsCnameRecord> mCnames;
      std::optional<std::uint32_t> mNegativeTtl;
};

} // namespace resip
