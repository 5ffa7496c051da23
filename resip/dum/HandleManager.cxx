/*
 * Maps ids to registered objects in a table that handles search again on every use.
 */
#include "resip/dum/HandleManager.hxx"

namespace resip
{

HandleManager::HandleManager() : mTable(std::make_shared<Table>())
{
}

HandleManager::~HandleManager() = default;

HandleManager::Id HandleManager::create(Handled* handled)
{
   // Ids count up and removal frees none for reuse, so a stale handle finds nothing.
   const Id id = mNextId++;
   mTable->emplace(id, handled);
   return id;
}

void HandleManager::remove(Id id)
{
   mTable->erase(id);
}

Handled* HandleManager::getHandled(Id id) const
{
   const auto it = mTable->find(id);
   return it == mTable->end() ? nullptr : it->second;
}

} // namespace resip
