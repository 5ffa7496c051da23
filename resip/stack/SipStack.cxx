/*
 * Assembles the SIP stack out of a transaction controller, a DNS stub and a timer queue that share
 * one wake-up handler and one clock, and forwards the public calls to them. A new transport is
 * checked, given a key and built on the caller's thread, recorded in a map guarded by a mutex,
 * then handed to the controller, which owns it from there. Messages to send go to the controller,
 * while delayed application messages wait in the timer queue. The stack thread alternates between
 * asking how long it may sleep and running one processing round, which serves the controller, the
 * due messages and DNS in that order.
 */
#include "resip/stack/SipStack.hxx"

#include "resip/rutil/DnsUtil.hxx"
#include "resip/stack/SourceInterfaceQuery.hxx"
#include "resip/rutil/Log.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/TransactionUser.hxx"
#include "resip/stack/TcpTransport.hxx"
#include "resip/stack/TlsTransport.hxx"
#include "resip/stack/UdpTransport.hxx"
#include "resip/stack/ssl/Security.hxx"

#include <fstream>
#include <sstream>

#include <climits>

namespace resip
{

namespace
{
// Fields without a matching argument (clock, timers, dns) keep their defaults, so the long
// constructor ends up on Timer::getTimeMs.
SipStack::Options legacyOptions(Security* security, const DnsStub::NameserverList& nameservers,
                                AsyncProcessHandler* handler, AfterSocketCreationFuncPtr socketFunc,
                                FdPollGrp* pollGrp)
{
   SipStack::Options o;
   o.security = security;
   o.nameservers = nameservers;
   o.asyncProcessHandler = handler;
   o.socketFunc = socketFunc;
   o.pollGrp = pollGrp;
   return o;
}

// Calling an empty std::function throws std::bad_function_call, so the fallback is chosen once
// here and mClock can be called without a check, as nowMs does.
std::function<std::uint64_t()> clockOrDefault(std::function<std::uint64_t()> clock)
{
   return clock ? std::move(clock) : std::function<std::uint64_t()>(&Timer::getTimeMs);
}

// Flag bits this stack knows: NOBIND, and bit 0, which callers set and
// which means nothing.
constexpr unsigned int KnownFlags = RESIP_TRANSPORT_FLAG_NOBIND | 0x1;
} // namespace

// The two unsupported arguments only cause a warning; construction goes on as if they had not been
// given.
SipStack::SipStack(Security* security, const DnsStub::NameserverList& nameservers, AsyncProcessHandler* handler,
                   bool stateless, AfterSocketCreationFuncPtr socketFunc, Compression* compression,
                   FdPollGrp* pollGrp)
   : SipStack(legacyOptions(security, nameservers, handler, socketFunc, pollGrp))
{
   if (stateless) StackLog(LogLevel::Warning, "stateless mode is not supported; the stack runs stateful");
   if (compression) StackLog(LogLevel::Warning, "compression is not supported and is ignored");
}

// Initializers read members set before them: the interruptor needs mPollGrp, and the timer queue
// needs mWake and mClock. Members are initialized in the order the class declares them, so moving
// a declaration can make one of these read an unset value. The owned pointers stay null when the
// caller supplies the object, which then remains the caller's to destroy.
SipStack::SipStack(Options options)
   : mSecurity(options.security), mSocketFunc(options.socketFunc), mClock(clockOrDefault(options.clock)),
     mOwnedPollGrp(options.pollGrp ? nullptr : FdPollGrp::create()),
     mPollGrp(options.pollGrp ? options.pollGrp : mOwnedPollGrp.get()),
     mOwnedInterruptor(options.asyncProcessHandler ? nullptr : std::make_unique<EventThreadInterruptor>(*mPollGrp)),
     mWake(options.asyncProcessHandler ? options.asyncProcessHandler : mOwnedInterruptor.get()),
     mAppTimers(mWake, mClock)
{
   TransactionController::Options c;
   c.clock = mClock;
   c.timers = options.timers;
   c.wake = mWake;
   c.pollGrp = mPollGrp;
   mController = std::make_unique<TransactionController>(std::move(c));
   mDnsStub = std::make_unique<DnsStub>(options.nameservers, mSocketFunc, mWake, *mPollGrp, options.dns);
   // The stub is built after the controller, so the selector gets its pointer in this separate
   // step. The pointer is not owning.
   mController->transportSelector().setDnsStub(mDnsStub.get());
}

SipStack::~SipStack()
{
   // Transports and DNS leave the poll group before it goes.
   mController.reset();
   // The transport selector inside the controller holds a raw pointer to the stub, so the stub
   // goes second. Default member destruction would run the other way round, as mDnsStub is
   // declared after mController.
   mDnsStub.reset();
}

// Call with mTransportMutex held; it reads mTransports and advances mNextKey. A result of 0 means
// the wanted key is taken, which is why 0 is never handed out as a key.
unsigned int SipStack::assignKey(unsigned int wanted)
{
   // The loop below steps over keys that callers chose themselves and over 0 after a wrap. With 1
   // and 2 taken and mNextKey at 1, it returns 3 and leaves mNextKey at 4.
   if (wanted != 0) return mTransports.count(wanted) ? 0 : wanted;
   while (mTransports.count(mNextKey) || mNextKey == 0) ++mNextKey;
   return mNextKey++;
}

namespace
{
// Throws Transport::Exception: a missing file is a configuration error the
// caller must hear about.
Data readFile(const Data& path, const char* what)
{
   std::ifstream in(path.c_str(), std::ios::binary);
   std::ostringstream text;
   // Streaming a buffer that yields no characters sets the fail bit, so an empty file is reported
   // just like a missing one.
   if (!in || !(text << in.rdbuf()))
   {
      StackLog(LogLevel::Error, "Could not read the " << what << " file " << path);
      throw Transport::Exception("Could not read TLS credentials", __FILE__, __LINE__);
   }
   return Data(text.str());
}
} // namespace

// Needs a non-null mSecurity, which addTransport checks before it gets here. Failures leave as
// Transport::Exception, with the detail only in the log.
void SipStack::loadTlsCredentials(const Data& domain, const Data& certificateFilename,
                                  const Data& privateKeyFilename, const Data& passPhrase)
{
   // With neither file named, nothing is loaded and the transport is built on what mSecurity
   // already holds.
   if (certificateFilename.empty() && privateKeyFilename.empty()) return;
   if (certificateFilename.empty() || privateKeyFilename.empty())
   {
      StackLog(LogLevel::Error, "addTransport: a TLS certificate needs both its certificate and its key file");
      throw Transport::Exception("Could not read TLS credentials", __FILE__, __LINE__);
   }
   // Both files are read before mSecurity is touched, so an unreadable key file does not leave a
   // certificate behind.
   const Data cert = readFile(certificateFilename, "certificate");
   const Data key = readFile(privateKeyFilename, "private key");
   try
   {
      mSecurity->addDomainCertPEM(domain, cert);
      mSecurity->addDomainPrivateKeyPEM(domain, key, passPhrase);
   }
   catch (const BaseException& e)
   {
      // Translates the library's exception into the type addTransport's callers are told to
      // expect.
      StackLog(LogLevel::Error, "addTransport: the certificate or key for '" << domain << "' is unusable: " << e);
      throw Transport::Exception("Could not load TLS credentials", __FILE__, __LINE__);
   }
}

// Runs under mTransportMutex, called from addTransport. The transports share the controller's
// fifo, and the key given here must be the one used in mTransports, since later calls name the
// transport by it.
std::unique_ptr<Transport> SipStack::makeTransport(TransportType protocol, int port, IpVersion version,
                                                   const Data& ipInterface, const Data& sipDomainName,
                                                   const Data& privateKeyPassPhrase, unsigned int transportFlags,
                                                   const Data& certificateFilename, const Data& privateKeyFilename,
                                                   SecurityTypes::TlsClientVerificationMode clientVerification,
                                                   unsigned int key)
{
   switch (protocol)
   {
      case UDP:
      {
         auto udp = std::make_unique<UdpTransport>(mController->fifo(), port, version, ipInterface, mSocketFunc,
                                                   key, transportFlags);
         // Datagram receive times are read on the clock of admission control.
         udp->setClock(mClock);
         return udp;
      }
      case TCP:
         return std::make_unique<TcpTransport>(mController->fifo(), port, version, ipInterface, mSocketFunc, key,
                                               transportFlags);
      case TLS:
         // Comes before construction, so bad credentials throw before a transport object exists.
         loadTlsCredentials(sipDomainName, certificateFilename, privateKeyFilename, privateKeyPassPhrase);
         return std::make_unique<TlsTransport>(mController->fifo(), port, version, ipInterface, *mSecurity,
                                               sipDomainName, clientVerification, mSocketFunc, key,
                                               transportFlags);
      // addTransport has already turned other types away, so this null does not reach the map.
      default: return nullptr;
   }
}

// Failure has two forms: null for an unsupported type, TLS without a Security object or a key in
// use, and Transport::Exception for a bad port, address or credentials. The unnamed parameters are
// accepted but have no effect, and sslType is only logged.
Transport* SipStack::addTransport(TransportType protocol, int port, IpVersion version, StunSetting,
                                  const Data& ipInterface, const Data& sipDomainName,
                                  const Data& privateKeyPassPhrase, SecurityTypes::SSLType sslType,
                                  unsigned int transportFlags, const Data& certificateFilename,
                                  const Data& privateKeyFilename,
                                  SecurityTypes::TlsClientVerificationMode clientVerification, bool,
                                  std::shared_ptr<WsConnectionValidator>, std::shared_ptr<WsCookieContextFactory>,
                                  const Data& netNs, unsigned int transportKey)
{
   if (protocol != UDP && protocol != TCP && protocol != TLS)
   {
      StackLog(LogLevel::Warning, "addTransport: " << toData(protocol) << " transports are not available");
      return nullptr;
   }
   if (protocol == TLS)
   {
      if (!mSecurity)
      {
         StackLog(LogLevel::Warning, "addTransport: TLS needs the stack to have a Security object");
         return nullptr;
      }
      // Every value negotiates TLS 1.2 or newer.
      StackLog(LogLevel::Detail, "addTransport: sslType " << static_cast<int>(sslType));
   }
   if (!netNs.empty()) StackLog(LogLevel::Detail, "addTransport: network namespace " << netNs << " ignored");
   // The exchange runs only when an unknown bit is present, so the message appears once per stack,
   // at the first such call. Flags of 0x1 alone leave nothing after the mask and do not use it up.
   if ((transportFlags & ~KnownFlags) && !mUnknownFlagsLogged.exchange(true))
   {
      StackLog(LogLevel::Detail, "addTransport: unknown flags " << transportFlags << " ignored");
   }
   // Port 0 passes this check.
   if (port < 0 || port > 65535)
   {
      StackLog(LogLevel::Error, "Could not bind to port " << port);
      throw Transport::Exception("Could not use port", __FILE__, __LINE__);
   }
   if (!ipInterface.empty() && !(version == V4 ? DnsUtil::isIpV4Address(ipInterface)
                                                : DnsUtil::isIpV6Address(ipInterface)))
   {
      StackLog(LogLevel::Error, "Could not bind to " << ipInterface);
      throw Transport::Exception("Could not use port", __FILE__, __LINE__);
   }

   std::unique_ptr<Transport> transport;
   Transport* result = nullptr;
   {
      // Held from choosing the key until the map entry is made, so two callers cannot get the same
      // key. If makeTransport throws, the map is unchanged, though an automatically chosen number
      // is used up.
      std::lock_guard<std::mutex> lock(mTransportMutex);
      const unsigned int key = assignKey(transportKey);
      if (key == 0)
      {
         StackLog(LogLevel::Warning, "addTransport: transport key " << transportKey << " is in use");
         return nullptr;
      }
      transport = makeTransport(protocol, port, version, ipInterface, sipDomainName, privateKeyPassPhrase,
                                transportFlags, certificateFilename, privateKeyFilename, clientVerification, key);
      // Taken before the move below, which leaves `transport` null.
      result = transport.get();
      mTransports[key] = result;
   }
   mController->addTransport(std::move(transport));
   return result;
}

// The erase under the lock decides who removes the transport: of two calls with the same key, one
// gets true and the other false. findTransport stops returning it before the controller is told.
bool SipStack::removeTransport(unsigned int transportKey, std::unique_ptr<Message> completion)
{
   {
      std::lock_guard<std::mutex> lock(mTransportMutex);
      if (mTransports.erase(transportKey) == 0)
      {
         StackLog(LogLevel::Warning, "removeTransport: could not find transport specified by transportKey=" << transportKey);
         return false;
      }
   }
   mController->removeTransport(transportKey, std::move(completion));
   return true;
}

void SipStack::closeTcpConnTransport(unsigned int transportKey, std::unique_ptr<Message> completion)
{
   mController->closeTcpConnections(transportKey, std::move(completion));
}

// The lock covers the lookup only. The pointer does not keep the transport alive, so it must not
// be used once the transport may have been removed.
Transport* SipStack::findTransport(unsigned int key) const
{
   std::lock_guard<std::mutex> lock(mTransportMutex);
   const auto it = mTransports.find(key);
   return it == mTransports.end() ? nullptr : it->second;
}

// A null message is ignored. After shutdown the message is logged and destroyed here, and `tu` is
// not told.
void SipStack::send(std::unique_ptr<SipMessage> msg, TransactionUser* tu)
{
   if (!msg) return;
   if (mShuttingDown.load())
   {
      StackLog(LogLevel::Info, "stack shut down, not sent: " << msg->brief());
      return;
   }
   mController->send(std::move(msg), tu);
}

void SipStack::sendTo(std::unique_ptr<SipMessage> msg, const Tuple& destination, TransactionUser* tu)
{
   if (!msg) return;
   msg->setDestination(destination);
   send(std::move(msg), tu);
}

// Unlike send, this drops the bytes without a log line after shutdown.
void SipStack::sendRaw(const Tuple& flow, const Data& bytes)
{
   if (mShuttingDown) return;
   mController->sendRaw(flow, bytes);
}

void SipStack::post(const ApplicationMessage& message, unsigned int ms, TransactionUser* tu)
{
   std::unique_ptr<Message> copy = message.clone();
   if (!copy)
   {
      StackLog(LogLevel::Error, "post: " << message << " cannot be copied for a delayed post; dropped");
      return;
   }
   // The copy carries its receiver through the wait; process() reads it back when the time comes.
   copy->setTransactionUser(tu);
   mAppTimers.add(ms, std::move(copy));
}

void SipStack::post(const ApplicationMessage& message, double seconds, TransactionUser* tu)
{
   // 1.5 becomes 1500, 0.0009 becomes 0 and -2 becomes 0. Where unsigned int has 32 bits, 5000000
   // seconds is 5000000000 ms and is cut to 4294967295 rather than wrapping to a short delay.
   const long long ms = static_cast<long long>(seconds * 1000);
   post(message, static_cast<unsigned int>(ms < 0 ? 0 : (ms > UINT_MAX ? UINT_MAX : ms)), tu);
}

void SipStack::registerTransactionUser(TransactionUser& tu)
{
   // Its queue is stamped on the clock the admission check reads.
   tu.setClock(mClock);
   mController->registerTransactionUser(tu);
}

std::uint64_t SipStack::refusedRequests() const
{
   return mController->refusedRequests();
}

std::uint64_t SipStack::droppedStaleRequests() const
{
   return mController->droppedStaleRequests();
}

void SipStack::requestTransactionUserShutdown(TransactionUser& tu)
{
   mController->requestTransactionUserShutdown(tu);
}

// A null pointer and an empty list look the same to the controller.
void SipStack::cancelClientInviteTransaction(const Data& tid, const std::vector<Data>* reasons)
{
   mController->cancelClientInviteTransaction(tid, reasons ? *reasons : std::vector<Data>());
}

void SipStack::setTransportSipMessageLoggingHandler(std::shared_ptr<Transport::SipMessageLoggingHandler> handler)
{
   mController->transportSelector().setSipMessageLoggingHandler(std::move(handler));
}

void SipStack::determineSourceInterface(std::unique_ptr<SourceInterfaceQuery> query)
{
   mController->determineSourceInterface(std::move(query));
}

// The DNS setters go straight to the stub on the caller's thread, without passing through the
// controller.
void SipStack::setDnsSrvEnabled(bool enabled)
{
   mDnsStub->setDnsSrvEnabled(enabled);
}

void SipStack::reloadDnsServers(AsyncProcessHandler* handler, const DnsStub::NameserverList& servers)
{
   mDnsStub->reloadDnsServers(handler, servers);
}

void SipStack::setEnumSuffixes(const std::vector<Data>& suffixes)
{
   mDnsStub->setEnumSuffixes(suffixes);
}

// Only sets a flag that send and sendRaw check, and nothing clears it. Transports stay open, and
// process() still delivers delayed messages.
void SipStack::shutdown()
{
   mShuttingDown.store(true);
}

void SipStack::process()
{
   mController->process();
   for (std::unique_ptr<Message>& msg : mAppTimers.popExpired())
   {
      TransactionUser* tu = msg->getTransactionUser();
      // The transaction user may have gone away during the delay, so its pointer is looked up
      // among the registered ones before it is dereferenced.
      if (!mController->isRegistered(tu))
      {
         StackLog(LogLevel::Detail, "delayed message for a transaction user that is gone: " << *msg);
         continue;
      }
      tu->post(std::move(msg));
   }
   mDnsStub->process();
}

// Takes the shortest of three waits, skipping sources that have none. With no controller timer, an
// application message due in 250 ms and DNS due in 40 ms, the result is 40.
int SipStack::getTimeTillNextProcessMS() const
{
   std::optional<std::uint64_t> next = mController->getTimeTillNextProcessMS();
   const auto take = [&next](std::optional<std::uint64_t> t) {
      if (t && (!next || *t < *next)) next = t;
   };
   take(mAppTimers.msTillNextTimer());
   take(mDnsStub->getTimeTillNextProcessMS());
   if (!next) return -1;
   // A wait beyond INT_MAX is capped, since the plain cast could come out negative and be taken
   // for the -1 that means no limit. Waking early only costs an extra round.
   return *next > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(*next);
}

} // namespace resip
