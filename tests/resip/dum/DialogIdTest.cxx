/*
 * Checks how dialog ids and dialog set ids are taken from SIP messages, printed, ordered and
 * hashed, and how map lookups with message keys compare with lookups by id. Test messages come
 * from one builder that takes the start line, the direction and the two tags. Direction matters
 * because the same From and To tags swap their local and remote roles for a received request.
 */
#include "resip/dum/DialogId.hxx"
#include "resip/dum/DialogSetId.hxx"
#include "resip/stack/SipMessage.hxx"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <unordered_set>

using namespace resip;

namespace
{

// Builds a small INVITE, or a response to one, with a fixed Call-ID. An empty tag leaves out the
// whole ";tag=" part, so message(line, true, "f", "") has a From tag and no To tag at all.
std::unique_ptr<SipMessage> message(const char* startLine, bool fromWire, const char* fromTag, const char* toTag)
{
   std::ostringstream os;
   os << startLine << "\r\n"
      << "Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK1\r\n"
      << "From: <sip:alice@a.example>" << (*fromTag ? ";tag=" : "") << fromTag << "\r\n"
      << "To: <sip:bob@b.example>" << (*toTag ? ";tag=" : "") << toTag << "\r\n"
      << "Call-ID: c1@host\r\n"
      << "CSeq: 1 INVITE\r\n\r\n";
   auto msg = SipMessage::make(Data(os.str()), fromWire);
   // A non-fatal check, as the function returns a value and gtest's fatal checks need void.
   EXPECT_TRUE(msg);
   return msg;
}

// Goes through operator<<, so the streamed form is tested apart from toData().
template <class T>
std::string printed(const T& v)
{
   std::ostringstream os;
   os << v;
   return os.str();
}

} // namespace

// Of the four cases, just the received request has its local tag in To. The local 408 shows that
// direction alone does not decide: it did not come from the wire, yet From stays the local side
// because it answers our own request.
TEST(DialogId, LocalAndRemoteTagsFollowTheSideOfTheMessage)
{
   struct Row
   {
         const char* what;
         const char* startLine;
         bool fromWire;
         const char* localTag;
         const char* remoteTag;
   };
   // From tag "f", To tag "t".
   const Row rows[] = {
      {"request we send", "INVITE sip:bob@b.example SIP/2.0", false, "f", "t"},
      {"request we receive", "INVITE sip:bob@b.example SIP/2.0", true, "t", "f"},
      {"response we receive", "SIP/2.0 180 Ringing", true, "f", "t"},
      {"response generated locally (408)", "SIP/2.0 408 Request Timeout", false, "f", "t"},
   };
   for (const Row& row : rows)
   {
      SCOPED_TRACE(row.what);
      const auto msg = message(row.startLine, row.fromWire, "f", "t");
      const DialogId id(*msg);
      EXPECT_EQ(Data("c1@host"), id.getCallId());
      EXPECT_EQ(Data(row.localTag), id.getLocalTag());
      EXPECT_EQ(Data(row.remoteTag), id.getRemoteTag());
      EXPECT_EQ(DialogSetId(*msg), id.getDialogSetId());
   }
}

// A first INVITE has no To tag yet. Its local tag then reads as empty and raises no error.
TEST(DialogId, MissingTagsAreEmpty)
{
   const auto request = message("INVITE sip:bob@b.example SIP/2.0", true, "f", "");
   EXPECT_EQ(Data::Empty, DialogId(*request).getLocalTag());
   EXPECT_EQ(Data("f"), DialogId(*request).getRemoteTag());
}

TEST(DialogId, PrintsSetIdThenRemoteTag)
{
   const DialogId id("c1@host", "l", "r");
   EXPECT_EQ("c1@host-l", printed(id.getDialogSetId()));
   EXPECT_EQ("c1@host-l-r", printed(id));
   EXPECT_EQ(Data("c1@host-l-r"), id.toData());
   EXPECT_EQ(Data("c1@host-l"), id.getDialogSetId().toData());
}

