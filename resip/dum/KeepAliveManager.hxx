#pragma once

#include "resip/rutil/Tuple.hxx"

#include <cstdint>
#include <map>

namespace resip
{

class DialogUsageManager;
class DumTimeout;

// Keeps NAT bindings and connections of our flows alive with the CRLF
// keep-alive (RFC 5626 4.4.1): "\r\n\r\n" on the flow at its interval.
// Each target is counted, so several registrations over one flow share it.
// Used by the SIP processing thread only.
class KeepAliveManager
{
   public:
      static const char* const KeepAliveBytes;

      KeepAliveManager() = default;
      virtual ~KeepAliveManager() = default;
      KeepAliveManager(const KeepAliveManager&) = delete;
      KeepAliveManager& operator=(const KeepAliveManager&) = delete;

      void setDialogUsageManager(DialogUsageManager* dum) { mDum = dum; }

      void add(const Tuple& target, int keepAliveIntervalSeconds, bool isStream);
      void remove(const Tuple& target);
      bool isKeptAlive(const Tuple& target) const { return mTargets.count(target) != 0; }
      std::size_t targetCount() const { return mTargets.size(); }

      void process(const DumTimeout& timeout);

   protected:
      // Hands the bytes to the flow's transport; tests may override.
      virtual void sendKeepAlive(const Tuple& target);

   private:
      struct Entry
      {
            int refCount = 0;
            int intervalSeconds = 0;
            bool isStream = false;
            std::uint64_t id = 0;
      };
      void schedule(const Entry& entry);

      DialogUsageManager* mDum = nullptr;
      std::map<Tuple, Entry> mTargets;
      std::uint64_t mNextId = 1;
};

} // namespace resip
