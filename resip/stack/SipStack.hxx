#pragma once

#include "resip/rutil/AsyncProcessHandler.hxx"
#include "resip/rutil/Data.hxx"
#include "resip/rutil/EventThreadInterruptor.hxx"
#include "resip/rutil/FdPollGrp.hxx"
#include "resip/rutil/LockedTimerQueue.hxx"
#include "resip/rutil/Socket.hxx"
#include "resip/rutil/TransportType.hxx"
#include "resip/rutil/Tuple.hxx"
#include "resip/rutil/dns/DnsStub.hxx"
#include "resip/stack/Message.hxx"
#include "resip/stack/ssl/SecurityTypes.hxx"
#include "resip/stack/TransactionController.hxx"
#include "resip/stack/TransactionTimer.hxx"
#include "resip/stack/Transport.hxx"
#include "resip/stack/TransportFlags.hxx"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace resip
{

class Compression;
class Security;
class SipMessage;
class SourceInterfaceQuery;
class TransactionUser;
class WsConnectionValidator;
class WsCookieContextFactory;

// The SIP stack: transports, transactions, DNS and the application timer
// queue, all run by one thread (EventStackThread) that sleeps in the poll
// group. Other threads hand work over through thread-safe calls: send,
// post, addTransport, TU registration.
class SipStack
{
   public:
      struct Options
      {
            Security* security = nullptr;
            // Name servers; empty: the system's.
            DnsStub::NameserverList nameservers;
            // Wakes the stack thread (the EventThreadInterruptor of its poll
            // group); null with a null poll group: the stack makes both.
            AsyncProcessHandler* asyncProcessHandler = nullptr;
            AfterSocketCreationFuncPtr socketFunc = nullptr;
            FdPollGrp* pollGrp = nullptr;
            // Monotonic milliseconds for transaction and application timers;
            // empty: Timer::getTimeMs. Tests pass a fake clock.
            std::function<std::uint64_t()> clock;
            TimerValues timers;
            DnsStub::Options dns;
      };

      // `stateless` must be false and `compression` null: neither mode
      // exists. The poll group and handler must be the ones the
      // EventStackThread runs.
      SipStack(Security* security = nullptr, const DnsStub::NameserverList& nameservers = {},
               AsyncProcessHandler* handler = nullptr, bool stateless = false,
               AfterSocketCreationFuncPtr socketFunc = nullptr, Compression* compression = nullptr,
               FdPollGrp* pollGrp = nullptr);
      explicit SipStack(Options options);
      // The stack thread must have stopped.
      ~SipStack();
      SipStack(const SipStack&) = delete;
      SipStack& operator=(const SipStack&) = delete;

      // Creates and binds the transport on the caller's thread (a port in
      // use moves on to the next), then hands it to the stack thread. The
      // result is not owned; null with a level 3 log for a type this stack
      // cannot serve. Throws Transport::Exception when the socket cannot be
      // used. transportKey 0: the stack picks one.
      Transport* addTransport(TransportType protocol, int port = 0, IpVersion version = V4,
                              StunSetting stun = StunDisabled, const Data& ipInterface = Data::Empty,
                              const Data& sipDomainName = Data::Empty,
                              const Data& privateKeyPassPhrase = Data::Empty,
                              SecurityTypes::SSLType sslType = SecurityTypes::SSLv23,
                              unsigned int transportFlags = 0, const Data& certificateFilename = Data::Empty,
                              const Data& privateKeyFilename = Data::Empty,
                              SecurityTypes::TlsClientVerificationMode clientVerification = SecurityTypes::None,
                              bool useEmailAsSip = false,
                              std::shared_ptr<WsConnectionValidator> wsConnectionValidator = nullptr,
                              std::shared_ptr<WsCookieContextFactory> wsCookieContextFactory = nullptr,
                              const Data& netNs = Data::Empty, unsigned int transportKey = 0);
      // Any thread. False (with a log line, `completion` deleted) when no
      // transport has the key. Otherwise the transport leaves the stack at
      // once, its connections are closed on the stack thread, and when it is
      // gone `completion` (may be null) is delivered to its TU
      // (Message::getTransactionUser).
      bool removeTransport(unsigned int transportKey, std::unique_ptr<Message> completion = nullptr);
      // Any thread: closes every stream connection of the transport (its
      // listener stays), then delivers `completion` like removeTransport.
      void closeTcpConnTransport(unsigned int transportKey, std::unique_ptr<Message> completion = nullptr);
      // Any thread: the transports added so far, by key.
      Transport* findTransport(unsigned int key) const;

      // Requests start a client transaction (ACK goes out as it is); a
      // response goes through its server transaction. Responses and local
      // failures (408, 503) reach `tu`.
      void send(std::unique_ptr<SipMessage> msg, TransactionUser* tu = nullptr);
      // As send, to a fixed destination (a flow); its key picks the transport.
      void sendTo(std::unique_ptr<SipMessage> msg, const Tuple& destination, TransactionUser* tu = nullptr);

      // Bytes written as they are on a flow (the CRLF keep-alive) by the
      // stack thread; nothing when the flow's transport is gone.
      void sendRaw(const Tuple& flow, const Data& bytes);
      // A copy of `message` (clone) reaches `tu`'s queue `ms` from now; the
      // stack thread delivers it, while it runs. A message whose clone is
      // null is refused.
      void post(const ApplicationMessage& message, unsigned int ms, TransactionUser* tu);
      // Seconds, truncated to whole milliseconds; below 0 counts as 0.
      void post(const ApplicationMessage& message, double seconds, TransactionUser* tu);
      // The stack's clock, monotonic ms (any thread).
      std::uint64_t nowMs() const { return mClock(); }
      // Posted messages still waiting for their time (any thread).
      std::size_t pendingDelayedMessages() const { return mAppTimers.size(); }

      // Before the TU gets messages: it takes the stack's clock.
      void registerTransactionUser(TransactionUser& tu);
      // New requests answered 503 for overload so far, for any TU (any thread).
      std::uint64_t refusedRequests() const;
      // New INVITEs dropped unanswered for their age so far (any thread).
      std::uint64_t droppedStaleRequests() const;
      // Confirmed by a TransactionUserMessage in the TU's queue.
      void requestTransactionUserShutdown(TransactionUser& tu);

      // CANCEL for a client INVITE transaction, sent once it has a
      // provisional response; a no-op for unknown or final transactions.
      // `reasons` become Reason headers.
      void cancelClientInviteTransaction(const Data& tid, const std::vector<Data>* reasons = nullptr);

      // Every transport, later ones included.
      void setTransportSipMessageLoggingHandler(std::shared_ptr<Transport::SipMessageLoggingHandler> handler);

      // The local address the stack sends from towards the query's target
      // (resolved when it is a name); the query completes on the stack
      // thread. A target that cannot be reached drops it unanswered.
      void determineSourceInterface(std::unique_ptr<SourceInterfaceQuery> query);

      void setDnsSrvEnabled(bool enabled);
      void reloadDnsServers(AsyncProcessHandler* handler, const DnsStub::NameserverList& servers);
      // Stored only.
      void setEnumSuffixes(const std::vector<Data>& suffixes);
      void setStatisticsManagerEnabled(bool enabled) { mStatisticsEnabled = enabled; }
      bool statisticsManagerEnabled() const { return mStatisticsEnabled; }

      // Refuses further sends; the owner then stops the stack thread.
      void shutdown();

      Security* getSecurity() const { return mSecurity; }

      // --- stack thread ---
      // One round after a wake-up: the controller's queue and timers, due
      // application messages, DNS.
      void process();
      // Milliseconds the loop may sleep; -1: until woken.
      int getTimeTillNextProcessMS() const;
      FdPollGrp& getPollGrp() { return *mPollGrp; }
      AsyncProcessHandler* getAsyncProcessHandler() const { return mWake; }
      DnsStub& getDnsStub() { return *mDnsStub; }
      TransactionController& getTransactionController() { return *mController; }

   private:
      unsigned int assignKey(unsigned int wanted);
      std::unique_ptr<Transport> makeTransport(TransportType protocol, int port, IpVersion version,
                                               const Data& ipInterface, const Data& sipDomainName,
                                               const Data& privateKeyPassPhrase, unsigned int transportFlags,
                                               const Data& certificateFilename, const Data& privateKeyFilename,
                                               SecurityTypes::TlsClientVerificationMode clientVerification,
                                               unsigned int key);
      void loadTlsCredentials(const Data& domain, const Data& certificateFilename, const Data& privateKeyFilename,
                              const Data& passPhrase);

      Security* mSecurity;
      AfterSocketCreationFuncPtr mSocketFunc;
      std::function<std::uint64_t()> mClock;
      std::unique_ptr<FdPollGrp> mOwnedPollGrp;
      FdPollGrp* mPollGrp;
      std::unique_ptr<EventThreadInterruptor> mOwnedInterruptor;
      AsyncProcessHandler* mWake;
      std::unique_ptr<TransactionController> mController;
      std::unique_ptr<DnsStub> mDnsStub;
      LockedTimerQueue<std::unique_ptr<Message>> mAppTimers;

      mutable std::mutex mTransportMutex;
      std::map<unsigned int, Transport*> mTransports;
      unsigned int mNextKey = 1;

      std::atomic<bool> mShuttingDown{false};
      std::atomic<bool> mStatisticsEnabled{false};
      std::atomic<bool> mUnknownFlagsLogged{false};
};

} // namespace resip
