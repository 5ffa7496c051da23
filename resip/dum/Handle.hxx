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
// throw HandleException. T must be a complete class derived from Handled
// where isValid() or get() is used; elsewhere a declaration is enough.
template <class T>
class Handle
{
   public:
      using Id = HandleManager::Id;

      Handle() = default;
      Handle(const HandleManager& ham, Id id) : mTable(ham.table()), mId(id) {}

      static Handle NotValid() { return Handle(); }

      bool isValid() const { return find() != nullptr; }

      T* get() const
      {
         T* object = find();
         if (!object) throw HandleException("Reference to unitialized handle.", __FILE__, __LINE__);
         return object;
      }
      T* operator->() const { return get(); }
      T& operator*() const { return *get(); }

      Id getId() const { return mId; }

      friend bool operator==(const Handle& a, const Handle& b) { return a.mId == b.mId; }
      friend bool operator!=(const Handle& a, const Handle& b) { return a.mId != b.mId; }
      friend bool operator<(const Handle& a, const Handle& b) { return a.mId < b.mId; }

   private:
      // Null when the object is gone, or the id names an object of another
      // type (a handle made from the wrong id must not reach it).
      T* find() const
      {
         const auto table = mTable.lock();
         if (!table) return nullptr;
         const auto it = table->find(mId);
         return it == table->end() ? nullptr : dynamic_cast<T*>(it->second);
      }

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
