/*
 * Runs the transaction layer around one message queue: public calls post messages or tasks, and
 * process() works through them, fires timers and drives the transports. Messages find their
 * transaction through text keys built from the Via, the method and, for older peers, further
 * headers. A new request makes a transaction or is refused with a 503 that leaves no transaction
 * behind. Transactions that end are only noted, and sweep() deletes them between steps, so none
 * disappears while its own code runs. The key buffer is shared by nearly all lookups, so a key
 * must be copied before the next is built.
 */
#include "resip/stack/TransactionController.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/rutil/Random.hxx"
#include "resip/stack/ClientInviteTransaction.hxx"
#include "resip/stack/ClientNonInviteTransaction.hxx"
#include "resip/stack/ConnectionCorrupted.hxx"
#include "resip/stack/ConnectionTerminated.hxx"
#include "resip/stack/DetermineSourceInterface.hxx"
#include "resip/stack/DnsHandler.hxx"
#include "resip/stack/DnsResult.hxx"
#include "resip/stack/MessageFactory.hxx"
#include "resip/stack/RawRequest.hxx"
#include "resip/stack/ServerInviteTransaction.hxx"
#include "resip/stack/ServerNonInviteTransaction.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/TransactionUser.hxx"
#include "resip/stack/TransactionUserMessage.hxx"
#include "resip/stack/Transport.hxx"
#include "resip/stack/TransportFailure.hxx"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

namespace resip
{

// Work handed to the stack thread.
class TransactionController::Task : public Message
{
   public:
      // Called from dispatch() during process(), so it may use the controller's state directly. A
      // BaseException or std::exception it throws is logged there and ends only this task.
      virtual void run(TransactionController& controller) = 0;
      // Tasks are run and not broadcast, so broadcast() never asks one for a copy.
      std::unique_ptr<Message> clone() const override { return nullptr; }
      std::ostream& encode(std::ostream& os) const override { return encodeBrief(os); }
      std::ostream& encodeBrief(std::ostream& os) const override { return os << "ControllerTask"; }
};

// Carries any callable to the stack thread. std::function needs a copyable callable, so work that
// owns a unique_ptr has a task class of its own instead.
class TransactionController::FunctionTask : public TransactionController::Task
{
   public:
      explicit FunctionTask(std::function<void(TransactionController&)> fn) : mFn(std::move(fn)) {}
      void run(TransactionController& controller) override { mFn(controller); }

   private:
      std::function<void(TransactionController&)> mFn;
};

// Owns the transport while it waits in the queue. If the task is destroyed before it runs, the
// transport goes with it.
class TransactionController::AddTransportTask : public TransactionController::Task
{
   public:
      explicit AddTransportTask(std::unique_ptr<Transport> transport) : mTransport(std::move(transport)) {}
      void run(TransactionController& controller) override
      {
         // Moves the transport out, so a task can run only once.
         controller.mSelector.addTransport(std::move(mTransport));
      }

   private:
      std::unique_ptr<Transport> mTransport;
};

// Transport control with a completion message that goes to its own TU
// (getTransactionUser) once the work is done.
class TransactionController::TransportControlTask : public TransactionController::Task
{
   public:
      // Remove and CloseConnections do the work on the transport with the given key. Complete is
      // the second trip through the queue and carries nothing but the completion message.
      enum Kind
      {
         Remove,
         CloseConnections,
         Complete
      };

      // The key is not read for Complete, hence the plain 0.
      explicit TransportControlTask(std::unique_ptr<Message> completion)
         : mKind(Complete), mKey(0), mCompletion(std::move(completion))
      {
      }

      TransportControlTask(Kind kind, unsigned int key, std::unique_ptr<Message> completion)
         : mKind(kind), mKey(key), mCompletion(std::move(completion))
      {
      }
      void run(TransactionController& controller) override
      {
         switch (mKind)
         {
            case Remove: controller.removeTransportNow(mKey, std::move(mCompletion)); break;
            case CloseConnections: controller.closeTcpConnectionsNow(mKey, std::move(mCompletion)); break;
            case Complete: controller.deliverCompletion(std::move(mCompletion)); break;
         }
      }
      std::ostream& encodeBrief(std::ostream& os) const override
      {
         if (mKind == Remove) return os << "RemoveTransport: key=" << mKey;
         if (mKind == CloseConnections) return os << "CloseTcpConnTransport: " << mKey;
         return os << "TransportControlCompletion";
      }

   private:
      Kind mKind;
      unsigned int mKey;
      // May be null for Remove and CloseConnections, when the caller wants no notice. A Complete
      // task has one in any case, since postCompletion() makes none for null, and
      // deliverCompletion() relies on that.
      std::unique_ptr<Message> mCompletion;
};

namespace
{
// Messages taken from the queue per process() call, so sockets and timers
// get their turn under load.
constexpr int MaxMessagesPerRound = 4096;
// At most one log line per this many ms while requests are refused.
constexpr std::uint64_t RefusalLogSpacingMs = 1000;

const Data InviteMethod("INVITE");
const Data CancelMethod("CANCEL");

const Data& requestMethod(const SipMessage& msg)
{
   return msg.header(h_RequestLine).methodName();
}

// A missing tag and an empty one give the same result, and so the same key.
Data tagOf(const NameAddr& na)
{
   return na.exists(p_tag) ? na.param(p_tag) : Data::Empty;
}

// Returns a reference into the Via, so the result must not outlive it.
const Data& branchOf(const Via& via)
{
   return via.exists(p_branch) ? via.param(p_branch) : Data::Empty;
}

// Keys are built in a buffer the caller reuses: one is made for every
// message, and only a new transaction keeps its own copy.
class KeyBuilder
{
   public:
      // Starts by clearing the buffer, which ends the life of every view of a key built there
      // before. Whoever needs two keys at once has to copy the first.
      explicit KeyBuilder(std::string& buffer) : mKey(buffer) { mKey.clear(); }
      KeyBuilder& add(std::string_view part)
      {
         // Parts are joined with a bar: branch "z9hG4bKa" and method "INVITE" give
         // "z9hG4bKa|INVITE". No bar is written while the buffer is still empty, so an empty first
         // part leaves no trace.
         if (!mKey.empty()) mKey += '|';
         mKey += part;
         return *this;
      }
      KeyBuilder& add(const Data& part) { return add(part.view()); }
      KeyBuilder& add(std::uint32_t n)
      {
         // A 32-bit number has at most 10 digits, so the conversion cannot run out of room.
         char digits[16];
         const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
         return add(std::string_view(digits, static_cast<std::size_t>(end - digits)));
      }
      // host:port of a Via, host in lower case.
      KeyBuilder& sentBy(const Via& via)
      {
         add(via.sentHost());
         // Lower-cases only the host just appended, in the buffer itself, so that "Example.COM"
         // and "example.com" find the same transaction while the branch before it keeps its case.
         // A port of 0 is written as ":0" and stays different from an explicit ":5060".
         for (std::size_t i = mKey.size() - via.sentHost().size(); i < mKey.size(); ++i)
         {
            if (mKey[i] >= 'A' && mKey[i] <= 'Z') mKey[i] = static_cast<char>(mKey[i] - 'A' + 'a');
         }
         char digits[16];
         const auto end = std::to_chars(digits, digits + sizeof digits, via.sentPort()).ptr;
         mKey += ':';
         mKey.append(digits, static_cast<std::size_t>(end - digits));
         return *this;
      }
      std::string_view view() const { return mKey; }

