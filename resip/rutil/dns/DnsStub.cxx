/*
 * Looks up DNS names for sinks, with a cache in front of c-ares and one query shared by sinks that
 * ask for the same type and name while it is out. lookup() queues a delivery at once for a refused
 * or cached name; otherwise a Query waits in mPending until onAresResult() records a Completion.
 * process() runs the queued commands, ends timed-out queries, turns completions into cached
 * answers and deliveries, and calls the sinks last. Changes of servers and of SRV use travel as
 * commands, while the ENUM suffixes are guarded by a mutex.
 */
#include "resip/rutil/dns/DnsStub.hxx"

#include "resip/rutil/Log.hxx"
#include "resip/rutil/Timer.hxx"
#include "resip/rutil/dns/DnsAnswer.hxx"

#include <ares.h>

#include <algorithm>

namespace resip
{

namespace
{

// A name in text is two bytes shorter than on the wire, where a length byte leads and a zero byte
// ends it: 255 - 2 = 253.
constexpr std::size_t MaxQueryNameLength = 253;

DnsStub::Options withSocketFunc(DnsStub::Options options, AfterSocketCreationFuncPtr socketFunc)
{
   if (socketFunc) options.resolver.socketFunc = socketFunc;
   return options;
}

bool isLookupType(DnsType type)
{
   return type == DnsType::A || type == DnsType::AAAA || type == DnsType::SRV || type == DnsType::NAPTR ||
          type == DnsType::CNAME;
}

// Cache key: lower case, without the root's trailing dot.
Data keyOf(const Data& name)
{
   Data key = name.lowercased();
   // Example.COM. becomes example.com, while a final \. is an escaped dot inside a label and
   // stays. The root becomes empty, which lookup() refuses.
   if (key.postfix(".") && !key.postfix("\\.")) key = key.substr(0, key.size() - 1);
   return key;
}

std::shared_ptr<const DnsCache::Answer> failure(DnsStatus status, const Data& message)
{
   auto answer = std::make_shared<DnsCache::Answer>();
   answer->status = status;
   answer->message = message;
   return answer;
}

DnsStatus fromAres(int status)
{
   switch (status)
   {
      case ARES_SUCCESS: return DnsStatus::Success;
      case ARES_ENODATA: return DnsStatus::NoData;
      case ARES_ENOTFOUND: return DnsStatus::NotFound;
      case ARES_ETIMEOUT: return DnsStatus::Timeout;
      case ARES_ESERVFAIL:
      case ARES_EREFUSED:
      case ARES_ENOTIMP:
      case ARES_EFORMERR: return DnsStatus::ServerFailure;
      case ARES_EBADRESP: return DnsStatus::BadResponse;
      case ARES_EBADNAME: return DnsStatus::BadName;
      // Includes ARES_ENOTINITIALIZED, which issue() reports when there is no channel.
      default: return DnsStatus::Failed;
   }
}

template <class T>
void deliverRecords(DnsResultSink& sink, const Data& name, DnsType type, const DnsCache::Answer& answer,
                    const std::vector<T>& records)
{
   sink.onDnsResult(DnsQueryResult<T>{name, type, answer.status, answer.message, records});
}

template <class T>
bool ownedByChain(const T& record, const std::vector<Data>& chain)
{
   return std::any_of(chain.begin(), chain.end(), [&record](const Data& n) { return n.isEqualNoCase(record.name); });
}

// Records of the asked type for the name or its aliases, and the shortest
// TTL among them and the aliases used.
template <class T>
std::uint32_t select(const std::vector<T>& all, const std::vector<Data>& chain, std::vector<T>& out, std::uint32_t ttl)
{
   // Records of names outside the chain are dropped, and their TTL does not count. Starting from
   // UINT32_MAX, records with 300 and 60 give 60.
   for (const T& rec : all)
   {
      if (!ownedByChain(rec, chain)) continue;
      out.push_back(rec);
      ttl = std::min(ttl, rec.ttl);
   }
   return ttl;
}

} // namespace

DnsStub::DnsStub(const NameserverList& servers, AfterSocketCreationFuncPtr socketFunc,
                 AsyncProcessHandler* asyncProcessHandler, FdPollGrp& pollGrp)
   : DnsStub(servers, socketFunc, asyncProcessHandler, pollGrp, Options())
{
}

DnsStub::DnsStub(const NameserverList& servers, AfterSocketCreationFuncPtr socketFunc,
                 AsyncProcessHandler* asyncProcessHandler, FdPollGrp& pollGrp, Options options)
   : mAsyncProcessHandler(asyncProcessHandler),
     mOptions(withSocketFunc(std::move(options), socketFunc)),
     mClock(mOptions.clock ? mOptions.clock : std::function<std::uint64_t()>(&Timer::getTimeMs)),
     mCache(mOptions.maxCacheEntries, mOptions.maxTtlSeconds),
     mDns(pollGrp, mOptions.resolver)
{
   // A failure here throws, so no stub starts out without a channel.
   const int status = mDns.init(servers);
   if (status != ARES_SUCCESS)
   {
      throw DnsStubException("DNS resolver could not be set up: " + AresDns::statusText(status), __FILE__,
                             __LINE__);
   }
}

DnsStub::~DnsStub()
{
   // Destroying the channel calls back every pending query; the flag makes onAresResult() drop
   // these, so their sinks hear nothing. Done here, while the members that callback uses still
   // exist.
   mDestroying = true;
   mDns.destroy();
}

std::shared_ptr<const DnsCache::Answer> DnsStub::srvDisabled()
{
   static const std::shared_ptr<const DnsCache::Answer> answer =
      failure(DnsStatus::NoData, "SRV lookups are disabled");
   return answer;
}

void DnsStub::lookup(DnsType type, const Data& name, DnsResultSink* sink)
{
   if (!sink) return;
   const Data key = keyOf(name);
   if (!isLookupType(type) || key.empty() || key.size() > MaxQueryNameLength)
   {
      mDeliveries.push_back({sink, type, name, failure(DnsStatus::BadName, "cannot look this name up")});
      return;
   }
   // Comes before the cache, so that an SRV answer stored earlier is not used while SRV is off.
   if (type == DnsType::SRV && !mSrvEnabled)
   {
      mDeliveries.push_back({sink, type, name, srvDisabled()});
      return;
   }
   if (auto cached = mCache.get(type, key, now()))
   {
      StackLog(LogLevel::Trace, "DNS cache hit " << toData(type) << ' ' << key);
      mDeliveries.push_back({sink, type, name, std::move(cached)});
      return;
   }
   // If the same question is already out, the sink joins it and gets the answer with the others.
   auto pending = mPendingByKey.find({type, key});
   if (pending != mPendingByKey.end())
   {
      mPending.at(pending->second).sinks.push_back(sink);
      return;
   }
   const std::uint64_t id = mNextQueryId++;
   // c-ares is given the address of this entry, so it must stay in place in mPending until its
   // callback has run.
   Query& query = mPending.emplace(id, Query{this, id, type, name, key, {sink}}).first->second;
   mPendingByKey.emplace(std::make_pair(type, key), id);
   issue(query);
}

void DnsStub::cancel(DnsResultSink* sink)
{
   for (auto& [id, query] : mPending)
   {
      // A query left without sinks runs on, and its answer can still go into the cache.
      query.sinks.erase(std::remove(query.sinks.begin(), query.sinks.end(), sink), query.sinks.end());
   }
   mDeliveries.erase(std::remove_if(mDeliveries.begin(), mDeliveries.end(),
                                    [sink](const Delivery& d) { return d.sink == sink; }),
                     mDeliveries.end());
   for (auto& d : mDelivering)
   {
      // Cleared, not erased, because process() may be walking this list by index right now.
      if (d.sink == sink) d.sink = nullptr;
   }
}

void DnsStub::issue(Query& query)
{
   StackLog(LogLevel::Detail, "DNS query " << toData(query.type) << ' ' << query.name);
   if (!mDns.query(query.name, static_cast<std::uint16_t>(query.type), &DnsStub::onAresResult, &query))
   {
      // No callback will come, so the failure is queued here and takes the same way through
      // process() to the sinks.
      mCompletions.push_back({query.id, ARES_ENOTINITIALIZED, {}});
   }
}

void DnsStub::onAresResult(void* arg, int status, int, unsigned char* abuf, int alen)
{
   // Only records what happened: c-ares may be anywhere inside its own
   // processing here, so everything else waits for process().
   auto* query = static_cast<Query*>(arg);
   DnsStub* self = query->stub;
   if (self->mDestroying) return;
   // The query ended only because its channel is being replaced; it stays in mPending and
   // doReloadDnsServers() asks again.
   if (status == ARES_EDESTRUCTION && self->mReinitialising)
   {
      query->reissue = true;
      return;
   }
   Completion done{query->id, status, {}};
   // Copied, as c-ares owns the buffer and it is gone once the callback returns.
   if (abuf && alen > 0) done.answer.assign(abuf, abuf + alen);
   self->mCompletions.push_back(std::move(done));
}

void DnsStub::process()
{
   while (auto command = mCommands.getNext(0))
   {
      try
      {
         command->execute(*this);
      }
      catch (const std::exception& e)
      {
         StackLog(LogLevel::Error, "DNS command failed: " << e.what());
      }
   }

   // Without a query out there is nothing to time out: most rounds.
   if (!mPending.empty()) mDns.processTimeouts();

   if (!mCompletions.empty())
   {
      std::vector<Completion> done;
      done.swap(mCompletions);
      for (const auto& c : done) complete(c);
   }

   if (mDeliveries.empty()) return;
   // Results due now; lookups made by the sinks are delivered next time.
   mDelivering.assign(std::make_move_iterator(mDeliveries.begin()), std::make_move_iterator(mDeliveries.end()));
   // Emptied before the sinks run, since the moved-from entries remain and new lookups append
   // here.
   mDeliveries.clear();
   for (std::size_t i = 0; i < mDelivering.size(); ++i)
   {
      if (!mDelivering[i].sink) continue; // cancelled by an earlier sink
      try
      {
         deliver(mDelivering[i]);
      }
      catch (const std::exception& e)
      {
         StackLog(LogLevel::Error, "DNS result handler failed: " << e.what());
      }
   }
   mDelivering.clear();
}

std::optional<std::uint64_t> DnsStub::getTimeTillNextProcessMS() const
{
   // Work is waiting that needs no socket event, so the next process() is due at once.
   if (!mDeliveries.empty() || !mCompletions.empty() || mCommands.messageAvailable()) return 0;
   return mDns.msTillNextTimeout();
}

void DnsStub::complete(const Completion& done)
{
   auto it = mPending.find(done.id);
   if (it == mPending.end()) return;
   Query query = std::move(it->second);
   // Gone from both maps before the sinks run, so a sink that asks again finds the cache or starts
   // a new query.
   mPending.erase(it);
   mPendingByKey.erase({query.type, query.key});

   auto [answer, ttl] = readAnswer(query, done);
   StackLog(LogLevel::Detail, "DNS " << toData(query.type) << ' ' << query.name << ": " << toData(answer->status) << " ("
                      << answer->message << ')');
   // Failures come with a TTL of 0 and are not stored; NoData and NotFound can be kept for as long
   // as the SOA record allows.
   mCache.put(query.type, query.key, answer, ttl, now());
   for (DnsResultSink* sink : query.sinks) mDeliveries.push_back({sink, query.type, query.name, answer});
}

std::pair<std::shared_ptr<const DnsCache::Answer>, std::uint32_t> DnsStub::readAnswer(const Query& query,
                                                                                       const Completion& done) const
{
   const DnsStatus status = fromAres(done.status);
   // For NoData and NotFound the response is still read, for the SOA record that says how long to
   // keep them.
   if (status != DnsStatus::Success && status != DnsStatus::NoData && status != DnsStatus::NotFound)
   {
      return {failure(status, AresDns::statusText(done.status)), 0};
   }
   const auto parsed = DnsAnswer::parse(done.answer.data(), done.answer.size());
   if (!parsed) return {failure(DnsStatus::BadResponse, "unreadable answer"), 0};
   // No SOA record means 0, so the negative answer is not cached.
   const std::uint32_t negativeTtl = parsed->negativeTtl().value_or(0);
   if (status != DnsStatus::Success) return {failure(status, AresDns::statusText(done.status)), negativeTtl};

   auto answer = std::make_shared<DnsCache::Answer>();
   // A CNAME lookup wants the record of the name itself, so the aliases are not followed.
   const std::vector<Data> chain =
      query.type == DnsType::CNAME ? std::vector<Data>{query.key} : parsed->aliasChain(query.key);
   std::uint32_t ttl = UINT32_MAX;
   switch (query.type)
   {
      case DnsType::A:
      case DnsType::AAAA:
      {
         const bool v4 = query.type == DnsType::A;
         std::vector<DnsHostRecord> hosts;
         ttl = select(parsed->hosts(), chain, hosts, ttl);
         for (auto& h : hosts)
         {
            if (h.address.isVersion4() == v4) answer->hosts.push_back(std::move(h));
         }
         break;
      }
      case DnsType::SRV: ttl = select(parsed->srvs(), chain, answer->srvs, ttl); break;
      case DnsType::NAPTR: ttl = select(parsed->naptrs(), chain, answer->naptrs, ttl); break;
      case DnsType::CNAME: ttl = select(parsed->cnames(), chain, answer->cnames, ttl); break;
      default: break;
   }
   const bool found = !answer->hosts.empty() || !answer->srvs.empty() || !answer->naptrs.empty() ||
                      !answer->cnames.empty();
   // Reached, for example, when an alias leads to a name without records of this type.
   if (!found) return {failure(DnsStatus::NoData, "no records of this type"), negativeTtl};
   if (query.type != DnsType::CNAME)
   {
      // The aliases that led here expire the answer too.
      std::vector<DnsCnameRecord> used;
      // An A record with 300 reached through a CNAME with 60 gives 60; the records collected in
      // used are not needed further.
      ttl = select(parsed->cnames(), chain, used, ttl);
   }
   answer->status = DnsStatus::Success;
   return {answer, ttl};
}

void DnsStub::deliver(const Delivery& delivery)
{
   std::shared_ptr<const DnsCache::Answer> answer = delivery.answer;
   // Also applies to answers that were on their way when SRV went off.
   if (delivery.type == DnsType::SRV && !mSrvEnabled) answer = srvDisabled();
   DnsResultSink& sink = *delivery.sink;
   const Data& name = delivery.name;
   const DnsType type = delivery.type;
   switch (type)
   {
      case DnsType::SRV: deliverRecords(sink, name, type, *answer, answer->srvs); break;
      case DnsType::NAPTR: deliverRecords(sink, name, type, *answer, answer->naptrs); break;
      case DnsType::CNAME: deliverRecords(sink, name, type, *answer, answer->cnames); break;
      // A, AAAA, and types never looked up (as host results without records).
      default: deliverRecords(sink, name, type, *answer, answer->hosts); break;
   }
}

void DnsStub::queueCommand(std::unique_ptr<Command> command)
{
   if (!command) return;
   // Added before the notification, so that the woken thread finds it.
   mCommands.add(std::move(command));
   if (mAsyncProcessHandler) mAsyncProcessHandler->handleProcessNotification();
}

void DnsStub::reloadDnsServers(AsyncProcessHandler* handler, const NameserverList& servers)
{
   queueCommand(std::make_unique<ReloadDnsServersCommand>(handler, servers));
}

void DnsStub::setDnsSrvEnabled(bool enabled)
{
   queueCommand(std::make_unique<SetDnsSrvEnabledCommand>(enabled));
}

void DnsStub::setEnumSuffixes(const std::vector<Data>& suffixes)
{
   // Guarded by a lock rather than sent as a command, so the new list is visible as soon as this
   // returns.
   std::lock_guard<std::mutex> lock(mEnumMutex);
   mEnumSuffixes = suffixes;
}

std::vector<Data> DnsStub::getEnumSuffixes() const
{
   std::lock_guard<std::mutex> lock(mEnumMutex);
   return mEnumSuffixes;
}

void DnsStub::doReloadDnsServers(const NameserverList& servers, AsyncProcessHandler* handler)
{
   // Given servers are always applied; an empty list asks for the system's, and then
   // checkDnsChange() decides whether to rebuild.
   const bool changed = !servers.empty() || mDns.checkDnsChange();
   StackLog(LogLevel::Detail, "doReloadDnsServers changed:" << changed);
   if (changed)
   {
      // Queries of the old channel come back as ARES_EDESTRUCTION and are
      // asked again on the new one.
      mReinitialising = true;
      mDns.init(servers);
      mReinitialising = false;
      // Answers from the old servers may not hold on the new ones.
      mCache.clear();
      for (auto& [id, query] : mPending)
      {
         // Queries without the flag were not ended by init(), so asking again would double them.
         if (!query.reissue) continue;
         query.reissue = false;
         // If init() left no channel, issue() queues a failure, so the sinks still get a result.
         issue(query);
      }
   }
   if (handler) handler->handleProcessNotification();
}

void DnsStub::doSetDnsSrvEnabled(bool enabled)
{
   StackLog(LogLevel::Detail, "DNS SRV lookups " << (enabled ? "enabled" : "disabled"));
   // Cached SRV answers stay and may serve again if SRV is switched back on before they expire.
   mSrvEnabled = enabled;
}

} // namespace resip
