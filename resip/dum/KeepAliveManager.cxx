/*
 * Sends periodic keep-alives to a set of counted targets, driven by one-shot timers. The first add
 * for a target starts its timer, process sends the bytes and starts the next one, and the last
 * remove drops the entry. Timers are never cancelled; an id carried in the timer tells live ones
 * from stale ones.
 */
#include "resip/dum/KeepAliveManager.hxx"

#include "resip/dum/DialogUsageManager.hxx"
#include "resip/dum/DumTimeout.hxx"
#include "resip/rutil/Log.hxx"
#include "resip/stack/SipStack.hxx"

namespace resip
{

const char* const KeepAliveManager::KeepAliveBytes = "\r\n\r\n";

void KeepAliveManager::add(const Tuple& target, int keepAliveIntervalSeconds, bool isStream)
{
   // Such a call takes no reference, so it must not be paired with a remove.
   if (keepAliveIntervalSeconds <= 0) return;
   Entry& entry = mTargets[target];
   // Only the first add sets interval and id: adding with 30 and then 60 keeps 30, with a single
   // timer chain.
   if (entry.refCount++ > 0) return;
   entry.intervalSeconds = keepAliveIntervalSeconds;
   entry.isStream = isStream;
   entry.id = mNextId++;
   StackLog(LogLevel::Info, "keep-alive every " << keepAliveIntervalSeconds << " s to " << target.presentationFormat() << ":"
                                  << target.getPort());
   schedule(entry);
}

void KeepAliveManager::remove(const Tuple& target)
{
   const auto it = mTargets.find(target);
   if (it == mTargets.end()) return;
   if (--it->second.refCount > 0) return;
   StackLog(LogLevel::Info, "keep-alive stopped to " << target.presentationFormat() << ":" << target.getPort());
   mTargets.erase(it);
}

void KeepAliveManager::schedule(const Entry& entry)
{
   // The manager must be set before targets are added, because without it no timer starts.
   if (!mDum) return;
   // Widened before multiplying, so a large interval in seconds cannot overflow int.
   mDum->addTimerMs(DumTimeout(DumTimeout::KeepAlive, entry.id, 0),
                    static_cast<std::uint64_t>(entry.intervalSeconds) * 1000);
}

void KeepAliveManager::process(const DumTimeout& timeout)
{
   // A removed (or removed and re-added) target has a new id: its old
   // timers fall through here.
   for (auto& [target, entry] : mTargets)
   {
      if (entry.id != timeout.target()) continue;
      sendKeepAlive(target);
      schedule(entry);
      // Ids are unique, so no other entry can match.
      return;
   }
}

void KeepAliveManager::sendKeepAlive(const Tuple& target)
{
   if (!mDum) return;
   StackLog(LogLevel::Detail, "keep-alive to " << target.presentationFormat() << ":" << target.getPort());
   mDum->getSipStack().sendRaw(target, Data(KeepAliveBytes));
}

} // namespace resip
