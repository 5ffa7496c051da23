/*
 * Checks the messages and identifiers that MessageFactory builds, and the digest calculations used
 * for authentication. The factory tests make a request from three fixed addresses, derive
 * responses, a CANCEL or an ACK from it, and compare the headers that tie these to the same
 * transaction and dialog: Via branch, Call-ID, CSeq and tags. Where a helper copies a header from
 * its source message, the test first gives that header a value which a freshly built one would not
 * have. The digest tests compare with published vectors and then check the variants of the
 * calculation against each other.
 */
#include "resip/stack/Digest.hxx"
#include "resip/stack/MessageFactory.hxx"

#include <gtest/gtest.h>

#include <algorithm>

using namespace resip;

namespace
{

// True for empty text as well, since all_of finds nothing to object to; the callers therefore
// check the size separately.
bool isLowerHex(const Data& d)
{
   return std::all_of(d.view().begin(), d.view().end(),
                      [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

TEST(MessageFactory, IdsHaveTheirShapes)
{
   const Data tag = MessageFactory::computeTag();
   const Data callId = MessageFactory::computeCallId();
   const Data branch = MessageFactory::computeBranch();
   EXPECT_EQ(tag.size(), 8u);
   EXPECT_TRUE(isLowerHex(tag));
   EXPECT_EQ(callId.size(), 32u);
   EXPECT_TRUE(isLowerHex(callId));
   // The 23 characters are the 7 of the "z9hG4bK" cookie and 16 hex digits. ASSERT stops the test
   // before substr(7) is applied to a branch that is too short.
   ASSERT_EQ(branch.size(), 23u);
   EXPECT_TRUE(branch.prefix("z9hG4bK"));
   EXPECT_TRUE(isLowerHex(branch.substr(7)));
   // A second call has to give a new value, which a constant or a value cached by the factory
   // would fail.
   EXPECT_NE(MessageFactory::computeTag(), tag);
   EXPECT_NE(MessageFactory::computeBranch(), branch);
}

// GoogleTest constructs the fixture anew for each test, so these addresses start out the same in
// all of them. The target has a tag on purpose, to show that a new request does not take it over.
class Factory : public ::testing::Test
{
   protected:
      NameAddr target{Data("Bob <sip:bob@biloxi.example.com>;tag=ignored")};
      NameAddr from{Data("\"Alice\" <sip:alice@atlanta.example.com>")};
      NameAddr contact{Data("<sip:alice@192.0.2.1:5060>")};
};

TEST_F(Factory, RequestsCarryTheirTransactionIdFromTheStart)
{
   auto req = MessageFactory::makeRequest(target, from, contact, INVITE);
   EXPECT_EQ(req->header(h_RequestLine).method(), INVITE);
   EXPECT_EQ(req->header(h_RequestLine).uri(), target.uri());
   // A request outside a dialog has no To tag, so the "ignored" one of the target must be gone.
   // The From tag in the next line is generated, as the given address has none.
   EXPECT_FALSE(req->header(h_To).exists(p_tag));
   EXPECT_EQ(req->header(h_From).param(p_tag).size(), 8u);
   EXPECT_EQ(req->header(h_CallId).value().size(), 32u);
   EXPECT_EQ(req->header(h_CSeq), CSeqCategory(INVITE, 1));
   EXPECT_EQ(req->header(h_MaxForwards).value(), 70u);
   ASSERT_EQ(req->header(h_Vias).size(), 1u);
   EXPECT_TRUE(req->header(h_Vias).front().hasMagicCookie());
   // The transaction id is the branch of the top Via. It has to be there before the request is
   // sent, since CANCEL, ACK and responses are matched by it.
   EXPECT_EQ(req->getTransactionId(), req->header(h_Vias).front().param(p_branch));
   EXPECT_EQ(req->header(h_Contacts).front(), contact);
   EXPECT_FALSE(req->isFromWire());

   // The empty sent-by is filled in later; once it is, the text parses.
   req->header(h_Vias).front().setSentHost("192.0.2.1");
   auto back = SipMessage::make(req->encoded());
   // make() may return null for text it cannot parse, so this has to stop the test before the
   // pointer is used.
   ASSERT_TRUE(back);
   EXPECT_EQ(back->getTransactionId(), req->getTransactionId());
}

TEST_F(Factory, ResponsesCopyTheRequestAndAddATag)
{
   auto req = MessageFactory::makeRequest(target, from, contact, INVITE);
   // Added by hand so that the responses below show which status codes copy it: 200 does, 100 and
   // 486 do not.
   req->header(h_RecordRoutes).push_back(NameAddr(Data("<sip:p1.example.com;lr>")));

   auto trying = MessageFactory::makeResponse(*req, 100);
   // 100 is the one response here that goes without a To tag, as it does not create a dialog.
   EXPECT_FALSE(trying->header(h_To).exists(p_tag));
   EXPECT_EQ(trying->header(h_StatusLine).reason(), "Trying");
   EXPECT_FALSE(trying->exists(h_RecordRoutes));

   auto ok = MessageFactory::makeResponse(*req, 200);
   EXPECT_EQ(ok->header(h_To).param(p_tag).size(), 8u);
   EXPECT_EQ(ok->header(h_RecordRoutes).size(), 1u);
   EXPECT_EQ(ok->header(h_CallId), req->header(h_CallId));
   EXPECT_EQ(ok->header(h_CSeq), req->header(h_CSeq));
   EXPECT_EQ(ok->header(h_From).param(p_tag), req->header(h_From).param(p_tag));
   // Follows from copying the Via with its branch; without it the sender could not match the
   // response to its request.
   EXPECT_EQ(ok->getTransactionId(), req->getTransactionId());
   // A status line names no method, so for a response it has to come from the CSeq.
   EXPECT_EQ(ok->method(), INVITE);

   auto busy = MessageFactory::makeResponse(*req, 486, "Busy Now");
   EXPECT_EQ(busy->header(h_StatusLine).reason(), "Busy Now");
   EXPECT_FALSE(busy->exists(h_RecordRoutes));
   // A To tag already there is kept.
   req->header(h_To).param(p_tag) = "known";
   // Compare makeDialogResponse() below, which puts the local tag in place of the request's.
   EXPECT_EQ(MessageFactory::makeResponse(*req, 200)->header(h_To).param(p_tag), "known");
}

TEST_F(Factory, DialogResponsesCarryTheLocalTag)
{
   auto req = MessageFactory::makeRequest(target, from, contact, INVITE);
   req->header(h_RecordRoutes).push_back(NameAddr(Data("<sip:p1.example.com;lr>")));
   const Data local("ours");
   // Beyond 100 the dialog's tag, whether or not the request had one.
   struct Case
   {
         int code;
         const char* requestTag;
         // Null means that the response must have no To tag at all.
         const char* expected;
         bool recordRoutes;
   };
   // In the 200 row the request says "theirs" and the response must still say "ours". Record-Route
   // is copied for 180 and 200, the answers that can set up a dialog, and left out for 100 and
   // 486.
   for (const Case& c : {Case{100, nullptr, nullptr, false}, Case{180, nullptr, "ours", true},
                         Case{200, "theirs", "ours", true}, Case{486, "theirs", "ours", false}})
   {
      SCOPED_TRACE(c.code);
      // One request serves all rows, so the tag has to be removed again where a row wants none;
      // otherwise it would carry over from the row before.
      if (c.requestTag) req->header(h_To).param(p_tag) = c.requestTag;
      else req->header(h_To).remove(p_tag);
      auto r = MessageFactory::makeDialogResponse(*req, c.code, local);
      EXPECT_EQ(r->header(h_StatusLine).statusCode(), c.code);
      EXPECT_EQ(r->header(h_StatusLine).reason(), MessageFactory::reasonPhrase(c.code));
      if (c.expected) EXPECT_EQ(r->header(h_To).param(p_tag), c.expected);
      else EXPECT_FALSE(r->header(h_To).exists(p_tag));
      EXPECT_EQ(r->exists(h_RecordRoutes), c.recordRoutes);
      EXPECT_EQ(r->getTransactionId(), req->getTransactionId());
      EXPECT_EQ(r->header(h_CSeq), req->header(h_CSeq));
   }
}

TEST_F(Factory, CancelAndFailureAckMatchTheInvite)
{
   auto invite = MessageFactory::makeRequest(target, from, contact, INVITE);
   // 42 instead of the initial 1, so that a CANCEL or ACK which started its own sequence would be
   // noticed.
   invite->header(h_CSeq).sequence() = 42;
   invite->header(h_Routes).push_back(NameAddr(Data("<sip:proxy.example.com;lr>")));

   auto cancel = MessageFactory::makeCancel(*invite);
   EXPECT_EQ(cancel->header(h_RequestLine).method(), CANCEL);
   EXPECT_EQ(cancel->header(h_RequestLine).uri(), invite->header(h_RequestLine).uri());
   // The number stays that of the INVITE and the method alone changes.
   EXPECT_EQ(cancel->header(h_CSeq), CSeqCategory(CANCEL, 42));
   EXPECT_EQ(cancel->getTransactionId(), invite->getTransactionId());
   // A single Via with the INVITE's branch, which is how the next hop finds the transaction to
   // cancel. The Route is kept so that the CANCEL takes the same path.
   EXPECT_EQ(cancel->header(h_Vias).size(), 1u);
   EXPECT_EQ(cancel->header(h_Routes).size(), 1u);
   EXPECT_FALSE(cancel->exists(h_Contacts));

   auto response = MessageFactory::makeResponse(*invite, 404);
   auto ack = MessageFactory::makeFailureAck(*invite, *response);
   EXPECT_EQ(ack->header(h_RequestLine).method(), ACK);
   EXPECT_EQ(ack->header(h_CSeq), CSeqCategory(ACK, 42));
   // The INVITE has no To tag; the 404 added one. The ACK must therefore take its To from the
   // response, while From and the branch come from the INVITE.
   EXPECT_EQ(ack->header(h_To).param(p_tag), response->header(h_To).param(p_tag));
   EXPECT_EQ(ack->header(h_From).param(p_tag), invite->header(h_From).param(p_tag));
   EXPECT_EQ(ack->getTransactionId(), invite->getTransactionId());
   // There are two blanks after the colon, and the compared text is 12 characters long with them.
   EXPECT_EQ(ack->brief().substr(0, 12), "SipReq:  ACK");
}

// The arguments run user, realm, password, method, URI, nonce, qop, cnonce and nonce count. The
// hashes depend on every byte, so the literals must not be tidied.
TEST(Digest, KnownVectors)
{
   // RFC 2617 3.5.
   EXPECT_EQ(Digest::md5Response("Mufasa", "testrealm@host.com", "Circle Of Life", "GET", "/dir/index.html",
                                 "dcd98b7102dd2f0e8b11d0f600bfb0c093", "auth", "0a4f113b", "00000001"),
             "6629fae49393a05397450978507c4ef1");
   // RFC 7616 3.9.1, MD5 and SHA-256.
   const Data nonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
   const Data cnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
   // The realm and the capitals of the password differ from those of the first vector; the two
   // sets cannot share constants.
   EXPECT_EQ(Digest::md5Response("Mufasa", "http-auth@example.org", "Circle of Life", "GET", "/dir/index.html", nonce,
                                 "auth", cnonce, "00000001"),
             "8ca523f5e9506fed4657c9700eebdbec");
   // Same inputs as the MD5 call above, so the algorithm alone accounts for the different result.
   EXPECT_EQ(Digest::sha256Response("Mufasa", "http-auth@example.org", "Circle of Life", "GET", "/dir/index.html",
                                    nonce, "auth", cnonce, "00000001"),
             "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1");
   // The server side, from a stored HA1, agrees with the client side.
   const Data ha1 = Digest::md5HA1("bob", "biloxi.com", "zanzibar");
   // HA1 already contains user, realm and password, which is why these are not passed again. A
   // server can check a response with it without keeping the password.
   EXPECT_EQ(Digest::md5ResponseFromHA1(ha1, "REGISTER", "sip:biloxi.com", "n", "auth", "c", "00000002"),
             Digest::md5Response("bob", "biloxi.com", "zanzibar", "REGISTER", "sip:biloxi.com", "n", "auth", "c",
                                 "00000002"));
   EXPECT_EQ(Digest::sha256ResponseFromHA1(Digest::sha256HA1("bob", "biloxi.com", "zanzibar"), "REGISTER",
                                           "sip:biloxi.com", "n"),
             Digest::sha256Response("bob", "biloxi.com", "zanzibar", "REGISTER", "sip:biloxi.com", "n"));
   // Without qop, nc and cnonce do not take part.
   EXPECT_EQ(Digest::md5Response("bob", "r", "pw", "INVITE", "sip:a@b", "n"),
             Digest::md5Response("bob", "r", "pw", "INVITE", "sip:a@b", "n", "", "ignored", "00000009"));
   // Guards the comparison above: if qop were ignored altogether, that one would pass too, but
   // this one would fail.
   EXPECT_NE(Digest::md5Response("bob", "r", "pw", "INVITE", "sip:a@b", "n"),
             Digest::md5Response("bob", "r", "pw", "INVITE", "sip:a@b", "n", "auth", "c", "00000001"));
}

} // namespace
