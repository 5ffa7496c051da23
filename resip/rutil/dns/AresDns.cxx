/*
 * Runs a c-ares channel on the stack's poll group. init builds a channel and swaps it in; c-ares
 * then reports through onSocketState which descriptors it wants watched, and mSockets maps each to
 * its poll handle. Ready descriptors come back through processSocket, while processTimeouts has to
 * be called by the time msTillNextTimeout gives, so that unanswered queries are retried or expire.
 * Answers reach the callback handed to query. checkDnsChange compares the system's servers with
 * the active ones without replacing the channel.
 */
#include "resip/rutil/dns/AresDns.hxx"

#include "resip/rutil/Log.hxx"

#include <ares.h>
#include <arpa/nameser.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>

namespace resip
{

static_assert(std::is_same_v<ares_socket_t, int>, "descriptors are ints on Linux");
// query hands its callback straight to ares_query, so the two types must stay identical.
static_assert(std::is_same_v<AresDns::Callback, ares_callback>);

namespace
{

// Initialises the c-ares library once per process, whichever object or thread comes first; later
// calls get the same status, a failure included.
int libraryStatus()
{
   static std::once_flag once;
   static int status = ARES_SUCCESS;
   std::call_once(once, [] { status = ares_library_init(ARES_LIB_INIT_ALL); });
   return status;
}

// The servers of a channel, freed on scope exit.
struct ServerList
{
      explicit ServerList(ares_channel channel)
      {
         // A null channel becomes an error status with an empty list, so mChannel may be passed
         // even before init has succeeded.
         status = channel ? ares_get_servers_ports(channel, &head) : ARES_ENOTINITIALIZED;
      }
      ~ServerList()
      {
         if (head) ares_free_data(head);
      }
      ServerList(const ServerList&) = delete;
      ServerList& operator=(const ServerList&) = delete;

