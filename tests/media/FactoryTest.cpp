#include <gtest/gtest.h>

#include "support/EngineFixture.h"
#include "support/EngineThreads.h"
#include "rtc_media_constraints.h"
#include "rtc_peerconnection.h"
#include "srtp/SrtpLibrary.h"

namespace lw = libwebrtc;
namespace lt = libwebrtc::testing;
using namespace orvane::mediatest;

namespace {

TEST(MediaFactory, KeepsItsConfigurationAndTheMediaKinds) {
  ASSERT_TRUE(lw::LibWebRTC::Initialize(nullptr));
  lw::RTCFactoryConfiguration config;
  config.word1 = 1;
  config.word2 = 2;
  config.word3 = 3;
  config.text1 = "one";
  config.vuMeterEnabled = true;
  auto factory = lw::LibWebRTC::CreateRTCPeerConnectionFactory(config);
  ASSERT_TRUE(factory);
  factory->EnableMediaKind(lw::kMediaKindAudio);
  factory->EnableMediaKind(lw::kMediaKindVideo);
  EXPECT_EQ(lt::MediaKindCalls(factory.get()), (std::vector<int32_t>{1, 2}));
  const auto kept = lt::FactoryConfiguration(factory.get());
  EXPECT_EQ(std::make_tuple(kept.word1, kept.word2, kept.word3, kept.vuMeterEnabled, std::string(kept.text1)),
            std::make_tuple(1u, 2u, 3u, true, std::string("one")));

  portable::string profiles("stale");
  portable::string modes("stale");
  factory->GetSupportedH264Params(profiles, modes);
  EXPECT_TRUE(profiles.empty());
  EXPECT_TRUE(modes.empty());

  auto player = factory->CreateAudioPlayer();
  EXPECT_EQ(factory->CreateAudioPlayer().get(), player.get());

  // After its end the factory and its objects are inert, not broken.
  factory->Terminate();
  player->PlayFile(1, "x.mp3", false);
  player->Route(1, 0, false);
  EXPECT_TRUE(factory->GetAudioDevices());
  EXPECT_FALSE(lt::FlushSignalling(factory.get()));
  lw::LibWebRTC::Terminate();
}

// libsrtp2 stays up from an engine's first call to its end, not only while
// it has a call: its start loads the crypto provider's libraries, which took
// about 100 ms on the first call after every quiet moment.
TEST(MediaFactory, HoldsTheSrtpLibraryFromItsFirstCallToItsEnd) {
  const int before = lw::srtp::SrtpLibrary::users();
  ASSERT_TRUE(lw::LibWebRTC::Initialize(nullptr));
  auto factory = lw::LibWebRTC::CreateRTCPeerConnectionFactory({});
  ASSERT_TRUE(factory);
  EXPECT_EQ(lw::srtp::SrtpLibrary::users(), before) << "an engine without calls starts quickly";
  auto pc = factory->CreatePeerConnection({}, lw::RTCMediaConstraints::Create());
  ASSERT_TRUE(pc);
  pc->Close();
  pc = nullptr;
  EXPECT_EQ(lw::srtp::SrtpLibrary::users(), before + 1);
  factory->Terminate();
  EXPECT_EQ(lw::srtp::SrtpLibrary::users(), before);
  factory = nullptr;
  lw::LibWebRTC::Terminate();
}

// The factory keeps its peer connections only while they live: one kept
// after it was destroyed held on to the whole object's memory.
TEST(MediaFactory, ForgetsEachPeerConnectionAsItIsDestroyed) {
  ASSERT_TRUE(lw::LibWebRTC::Initialize(nullptr));
  auto factory = lw::LibWebRTC::CreateRTCPeerConnectionFactory({});
  ASSERT_TRUE(factory);
  auto closed = factory->CreatePeerConnection({}, lw::RTCMediaConstraints::Create());
  auto open = factory->CreatePeerConnection({}, lw::RTCMediaConstraints::Create());
  auto outliving = factory->CreatePeerConnection({}, lw::RTCMediaConstraints::Create());
  ASSERT_TRUE(closed && open && outliving);
  EXPECT_EQ(lt::LivePeerConnections(factory.get()), 3u);
  closed->Close();
  closed = nullptr;
  open = nullptr;
  EXPECT_EQ(lt::LivePeerConnections(factory.get()), 1u);
  factory->Terminate();
  EXPECT_EQ(outliving->SignalingState(), lw::kSignalingClosed);
  factory = nullptr;
  outliving = nullptr;  // after its factory: nothing left to tell
  lw::LibWebRTC::Terminate();
}

TEST(MediaFactory, TwoEnginesInOneProcessLeaveNoThreadBehind) {
  ASSERT_TRUE(engineThreadsAfterJoin().empty());
  StateLog states;
  lw::scoped_refptr<lw::RTCAudioPlayer> players[2];
  lw::scoped_refptr<lw::RTCPeerConnectionFactory> factories[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(lw::LibWebRTC::Initialize(nullptr));
    factories[i] = lw::LibWebRTC::CreateRTCPeerConnectionFactory({});
    players[i] = factories[i]->CreateAudioPlayer();
    players[i]->RegisterObserver(&states);
    players[i]->PlayTone(21, lw::RTCAudioPlayer::kToneRingback, 0);
    players[i]->Route(21, 0, false);
    factories[i]->GetAudioDevices()->SetDeviceChangeCallback([] {});
  }
  ASSERT_TRUE(lt::FlushSignalling(factories[0].get()));
  ASSERT_TRUE(lt::FlushSignalling(factories[1].get()));
  EXPECT_EQ(states.take().size(), 2u);

  // The first engine stops as the system does; the second simply ends.
  players[0]->RegisterObserver(nullptr);
  factories[0]->GetAudioDevices()->SetDeviceChangeCallback({});
  factories[0]->Terminate();
  lw::LibWebRTC::Terminate();
  EXPECT_FALSE(engineThreadNames().empty());
  lw::LibWebRTC::Terminate();
  EXPECT_TRUE(engineThreadsAfterJoin().empty());
  players[1]->RegisterObserver(nullptr);
}

} // namespace
