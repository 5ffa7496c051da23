// ICE through a TURN server on loopback: two media lines on loopback
// addresses of their own, which the relay permits only to each other's
// relayed addresses, so the one pair that works is relay to relay. The time
// from the start of gathering (the allocations) to both sides' nominated
// pair, with coturn reached over UDP and over TCP; median, 90th percentile
// and worst over many calls.
//   media_turn_bench [calls, default 30]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "IceProgress.h"
#include "support/Coturn.h"
#include "transport/HostAddresses.h"
#include "transport/LineTransport.h"
#include "transport/NetworkThread.h"

using namespace libwebrtc::transport;
using mediabench::Clock;
using mediabench::fail;

namespace {

class Side : public LineTransportObserver, public mediabench::IceProgress {
 public:
  void onCandidate(const Candidate&) override {}
  void onGatheringComplete() override { gathered(); }
  void onPairChanged(const SocketAddress&, const SocketAddress&, int) override {}
  void onStateChanged(int state) override {
    if (state == 3) completed();
  }
  bool onPacket(const ReceivedPacket&) override { return true; }
};

std::vector<Candidate> relayed(const LineTransport& t) {
  std::vector<Candidate> out;
  for (const auto& c : t.localCandidates()) {
    if (c.type == CandidateType::kRelay) out.push_back(c);
  }
  return out;
}

HostAddress host(const char* ip) {
  const auto address = *SocketAddress::parse(ip);
  return {address, "lo", HostAddresses::networkIdFor("lo", address.family())};
}

double oneCall(NetworkThread& net, const IceServer& server) {
  Side sa;
  Side sb;
  LineTransport a(net, {"a", {host("127.0.0.2")}, {}, {server}});
  LineTransport b(net, {"b", {host("127.0.0.3")}, {}, {server}});
  a.setObserver(&sa);
  b.setObserver(&sb);
  const IceCredentials ca{"aaaa", "ice-pwd-of-the-a-side-22"};
  const IceCredentials cb{"bbbb", "ice-pwd-of-the-b-side-22"};
  const auto start = Clock::now();
  a.gather(ca);
  b.gather(cb);
  if (!sa.waitGathered() || !sb.waitGathered()) fail("gathering did not end");
  const auto relaysA = relayed(a);
  const auto relaysB = relayed(b);
  if (relaysA.size() != 2 || relaysB.size() != 2) fail("no relayed candidates");
  a.applyRemote({TransportMode::kIce, {}, {}, false, cb, relaysB, true});
  b.applyRemote({TransportMode::kIce, {}, {}, false, ca, relaysA, false});
  const auto doneA = sa.waitCompleted();
  const auto doneB = sb.waitCompleted();
  if (!doneA || !doneB) fail("ICE did not complete");
  const double ms = std::chrono::duration<double, std::milli>(std::max(*doneA, *doneB) - start).count();
  a.close();
  b.close();
  return ms;
}

} // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 30;
  if (!orvane::testsupport::Coturn::binary()) fail(orvane::testsupport::Coturn::kMissing);
  orvane::testsupport::CoturnOptions options;
  options.tcp = true;
  orvane::testsupport::Coturn coturn(options);
  coturn.start();
  NetworkThread net("turn-bench");
  if (!net.start()) fail("no network thread");
  for (const char* transport : {"udp", "tcp"}) {
    std::string error;
    const auto server = IceServer::parse(coturn.turnUri(transport), options.user, options.password, error);
    if (!server) fail(error);
    std::vector<double> ms;
    for (int i = 0; i < calls; ++i) ms.push_back(oneCall(net, *server));
    std::printf("ICE through TURN over %s, gathering to both sides' relayed pair nominated on loopback, %d calls: %s\n",
                transport, calls, mediabench::spread(ms).c_str());
  }
  net.stop();
  coturn.stop();
  return 0;
}
