#pragma once

#include "resip/rutil/Data.hxx"
#include "resip/rutil/FdPollGrp.hxx"
#include "resip/rutil/GenericIPAddress.hxx"
#include "resip/rutil/Socket.hxx"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct ares_channeldata;

namespace resip
{

// One c-ares channel whose sockets live in the stack's poll group, which
// tells c-ares when they are ready. c-ares calls query callbacks from inside
// query(), the poll handlers, processTimeouts(), init() and the destructor
// (the last two with ARES_EDESTRUCTION for every query still pending); a
// callback must not re-initialise or destroy. Stack thread only.
class AresDns
{
   public:
      // Addresses with a port; port 0 means 53.
      using NameserverList = std::vector<GenericIPAddress>;
      // Same shape as c-ares' ares_callback.
      using Callback = void (*)(void* arg, int status, int timeouts, unsigned char* abuf, int alen);

      struct Options
      {
            // 0 keeps c-ares' own choice (5 s, 4 tries).
            int timeoutMs = 0;
            int tries = 0;
            // Where the system's servers are read from; empty means
            // /etc/resolv.conf. Tests point it at a file of their own.
            Data resolvConfPath;
            AfterSocketCreationFuncPtr socketFunc = nullptr;
      };

      AresDns(FdPollGrp& pollGrp, Options options);
      ~AresDns();
      AresDns(const AresDns&) = delete;
      AresDns& operator=(const AresDns&) = delete;

      // (Re)builds the channel from the options, using `servers` or, when
      // empty, the system's; the old one is then destroyed (its pending
      // queries are called back with ARES_EDESTRUCTION). An existing channel
      // stays when the system's servers are asked for and its configuration
      // cannot be read, and when no new channel can be made (given `servers`
      // are then set on it); otherwise a failure is returned as the c-ares
      // status and there is no channel.
      int init(const NameserverList& servers);
      bool hasChannel() const { return mChannel != nullptr; }
      // Destroys the channel (pending queries get ARES_EDESTRUCTION).
      void destroy() { destroyChannel(); }

      // Class IN, no search domains. False (and no callback) without a channel.
      bool query(const Data& name, std::uint16_t type, Callback callback, void* arg);

      // Ends queries whose time is up.
      void processTimeouts();
      // Until the next query times out; nullopt when none is pending.
      std::optional<std::uint64_t> msTillNextTimeout() const;

      // True when the system's servers differ from the channel's (count, or
      // family and address at any position), or cannot be read (also a
      // configuration file that exists but cannot be read).
      bool checkDnsChange();

      NameserverList servers() const;
      static Data statusText(int status);

   private:
      static void onSocketState(void* data, int fd, int readable, int writable);
      static int onSocketCreated(int fd, int type, void* data);
      void processSocket(int fd, FdPollEventMask mask);
      int makeChannel(ares_channeldata** channel, bool withSockets);
      void destroyChannel();
      static int setServers(ares_channeldata* channel, const NameserverList& servers);
      std::string resolvConfPath() const;
      // The file exists and cannot be read (permissions, not a file).
      bool resolvConfUnreadable() const;

      FdPollGrp& mPollGrp;
      const Options mOptions;
      ares_channeldata* mChannel = nullptr;
      std::map<int, FdPollItemHandle> mSockets;
};

} // namespace resip
