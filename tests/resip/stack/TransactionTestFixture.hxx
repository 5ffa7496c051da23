#pragma once

#include "FakeTransport.hxx"
#include "RecordingTransactionUser.hxx"

#include "resip/stack/MessageFactory.hxx"
#include "resip/stack/SipMessage.hxx"
#include "resip/stack/TransactionController.hxx"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

namespace resip::test
{

// A transaction controller on a fake clock with one fake transport
// (127.0.0.1:5060, key 1) and one TU. The peer is 192.0.2.10:5070.
class TransactionTestFixture : public ::testing::Test
{
   protected:
      void SetUp() override { build(UDP); }

      void build(TransportType type, std::size_t maxPending = Limits::MaxServerTransactions)
      {
         TransactionController::Options options;
         options.clock = [this] { return now; };
         options.maxPendingServerTransactions = maxPending;
         controller = std::make_unique<TransactionController>(std::move(options));
         auto owned = std::make_unique<FakeTransport>(controller->fifo(), [this] { return now; }, type);
         transport = owned.get();
         controller->addTransport(std::move(owned));
         tu.setClock([this] { return now; });
         tu.setAdmission(TransactionUser::Admission{});
         controller->registerTransactionUser(tu);
         controller->process();
         peer = Tuple("192.0.2.10", 5070, type);
         start = now;
         taken = 0;
         tu.drain();
      }

      void process() { controller->process(); }

      // Runs the controller `ms` further, firing every timer at its time.
      void advance(std::uint64_t ms)
      {
         const std::uint64_t target = now + ms;
         for (;;)
         {
            process();
            const auto next = controller->getTimeTillNextProcessMS();
            if (!next || now + *next > target) break;
            now += *next;
         }
         now = target;
         process();
      }

      std::uint64_t elapsed() const { return now - start; }

      // A request of ours to the peer, sent by the TU; the result is the
      // request as it went out (or as the TU made it when nothing went out).
      const SipMessage& sendRequest(MethodTypes method, const Data& target = "sip:peer@192.0.2.10:5070")
      {
         auto msg = MessageFactory::makeRequest(NameAddr(target), NameAddr("sip:us@127.0.0.1"), method);
         SipMessage made(*msg);
         const std::size_t before = transport->sent.size();
         controller->send(std::move(msg), &tu);
         process();
         if (transport->sent.size() > before) sentOnWire.push_back(*transport->sent[before].message());
         else sentOnWire.push_back(made);
         return sentOnWire.back();
      }

      // Bytes from the peer, that reached the socket at `receivedAt` (0: not
      // known).
      void inject(const Data& bytes, std::uint64_t receivedAt = 0)
      {
         transport->receive(bytes, peer, receivedAt);
         process();
      }

      // The peer's response to a request we sent.
      void respond(const SipMessage& sent, int code, const Data& toTag = "peertag")
      {
         auto response = MessageFactory::makeResponse(sent, code);
         if (code > 100) response->header(h_To).param(p_tag) = toTag;
         inject(response->encoded());
      }

      // A request from the peer. `branch` empty: no branch parameter.
      static Data peerRequest(const Data& method, const Data& branch = "z9hG4bKpeer1",
                              const Data& uri = "sip:us@127.0.0.1:5060", const Data& toTag = Data::Empty,
                              unsigned int cseq = 1, const Data& callId = "call-1")
      {
         Data text = method + " " + uri + " SIP/2.0\r\n";
         text += "Via: SIP/2.0/UDP 192.0.2.10:5070" + (branch.empty() ? Data::Empty : ";branch=" + branch) + "\r\n";
         text += "From: <sip:peer@192.0.2.10>;tag=pf1\r\n";
         text += "To: <sip:us@127.0.0.1>" + (toTag.empty() ? Data::Empty : ";tag=" + toTag) + "\r\n";
         text += "Call-ID: " + callId + "\r\n";
         text += "CSeq: " + Data(cseq) + " " + method + "\r\n";
         text += "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
         return text;
      }

      // The TU answers a request it received.
      void answer(const SipMessage& request, int code)
      {
         auto response = MessageFactory::makeResponse(request, code);
         controller->send(std::move(response), &tu);
         process();
      }
      void answerWith(const SipMessage& response)
      {
         controller->send(std::make_unique<SipMessage>(response), &tu);
         process();
      }

      // What went out since the last call, parsed.
      std::vector<std::unique_ptr<SipMessage>> takeSent()
      {
         std::vector<std::unique_ptr<SipMessage>> out;
         for (std::size_t i = taken; i < transport->sent.size(); ++i) out.push_back(transport->sent[i].message());
         taken = transport->sent.size();
         return out;
      }

      // Send times (relative to the start) of everything sent so far.
      std::vector<std::uint64_t> sendTimes() const
      {
         std::vector<std::uint64_t> out;
         for (const auto& s : transport->sent) out.push_back(s.at - start);
         return out;
      }

      std::uint64_t now = 100000;
      std::uint64_t start = 0;
      std::unique_ptr<TransactionController> controller;
      FakeTransport* transport = nullptr;
      RecordingTransactionUser tu;
      Tuple peer;
      std::deque<SipMessage> sentOnWire;
      std::size_t taken = 0;
};

inline int codeOf(const SipMessage& msg)
{
   return msg.header(h_StatusLine).statusCode();
}

} // namespace resip::test
