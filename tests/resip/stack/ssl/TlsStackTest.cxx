/*
 * Sends an OPTIONS request over TLS between two complete stacks, each on its own thread, and
 * checks that the target domain in the destination tuple decides whether the server's certificate
 * is accepted. With a matching name the request arrives and the test answers it through the server
 * stack. With another name the client's own transaction user gets a 503 instead. The test thread
 * only hands messages to the stacks and waits on their recording transaction users.
 */
#include "TlsTestSupport.hxx"

#include "../RecordingTransactionUser.hxx"

#include "resip/rutil/EventThreadInterruptor.hxx"
#include "resip/rutil/GenericIPAddress.hxx"
#include "resip/stack/EventStackThread.hxx"
#include "resip/stack/MessageFactory.hxx"
#include "resip/stack/SipStack.hxx"

#include <gtest/gtest.h>

using namespace resip;
using namespace resip::test;

namespace
{

// A whole stack on its own thread with one TLS transport on loopback,
// presenting `domain` (its certificate, when given, signed by the test CA).
struct TlsStack
{
      // Members are built in declaration order, whatever this list says. `security`, `pollGrp` and
      // `interruptor` must stay declared above `stack`, because options() hands out pointers to
      // them.
      TlsStack(const Data& domain, const Issued* cert)
         : security(makeSecurity(&Pki::get().ca, cert ? domain : Data::Empty, cert)),
           pollGrp(FdPollGrp::create()), interruptor(*pollGrp), stack(options()),
           thread(stack, interruptor, *pollGrp)
      {
         // The transaction user and the transport are added before the thread runs, so the stack
         // isn't being processed while it is set up.
         stack.registerTransactionUser(tu);
         transport = stack.addTransport(TLS, 0, V4, StunDisabled, "127.0.0.1", domain);
         thread.run();
      }
      ~TlsStack()
      {
         // shutdown() asks the thread to stop and join() waits until it has. Only then may the
         // members it works on be destroyed.
         thread.shutdown();
         thread.join();
      }
      SipStack::Options options()
      {
         SipStack::Options o;
         o.security = security.get();
         o.pollGrp = pollGrp.get();
         o.asyncProcessHandler = &interruptor;
         o.nameservers = {*GenericIPAddress::fromText("127.0.0.1", 53)};
         return o;
      }

      std::unique_ptr<Security> security;
      RecordingTransactionUser tu;
      std::unique_ptr<FdPollGrp> pollGrp;
      EventThreadInterruptor interruptor;
      SipStack stack;
      EventStackThread thread;
      Transport* transport = nullptr;
};

// `code` is the status the client's transaction user must see, whether it came from the server or
// from the client's own stack.
struct StackRow
{
      const char* what;
      const char* target;
      int code;
      const char* logLine; // level 4, or null
};

TEST(TlsStack, OptionsBetweenTwoStacksIsVerifiedAgainstTheTargetDomain)
{
   const StackRow rows[] = {
      {"name matches", "sip.test", 200, nullptr},
      {"wrong name", "other.test", 503,
       "Certificate name mismatch: trying to connect to <other.test> remote cert domain(s) are <sip.test>"},
   };
   for (const StackRow& row : rows)
   {
      SCOPED_TRACE(row.what);
      VerifySwitch sw(true);
      // Declared before the two stacks and so destroyed after them: the capture stays in place
      // until both threads have been joined.
      LogCapture log;
      TlsStack server("sip.test", &Pki::get().sipTest);
      TlsStack client("client.test", nullptr);
      ASSERT_NE(server.transport, nullptr);
      ASSERT_NE(client.transport, nullptr);

      Tuple destination("127.0.0.1", server.transport->port(), V4, TLS);
      // The request URI names sip.test in both rows. Only this domain changes, so the mismatch can
      // come from nowhere else.
      destination.setTargetDomain(row.target);
      client.stack.sendTo(MessageFactory::makeRequest(NameAddr("sip:x@sip.test;transport=tls"),
                                                      NameAddr("sip:us@client.test"), OPTIONS),
                          destination, &client.tu);
      // Only the 200 row has a request to answer. In the other the test sends no response at all,
      // so the 503 must be made locally.
      if (row.code == 200)
      {
         auto request = server.tu.waitFor<SipMessage>();
         ASSERT_NE(request, nullptr);
         ASSERT_TRUE(request->isRequest());
         EXPECT_EQ(request->getSource().getType(), TLS);
         server.stack.send(MessageFactory::makeResponse(*request, 200), &server.tu);
      }
      auto response = client.tu.waitFor<SipMessage>();
      ASSERT_NE(response, nullptr);
      ASSERT_TRUE(response->isResponse());
      EXPECT_EQ(response->header(h_StatusLine).statusCode(), row.code);
      if (row.logLine)
      {
         EXPECT_TRUE(log.has(4, row.logLine)) << log.all();
      }
   }
}

} // namespace
