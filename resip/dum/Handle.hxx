#pragma once

#include "resip/dum/HandleException.hxx"
#include "resip/dum/HandleManager.hxx"

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <ostream>

namespace resip
{

class Handled;

// A reference to a handled object by id. Every use looks the id up again, so
// a handle to an object that is gone is simply invalid; get() and -> on it
// throw HandleException. T must derive from Handled (checked where get() is
// used, so handle types can name classes that are only declared).
template <class T>
class Handle
{
   public:
      using Id = HandleManager::Id;

      Handle() = default;
      Handle(const HandleManager& ham, Id id) : mTable(ham.table()), mId(id) {}

      static Handle NotValid() { return Handle(); }

      bool isValid() const
      {
         const auto table = mTable.lock();
         return table && table->count(mId) != 0;
      }

      T* get() const
      {
         const auto table = mTable.lock();
         const auto it = table ? table->find(mId) : typename HandleManager::Table::const_iterator();
         if (!table || it == table->end())
         {
            throw HandleException("Reference to unitialized handle.", __FILE__, __LINE__);
         }
         return static_cast<T*>(it->second);
      }
      T* operator->() const { return get(); }
      T& operator*() const { return *get(); }

      Id getId() const { return mId; }

      friend bool operator==(const Handle& a, const Handle& b) { return a.mId == b.mId; }
      friend bool operator!=(const Handle& a, const Handle& b) { return a.mId != b.mId; }
      friend bool operator<(const Handle& a, const Handle& b) { return a.mId < b.mId; }

   private:
      std::weak_ptr<const HandleManager::Table> mTable;
      Id mId = 0;
};

template <class T>
std::ostream& operator<<(std::ostream& os, const Handle<T>& h)
{
   return os << h.getId();
}

} // namespace resip

template <class T>
struct std::hash<resip::Handle<T>>
{
      std::size_t operator()(const resip::Handle<T>& h) const noexcept { return std::hash<std::uint64_t>()(h.getId()); }
};
