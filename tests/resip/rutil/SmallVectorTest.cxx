/*
 * Compares SmallVector<int, 2> with plain std::vector contents, both within its inline capacity of
 * two and after it has spilled. One test grows and clears a vector; the other copies, moves and
 * assigns it at several sizes. Both read the contents through items().
 */
#include "resip/rutil/SmallVector.hxx"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using resip::SmallVector;

namespace
{
std::vector<int> items(const SmallVector<int, 2>& v)
{
   return std::vector<int>(v.begin(), v.end());
}
} // namespace

// Growing past the inline capacity keeps order; clear returns to inline use.
TEST(SmallVector, SpillsInOrderAndClears)
{
   SmallVector<int, 2> v;
   EXPECT_TRUE(v.empty());
   // The third push is the first past the inline two, so 3 to 5 check that 1 and 2 came along in
   // order.
   for (int i = 1; i <= 5; ++i)
   {
      v.push_back(i);
      EXPECT_EQ(v.size(), static_cast<std::size_t>(i));
      EXPECT_EQ(v.front(), 1);
   }
   EXPECT_EQ(items(v), (std::vector<int>{1, 2, 3, 4, 5}));
   v.clear();
   EXPECT_TRUE(v.empty());
   v.push_back(9);
   EXPECT_EQ(items(v), (std::vector<int>{9}));
}

// Copies are independent and a moved-from vector is empty and usable, for
// both inline and spilled contents.
TEST(SmallVector, CopyAndMoveKeepContents)
{
   // 1 and 2 stay inline, with 2 exactly full; 3 and 6 spill.
   for (int count : {1, 2, 3, 6})
   {
      SmallVector<int, 2> v;
      std::vector<int> want;
      for (int i = 0; i < count; ++i)
      {
         v.push_back(i * 10);
         want.push_back(i * 10);
      }
      SmallVector<int, 2> copy(v);
      copy.push_back(-1);
      EXPECT_EQ(items(v), want) << count;

      SmallVector<int, 2> moved(std::move(v));
      EXPECT_EQ(items(moved), want) << count;
      EXPECT_TRUE(v.empty()) << count;
      v.push_back(7);
      EXPECT_EQ(items(v), (std::vector<int>{7})) << count;

      // Holds a value beforehand, so move assignment must replace it rather than append.
      SmallVector<int, 2> assigned;
      assigned.push_back(1);
      assigned = std::move(moved);
      EXPECT_EQ(items(assigned), want) << count;
      EXPECT_TRUE(moved.empty()) << count;
      assigned = copy;
      want.push_back(-1);
      EXPECT_EQ(items(assigned), want) << count;
   }
}
