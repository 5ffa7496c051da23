#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace resip
{

class Handled;

// Hands out ids for handled objects and finds them again. Handles keep only
// the id and a weak reference to the table, so a handle that outlives its
// object, or the manager itself, reads as invalid instead of dangling.
// Used by the SIP processing thread only.
class HandleManager
{
   public:
      using Id = std::uint64_t;
      using Table = std::unordered_map<Id, Handled*>;

      HandleManager();
      HandleManager(const HandleManager&) = delete;
      HandleManager& operator=(const HandleManager&) = delete;
      virtual ~HandleManager();

      // Ids start at 1 and are never reused; 0 is never valid.
      Id create(Handled* handled);
      void remove(Id id);
      bool isValidHandle(Id id) const { return mTable->count(id) != 0; }
      // Null when the id is not (or no longer) known.
      Handled* getHandled(Id id) const;
      std::size_t size() const { return mTable->size(); }

      std::weak_ptr<const Table> table() const { return mTable; }

   private:
      std::shared_ptr<Table> mTable;
      Id mNextId = 1;
};

} // namespace resip