// Each of the three others differs from the base in a single part with a larger letter there, so a
// comparison that left out one part would fail for that row.
TEST(DialogId, EqualityAndOrderUseEveryPart)
{
   const DialogId base("c", "l", "r");
   EXPECT_EQ(base, DialogId(DialogSetId("c", "l"), "r"));
   for (const DialogId& other : {DialogId("d", "l", "r"), DialogId("c", "m", "r"), DialogId("c", "l", "s")})
   {
      EXPECT_NE(base, other);
      EXPECT_TRUE(base < other);
      EXPECT_FALSE(other < base);
   }
   // Parts do not run into each other: ("c-l", "r") is not ("c", "l-r").
   EXPECT_NE(DialogSetId("c-l", "r"), DialogSetId("c", "l-r"));
   // Three entries with one duplicate must leave two. The same list goes into the hashed set
   // below, where equal ids must also hash alike.
   std::set<DialogId> ordered{DialogId("c", "l", "s"), DialogId("c", "l", "r"), DialogId("c", "l", "r")};
   EXPECT_EQ(2u, ordered.size());
   std::unordered_set<DialogId> hashed{DialogId("c", "l", "s"), DialogId("c", "l", "r"), DialogId("c", "l", "r")};
   EXPECT_EQ(2u, hashed.size());
}

// The From header lacks its closing '>'. Making the message still succeeds; the exception comes
// when the id reads the header.
TEST(DialogId, BrokenHeaderThrowsParseException)
{
   auto msg = SipMessage::make(std::string_view("SIP/2.0 200 OK\r\n"
                                                "Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK1\r\n"
                                                "From: <sip:alice@a.example;tag=f\r\n"
                                                "To: <sip:bob@b.example>\r\n"
                                                "Call-ID: c1@host\r\n"
                                                "CSeq: 1 INVITE\r\n\r\n"));
   ASSERT_TRUE(msg);
   EXPECT_THROW(DialogId{*msg}, ParseException);
}

// Looks up each message twice, by its key and by its full id, and demands the same result. The
// transparent std::less<> lets find() take a key without turning it into an id first.
TEST(DialogId, KeysOfAMessageFindWhatItsIdsFind)
{
   // Neighbours that differ only where a concatenating or prefix compare
   // would confuse them.
   std::map<DialogSetId, int, std::less<>> sets;
   std::map<DialogId, int, std::less<>> dialogs;
   // Each id is given as Call-ID, local tag, remote tag. "c1@host" with "t-f" and "c1@host-t" with
   // an empty tag would be mixed up with others if the parts were simply joined by '-'.
   const DialogId ids[] = {{"c1@host", "t", "f"}, {"c1@host", "t", ""},     {"c1@host", "", "f"},
                           {"c1@host", "t", "f0"}, {"c1@hos", "t", "f"},     {"c1@host-t", "", "f"},
                           {"c1@host", "t-f", ""}, {"c1@host0", "t", "f"}};
   for (const DialogId& id : ids)
   {
      // emplace keeps the first entry for a repeated set id. The first, second and fourth ids
      // share ("c1@host", "t"), so the eight dialogs give six sets, and that shared set keeps the
      // value 0.
      sets.emplace(id.getDialogSetId(), static_cast<int>(sets.size()));
      dialogs.emplace(id, static_cast<int>(dialogs.size()));
   }
   struct Row
   {
         const char* fromTag;
         const char* toTag;
   };
   // Requests from the wire: local tag is the To tag.
   const Row rows[] = {{"f", "t"}, {"", "t"}, {"f", ""}, {"f0", "t"}, {"f", "t-f"}, {"x", "t"}, {"f", "u"}};
   // The row "f"/"t" means local "t" and remote "f", the first id above. "x"/"t" finds that set
   // but no dialog in it, and "f"/"u" finds neither.
   for (const Row& row : rows)
   {
      SCOPED_TRACE(std::string(row.fromTag) + "/" + row.toTag);
      const auto msg = message("INVITE sip:bob@b.example SIP/2.0", true, row.fromTag, row.toTag);
      const auto set = sets.find(DialogSetKey::of(*msg));
      const auto setById = sets.find(DialogSetId(*msg));
      // Settles that both lookups hit or both miss, so the iterators read below are not at the
      // end.
      ASSERT_EQ(setById == sets.end(), set == sets.end());
      if (set != sets.end())
      {
         EXPECT_EQ(setById->second, set->second);
      }
      const auto dialog = dialogs.find(DialogKey::of(*msg));
      const auto dialogById = dialogs.find(DialogId(*msg));
      ASSERT_EQ(dialogById == dialogs.end(), dialog == dialogs.end());
      if (dialog != dialogs.end())
      {
         EXPECT_EQ(dialogById->second, dialog->second);
      }
   }
   // The loop compares two lookups with each other and would also pass if both missed each time.
   // These two lines pin one known hit, local "t" with remote "f0", and one known miss.
   EXPECT_NE(dialogs.end(), dialogs.find(DialogKey::of(*message("INVITE sip:b@b.example SIP/2.0", true, "f0", "t"))));
   EXPECT_EQ(sets.end(), sets.find(DialogSetKey::of(*message("INVITE sip:b@b.example SIP/2.0", true, "f", "x"))));
}
