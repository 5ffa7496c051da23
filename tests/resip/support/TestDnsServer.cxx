/*
 * Answers DNS questions on a UDP socket from a table of prepared replies, so resolver code can run
 * against known data. Static builders turn readable values into wire-format records, a test stores
 * replies by name and type, and the poll group calls the read handler when a datagram arrives. The
 * handler parses the question, counts it, looks up the reply and writes the packet. The table and
 * the counters share one kind of key, a lower-case name with a numeric type, so both sides must
 * lower the name. Replies go out only while the caller runs the poll group.
 */
#include "TestDnsServer.hxx"

#include "resip/rutil/DnsUtil.hxx"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace resip::test
{

namespace
{

void put16(std::vector<unsigned char>& out, std::uint16_t v)
{
   out.push_back(static_cast<unsigned char>(v >> 8));
   out.push_back(static_cast<unsigned char>(v & 0xFF));
}

void put32(std::vector<unsigned char>& out, std::uint32_t v)
{
   put16(out, static_cast<std::uint16_t>(v >> 16));
   put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
}

void putName(std::vector<unsigned char>& out, const Data& name)
{
   const auto encoded = TestDnsServer::encodeName(name);
   out.insert(out.end(), encoded.begin(), encoded.end());
}

// Writes a DNS character-string, one length byte and then the bytes, so the text may hold at most
// 255. An empty text becomes a single zero byte.
void putString(std::vector<unsigned char>& out, const Data& text)
{
   out.push_back(static_cast<unsigned char>(text.size()));
   out.insert(out.end(), text.data(), text.data() + text.size());
}

// Reads the question's name in lower case; false when it is not plain labels.
bool readQuestion(const unsigned char* msg, std::size_t len, Data& name, std::uint16_t& type, std::size_t& end)
{
   // The question follows the 12-byte header. In the loop `at` stands on a label's length byte.
   std::size_t at = 12;
   name.clear();
   while (at < len && msg[at] != 0)
   {
      const std::size_t n = msg[at];
      // Lengths above 63 are compression pointers or reserved forms. The second test also keeps
      // the byte after the label inside the packet, so the next round has a length to read.
      if (n > 63 || at + 1 + n >= len) return false;
      if (!name.empty()) name += '.';
      name.append(reinterpret_cast<const char*>(msg + at + 1), n);
      at += 1 + n;
   }
   // `at` is now on the root's zero byte, and two bytes each of type and class must follow. For
   // example.com `at` is 24 and `end` becomes 29.
   if (at + 5 > len) return false;
   type = static_cast<std::uint16_t>((msg[at + 1] << 8) | msg[at + 2]);
   end = at + 5;
   name.lowercase();
   return true;
}

} // namespace

std::vector<unsigned char> TestDnsServer::encodeName(const Data& name)
{
   std::vector<unsigned char> out;
   std::size_t start = 0;
   const std::string& s = name.str();
   while (start < s.size())
   {
      std::size_t dot = s.find('.', start);
      if (dot == std::string::npos) dot = s.size();
      out.push_back(static_cast<unsigned char>(dot - start));
      out.insert(out.end(), s.begin() + static_cast<long>(start), s.begin() + static_cast<long>(dot));
      // With no dot left this passes the end and stops the loop. A trailing dot does the same, so
      // "a." and "a" encode alike.
      start = dot + 1;
   }
   out.push_back(0);
   return out;
}

TestDnsServer::Record TestDnsServer::a(const Data& name, const char* address, std::uint32_t ttl)
{
   in_addr addr{};
   if (!DnsUtil::inet_pton(Data(address), addr)) throw std::invalid_argument(address);
   // in_addr is already in network byte order, so its bytes are the rdata as they stand.
   const auto* b = reinterpret_cast<const unsigned char*>(&addr);
   return {name, static_cast<std::uint16_t>(DnsType::A), ttl, {b, b + 4}};
}

TestDnsServer::Record TestDnsServer::aaaa(const Data& name, const char* address, std::uint32_t ttl)
{
   in6_addr addr{};
   if (!DnsUtil::inet_pton(Data(address), addr)) throw std::invalid_argument(address);
   const auto* b = reinterpret_cast<const unsigned char*>(&addr);
   return {name, static_cast<std::uint16_t>(DnsType::AAAA), ttl, {b, b + 16}};
}

TestDnsServer::Record TestDnsServer::cname(const Data& name, const Data& target, std::uint32_t ttl)
{
   Record r{name, static_cast<std::uint16_t>(DnsType::CNAME), ttl, {}};
   putName(r.rdata, target);
   return r;
}

TestDnsServer::Record TestDnsServer::srv(const Data& name, std::uint16_t priority, std::uint16_t weight,
                                         std::uint16_t port, const Data& target, std::uint32_t ttl)
{
   Record r{name, static_cast<std::uint16_t>(DnsType::SRV), ttl, {}};
   put16(r.rdata, priority);
   put16(r.rdata, weight);
   put16(r.rdata, port);
   putName(r.rdata, target);
   return r;
}

TestDnsServer::Record TestDnsServer::naptr(const Data& name, std::uint16_t order, std::uint16_t preference,
                                           const Data& flags, const Data& service, const Data& regexp,
                                           const Data& replacement, std::uint32_t ttl)
{
   Record r{name, static_cast<std::uint16_t>(DnsType::NAPTR), ttl, {}};
   put16(r.rdata, order);
   put16(r.rdata, preference);
   putString(r.rdata, flags);
   putString(r.rdata, service);
   putString(r.rdata, regexp);
   putName(r.rdata, replacement);
   return r;
}

TestDnsServer::Record TestDnsServer::soa(const Data& zone, std::uint32_t minimum, std::uint32_t ttl)
{
   Record r{zone, static_cast<std::uint16_t>(DnsType::SOA), ttl, {}};
   putName(r.rdata, "ns." + zone);
   putName(r.rdata, "hostmaster." + zone);
   // Serial, refresh, retry and expire in wire order; the minimum must come last, where resolvers
   // read the limit for negative caching.
   for (std::uint32_t v : {1u, 3600u, 600u, 86400u}) put32(r.rdata, v);
   put32(r.rdata, minimum);
   return r;
}

TestDnsServer::Reply TestDnsServer::answer(std::vector<Record> records)
{
   Reply r;
   r.answers = std::move(records);
   return r;
}

TestDnsServer::Reply TestDnsServer::rcode(int code, std::vector<Record> authority)
{
   Reply r;
   r.rcode = code;
   r.authority = std::move(authority);
   return r;
}

TestDnsServer::Reply TestDnsServer::silent()
{
   Reply r;
   r.drop = true;
   return r;
}

TestDnsServer::TestDnsServer(FdPollGrp& pollGrp, const char* address) : mPollGrp(pollGrp)
{
   auto addr = GenericIPAddress::fromText(Data(address), 0);
   if (!addr) throw std::invalid_argument(address);
   mFd = ::socket(addr->family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
   if (mFd < 0 || ::bind(mFd, &addr->address(), addr->length()) != 0) throw std::runtime_error("dns test bind");
   sockaddr_storage bound{};
   // The bind asked for port 0, so the port the kernel chose has to be read back before address()
   // can report it.
   socklen_t len = sizeof bound;
   ::getsockname(mFd, reinterpret_cast<sockaddr*>(&bound), &len);
   mAddress = *GenericIPAddress::fromSockaddr(reinterpret_cast<sockaddr*>(&bound), len);
   // The handler captures `this`, so the object must stay in place while it is registered.
   mHandle = mPollGrp.registerFd(mFd, FPEM_Read, [this](FdPollEventMask) { onReadable(); });
}

TestDnsServer::~TestDnsServer()
{
   // Unregister first, so the poll group never watches a closed descriptor. The group must outlive
   // this server.
   mPollGrp.delPollItem(mHandle);
   ::close(mFd);
}

void TestDnsServer::set(const Data& name, DnsType type, Reply reply)
{
   mReplies[{name.lowercased(), static_cast<std::uint16_t>(type)}] = std::move(reply);
}

int TestDnsServer::queries(const Data& name, DnsType type) const
{
   auto it = mCounts.find({name.lowercased(), static_cast<std::uint16_t>(type)});
   return it == mCounts.end() ? 0 : it->second;
}

void TestDnsServer::onReadable()
{
   unsigned char in[1500];
   sockaddr_storage from{};
   socklen_t fromLen = sizeof from;
   const ssize_t n = ::recvfrom(mFd, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
   // This also catches the -1 of a failed read.
   if (n < 12) return;
   Data name;
   std::uint16_t type = 0;
   std::size_t questionEnd = 0;
   if (!readQuestion(in, static_cast<std::size_t>(n), name, type, questionEnd)) return;
   // Counting comes before the lookup, so unknown and silent questions count too, as does each
   // retry that arrives.
   ++mTotal;
   ++mCounts[{name, type}];

   Reply reply;
   // NXDOMAIN stands only if the lookup fails; a stored reply replaces the whole struct, its code
   // included.
   reply.rcode = 3;
   auto it = mReplies.find({name, type});
   if (it != mReplies.end()) reply = it->second;
   if (reply.drop) return;

   std::vector<unsigned char> out(in, in + 2); // id
   put16(out, static_cast<std::uint16_t>(0x8180 | (reply.rcode & 0xF))); // response, RD, RA
   put16(out, 1);
   put16(out, static_cast<std::uint16_t>(reply.answers.size()));
   put16(out, static_cast<std::uint16_t>(reply.authority.size()));
   put16(out, 0);
   // The question is echoed byte for byte, keeping the asker's letter case; anything after it in
   // the request is left out.
   out.insert(out.end(), in + 12, in + questionEnd);
   for (const auto* section : {&reply.answers, &reply.authority})
   {
      for (const Record& r : *section)
      {
         putName(out, r.name);
         put16(out, r.type);
         put16(out, 1);
         put32(out, r.ttl);
         put16(out, static_cast<std::uint16_t>(r.rdata.size()));
         out.insert(out.end(), r.rdata.begin(), r.rdata.end());
      }
   }
   // The cut comes after the header is written, so its counts still announce all the records. A
   // limit at or above the full size changes nothing.
   if (reply.cutTo && *reply.cutTo < out.size()) out.resize(*reply.cutTo);
   ::sendto(mFd, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
}

} // namespace resip::test
