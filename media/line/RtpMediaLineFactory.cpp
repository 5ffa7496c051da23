/*
 * Builds a new RtpMediaLine for each create call; the lines share one context, while the network
 * thread is held by reference and must outlive the factory.
 */
#include "line/RtpMediaLineFactory.h"

#include "line/LineContext.h"
#include "line/RtpMediaLine.h"

namespace libwebrtc::line {

RtpMediaLineFactory::RtpMediaLineFactory(transport::NetworkThread& network, std::shared_ptr<LineContext> context)
    : network_(network), context_(std::move(context)) {}

std::unique_ptr<pc::MediaLine> RtpMediaLineFactory::create(const pc::MediaLineSetup& setup,
                                                           std::shared_ptr<pc::MediaLineEvents> events) {
  return std::make_unique<RtpMediaLine>(network_, context_, setup, std::move(events));
}

} // namespace libwebrtc::line
