/*
 * Builds one end of a call inside a bench process, so that two of them can call each other over
 * loopback. The constructor brings up the media engine, the user agent and the account in that
 * order, and returns only when a call can be placed. From then on the bench hands its sides to
 * pump together with a condition; the manager's callbacks, run by that processing, record how far
 * each call got, and the conditions read those records. A side left out of the list makes no
 * progress, so both ends of a call have to be pumped together. The destructor pumps as well,
 * because shutting down also needs processing.
 */
#pragma once

// One user agent of a bench with our media engine behind its call legs, on
// UDP on 127.0.0.1, with one account. The bench's thread is its SIP
// processing thread: nothing happens on it unless the bench pumps.

#include "recon/ConversationManager.hxx"
#include "recon/ConversationProfile.hxx"
#include "recon/LibWebRTCMediaStackAdapter.hxx"
#include "recon/UserAgent.hxx"
#include "recon/UserAgentMasterProfile.hxx"
#include "resip/stack/NameAddr.hxx"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace recon::bench
{

class EngineCallSide
{
   public:
      // Remembers which calls came in and how far each got; the rest as
      // a host without interest in it.
      class Manager : public ConversationManager
      {
         public:
            // In order of arrival and not cleared when a call ends, so a bench that places calls
            // in several batches has to remember the size it started from.
            std::vector<ParticipantHandle> incoming;
            // A set counts a repeated callback for one handle once, and count(h) is 0 or 1, so
            // benches can add it up over their handles.
            std::set<ParticipantHandle> connected;
            std::set<ParticipantHandle> confirmed;
            std::set<ParticipantHandle> firstRtp;
            std::size_t destroyed = 0;

            void onIncomingParticipant(ParticipantHandle h, const resip::SipMessage&, bool,
                                       const std::shared_ptr<ConversationProfile>&) override
            {
               // Only records the call. Answering is left to the bench, which does it from the
               // condition it passes to pump.
               incoming.push_back(h);
            }
            void onFirstRtpPacketReceived(ParticipantHandle h) override { firstRtp.insert(h); }
            void onUpgradeToVideoRequested(ParticipantHandle) override {}
            void onRequestOutgoingParticipant(ParticipantHandle, const resip::SipMessage&,
                                              const std::shared_ptr<ConversationProfile>&) override
            {
            }
            void onParticipantTerminated(ParticipantHandle, unsigned int) override {}
            // As the module does: the player drops the call's routes.
            void onParticipantDestroyed(ParticipantHandle h) override
            {
               if (MediaStackAdapter* adapter = getMediaStackAdapter()) adapter->releaseCall(h);
               ++destroyed;
            }
            void onRelatedConversation(const resip::SipMessage&, ParticipantHandle, ParticipantHandle) override {}
            void onParticipantAlerting(ParticipantHandle, const resip::SipMessage&) override {}
            void onParticipantConnected(ParticipantHandle h, const resip::SipMessage&, bool) override
            {
               connected.insert(h);
            }
            void onParticipantConnectedConfirmed(ParticipantHandle h, const resip::SipMessage&, bool) override
            {
               confirmed.insert(h);
            }
            void onParticipantRedirectSuccess(ParticipantHandle) override {}
            void onParticipantRedirectFailure(ParticipantHandle, unsigned int) override {}
            void onDtmfEvent(ParticipantHandle, std::int32_t, std::int32_t, bool) override {}
            void onCallSwitched(ParticipantHandle) override {}
            void onHoldStateChanged(ParticipantHandle, bool, bool, std::int32_t) override {}
            void onPlayerState(std::uint32_t, std::int32_t) override {}
            void onPagerMessageSentState(PagerMessageHandle, bool, const resip::Data&) override {}
            void onPagerMessageReceived(PagerMessageHandle, ConversationProfileHandle, const resip::SipMessage&) override
            {
            }
      };

      class Agent : public UserAgent
      {
         public:
            using UserAgent::UserAgent;
            void onRegistrationSuccess(ConversationProfileHandle, const resip::SipMessage&) override {}
            void onRegistrationFailure(ConversationProfileHandle, const resip::SipMessage&) override {}
            void onRegistrationRemoved(ConversationProfileHandle, const resip::SipMessage&) override {}
            void onTransportCreated(TransportHandle, int boundPort) override { port = boundPort; }
            void accUpdate(ConversationProfileHandle, AccDataPtr) override {}
            // Stays 0 until the transport callback reports the bound port. The constructor waits
            // for that, and uri needs it.
            int port = 0;
      };

      // secureMediaMode: 0 plain RTP, 1 SDES-SRTP.
      EngineCallSide(const std::string& user, int secureMediaMode)
      {
         auto adapter = std::make_unique<LibWebRTCMediaStackAdapter>(&manager);
         if (!adapter->init(nullptr, 0, 0, 0, 2, false, false, false)) fail("the media engine did not start");
         // The raw pointer has to be taken before the move below, which leaves the local
         // unique_ptr empty. The local hides the member of the same name, hence `this->`.
         this->adapter = adapter.get();
         manager.setMediaStackAdapter(std::move(adapter));
         auto master = std::make_shared<UserAgentMasterProfile>();
         master->dnsServers = "lo/127.0.0.1";
         master->certificatePath() = "";
         master->serverAuthenticationEnabled() = false;
         TransportSpec udp;
         udp.transportType = 3;
         udp.ipInterface = "127.0.0.1";
         udp.rcvBufLen = 1 << 20;
         master->transports.push_back(udp);
         // The agent is constructed from the master profile and the manager's address, so the
         // profile is filled in first and the manager has to outlive the agent.
         ua = std::make_unique<Agent>(&manager, master);
         ua->startStackThread();
         // The port arrives through a callback, so the side has to process its own events here. On
         // a timeout fail ends the process, so no half-built side reaches the bench.
         if (!pump({this}, [&] { return ua->port != 0; })) fail("no transport");

         profile = std::make_shared<ConversationProfile>(master);
         profile->setDefaultFrom(resip::NameAddr(resip::Data("sip:" + user + "@127.0.0.1")));
         profile->setDefaultRegistrationTime(0);
         profile->preferredLocalIp() = "127.0.0.1";
         profile->setSecureMediaMode(secureMediaMode);
         account = ua->addConversationProfile(profile);
         // The handle is returned at once, but the constructor goes on pumping until the agent can
         // look the profile up by it.
         if (!pump({this}, [&] { return ua->getConversationProfile(account) != nullptr; })) fail("no account");
      }

      // The order matters. The shutdown request needs process calls to complete, so it is pumped
      // while the stack thread still runs; after 10 s the teardown goes on in either case. The
      // adapter is shut down while the manager still holds it, and the agent is released before
      // the manager it points to.
      ~EngineCallSide()
      {
         ua->shutdown();
         pump({this}, [&] { return ua->isShutDown(); }, std::chrono::seconds(10));
         ua->stopStackThread();
         adapter->shutdown();
         ua.reset();
      }

      // The agent and the adapter are given the address of this object's `manager`, so a copy
      // would be tied to the wrong one.
      EngineCallSide(const EngineCallSide&) = delete;
      EngineCallSide& operator=(const EngineCallSide&) = delete;

      std::string uri(const std::string& user) const
      {
         return "sip:" + user + "@127.0.0.1:" + std::to_string(ua->port);
      }

      // Runs the sides' SIP processing until `done`; false after `limit`.
      static bool pump(std::initializer_list<EngineCallSide*> sides, const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20))
      {
         const auto end = std::chrono::steady_clock::now() + limit;
         // The condition is tested before any processing, so one that already holds returns at
         // once. A condition that is always false turns pump into a fixed-length run, where the
         // false result is expected. The condition may also act, such as answering calls, as it
         // runs once per round.
         while (!done())
         {
            if (std::chrono::steady_clock::now() > end) return false;
            // Each side gets a short turn per round, so a message sent by one can be handled by
            // the other soon after. A side that has shut down is skipped while the rest go on.
            for (EngineCallSide* side : sides)
               if (!side->ua->isShutDown()) side->ua->process(1);
         }
         return true;
      }

      [[noreturn]] static void fail(const std::string& what)
      {
         std::fprintf(stderr, "bench: %s\n", what.c_str());
         // exit does not unwind the stack, so the destructors of sides held as locals do not run.
         // Code 2 keeps a failed step apart from the 1 that the benches return for a bad result.
         std::exit(2);
      }

      // Declared first so that it is destroyed last, after the agent that holds its address.
      Manager manager;
      // Not owned here: usable for as long as the manager keeps the adapter it was given in the
      // constructor.
      LibWebRTCMediaStackAdapter* adapter = nullptr; // the manager's
      std::unique_ptr<Agent> ua;
      std::shared_ptr<ConversationProfile> profile;
      ConversationProfileHandle account = 0;
};

} // namespace recon::bench
