#include "resip/rutil/Arena.hxx"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using resip::Arena;
using resip::ArenaVector;

namespace
{
// Long enough to live on the heap, so a lost or doubly dropped element shows.
std::string item(int i)
{
   return "value number " + std::to_string(i) + " of a vector under test";
}

std::vector<std::string> items(const ArenaVector<std::string>& v)
{
   return std::vector<std::string>(v.begin(), v.end());
}
} // namespace

// Inserting at the front of a full vector moves its last element to new
// storage first; growth from arena to heap (beyond the arena's total) keeps
// every element; erase and pop keep order.
TEST(ArenaVector, EditsAcrossGrowthKeepOrder)
{
   Arena arena;
   ArenaVector<std::string> v(&arena);
   std::vector<std::string> want;
   v.reserve(1);
   v.emplace_back(item(0));
   want.push_back(item(0));
   for (int i = 1; i < 600; ++i)
   {
      // Even steps meet the vector full (4, 8, 16 ... elements).
      if (i % 2 == 0)
      {
         v.insert(v.begin(), item(i));
         want.insert(want.begin(), item(i));
      }
      else
      {
         v.push_back(item(i));
         want.push_back(item(i));
      }
   }
   ASSERT_EQ(items(v), want);
   v.erase(v.begin() + 5);
   want.erase(want.begin() + 5);
   v.pop_back();
   want.pop_back();
   EXPECT_EQ(items(v), want);
   EXPECT_EQ(v.front(), want.front());
   EXPECT_EQ(v.back(), want.back());
}

// Copies and moved-to vectors keep their elements after the arena of the
// one they came from is gone; the source of a move is empty and usable.
TEST(ArenaVector, CopiesAndMovesOutliveTheArena)
{
   for (int count : {0, 1, 5})
   {
      ArenaVector<std::string> copy;
      ArenaVector<std::string> moved;
      ArenaVector<std::string> assigned;
      std::vector<std::string> want;
      {
         auto arena = std::make_unique<Arena>();
         ArenaVector<std::string> v(arena.get());
         for (int i = 0; i < count; ++i)
         {
            v.push_back(item(i));
            want.push_back(item(i));
         }
         copy = v;
         assigned = ArenaVector<std::string>(v);
         moved = std::move(v);
         EXPECT_TRUE(v.empty());
         v.push_back(item(99));
         EXPECT_EQ(v.size(), 1u);
      }
      EXPECT_EQ(items(copy), want) << count;
      EXPECT_EQ(items(moved), want) << count;
      EXPECT_EQ(items(assigned), want) << count;
      ArenaVector<std::string> again(std::move(moved));
      EXPECT_EQ(items(again), want) << count;
   }
}
