#pragma once

#include "resip/dum/HandleManager.hxx"

namespace resip
{

// Base of everything reached through a Handle<T>: registers itself with the
// manager on construction and leaves it on destruction, which turns every
// handle to it invalid. The manager must outlive the object.
class Handled
{
   public:
      using Id = HandleManager::Id;

      explicit Handled(HandleManager& ham) : mHam(ham), mId(ham.create(this)) {}
      Handled(const Handled&) = delete;
      Handled& operator=(const Handled&) = delete;
      virtual ~Handled() { mHam.remove(mId); }

      Id getHandledId() const { return mId; }

   protected:
      HandleManager& mHam;
      const Id mId;
};

} // namespace resip