      int status;
      ares_addr_port_node* head = nullptr;
};

// Order counts: [A, B] against [B, A] is a difference, and so is [A, B] against [A], because both
// lists must end together. Ports play no part.
bool sameAddresses(const ares_addr_port_node* a, const ares_addr_port_node* b)
{
   for (; a && b; a = a->next, b = b->next)
   {
      if (a->family != b->family) return false;
      const std::size_t n = a->family == AF_INET6 ? 16 : 4;
      if (std::memcmp(&a->addr, &b->addr, n) != 0) return false;
   }
   return a == nullptr && b == nullptr;
}

} // namespace

AresDns::AresDns(FdPollGrp& pollGrp, Options options) : mPollGrp(pollGrp), mOptions(std::move(options))
{
}

AresDns::~AresDns()
{
   destroyChannel();
}

int AresDns::makeChannel(ares_channeldata** channel, bool withSockets)
{
   const int lib = libraryStatus();
   if (lib != ARES_SUCCESS) return lib;
   ares_options opts{};
   int mask = ARES_OPT_FLAGS;
   // Names are looked up exactly as given: no search domains and no HOSTALIASES.
   opts.flags = ARES_FLAG_NOSEARCH | ARES_FLAG_NOALIASES;
   if (mOptions.timeoutMs > 0)
   {
      opts.timeout = mOptions.timeoutMs;
      mask |= ARES_OPT_TIMEOUTMS;
   }
   if (mOptions.tries > 0)
   {
      opts.tries = mOptions.tries;
      mask |= ARES_OPT_TRIES;
   }
   // The option takes a non-const char pointer, hence this copy, which has to live until
   // ares_init_options returns.
   std::string resolvConf = mOptions.resolvConfPath.str();
   if (!resolvConf.empty())
   {
      opts.resolvconf_path = resolvConf.data();
      mask |= ARES_OPT_RESOLVCONF;
   }
   // checkDnsChange leaves these out: its short-lived channel must not touch the poll group or the
   // mSockets of the live one.
   if (withSockets)
   {
      opts.sock_state_cb = &AresDns::onSocketState;
      opts.sock_state_cb_data = this;
      mask |= ARES_OPT_SOCK_STATE_CB;
   }
   const int status = ares_init_options(channel, &opts, mask);
   if (status != ARES_SUCCESS)
   {
      *channel = nullptr;
      return status;
   }
   if (withSockets) ares_set_socket_callback(*channel, &AresDns::onSocketCreated, this);
   return ARES_SUCCESS;
}

int AresDns::setServers(ares_channeldata* channel, const NameserverList& servers)
{
   std::vector<ares_addr_port_node> nodes(servers.size());
   std::size_t used = 0;
   for (const auto& s : servers)
   {
      ares_addr_port_node& n = nodes[used];
      std::memset(&n, 0, sizeof n);
      // Port 0 means none was given, so the standard DNS port is used.
      const int port = s.port() ? s.port() : 53;
      n.udp_port = port;
      n.tcp_port = port;
      if (s.isVersion4())
      {
         n.family = AF_INET;
         std::memcpy(&n.addr.addr4, &reinterpret_cast<const sockaddr_in&>(s.address()).sin_addr, 4);
      }
      else if (s.isVersion6())
      {
         n.family = AF_INET6;
         std::memcpy(&n.addr.addr6, &reinterpret_cast<const sockaddr_in6&>(s.address()).sin6_addr, 16);
      }
      else
      {
         continue;
      }
      // Moves on only for a filled node: an address of another family leaves its slot to the next
      // server, so the list has no gap.
      ++used;
   }
   // Linked last, since the memset above clears next. c-ares copies the list, so the nodes may go
   // when this method returns.
   for (std::size_t i = 0; i + 1 < used; ++i) nodes[i].next = &nodes[i + 1];
   return used ? ares_set_servers_ports(channel, nodes.data()) : ARES_SUCCESS;
}

std::string AresDns::resolvConfPath() const
{
   return mOptions.resolvConfPath.empty() ? std::string("/etc/resolv.conf") : mOptions.resolvConfPath.str();
}

bool AresDns::resolvConfUnreadable() const
{
   // c-ares takes a configuration it cannot read for one without servers and
   // asks the loopback address; a missing file is such a system, though.
   const std::string path = resolvConfPath();
   const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
   if (!file) return errno != ENOENT && errno != ESRCH;
   // A successful fopen is not enough: a directory, for example, opens for reading on Linux and
   // fails only at the first read.
   std::fgetc(file.get());
   return std::ferror(file.get()) != 0;
}

int AresDns::init(const NameserverList& servers)
{
   // Checked only when no servers are given, because then the file decides which ones the new
   // channel would use.
   if (mChannel && servers.empty() && resolvConfUnreadable())
   {
      StackLog(LogLevel::Warning,
               "DNS resolver configuration " << resolvConfPath() << " cannot be read, keeping the current one");
      return ARES_SUCCESS;
   }
   ares_channel fresh = nullptr;
   int status = makeChannel(&fresh, true);
   if (status != ARES_SUCCESS)
   {
      if (!mChannel)
      {
         StackLog(LogLevel::Error, "DNS resolver init failed: " << statusText(status));
         return status;
      }
      // Typically an unreadable resolver configuration: a resolver without
      // servers would fail every lookup, so the working one stays, with the
      // servers given when there are any.
      StackLog(LogLevel::Warning, "DNS resolver init failed: " << statusText(status) << ", keeping the current one");
      if (!servers.empty())
      {
         status = setServers(mChannel, servers);
         if (status != ARES_SUCCESS) StackLog(LogLevel::Error, "DNS servers not accepted: " << statusText(status));
      }
      return ARES_SUCCESS;
   }
   if (!servers.empty())
   {
      status = setServers(fresh, servers);
      if (status != ARES_SUCCESS)
      {
         StackLog(LogLevel::Error, "DNS servers not accepted: " << statusText(status));
         ares_destroy(fresh); // no socket of its own yet
         destroyChannel();
         return status;
      }
   }
   // The old channel goes only now that its replacement is complete; until here it could still be
   // kept.
   destroyChannel();
   mChannel = fresh;
   StackLog(LogLevel::Detail, "DNS resolver uses " << (servers.empty() ? "the system's servers" : "the given servers"));
   return ARES_SUCCESS;
}

void AresDns::destroyChannel()
{
   if (mChannel)
   {
      // mChannel is cleared first because ares_destroy runs the callbacks of pending queries with
      // ARES_EDESTRUCTION; a query() made from one of them then returns false instead of using the
      // dying channel.
      ares_channel dying = mChannel;
      mChannel = nullptr;
      ares_destroy(dying);
   }
   // c-ares reports each socket it closes; anything left is stale.
   for (const auto& [fd, handle] : mSockets) mPollGrp.delPollItem(handle);
   mSockets.clear();
}

// False means there is no resolver and the callback will not be called. Otherwise c-ares may call
// it even before ares_query returns, so whatever arg points to must be ready beforehand.
bool AresDns::query(const Data& name, std::uint16_t type, Callback callback, void* arg)
{
   if (!mChannel) return false;
   ares_query(mChannel, name.c_str(), ns_c_in, type, callback, arg);
   return true;
}

void AresDns::processTimeouts()
{
   // Two bad descriptors tell c-ares that no socket is ready, which leaves it the expired queries
   // to handle.
   if (mChannel) ares_process_fd(mChannel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
}

std::optional<std::uint64_t> AresDns::msTillNextTimeout() const
{
   if (!mChannel) return std::nullopt;
   timeval tv{};
   const timeval* left = ares_timeout(mChannel, nullptr, &tv);
   if (!left) return std::nullopt;
   // Rounded up, so that a poll does not wake just before the deadline and spin: 1500 microseconds
   // give 2 ms, not 1.
   return static_cast<std::uint64_t>(left->tv_sec) * 1000u + (static_cast<std::uint64_t>(left->tv_usec) + 999u) / 1000u;
}

void AresDns::processSocket(int fd, FdPollEventMask mask)
{
   if (!mChannel) return;
   // An error is read so that c-ares sees it and moves to another server.
   const bool read = mask & (FPEM_Read | FPEM_Error);
   const bool write = mask & FPEM_Write;
   ares_process_fd(mChannel, read ? fd : ARES_SOCKET_BAD, write ? fd : ARES_SOCKET_BAD);
}

// c-ares calls this when its interest in a socket changes. Both flags zero mean it is done with
// the socket, so the poll item must go before the descriptor number can be reused; otherwise the
// item is changed or, for a new descriptor, registered.
void AresDns::onSocketState(void* data, int fd, int readable, int writable)
{
   auto* self = static_cast<AresDns*>(data);
   auto it = self->mSockets.find(fd);
   if (!readable && !writable)
   {
      if (it != self->mSockets.end())
      {
         self->mPollGrp.delPollItem(it->second);
         self->mSockets.erase(it);
      }
      return;
   }
   const FdPollEventMask mask = (readable ? FPEM_Read : 0) | (writable ? FPEM_Write : 0);
   if (it != self->mSockets.end())
   {
      self->mPollGrp.modPollItem(it->second, mask);
      return;
   }
   const FdPollItemHandle handle =
      self->mPollGrp.registerFd(fd, mask, [self, fd](FdPollEventMask m) { self->processSocket(fd, m); });
   if (handle) self->mSockets.emplace(fd, handle);
}

int AresDns::onSocketCreated(int fd, int, void* data)
{
   auto* self = static_cast<AresDns*>(data);
   makeSocketCloseOnExec(fd);
   if (self->mOptions.socketFunc) self->mOptions.socketFunc(fd, 0, __FILE__, __LINE__);
   return ARES_SUCCESS;
}

bool AresDns::checkDnsChange()
{
   ares_channel system = nullptr;
   // Stays true when the system's configuration cannot be read or loaded; an init without servers
   // then keeps the working channel.
   bool changed = true;
   if (!resolvConfUnreadable() && makeChannel(&system, false) == ARES_SUCCESS)
   {
      {
         // Both lists are freed at the end of this block, before their channel can be destroyed.
         ServerList now(system);
         ServerList active(mChannel);
         changed = now.status != ARES_SUCCESS || active.status != ARES_SUCCESS || !sameAddresses(now.head, active.head);
      }
      ares_destroy(system);
   }
   if (changed)
   {
      StackLog(LogLevel::Info, " DNS server list changed");
   }
   else
   {
      StackLog(LogLevel::Info, " No changes in DNS server list");
   }
   return changed;
}

AresDns::NameserverList AresDns::servers() const
{
   NameserverList out;
   // Without a channel the head stays null and the result is empty.
   ServerList list(mChannel);
   for (const ares_addr_port_node* n = list.head; n; n = n->next)
   {
      if (n->family == AF_INET)
      {
         sockaddr_in sa{};
         sa.sin_family = AF_INET;
         std::memcpy(&sa.sin_addr, &n->addr.addr4, 4);
         // c-ares gives the port in host order, while a sockaddr holds it in network order.
         sa.sin_port = htons(static_cast<std::uint16_t>(n->udp_port));
         out.emplace_back(sa);
      }
      else if (n->family == AF_INET6)
      {
         sockaddr_in6 sa{};
         sa.sin6_family = AF_INET6;
         std::memcpy(&sa.sin6_addr, &n->addr.addr6, 16);
         sa.sin6_port = htons(static_cast<std::uint16_t>(n->udp_port));
         out.emplace_back(sa);
      }
   }
   return out;
}

Data AresDns::statusText(int status)
{
   return Data(ares_strerror(status));
}

} // namespace resip
