/*
 * Checks how message bodies are created from a MIME type and raw bytes, when they are parsed and
 * what they encode to. PairsContents is a small body type that counts its parses, and the fixture
 * registers it under two types with different policies for parse errors. The tests read, change,
 * clone and encode bodies made by createContents(), using the count to show that no body is parsed
 * twice.
 */
#include "resip/stack/Contents.hxx"
#include "resip/stack/OctetContents.hxx"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using resip::Contents;
using resip::Data;
using resip::Mime;
using resip::OctetContents;
using resip::ParseBuffer;
using resip::ParseException;

namespace
{

// A small typed body: "name=value" lines. A line without '=' is malformed.
class PairsContents : public Contents
{
   public:
      static const Mime& getStaticType()
      {
         static const Mime type("application", "x-pairs");
         return type;
      }
      // Static, so that it also counts parses in bodies created or cloned by the library. SetUp()
      // resets it for each test.
      static int sParses;

      PairsContents() : Contents(getStaticType()) {}
      // Takes received bytes. mPairs stays empty until the base class calls parse(), so each
      // accessor has to go through a parse check first.
      PairsContents(const Data& raw, const Mime& type) : Contents(raw, type) {}

      std::unique_ptr<Contents> clone() const override { return std::make_unique<PairsContents>(*this); }

      // A missing name and a name with an empty value both give an empty result.
      const Data& get(const Data& name) const
      {
         checkParsed();
         const auto it = mPairs.find(name);
         return it == mPairs.end() ? Data::Empty : it->second;
      }
      void set(const Data& name, const Data& value)
      {
         // Parses first, so pairs already in the raw bytes survive the change, and marks the body
         // as changed. With plain checkParsed() it would go on encoding the old raw bytes.
         checkParsedAndChange();
         mPairs[name] = value;
      }

   protected:
      // Spaces are kept: "b = 2\na=1" gives "b " with " 2" and "a" with "1". When no '=' is left,
      // skipChar('=') throws ParseException. A repeated name keeps its last value.
      void parse(ParseBuffer& pb) override
      {
         ++sParses;
         while (!pb.eof())
         {
            const std::size_t start = pb.position();
            pb.skipToChar('=');
            const Data name = pb.data(start);
            pb.skipChar('=');
            const std::size_t valueStart = pb.position();
            pb.skipToChar('\n');
            mPairs[name] = pb.data(valueStart);
            // The last line may end without a newline, and then there is nothing to skip.
            if (!pb.eof()) pb.skipChar();
         }
      }
      void encodeParsed(std::ostream& os) const override
      {
         // The map is sorted, so lines come out in name order, each with a newline, whatever the
         // received order was.
         for (const auto& [k, v] : mPairs) os << k << '=' << v << '\n';
      }

   private:
      std::map<Data, Data> mPairs;
};
int PairsContents::sParses = 0;

class ContentsRegistry : public ::testing::Test
{
   protected:
      void SetUp() override
      {
         PairsContents::sParses = 0;
         // The same class under two types: a body that fails to parse becomes octets under the
         // first and stays a PairsContents under the second.
         Contents::registerClass<PairsContents>(Contents::OnParseError::UseOctets);
         Contents::registerClass<PairsContents>(Mime("application", "x-pairs-strict"), Contents::OnParseError::Keep);
      }
};

Data encode(const Contents& c)
{
   std::ostringstream os;
   os << c;
   return Data(os.str());
}

TEST_F(ContentsRegistry, ReceivedBytesParseLazilyAndEncodeUnchangedUntilModified)
{
   const Data raw("b = 2\na=1");
   // The spelling differs from the registered type on purpose: lookup ignores case.
   auto body = Contents::createContents(Mime("Application", "X-PAIRS"), raw);
   auto* pairs = dynamic_cast<PairsContents*>(body.get());
   ASSERT_NE(pairs, nullptr);
   // UseOctets checks the parse at creation; later accesses do not parse again.
   EXPECT_EQ(PairsContents::sParses, 1);
   EXPECT_EQ(pairs->get("a"), "1");
   EXPECT_EQ(pairs->get("b "), " 2");
   EXPECT_EQ(PairsContents::sParses, 1);
   EXPECT_EQ(encode(*pairs), raw);
   EXPECT_EQ(pairs->getType().subType(), "X-PAIRS"); // the received spelling is kept

   auto copy = pairs->clone();
   pairs->set("c", "3");
   // The change rewrites the whole body: "a" now comes before "b ", and the last line gains a
   // newline.
   EXPECT_EQ(pairs->getBodyData(), "a=1\nb = 2\nc=3\n");
   EXPECT_EQ(copy->getBodyData(), raw); // the clone is independent

   PairsContents fresh;
   fresh.set("x", "y");
   EXPECT_EQ(encode(fresh), "x=y\n");
   EXPECT_EQ(PairsContents::sParses, 1); // a new body never parses
}

TEST_F(ContentsRegistry, ParseFailureFallsBackOrIsRemembered)
{
   const Data raw("no equals sign");
   // Registered with UseOctets: handed out as bytes of the same type.
   auto lenient = Contents::createContents(PairsContents::getStaticType(), raw);
   ASSERT_NE(dynamic_cast<OctetContents*>(lenient.get()), nullptr);
   EXPECT_EQ(lenient->getType(), PairsContents::getStaticType());
   EXPECT_EQ(lenient->getBodyData(), raw);

   // Registered with Keep: the typed body throws, and keeps throwing without reparsing.
   PairsContents::sParses = 0;
   auto strict = Contents::createContents(Mime("application", "x-pairs-strict"), raw);
   auto* pairs = dynamic_cast<PairsContents*>(strict.get());
   ASSERT_NE(pairs, nullptr);
   // All three calls throw, yet the count below is 1: the failure is stored and reported again.
   // The raw bytes can still be encoded.
   EXPECT_THROW(pairs->get("a"), ParseException);
   EXPECT_THROW(pairs->get("a"), ParseException);
   EXPECT_THROW(pairs->set("a", "b"), ParseException);
   EXPECT_EQ(PairsContents::sParses, 1);
   EXPECT_EQ(encode(*pairs), raw);
   // The clone takes over the failed state along with the bytes.
   auto copy = pairs->clone();
   EXPECT_THROW(copy->checkParsed(), ParseException);
}

TEST_F(ContentsRegistry, UnregisteredTypesBecomeOctets)
{
   // The length is given because the text holds a NUL, where a plain C string would end: 14 + 2 +
   // 1 + 6 = 23 bytes.
   const Data raw("<dialog-info/>\r\n\0binary", 23);
   const Mime type = Mime::fromText("application/dialog-info+xml;charset=utf-8");
   EXPECT_FALSE(Contents::isRegistered(type));
   auto body = Contents::createContents(type, raw);
   auto* octets = dynamic_cast<OctetContents*>(body.get());
   ASSERT_NE(octets, nullptr);
   EXPECT_EQ(octets->getOctets(), raw);
   EXPECT_EQ(octets->getType().param("charset"), "utf-8");
   EXPECT_EQ(encode(*octets), raw);
   EXPECT_TRUE(Contents::isRegistered(OctetContents::getStaticType()));
   EXPECT_TRUE(Contents::isRegistered(Mime("application", "X-Pairs")));

   octets->setOctets("new");
   EXPECT_EQ(octets->getBodyData(), "new");
   EXPECT_EQ(OctetContents("abc").getType(), OctetContents::getStaticType());
}

} // namespace
