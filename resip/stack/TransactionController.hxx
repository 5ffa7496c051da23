#pragma once

#include "resip/rutil/AsyncProcessHandler.hxx"
#include "resip/rutil/Data.hxx"
#include "resip/rutil/FdPollGrp.hxx"
#include "resip/rutil/Fifo.hxx"
#include "resip/rutil/GenericTimerQueue.hxx"
#include "resip/rutil/Timer.hxx"
#include "resip/stack/BlockPool.hxx"
#include "resip/stack/Limits.hxx"
#include "resip/stack/Message.hxx"
#include "resip/stack/RawRequest.hxx"
#include "resip/stack/TransactionTimer.hxx"
#include "resip/stack/Transport.hxx"
#include "resip/stack/TransportSelector.hxx"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace resip
{

class ClientInviteTransaction;
class DetermineSourceInterface;
class SourceInterfaceQuery;
class SipMessage;
class TransactionState;
class TransactionUser;
class Transport;

// The transaction layer. One queue takes everything for the stack thread:
// messages from the transports, messages the TUs send, transport failures,
// and work other threads hand over (TU registration, new transports,
// cancels). process() drains it and fires due transaction timers.
//
// Matching: client transactions by top Via branch and CSeq method; server
// transactions by branch, sent-by and method (an ACK joins its INVITE, a
// CANCEL is a transaction of its own), and requests whose branch lacks the
// RFC 3261 cookie by Request-URI, To tag, From tag, Call-ID, CSeq and top
// Via (RFC 3261 17.2.3).
//
// Answered here: 100 Trying to every INVITE, ACK to every non-2xx final
// response of a client INVITE, 200 to a CANCEL that matches an INVITE (the
// TU is told while the INVITE is unanswered) and 481 to any other, 482 to a
// merged request, 400 and 505 to malformed requests, 503 (Retry-After: 5)
// when too many server transactions wait for their TU, and 503 to requests
// that no TU takes.
//
// Overload: a new request outside any dialog whose TU's queue is beyond its
// admission bounds (TransactionUser::Admission) is answered 503 with
// Retry-After statelessly, before a transaction is made: the TU never sees
// it, and the To tag is derived from the request so that retransmissions
// get the same answer and the ACK to it is absorbed here. In-dialog
// requests, ACK, CANCEL and responses always go through; retransmissions of
// a request already taken on are absorbed by its transaction, and copies of
// a refused one are refused again for 64*T1 even once there is room. The
// time a datagram waited in the socket before it was read counts toward the
// TU's delay bound, and a new INVITE older than Timer B is dropped unanswered. The TU gets a locally generated 408 on Timer B/F and a
// 503 on a transport failure.
class TransactionController : private Transport::EarlyScreen
{
   public:
      using Clock = std::function<std::uint64_t()>;

      struct Options
      {
            // Monotonic milliseconds; tests pass a fake clock.
            Clock clock = &Timer::getTimeMs;
            TimerValues timers;
            // Wakes the stack thread when another thread queues work.
            AsyncProcessHandler* wake = nullptr;
            // Receives the transports' sockets (may be null in tests).
            FdPollGrp* pollGrp = nullptr;
            // Server transactions waiting for their TU's final response;
            // beyond it new requests get 503 with Retry-After.
            std::size_t maxPendingServerTransactions = Limits::MaxServerTransactions;
      };

      explicit TransactionController(Options options);
      ~TransactionController() override;
      TransactionController(const TransactionController&) = delete;
      TransactionController& operator=(const TransactionController&) = delete;

      // --- any thread ---
      // A request or response from `tu`. Requests without a branch get one.
      void send(std::unique_ptr<SipMessage> msg, TransactionUser* tu);
      void registerTransactionUser(TransactionUser& tu);
      // Confirmed by a TransactionUserMessage in the TU's queue; from then
      // on the stack delivers nothing to it.
      void requestTransactionUserShutdown(TransactionUser& tu);
      // The transport must be bound; the stack thread takes it over.
      void addTransport(std::unique_ptr<Transport> transport);
      // Takes the transport out of service and shuts it down (its
      // connections close); once it has finished it is deleted and
      // `completion` (may be null) goes to its TU (getTransactionUser).
      void removeTransport(unsigned int key, std::unique_ptr<Message> completion);
      // Closes the stream connections of the transport, keeping its
      // listener, then delivers `completion` likewise.
      void closeTcpConnections(unsigned int key, std::unique_ptr<Message> completion);
      // CANCEL for the client INVITE transaction `tid`, held back until it
      // has a provisional response; nothing when it is unknown or final.
      void cancelClientInviteTransaction(const Data& tid, std::vector<Data> reasons);
      // Bytes written as they are on a flow (the CRLF keep-alive).
      void sendRaw(const Tuple& flow, const Data& bytes);
      // The local address towards the query's target; the query completes
      // on the stack thread, or is dropped when nothing can be found.
      void determineSourceInterface(std::unique_ptr<SourceInterfaceQuery> query);
      // Transports post here.
      Fifo<Message>& fifo() { return mFifo; }
      void post(std::unique_ptr<Message> msg);

      // --- stack thread ---
      void process();
      // 0 when work waits, nullopt when nothing waits on time.
      std::optional<std::uint64_t> getTimeTillNextProcessMS() const;
      bool isRegistered(const TransactionUser* tu) const;
      TransportSelector& transportSelector() { return mSelector; }
      std::uint64_t now() const { return mOptions.clock(); }
      const TimerValues& timers() const { return mOptions.timers; }

      std::size_t transactionCount() const { return mTransactions.size(); }
      // Server transactions waiting for their TU's final response.
      std::size_t pendingServerTransactions() const { return mPending.load(); }
      // New requests answered 503 for overload so far (any thread).
      std::uint64_t refusedRequests() const { return mRefused.load(std::memory_order_relaxed); }
      // New INVITEs dropped unanswered because they were stale (any thread).
      std::uint64_t droppedStaleRequests() const { return mDroppedStale.load(std::memory_order_relaxed); }
      // Received requests read before their parse to be judged (any thread):
      // none while nothing could be refused.
      std::uint64_t screenedRequests() const { return mScreened.load(std::memory_order_relaxed); }

      // A source lookup waiting for DNS goes back into the queue.
      void resumeSourceLookup(DetermineSourceInterface& lookup);

   private:
      friend class TransactionState;
      friend class ClientInviteTransaction;
      class Task;
      class FunctionTask;
      class AddTransportTask;
      class TransportControlTask;
      class ResponseLookup;

      struct RemovedTransport
      {
            std::unique_ptr<Transport> transport;
            std::unique_ptr<Message> completion;
      };
      void removeTransportNow(unsigned int key, std::unique_ptr<Message> completion);
      void closeTcpConnectionsNow(unsigned int key, std::unique_ptr<Message> completion);
      void reapRemovedTransports();
      void postCompletion(std::unique_ptr<Message> completion);
      void deliverCompletion(std::unique_ptr<Message> completion);

      void queueTask(std::function<void(TransactionController&)> fn);
      void dispatch(std::unique_ptr<Message> msg);
      void fromWire(std::unique_ptr<SipMessage> msg);
      void fromTu(std::unique_ptr<SipMessage> msg);
      void receivedRequest(std::unique_ptr<SipMessage> msg);
      void receivedAck(std::unique_ptr<SipMessage> msg);
      void receivedCancel(std::unique_ptr<SipMessage> msg);
      void receivedResponse(std::unique_ptr<SipMessage> msg);
      void newServerTransaction(std::unique_ptr<SipMessage> msg, Data key);
      void sentRequest(std::unique_ptr<SipMessage> msg, TransactionUser* tu);
      void sentCancel(std::unique_ptr<SipMessage> msg, TransactionUser* tu);
      void sentResponse(std::unique_ptr<SipMessage> msg);
      void broadcast(std::unique_ptr<Message> msg);
      void removeTransactionUser(TransactionUser* tu);

      // Stateless sends: a response built here, and messages no transaction
      // keeps (ACK to a 2xx, responses after their transaction ended).
      void respondStatelessly(const SipMessage& request, int code, const Data& reason = Data::Empty);
      void sendStatelessly(SipMessage& msg);
      // A response with no source whose top Via sent-by is a host name (no
      // received): resolved through DNS, then sent to the first target that
      // takes it. False (msg untouched) when it is not such a response.
      bool resolveResponse(std::unique_ptr<SipMessage>& msg);
      TransactionUser* selectTransactionUser(const SipMessage& request) const;
      // The stateless 503 with Retry-After to a request we have no room for.
      void refuseForOverload(const SipMessage& request, std::uint32_t retryAfterSeconds, const char* why);
      // Received bytes of a new request judged before any parse: true when
      // refused (its 503 written from the bytes and sent) or dropped.
      bool screen(Transport& transport, std::string_view bytes, const Tuple& source,
                  std::uint64_t receivedAt) override;
      // Cheap: whether a request that waited `waitedMs` could be refused now
      // (t: the time now).
      bool mayRefuseEarly(const TransactionUser& tu, std::uint64_t waitedMs, std::uint64_t t);
      void refuseEarly(const RawRequest& request, std::uint64_t requestHash, std::uint64_t t, Transport& transport,
                       const Tuple& source, std::uint32_t retryAfterSeconds, const char* why);
      // t: the time now.
      bool refusalLogDue(std::uint64_t t) const;
      // `what`, then `more` after a blank when there is more.
      void logRefusal(const char* why, std::string_view what, std::string_view more = {});
      // The To tag of a stateless answer: the same for every copy of the
      // request and for its ACK.
      Data statelessTag(const SipMessage& msg) const;
      Data statelessTag(std::uint64_t requestHash) const;
      static constexpr std::size_t StatelessTagHexDigits = 12;
      static constexpr std::size_t StatelessTagMaxSize = 32;
      // The same written into `buffer`, for the screen (no allocation).
      std::string_view statelessTag(std::uint64_t requestHash, char (&buffer)[StatelessTagMaxSize]) const;
      // The text of a source address; the last one is kept, as under load
      // most datagrams come from the few addresses of the peers.
      std::string_view addressText(const Tuple& source);
      bool isAckToRefusal(const SipMessage& ack) const;
      // What a request and its copies share (From tag, Call-ID, CSeq number).
      std::uint64_t requestHash(const SipMessage& msg) const;
      std::uint64_t requestHash(std::string_view fromTag, std::string_view callId, std::uint32_t sequence) const;
      // t: the time now.
      void rememberRefusal(std::uint64_t requestHash, std::uint64_t t);
      bool wasRefused(std::uint64_t requestHash, std::uint64_t t);
      // New requests the screen let through, until their transaction is
      // made: copies behind them are not judged again.
      void rememberAdmitted(std::uint64_t requestHash);
      bool takeAdmitted(std::uint64_t requestHash);
      // A new INVITE that arrived too long ago to be worth an answer.
      void dropStale(const Data& what, std::uint64_t waitedMs);

      // For transactions.
      TransactionState& insert(std::unique_ptr<TransactionState> tx);
      // Points `key` at `tx`, taking the place of any other holder.
      void enter(std::unordered_map<std::string_view, TransactionState*, std::hash<std::string_view>,
                                    std::equal_to<std::string_view>,
                                    PoolAllocator<std::pair<const std::string_view, TransactionState*>>>& map,
                 const Data& key, TransactionState& tx);
      GenericTimerQueue<TransactionTimer>::Id addTimer(std::uint64_t serial, TransactionTimer::Type type,
                                                       std::uint64_t ms);
      void cancelTimer(GenericTimerQueue<TransactionTimer>::Id id) { mTimers.cancel(id); }
      void terminated(TransactionState& tx);
      // A client transaction's request got a new branch: it is found under
      // the new key, and under the old ones for a CANCEL.
      void rekey(TransactionState& tx);
      void notePending(TransactionState& tx, bool pending);
      void deliver(TransactionUser* tu, std::unique_ptr<Message> msg);
      std::uint64_t nextSerial() { return ++mLastSerial; }
      // A CANCEL for `invite` goes out now, to the INVITE's target.
      void startCancel(ClientInviteTransaction& invite, std::unique_ptr<SipMessage> cancel);
      void sweep();
      void fire(const TransactionTimer& timer);

      Options mOptions;
      Fifo<Message> mFifo;
      TransportSelector mSelector;
      GenericTimerQueue<TransactionTimer> mTimers;
      std::vector<TransactionUser*> mTransactionUsers;

      std::uint64_t mLastSerial = 0;
      template <class K, class V>
      using PooledMap = std::unordered_map<K, V, std::hash<K>, std::equal_to<K>, PoolAllocator<std::pair<const K, V>>>;
      PooledMap<std::uint64_t, std::unique_ptr<TransactionState>> mTransactions;
      // Keys view the bytes their transaction keeps (TransactionState's
      // keys), so an entry costs no copy of its key.
      using KeyMap = PooledMap<std::string_view, TransactionState*>;
      KeyMap mClientTransactions;
      KeyMap mServerTransactions;
      KeyMap mServerResponseKeys;
      KeyMap mMergeKeys;
      // Lookups build their key here.
      std::string mKeyBuffer;
      std::vector<std::uint64_t> mDoomed;
      std::vector<std::uint64_t> mSweeping;
      std::unordered_map<const DetermineSourceInterface*, std::unique_ptr<DetermineSourceInterface>> mSourceLookups;
      std::vector<RemovedTransport> mRemovedTransports;
      // Responses waiting for DNS on their Via's sent-by host.
      std::unordered_map<const ResponseLookup*, std::unique_ptr<ResponseLookup>> mResponseLookups;
      // Read by other threads (load reports, tests).
      std::atomic<std::size_t> mPending{0};
      std::atomic<std::uint64_t> mRefused{0};
      const Data mStatelessTagPrefix;
      // Refusals are logged once per interval, not one line each.
      std::uint64_t mLastRefusalLog = 0;
      std::uint64_t mRefusedAtLastLog = 0;
      std::atomic<std::uint64_t> mDroppedStale{0};
      std::uint64_t mLastStaleLog = 0;
      std::uint64_t mStaleAtLastLog = 0;
      // Requests refused lately: their copies get the same answer.
      RefusalTable mRefusals{Limits::MaxRememberedRefusals, Limits::RefusalMemoryMs};
      std::deque<std::uint64_t> mAdmittedOrder;
      std::unordered_set<std::uint64_t> mAdmittedHashes;
      Data mEarlyAnswer; // reused for every refusal written early
      GenericIPAddress mLastAddress;
      Data mLastAddressText;
      std::atomic<std::uint64_t> mScreened{0};
      bool mScreening = false;
      // Queued messages that may be requests let through unread before the
      // screen came on: until they are dispatched, a copy of one of them
      // cannot be told from a new request and is judged after its parse.
      std::size_t mUnscreenedAhead = 0;
};

} // namespace resip
