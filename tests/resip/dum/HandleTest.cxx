/*
 * Checks that a handle, built from a manager and an id, reaches its object only while that object
 * lives. The tests bring a handle into one state after another, such as unset, stale or orphaned
 * by its manager, and pass the dead ones to one shared helper. Live ones are read through the
 * arrow.
 */
#include "resip/dum/Handle.hxx"
#include "resip/dum/Handled.hxx"
#include "resip/dum/HandleManager.hxx"

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace resip;

namespace
{

struct Usage : Handled
{
      Usage(HandleManager& ham, int v) : Handled(ham), value(v) {}
      Handle<Usage> getHandle() const { return Handle<Usage>(mHam, mId); }
      int value;
};

// Both signs of a dead handle must agree: isValid() is false and the arrow throws. FAIL() is
// reached only when the read returns quietly.
void expectUninitialized(const Handle<Usage>& h)
{
   EXPECT_FALSE(h.isValid());
   try
   {
      (void)h->value;
      FAIL() << "no exception";
   }
   catch (const HandleException& e)
   {
      EXPECT_STREQ("Reference to unitialized handle.", e.what());
   }
}

struct OtherUsage : Handled
{
      explicit OtherUsage(HandleManager& ham) : Handled(ham) {}
};

} // namespace

TEST(Handle, NeverSetAndNotValidThrowTheExactText)
{
   expectUninitialized(Handle<Usage>());
   expectUninitialized(Handle<Usage>::NotValid());
   EXPECT_EQ(Handle<Usage>::NotValid(), Handle<Usage>());
}

TEST(Handle, ReachesItsObjectUntilTheObjectIsGone)
{
   HandleManager ham;
   auto usage = std::make_unique<Usage>(ham, 7);
   const Handle<Usage> h = usage->getHandle();
   const Handle<Usage> copy = h;
   ASSERT_TRUE(h.isValid());
   EXPECT_EQ(7, h->value);
   EXPECT_EQ(usage.get(), copy.get());

   usage.reset();
   expectUninitialized(h);
   expectUninitialized(copy);
   EXPECT_EQ(0u, ham.size());
}

TEST(Handle, IdsAreNotReusedSoAStaleHandleNeverReachesANewObject)
{
   HandleManager ham;
   auto first = std::make_unique<Usage>(ham, 1);
   const Handle<Usage> stale = first->getHandle();
   first.reset();
   // Created after the first id was given up: were that id handed out again, stale would read 2
   // here.
   Usage second(ham, 2);
   EXPECT_NE(stale.getId(), second.getHandle().getId());
   expectUninitialized(stale);
   EXPECT_EQ(2, second.getHandle()->value);
}

TEST(Handle, OutlivingTheManagerIsInvalidNotDangling)
{
   Handle<Usage> h;
   {
      HandleManager ham;
      // Destroyed before ham, being declared later, so h outlives both.
      Usage u(ham, 3);
      h = u.getHandle();
      EXPECT_TRUE(h.isValid());
   }
   expectUninitialized(h);
}

TEST(Handle, OrderedByIdForMapKeys)
{
   HandleManager ham;
   Usage a(ham, 1);
   Usage b(ham, 2);
   std::map<Handle<Usage>, int> byHandle;
   byHandle[b.getHandle()] = 2;
   byHandle[a.getHandle()] = 1;
   // A fresh handle to a finds the existing entry, so 10 replaces 1 and the size stays 2.
   byHandle[a.getHandle()] = 10;
   ASSERT_EQ(2u, byHandle.size());
   EXPECT_EQ(a.getHandle(), byHandle.begin()->first);
   EXPECT_EQ(10, byHandle.begin()->second);
   EXPECT_LT(a.getHandle().getId(), b.getHandle().getId());
}

TEST(Handle, AnIdOfAnotherTypeIsNotReached)
{
   HandleManager ham;
   OtherUsage other(ham);
   // The id is live in ham, but its object is no Usage.
   expectUninitialized(Handle<Usage>(ham, other.getHandledId()));
   EXPECT_TRUE(Handle<OtherUsage>(ham, other.getHandledId()).isValid());
}