   private:
      std::string& mKey;
};

// The method keeps a CANCEL apart from the INVITE whose branch it shares: "z9hG4bK1|INVITE" and
// "z9hG4bK1|CANCEL" are two entries.
std::string_view clientKey(std::string& buffer, const Data& branch, const Data& method)
{
   return KeyBuilder(buffer).add(branch).add(method).view();
}

// RFC 3261 17.2.3, with the cookie: branch, sent-by and method.
std::string_view cookieKey(std::string& buffer, const Via& via, const Data& method)
{
   return KeyBuilder(buffer).add(branchOf(via)).sentBy(via).add(method).view();
}

// RFC 3261 17.2.3. `method` is the transaction's (INVITE for an ACK, or
// when a CANCEL looks for its INVITE); `toTag` replaces the request's.
std::string_view serverKey(std::string& buffer, const SipMessage& request, const Data& method,
                           const Data* toTag = nullptr)
{
   const Via& via = request.header(h_Vias).front();
   if (via.hasMagicCookie()) return cookieKey(buffer, via, method);
   KeyBuilder key(buffer);
   // The leading "~" keeps these keys apart from cookie keys, which begin with the branch and so
   // with "z9hG4bK". Without the cookie a branch need not be unique, so the URI, tags, Call-ID and
   // CSeq number have to tell transactions apart.
   key.add(std::string_view("~")).add(request.header(h_RequestLine).uri().toString());
   // The To tag counts only in this form of the key. receivedAck() passes an empty one to find an
   // INVITE that had none.
   key.add(toTag ? *toTag : tagOf(request.header(h_To)));
   key.add(tagOf(request.header(h_From))).add(request.header(h_CallId).value());
   key.add(request.header(h_CSeq).sequence()).add(method).sentBy(via).add(branchOf(via));
   return key.view();
}

// What a TU's response shares with a request whose branch lacks the cookie.
std::string_view responseKey(std::string& buffer, const SipMessage& msg, const Data& method)
{
   const Via& via = msg.header(h_Vias).front();
   KeyBuilder key(buffer);
   // Leaves out the request URI, which a response does not carry, and the To tag, which the
   // response may have gained since the request. The "~r" prefix marks the different make-up of
   // these keys, which have a map of their own.
   key.add(std::string_view("~r")).add(tagOf(msg.header(h_From))).add(msg.header(h_CallId).value());
   key.add(msg.header(h_CSeq).sequence()).add(method).sentBy(via).add(branchOf(via));
   return key.view();
}

// What the same request on another path shares.
std::string_view mergeKeyOf(std::string& buffer, std::string_view fromTag, std::string_view callId,
                          std::uint32_t sequence, std::string_view method)
{
   // Holds nothing from the Via, since that is what differs between two paths. The same From tag,
   // Call-ID, CSeq number and method under another server key means a merged request.
   return KeyBuilder(buffer).add(fromTag).add(callId).add(sequence).add(method).view();
}

// What fromWire() does with a request: Accept goes on, Drop gets no answer, and the other three
// become 400, 505 and 414, except for an ACK, which is never answered.
enum class Verdict
{
   Accept,
   Drop,
   BadRequest,
   BadVersion,
   UriTooLong
};

// Checks in the order of what an answer needs. Without a readable top Via there is nowhere to send
// one, so those faults come first and give Drop; later faults can still be answered with copied
// headers.
Verdict checkRequest(const SipMessage& msg)
{
   if (!msg.exists(h_Vias) || !msg.exists(h_From) || !msg.exists(h_To) || !msg.exists(h_CallId) ||
       !msg.exists(h_CSeq))
   {
      return Verdict::Drop;
   }
   try
   {
      if (msg.header(h_Vias).empty()) return Verdict::Drop;
      // Reading the value is the check: it is parsed on access, and a malformed one throws.
      msg.header(h_Vias).front();
   }
   catch (const ParseException&)
   {
      return Verdict::Drop;
   }
   // Tested ahead of the general fault below, which would otherwise turn the 414 into a 400.
   if (msg.wireFault() == SipMessage::WireFault::RequestUriTooLong) return Verdict::UriTooLong;
   if (msg.wireFault() != SipMessage::WireFault::None) return Verdict::BadRequest;
   if (!msg.header(h_RequestLine).getSipVersion().isEqualNoCase("SIP/2.0")) return Verdict::BadVersion;
   try
   {
      // These reads parse the headers that later code uses without a try of its own, such as the
      // key functions and makeResponse(). Whatever passes here can be read there.
      msg.header(h_From);
      msg.header(h_To);
      msg.header(h_CallId);
      const CSeqCategory& cseq = msg.header(h_CSeq);
      // An INVITE with "CSeq: 1 BYE" ends here. The keys take the method from the request line and
      // responses are matched by CSeq, so the two must agree.
      if (cseq.methodName() != requestMethod(msg)) return Verdict::BadRequest;
   }
   catch (const ParseException&)
   {
      return Verdict::BadRequest;
   }
   return Verdict::Accept;
}

// Must only be given responses, since it reads the status line. Every value receivedResponse()
// needs for its key is read here first, so a parse failure shows up as false and not as an
// exception later.
bool acceptableResponse(const SipMessage& msg)
{
   try
   {
      if (msg.wireFault() != SipMessage::WireFault::None) return false;
      // RFC 3261 8.1.3.3: more than one Via means it was not meant for us.
      if (!msg.exists(h_Vias) || msg.header(h_Vias).size() != 1 || !msg.exists(h_CSeq)) return false;
      msg.header(h_Vias).front();
      msg.header(h_CSeq);
      return msg.header(h_StatusLine).getSipVersion().isEqualNoCase("SIP/2.0");
   }
   catch (const ParseException&)
   {
      return false;
   }
}

// A response to a request whose headers may not parse: Via, From, To,
// Call-ID and CSeq are copied as text; a To tag is added when To parses.
std::unique_ptr<SipMessage> makeRawResponse(const SipMessage& request, int code, const Data& reason)
{
   const Data text = request.encoded();
   const std::string_view s = text.view();
   Data out("SIP/2.0 " + Data(code) + " " + (reason.empty() ? MessageFactory::reasonPhrase(code) : reason) +
            "\r\n");
   // Finds the end of the request line, which is not copied. Without any line break the loop is
   // skipped and the response gets no copied headers.
   std::size_t pos = s.find("\r\n");
   // A repeated From, To, Call-ID or CSeq is answered with its first value.
   std::array<bool, Headers::MAX_HEADERS> copied{};
   while (pos != std::string_view::npos)
   {
      pos += 2;
      const std::size_t end = s.find("\r\n", pos);
      // An empty line ends the headers: there the next line break is found right at pos. Stopping
      // here keeps text in the body from being taken for a header.
      if (end == std::string_view::npos || end == pos) break;
      const std::string_view line = s.substr(pos, end - pos);
      const std::size_t colon = line.find(':');
      // A line without a colon gets an empty name instead of the whole line.
      std::string_view name = line.substr(0, colon == std::string_view::npos ? 0 : colon);
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
      const Headers::Type type = Headers::getType(name);
      switch (type)
      {
         case Headers::From:
         case Headers::To:
         case Headers::CallID:
         case Headers::CSeq:
            // Only the first of each is kept; a break here leaves the switch, and the walk goes on
            // with the next line.
            if (copied[type]) break;
            copied[type] = true;
            out += Data(line);
            out += "\r\n";
            break;
         case Headers::Via:
            // Every Via line is copied, in its order, because proxies on the way back each need
            // their own.
            out += Data(line);
            out += "\r\n";
            break;
         default: break;
      }
      pos = end;
   }
   // Ends the headers and declares an empty body, which completes the message for the parser
   // below.
   out += "Content-Length: 0\r\n\r\n";
   std::unique_ptr<SipMessage> response = SipMessage::make(out, false);
   if (!response) return nullptr;
   try
   {
      NameAddr& to = response->header(h_To);
      // A tag that came with the request is kept, since it names an existing dialog; only a
      // missing one is filled in.
      if (!to.exists(p_tag)) to.param(p_tag) = MessageFactory::computeTag();
   }
   catch (const ParseException&)
   {
      // A malformed To is echoed as it came.
   }
   return response;
}
} // namespace

// The selector and the timers are built from mOptions, so that member has to be initialised before
// them, and initialisation follows the order of declaration in the class. The tag prefix is drawn
// once, so tags made by this controller are recognised by it and not by another one.
TransactionController::TransactionController(Options options)
   : mOptions(std::move(options)), mSelector(mOptions.pollGrp), mTimers(mOptions.clock),
     mStatelessTagPrefix("sl" + Random::getRandomHex(3))
{
   // From here on the selector can offer received bytes to screen() before they are parsed.
   mSelector.setEarlyScreen(this);
}

TransactionController::~TransactionController() = default;

// Adds first and wakes second, so a thread woken by the notice finds the message in the queue. The
// wake handler is optional.
void TransactionController::post(std::unique_ptr<Message> msg)
{
   mFifo.add(std::move(msg));
   if (mOptions.wake) mOptions.wake->handleProcessNotification();
}

// The callable runs later, after the caller has returned. It must own copies of what it uses, or
// point at things that stay alive until then.
void TransactionController::queueTask(std::function<void(TransactionController&)> fn)
{
   post(std::make_unique<FunctionTask>(std::move(fn)));
}

void TransactionController::sendRaw(const Tuple& flow, const Data& bytes)
{
   // Copies the flow and the bytes for that reason. The serial 0 is what this class passes for
   // sends that belong to no transaction.
   queueTask([flow, bytes](TransactionController& c) { c.mSelector.retransmit(flow, bytes, 0); });
}

void TransactionController::send(std::unique_ptr<SipMessage> msg, TransactionUser* tu)
{
   if (!msg) return;
   // dispatch() picks fromWire() or fromTu() by this flag, so it is cleared for everything a TU
   // sends, including a message that once arrived from the network.
   msg->setFromWire(false);
   msg->setTransactionUser(tu);
   post(std::move(msg));
}

void TransactionController::registerTransactionUser(TransactionUser& tu)
{
   // Keeps the bare pointer, so the user must stay alive until its TransactionUserRemoved message
   // arrives. A second registration is ignored. The order of registration matters:
   // selectTransactionUser() takes the first user that claims a request.
   queueTask([user = &tu](TransactionController& c) {
      if (c.isRegistered(user)) return;
      c.mTransactionUsers.push_back(user);
      StackLog(LogLevel::Info, "transaction user " << user->name() << " registered");
   });
}

// Returns at once. The removal happens on the stack thread, and the user learns of it through a
// TransactionUserRemoved message.
void TransactionController::requestTransactionUserShutdown(TransactionUser& tu)
{
   queueTask([user = &tu](TransactionController& c) { c.removeTransactionUser(user); });
}

void TransactionController::addTransport(std::unique_ptr<Transport> transport)
{
   post(std::make_unique<AddTransportTask>(std::move(transport)));
}

void TransactionController::removeTransport(unsigned int key, std::unique_ptr<Message> completion)
{
   post(std::make_unique<TransportControlTask>(TransportControlTask::Remove, key, std::move(completion)));
}

void TransactionController::closeTcpConnections(unsigned int key, std::unique_ptr<Message> completion)
{
   post(std::make_unique<TransportControlTask>(TransportControlTask::CloseConnections, key, std::move(completion)));
}

// Adds to the queue without a wake-up. Its callers run inside process(), and
// getTimeTillNextProcessMS() returns 0 as long as the queue holds a message.
void TransactionController::postCompletion(std::unique_ptr<Message> completion)
{
   // Through the queue, so it reaches the TU after the ConnectionTerminated
   // messages the work produced.
   if (completion) mFifo.add(std::make_unique<TransportControlTask>(std::move(completion)));
}

void TransactionController::deliverCompletion(std::unique_ptr<Message> completion)
{
   // The user may have gone while the work was done, so the pointer is only compared with the list
   // and not followed until it is found there.
   TransactionUser* tu = completion->getTransactionUser();
   if (!isRegistered(tu))
   {
      StackLog(LogLevel::Detail, "completion for a transaction user that is gone: " << *completion);
      return;
   }
   deliver(tu, std::move(completion));
}

void TransactionController::removeTransportNow(unsigned int key, std::unique_ptr<Message> completion)
{
   StackLog(LogLevel::Info, "TransportSelector removeTransport key=" << key);
   // Takes the transport out of the selector first, so nothing new is routed to it while it shuts
   // down.
   std::unique_ptr<Transport> transport = mSelector.removeTransport(key);
   mSelector.forgetSourceInterfaces(key);
   if (!transport)
   {
      // An unknown key still gets its completion, so the caller is not left waiting.
      postCompletion(std::move(completion));
      return;
   }
   transport->shutdown();
   // Kept until it reports that it is finished, since a shutdown need not be complete on return.
   // The call below then reaps at once a transport that is already done.
   mRemovedTransports.push_back({std::move(transport), std::move(completion)});
   reapRemovedTransports();
}

void TransactionController::closeTcpConnectionsNow(unsigned int key, std::unique_ptr<Message> completion)
{
   if (Transport* t = mSelector.findTransportByKey(key)) t->closeTcpConnections();
   else StackLog(LogLevel::Info, "closeTcpConnections: no transport with key " << key);
   // Posted for an unknown key as well, after the log line.
   postCompletion(std::move(completion));
}

void TransactionController::reapRemovedTransports()
{
   for (auto it = mRemovedTransports.begin(); it != mRemovedTransports.end();)
   {
      // The selector no longer knows this transport, so it gets its processing time here.
      it->transport->process();
      if (!it->transport->isFinished())
      {
         ++it;
         continue;
      }
      // Leaves the poll group while it still exists, then is destroyed, and only then is the
      // completion posted. A TU that receives the completion can count on the transport being
      // gone.
      it->transport->unregisterFromPollGrp();
      it->transport.reset();
      postCompletion(std::move(it->completion));
      it = mRemovedTransports.erase(it);
   }
}

void TransactionController::cancelClientInviteTransaction(const Data& tid, std::vector<Data> reasons)
{
   queueTask([tid, reasons = std::move(reasons)](TransactionController& c) {
      // `tid` is the branch of the INVITE. The lookup runs on the stack thread, where the key
      // buffer belongs, and the transaction may have ended since the call was made.
      const auto it = c.mClientTransactions.find(clientKey(c.mKeyBuffer, tid, InviteMethod));
      if (it == c.mClientTransactions.end() || it->second->kind() != TransactionState::ClientInvite)
      {
         StackLog(LogLevel::Detail, "cancel for unknown INVITE transaction " << tid);
         return;
      }
      // The kind was checked above, which is what makes this cast valid.
      auto& invite = static_cast<ClientInviteTransaction&>(*it->second);
      std::unique_ptr<SipMessage> cancel = MessageFactory::makeCancel(invite.request());
      for (const Data& reason : reasons) cancel->addHeader("Reason", reason);
      invite.cancel(std::move(cancel));
   });
}

bool TransactionController::isRegistered(const TransactionUser* tu) const
{
   // Compares addresses only, so it can be asked about a user that no longer exists.
   return std::find(mTransactionUsers.begin(), mTransactionUsers.end(), tu) != mTransactionUsers.end();
}

void TransactionController::removeTransactionUser(TransactionUser* tu)
{
   const auto it = std::find(mTransactionUsers.begin(), mTransactionUsers.end(), tu);
   // A repeated request ends here, so the user is told of its removal only once per registration.
   if (it == mTransactionUsers.end()) return;
   mTransactionUsers.erase(it);
   for (auto& [serial, tx] : mTransactions)
   {
      if (tx->tu() != tu) continue;
      // Detached whether or not the transaction ends now: one that lives on must not keep a
      // pointer to the user.
      tx->detachTu();
      // Nobody is left to answer it.
      if (tx->awaitsAnswer()) tx->terminate();
   }
   // The loop above could not delete, because that would change the map it walks. The transactions
   // ended there are noted by terminated() and removed now.
   sweep();
   StackLog(LogLevel::Info, "transaction user " << tu->name() << " removed");
   // Sent last, when the user is off the list and its transactions are detached.
   tu->post(std::make_unique<TransactionUserMessage>(TransactionUserMessage::TransactionUserRemoved, tu));
}

void TransactionController::process()
{
   // Transactions DNS ended (between rounds) go first.
   sweep();
   // What is left after a full round stays queued, and getTimeTillNextProcessMS() then asks for
   // the next round at once.
   for (int i = 0; i < MaxMessagesPerRound; ++i)
   {
      std::unique_ptr<Message> msg = mFifo.getNext(0);
      if (!msg) break;
      // Counts down the messages that were already queued when screening began: with 3 waiting, it
      // reaches 0 once the third is taken. Only then may screen() refuse.
      if (mUnscreenedAhead != 0) --mUnscreenedAhead;
      dispatch(std::move(msg));
      // After each message, so that the next one is not matched with a transaction that has just
      // ended.
      sweep();
   }
   mTimers.forEachExpired([this](const TransactionTimer& timer) {
      fire(timer);
      sweep();
   });
   mSelector.process();
   reapRemovedTransports();
}

// Gives 0 while messages, ended transactions or transports being shut down are waiting. Otherwise
// it is the shorter wait of timers and transports: 500 ms and 200 ms give 200. No value means that
// neither has anything planned.
std::optional<std::uint64_t> TransactionController::getTimeTillNextProcessMS() const
{
   if (mFifo.messageAvailable() || !mDoomed.empty() || !mRemovedTransports.empty()) return 0;
   std::optional<std::uint64_t> next = mTimers.msTillNextTimer();
   const auto transports = mSelector.getTimeTillNextProcessMS();
   if (transports && (!next || *transports < *next)) next = transports;
   return next;
}

// Routes each message by its type. Failures are contained here: an exception costs the message
// being handled and leaves process() running.
void TransactionController::dispatch(std::unique_ptr<Message> msg)
{
   try
   {
      if (auto* sip = dynamic_cast<SipMessage*>(msg.get()))
      {
         // The typed pointer takes over before the old one lets go, so the message has an owner at
         // every point.
         std::unique_ptr<SipMessage> owned(sip);
         msg.release();
         if (owned->isFromWire()) fromWire(std::move(owned));
         else fromTu(std::move(owned));
      }
      else if (auto* failure = dynamic_cast<TransportFailure*>(msg.get()))
      {
         const auto it = mTransactions.find(failure->getTransactionSerial());
         // A failure report can arrive after its transaction has ended, so an unknown serial or a
         // terminated one is ignored. Going by serial and not by pointer makes that possible.
         if (it != mTransactions.end() && !it->second->isTerminated())
         {
            it->second->onTransportFailure(failure->getReason());
         }
      }
      else if (auto* lookup = dynamic_cast<DetermineSourceInterface*>(msg.get()))
      {
         // A lookup that has not finished moves from the message into mSourceLookups, which owns
         // it until resumeSourceLookup() posts it again. A finished one is deleted with the
         // message.
         if (!lookup->run())
         {
            msg.release();
            mSourceLookups.emplace(lookup, std::unique_ptr<DetermineSourceInterface>(lookup));
         }
      }
      else if (auto* task = dynamic_cast<Task*>(msg.get()))
      {
         task->run(*this);
      }
      else if (auto* ended = dynamic_cast<ConnectionTerminated*>(msg.get()))
      {
         // A closed connection may mean the routes changed under that transport.
         mSelector.forgetSourceInterfaces(ended->getTransportKey());
         broadcast(std::move(msg));
      }
      else if (dynamic_cast<ConnectionCorrupted*>(msg.get()))
      {
         broadcast(std::move(msg));
      }
      else
      {
         StackLog(LogLevel::Warning, "unexpected message in the transaction queue: " << *msg);
      }
   }
   catch (const BaseException& e)
   {
      StackLog(LogLevel::Warning, "message dropped: " << e);
   }
   catch (const std::exception& e)
   {
      StackLog(LogLevel::Error, "message dropped: " << e.what());
   }
}

void TransactionController::broadcast(std::unique_ptr<Message> msg)
{
   // With no user there is nobody to tell, and back() below needs at least one entry.
   if (mTransactionUsers.empty()) return;
   // Everyone but the last gets a copy and the last gets the original, so a single user costs no
   // copy.
   for (std::size_t i = 0; i + 1 < mTransactionUsers.size(); ++i) deliver(mTransactionUsers[i], msg->clone());
   deliver(mTransactionUsers.back(), std::move(msg));
}

void TransactionController::fromWire(std::unique_ptr<SipMessage> msg)
{
   // Ahead of all checks, so the trace also shows messages that are then dropped or refused.
   if (const auto handler = mSelector.getSipMessageLoggingHandler())
   {
      handler->inboundMessage(msg->getSource(), msg->getReceivedTransportTuple(), *msg);
   }
   if (msg->isResponse())
   {
      receivedResponse(std::move(msg));
      return;
   }
   switch (checkRequest(*msg))
   {
      case Verdict::Accept: break;
      case Verdict::Drop: StackLog(LogLevel::Warning, "dropped a request that cannot be answered from " << msg->getSource()); return;
      case Verdict::BadRequest:
         StackLog(LogLevel::Warning, "malformed request from " << msg->getSource() << " answered 400"
                                               << (msg->wireFault() == SipMessage::WireFault::None
                                                      ? ""
                                                      : Data(": ") + SipMessage::describe(msg->wireFault())));
         // An ACK never gets a response, however malformed, so it is dropped after the log line.
         if (msg->method() != ACK) respondStatelessly(*msg, 400);
         return;
      case Verdict::UriTooLong:
         StackLog(LogLevel::Warning, "request from " << msg->getSource() << " answered 414: "
                                     << SipMessage::describe(msg->wireFault()));
         if (msg->method() != ACK) respondStatelessly(*msg, 414);
         return;
      case Verdict::BadVersion:
         if (msg->method() != ACK) respondStatelessly(*msg, 505);
         return;
   }
   receivedRequest(std::move(msg));
}

void TransactionController::receivedRequest(std::unique_ptr<SipMessage> msg)
{
   // ACK and CANCEL refer to another transaction and are matched by their own rules. Everything
   // else is a copy of a known request or a new one.
   switch (msg->method())
   {
      case ACK: receivedAck(std::move(msg)); return;
      case CANCEL: receivedCancel(std::move(msg)); return;
      default: break;
   }
   const auto it = mServerTransactions.find(serverKey(mKeyBuffer, *msg, requestMethod(*msg)));
   if (it == mServerTransactions.end())
   {
      // The key is copied out of the shared buffer because newServerTransaction() builds further
      // keys there.
      newServerTransaction(std::move(msg), Data(std::string_view(mKeyBuffer)));
      return;
   }
   TransactionState& tx = *it->second;
   // Server transactions come in two kinds only, as newServerTransaction() and receivedCancel()
   // create them, so whatever is not an INVITE is the other class.
   if (tx.kind() == TransactionState::ServerInvite) static_cast<ServerInviteTransaction&>(tx).onRequestRetransmission();
   else static_cast<ServerNonInviteTransaction&>(tx).onRequestRetransmission();
}

// Decides whether a request is taken on: merged copies get 482, then come the limit on unanswered
// requests, the choice of a user, the age of an INVITE and the user's own load. Only a request
// that passes all of this gets a transaction.
void TransactionController::newServerTransaction(std::unique_ptr<SipMessage> msg, Data key)
{
   const SipMessage& request = *msg;
   Data mergeKey;
   if (!request.header(h_To).exists(p_tag))
   {
      // RFC 3261 8.2.2.2: the same request again on another path.
      const NameAddr& from = request.header(h_From);
      const std::string_view merge =
         mergeKeyOf(mKeyBuffer, from.exists(p_tag) ? from.param(p_tag).view() : std::string_view(),
                         request.header(h_CallId).value().view(), request.header(h_CSeq).sequence(),
                         requestMethod(request).view());
      // A plain retransmission does not come this far, because its server key is found before. A
      // hit here therefore has a different server key.
      if (mMergeKeys.count(merge))
      {
         respondStatelessly(request, 482);
         return;
      }
      // Copied before the buffer is used for the response key.
      mergeKey = Data(merge);
   }
   // Applies to requests inside a dialog too, unlike the user's own admission below.
   if (mPending >= mOptions.maxPendingServerTransactions)
   {
      refuseForOverload(request, Limits::OverloadRetryAfterSeconds, "too many unanswered requests");
      return;
   }
   TransactionUser* tu = selectTransactionUser(request);
   if (!tu)
   {
      StackLog(LogLevel::Info, "no transaction user for " << request.brief());
      respondStatelessly(request, 503);
      return;
   }
   // Work the TU has taken on (in-dialog requests) always goes through; new
   // work waits for room in its queue.
   if (!request.header(h_To).exists(p_tag))
   {
      const std::uint64_t t = now();
      // A received time of 0 means none was recorded and counts as no wait. Received at 1000 and
      // read at 4500 gives 3500 ms. The comparison keeps the unsigned subtraction from wrapping
      // when the clock is behind.
      const std::uint64_t waited = request.receivedAt() != 0 && t > request.receivedAt() ? t - request.receivedAt() : 0;
      const TransactionUser::Admission admission = tu->admission();
      // A staleInviteMs of 0 turns the check off. Other methods are not dropped for their age.
      if (request.method() == INVITE && admission.staleInviteMs != 0 && waited > admission.staleInviteMs)
      {
         // Its sender stopped waiting: a 2xx now would make a call nobody ACKs.
         dropStale(request.brief(), waited);
         return;
      }
      // A copy of a request we refused gets the same answer even with room
      // again: its sender has the 503, and taking the copy on would make a
      // call it has given up. One the screen let through is not judged twice.
      // Without anything remembered the hash is not worth making.
      const bool remembered = !mAdmittedHashes.empty() || !mRefusals.empty();
      const std::uint64_t hash = remembered ? requestHash(request) : 0;
      if (!remembered || !takeAdmitted(hash))
      {
         // A remembered refusal goes before the user's current opinion, so refusalFor() is not
         // even asked about a copy.
         const TransactionUser::Refusal why =
            remembered && wasRefused(hash, t) ? TransactionUser::Refusal::Repeat : tu->refusalFor(waited);
         if (why != TransactionUser::Refusal::None)
         {
            tu->noteRefused(why);
            refuseForOverload(request, admission.retryAfterSeconds, "transaction user overloaded");
            return;
         }
      }
   }

   const bool invite = request.method() == INVITE;
   std::unique_ptr<TransactionState> created;
   if (invite) created = std::make_unique<ServerInviteTransaction>(*this, tu);
   else created = std::make_unique<ServerNonInviteTransaction>(*this, tu);
   // All keys are set before insert(), which enters them in the maps; a key set afterwards would
   // not be found.
   created->mKey = std::move(key);
   if (!request.header(h_Vias).front().hasMagicCookie())
   {
      // Needed only without the cookie, where the TU's response cannot rebuild the server key.
      created->mResponseKey = Data(responseKey(mKeyBuffer, request, requestMethod(request)));
   }
   created->mMergeKey = std::move(mergeKey);
   TransactionState& tx = insert(std::move(created));
   // Counted before start(), so that an answer given during start() has a count to take back.
   notePending(tx, true);
   if (invite) static_cast<ServerInviteTransaction&>(tx).start(std::move(msg));
   else static_cast<ServerNonInviteTransaction&>(tx).start(std::move(msg), true);
}

void TransactionController::receivedAck(std::unique_ptr<SipMessage> msg)
{
   TransactionState* tx = nullptr;
   // Looks for the INVITE and not for an ACK: the ACK to a failure response carries the branch of
   // its INVITE.
   auto it = mServerTransactions.find(serverKey(mKeyBuffer, *msg, InviteMethod));
   if (it != mServerTransactions.end()) tx = it->second;
   if (!tx && !msg->header(h_Vias).front().hasMagicCookie())
   {
      // RFC 2543: the ACK carries the To tag of our final response, which
      // the INVITE had not.
      it = mServerTransactions.find(serverKey(mKeyBuffer, *msg, InviteMethod, &Data::Empty));
      // The key without a To tag fits any response to that INVITE, so the tag we really sent has
      // to match as well.
      if (it != mServerTransactions.end() && it->second->kind() == TransactionState::ServerInvite &&
          static_cast<ServerInviteTransaction*>(it->second)->finalToTag() == tagOf(msg->header(h_To)))
      {
         tx = it->second;
      }
   }
   if (tx && tx->kind() == TransactionState::ServerInvite)
   {
      static_cast<ServerInviteTransaction*>(tx)->onAck(std::move(msg));
      return;
   }
   // The ACK to a refusal made no transaction: nothing is left to tell.
   if (isAckToRefusal(*msg)) return;
   // An ACK to a 2xx is a transaction of its own that nobody answers.
   if (TransactionUser* tu = selectTransactionUser(*msg)) deliver(tu, std::move(msg));
}

void TransactionController::receivedCancel(std::unique_ptr<SipMessage> msg)
{
   const auto own = mServerTransactions.find(serverKey(mKeyBuffer, *msg, CancelMethod));
   if (own != mServerTransactions.end())
   {
      // A CANCEL key belongs only to a transaction made below or by newServerTransaction() for a
      // method other than INVITE, so the cast holds.
      static_cast<ServerNonInviteTransaction&>(*own->second).onRequestRetransmission();
      return;
   }
   // Copied because the search for the INVITE overwrites the buffer.
   Data ownKey(std::string_view{mKeyBuffer});
   TransactionState* invite = nullptr;
   const auto it = mServerTransactions.find(serverKey(mKeyBuffer, *msg, InviteMethod));
   if (it != mServerTransactions.end() && it->second->kind() == TransactionState::ServerInvite) invite = it->second;

   // Built while the CANCEL is still here, since start() takes the message. 481 says that no
   // INVITE matches; 200 accepts the CANCEL and says nothing about how the INVITE ends.
   std::unique_ptr<SipMessage> response = MessageFactory::makeResponse(*msg, invite ? 200 : 481);
   // The TU hears of the CANCEL only while its INVITE is unanswered; it
   // then ends the INVITE (487).
   const bool tellTu = invite && invite->awaitsAnswer() && invite->tu();
   auto created = std::make_unique<ServerNonInviteTransaction>(*this, invite ? invite->tu() : nullptr);
   created->mKey = std::move(ownKey);
   if (!msg->header(h_Vias).front().hasMagicCookie())
   {
      created->mResponseKey = Data(responseKey(mKeyBuffer, *msg, CancelMethod));
   }
   auto& tx = static_cast<ServerNonInviteTransaction&>(insert(std::move(created)));
   notePending(tx, true);
   tx.start(std::move(msg), tellTu);
   // The controller answers the CANCEL by itself, right after the start. The TU is told of it but
   // does not respond to it.
   tx.onTuResponse(*response);
}

void TransactionController::receivedResponse(std::unique_ptr<SipMessage> msg)
{
   if (!acceptableResponse(*msg))
   {
      StackLog(LogLevel::Warning, "dropped a malformed response from " << msg->getSource());
      return;
   }
   // The method comes from the CSeq, because the 200 to a CANCEL and the final response to its
   // INVITE carry the same branch.
   const auto it = mClientTransactions.find(
      clientKey(mKeyBuffer, branchOf(msg->header(h_Vias).front()), msg->header(h_CSeq).methodName()));
   if (it == mClientTransactions.end())
   {
      StackLog(LogLevel::Detail, "response matches no transaction: " << msg->brief());
      return;
   }
   TransactionState& tx = *it->second;
   // After a move to another target the old keys still lead here through mOldKeys, so a late
   // response from the previous target is recognised and does not disturb the current attempt.
   if (tx.isStale(*msg))
   {
      StackLog(LogLevel::Detail, "response to an earlier target absorbed: " << msg->brief());
      return;
   }
   if (tx.kind() == TransactionState::ClientInvite) static_cast<ClientInviteTransaction&>(tx).onResponse(std::move(msg));
   else static_cast<ClientNonInviteTransaction&>(tx).onResponse(std::move(msg));
}

void TransactionController::fromTu(std::unique_ptr<SipMessage> msg)
{
   if (msg->isResponse())
   {
      sentResponse(std::move(msg));
      return;
   }
   TransactionUser* tu = msg->getTransactionUser();
   Vias& vias = msg->header(h_Vias);
   // A Via and its branch must be in place before any of the paths below, as the client keys are
   // built from them.
   if (vias.empty()) vias.push_front(Via());
   if (!vias.front().exists(p_branch)) vias.front().param(p_branch) = MessageFactory::computeBranch();
   switch (msg->method())
   {
      // Nothing answers an ACK, so there is no transaction to keep for it.
      case ACK: sendStatelessly(*msg); return;
      case CANCEL: sentCancel(std::move(msg), tu); return;
      default: sentRequest(std::move(msg), tu); return;
   }
}

void TransactionController::sentRequest(std::unique_ptr<SipMessage> msg, TransactionUser* tu)
{
   const std::string_view found = clientKey(mKeyBuffer, branchOf(msg->header(h_Vias).front()), requestMethod(*msg));
   // A branch may name only one client transaction per method. A second entry would take over the
   // key, and responses would reach the wrong one.
   if (mClientTransactions.count(found))
   {
      StackLog(LogLevel::Warning, "request with a branch in use dropped: " << msg->brief());
      return;
   }
   // Copies the view out of the shared buffer before other code reuses it.
   Data key(found);
   if (msg->method() == INVITE)
   {
      auto created = std::make_unique<ClientInviteTransaction>(*this, tu);
      created->mKey = std::move(key);
      static_cast<ClientInviteTransaction&>(insert(std::move(created))).start(std::move(msg));
      return;
   }
   auto created = std::make_unique<ClientNonInviteTransaction>(*this, tu);
   created->mKey = std::move(key);
   static_cast<ClientNonInviteTransaction&>(insert(std::move(created))).start(std::move(msg));
}

// The CANCEL has to carry the branch of its INVITE; a branch filled in by fromTu() matches nothing
// and ends in the log line below.
void TransactionController::sentCancel(std::unique_ptr<SipMessage> msg, TransactionUser*)
{
   const auto it =
      mClientTransactions.find(clientKey(mKeyBuffer, branchOf(msg->header(h_Vias).front()), InviteMethod));
   if (it == mClientTransactions.end() || it->second->kind() != TransactionState::ClientInvite)
   {
      StackLog(LogLevel::Info, "CANCEL for no INVITE in progress dropped: " << msg->brief());
      return;
   }
   static_cast<ClientInviteTransaction&>(*it->second).cancel(std::move(msg));
}

void TransactionController::startCancel(ClientInviteTransaction& invite, std::unique_ptr<SipMessage> cancel)
{
   // The CANCEL follows the INVITE to its current target and branch (DNS
   // failover may have moved it since the TU built the CANCEL).
   cancel->header(h_Vias).front() = invite.request().header(h_Vias).front();
   const std::string_view found = clientKey(mKeyBuffer, branchOf(cancel->header(h_Vias).front()), CancelMethod);
   // One CANCEL per INVITE branch, so repeated cancels do not start a second transaction.
   if (mClientTransactions.count(found)) return; // already cancelled
   Data key(found);
   auto created = std::make_unique<ClientNonInviteTransaction>(*this, invite.tu());
   created->mKey = std::move(key);
   // A copy, so the CANCEL goes to where the INVITE is now, even if the INVITE's own peer changes
   // later.
   const Tuple target = invite.peer();
   static_cast<ClientNonInviteTransaction&>(insert(std::move(created))).start(std::move(cancel), target);
}

void TransactionController::sentResponse(std::unique_ptr<SipMessage> msg)
{
   // Both references point into the message. They must not be used after resolveResponse(), which
   // may take the message over.
   const Via& via = msg->header(h_Vias).front();
   const Data& method = msg->header(h_CSeq).methodName();
   TransactionState* tx = nullptr;
   if (via.hasMagicCookie())
   {
      // With the cookie, the response's top Via and CSeq method give the very key the request was
      // stored under.
      const auto it = mServerTransactions.find(cookieKey(mKeyBuffer, via, method));
      if (it != mServerTransactions.end()) tx = it->second;
   }
   else
   {
      const auto it = mServerResponseKeys.find(responseKey(mKeyBuffer, *msg, method));
      if (it != mServerResponseKeys.end()) tx = it->second;
   }
   if (!tx)
   {
      // Its transaction has ended (2xx retransmissions after Timer L).
      if (!resolveResponse(msg)) sendStatelessly(*msg);
      return;
   }
   if (tx->kind() == TransactionState::ServerInvite) static_cast<ServerInviteTransaction*>(tx)->onTuResponse(*msg);
   else static_cast<ServerNonInviteTransaction*>(tx)->onTuResponse(*msg);
}

void TransactionController::respondStatelessly(const SipMessage& request, int code, const Data& reason)
{
   // Works from the text of the request, since some of its headers may not parse. Nothing is
   // remembered, so each copy of a bad request is answered anew.
   std::unique_ptr<SipMessage> response = makeRawResponse(request, code, reason);
   if (!response) return;
   Tuple dest = TransportSelector::responseDestination(request);
   Data bytes;
   mSelector.transmit(*response, dest, bytes, 0);
}

void TransactionController::refuseForOverload(const SipMessage& request, std::uint32_t retryAfterSeconds,
                                              const char* why)
{
   // Counted before the answer leaves, so whoever sees the 503 sees the count.
   mRefused.fetch_add(1, std::memory_order_relaxed);
   const std::uint64_t t = now();
   // Remembered before the answer goes out, so that copies of this request get the same 503 while
   // the entry lasts.
   rememberRefusal(requestHash(request), t);
   // The request passed checkRequest: the headers a response copies parse.
   std::unique_ptr<SipMessage> busy = MessageFactory::makeResponse(request, 503);
   // Derived from the request and not random: every copy gets the same tag, and the ACK can be
   // recognised from its own headers without a transaction.
   busy->header(h_To).param(p_tag) = statelessTag(request);
   busy->header(h_RetryAfter).value() = retryAfterSeconds;
   Tuple dest = TransportSelector::responseDestination(request);
   Data bytes;
   mSelector.transmit(*busy, dest, bytes, 0);
   if (refusalLogDue(t)) logRefusal(why, request.brief().view());
}

// Judges a request from its raw bytes, before the full parse, while the controller is near or over
// its limits. True means it is dealt with (refused, dropped, or an ACK to a refusal) and goes no
// further; false sends it on to the normal path, which decides for itself.
bool TransactionController::screen(Transport& transport, std::string_view bytes, const Tuple& source,
                                   std::uint64_t receivedAt)
{
   // Which TU a request goes to takes a parse to know, and a SIP trace
   // sees every message parsed.
   if (mTransactionUsers.size() != 1 || bytes.starts_with("SIP/") || mSelector.getSipMessageLoggingHandler())
   {
      return false;
   }
   TransactionUser& tu = *mTransactionUsers.front();
   // One clock read at most: what the screen judges takes this time, and
   // while nothing can be refused it needs none.
   const bool timed = receivedAt != 0 || !mRefusals.empty();
   std::uint64_t t = timed ? now() : 0;
   const std::uint64_t waited = receivedAt != 0 && t > receivedAt ? t - receivedAt : 0;
   if (!mayRefuseEarly(tu, waited, t))
   {
      // The full parse and its verdict come anyway: reading first is waste.
      mScreening = false;
      return false;
   }
   // Refusals and their expiry need the time, even when nothing before had a use for it.
   if (!timed) t = now();
   if (!mScreening)
   {
      mScreening = true;
      // Messages queued before this moment were never screened, and one may be the first copy of a
      // request that is about to be judged. process() counts them down.
      mUnscreenedAhead = mFifo.size();
   }
   mScreened.fetch_add(1, std::memory_order_relaxed);
   RawRequest request;
   // Whatever the quick reader does not take is left to the full parser, which also gives the
   // proper error answers.
   if (!request.readNewOrAck(bytes, mStatelessTagPrefix.view())) return false;
   // Must be built from the same three parts as requestHash() for a parsed message. Tags, refusals
   // and admissions made on one path are looked up on the other.
   const std::uint64_t hash = requestHash(request.fromTag(), request.callId(), request.sequence());
   if (request.isAck())
   {
      // The ACK to a refusal: nothing is left to tell.
      char tag[StatelessTagMaxSize];
      // The prefix is compared first, so the tag is computed only for an ACK that looks like ours.
      return request.toTag().starts_with(mStatelessTagPrefix.view()) && request.toTag() == statelessTag(hash, tag);
   }
   // A CANCEL and a request inside a dialog belong to work already taken on, so they are not
   // refused here.
   if (request.isCancel() || !request.toTag().empty()) return false;
   // A copy of a request taken on (or on its way to be) goes to its
   // transaction; the same request on another path gets its 482 there.
   if (mAdmittedHashes.count(hash) != 0) return false;
   if (!mMergeKeys.empty() &&
       mMergeKeys.count(mergeKeyOf(mKeyBuffer, request.fromTag(), request.callId(), request.sequence(),
                                 request.method())) != 0)
   {
      return false;
   }
   // One read unscreened may be the first of this request, not yet taken on.
   if (mUnscreenedAhead != 0) return false;
   const TransactionUser::Admission admission = tu.admission();
   // The same checks in the same order as in newServerTransaction(): pending limit, stale INVITE,
   // then the user's load.
   if (mPending >= mOptions.maxPendingServerTransactions)
   {
      refuseEarly(request, hash, t, transport, source, Limits::OverloadRetryAfterSeconds,
                  "too many unanswered requests");
      return true;
   }
   if (request.method() == "INVITE" && admission.staleInviteMs != 0 && waited > admission.staleInviteMs)
   {
      dropStale(Data(request.method()) + " " + Data(request.callId()), waited);
      return true;
   }
   const TransactionUser::Refusal why =
      wasRefused(hash, t) ? TransactionUser::Refusal::Repeat : tu.refusalFor(waited);
   if (why == TransactionUser::Refusal::None)
   {
      // Leaves a note for newServerTransaction(), which takes it through takeAdmitted() and does
      // not ask the user a second time.
      rememberAdmitted(hash);
      return false;
   }
   tu.noteRefused(why);
   refuseEarly(request, hash, t, transport, source, admission.retryAfterSeconds, "transaction user overloaded");
   return true;
}

bool TransactionController::mayRefuseEarly(const TransactionUser& tu, std::uint64_t waitedMs, std::uint64_t t)
{
   // Screening starts at half the limit: with a limit of 1000, from 500 pending requests on. True
   // means only that a refusal is possible, not that there will be one.
   if (mPending * 2 >= mOptions.maxPendingServerTransactions || tu.mayRefuse(waitedMs)) return true;
   // Copies of a refused request get the same answer while it is remembered.
   if (mRefusals.empty()) return false;
   // The expiry pass runs only when the earliest entry is due, so most calls cost one comparison.
   if (mRefusals.nextExpiry() <= t) mRefusals.expire(t);
   return !mRefusals.empty();
}

// The counterpart of refuseForOverload() for a request that was never parsed into a SipMessage. It
// does the same counting, remembering and logging, but writes the answer as text and sends it on
// the transport the request came from.
void TransactionController::refuseEarly(const RawRequest& request, std::uint64_t hash, std::uint64_t t,
                                        Transport& transport, const Tuple& source, std::uint32_t retryAfterSeconds,
                                        const char* why)
{
   mRefused.fetch_add(1, std::memory_order_relaxed);
   rememberRefusal(hash, t);
   // RFC 3261 18.2.2 and RFC 3581: a stream answers on its connection, a
   // datagram goes to the source address, at the source port when rport
   // asked for it, else at the Via's port.
   Tuple dest = source;
   if (!isReliable(source.getType()) && !request.hasRport())
   {
      // Without rport the answer goes to the port the Via names, or to 5060, the SIP default, when
      // it names none.
      dest.setPort(request.sentPort() != 0 ? request.sentPort() : 5060);
   }
   char tag[StatelessTagMaxSize];
   // mEarlyAnswer is a member used again for each refusal, so its content lasts only until the
   // next one.
   request.writeResponse(mEarlyAnswer, 503, MessageFactory::reasonPhrase(503).view(), statelessTag(hash, tag),
                         addressText(source), source.getPort(), retryAfterSeconds);
   transport.send(dest, mEarlyAnswer, 0);
   if (refusalLogDue(t)) logRefusal(why, request.method(), request.callId());
}

bool TransactionController::refusalLogDue(std::uint64_t t) const
{
   // A last time of 0 means that nothing was logged yet. After a line at 5000 the next may come
   // from 6000 on.
   return mLastRefusalLog == 0 || t - mLastRefusalLog >= RefusalLogSpacingMs;
}

std::string_view TransactionController::addressText(const Tuple& source)
{
   GenericIPAddress address = source.toGenericIPAddress();
   // The port is cleared so that two ports of one host count as the same address. The text is then
   // made only when the address differs from the last one.
   address.setPort(0);
   if (!(address == mLastAddress))
   {
      mLastAddressText = address.addressText();
      mLastAddress = address;
   }
   // Views the cached text, so the result holds only until a call with another address.
   return mLastAddressText.view();
}

void TransactionController::logRefusal(const char* why, std::string_view what, std::string_view more)
{
   const std::uint64_t refused = mRefused.load(std::memory_order_relaxed);
   const std::uint64_t t = now();
   // The number in the line is what came since the last report: 120 refused in total and 100 at
   // the last line gives 20.
   StackLog(LogLevel::Warning, why << ": " << what << (more.empty() ? "" : " ") << more << " answered 503, "
                                   << refused - mRefusedAtLastLog << " new requests refused since the last report");
   // A clock reading of 0 is stored as 1, since 0 stands for "never logged".
   mLastRefusalLog = t == 0 ? 1 : t;
   mRefusedAtLastLog = refused;
}

void TransactionController::dropStale(const Data& what, std::uint64_t waitedMs)
{
   // fetch_add() returns the value before the addition, so 1 is added to include this request. The
   // sender gets no answer.
   const std::uint64_t dropped = mDroppedStale.fetch_add(1, std::memory_order_relaxed) + 1;
   const std::uint64_t t = now();
   if (mLastStaleLog == 0 || t - mLastStaleLog >= RefusalLogSpacingMs)
   {
      StackLog(LogLevel::Warning, what << " waited " << waitedMs << " ms before it was read: dropped, "
                                       << dropped - mStaleAtLastLog << " stale requests since the last report");
      mLastStaleLog = t == 0 ? 1 : t;
      mStaleAtLastLog = dropped;
   }
}

std::uint64_t TransactionController::requestHash(const SipMessage& msg) const
{
   return requestHash(tagOf(msg.header(h_From)).view(), msg.header(h_CallId).value().view(),
                      msg.header(h_CSeq).sequence());
}

std::uint64_t TransactionController::requestHash(std::string_view fromTag, std::string_view callId,
                                                 std::uint32_t sequence) const
{
   // FNV-1a over the parts and their separators, with no key built: it is
   // made for every request refused.
   std::uint64_t h = 0xcbf29ce484222325ULL;
   const auto mix = [&h](std::string_view part) {
      for (const char c : part)
      {
         // Goes through unsigned char because a negative char would be sign-extended and flip the
         // upper bits too.
         h ^= static_cast<unsigned char>(c);
         h *= 0x100000001b3ULL;
      }
      // The separator keeps the borders between parts in the hash: "ab" then "c" differs from "a"
      // then "bc".
      h ^= static_cast<unsigned char>('|');
      h *= 0x100000001b3ULL;
   };
   // The prefix goes in first, so the same request hashes differently in another controller.
   mix(mStatelessTagPrefix.view());
   mix(fromTag);
   mix(callId);
   char digits[16];
   const auto end = std::to_chars(digits, digits + sizeof digits, sequence).ptr;
   mix(std::string_view(digits, static_cast<std::size_t>(end - digits)));
   return h;
}

void TransactionController::rememberRefusal(std::uint64_t h, std::uint64_t t)
{
   // Clears out what has expired before adding, so old entries do not pile up while refusals go
   // on.
   mRefusals.expire(t);
   mRefusals.add(h, t);
}

bool TransactionController::wasRefused(std::uint64_t h, std::uint64_t t)
{
   if (mRefusals.empty()) return false;
   // Expired entries go first, so a request counts as refused only for as long as it is meant to
   // be remembered.
   mRefusals.expire(t);
   return mRefusals.contains(h);
}

void TransactionController::rememberAdmitted(std::uint64_t h)
{
   // A hash already present gets no second place in the order list.
   if (!mAdmittedHashes.insert(h).second) return;
   mAdmittedOrder.push_back(h);
   // One the full parse then dropped never comes to be taken: the oldest go.
   while (mAdmittedOrder.size() > Limits::MaxRememberedRefusals)
   {
      // Erasing a hash that takeAdmitted() has already used up changes nothing in the set, so the
      // list may lag behind it.
      mAdmittedHashes.erase(mAdmittedOrder.front());
      mAdmittedOrder.pop_front();
   }
}

bool TransactionController::takeAdmitted(std::uint64_t h)
{
   // The entry is used up by the question: one admission lets one request past the second check.
   if (mAdmittedHashes.empty() || mAdmittedHashes.erase(h) == 0) return false;
   // Its place in the order goes once the queue is worked through.
   if (mAdmittedHashes.empty()) mAdmittedOrder.clear();
   return true;
}

Data TransactionController::statelessTag(const SipMessage& msg) const
{
   return statelessTag(requestHash(msg));
}

Data TransactionController::statelessTag(std::uint64_t h) const
{
   char tag[StatelessTagMaxSize];
   return Data(statelessTag(h, tag));
}

namespace
{
// Byte i (in memory order on a little-endian machine) is the lower-case hex
// digit of nibble i of `v`, lowest first.
std::uint64_t hexDigitsOf(std::uint32_t v)
{
   // Spreads the eight nibbles over eight bytes, halving the groups from 16 to 8 to 4 bits. For
   // 0x2c the lowest byte becomes 0x0c, the next 0x02 and the rest 0.
   std::uint64_t n = v;
   n = (n | n << 16) & 0x0000ffff0000ffffULL;
   n = (n | n << 8) & 0x00ff00ff00ff00ffULL;
   n = (n | n << 4) & 0x0f0f0f0f0f0f0f0fULL;
   // Above 9 a digit is a letter: 'a' - '0' - 10 more.
   const std::uint64_t letters = ((n + 0x0606060606060606ULL) >> 4) & 0x0101010101010101ULL;
   // For 0x2c the lowest byte is 0x0c + 0x30 + 0x27 = 0x63, which is 'c', and the next is 0x02 +
   // 0x30 = 0x32, which is '2'; in memory the text is "c2000000". The largest sum in a byte is
   // 0x66, so nothing carries into its neighbour.
   return n + 0x3030303030303030ULL + letters * 0x27;
}
} // namespace

std::string_view TransactionController::statelessTag(std::uint64_t h, char (&buffer)[StatelessTagMaxSize]) const
{
   // A prefix that is too long is cut, so the digits fit in the buffer whatever its length.
   const std::size_t prefix = std::min(mStatelessTagPrefix.size(), StatelessTagMaxSize - StatelessTagHexDigits);
   std::memcpy(buffer, mStatelessTagPrefix.data(), prefix);
   if constexpr (std::endian::native == std::endian::little && StatelessTagHexDigits == 12)
   {
      // Eight digits and four, a word each: made for every refusal and the ACK to it.
      const std::uint64_t low = hexDigitsOf(static_cast<std::uint32_t>(h));
      // The tag uses the low 48 bits of the hash: 32 in the first word and 16 here. Only four of
      // these eight digits are copied, as the others are zeros from the mask.
      const std::uint64_t high = hexDigitsOf(static_cast<std::uint32_t>(h >> 32) & 0xffff);
      std::memcpy(buffer + prefix, &low, 8);
      std::memcpy(buffer + prefix + 8, &high, 4);
   }
   else
   {
      static constexpr char Hex[] = "0123456789abcdef";
      // Writes the lowest nibble first, like the word version, so both give the same tag for the
      // same hash.
      for (std::size_t i = 0; i < StatelessTagHexDigits; ++i, h >>= 4) buffer[prefix + i] = Hex[h & 0xf];
   }
   // Points into the caller's buffer, which has to live as long as the result is used.
   return std::string_view(buffer, prefix + StatelessTagHexDigits);
}

bool TransactionController::isAckToRefusal(const SipMessage& ack) const
{
   const NameAddr& to = ack.header(h_To);
   if (!to.exists(p_tag)) return false;
   const Data& tag = to.param(p_tag);
   // Recomputes the tag we would have put on a refusal of this request. The ACK repeats the From
   // tag, Call-ID and CSeq number of its INVITE, so the hash comes out the same. The prefix test
   // spares the hash for other tags.
   return tag.prefix(mStatelessTagPrefix) && tag == statelessTag(ack);
}

// Sends a response whose Via names a host that has to be resolved, trying one target after
// another. While DNS is pending the object lives in mResponseLookups; handle() removes it from
// there when it is done.
class TransactionController::ResponseLookup : public DnsHandler
{
   public:
      ResponseLookup(TransactionController& controller, std::unique_ptr<SipMessage> msg)
         : mController(controller), mMsg(std::move(msg))
      {
      }

