/*
 * Tests the log threshold, the file and line prefix, the escaping of line breaks and the printing
 * of parse exceptions. The fixture installs a callback that collects the lines in a global vector,
 * which the tests then inspect. Level and callback are global to the logger, so the fixture puts
 * the level back and removes the callback after each test.
 */
#include "resip/rutil/Log.hxx"
#include "resip/rutil/ParseException.hxx"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

using resip::Data;
using resip::Log;

namespace
{

// Filled by capture, a plain function with no state of its own, and emptied before each fixture
// test.
std::vector<std::pair<int, std::string>> gLines;

void capture(int level, const std::string& text)
{
   gLines.emplace_back(level, text);
}

class LogBridge : public ::testing::Test
{
   protected:
      void SetUp() override
      {
         gLines.clear();
         mLevel = Log::level();
         Log::setCallback(&capture);
      }
      void TearDown() override
      {
         Log::setCallback(nullptr);
         Log::setLevel(mLevel);
      }
      int mLevel = 0;
};

TEST_F(LogBridge, ThresholdGatesBuildingTheText)
{
   Log::setLevel(3);
   int built = 0;
   // Counting is a side effect of building the text, so built tells how often the message was
   // evaluated. Info lies below the threshold and must not evaluate it; Warning, equal to the
   // threshold, must.
   auto count = [&built] { return ++built; };
   StackLog(resip::LogLevel::Info, "below " << count());
   StackLog(resip::LogLevel::Warning, "at " << count());
   StackLog(resip::LogLevel::Error, "above " << count());
   EXPECT_EQ(built, 2);
   ASSERT_EQ(gLines.size(), 2u);
   EXPECT_EQ(gLines[0].first, 3);
   EXPECT_EQ(gLines[1].first, 4);
   EXPECT_TRUE(resip::stackLogLevelEnabled(3));
   EXPECT_FALSE(resip::stackLogLevelEnabled(2));
}

TEST_F(LogBridge, LinePrefixUsesBaseNameAndLine)
{
   Log::setLevel(0);
   // Names the line right below, so the log call has to stay directly after this one.
   const int line = __LINE__ + 1;
   StackLog(resip::LogLevel::Info, "hello " << 7);
   ASSERT_EQ(gLines.size(), 1u);
   EXPECT_EQ(gLines[0].second, "(LogTest.cxx:" + std::to_string(line) + "): hello 7");

   gLines.clear();
   // Called directly to supply what __FILE__ would not give here: a path with backslashes and a
   // null file name, which prints as empty.
   Log::emit(1, "C:\\src\\resip\\Win.cxx", 5, "x");
   Log::emit(1, nullptr, 6, "y");
   ASSERT_EQ(gLines.size(), 2u);
   EXPECT_EQ(gLines[0].second, "(Win.cxx:5): x");
   EXPECT_EQ(gLines[1].second, "(:6): y");
}

TEST_F(LogBridge, NoCallbackDropsTheLine)
{
   Log::setLevel(0);
   Log::setCallback(nullptr);
   StackLog(resip::LogLevel::Error, "dropped");
   EXPECT_TRUE(gLines.empty());
}

TEST(LogEscape, OutsideTextStaysOnOneLine)
{
   EXPECT_EQ(Log::escapeCrLf("Bad\r\nVia: x\n"), "Bad\\r\\nVia: x\\n");
   EXPECT_EQ(Log::escapeCrLf("plain"), "plain");
}

TEST(Exceptions, RecordBaseNameAndPrint)
{
   // The second argument is the context; the stream output below leaves it out.
   const resip::ParseException e("expected a digit", "CSeq", "/build/tree/resip/stack/CSeq.cxx", 42);
   EXPECT_EQ(e.getFile(), "CSeq.cxx");
   EXPECT_EQ(e.getLine(), 42);
   EXPECT_STREQ(e.what(), "expected a digit");
   std::ostringstream os;
   os << e;
   EXPECT_EQ(os.str(), "ParseException expected a digit @ CSeq.cxx:42");
}

} // namespace
