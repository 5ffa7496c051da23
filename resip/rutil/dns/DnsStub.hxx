#pragma once

#include "resip/rutil/AsyncProcessHandler.hxx"
#include "resip/rutil/BaseException.hxx"
#include "resip/rutil/Data.hxx"
#include "resip/rutil/FdPollGrp.hxx"
#include "resip/rutil/Fifo.hxx"
#include "resip/rutil/Socket.hxx"
#include "resip/rutil/dns/AresDns.hxx"
#include "resip/rutil/dns/DnsCache.hxx"
#include "resip/rutil/dns/DnsResultSink.hxx"
#include "resip/rutil/dns/DnsType.hxx"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace resip
{

// The stack's DNS: NAPTR, SRV, A, AAAA and CNAME lookups through one c-ares
// channel, with a bounded TTL cache. It runs on the stack thread: lookup(),
// cancel() and process() are called there, and results reach sinks only
// from process(). Other threads change it through queued commands
// (reloadDnsServers, setDnsSrvEnabled), which wake the stack thread through
// the handler given at construction.
//
// The stack thread's loop: waitAndProcess() on the poll group for at most
// getTimeTillNextProcessMS(), then process().
class DnsStub
{
   public:
      using NameserverList = AresDns::NameserverList;

      class DnsStubException : public BaseException
      {
         public:
            using BaseException::BaseException;
            const char* name() const noexcept override { return "DnsStubException"; }
      };

      struct Options
      {
            AresDns::Options resolver;
            // The stack's limits: 1024 entries, TTLs capped at one hour.
            std::size_t maxCacheEntries = 1024;
            std::uint32_t maxTtlSeconds = 3600;
            // Milliseconds, monotonic; tests inject their own.
            std::function<std::uint64_t()> clock;
      };

      // Work handed from any thread to the stack thread.
      class Command
      {
         public:
            virtual ~Command() = default;
            virtual void execute(DnsStub& stub) = 0;
      };

      // Re-reads or replaces the servers, then tells `handler` (not owned,
      // may be null) in every case.
      class ReloadDnsServersCommand : public Command
      {
         public:
            ReloadDnsServersCommand(AsyncProcessHandler* handler, NameserverList servers)
               : mHandler(handler), mServers(std::move(servers))
            {
            }
            void execute(DnsStub& stub) override { stub.doReloadDnsServers(mServers, mHandler); }

         private:
            AsyncProcessHandler* mHandler;
            NameserverList mServers;
      };

      class SetDnsSrvEnabledCommand : public Command
      {
         public:
            explicit SetDnsSrvEnabledCommand(bool enabled) : mEnabled(enabled) {}
            void execute(DnsStub& stub) override { stub.doSetDnsSrvEnabled(mEnabled); }

         private:
            bool mEnabled;
      };

      // `servers` empty: the system's. `asyncProcessHandler` (may be null)
      // wakes the stack thread when a command is queued. Throws
      // DnsStubException when the resolver cannot be set up.
      DnsStub(const NameserverList& servers, AfterSocketCreationFuncPtr socketFunc,
              AsyncProcessHandler* asyncProcessHandler, FdPollGrp& pollGrp);
      DnsStub(const NameserverList& servers, AfterSocketCreationFuncPtr socketFunc,
              AsyncProcessHandler* asyncProcessHandler, FdPollGrp& pollGrp, Options options);
      // Pending lookups end without results.
      ~DnsStub();
      DnsStub(const DnsStub&) = delete;
      DnsStub& operator=(const DnsStub&) = delete;

      // --- stack thread ---
      // Every call brings the sink exactly one result (unless cancelled),
      // at the earliest in the next process(). Only A, AAAA, SRV, NAPTR and
      // CNAME are looked up; other types give BadName. Equal lookups in
      // flight share one query.
      void lookup(DnsType type, const Data& name, DnsResultSink* sink);
      // No result reaches `sink` after this, even one already due.
      void cancel(DnsResultSink* sink);
      // Runs queued commands, expires timed-out queries, delivers results.
      void process();
      // 0 when process() has work now; nullopt when nothing waits on time.
      std::optional<std::uint64_t> getTimeTillNextProcessMS() const;
      bool isDnsSrvEnabled() const { return mSrvEnabled; }
      void clearDnsCache() { mCache.clear(); }
      // The servers in use (port 0: 53).
      NameserverList servers() const { return mDns.servers(); }

      // --- any thread ---
      void queueCommand(std::unique_ptr<Command> command);
      void reloadDnsServers(AsyncProcessHandler* handler, const NameserverList& servers);
      // While off, SRV records are discarded: SRV lookups answer NoData.
      // Takes effect when process() runs the command.
      void setDnsSrvEnabled(bool enabled);
      // Kept for callers that read them back; no ENUM lookups are made.
      void setEnumSuffixes(const std::vector<Data>& suffixes);
      std::vector<Data> getEnumSuffixes() const;

   private:
      struct Query
      {
            DnsStub* stub;
            std::uint64_t id;
            DnsType type;
            Data name;
            Data key;
            std::vector<DnsResultSink*> sinks;
            bool reissue = false;
      };
      struct Completion
      {
            std::uint64_t id;
            int status;
            std::vector<unsigned char> answer;
      };
      struct Delivery
      {
            DnsResultSink* sink;
            DnsType type;
            Data name;
            std::shared_ptr<const DnsCache::Answer> answer;
      };

      static std::shared_ptr<const DnsCache::Answer> srvDisabled();
      static void onAresResult(void* arg, int status, int timeouts, unsigned char* abuf, int alen);
      void doReloadDnsServers(const NameserverList& servers, AsyncProcessHandler* handler);
      void doSetDnsSrvEnabled(bool enabled);
      void issue(Query& query);
      void complete(const Completion& done);
      std::pair<std::shared_ptr<const DnsCache::Answer>, std::uint32_t> readAnswer(const Query& query,
                                                                                   const Completion& done) const;
      void deliver(const Delivery& delivery);
      std::uint64_t now() const { return mClock(); }

      AsyncProcessHandler* mAsyncProcessHandler;
      const Options mOptions;
      std::function<std::uint64_t()> mClock;
      DnsCache mCache;
      bool mSrvEnabled = true;
      bool mReinitialising = false;
      bool mDestroying = false;

      Fifo<Command> mCommands;
      mutable std::mutex mEnumMutex;
      std::vector<Data> mEnumSuffixes;

      std::uint64_t mNextQueryId = 1;
      std::map<std::uint64_t, Query> mPending;
      std::map<std::pair<DnsType, Data>, std::uint64_t> mPendingByKey;
      std::vector<Completion> mCompletions;
      std::deque<Delivery> mDeliveries;
      std::vector<Delivery> mDelivering;

      // Last: destroyed first, while the queries its callbacks name exist.
      AresDns mDns;
};

} // namespace resip