      // Sends or gives up; true once done (the owner deletes this then).
      bool start()
      {
         mDns = mController.mSelector.createDnsResult(this, *mMsg);
         if (!mDns)
         {
            StackLog(LogLevel::Warning, "no resolver for " << mMsg->brief());
            return true;
         }
         // With a port only A/AAAA of the host; without, SRV for the Via's
         // transport first.
         const Via& via = mMsg->header(h_Vias).front();
         // A Via with host "pbx.example.com", port 5070 and transport TCP gives
         // "sip:pbx.example.com:5070;transport=TCP". A missing port is left out, because its
         // presence decides how the name is looked up.
         Data text = "sip:" + via.sentHost();
         if (via.sentPort() != 0) text += ":" + Data(via.sentPort());
         if (!via.transport().empty()) text += ";transport=" + via.transport();
         mDns->lookup(Uri(text));
         return tryTargets();
      }

      void handle(DnsResult*) override
      {
         // The erase destroys this object, so nothing may touch a member afterwards.
         if (tryTargets()) mController.mResponseLookups.erase(this);
      }

   private:
      bool tryTargets()
      {
         for (;;)
         {
            switch (mDns->available())
            {
               case DnsResult::Pending: return false;
               case DnsResult::Finished:
                  StackLog(LogLevel::Warning, "no target for " << mMsg->brief() << ", dropped");
                  return true;
               case DnsResult::Available: break;
            }
            Tuple target = mDns->next();
            Data bytes;
            // A target that cannot be sent to makes the loop go on to the next, until one works,
            // none is left or DNS has to be waited for.
            if (mController.mSelector.transmit(*mMsg, target, bytes, 0)) return true;
         }
      }

      TransactionController& mController;
      std::unique_ptr<SipMessage> mMsg;
      std::unique_ptr<DnsResult> mDns;
};

// Returns true when it has taken the message, which the caller must then leave alone. On false the
// message is untouched and can still be sent directly.
bool TransactionController::resolveResponse(std::unique_ptr<SipMessage>& msg)
{
   // A response with a set destination or a known source can be routed without DNS.
   if (!msg->isResponse() || msg->hasDestination() || msg->getSource().getType() != UNKNOWN_TRANSPORT) return false;
   if (!msg->exists(h_Vias) || msg->header(h_Vias).empty()) return false;
   const Via& via = msg->header(h_Vias).front();
   if (via.sentHost().empty() || TransportSelector::responseDestination(*msg).getType() != UNKNOWN_TRANSPORT)
   {
      return false;
   }
   auto lookup = std::make_unique<ResponseLookup>(*this, std::move(msg));
   // Kept only while DNS is pending; a lookup that finished at once is deleted on return. The raw
   // pointer is the key under which handle() later finds its own entry.
   if (!lookup->start()) mResponseLookups.emplace(lookup.get(), std::move(lookup));
   return true;
}

void TransactionController::sendStatelessly(SipMessage& msg)
{
   std::optional<Tuple> target;
   // A destination set on the message wins. Failing that, a request is sent only to a numeric
   // target, because no DNS lookup is made here, and a response follows its Via.
   if (msg.hasDestination()) target = msg.getDestination();
   else if (msg.isRequest()) target = TransportSelector::numericTarget(msg);
   else target = TransportSelector::responseDestination(msg);
   if (!target)
   {
      StackLog(LogLevel::Warning, "no numeric target for " << msg.brief());
      return;
   }
   Data bytes;
   mSelector.transmit(msg, *target, bytes, 0);
}

TransactionUser* TransactionController::selectTransactionUser(const SipMessage& request) const
{
   // In order of registration, so the first user that claims the request gets it, even if a later
   // one would too.
   for (TransactionUser* tu : mTransactionUsers)
   {
      if (tu->isForMe(request)) return tu;
   }
   return nullptr;
}

TransactionState& TransactionController::insert(std::unique_ptr<TransactionState> tx)
{
   // Refers to the object itself, which stays where it is when its ownership moves into the map
   // below.
   TransactionState& ref = *tx;
   // The maps hold views of the key text inside the transaction. The keys therefore must not
   // change after this point except through rekey().
   enter(ref.isClient() ? mClientTransactions : mServerTransactions, ref.mKey, ref);
   if (!ref.mResponseKey.empty()) enter(mServerResponseKeys, ref.mResponseKey, ref);
   if (!ref.mMergeKey.empty()) enter(mMergeKeys, ref.mMergeKey, ref);
   mTransactions.emplace(ref.serial(), std::move(tx));
   return ref;
}

GenericTimerQueue<TransactionTimer>::Id TransactionController::addTimer(std::uint64_t serial,
                                                                        TransactionTimer::Type type, std::uint64_t ms)
{
   // The timer names its transaction by serial, so one that expires after the transaction is gone
   // finds nothing in fire() and needs no cancelling first.
   return mTimers.add(ms, TransactionTimer{serial, type, ms});
}

void TransactionController::fire(const TransactionTimer& timer)
{
   const auto it = mTransactions.find(timer.transaction);
   if (it == mTransactions.end() || it->second->isTerminated()) return;
   StackLog(LogLevel::Trace, "timer " << timerName(timer.type) << " of transaction " << timer.transaction << " ("
                        << stateName(it->second->state()) << ")");
   try
   {
      // May end the transaction; process() sweeps after each timer, so the iterator stays good
      // until this function returns.
      it->second->onTimer(timer.type);
   }
   catch (const BaseException& e)
   {
      StackLog(LogLevel::Warning, "timer " << timerName(timer.type) << " failed: " << e);
   }
}

void TransactionController::terminated(TransactionState& tx)
{
   // Only notes the serial, because the call can come from within the transaction's own code.
   // sweep() does the deleting.
   mDoomed.push_back(tx.serial());
}

void TransactionController::determineSourceInterface(std::unique_ptr<SourceInterfaceQuery> query)
{
   if (!query) return;
   // Through the queue, so dispatch() runs the lookup on the stack thread and keeps it if it has
   // to wait.
   post(std::make_unique<DetermineSourceInterface>(*this, std::move(query)));
}

void TransactionController::resumeSourceLookup(DetermineSourceInterface& lookup)
{
   // The address serves as the key; a lookup that is not waiting any more is ignored.
   const auto it = mSourceLookups.find(&lookup);
   if (it == mSourceLookups.end()) return;
   std::unique_ptr<DetermineSourceInterface> owned = std::move(it->second);
   mSourceLookups.erase(it);
   // Back through the queue, where dispatch() calls run() again and either finishes the lookup or
   // parks it once more.
   post(std::move(owned));
}

void TransactionController::enter(KeyMap& map, const Data& key, TransactionState& tx)
{
   // `key` must be the transaction's own member, since the map keeps a view of it and no copy.
   const auto [it, added] = map.try_emplace(key.view(), &tx);
   if (added) return;
   // The key must view the new owner's bytes: the old owner may go first.
   auto node = map.extract(it);
   // Extracting the node is what allows its key to change. Both texts are equal, so the lookup
   // result stays the same while the bytes now belong to the new owner.
   node.key() = key.view();
   node.mapped() = &tx;
   map.insert(std::move(node));
}

void TransactionController::rekey(TransactionState& tx)
{
   // The entry views the key's bytes: it moves to the copy that stays.
   const auto it = mClientTransactions.find(tx.mKey.view());
   // Erased before the key is moved, as the move may leave the map viewing bytes that are no
   // longer there. An entry that another transaction has taken over is left in place.
   if (it != mClientTransactions.end() && it->second == &tx) mClientTransactions.erase(it);
   tx.mOldKeys.push_back(std::move(tx.mKey));
   enter(mClientTransactions, tx.mOldKeys.back(), tx);
   // Reads the branch from the request, so the request must already carry its new one when this is
   // called.
   tx.mKey = Data(clientKey(mKeyBuffer, branchOf(tx.mRequest->header(h_Vias).front()), requestMethod(*tx.mRequest)));
   enter(mClientTransactions, tx.mKey, tx);
}

void TransactionController::notePending(TransactionState& tx, bool pending)
{
   // The flag on each transaction makes repeated calls harmless: the total changes once when it
   // becomes pending and once when it stops, and cannot drop below zero.
   if (pending == tx.mCountedAsPending) return;
   tx.mCountedAsPending = pending;
   if (pending) ++mPending;
   else --mPending;
}

void TransactionController::deliver(TransactionUser* tu, std::unique_ptr<Message> msg)
{
   if (!tu || !msg) return;
   // Set before the message is handed over, because afterwards it belongs to the user's queue.
   msg->setTransactionUser(tu);
   tu->post(std::move(msg));
}

void TransactionController::sweep()
{
   if (mDoomed.empty()) return;
   // Both lists keep their room from one sweep to the next.
   std::vector<std::uint64_t>& doomed = mSweeping;
   // Works on a swapped-out list, so a transaction that ends during the sweep is added to the
   // other one and waits for the next sweep.
   doomed.swap(mDoomed);
   for (const std::uint64_t serial : doomed)
   {
      const auto it = mTransactions.find(serial);
      // A serial noted twice is found only the first time.
      if (it == mTransactions.end()) continue;
      TransactionState* tx = it->second.get();
      const auto forget = [tx](KeyMap& map, const Data& key) {
         if (key.empty()) return;
         const auto found = map.find(key.view());
         // enter() may have given the key to a newer transaction, so an entry is removed only if
         // it still points to this one.
         if (found != map.end() && found->second == tx) map.erase(found);
      };
      forget(tx->isClient() ? mClientTransactions : mServerTransactions, tx->mKey);
      forget(mServerResponseKeys, tx->mResponseKey);
      forget(mMergeKeys, tx->mMergeKey);
      for (const Data& old : tx->mOldKeys) forget(mClientTransactions, old);
      // Last, because the map entries removed above view key text that this transaction owns.
      mTransactions.erase(it);
   }
   doomed.clear();
}

} // namespace resip
